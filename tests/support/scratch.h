// A folder of its own for each test, and shorthands for the files in it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

namespace quillbox {

// Makes the missing folders too.
void PutFile(const std::wstring& path, std::string_view bytes);
std::string GetFile(const std::wstring& path);

// Everything below a folder, by relative path: files with their bytes, and empty folders with a
// trailing backslash.
using Tree = std::map<std::wstring, std::string>;
Tree GetTree(const std::wstring& folder);
void PutTree(const std::wstring& folder, const Tree& tree);

// Whether a file or folder of this name was moved to the recycle bin.
bool IsInRecycleBin(const std::wstring& name);

// The folders stay for a look after a failure; scripts/test clears them before each run.
class ScratchTest : public testing::Test {
protected:
    // Also gives the process and its children an empty temporary folder and recycle bin.
    ScratchTest();

    // A path in the test's folder, which starts empty.
    std::wstring Path(std::wstring_view relative = {}) const;
    // A path beside that folder, for what should not show up in it.
    std::wstring PathBeside(std::wstring_view relative) const;

private:
    std::wstring root_;
};

}  // namespace quillbox

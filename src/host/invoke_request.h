// The request file, which carries one modifying operation to the helper process.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

// In file order.
struct InvokeRequest {
    std::wstring archivePath;
    LONG operation = 0;
    std::wstring inFolder;
    std::wstring outFolder;
    std::wstring currentName;
    std::wstring newName;
    std::wstring destPath;
    LONG flags = 0;
    std::vector<std::wstring> files;

    // An empty list means "everything", so neither ever shortens it: they throw E_FAIL instead.
    std::string Serialize() const;
    static InvokeRequest Parse(std::string_view bytes);
};

// The answer replaces the request in the same file. Anything but an answer parses as E_FAIL.
std::string SerializeAnswer(HRESULT result);
HRESULT ParseAnswer(std::string_view bytes);

}  // namespace quillbox

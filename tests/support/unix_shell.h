// Unix programs started from Windows code under Wine, for the tests and their stand-in plug-ins.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

// The Unix path of a Windows path that Wine maps.
std::wstring UnixPath(const std::wstring& path);

// In single quotes for the shell, whatever the text holds.
std::wstring ShellQuote(std::wstring_view text);
// Each name quoted, each after a space.
std::wstring ShellQuoteAll(const std::vector<std::wstring>& names);

struct ShellRun {
    DWORD status;
    std::string output;  // standard output and error together
};

// Runs the commands in `folder` with the shell's -e, in a UTF-8 locale. The script and what it
// reports lie in `work`, which must exist. Wine starts Unix programs but cannot wait for them,
// so the script reports through files there.
ShellRun RunShellScript(const std::wstring& commands, const std::wstring& folder,
                        const std::wstring& work);
// The same in a work folder of its own in the temporary folder, which is removed afterwards.
ShellRun RunShellInTemporaryFolder(const std::wstring& commands);

}  // namespace quillbox

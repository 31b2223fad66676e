// Running other programs: Windows' own, and the tools of the system around Wine.
#pragma once

#include <windows.h>

#include <string>

#include "platform/owners.h"
#include "support/unix_shell.h"

namespace quillbox {

struct ProgramResult {
    DWORD exitCode;
    // Standard output and standard error together.
    std::string output;
};

ProgramResult RunProgram(const std::wstring& commandLine, const std::wstring& folder = {});

// Starts a program in the folder, or in this one, with its standard output and error going to the
// file, which is made anew. The program's process.
Handle StartProgram(const std::wstring& commandLine, const std::wstring& outputPath,
                    const std::wstring& folder = {});

// Runs a command of the Unix shell (zip, bsdtar, ...) in the folder, in a UTF-8 locale.
ProgramResult RunUnixCommand(const std::wstring& command, const std::wstring& folder);
// The same for a command that must succeed: fails the test otherwise, and returns the output.
std::string Unix(const std::wstring& command, const std::wstring& folder);

}  // namespace quillbox

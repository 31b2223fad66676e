// Starting programs and waiting for them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/owners.h"

namespace quillbox {

struct ProcessStart {
    // A full path; when empty, Windows searches for the command line's first word.
    std::wstring program;
    std::wstring commandLine;
    // When empty, the caller's current folder.
    std::wstring currentFolder;
    DWORD creationFlags = 0;
    bool inheritHandles = false;
    // An SW_ value for the program's first window.
    std::optional<WORD> show;
};

// The process; throws E_FAIL when it does not start.
Handle StartProcess(ProcessStart start);

// Blocks until the object is signalled. Messages sent to this thread are handled meanwhile, so a
// process that sends to one of its windows does not hang both; input and posted messages wait.
void WaitHandlingSentMessages(HANDLE object);

// Waits as above for the process to end and returns its exit code; throws E_FAIL when it cannot be
// read.
DWORD WaitForProcess(const Handle& process);

}  // namespace quillbox

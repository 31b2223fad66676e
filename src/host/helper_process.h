// Work in a rundll32 process of this module, where an archiver cannot take Explorer down.
#pragma once

#include <string>

#include "host/invoke_request.h"
#include "platform/owners.h"

namespace quillbox {

// Followed at once by the request file's path.
inline constexpr std::wstring_view kInvokeNewProcessWord = L"InvokeNewProcess";

// Starts RunDllMain with this command line in a new process; throws E_FAIL when it does not start.
Handle StartRunDll(std::wstring_view commandLine);

// Runs the operation in a new process, waits for it and returns its result.
HRESULT InvokeInNewProcess(const InvokeRequest& request);

// The other end: carries out the request in the file and answers in the same file.
void RunInvokedOperation(const std::wstring& requestPath);

}  // namespace quillbox

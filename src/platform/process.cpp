#include "platform/process.h"

#include "platform/error.h"

namespace quillbox {

Handle StartProcess(ProcessStart start) {
    const auto orNull = [](const std::wstring& text) {
        return text.empty() ? nullptr : text.c_str();
    };
    STARTUPINFOW startup{sizeof startup};
    if (start.show) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = *start.show;
    }
    PROCESS_INFORMATION process{};
    Require(CreateProcessW(orNull(start.program), start.commandLine.data(), nullptr, nullptr,
                           start.inheritHandles, start.creationFlags, nullptr,
                           orNull(start.currentFolder), &startup, &process));
    const Handle thread(process.hThread);
    return Handle(process.hProcess);
}

DWORD WaitForProcess(const Handle& process) {
    DWORD exitCode = 0;
    Require(WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process.get(), &exitCode));
    return exitCode;
}

}  // namespace quillbox

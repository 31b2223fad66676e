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

void WaitHandlingSentMessages(HANDLE object) {
    const HANDLE handles[] = {object};
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjectsEx(1, handles, INFINITE, QS_SENDMESSAGE, 0);
        if (woken == WAIT_OBJECT_0) return;
        Require(woken == WAIT_OBJECT_0 + 1);
        // Peeking delivers the messages sent to this thread and takes nothing from its queue.
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

DWORD WaitForProcess(const Handle& process) {
    WaitHandlingSentMessages(process.get());
    DWORD exitCode = 0;
    Require(GetExitCodeProcess(process.get(), &exitCode));
    return exitCode;
}

}  // namespace quillbox

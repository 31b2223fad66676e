// Waiting for what another thread or process does.
#pragma once

#include <windows.h>

#include "platform/error.h"
#include "platform/module.h"

namespace quillbox {

inline void PumpMessages() {
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Handles the thread's messages until the condition holds. False after the time-out.
template <class Condition>
[[nodiscard]] bool WaitUntil(Condition condition, DWORD timeoutMilliseconds = 60'000) {
    const ULONGLONG end = GetTickCount64() + timeoutMilliseconds;
    while (!condition()) {
        if (GetTickCount64() > end) return false;
        PumpMessages();
        Sleep(5);
    }
    return true;
}

// The loader's lock, which a new thread needs before it runs: while this lives, no thread that a
// module starts does anything, so a test can look at what the module left before that thread.
class LoaderHeld {
public:
    LoaderHeld() { Check(Call<Lock>("LdrLockLoaderLock")(0, nullptr, &cookie_)); }
    ~LoaderHeld() { Call<Unlock>("LdrUnlockLoaderLock")(0, cookie_); }
    LoaderHeld(const LoaderHeld&) = delete;
    LoaderHeld& operator=(const LoaderHeld&) = delete;

private:
    using Lock = LONG NTAPI(ULONG, ULONG*, ULONG_PTR*);
    using Unlock = LONG NTAPI(ULONG, ULONG_PTR);
    template <class Function>
    static Function* Call(const char* name) {
        return FindExport<Function>(GetModuleHandleW(L"ntdll.dll"), name);
    }
    ULONG_PTR cookie_ = 0;
};

}  // namespace quillbox

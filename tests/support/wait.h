// Waiting for what another thread or process does.
#pragma once

#include <windows.h>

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

}  // namespace quillbox

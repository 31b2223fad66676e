// A mutex on the system's slim reader/writer lock, for locks that the shell takes on every call.
#pragma once

#include <windows.h>

namespace quillbox {

// Without contention it never leaves user mode and holds no kernel object. Not recursive.
class SlimMutex {
public:
    SlimMutex() = default;
    SlimMutex(const SlimMutex&) = delete;
    SlimMutex& operator=(const SlimMutex&) = delete;

    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace quillbox

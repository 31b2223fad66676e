// What a DLL gives back as it is unloaded, beyond its own objects, and what it leaves alone as the
// process ends. Compiled into every DLL; the build makes `ModuleEntry` the DLL's entry point.

#include <windows.h>

#include <cstdlib>

// The threads library's slot for its per-thread data, which it takes at its first use and never
// frees. The build makes the variable visible.
extern "C" DWORD _pthread_tls;

namespace {

void ReleaseThreadsLibrarySlot() {
    const DWORD slot = _pthread_tls;
    // Whatever still runs in the module from here on finds no slot, rather than another
    // module's.
    _pthread_tls = TLS_OUT_OF_INDEXES;
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
}

// The first function registered, so the last to run: after every static destructor that may
// still lock a mutex or throw.
__attribute__((constructor(101))) void RegisterSlotRelease() {
    std::atexit(ReleaseThreadsLibrarySlot);
}

}  // namespace

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE instance, DWORD reason, void* reserved);

extern "C" BOOL WINAPI ModuleEntry(HANDLE instance, DWORD reason, void* reserved) {
    // As the process ends, its other threads were stopped wherever they were, a writer of a
    // cache file among them, and may have held a lock that the runtime's clean-up would wait for
    // without end: the unwinder's, for one stopped in the middle of an exception. Nothing of the
    // module outlives the process, so nothing of it is cleaned up then.
    if (reason == DLL_PROCESS_DETACH && reserved) return TRUE;
    return DllMainCRTStartup(instance, reason, reserved);
}

// What a DLL gives back as it is unloaded, beyond its own objects. Compiled into every DLL.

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

#include "host/archive_claim.h"

#include "common/paths.h"
#include "platform/error.h"

namespace quillbox {

std::wstring ArchiveClaimName(const std::wstring& path) {
    // Two archives of one hash only wait for each other; nothing is held across two claims, so
    // none can wait for ever.
    return FileObjectName(L"ArchiveChange", path);
}

ArchiveClaim::ArchiveClaim(const std::wstring& path)
    : mutex_(CreateMutexW(nullptr, FALSE, ArchiveClaimName(path).c_str())) {
    Require(mutex_);
    const HANDLE handles[] = {mutex_.get()};
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjectsEx(1, handles, INFINITE, QS_SENDMESSAGE, 0);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_ABANDONED_0) return;
        Require(woken == WAIT_OBJECT_0 + 1);
        // Peeking delivers the messages sent to this thread and takes nothing from its queue.
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

ArchiveClaim::~ArchiveClaim() {
    ReleaseMutex(mutex_.get());
}

}  // namespace quillbox

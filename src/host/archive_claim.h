// One change of an archive at a time, among all processes of the logged-on user, 32-bit and 64-bit
// alike.
#pragma once

#include <string>

#include "platform/owners.h"

namespace quillbox {

// The name of the mutex, in the user's Local namespace, that stands for the archive: the same for
// every spelling of its path that names the same file (relative or full, short or long, in any
// letter case).
std::wstring ArchiveClaimName(const std::wstring& path);

// Held by the thread that made it, until it goes. Waits while another process or thread holds the
// archive, answering the messages sent to this thread meanwhile. A holder that died without letting
// go leaves the archive to the next: the archiver's own replace step then finds what it left.
class ArchiveClaim {
public:
    explicit ArchiveClaim(const std::wstring& path);
    ~ArchiveClaim();
    ArchiveClaim(const ArchiveClaim&) = delete;
    ArchiveClaim& operator=(const ArchiveClaim&) = delete;

private:
    Handle mutex_;
};

}  // namespace quillbox

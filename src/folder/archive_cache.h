// The listings of the archives that folders show, shared by every folder of an archive in the
// process, with their copies on disk.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "folder/listing.h"
#include "platform/slim_mutex.h"

namespace quillbox {

struct ArchiveStamp;
class CacheFileChanges;

class ArchiveCache {
public:
    explicit ArchiveCache(std::wstring archivePath) : archivePath_(std::move(archivePath)) {}

    // Keeps the listing only while the archive is unchanged since it was made, and no change of
    // it, in any process, was counted since. Calls no plug-in.
    void RevalidateListing(const std::wstring& archivePath);

    // The current listing: from memory, the cache file or the plug-in. A listing that the plug-in
    // did not give is kept for lookups, and tried again when `retryFailed` is set.
    std::shared_ptr<const Listing> EnsureListing(bool retryFailed = false);

    // After a change to the archive: the next reader lists it anew.
    void DiscardListing();

    std::wstring GetPath() const;
    std::wstring GetCacheFileName() const;

private:
    std::shared_ptr<const Listing> Load(const std::wstring& archivePath,
                                        const std::wstring& cacheFile,
                                        const std::shared_ptr<const Listing>& earlier,
                                        std::optional<ArchiveStamp>& listed);

    // Taken by every call of the shell that reads the listing.
    mutable SlimMutex mutex_;
    // Held by the thread that loads, so that one archive state is listed once.
    std::mutex loading_;
    // A plug-in that shows a window lets the shell call that thread again meanwhile.
    std::atomic<DWORD> loadingThread_ = 0;
    std::wstring archivePath_;
    std::shared_ptr<const Listing> listing_;
    bool valid_ = false;
    // Counts the changes, so that a load can tell whether one overtook it.
    uint64_t changes_ = 0;
    uint64_t validSince_ = 0;
    // The changes of the archive's cache file as the valid listing was begun.
    std::shared_ptr<const CacheFileChanges> listingSince_;
    uint64_t archiveSize_ = 0;
};

// The cache of this archive from the list of the eight used last, which it joins at the front.
std::shared_ptr<ArchiveCache> AcquireArchiveCache(const std::wstring& archivePath);

}  // namespace quillbox

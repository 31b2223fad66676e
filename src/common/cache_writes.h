// The thread of a module's own that writes cache files after the listings that the user waited
// for, and the name under which a file is written until it is whole.
#pragma once

#include <functional>
#include <string>

#include "common/cache_files.h"
#include "platform/owners.h"

namespace quillbox {

// Runs `write` on the module's writer thread, after every write posted before it, so that an
// older listing of an archive never replaces a newer one. The thread holds the module lock, so
// that the host keeps the module loaded while a file is written, and a reference to the library,
// which it drops as it ends. When the process ends first, the file being written is lost. Without
// a thread of its own, the file is written now. `write` must not throw.
void PostCacheWrite(std::function<void()> write);

// Until every write posted so far is done, or the time is up; false then. For a process of our
// own that is about to end, which would lose the file being written.
bool AwaitCacheWrites(DWORD timeoutMilliseconds) noexcept;

// On the writer thread: whether the archive is still as it was listed. The user's next commands
// run meanwhile, so the archive is opened with every kind of sharing: no program that opens it
// at that moment is refused, and none that holds it open stops the write.
bool IsStillAsListed(const ArchiveStamp& listed) noexcept;

// A name of its own beside the cache file, for this process and this write: a reader never takes
// a file that is being written, or was left half written, for a listing.
std::wstring UnfinishedCacheFilePath(const std::wstring& cacheFile);

// Gives a whole file written under its unfinished name the cache file's name, and the time at
// which its listing began as its last-write time. A reader takes the file only while the archive
// is older than the file: a write that came late, after a change to the archive, is then still
// older than the change, where the file system rounds the archive's time up too. False when it
// could not, and then the caller deletes both.
bool PublishCacheFile(const std::wstring& written, const std::wstring& cacheFile,
                      uint64_t listingStarted) noexcept;

// A change to an archive deletes its cache file, and a write of a listing made before the change,
// in this process or any other of the user, must not put the file back. Every change counts itself
// in memory that the processes share, by cache file; a listing takes the count before it reads the
// archive and holds it until its file is written or dropped, so that the count lives as long as any
// listing needs it. Its writer publishes, or deletes the file after a failure, under a lock that
// the processes share, and only while the count is still the one it took. Two cache files whose
// names share a hash share a count, and a change of either drops a write of both.
class CacheFileChanges {
public:
    // Never throws: without the shared count, no change can be ruled out, and nothing is written.
    explicit CacheFileChanges(const std::wstring& cacheFile) noexcept;
    ~CacheFileChanges();
    CacheFileChanges(const CacheFileChanges&) = delete;
    CacheFileChanges& operator=(const CacheFileChanges&) = delete;

    // Whether no change came since this was made.
    bool Unchanged() const noexcept;
    // Counts one change.
    void Add() noexcept;

private:
    Handle section_;
    LONG64* count_ = nullptr;
    LONG64 seen_ = 0;
};

// After a change to the archive: counts it, and deletes the file.
void DeleteCacheFileForChange(const std::wstring& cacheFile) noexcept;
bool PublishCacheFileUnlessChanged(const std::wstring& written, const std::wstring& cacheFile,
                                   uint64_t listingStarted, const CacheFileChanges& since) noexcept;
void DeleteCacheFileUnlessChanged(const std::wstring& cacheFile,
                                  const CacheFileChanges& since) noexcept;

}  // namespace quillbox

// The thread of a module's own that writes cache files after the listings that the user waited
// for, and the name under which a file is written until it is whole.
#pragma once

#include <functional>
#include <string>

#include "common/cache_files.h"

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

// A change to an archive deletes its cache file, and a write of a listing made before the change
// must not put the file back. A listing takes the cache file's count of changes as it begins; its
// writer publishes, or deletes the file after a failure, only while the count is still that.
uint64_t CacheFileChanges(const std::wstring& cacheFile);
void DeleteCacheFileForChange(const std::wstring& cacheFile) noexcept;
bool PublishCacheFileUnlessChanged(const std::wstring& written, const std::wstring& cacheFile,
                                   uint64_t listingStarted, uint64_t changes) noexcept;
void DeleteCacheFileUnlessChanged(const std::wstring& cacheFile, uint64_t changes) noexcept;

}  // namespace quillbox

#include "common/cache_writes.h"

#include <atomic>
#include <bit>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "common/files.h"
#include "common/text.h"
#include "platform/com_ptr.h"
#include "platform/error.h"
#include "platform/module.h"
#include "platform/owners.h"

namespace quillbox {
namespace {

struct CacheWrites {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool writing = false;
    // Set while no thread writes.
    HANDLE idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
};

// Never destroyed: the process may end while the thread holds it.
CacheWrites& PendingCacheWrites() {
    static auto* writes = new CacheWrites;
    return *writes;
}

DWORD WINAPI WriteCacheFiles(void* library) {
    {
        const ThreadLocaleGuard locale;
        const OleScope ole;
        CacheWrites& writes = PendingCacheWrites();
        for (;;) {
            std::function<void()> job;
            {
                const std::lock_guard lock(writes.mutex);
                if (writes.jobs.empty()) {
                    writes.writing = false;
                    if (writes.idle) SetEvent(writes.idle);
                    break;
                }
                job = std::move(writes.jobs.front());
                writes.jobs.pop_front();
            }
            job();
        }
    }
    UnlockModule();
    FreeLibraryAndExitThread(static_cast<HMODULE>(library), 0);
}

// Kept by cache file, which every listing of the archive in this process shares.
struct CacheFileChangeCounts {
    std::mutex mutex;
    std::unordered_map<std::wstring, uint64_t> counts;
    // Held while a cache file is given its name or deleted.
    std::mutex publishing;
};

// Never destroyed: the writer thread may still use it as the process ends.
CacheFileChangeCounts& ChangeCounts() {
    static auto* counts = new CacheFileChangeCounts;
    return *counts;
}

}  // namespace

uint64_t CacheFileChanges(const std::wstring& cacheFile) {
    CacheFileChangeCounts& changes = ChangeCounts();
    const std::lock_guard lock(changes.mutex);
    const auto found = changes.counts.find(cacheFile);
    return found == changes.counts.end() ? 0 : found->second;
}

void DeleteCacheFileForChange(const std::wstring& cacheFile) noexcept {
    CacheFileChangeCounts& changes = ChangeCounts();
    Try([&] {
        const std::lock_guard lock(changes.mutex);
        ++changes.counts[cacheFile];
    });
    const std::lock_guard publishing(changes.publishing);
    Try([&] {
        if (PathExists(cacheFile)) ShellDelete(cacheFile, false);
    });
}

bool PublishCacheFileUnlessChanged(const std::wstring& written, const std::wstring& cacheFile,
                                   uint64_t listingStarted, uint64_t changes) noexcept {
    bool published = false;
    Try([&] {
        const std::lock_guard publishing(ChangeCounts().publishing);
        published = CacheFileChanges(cacheFile) == changes &&
                    PublishCacheFile(written, cacheFile, listingStarted);
    });
    return published;
}

void DeleteCacheFileUnlessChanged(const std::wstring& cacheFile, uint64_t changes) noexcept {
    Try([&] {
        const std::lock_guard publishing(ChangeCounts().publishing);
        if (CacheFileChanges(cacheFile) == changes && PathExists(cacheFile))
            ShellDelete(cacheFile, false);
    });
}

void PostCacheWrite(std::function<void()> write) {
    CacheWrites& writes = PendingCacheWrites();
    {
        const std::lock_guard lock(writes.mutex);
        writes.jobs.push_back(std::move(write));
        if (writes.writing) return;
        HMODULE library = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                               reinterpret_cast<const wchar_t*>(&WriteCacheFiles), &library)) {
            LockModule();
            if (const Handle thread(CreateThread(nullptr, 0, WriteCacheFiles, library, 0, nullptr));
                thread) {
                writes.writing = true;
                if (writes.idle) ResetEvent(writes.idle);
                return;
            }
            UnlockModule();
            FreeLibrary(library);
        }
        write = std::move(writes.jobs.back());
        writes.jobs.pop_back();
    }
    write();
}

bool AwaitCacheWrites(DWORD timeoutMilliseconds) noexcept {
    CacheWrites& writes = PendingCacheWrites();
    return !writes.idle || WaitForSingleObject(writes.idle, timeoutMilliseconds) == WAIT_OBJECT_0;
}

std::wstring UnfinishedCacheFilePath(const std::wstring& cacheFile) {
    static std::atomic<unsigned> writes;
    // With the process's start, since a later process may have the same identifier.
    static const uint64_t started = [] {
        FILETIME creation{}, exit, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
        return std::bit_cast<uint64_t>(creation);
    }();
    return cacheFile + Format(L".%lu-%llX-%u.tmp", GetCurrentProcessId(), started, ++writes);
}

bool PublishCacheFile(const std::wstring& written, const std::wstring& cacheFile,
                      uint64_t listingStarted) noexcept {
    {
        const Handle file(CreateFileW(written.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        const auto time = std::bit_cast<FILETIME>(listingStarted);
        if (!file || !SetFileTime(file.get(), nullptr, nullptr, &time)) return false;
    }
    if (MoveFileExW(written.c_str(), cacheFile.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    // A reader that holds the old file shares it for deletion, but no rename replaces a file that
    // is open. It is moved aside and deleted instead, and the reader still reads it whole.
    bool published = false;
    Try([&] {
        const std::wstring aside = UnfinishedCacheFilePath(cacheFile);
        if (!MoveFileExW(cacheFile.c_str(), aside.c_str(), 0)) return;
        DeleteFileW(aside.c_str());
        published = MoveFileExW(written.c_str(), cacheFile.c_str(), 0);
    });
    return published;
}

bool IsStillAsListed(const ArchiveStamp& listed) noexcept {
    bool same = false;
    Try([&] {
        same = ArchiveStamp::OfFile(
                   listed.path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) == listed;
    });
    return same;
}

}  // namespace quillbox

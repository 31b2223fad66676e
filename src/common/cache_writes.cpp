#include "common/cache_writes.h"

#include <atomic>
#include <bit>
#include <deque>
#include <mutex>

#include "common/files.h"
#include "common/paths.h"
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

constexpr DWORD kLockWait = 5'000;

HANDLE OpenChangeCount(const std::wstring& cacheFile) {
    // Made zero by whichever process makes it first.
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG64),
                              FileObjectName(L"CacheFileChanges", cacheFile).c_str());
}

// Held, among all processes of the user, while a cache file is given its name or deleted.
class CacheFileLock {
public:
    explicit CacheFileLock(const std::wstring& cacheFile)
        : mutex_(CreateMutexW(nullptr, FALSE, FileObjectName(L"CacheFile", cacheFile).c_str())) {
        // A holder that died left the lock abandoned, and it is taken. Each holder only renames
        // or deletes a file; one that is stuck longer than that is not waited for.
        if (!mutex_) return;
        const DWORD woken = WaitForSingleObject(mutex_.get(), kLockWait);
        held_ = woken == WAIT_OBJECT_0 || woken == WAIT_ABANDONED;
    }
    ~CacheFileLock() {
        if (held_) ReleaseMutex(mutex_.get());
    }
    CacheFileLock(const CacheFileLock&) = delete;
    CacheFileLock& operator=(const CacheFileLock&) = delete;

    bool held() const { return held_; }

private:
    Handle mutex_;
    bool held_ = false;
};

}  // namespace

CacheFileChanges::CacheFileChanges(const std::wstring& cacheFile) noexcept {
    Try([&] {
        section_ = Handle(OpenChangeCount(cacheFile));
        if (!section_) return;
        count_ = static_cast<LONG64*>(
            MapViewOfFile(section_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG64)));
        if (count_) seen_ = InterlockedCompareExchange64(count_, 0, 0);
    });
}

CacheFileChanges::~CacheFileChanges() {
    if (count_) UnmapViewOfFile(count_);
}

bool CacheFileChanges::Unchanged() const noexcept {
    return count_ && InterlockedCompareExchange64(count_, 0, 0) == seen_;
}

void CacheFileChanges::Add() noexcept {
    if (count_) InterlockedIncrement64(count_);
}

void DeleteCacheFileForChange(const std::wstring& cacheFile) noexcept {
    Try([&] {
        // Counted first: a writer that takes the lock after this drops its write, and one that
        // holds it now has published already, and its file is deleted below.
        CacheFileChanges(cacheFile).Add();
        // Where the lock is not had in time, the file is deleted all the same.
        const CacheFileLock lock(cacheFile);
        if (PathExists(cacheFile)) ShellDelete(cacheFile, false);
    });
}

bool PublishCacheFileUnlessChanged(const std::wstring& written, const std::wstring& cacheFile,
                                   uint64_t listingStarted,
                                   const CacheFileChanges& since) noexcept {
    bool published = false;
    Try([&] {
        const CacheFileLock lock(cacheFile);
        published = lock.held() && since.Unchanged() &&
                    PublishCacheFile(written, cacheFile, listingStarted);
    });
    return published;
}

void DeleteCacheFileUnlessChanged(const std::wstring& cacheFile,
                                  const CacheFileChanges& since) noexcept {
    Try([&] {
        const CacheFileLock lock(cacheFile);
        if (lock.held() && since.Unchanged() && PathExists(cacheFile))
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

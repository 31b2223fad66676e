#include "folder/archive_cache.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "common/cache_files.h"
#include "common/cache_writes.h"
#include "common/files.h"
#include "common/text.h"
#include "folder/cache_file.h"
#include "host/manager.h"
#include "platform/file.h"

namespace quillbox {
namespace {

constexpr size_t kCachesKept = 8;
constexpr int kListingAttempts = 3;

uint64_t CurrentSystemTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return std::bit_cast<uint64_t>(now);
}

// Null while another program holds the archive open, or when it is gone.
std::optional<ArchiveStamp> StampOf(const std::wstring& path) {
    std::optional<ArchiveStamp> stamp;
    Try([&] { stamp = ArchiveStamp::OfFile(path); });
    return stamp;
}

std::shared_ptr<const Listing> ListThroughPlugin(const std::wstring& path,
                                                 const std::shared_ptr<const Listing>& earlier) {
    auto listing = std::make_shared<Listing>();
    if (earlier) {
        listing->canRename = earlier->canRename;
        listing->canRemove = earlier->canRemove;
        listing->canCompress = earlier->canCompress;
    }
    const HRESULT result = Try([&] {
        const ComPtr<IManager> manager = GetManager();
        Require(manager);
        ComPtr<IArchive> archive;
        Check(manager->Open(Bstr(path).get(), archive.put()));
        Require(archive);
        EnumerateArchive(*archive, *listing);
    });
    if (FAILED(result)) {
        listing->records.clear();
        listing->failed = true;
    }
    listing->BuildIndex();
    return listing;
}

// On the writer thread: the file of the archive as it was listed, and only while it still is.
void WriteListing(const std::wstring& cacheFile, const ArchiveStamp& listed,
                  const std::shared_ptr<const Listing>& listing, uint64_t started,
                  const CacheFileChanges& since) noexcept {
    std::wstring written;
    const HRESULT result = Try([&] {
        Require(IsStillAsListed(listed));
        written = UnfinishedCacheFilePath(cacheFile);
        SaveCacheFile(written, listed, *listing);
        Require(PublishCacheFileUnlessChanged(written, cacheFile, started, since));
    });
    if (SUCCEEDED(result)) return;
    if (!written.empty()) DeleteFileW(written.c_str());
    // The file of an earlier listing may not hold this state; after a change it is gone already.
    DeleteCacheFileUnlessChanged(cacheFile, since);
}

}  // namespace

void ArchiveCache::RevalidateListing(const std::wstring& archivePath) {
    const std::lock_guard lock(mutex_);
    archivePath_ = archivePath;
    if (!valid_) return;
    valid_ = false;
    if (listing_ && listing_->failed) return;
    const auto stamp = StampOf(archivePath);
    if (stamp && stamp->lastWriteTime < validSince_ && stamp->size == archiveSize_ &&
        listingSince_ && listingSince_->Unchanged()) {
        valid_ = true;
    }
}

std::shared_ptr<const Listing> ArchiveCache::EnsureListing(bool retryFailed) {
    {
        const std::lock_guard lock(mutex_);
        if (valid_ && !(retryFailed && listing_->failed)) return listing_;
        if (loadingThread_ == GetCurrentThreadId()) {
            return listing_ ? listing_ : std::make_shared<const Listing>();
        }
    }
    const std::lock_guard loading(loading_);
    loadingThread_ = GetCurrentThreadId();
    const ScopeExit loaded([&] { loadingThread_ = 0; });
    std::shared_ptr<const Listing> listing;
    // A change while the archive was listed may or may not be in the listing, so the listing is
    // made again; an archive that keeps changing is shown as last listed, but not kept.
    for (int attempt = 0; attempt < kListingAttempts; ++attempt) {
        std::wstring path, cacheFile;
        std::shared_ptr<const Listing> earlier;
        uint64_t changes = 0;
        uint64_t started = 0;
        // Taken before the archive is read, and held until its file is written.
        std::shared_ptr<const CacheFileChanges> since;
        {
            const std::lock_guard lock(mutex_);
            // Another thread may have loaded it meanwhile.
            if (valid_ && !(retryFailed && listing_->failed)) return listing_;
            path = archivePath_;
            earlier = listing_;
            changes = changes_;
            // Another program's later write must not look older than the listing.
            started = CurrentSystemTime();
        }
        Try([&] {
            cacheFile = ListingCacheFileName(path);
            since = std::make_shared<const CacheFileChanges>(cacheFile);
        });
        std::optional<ArchiveStamp> listed;
        listing = Load(path, cacheFile, earlier, listed);
        {
            const std::lock_guard lock(mutex_);
            listing_ = listing;
            if (changes_ != changes) continue;
            valid_ = true;
            validSince_ = started;
            listingSince_ = since;
        }
        // The user waits for the listing, not for its file.
        if (listed && since) {
            PostCacheWrite([cacheFile, listed = *listed, listing, started, since] {
                WriteListing(cacheFile, listed, listing, started, *since);
            });
        }
        return listing;
    }
    return listing;
}

// `listed` is set to the archive as it was before the plug-in listed it, for a listing that is to
// be written to the cache file.
std::shared_ptr<const Listing> ArchiveCache::Load(const std::wstring& path,
                                                  const std::wstring& cacheFile,
                                                  const std::shared_ptr<const Listing>& earlier,
                                                  std::optional<ArchiveStamp>& listed) {
    const auto stamp = StampOf(path);
    if (stamp && !cacheFile.empty()) {
        if (auto fromFile = LoadCacheFile(cacheFile, *stamp)) {
            const std::lock_guard lock(mutex_);
            archiveSize_ = stamp->size;
            return std::make_shared<const Listing>(std::move(*fromFile));
        }
    }
    auto listing = ListThroughPlugin(path, earlier);
    {
        const std::lock_guard lock(mutex_);
        archiveSize_ = stamp ? stamp->size : 0;
    }
    // A listing that failed is not saved, or a briefly locked archive would look empty all day.
    if (stamp && !listing->failed && !cacheFile.empty()) {
        listed = stamp;
    } else if (!cacheFile.empty()) {
        Try([&] { ShellDelete(cacheFile, false); });
    }
    return listing;
}

void ArchiveCache::DiscardListing() {
    std::wstring path;
    {
        const std::lock_guard lock(mutex_);
        valid_ = false;
        ++changes_;
        path = archivePath_;
    }
    Try([&] { DeleteCacheFileForChange(ListingCacheFileName(path)); });
}

std::wstring ArchiveCache::GetPath() const {
    const std::lock_guard lock(mutex_);
    return archivePath_;
}

std::wstring ArchiveCache::GetCacheFileName() const {
    return ListingCacheFileName(GetPath());
}

std::shared_ptr<ArchiveCache> AcquireArchiveCache(const std::wstring& archivePath) {
    static std::mutex mutex;
    static std::vector<std::shared_ptr<ArchiveCache>> caches;
    std::shared_ptr<ArchiveCache> cache;
    {
        const std::lock_guard lock(mutex);
        const auto found = std::ranges::find_if(caches, [&](const auto& candidate) {
            return EqualsIgnoringCase(candidate->GetPath(), archivePath);
        });
        if (found != caches.end()) {
            cache = *found;
            caches.erase(found);
        } else {
            cache = std::make_shared<ArchiveCache>(archivePath);
        }
        caches.insert(caches.begin(), cache);
        if (caches.size() > kCachesKept) caches.resize(kCachesKept);
    }
    cache->RevalidateListing(archivePath);
    return cache;
}

}  // namespace quillbox

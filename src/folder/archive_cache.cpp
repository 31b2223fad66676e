#include "folder/archive_cache.h"

#include <algorithm>
#include <bit>
#include <vector>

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
    Try([&] {
        const File file = File::OpenForReading(path);
        Require(file);
        stamp = ArchiveStamp{path, file.Size(), file.LastWriteTime()};
    });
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

}  // namespace

void ArchiveCache::RevalidateListing(const std::wstring& archivePath) {
    const std::lock_guard lock(mutex_);
    archivePath_ = archivePath;
    if (!valid_) return;
    valid_ = false;
    if (listing_ && listing_->failed) return;
    const auto stamp = StampOf(archivePath);
    if (stamp && stamp->lastWriteTime < validSince_ && stamp->size == archiveSize_) valid_ = true;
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
        std::wstring path;
        std::shared_ptr<const Listing> earlier;
        uint64_t changes = 0;
        uint64_t started = 0;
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
        listing = Load(path, earlier);
        {
            const std::lock_guard lock(mutex_);
            listing_ = listing;
            if (changes_ == changes) {
                valid_ = true;
                validSince_ = started;
                return listing;
            }
        }
        // Its file may hold the state before the change.
        Try([&] { ShellDelete(ListingCacheFileName(path), false); });
    }
    return listing;
}

std::shared_ptr<const Listing> ArchiveCache::Load(const std::wstring& path,
                                                  const std::shared_ptr<const Listing>& earlier) {
    const std::wstring cacheFile = ListingCacheFileName(path);
    const auto stamp = StampOf(path);
    if (stamp) {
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
    const bool saved = stamp && !listing->failed &&
                       SUCCEEDED(Try([&] { SaveCacheFile(cacheFile, *stamp, *listing); }));
    if (!saved) ShellDelete(cacheFile, false);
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
    Try([&] { ShellDelete(ListingCacheFileName(path), false); });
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

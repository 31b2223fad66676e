// The listing cache file: an archive's listing on disk, for other processes and later the same
// day, valid while the archive keeps its size and last-write time.
#pragma once

#include <optional>
#include <string>

#include "common/cache_files.h"
#include "folder/listing.h"

namespace quillbox {

inline constexpr uint32_t kListingCacheVersion = 5;
inline constexpr size_t kListingHeaderSize = 1060;
inline constexpr size_t kListingRecordSize = 3440;

std::wstring ListingCacheFileName(const std::wstring& archivePath);

// Nothing unless the file is newer than the archive, names it exactly and is whole.
std::optional<Listing> LoadCacheFile(const std::wstring& cacheFile, const ArchiveStamp& archive);

// Throws for a listing that the format cannot hold: a text that does not convert exactly or does
// not fit in place, or a path too long for its field. The caller deletes what was written.
void SaveCacheFile(const std::wstring& cacheFile, const ArchiveStamp& archive,
                   const Listing& listing);

}  // namespace quillbox

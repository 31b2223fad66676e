// What the two listing caches share: where their files lie, and how a file names its archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "platform/file.h"

namespace quillbox {

// Of the local date; 1 for the first of January.
int DayOfYear(const SYSTEMTIME& date);

// Where the folders keep the files of their listings. A change of an archive, in whichever
// process it runs, deletes the archive's file there.
inline constexpr wchar_t kListingCacheFolder[] = L"QW\\fic";

// "<temporary folder>\<cache>\<day>\<hash of the path>.fic". Creates the day's folder.
std::wstring MakeCacheFilePath(std::wstring_view cache, std::wstring_view archivePath);

// Deletes everything in "<temporary folder>\<cache>" but today's folder, and in that folder the
// unfinished files of processes that ended while they wrote. Failures are ignored.
void PurgeCacheDays(std::wstring_view cache) noexcept;

// How a reader opens a cache file. Other processes may read it at the same time, and a newer
// listing or a change may replace or delete it meanwhile: the file that was opened is still read
// whole. Nothing writes into it, since every file is written under another name and renamed.
inline constexpr DWORD kCacheReaderSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

// The state of an archive file, with which every cache file begins.
struct ArchiveStamp {
    static constexpr size_t kSize = 1044;

    std::wstring path;
    uint64_t size = 0;
    uint64_t lastWriteTime = 0;

    bool operator==(const ArchiveStamp&) const = default;

    // Opens the archive shared with other readers only, so one that is being written throws,
    // while the writer thread of a cache file may hold it open too.
    static ArchiveStamp OfFile(const std::wstring& path, DWORD sharing = FILE_SHARE_READ);

    // `version` is the field between the size and the time. Writing throws for a path that the code
    // page or the field does not hold, reading for another version.
    void Write(ByteWriter& writer, uint32_t version) const;
    static ArchiveStamp Read(ByteReader& reader, uint32_t version);
};

}  // namespace quillbox

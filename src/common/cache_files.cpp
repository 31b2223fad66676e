/*
 * Names the cache files of archives, clears out old ones and writes and reads the stamp that ties
 * a cache file to the state of its archive. Files lie in a folder per cache and day under the
 * temporary folder, named by a hash of the archive's path. Purging keeps only the folder named for
 * today.
 */
#include "common/cache_files.h"

#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"

namespace quillbox {
namespace {

constexpr size_t kPathFieldSize = 1024;
// The sum follows the fields of Write in order: path, size, version and time, 1044 bytes in all. A
// changed field must change Write, Read and kSize together.
static_assert(ArchiveStamp::kSize == kPathFieldSize + 8 + 4 + 8);

std::wstring TodaysFolderName() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return Format(L"%03d", DayOfYear(now));
}

}  // namespace

int DayOfYear(const SYSTEMTIME& date) {
    constexpr int kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool isLeapYear = date.wYear % 4 == 0 && (date.wYear % 100 != 0 || date.wYear % 400 == 0);
    // The leap day counts only from March on: 1 March 2024 gives 59 + 1 + 1 = 61, folder "061".
    return kDaysBeforeMonth[date.wMonth - 1] + date.wDay + (isLeapYear && date.wMonth > 2);
}

std::wstring MakeCacheFilePath(std::wstring_view cache, std::wstring_view archivePath) {
    const std::wstring folder = JoinPath(JoinPath(GetTempFolder(), cache), TodaysFolderName());
    CreateDirectories(folder);
    return JoinPath(folder, Format(L"%08X.fic", HashPath(archivePath)));
}

void PurgeCacheDays(std::wstring_view cache) noexcept {
    Try([&] {
        const std::wstring folder = JoinPath(GetTempFolder(), cache);
        // Taken once, so that both steps below mean the same day even when midnight passes between
        // them.
        const std::wstring today = TodaysFolderName();
        std::vector<std::wstring> stale;
        for (const FolderEntry& entry : ListFolder(folder)) {
            if (entry.name != today) stale.push_back(JoinPath(folder, entry.name));
        }
        ShellDeleteFiles(stale, false);
        // A file is written under an unfinished name, which it keeps when its process ends in the
        // middle. A writer holds its file open without sharing it, so only those of processes
        // that are gone can be deleted.
        const std::wstring todaysFolder = JoinPath(folder, today);
        for (const FolderEntry& entry : ListFolder(todaysFolder, L"*.tmp")) {
            DeleteFileW(JoinPath(todaysFolder, entry.name).c_str());
        }
    });
}

ArchiveStamp ArchiveStamp::OfFile(const std::wstring& path, DWORD sharing) {
    const File file = File::OpenForReading(path, sharing);
    return {path, file.Size(), file.LastWriteTime()};
}

void ArchiveStamp::Write(ByteWriter& writer, uint32_t version) const {
    const auto bytes = ToMultiByte(path);
    Require(bytes);
    writer.Text(*bytes, kPathFieldSize);
    writer.Number<uint64_t>(size);
    writer.Number<uint32_t>(version);
    writer.Number<uint64_t>(lastWriteTime);
}

ArchiveStamp ArchiveStamp::Read(ByteReader& reader, uint32_t version) {
    ArchiveStamp stamp;
    stamp.path = FromMultiByte(reader.Text(kPathFieldSize));
    stamp.size = reader.Number<uint64_t>();
    // Another version throws here, before the rest is read.
    Require(reader.Number<uint32_t>() == version);
    stamp.lastWriteTime = reader.Number<uint64_t>();
    return stamp;
}

}  // namespace quillbox

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/cache_files.h"
#include "common/cache_writes.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "packerbridge/archive.h"
#include "platform/code_page.h"
#include "platform/com_ptr.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/owners.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

constexpr wchar_t kCacheFolder[] = L"PKB\\fic";
constexpr size_t kRecordsPerBlock = 1024;
constexpr size_t kCacheHeaderSize = ArchiveStamp::kSize + 4;
static_assert(kCacheHeaderSize == 1048);

std::wstring Key(std::wstring_view path) {
    return ToUpperAscii(path);
}

std::wstring Slashes(std::wstring text) {
    std::ranges::replace(text, L'/', L'\\');
    return text;
}

std::wstring_view ParentOf(std::wstring_view path) {
    const size_t separator = path.rfind(L'\\');
    return separator == path.npos ? std::wstring_view() : path.substr(0, separator);
}

// The Path of a raw name: backslashes, no trailing or leading one, no "." or "..".
std::wstring InnerPath(const std::wstring& rawName) {
    std::wstring path = Slashes(rawName);
    if (path.ends_with(L'\\')) path.pop_back();
    path = NormalizePath(path);
    if (path.starts_with(L'\\')) path.erase(0, 1);
    return path;
}

// Names that would write outside the destination: a ".." component, a drive or a server.
bool ClimbsOut(std::wstring_view name) {
    if (name.starts_with(L'\\') || name.starts_with(L'/') || name.find(L':') != name.npos)
        return true;
    // A ".." component has a separator, or an end of the name, on each side.
    for (size_t start = 0;;) {
        const size_t end = name.find_first_of(L"\\/", start);
        if (name.substr(start, end == name.npos ? end : end - start) == L"..") return true;
        if (end == name.npos) return false;
        start = end + 1;
    }
}

Listing::UnsafeName MakeUnsafeName(const std::wstring& path, const std::wstring& rawName) {
    std::wstring name = Slashes(rawName);
    while (name.ends_with(L'\\')) name.pop_back();
    return {path, std::move(name)};
}

// The text up to the terminator, or the whole field when there is none. It may only be shown.
std::wstring LossyText(const char* bytes, size_t size) {
    const std::string_view field(bytes, size);
    return FromMultiByte(field.substr(0, field.find('\0')));
}

// Nothing when the bytes do not end within the buffer or do not read back as the same text.
std::optional<std::wstring> ArchiverText(const char* bytes, size_t size) {
    const std::string_view field(bytes, size);
    const size_t end = field.find('\0');
    if (end == field.npos) return {};
    const std::wstring text = FromMultiByte(field.substr(0, end));
    const auto back = ToMultiByte(text);
    if (!back || *back != field.substr(0, end)) return {};
    return text;
}

// The letters of the record's attribute text, in either case; others are ignored.
constexpr std::pair<wchar_t, DWORD> kAttributeLetters[] = {
    {L'r', FILE_ATTRIBUTE_READONLY},  {L'h', FILE_ATTRIBUTE_HIDDEN},
    {L's', FILE_ATTRIBUTE_SYSTEM},    {L'a', FILE_ATTRIBUTE_ARCHIVE},
    {L'd', FILE_ATTRIBUTE_DIRECTORY},
};

double ToAutomationDate(WORD date, WORD time) {
    double value = 0;
    return DosDateTimeToVariantTime(date, time, &value) ? value : 0;
}

template <class T>
T Field(const std::string& record, size_t offset) {
    T value;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}

struct Reported {
    std::optional<FileInfoRecord> record;
    // When the entry is left out: the best form of its name.
    std::wstring unnamed;
    // The raw name of an entry that stands for the root, such as "." or "a/..": no entry.
    std::optional<std::wstring> root;
};

// The entry on which the archiver stands. Raises inside the archiver end in no entry.
Reported FillFileInfo(const ArchiverEntries& entries, ArchiveHandle handle,
                      const std::string& record) {
    Reported reported;
    const HRESULT result = Try([&] {
        std::array<char, 1024> buffer{};
        const char* name = record.data() + kEntryNameOffset;
        size_t nameSize = kEntryNameSize;
        if (entries.getFileName) {
            CallArchiver([&] { return entries.getFileName(handle, buffer.data(), buffer.size()); });
            name = buffer.data();
            nameSize = buffer.size();
        }
        const std::optional<std::wstring> rawName = ArchiverText(name, nameSize);
        if (!rawName) {
            // Not to be acted on, but an operation that covers it must know that it is there.
            const std::wstring lossy = LossyText(name, nameSize);
            if (FAILED(Try([&] { reported.unnamed = InnerPath(lossy); })) ||
                reported.unnamed.empty()) {
                reported.unnamed = L"?";
            }
            return;
        }
        std::wstring path;
        if (FAILED(Try([&] { path = InnerPath(*rawName); }))) path = *rawName;
        if (path.empty()) {
            reported.root = *rawName;
            return;
        }
        if (rawName->size() > FileInfoRecord::kMaxNameLength ||
            path.size() > FileInfoRecord::kMaxNameLength) {
            reported.unnamed = std::move(path);
            return;
        }
        FileInfoRecord info;
        info.rawName = std::move(*rawName);
        info.path = std::move(path);
        info.name = GetFileName(info.path);
        info.pathHash = HashPath(info.path);
        info.originalSize = entries.getOriginalSize
                                ? CallArchiver([&] { return entries.getOriginalSize(handle); })
                                : Field<uint32_t>(record, 0);
        info.compressedSize = entries.getCompressedSize
                                  ? CallArchiver([&] { return entries.getCompressedSize(handle); })
                                  : Field<uint32_t>(record, 4);
        info.crc = entries.getCRC ? CallArchiver([&] { return entries.getCRC(handle); })
                                  : Field<uint32_t>(record, 8);
        if (entries.getRatio) {
            info.ratio = static_cast<float>(
                LOWORD(CallArchiver([&] { return entries.getRatio(handle); })) * 0.001);
        } else if (info.originalSize != 0) {
            info.ratio =
                static_cast<float>(static_cast<double>(info.compressedSize) / info.originalSize);
        } else {
            info.ratio = static_cast<float>(Field<uint16_t>(record, 20) * 0.01);
        }
        const WORD date = entries.getDate ? CallArchiver([&] { return entries.getDate(handle); })
                                          : Field<uint16_t>(record, 22);
        const WORD time = entries.getTime ? CallArchiver([&] { return entries.getTime(handle); })
                                          : Field<uint16_t>(record, 24);
        info.compressedTime = ToAutomationDate(date, time);
        std::optional<std::wstring> method;
        if (entries.getMethod) {
            buffer.fill('\0');
            CallArchiver([&] { return entries.getMethod(handle, buffer.data(), buffer.size()); });
            method = ArchiverText(buffer.data(), buffer.size());
        } else {
            method = ArchiverText(record.data() + kEntryMethodOffset, kEntryMethodSize);
        }
        // Only shown, so a method text that does not fit is cut.
        info.method = method.value_or(L"").substr(0, FileInfoRecord::kMaxMethodLength);
        if (entries.getAttribute) {
            info.attributes = CallArchiver([&] { return entries.getAttribute(handle); });
            if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) info.method = kFolderMethod;
        } else {
            const auto letters =
                ArchiverText(record.data() + kEntryAttributeOffset, kEntryAttributeSize);
            for (const wchar_t letter : letters.value_or(L"")) {
                for (const auto& [lower, bit] : kAttributeLetters) {
                    if (letter != lower && letter != lower - (L'a' - L'A')) continue;
                    info.attributes |= bit;
                    if (bit == FILE_ATTRIBUTE_DIRECTORY) info.method = kFolderMethod;
                }
            }
        }
        if (info.ratio != 1.0f) info.attributes |= FILE_ATTRIBUTE_COMPRESSED;
        reported.record = std::move(info);
    });
    if (FAILED(result)) reported = {};
    return reported;
}

FileInfoRecord MakeFolderRecord(const std::wstring& rawName, const std::wstring& path,
                                double time) {
    FileInfoRecord folder;
    folder.rawName = rawName;
    folder.path = path;
    folder.name = GetFileName(path);
    folder.pathHash = HashPath(path);
    folder.ratio = 1.0f;
    folder.compressedTime = time;
    folder.method = kFolderMethod;
    folder.attributes = FILE_ATTRIBUTE_DIRECTORY;
    return folder;
}

// The listing being made: entries by Path, in the order in which each Path first came.
class ListingBuilder {
public:
    void Add(FileInfoRecord record) {
        const auto [found, added] = byPath_.try_emplace(Key(record.path), records_.size());
        if (added) {
            records_.push_back(std::move(record));
        } else {
            FileInfoRecord& existing = records_[found->second];
            // A folder that an earlier entry made stays, with that entry's time.
            if (existing.IsFolder()) {
                Lose(record);
                return;
            }
            Lose(existing);
            existing = std::move(record);
        }
        AddParents(records_[found->second]);
    }

    void AddUnnamed(std::wstring name) { unnamed_.push_back(std::move(name)); }

    // An entry that stands for the root is none, but the archiver still extracts its name.
    void AddRoot(const std::wstring& rawName) {
        if (ClimbsOut(rawName)) lost_.push_back(MakeUnsafeName(L"", rawName));
    }

    std::shared_ptr<const Listing> Finish() {
        std::vector<ComPtr<CompressedFileInfo>> entries;
        entries.reserve(records_.size());
        for (FileInfoRecord& record : records_) {
            entries.push_back(MakeCom<CompressedFileInfo>(std::move(record)));
        }
        return Listing::Make(std::move(entries), std::move(unnamed_), std::move(lost_));
    }

private:
    // An entry that another of its Path replaces is still in the archive, and the archiver,
    // told that Path, may extract it too.
    void Lose(const FileInfoRecord& record) {
        if (ClimbsOut(record.rawName)) lost_.push_back(MakeUnsafeName(record.path, record.rawName));
    }

    // Every missing parent folder, at any depth.
    void AddParents(const FileInfoRecord& entry) {
        // Entries of one folder follow each other. The folders made for the one before stay
        // folders, and the same raw parent makes the same ones.
        std::wstring_view trimmed = entry.rawName;
        while (trimmed.ends_with(L'\\') || trimmed.ends_with(L'/')) trimmed.remove_suffix(1);
        const size_t last = trimmed.find_last_of(L"\\/");
        if (last == trimmed.npos || last == 0) return;
        if (trimmed.substr(0, last) == lastParentRaw_) return;
        lastParentRaw_ = trimmed.substr(0, last);

        const double time = entry.compressedTime;
        std::wstring raw = entry.rawName;
        for (;;) {
            std::wstring slashed = Slashes(raw);
            while (slashed.ends_with(L'\\')) slashed.pop_back();
            const size_t separator = slashed.rfind(L'\\');
            if (separator == slashed.npos || separator == 0) return;
            std::wstring parentRaw = raw.substr(0, separator);
            std::wstring parentPath;
            if (FAILED(Try([&] { parentPath = InnerPath(parentRaw); })) || parentPath.empty())
                return;
            const std::wstring key = Key(parentPath);
            const auto found = byPath_.find(key);
            if (found == byPath_.end()) {
                byPath_.emplace(key, records_.size());
                records_.push_back(MakeFolderRecord(parentRaw, parentPath, time));
            } else if (!records_[found->second].IsFolder()) {
                Lose(records_[found->second]);
                records_[found->second] = MakeFolderRecord(parentRaw, parentPath, time);
            }
            raw = std::move(parentRaw);
        }
    }

    std::vector<FileInfoRecord> records_;
    std::unordered_map<std::wstring, size_t> byPath_;
    std::wstring lastParentRaw_;
    std::vector<std::wstring> unnamed_;
    std::vector<Listing::UnsafeName> lost_;
};

bool IsAtOrBelow(std::wstring_view path, std::wstring_view folder) {
    return folder.empty() || EqualsIgnoringAsciiCase(path, folder) || IsPathUnder(path, folder);
}

}  // namespace

std::shared_ptr<const Listing> Listing::Make(std::vector<ComPtr<CompressedFileInfo>> entries,
                                             std::vector<std::wstring> unnamed,
                                             std::vector<UnsafeName> lost) {
    auto listing = std::make_shared<Listing>();
    listing->entries = std::move(entries);
    listing->unnamed = std::move(unnamed);
    listing->unsafeBeyondEntries = !lost.empty();
    listing->unsafe = std::move(lost);
    listing->byPath.reserve(listing->entries.size());
    // Entries of one folder mostly follow each other, and give their folders the same depths.
    std::vector<size_t>* siblings = nullptr;
    std::wstring_view siblingsParent;
    for (size_t index = 0; index < listing->entries.size(); ++index) {
        const FileInfoRecord& record = listing->entries[index]->record();
        const std::wstring_view parent = ParentOf(record.path);
        listing->byPath.try_emplace(record.path, index);
        if (ClimbsOut(record.rawName))
            listing->unsafe.push_back(MakeUnsafeName(record.path, record.rawName));
        if (!siblings || !EqualsIgnoringAsciiCase(parent, siblingsParent)) {
            siblings = &listing->children[parent];
            size_t level = 1;
            for (std::wstring_view folder = parent;; folder = ParentOf(folder), ++level) {
                size_t& depth = listing->depth[folder];
                depth = std::max(depth, level);
                if (folder.empty()) break;
            }
            siblingsParent = parent;
        }
        siblings->push_back(index);
    }
    return listing;
}

size_t Listing::PathHash::operator()(std::wstring_view path) const {
    return HashPath(path);
}

bool Listing::PathEqual::operator()(std::wstring_view left, std::wstring_view right) const {
    return EqualsIgnoringAsciiCase(left, right);
}

const CompressedFileInfo* Listing::Find(std::wstring_view path) const {
    const auto found = byPath.find(path);
    return found == byPath.end() ? nullptr : entries[found->second].get();
}

bool Listing::CoversUnsafe(std::wstring_view path) const {
    return std::ranges::any_of(
        unsafe, [&](const UnsafeName& name) { return IsAtOrBelow(name.path, path); });
}

bool Listing::NamesUnsafe(std::wstring_view name) const {
    std::wstring folder = Slashes(std::wstring(name.substr(0, name.find(L'*'))));
    while (folder.ends_with(L'\\')) folder.pop_back();
    return std::ranges::any_of(unsafe, [&](const UnsafeName& unsafeName) {
        const std::wstring_view raw = unsafeName.rawName;
        return folder.empty() || EqualsIgnoringAsciiCase(raw, folder) ||
               (raw.size() > folder.size() && raw[folder.size()] == L'\\' &&
                EqualsIgnoringAsciiCase(raw.substr(0, folder.size()), folder));
    });
}

bool Listing::CoversUnnamed(std::wstring_view path) const {
    return std::ranges::any_of(unnamed,
                               [&](const std::wstring& p) { return IsAtOrBelow(p, path); });
}

void Archive::DiscardEntries() {
    const std::lock_guard lock(listingMutex_);
    listing_.reset();
}

std::shared_ptr<const Listing> Archive::LoadEntries() {
    const std::lock_guard lock(listingMutex_);
    if (listing_) {
        const File file = File::OpenForReading(path_, FILE_SHARE_READ);
        uint64_t written = 0;
        if (file && SUCCEEDED(Try([&] { written = file.LastWriteTime(); })) &&
            written < loadStamp_) {
            return listing_;
        }
        listing_.reset();
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    loadStamp_ = std::bit_cast<uint64_t>(now);
    if (!PathExists(path_)) return listing_ = Listing::Make({});
    if (auto cached = ReadListingCache()) return listing_ = std::move(cached);

    // The archive as it was before the listing: a change while it was listed makes it differ
    // when the cache file is written, and then no file is written.
    std::optional<ArchiveStamp> listed;
    Try([&] { listed = ArchiveStamp::OfFile(path_); });
    listing_ = EnumerateEntries();
    // The user waits for the listing, not for its cache file.
    PostCacheWrite(
        [listing = listing_, path = path_, listed] { WriteListingCache(path, *listing, listed); });
    return listing_;
}

std::shared_ptr<const Listing> Archive::EnumerateEntries() {
    const ArchiverEntries entries = BindEntries(L"Enumerate");
    Require(entries.openArchive && entries.findFirst && entries.findNext && entries.closeArchive);
    // The whole listing: the archiver's finders keep their place between calls.
    const auto serialised = entries.Serialise();
    if (entries.setCursorMode) CallArchiver([&] { return entries.setCursorMode(FALSE); });
    const std::string path = *[&] {
        auto bytes = ToMultiByte(path_);
        Require(bytes);
        return bytes;
    }();
    const ArchiveHandle handle =
        CallArchiver([&] { return entries.openArchive(nullptr, path.c_str(), kOpenArchiveMode); });
    if (!handle) {
        // An archiver that cannot read a file of some size has not listed it: that is no empty
        // archive, and it is not cached as one.
        Require(IsFolder(path_) || !PathExists(path_) ||
                File::OpenForReading(path_, FILE_SHARE_READ | FILE_SHARE_WRITE).Size() == 0);
        return Listing::Make({});
    }
    ListingBuilder builder;
    const HRESULT listed = Try([&] {
        // Larger than the archiver's record, which some archivers write past.
        std::string record(1024, '\0');
        for (int found =
                 CallArchiver([&] { return entries.findFirst(handle, "*", record.data()); });
             found == 0;
             found = CallArchiver([&] { return entries.findNext(handle, record.data()); })) {
            Reported reported = FillFileInfo(entries, handle, record);
            if (reported.record) {
                builder.Add(std::move(*reported.record));
            } else if (reported.root) {
                builder.AddRoot(*reported.root);
            } else if (!reported.unnamed.empty()) {
                builder.AddUnnamed(std::move(reported.unnamed));
            }
            std::ranges::fill(record, '\0');
        }
    });
    CallArchiver([&] { return entries.closeArchive(handle); });
    Check(listed);
    return builder.Finish();
}

STDMETHODIMP Archive::get_FileInfo(BSTR parentFolder, BSTR file, ICompressedFileInfo** value) {
    return Entry(value, [&] {
        const auto listing = LoadEntries();
        std::wstring key = Slashes(JoinPath(ToString(parentFolder), ToString(file)));
        if (key.ends_with(L'\\')) key.pop_back();
        const CompressedFileInfo* entry = listing->Find(key);
        Require(entry);
        return ComPtr<ICompressedFileInfo>(const_cast<CompressedFileInfo*>(entry));
    });
}

STDMETHODIMP Archive::Enumerate(BSTR parentFolder, LONG flags, SAFEARRAY** result) {
    return Entry([&] {
        if (!IsSupported(OperationEnumerate, flags)) return E_NOTIMPL;
        Out(result);
        const auto listing = LoadEntries();
        std::wstring prefix = ToString(parentFolder);
        if (!prefix.empty() && !prefix.ends_with(L'\\')) prefix += L'\\';
        prefix = Slashes(prefix);
        std::vector<Variant> found;
        for (const auto& entry : listing->entries) {
            const std::wstring& path = entry->record().path;
            if (path.size() <= prefix.size() ||
                !EqualsIgnoringAsciiCase(std::wstring_view(path).substr(0, prefix.size()), prefix))
                continue;
            if (flags & EnumerateChildren) {
                const std::wstring_view rest = std::wstring_view(path).substr(prefix.size());
                if (rest.find_first_of(L"\\:") != rest.npos) continue;
                const bool folder = entry->record().IsFolder();
                if (!((flags & EnumerateFolders) && folder) &&
                    !((flags & EnumerateFiles) && !folder))
                    continue;
            }
            found.emplace_back(static_cast<IDispatch*>(entry.get()));
        }
        *result = MakeList(std::move(found)).release();
        return S_OK;
    });
}

std::wstring Archive::MakeCacheFileName() const {
    return MakeCacheFilePath(kCacheFolder, path_);
}

std::shared_ptr<const Listing> Archive::ReadListingCache() const {
    std::shared_ptr<const Listing> listing;
    Try([&] {
        File cache = File::OpenForReading(MakeCacheFileName());
        const File archive = File::OpenForReading(path_, FILE_SHARE_READ);
        if (!cache || !archive) return;
        if (!(archive.LastWriteTime() < cache.LastWriteTime())) return;
        const uint64_t cacheSize = cache.Size();
        if (cacheSize < kCacheHeaderSize) return;
        const std::string header = cache.Read(kCacheHeaderSize);
        ByteReader reader(header);
        const ArchiveStamp stamp = ArchiveStamp::Read(reader, 0);
        if (!EqualsIgnoringCase(stamp.path, path_) || stamp.size != archive.Size() ||
            stamp.lastWriteTime != archive.LastWriteTime())
            return;
        const uint32_t count = reader.Number<uint32_t>();
        // The count must be that of the records that the file holds.
        if (cacheSize - kCacheHeaderSize != static_cast<uint64_t>(count) * FileInfoRecord::kSize)
            return;
        std::vector<ComPtr<CompressedFileInfo>> entries;
        entries.reserve(count);
        // In blocks: the records of a large archive run to hundreds of megabytes.
        for (uint32_t index = 0; index < count;) {
            const uint32_t block = std::min<uint32_t>(count - index, kRecordsPerBlock);
            const std::string bytes = cache.Read(block * FileInfoRecord::kSize);
            ByteReader records(bytes);
            for (const uint32_t end = index + block; index < end; ++index) {
                FileInfoRecord record = FileInfoRecord::Read(records);
                record.pathHash = HashPath(record.path);
                entries.push_back(MakeCom<CompressedFileInfo>(std::move(record)));
            }
        }
        listing = Listing::Make(std::move(entries));
    });
    return listing;
}

// Writes the file under a name of its own and then gives it its name, so that a reader never
// takes a file being written, or left half written by a process that ended, for a listing.
void Archive::WriteListingCache(const std::wstring& path, const Listing& listing,
                                const std::optional<ArchiveStamp>& listed) noexcept {
    std::wstring cacheFile, written;
    const HRESULT result = Try([&] {
        // A record cannot hold what was left out, and a read of it would not know.
        Require(listing.unnamed.empty() && !listing.unsafeBeyondEntries);
        PurgeCacheDays(kCacheFolder);
        Require(listed && IsStillAsListed(*listed));
        cacheFile = MakeCacheFilePath(kCacheFolder, path);
        written = UnfinishedCacheFilePath(cacheFile);
        {
            File cache = File::CreateNew(written);
            Require(cache);
            ByteWriter writer;
            listed->Write(writer, 0);
            writer.Number<uint32_t>(listing.entries.size());
            // In blocks: the file of a large archive runs to hundreds of megabytes.
            for (const auto& entry : listing.entries) {
                entry->record().Write(writer);
                if (writer.bytes().size() >= kRecordsPerBlock * FileInfoRecord::kSize) {
                    cache.Write(writer.bytes());
                    writer.clear();
                }
            }
            cache.Write(writer.bytes());
        }
        Require(MoveFileExW(written.c_str(), cacheFile.c_str(), MOVEFILE_REPLACE_EXISTING));
    });
    if (SUCCEEDED(result)) return;
    if (!written.empty()) DeleteFileW(written.c_str());
    Try([&] {
        if (cacheFile.empty()) cacheFile = MakeCacheFilePath(kCacheFolder, path);
        if (PathExists(cacheFile)) ShellDelete(cacheFile, false);
    });
}

}  // namespace quillbox

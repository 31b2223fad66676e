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

std::wstring Slashes(std::wstring text) {
    std::ranges::replace(text, L'/', L'\\');
    return text;
}

std::wstring_view ParentOf(std::wstring_view path) {
    const size_t separator = path.rfind(L'\\');
    return separator == path.npos ? std::wstring_view() : path.substr(0, separator);
}

// Whether the name is a Path as it stands: names one backslash apart, none of them empty, "." or
// "..", and no drive or server, so that normalising it would change nothing.
bool IsPlainPath(std::wstring_view name) {
    if (name.empty() || name.size() > kMaxPathLength || name.find_first_of(L"/:") != name.npos)
        return false;
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find(L'\\', start), name.size());
        const std::wstring_view component = name.substr(start, end - start);
        if (component.empty() || component == L"." || component == L"..") return false;
        start = end + 1;
    }
    return true;
}

// The Path of a raw name: backslashes, no trailing or leading one, no "." or "..".
std::wstring InnerPath(const std::wstring& rawName) {
    if (IsPlainPath(rawName)) return rawName;
    std::wstring path = Slashes(rawName);
    if (path.ends_with(L'\\')) path.pop_back();
    path = NormalizePath(path);
    if (path.starts_with(L'\\')) path.erase(0, 1);
    return path;
}

// Whether a component names a device wherever it stands in a path: "con", "aux.c", "nul .txt",
// "com1"... Windows reads the name up to its first dot, without trailing blanks, as the device.
bool IsDeviceName(std::wstring_view component) {
    std::wstring_view base = component.substr(0, component.find(L'.'));
    while (base.ends_with(L' ')) base.remove_suffix(1);
    const auto is = [&](std::wstring_view device) {
        return base.size() == device.size() && PathsMeet(base, device);
    };
    if (is(L"CON") || is(L"PRN") || is(L"AUX") || is(L"NUL") || is(L"CONIN$") || is(L"CONOUT$"))
        return true;
    if (base.size() != 4 ||
        !(PathsMeet(base.substr(0, 3), L"COM") || PathsMeet(base.substr(0, 3), L"LPT")))
        return false;
    // Windows takes the superscript digits for digits too.
    const wchar_t digit = base[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
}

// Names that would write outside the destination or into a device: a ".." component, a drive or
// a server, a device's name as any component.
bool ClimbsOut(std::wstring_view name) {
    if (name.starts_with(L'\\') || name.starts_with(L'/') || name.find(L':') != name.npos)
        return true;
    // A component has a separator, or an end of the name, on each side.
    for (size_t start = 0;;) {
        const size_t end = name.find_first_of(L"\\/", start);
        const std::wstring_view component =
            name.substr(start, end == name.npos ? end : end - start);
        if (component == L".." || IsDeviceName(component)) return true;
        if (end == name.npos) return false;
        start = end + 1;
    }
}

Listing::UnsafeName MakeUnsafeName(const std::wstring& path, const std::wstring& rawName,
                                   bool cut = false) {
    std::wstring name = Slashes(rawName);
    while (!cut && name.ends_with(L'\\')) name.pop_back();
    return {path, std::move(name), cut};
}

// A name as an archiver matches it against its entries, so that a name sent to it and a raw name
// compare alike: backslashes, no "." component, no empty one (and so no leading separator), each
// unit in the file system's case.
std::wstring MatchForm(std::wstring_view name) {
    std::wstring form;
    form.reserve(name.size());
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find_first_of(L"\\/", start), name.size());
        const std::wstring_view component = name.substr(start, end - start);
        if (!component.empty() && component != L".") {
            if (!form.empty()) form += L'\\';
            for (const wchar_t unit : component) form += FoldCase(unit);
        }
        start = end + 1;
    }
    return form;
}

// The text up to the terminator, or the whole field when there is none. It may only be shown.
std::wstring LossyText(const char* bytes, size_t size) {
    const std::string_view field(bytes, size);
    return FromMultiByte(field.substr(0, field.find('\0')));
}

// False when the bytes do not end within the buffer or do not read back as the same text.
bool ArchiverText(const char* bytes, size_t size, std::wstring& text) {
    const std::string_view field(bytes, size);
    const size_t end = field.find('\0');
    if (end == field.npos) return false;
    const std::string_view bytesOfText = field.substr(0, end);
    // ASCII is itself in the interface's code page, both ways.
    if (IsAscii(bytesOfText)) {
        text.assign(bytesOfText.begin(), bytesOfText.end());
        return true;
    }
    text = FromMultiByte(bytesOfText);
    const auto back = ToMultiByte(text);
    return back && *back == bytesOfText;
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

// One entry as the archiver reported it. It is filled again for each entry, so that its texts
// keep their buffers.
struct Reported {
    enum class Kind { None, Entry, Unnamed, Root } kind = Kind::None;
    std::wstring rawName;
    std::wstring path;
    std::wstring method;
    FileInfoFields fields;
    // When the entry is left out: the best form of its Path. Its raw name is the best form of
    // that, cut where the rest is not known.
    std::wstring unnamed;
    bool cut = false;
};

// The longest beginning of the text that converts back to the beginning of the bytes. The code
// page converts character by character.
size_t ConvertedLength(std::wstring_view text, std::string_view bytes) {
    size_t at = 0;
    for (size_t offset = 0; at < text.size();) {
        const size_t units = IS_HIGH_SURROGATE(text[at]) && at + 1 < text.size() ? 2 : 1;
        const auto back = ToMultiByte(text.substr(at, units));
        if (!back || bytes.substr(offset, back->size()) != *back) break;
        offset += back->size();
        at += units;
    }
    return at;
}

// The entry on which the archiver stands. Raises inside the archiver end in no entry. The raw name
// of an entry that stands for the root, such as "." or "a/..", is no entry: Kind::Root.
void FillFileInfo(const ArchiverEntries& entries, ArchiveHandle handle, const std::string& record,
                  Reported& reported) {
    reported.kind = Reported::Kind::None;
    const HRESULT result = Try([&] {
        std::array<char, 1024> buffer{};
        const char* name = record.data() + kEntryNameOffset;
        size_t nameSize = kEntryNameSize;
        // A name that the archiver cannot give, as one too long for the buffer, is known only by
        // what the record holds of it.
        bool named = true;
        if (entries.getFileName) {
            named = CallArchiver([&] {
                        return entries.getFileName(handle, buffer.data(), buffer.size());
                    }) == 0;
            if (named) {
                name = buffer.data();
                nameSize = buffer.size();
            }
        }
        std::wstring& rawName = reported.rawName;
        if (!named || !ArchiverText(name, nameSize, rawName)) {
            // Not to be acted on, but an operation that covers it must know that it is there,
            // and a name sent to the archiver must not reach it.
            const std::string_view bytes(name, nameSize);
            const std::wstring lossy = LossyText(name, nameSize);
            rawName = lossy.substr(0, ConvertedLength(lossy, bytes.substr(0, bytes.find('\0'))));
            reported.cut = true;
            if (FAILED(Try([&] { reported.unnamed = InnerPath(lossy); })) ||
                reported.unnamed.empty()) {
                reported.unnamed = L"?";
            }
            reported.kind = Reported::Kind::Unnamed;
            return;
        }
        std::wstring& path = reported.path;
        if (IsPlainPath(rawName)) {
            path.assign(rawName);
        } else if (FAILED(Try([&] { path = InnerPath(rawName); }))) {
            path = rawName;
        }
        if (path.empty()) {
            reported.kind = Reported::Kind::Root;
            return;
        }
        if (rawName.size() > EntryStore::kMaxNameLength ||
            path.size() > EntryStore::kMaxNameLength) {
            reported.unnamed = path;
            reported.cut = false;
            reported.kind = Reported::Kind::Unnamed;
            return;
        }
        FileInfoFields& info = reported.fields;
        info = {};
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
        std::wstring& method = reported.method;
        bool converted = false;
        if (entries.getMethod) {
            buffer.fill('\0');
            CallArchiver([&] { return entries.getMethod(handle, buffer.data(), buffer.size()); });
            converted = ArchiverText(buffer.data(), buffer.size(), method);
        } else {
            converted = ArchiverText(record.data() + kEntryMethodOffset, kEntryMethodSize, method);
        }
        // Only shown, so a method text that does not fit is cut.
        if (!converted) method.clear();
        if (method.size() > EntryStore::kMaxMethodLength)
            method.resize(EntryStore::kMaxMethodLength);
        if (entries.getAttribute) {
            info.attributes = CallArchiver([&] { return entries.getAttribute(handle); });
            if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) method = kFolderMethod;
        } else {
            std::wstring letters;
            if (!ArchiverText(record.data() + kEntryAttributeOffset, kEntryAttributeSize, letters))
                letters.clear();
            for (const wchar_t letter : letters) {
                for (const auto& [lower, bit] : kAttributeLetters) {
                    if (letter != lower && letter != lower - (L'a' - L'A')) continue;
                    info.attributes |= bit;
                    if (bit == FILE_ATTRIBUTE_DIRECTORY) method = kFolderMethod;
                }
            }
        }
        if (info.ratio != 1.0f) info.attributes |= FILE_ATTRIBUTE_COMPRESSED;
        reported.kind = Reported::Kind::Entry;
    });
    if (FAILED(result)) reported.kind = Reported::Kind::None;
}

FileInfoFields FolderFields(double time) {
    FileInfoFields folder;
    folder.ratio = 1.0f;
    folder.compressedTime = time;
    folder.attributes = FILE_ATTRIBUTE_DIRECTORY;
    return folder;
}

// The listing being made: entries by Path, in the order in which each Path first came.
class ListingBuilder {
public:
    void Add(const Reported& reported) {
        const uint32_t hash = PathIndex::Hash(reported.path);
        size_t index = byPath_.Find(entries_, reported.path, hash);
        if (index == PathIndex::npos) {
            index = entries_.Add(reported.rawName, reported.path, reported.method, reported.fields);
            byPath_.Add(entries_, index, hash);
        } else {
            // A folder that an earlier entry made stays, with that entry's time. Folders of one
            // Path are one on disk too; anything else meets another entry there.
            if (entries_.IsFolder(index)) {
                if (reported.method != kFolderMethod) {
                    Lose(entries_.Path(index), reported.rawName);
                } else if (ClimbsOut(reported.rawName)) {
                    Lose(reported.path, reported.rawName);
                }
                return;
            }
            Lose(entries_.Path(index), entries_.RawName(index));
            entries_.Replace(index, reported.rawName, reported.path, reported.method,
                             reported.fields);
        }
        AddParents(index);
    }

    void AddUnnamed(const Reported& reported) {
        unnamed_.push_back(reported.unnamed);
        lost_.push_back(MakeUnsafeName(reported.unnamed, reported.rawName, reported.cut));
    }

    // An entry that stands for the root is none, but the archiver still extracts its name.
    void AddRoot(const std::wstring& rawName) {
        if (ClimbsOut(rawName)) lost_.push_back(MakeUnsafeName(L"", rawName));
    }

    std::shared_ptr<const Listing> Finish() {
        byPath_ = {};
        return Listing::Make(std::move(entries_), std::move(unnamed_), std::move(lost_));
    }

private:
    // An entry that another of its Path replaces is still in the archive, and the archiver,
    // told that Path, may extract it too: one would replace the other on disk. The Path is
    // unsafe, whichever raw name it is sent by. A raw name that ends in a separator stands for a
    // folder, which another folder of its Path takes in.
    void Lose(std::wstring_view path, std::wstring_view rawName) {
        if ((rawName.ends_with(L'/') || rawName.ends_with(L'\\')) && !ClimbsOut(rawName)) return;
        lost_.push_back(MakeUnsafeName(std::wstring(path), std::wstring(rawName)));
    }

    // Every missing parent folder, at any depth.
    void AddParents(size_t index) {
        // Entries of one folder follow each other. The folders made for the one before stay
        // folders, and the same raw parent makes the same ones.
        std::wstring_view trimmed = entries_.RawName(index);
        while (trimmed.ends_with(L'\\') || trimmed.ends_with(L'/')) trimmed.remove_suffix(1);
        const size_t last = trimmed.find_last_of(L"\\/");
        if (last == trimmed.npos || last == 0) return;
        if (trimmed.substr(0, last) == lastParentRaw_) return;
        lastParentRaw_ = trimmed.substr(0, last);

        const FileInfoFields folder = FolderFields(entries_.Fields(index).compressedTime);
        std::wstring raw(entries_.RawName(index));
        for (;;) {
            std::wstring slashed = Slashes(raw);
            while (slashed.ends_with(L'\\')) slashed.pop_back();
            const size_t separator = slashed.rfind(L'\\');
            if (separator == slashed.npos || separator == 0) return;
            std::wstring parentRaw = raw.substr(0, separator);
            std::wstring parentPath;
            if (FAILED(Try([&] { parentPath = InnerPath(parentRaw); })) || parentPath.empty())
                return;
            const uint32_t hash = PathIndex::Hash(parentPath);
            const size_t found = byPath_.Find(entries_, parentPath, hash);
            if (found == PathIndex::npos) {
                byPath_.Add(entries_, entries_.Add(parentRaw, parentPath, kFolderMethod, folder),
                            hash);
            } else if (!entries_.IsFolder(found)) {
                Lose(entries_.Path(found), entries_.RawName(found));
                entries_.Replace(found, parentRaw, parentPath, kFolderMethod, folder);
            }
            raw = std::move(parentRaw);
        }
    }

    EntryStore entries_;
    PathIndex byPath_;
    std::wstring lastParentRaw_;
    std::vector<std::wstring> unnamed_;
    std::vector<Listing::UnsafeName> lost_;
};

bool IsAtOrBelow(std::wstring_view path, std::wstring_view folder) {
    return folder.empty() || PathsMeet(path, folder) ||
           (path.size() > folder.size() && path[folder.size()] == L'\\' &&
            PathsMeet(path.substr(0, folder.size()), folder));
}

}  // namespace

std::shared_ptr<const Listing> Listing::Make(EntryStore entries, std::vector<std::wstring> unnamed,
                                             std::vector<UnsafeName> lost) {
    auto listing = std::make_shared<Listing>();
    listing->entries = std::make_shared<const EntryStore>(std::move(entries));
    listing->unnamed = std::move(unnamed);
    listing->unsafeBeyondEntries = !lost.empty();
    listing->lost_ = std::move(lost);
    return listing;
}

const Listing::Index& Listing::index() const {
    const std::lock_guard lock(indexMutex_);
    if (index_) return *index_;
    auto index = std::make_unique<Index>();
    const EntryStore& store = *entries;
    index->byPath.Reserve(store.size());
    index->unsafe = lost_;
    // Entries of one folder mostly follow each other, and give their folders the same depths.
    std::vector<size_t>* siblings = nullptr;
    std::wstring_view siblingsParent;
    for (size_t at = 0; at < store.size(); ++at) {
        const std::wstring_view path = store.Path(at);
        const std::wstring_view parent = ParentOf(path);
        index->byPath.Add(store, at);
        if (ClimbsOut(store.RawName(at))) {
            index->unsafe.push_back(
                MakeUnsafeName(std::wstring(path), std::wstring(store.RawName(at))));
        }
        if (!siblings || !PathsMeet(parent, siblingsParent)) {
            siblings = &index->children[parent];
            size_t level = 1;
            for (std::wstring_view folder = parent;; folder = ParentOf(folder), ++level) {
                size_t& depth = index->depth[folder];
                depth = std::max(depth, level);
                if (folder.empty()) break;
            }
            siblingsParent = parent;
        }
        siblings->push_back(at);
    }
    for (const UnsafeName& name : index->unsafe)
        index->unsafeForms.push_back(MatchForm(name.rawName));
    index_ = std::move(index);
    return *index_;
}

ComPtr<CompressedFileInfo> Listing::Entry(size_t index) const {
    return MakeCom<CompressedFileInfo>(entries, index);
}

size_t Listing::Find(std::wstring_view path) const {
    return index().byPath.Find(*entries, path);
}

const std::vector<size_t>* Listing::Children(std::wstring_view folder) const {
    const auto& children = index().children;
    const auto found = children.find(folder);
    return found == children.end() ? nullptr : &found->second;
}

size_t Listing::Depth(std::wstring_view folder) const {
    const auto& depth = index().depth;
    const auto found = depth.find(folder);
    return found == depth.end() ? 0 : found->second;
}

size_t Listing::PathHash::operator()(std::wstring_view path) const {
    return static_cast<size_t>(FoldedHash(path));
}

bool Listing::PathEqual::operator()(std::wstring_view left, std::wstring_view right) const {
    return PathsMeet(left, right);
}

bool Listing::CoversUnsafe(std::wstring_view path) const {
    return std::ranges::any_of(
        index().unsafe, [&](const UnsafeName& name) { return IsAtOrBelow(name.path, path); });
}

bool Listing::NamesUnsafe(std::wstring_view name) const {
    // A name reaches the entry of that name and those below it; a mask, every entry whose name
    // begins as the mask does before its first wildcard.
    const std::wstring sent = MatchForm(name);
    const size_t wildcard = sent.find_first_of(L"*?");
    const std::wstring_view literal = std::wstring_view(sent).substr(0, wildcard);
    const Index& index = this->index();
    for (size_t at = 0; at < index.unsafe.size(); ++at) {
        const std::wstring_view raw = index.unsafeForms[at];
        // Of a raw name known only in part, whatever the known part does not rule out.
        if (index.unsafe[at].cut && literal.starts_with(raw)) return true;
        if (wildcard != sent.npos) {
            if (raw.starts_with(literal)) return true;
        } else if (sent.empty() || raw == sent ||
                   (raw.size() > sent.size() && raw[sent.size()] == L'\\' &&
                    raw.starts_with(sent))) {
            return true;
        }
    }
    return false;
}

bool Listing::CoversUnnamed(std::wstring_view path) const {
    return std::ranges::any_of(unnamed,
                               [&](const std::wstring& p) { return IsAtOrBelow(p, path); });
}

void Archive::ForgetEntries() {
    const std::lock_guard lock(listingMutex_);
    listing_.reset();
}

void Archive::DiscardEntries() {
    const std::lock_guard lock(listingMutex_);
    listing_.reset();
    Try([&] { DeleteCacheFileForChange(MakeCacheFileName()); });
}

std::shared_ptr<const Listing> Archive::LoadEntries() {
    const std::lock_guard lock(listingMutex_);
    // A change that keeps the archive's time, in whichever process it ran, still counts.
    if (listing_) {
        const File file = File::OpenForReading(path_, FILE_SHARE_READ);
        uint64_t written = 0;
        if (listingSince_ && listingSince_->Unchanged() && file &&
            SUCCEEDED(Try([&] { written = file.LastWriteTime(); })) && written < loadStamp_) {
            return listing_;
        }
        listing_.reset();
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    loadStamp_ = std::bit_cast<uint64_t>(now);
    std::wstring cacheFile;
    // Taken before the archive is read, and held with the listing and until its file is written.
    std::shared_ptr<const CacheFileChanges> since;
    Try([&] {
        cacheFile = MakeCacheFileName();
        since = std::make_shared<const CacheFileChanges>(cacheFile);
    });
    listingSince_ = since;
    if (!PathExists(path_)) return listing_ = Listing::Make(EntryStore());
    if (auto cached = ReadListingCache(cacheFile)) return listing_ = std::move(cached);

    // The archive as it was before the listing: a change while it was listed makes it differ
    // when the cache file is written, and then no file is written.
    std::optional<ArchiveStamp> listed;
    Try([&] { listed = ArchiveStamp::OfFile(path_); });
    listing_ = EnumerateEntries();
    // The user waits for the listing, not for its cache file.
    if (since) {
        PostCacheWrite([listing = listing_, cacheFile, listed, started = loadStamp_, since] {
            WriteListingCache(cacheFile, *listing, listed, started, *since);
        });
    }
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
        return Listing::Make(EntryStore());
    }
    ListingBuilder builder;
    const HRESULT listed = Try([&] {
        // Larger than the archiver's record, which some archivers write past.
        std::string record(1024, '\0');
        Reported reported;
        for (int found =
                 CallArchiver([&] { return entries.findFirst(handle, "*", record.data()); });
             found == 0;
             found = CallArchiver([&] { return entries.findNext(handle, record.data()); })) {
            FillFileInfo(entries, handle, record, reported);
            switch (reported.kind) {
                case Reported::Kind::Entry:
                    builder.Add(reported);
                    break;
                case Reported::Kind::Root:
                    builder.AddRoot(reported.rawName);
                    break;
                case Reported::Kind::Unnamed:
                    builder.AddUnnamed(reported);
                    break;
                case Reported::Kind::None:
                    break;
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
        const size_t index = listing->Find(key);
        Require(index != PathIndex::npos);
        return ComPtr<ICompressedFileInfo>(listing->Entry(index));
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
        const EntryStore& entries = *listing->entries;
        std::vector<Variant> found;
        for (size_t index = 0; index < entries.size(); ++index) {
            const std::wstring_view path = entries.Path(index);
            if (path.size() <= prefix.size() || !PathsMeet(path.substr(0, prefix.size()), prefix))
                continue;
            if (flags & EnumerateChildren) {
                const std::wstring_view rest = path.substr(prefix.size());
                if (rest.find_first_of(L"\\:") != rest.npos) continue;
                const bool folder = entries.IsFolder(index);
                if (!((flags & EnumerateFolders) && folder) &&
                    !((flags & EnumerateFiles) && !folder))
                    continue;
            }
            found.emplace_back(static_cast<IDispatch*>(listing->Entry(index).get()));
        }
        *result = MakeList(std::move(found)).release();
        return S_OK;
    });
}

std::wstring Archive::MakeCacheFileName() const {
    return MakeCacheFilePath(kCacheFolder, path_);
}

std::shared_ptr<const Listing> Archive::ReadListingCache(const std::wstring& cacheFile) const {
    std::shared_ptr<const Listing> listing;
    Try([&] {
        Require(!cacheFile.empty());
        File cache = File::OpenForReading(cacheFile, kCacheReaderSharing);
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
        if (cacheSize - kCacheHeaderSize != static_cast<uint64_t>(count) * EntryStore::kRecordSize)
            return;
        EntryStore entries;
        entries.reserve(count);
        // In blocks: the records of a large archive run to hundreds of megabytes.
        for (uint32_t index = 0; index < count;) {
            const uint32_t block = std::min<uint32_t>(count - index, kRecordsPerBlock);
            const std::string bytes = cache.Read(block * EntryStore::kRecordSize);
            Require(bytes.size() == block * EntryStore::kRecordSize);
            for (size_t offset = 0; offset < bytes.size(); offset += EntryStore::kRecordSize) {
                entries.Read(std::string_view(bytes).substr(offset, EntryStore::kRecordSize));
            }
            index += block;
        }
        listing = Listing::Make(std::move(entries));
    });
    return listing;
}

// Writes the file under a name of its own and then gives it its name, so that a reader never
// takes a file being written, or left half written by a process that ended, for a listing.
void Archive::WriteListingCache(const std::wstring& cacheFile, const Listing& listing,
                                const std::optional<ArchiveStamp>& listed, uint64_t listingStarted,
                                const CacheFileChanges& since) noexcept {
    std::wstring written;
    const HRESULT result = Try([&] {
        // A record cannot hold what was left out, and a read of it would not know.
        Require(listing.unnamed.empty() && !listing.unsafeBeyondEntries);
        PurgeCacheDays(kCacheFolder);
        Require(listed && IsStillAsListed(*listed));
        written = UnfinishedCacheFilePath(cacheFile);
        {
            File cache = File::CreateNew(written);
            Require(cache);
            ByteWriter writer;
            listed->Write(writer, 0);
            const EntryStore& entries = *listing.entries;
            writer.Number<uint32_t>(entries.size());
            // In blocks: the file of a large archive runs to hundreds of megabytes.
            for (size_t index = 0; index < entries.size(); ++index) {
                entries.Write(index, writer);
                if (writer.bytes().size() >= kRecordsPerBlock * EntryStore::kRecordSize) {
                    cache.Write(writer.bytes());
                    writer.clear();
                }
            }
            cache.Write(writer.bytes());
        }
        Require(PublishCacheFileUnlessChanged(written, cacheFile, listingStarted, since));
    });
    if (SUCCEEDED(result)) return;
    if (!written.empty()) DeleteFileW(written.c_str());
    // The file of an earlier listing may not hold this state; after a change it is gone already.
    DeleteCacheFileUnlessChanged(cacheFile, since);
}

}  // namespace quillbox

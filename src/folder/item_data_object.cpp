/*
 * Offers selected archive entries to the clipboard or a drop target and extracts them when their
 * files are really wanted. The folder is set first, which picks the name of a temporary folder;
 * then items are added and requests answered. The formats are rendered once and promise paths in
 * that folder, while the files follow at a file request that is not part of a drag in progress.
 * When the receiver reports a move, entries whose copies were seen on disk can be removed from the
 * archive. Temporary folders are grouped by hour, and older groups are purged before an
 * extraction.
 */
#include "folder/item_data_object.h"

#include <shlobj.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>

#include "common/drop_files.h"
#include "common/files.h"
#include "common/id_lists.h"
#include "common/paths.h"
#include "common/text.h"
#include "folder/entry_ids.h"
#include "folder/folder_view.h"
#include "platform/code_page.h"
#include "platform/variant.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

// The shell reads these blocks by these sizes, in 32-bit and 64-bit processes alike.
static_assert(sizeof(FILEDESCRIPTORA) == 332 && offsetof(FILEDESCRIPTORA, cFileName) == 72);
static_assert(offsetof(FILEDESCRIPTORA, nFileSizeLow) == 68);

constexpr LONG kQuietExtraction = ProgressOff | ConfirmationOff;
constexpr int64_t kQuietExtractionLimit = 500'000;

template <class T>
std::string_view BytesOf(const T& value) {
    return {reinterpret_cast<const char*>(&value), sizeof value};
}

int DayOfYear(const SYSTEMTIME& time) {
    constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int year = time.wYear;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table is for common years; a leap year adds its day from March on. 1 March 2024 gives 59
    // + 1 + 1 = 61, and 1 March 2023 gives 60.
    return kDaysBefore[(time.wMonth - 1) % 12] + time.wDay + (leap && time.wMonth > 2);
}

SYSTEMTIME HourBefore(const SYSTEMTIME& time) {
    FILETIME file;
    Require(SystemTimeToFileTime(&time, &file));
    ULARGE_INTEGER value{{file.dwLowDateTime, file.dwHighDateTime}};
    // FILETIME counts steps of 100 ns, so this is one hour. The detour carries over day, month and
    // year: 1 January 00:30 becomes 31 December 23:30.
    value.QuadPart -= 36'000'000'000ull;
    file = {value.LowPart, value.HighPart};
    SYSTEMTIME before;
    Require(FileTimeToSystemTime(&file, &before));
    return before;
}

std::wstring ExtractionRoot() {
    return JoinPath(quillbox::GetTempFolder(), kExtractionFolder);
}

}  // namespace

CLIPFORMAT RegisteredFormat(const wchar_t* name) {
    return static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name));
}

std::wstring HourFolderName(const SYSTEMTIME& time) {
    return Format(L"%03d%02d", DayOfYear(time), time.wHour);
}

// At 14:20 on 1 March 2024 the folders `06114` and `06113` are kept, so a fresh copy lasts for at
// least an hour. Just after midnight on 1 January they are `00100` and, after a common year,
// `36523`.
bool IsKeptByPurge(const std::wstring& name, const SYSTEMTIME& now) {
    return EqualsIgnoringCase(name, HourFolderName(now)) ||
           EqualsIgnoringCase(name, HourFolderName(HourBefore(now)));
}

namespace {

// Two objects of one tick in this process get names of their own without asking the disk.
DWORD NextTick() {
    static std::atomic<DWORD> last = 0;
    const DWORD tick = GetTickCount();
    // If another thread changed `last`, the exchange reloads `previous` and the loop tries again.
    // With 1000 stored and a tick of 1000 it stores 1001; `previous` still holds 1000 afterwards,
    // so the return value equals what was stored.
    DWORD previous = last;
    while (!last.compare_exchange_weak(previous, std::max(tick, previous + 1))) continue;
    return std::max(tick, previous + 1);
}

}  // namespace

std::wstring MakeTickFolder(const std::wstring& parent) {
    Require(CreateDirectories(parent));
    DWORD tick = NextTick();
    for (int attempt = 0; attempt < 1000; ++attempt, ++tick) {
        const std::wstring folder = JoinPath(parent, Format(L"%08X", tick));
        // Making the folder is also the test for a free name, so two processes cannot both get it.
        // An existing name leads to the next number; another error ends the search at once.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        Require(GetLastError() == ERROR_ALREADY_EXISTS);
    }
    Throw(E_FAIL);
}

// Looks for a free name and creates nothing, so the name can still be taken by others;
// ExtractToTemp deals with that.
std::wstring NameTickFolder(const std::wstring& parent) {
    DWORD tick = NextTick();
    for (int attempt = 0; attempt < 1000; ++attempt, ++tick) {
        const std::wstring folder = JoinPath(parent, Format(L"%08X", tick));
        if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return folder;
    }
    Throw(E_FAIL);
}

std::wstring PathInside(const std::wstring& folder, const std::wstring& name) {
    // Entry names come from the archive and may hold anything. Going by component refuses `a\..\b`
    // but lets `a..b` pass, and a colon could name a drive or a stream. The test of the joined
    // path then covers what single components do not show.
    for (const std::wstring& component : SplitString(name, L"\\/")) {
        Require(component != L"." && component != L".." && component.find(L':') == component.npos,
                E_ACCESSDENIED);
    }
    std::wstring path = JoinPath(folder, name);
    Require(IsPathUnder(path, folder), E_ACCESSDENIED);
    return path;
}

std::wstring NameLines(const std::vector<std::wstring>& names) {
    constexpr size_t kMostLines = 10;
    // Twelve names give ten lines and a final `...`; ten names give ten lines without it.
    std::vector<std::wstring> lines(names.begin(),
                                    names.begin() + std::min(names.size(), kMostLines));
    if (names.size() > kMostLines) lines.push_back(L"...");
    return JoinStrings(lines, L"\n");
}

// A total of 499,999 runs without progress, 500,000 shows it. So do 0, which a plug-in without
// sizes leads to, and -1, which ExtractToTemp passes when a folder is among the names, because the
// real amount is not known then.
LONG ExtractionFlags(int64_t total) {
    return total >= 1 && total < kQuietExtractionLimit ? kQuietExtraction : ConfirmationOff;
}

ItemDataObject::ItemDataObject() {
    SetPreferredDropEffect(DROPEFFECT_COPY);
}

void ItemDataObject::SetFolder(CompressedFolder* folder) {
    FolderItemObject::SetFolder(folder);
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The name is fixed now, although the folder is made at the extraction, because the file list
    // offered before that already has to contain paths.
    tempFolder_ = NameTickFolder(JoinPath(ExtractionRoot(), HourFolderName(now)));
    tempCreated_ = false;
}

// `items_` and `names_` must keep the same length and order: MakeFileDescriptors takes its count
// from one and its descriptors from the other. The check therefore comes before either list is
// touched.
void ItemDataObject::AddItem(LPCITEMIDLIST list) {
    const auto path = PidlToPath(list);
    // An empty name would stand for the folder itself.
    Require(path && !path->empty(), E_INVALIDARG);
    FolderItemObject::AddItem(list);
    names_.push_back(*path);
}

HRESULT ItemDataObject::EnsureFormats() {
    return Try([&] { RenderFormats(); });
}

void ItemDataObject::StoreTempPaths(POINT point) {
    std::vector<std::wstring> paths;
    for (const std::wstring& name : names_) paths.push_back(PathInside(tempFolder_, name));
    StoreGlobal(CF_HDROP, MakeDropFiles(paths, point));
}

void ItemDataObject::RenderFormats() {
    if (rendered_) return;
    rendered_ = true;
    Require(folder_, E_UNEXPECTED);
    POINT point = {};
    GetCursorPos(&point);
    const auto paths = [&](const std::wstring& folder) {
        std::vector<std::wstring> result;
        for (const std::wstring& name : names_) result.push_back(PathInside(folder, name));
        return result;
    };
    // A format that cannot be made is left out; the others still serve.
    Try([&] {
        StoreGlobal(RegisteredFormat(kSourceFilesFormat),
                    MakeDropFiles(paths(folder_->GetFullPath()), point));
    });
    Try([&] { StoreTempPaths(point); });
    Try([&] { StoreGlobal(RegisteredFormat(CFSTR_SHELLIDLIST), MakeIdListArray()); });
    Try([&] { StoreGlobal(RegisteredFormat(CFSTR_FILEDESCRIPTORA), MakeFileDescriptors()); });
}

std::string ItemDataObject::MakeIdListArray() const {
    const IdList folder = folder_->GetFullPidl();
    std::vector<UINT> offsets;
    std::string lists;
    // Room for the count and n + 1 offsets, as the folder's own list comes first but is not
    // counted. With two items the lists start at 4 * 4 = 16; if the folder's list has 30 bytes,
    // the first item is at 46. Offsets are measured from the start of the block.
    const UINT start = sizeof(UINT) * (items_.size() + 2);
    const auto add = [&](LPCITEMIDLIST list) {
        offsets.push_back(start + lists.size());
        lists.append(reinterpret_cast<const char*>(list), GetIdListSize(list));
    };
    add(folder.get());
    for (const IdList& item : items_) add(item.get());
    std::string block(BytesOf(static_cast<UINT>(items_.size())));
    block.append(reinterpret_cast<const char*>(offsets.data()), offsets.size() * sizeof(UINT));
    return block + lists;
}

std::string ItemDataObject::MakeFileDescriptors() const {
    const auto listing = folder_->GetListing();
    std::string block(BytesOf(static_cast<UINT>(names_.size())));
    for (const IdList& item : items_) {
        const EntryRecord& record = folder_->FindEntryRecordForPidl(*listing, item.get());
        FILEDESCRIPTORA descriptor = {};
        descriptor.dwFlags =
            FD_ATTRIBUTES | FD_CREATETIME | FD_WRITESTIME | FD_FILESIZE | FD_PROGRESSUI;
        descriptor.dwFileAttributes = record.attributes;
        SYSTEMTIME time;
        FILETIME written = {};
        if (record.timeStatus == 0 && VariantTimeToSystemTime(record.compressedTime, &time)) {
            SystemTimeToFileTime(&time, &written);
        }
        descriptor.ftLastWriteTime = descriptor.ftCreationTime = written;
        descriptor.nFileSizeLow = record.originalSize;
        // A name that the receiver would read as another one leaves the whole format out.
        const auto name = ToMultiByte(record.Cell(ColumnName), CP_ACP);
        Require(name && name->size() < std::size(descriptor.cFileName), kPathTooLong);
        // copy() writes no terminator. It is there because the descriptor was zeroed and the name
        // is at least one byte shorter than the field.
        name->copy(descriptor.cFileName, name->size());
        block.append(BytesOf(descriptor));
    }
    return block;
}

HRESULT ItemDataObject::OnGetData(const FORMATETC& format) {
    return Try([&] {
        RenderFormats();
        if (format.cfFormat != CF_HDROP) return S_OK;
        // A drag asks for files at every move; they are made only for the drop.
        const bool buttonDown = GetKeyState(VK_LBUTTON) < 0 || GetKeyState(VK_RBUTTON) < 0;
        if (!command_ && buttonDown) return S_OK;
        if (extracted_) return S_FALSE;
        PurgeTempFolders();
        return ExtractToTemp();
    });
}

HRESULT ItemDataObject::ExtractToTemp() {
    if (extracted_) return S_FALSE;
    return Try([&] {
        Require(folder_ && !names_.empty(), E_UNEXPECTED);
        // The flag survives a failed extraction, so the next attempt uses the folder already made
        // and does not take another.
        if (!tempCreated_) {
            // Taken by making it: the name was free when it was chosen, but another process may
            // have made a folder of that name since. Then the object takes the next free one.
            const std::wstring parent = RemoveFileSpec(tempFolder_);
            Require(CreateDirectories(parent));
            if (!CreateDirectoryW(tempFolder_.c_str(), nullptr)) {
                Require(GetLastError() == ERROR_ALREADY_EXISTS);
                tempFolder_ = MakeTickFolder(parent);
                POINT point = {};
                GetCursorPos(&point);
                // The list stored earlier names the folder that now belongs to someone else, so it
                // is stored again with the new paths.
                StoreTempPaths(point);
            }
            tempCreated_ = true;
        }
        std::vector<std::wstring> paths;
        for (const std::wstring& name : names_) paths.push_back(PathInside(tempFolder_, name));
        const auto listing = folder_->GetListing();
        int64_t total = 0;
        for (const std::wstring& name : names_) {
            const EntryRecord& record = folder_->FindEntryRecord(*listing, name);
            if (record.IsFolder()) {
                total = -1;
                break;
            }
            total += record.originalSize;
        }
        const std::wstring inner = folder_->GetInnerPath();
        const SafeArray list = MakeList(names_);
        Check(folder_->GetArchive()->Decompress(inner.empty() ? nullptr : Bstr(inner).get(),
                                                Bstr(tempFolder_).get(), list.get(),
                                                ExtractionFlags(total)));
        // A plug-in that answers success without the files has not extracted them.
        for (const std::wstring& path : paths) Require(PathExists(path));
        // Checked now, while the copies are still here: by the time a move is reported, the
        // receiver may have taken them away. `extracted_` is set last, so after a failure above
        // the next request can try again.
        seen_ = SeenExtracted(*listing);
        extracted_ = true;
    });
}

STDMETHODIMP ItemDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
    return Entry([&] {
        Require(format && medium, E_POINTER);
        // The effect is read before the base class gets the medium, which it may take over when
        // `release` is set. MoveOut empties `items_`, so a second report does not ask again.
        if (format->cfFormat == RegisteredFormat(CFSTR_LOGICALPERFORMEDDROPEFFECT) &&
            !items_.empty() && ReadDropEffect(*medium) == DROPEFFECT_MOVE) {
            MoveOut();
        }
        return DataObjectBase::SetData(format, medium, release);
    });
}

std::vector<std::wstring> ItemDataObject::SeenExtracted(const Listing& listing) const {
    // Every entry that the extraction covers, by its path relative to the folder.
    std::map<std::wstring, int, LessIgnoringCase> covered;
    // A lambda cannot name itself, so it is handed itself as an argument to recurse. An entry
    // missing from the listing is recognised by the address of the shared empty record.
    const auto cover = [&](const std::wstring& name, auto& self) -> void {
        const EntryRecord& record = folder_->FindEntryRecord(listing, name);
        ++covered[name];
        if (&record == &EmptyEntryRecord() || !record.IsFolder()) return;
        for (const uint32_t index : listing.Children(record.Path())) {
            self(name + L"\\" + GetFileName(listing.records[index].Path()), self);
        }
    };
    for (const std::wstring& name : names_) cover(name, cover);

    // Whether the entry was made whole; else what of it was made goes to `pieces`. Entries that
    // meet ignoring case share one file on disk, which holds at most one of them.
    const auto seen = [&](const std::wstring& name, std::vector<std::wstring>& pieces,
                          auto& self) -> bool {
        const EntryRecord& record = folder_->FindEntryRecord(listing, name);
        if (&record == &EmptyEntryRecord() || covered[name] > 1) return false;
        const std::wstring path = PathInside(tempFolder_, name);
        if (!record.IsFolder()) {
            // A plug-in that gives no sizes lists every entry with 0.
            const auto size = FileSize(path);
            // The recorded size has 32 bits, so just the low half is compared: a file of
            // 4,294,967,306 bytes matches a recorded 10.
            return !IsFolder(path) && size &&
                   (record.originalSize == 0 ||
                    static_cast<uint32_t>(*size) == record.originalSize);
        }
        if (!IsFolder(path)) return false;
        bool whole = true;
        // Gathers whole children and the pieces of partial ones. It is passed up if this folder is
        // not whole; a whole folder is reported by its own name. For `a` with a whole `a\y` and
        // the clashing `a\x` and `a\X`, the result is `a\y`.
        std::vector<std::wstring> inside;
        for (const uint32_t index : listing.Children(record.Path())) {
            const std::wstring child = name + L"\\" + GetFileName(listing.records[index].Path());
            if (self(child, inside, self)) {
                inside.push_back(child);
            } else {
                whole = false;
            }
        }
        if (!whole) pieces.insert(pieces.end(), inside.begin(), inside.end());
        return whole;
    };
    // If everything was made whole, this equals `names_` in content and order, by which MoveOut
    // recognises a complete move.
    std::vector<std::wstring> made;
    for (const std::wstring& name : names_) {
        if (seen(name, made, seen)) made.push_back(name);
    }
    return made;
}

void ItemDataObject::MoveOut() {
    // What was not extracted was not moved, whatever the receiver says.
    if (!extracted_ || !folder_) return;
    const std::wstring caption = LoadResourceString(IDS_PROGRAM_NAME);
    const int answer = seen_.empty()
                           ? IDNO
                           : MessageBoxW(nullptr, LoadResourceString(IDS_ASK_REMOVE_MOVED).c_str(),
                                         caption.c_str(), MB_YESNO);
    if (answer == IDYES) {
        const std::wstring inner = folder_->GetInnerPath();
        const SafeArray list = MakeList(seen_);
        // The result is kept and not acted on at once: a failed removal may still have taken some
        // entries, so the listing and the views are brought up to date in either case.
        const HRESULT removed = folder_->GetArchive()->Remove(
            inner.empty() ? nullptr : Bstr(inner).get(), list.get(), ConfirmationOff);
        folder_->InvalidateListing();
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, folder_->GetFullPidl().get(), nullptr);
        folder_->RefreshView();
        // Entries that were not seen extracted whole stay, and the move did not finish.
        if (FAILED(removed) || seen_ != names_) {
            MessageBoxW(nullptr, LoadResourceString(IDS_REMOVE_MOVED_FAILED).c_str(),
                        caption.c_str(), MB_OK | MB_ICONERROR);
        }
    }
    // Done after a no or a failure as well, so that the question is not put again for this object.
    items_.clear();
}

void PurgeTempFolders() {
    // An error ends here quietly, so that clearing old copies cannot keep OnGetData from
    // extracting new ones.
    Try([] {
        const std::wstring root = ExtractionRoot();
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::vector<std::wstring> old;
        for (const FolderEntry& entry : ListFolder(root)) {
            if (!IsKeptByPurge(entry.name, now)) old.push_back(JoinPath(root, entry.name));
        }
        // Only our own copies lie here, whose entries the archives still hold: where there is no
        // recycle bin they go without a question, which would stop a drag for files that the user
        // never made.
        ShellDeleteFiles(old, true);
    });
}

std::vector<std::wstring> GetExtractedPaths(IDataObject& data) {
    // Asking for the file list is what makes the object extract; a missing or empty list counts as
    // a failure.
    auto paths = ReadDroppedPaths(data);
    Require(paths && !paths->empty());
    return std::move(*paths);
}

}  // namespace quillbox

/*
 * Shows one folder inside an archive to the shell as a folder of its own. An item list from the
 * shell becomes a relative path, is joined to the folder's inner path and is looked up in a
 * listing that the archive's cache shares. Only a change such as a rename needs the archive
 * object, which is opened on first use and handed on to folders bound below. A folder must be
 * initialised with the archive's list before its inner path is set, because initialising puts it
 * back at the archive's root. The archive object, the view and the remembered lookups each have a
 * lock of their own.
 */
#include "folder/compressed_folder.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "common/id_lists.h"
#include "common/paths.h"
#include "common/text.h"
#include "folder/columns.h"
#include "folder/entry_ids.h"
#include "folder/folder_drop_target.h"
#include "folder/folder_view.h"
#include "folder/item_context_menu.h"
#include "folder/item_data_object.h"
#include "folder/item_enumerator.h"
#include "folder/item_icons.h"
#include "folder/null_archive.h"
#include "host/manager.h"
#include "platform/code_page.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

// SFGAO_HASSUBFOLDER is claimed for every folder without looking inside it, and folders are drop
// targets whatever the listing's canCompress says.
constexpr SFGAOF kFolderBits = SFGAO_HASSUBFOLDER | SFGAO_FOLDER | SFGAO_DROPTARGET;

// An HRESULT whose code says which of two items sorts first.
HRESULT CompareResult(int order) {
    // The shell reads the low 16 bits as a signed number. An order of -7 becomes 0xFFFF, which it
    // takes as -1, and an order of 5 becomes 1; the severity stays success in both cases.
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, static_cast<USHORT>(order < 0 ? -1 : order > 0));
}

// Compares instead of subtracting, since unsigned sizes would wrap: 3 - 5 is a huge number, while
// this gives -1.
template <class T>
int Order(const T& first, const T& second) {
    return first < second ? -1 : second < first;
}

// Byte order of the multi-byte texts, which is the order of the UTF-16 units for ASCII. Texts that
// the code page makes alike are told apart by their UTF-16 units, or the view would take two items
// for one.
int CompareAsMultiByte(std::wstring_view first, std::wstring_view second) {
    // The order is by code and so by case: "B" (0x42) sorts before "a" (0x61).
    if (IsAscii(first) && IsAscii(second)) return first.compare(second);
    if (const int order = ToMultiByteLossy(first).compare(ToMultiByteLossy(second))) return order;
    return first.compare(second);
}

// Folders first, then the column; 0 when the two are alike in it.
int CompareEntries(int column, const EntryRecord& one, const EntryRecord& other) {
    // Decided before the column is looked at, so folders stay together whichever column the view
    // sorts by.
    if (one.IsFolder() != other.IsFolder()) return one.IsFolder() ? -1 : 1;
    switch (column) {
        case ColumnName:
        case ColumnType:
        case ColumnMethod:
        case ColumnAttributes:
            return CompareAsMultiByte(one.Cell(column), other.Cell(column));
        case ColumnOriginalSize:
            return Order(one.originalSize, other.originalSize);
        case ColumnCompressedSize:
            return Order(one.compressedSize, other.compressedSize);
        case ColumnCrc:
            return Order(one.crc, other.crc);
        case ColumnDate:
            return Order(one.compressedTime, other.compressedTime);
        // Callers have checked the column number, so only the ratio is left for this case.
        default:
            return Order(one.ratio, other.ratio);
    }
}

// The owner destroys the array if a step throws. The array is locked between the access calls, and
// a locked array cannot be destroyed, so nothing that can throw may stand between them.
SafeArray MakeByteArray(const void* bytes, size_t size) {
    SafeArray array(SafeArrayCreateVector(VT_UI1, 0, size));
    Require(array, E_OUTOFMEMORY);
    void* data = nullptr;
    Check(SafeArrayAccessData(array.get(), &data));
    std::memcpy(data, bytes, size);
    SafeArrayUnaccessData(array.get());
    return array;
}

Variant ByteArrayVariant(const void* bytes, size_t size) {
    Variant value;
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = MakeByteArray(bytes, size).release();
    return value;
}

// Copies a text with its zero into a field of the shell's structures; one that does not fit fails,
// since cut short it would name another file.
template <size_t Size>
void CopyField(wchar_t (&field)[Size], std::wstring_view text) {
    // The comparison is strict to leave room for the zero: a field of 260 characters takes a text
    // of at most 259.
    Require(text.size() < Size, kPathTooLong);
    text.copy(field, text.size());
    field[text.size()] = L'\0';
}

// The shell answers by extension and attributes alone for a file that need not exist, so each
// answer that it gave is asked for once. None when it found nothing.
std::optional<int> SystemIconIndex(std::wstring_view name, DWORD attributes, bool open) {
    static std::mutex mutex;
    static std::map<std::wstring, int> indices;
    // The list view asks for every item it shows, so the key is built without printf.
    std::wstring key = ToUpperAscii(GetExtension(name));
    // The last character is 0 or 1 for a file and 2 or 3 for a directory, the odd one meaning
    // open. A closed "readme.txt" gives ".TXT0". It is always exactly one character, so it cannot
    // be confused with the extension before it.
    key.push_back(static_cast<wchar_t>(L'0' + (attributes == FILE_ATTRIBUTE_DIRECTORY) * 2 + open));
    {
        const std::lock_guard lock(mutex);
        if (const auto known = indices.find(key); known != indices.end()) return known->second;
    }
    SHFILEINFOW information;
    UINT query = SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES;
    if (open) query |= SHGFI_OPENICON;
    // An answer that failed is not kept, and is no index: the shell fills in 0 all the same.
    if (!EntryFileInfo(name, attributes, query, information)) return std::nullopt;
    // The lock is not held while the shell is asked, so two threads may ask for the same key.
    // emplace leaves an existing entry alone, and both return the one that was stored first.
    const std::lock_guard lock(mutex);
    return indices.emplace(key, information.iIcon).first->second;
}

// An empty list, or one whose "." and ".." items come back to where it starts.
bool NamesTheFolderItself(LPCITEMIDLIST list) {
    // A list that is not ours gives false, just as one that names an entry does.
    PathBuffer relative;
    return AppendPidlToPath(list, relative) && relative.view().empty();
}

// The size of a list with its terminator when it is of at most `limit` bytes, else 0. Reads the
// items' sizes as the lookup does, and no further when one of them is not ours.
size_t RememberedSize(LPCITEMIDLIST list, size_t limit) {
    // An item starts with its own size, and a size of 0 ends the list. One item of 10 bytes gives
    // 12 with the terminator, and an empty list gives 2, so 0 is free to mean "not to be
    // remembered". The limit check includes the next size field, so no read goes past `limit` once
    // the first item's size has been read.
    if (!list) return 0;
    const auto* bytes = reinterpret_cast<const BYTE*>(list);
    size_t size = 0;
    for (USHORT item; (std::memcpy(&item, bytes + size, sizeof item), item != 0); size += item) {
        if (item < 3 * sizeof item || item % 2 != 0 || size + item + sizeof item > limit) return 0;
    }
    return size + sizeof(USHORT);
}

DWORD IconAttributes(const EntryRecord& record) {
    return record.IsFolder() ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

CompressedFolder::~CompressedFolder() = default;

STDMETHODIMP CompressedFolder::GetClassID(CLSID* clsid) {
    return Try(clsid, [] { return CLSID_CompressedFolder; });
}

// The path is worked out before any member changes, so a list without one leaves the folder as it
// was. The path, the list and the cache are then replaced without a lock, so no other call on this
// folder may run meanwhile. The manager is kept, as it does not depend on the archive.
void CompressedFolder::InitializeFrom(LPCITEMIDLIST list) {
    Require(list, E_POINTER);
    const std::wstring path = GetIdListPath(list);
    Require(!path.empty());
    {
        const std::lock_guard lock(archiveMutex_);
        archive_.reset();
    }
    {
        // The view of the folder's former place shows no longer what it names now.
        const std::lock_guard lock(viewMutex_);
        view_ = nullptr;
    }
    SetInnerPath(L"");
    archivePidl_ = CloneIdList(list);
    archivePath_ = path;
    cache_ = AcquireArchiveCache(archivePath_);
}

void CompressedFolder::SetInnerPath(std::wstring_view innerPath) {
    // What the last item named was relative to the former place.
    ForgetLastItems();
    innerPath_ = innerPath;
}

STDMETHODIMP CompressedFolder::Initialize(PCIDLIST_ABSOLUTE list) {
    return Entry([&] { InitializeFrom(list); });
}

STDMETHODIMP CompressedFolder::GetCurFolder(PIDLIST_ABSOLUTE* out) {
    return Entry(out, [&] { return GetFullPidl(); });
}

STDMETHODIMP CompressedFolder::InitializeEx(IBindCtx*, PCIDLIST_ABSOLUTE root,
                                            const PERSIST_FOLDER_TARGET_INFO* target) {
    // Once a target is given, its list alone counts: if that is null, the call fails with
    // E_POINTER and does not fall back to `root`.
    return Entry([&] { InitializeFrom(target ? target->pidlTargetFolder : root); });
}

STDMETHODIMP CompressedFolder::GetFolderTargetInfo(PERSIST_FOLDER_TARGET_INFO* out) {
    return Entry([&] {
        Require(out, E_POINTER);
        // Filled in a local structure, so that a path too long for its field leaves the caller's
        // structure untouched.
        PERSIST_FOLDER_TARGET_INFO info = {};
        CopyField(info.szTargetParsingName, GetFullPath());
        info.dwAttributes = FILE_ATTRIBUTE_DIRECTORY;
        // -1 says that the target is no special folder of the system.
        info.csidl = -1;
        // Released last, since nothing after it can throw and leak the list. The caller frees it.
        info.pidlTargetFolder = GetFullPidl().release();
        *out = info;
    });
}

STDMETHODIMP CompressedFolder::ParseDisplayName(HWND, IBindCtx*, LPWSTR name, ULONG* eaten,
                                                PIDLIST_RELATIVE* out, ULONG* attributes) {
    return Entry([&] {
        Require(name, E_INVALIDARG);
        // With "." and ".." resolved, so that the list names its entry item by item.
        const auto path = PidlToPath(PathToPidl(name).get());
        Require(path, E_INVALIDARG);
        // Built again from the resolved path: "a\..\b" gives a list with the single item "b".
        IdList list = PathToPidl(*path);
        if (eaten) *eaten = static_cast<ULONG>(path->size());
        if (attributes) {
            LPCITEMIDLIST lists[] = {list.get()};
            // The list may have several items. The lookup joins them all to the inner path, so the
            // attributes are those of the last item's entry.
            Check(GetAttributesOf(1, lists, attributes));
        }
        // The list passes to the caller only after the attributes were found; if that fails, it is
        // freed here.
        Out(out) = list.release();
    });
}

STDMETHODIMP CompressedFolder::EnumObjects(HWND, SHCONTF flags, IEnumIDList** out) {
    return Entry(out, [&] {
        // Filling a view is the moment to ask the plug-in again after a failure, so this call asks
        // for a retry. The enumerator is given the names one by one, filtered by the kinds that
        // the shell wants.
        const auto listing = GetListing(true);
        const auto enumerator = MakeCom<ItemEnumerator>();
        for (const uint32_t index : listing->Children(innerPath_)) {
            const EntryRecord& child = listing->records[index];
            const SHCONTF wanted = child.IsFolder() ? SHCONTF_FOLDERS : SHCONTF_NONFOLDERS;
            // An entry named "up\.." is the archive's root and "up\." is "up": a child of such a
            // name would name this folder or its parent, and a walk down the folders would never
            // end. What such an entry names is shown already.
            if ((flags & wanted) && IsEntryName(child.Cell(ColumnName))) {
                enumerator->AddPath(child.Cell(ColumnName));
            }
        }
        return ComPtr<IEnumIDList>(enumerator);
    });
}

STDMETHODIMP CompressedFolder::BindToObject(PCUIDLIST_RELATIVE list, IBindCtx*, REFIID iid,
                                            void** out) {
    return Entry(out, [&] {
        // A folder below this one: a list that names this folder or climbs out of it would let
        // whoever walks the folders come back where he started.
        Require(NamesEntriesOnly(list), E_INVALIDARG);
        // In the folder "docs", a list of the items "2020" and "may" gives "docs\2020\may", so one
        // call can bind several levels down. The listing is not consulted.
        PathBuffer inner;
        Require(inner.Append(innerPath_), kPathTooLong);
        Require(AppendPidlToPath(list, inner), E_INVALIDARG);
        const auto child = MakeCom<CompressedFolder>();
        // Must come before the two steps below, as it clears both the inner path and the archive
        // object.
        child->InitializeFrom(archivePidl_.get());
        child->SetInnerPath(inner.view());
        // Sharing the archive object saves the child from opening the archive again; it may still
        // be null. Only this folder's lock is needed, because no other thread knows the child yet.
        child->archive_ = [&] {
            const std::lock_guard lock(archiveMutex_);
            return archive_;
        }();
        return QueryForCaller(child, iid);
    });
}

// The out pointer is cleared even though the call fails, as COM callers expect.
STDMETHODIMP CompressedFolder::BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CompressedFolder::CompareIDs(LPARAM parameter, PCUIDLIST_RELATIVE first,
                                          PCUIDLIST_RELATIVE second) {
    return Entry([&] {
        Require(first && second, E_POINTER);
        // The high word carries flags of the shell, which do not change the order here.
        const int column = LOWORD(parameter);
        Require(column < kColumnCount);
        PathBuffer one, other;
        const bool oneIsOurs = AppendPidlToPath(first, one);
        const bool otherIsOurs = AppendPidlToPath(second, other);
        // A list that is not ours names no entry: it sorts after ours, and by its bytes.
        if (!oneIsOurs || !otherIsOurs) {
            if (oneIsOurs != otherIsOurs) return CompareResult(oneIsOurs ? -1 : 1);
            return CompareResult(IdListItems(first).compare(IdListItems(second)));
        }
        const auto listing = GetListing();
        const std::wstring_view onePath = one.view(), otherPath = other.view();
        // Item by item: the first item that differs decides, and a folder sorts before what lies
        // in it.
        for (size_t start = 0;;) {
            // Without a further separator, find gives npos and the path's size is the end. For
            // "a\x" and "a\y" the first round finds "a" twice and moves start to 2; the second
            // compares "x" with "y".
            const size_t oneEnd = std::min(onePath.find(L'\\', start), onePath.size());
            const size_t otherEnd = std::min(otherPath.find(L'\\', start), otherPath.size());
            const std::wstring_view oneName = onePath.substr(start, oneEnd - start);
            const std::wstring_view otherName = otherPath.substr(start, otherEnd - start);
            if (oneName != otherName) {
                // An empty name comes from a list that names this folder itself, which sorts
                // before all that lies in it.
                if (oneName.empty() || otherName.empty()) {
                    return CompareResult(oneName.empty() ? -1 : 1);
                }
                // Two children, as the view sorts them, are looked up as their cells are.
                const bool children =
                    start == 0 && oneEnd == onePath.size() && otherEnd == otherPath.size();
                // The lookup by list remembers the last items, which pays while a view is sorted.
                // Deeper items are looked up by the path up to the level that differs, since the
                // list as a whole may name something below it.
                const auto entry = [&](LPCITEMIDLIST list, std::wstring_view path) -> auto& {
                    return children ? FindEntryRecordForPidl(listing, list)
                                    : FindEntryRecord(*listing, std::wstring(path));
                };
                const int order = CompareEntries(column, entry(first, onePath.substr(0, oneEnd)),
                                                 entry(second, otherPath.substr(0, otherEnd)));
                // Two files of equal size are told apart by name when sorted by size. Without this
                // the result would be 0, which tells the shell that they are the same item.
                return CompareResult(order ? order : CompareAsMultiByte(oneName, otherName));
            }
            if (oneEnd == onePath.size() && otherEnd == otherPath.size()) return CompareResult(0);
            // One path goes on below the other, as with "a" and "a\b": the shorter one sorts
            // first.
            if (oneEnd == onePath.size() || otherEnd == otherPath.size()) {
                return CompareResult(oneEnd == onePath.size() ? -1 : 1);
            }
            start = oneEnd + 1;
        }
    });
}

// Each call makes a new object tied to this folder. An interface other than these three is refused
// with E_NOTIMPL.
STDMETHODIMP CompressedFolder::CreateViewObject(HWND, REFIID iid, void** out) {
    return Entry(out, [&]() -> void* {
        if (iid == IID_IShellView) {
            const auto view = MakeCom<FolderView>();
            view->AttachFolder(this);
            return QueryForCaller(view, iid);
        }
        if (iid == IID_IShellDetails) {
            const auto details = MakeCom<FolderDetails>();
            details->SetFolder(this);
            return QueryForCaller(details, iid);
        }
        if (iid == IID_IDropTarget) {
            const auto target = MakeCom<FolderDropTarget>();
            target->SetFolder(this);
            return QueryForCaller(target, iid);
        }
        Throw(E_NOTIMPL);
    });
}

STDMETHODIMP CompressedFolder::GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY lists,
                                               SFGAOF* attributes) {
    return Entry([&] {
        Require(attributes, E_POINTER);
        const auto listing = GetListing();
        // What the listing allows holds for the whole archive, so the same base serves each item.
        SFGAOF base = SFGAO_CANCOPY;
        if (listing->canRename) base |= SFGAO_CANRENAME;
        if (listing->canRemove) base |= SFGAO_CANMOVE | SFGAO_CANDELETE;
        if (listing->canCompress) base |= SFGAO_DROPTARGET;
        // Without items the question is about this folder itself.
        if (count == 0 || !lists) {
            *attributes = base | kFolderBits;
            return;
        }
        // Starts with all bits and keeps those that every item has. For a folder and a text file
        // the folder bits drop out and `base` is left. The count is at least 1 here, so the
        // starting value never reaches the caller.
        SFGAOF result = ~SFGAOF{0};
        for (UINT index = 0; index < count; ++index) {
            const EntryRecord& record = FindEntryRecordForPidl(listing, lists[index]);
            if (record.IsFolder() || NamesTheFolderItself(lists[index])) {
                result &= base | kFolderBits;
            } else if (GetExtension(record.Path()) == L".exe") {
                // Files can be dropped on a program, even when the archive itself takes no new
                // ones.
                result &= base | SFGAO_DROPTARGET;
            } else {
                result &= base;
            }
        }
        *attributes = result;
    });
}

STDMETHODIMP CompressedFolder::GetUIObjectOf(HWND, UINT count, PCUITEMID_CHILD_ARRAY lists,
                                             REFIID iid, UINT*, void** out) {
    return Entry(out, [&]() -> void* {
        // A count names that many lists; none of them may be missing.
        Require(count == 0 || lists, E_INVALIDARG);
        for (UINT index = 0; index < count; ++index) Require(lists[index], E_INVALIDARG);
        // Common to the objects below: each is given the folder, then its own copies of the item
        // lists, and only then is asked for the interface.
        const auto handOut = [&](auto object) {
            object->SetFolder(this);
            for (UINT index = 0; index < count; ++index) object->AddItem(lists[index]);
            return QueryForCaller(object, iid);
        };
        if (iid == IID_IExtractIconW || iid == IID_IExtractIconA) {
            Require(count > 0 && lists, E_INVALIDARG);
            return handOut(MakeCom<ItemExtractIcon>());
        }
        if (iid == IID_IQueryInfo) {
            Require(count > 0 && lists, E_INVALIDARG);
            return handOut(MakeCom<ItemQueryInfo>());
        }
        // No minimum count from here on: these three are also made without items.
        if (iid == IID_IContextMenu) return handOut(MakeCom<ItemContextMenu>());
        if (iid == IID_IDataObject) return handOut(MakeCom<ItemDataObject>());
        if (iid == IID_IDropTarget) return handOut(MakeCom<FolderDropTarget>());
        Throw(E_NOTIMPL);
    });
}

STDMETHODIMP CompressedFolder::GetDisplayNameOf(PCUITEMID_CHILD list, SHGDNF flags, STRRET* out) {
    return Entry([&] {
        Require(list && out, E_POINTER);
        PathBuffer name;
        // A list that is not ours is shown with an empty name, and the buffer is cleared in case
        // some of its items were already added.
        if (!AppendPidlToPath(list, name)) name = {};
        // For "x.txt" in "docs" of C:\a.zip, the address bar gets "C:\a.zip\docs\x.txt". With any
        // other flags, or with SHGDN_INFOLDER as well, the answer is just "x.txt".
        if ((flags & SHGDN_FORADDRESSBAR) && !(flags & SHGDN_INFOLDER)) {
            return SetShellText(*out, GetFullPath() + L"\\" + std::wstring(name.view()));
        }
        SetShellText(*out, name.view());
    });
}

STDMETHODIMP CompressedFolder::SetNameOf(HWND, PCUITEMID_CHILD list, LPCWSTR name, SHGDNF,
                                         PITEMID_CHILD* out) {
    return Entry([&] {
        if (out) *out = nullptr;
        const auto current = PidlToPath(list);
        // The new name is one name in this folder, never a path to another place.
        Require(current && !current->empty() && name, E_INVALIDARG);
        const std::wstring_view newName = name;
        Require(!newName.empty() && newName != L"." && newName != L".." &&
                    newName.find_first_of(L"\\/") == newName.npos,
                E_INVALIDARG);
        // At the archive's root the folder is passed as a null string, not as an empty one.
        const Bstr inner = innerPath_.empty() ? Bstr() : Bstr(innerPath_);
        const HRESULT renamed =
            Check(GetArchive()->Rename(inner.get(), Bstr(*current).get(), Bstr(name).get(), 0));
        // The listing must go before the shell and the view are told, or they would read the old
        // names again and show them.
        InvalidateListing();
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, GetFullPidl().get(), nullptr);
        const HRESULT refreshed = RefreshView();
        // S_FALSE stands for no open view, and then the archive's own success code is returned.
        // Otherwise the caller gets the result of the refresh.
        return refreshed == S_FALSE ? renamed : refreshed;
    });
}

STDMETHODIMP CompressedFolder::GetDefaultSearchGUID(GUID*) {
    return E_NOTIMPL;
}

STDMETHODIMP CompressedFolder::EnumSearches(IEnumExtraSearch** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CompressedFolder::GetDefaultColumn(DWORD, ULONG* sort, ULONG* display) {
    return Entry([&] {
        if (sort) *sort = 0;
        if (display) *display = 0;
    });
}

STDMETHODIMP CompressedFolder::GetDefaultColumnState(UINT column, SHCOLSTATEF* out) {
    return Entry(out, [&] {
        Require(column < kColumnCount);
        return kColumns[column].state;
    });
}

STDMETHODIMP CompressedFolder::GetDetailsEx(PCUITEMID_CHILD list, const SHCOLUMNID* key,
                                            VARIANT* out) {
    return Entry([&] {
        Require(list && key && out);
        const auto listing = GetListing();
        const EntryRecord& record = FindEntryRecordForPidl(listing, list);
        // The variant is overwritten without being cleared, so the caller must pass one that owns
        // nothing.
        const auto text = [&](int column) { *out = Variant(record.Cell(column)).release(); };
        // Every property here is answered with the text of its cell, sizes and dates included. An
        // identifier that the switch does not know leaves it and ends in E_NOTIMPL below.
        if (key->fmtid == kStorageProperties) {
            switch (key->pid) {
                case PID_STG_STORAGETYPE:
                    return text(ColumnType);
                case PID_STG_NAME:
                    return text(ColumnName);
                case PID_STG_SIZE:
                    return text(ColumnOriginalSize);
                case PID_STG_ATTRIBUTES:
                    return text(ColumnAttributes);
                case PID_STG_WRITETIME:
                // A record has only one time, so it serves as the time of creation too.
                case PID_STG_CREATETIME:
                    return text(ColumnDate);
            }
        } else if (key->fmtid == kShellDetailsProperties && key->pid == PID_FINDDATA) {
            WIN32_FIND_DATAW data = {};
            data.dwFileAttributes = record.attributes;
            SYSTEMTIME time;
            FILETIME written = {};
            // A time that does not convert leaves both fields zero instead of failing the whole
            // call.
            if (VariantTimeToSystemTime(record.compressedTime, &time)) {
                SystemTimeToFileTime(&time, &written);
            }
            data.ftCreationTime = data.ftLastWriteTime = written;
            GetSystemTimeAsFileTime(&data.ftLastAccessTime);
            data.nFileSizeLow = record.originalSize;
            CopyField(data.cFileName, record.Cell(ColumnName));
            *out = ByteArrayVariant(&data, sizeof data).release();
            return;
        } else if (key->fmtid == kShellDetailsProperties && key->pid == PID_DESCRIPTIONID) {
            SHDESCRIPTIONID description = {};
            description.dwDescriptionId = record.IsFolder() ? SHDID_FS_DIRECTORY : SHDID_FS_FILE;
            *out = ByteArrayVariant(&description, sizeof description).release();
            return;
        }
        Throw(E_NOTIMPL);
    });
}

STDMETHODIMP CompressedFolder::GetDetailsOf(PCUITEMID_CHILD list, UINT column, SHELLDETAILS* out) {
    return Entry([&] {
        Require(out, E_POINTER);
        // The shell counts the columns by asking for one after another until a call fails, so the
        // failure at column 9 is part of the answer.
        Require(column < kColumnCount);
        out->fmt = kColumns[column].format;
        out->cxChar = kColumns[column].width;
        // A null list asks for the column's heading. It needs no listing, so the headings appear
        // even when the archive cannot be read.
        if (!list) return ColumnTitle(column).CopyToShell(out->str);
        const auto listing = GetListing();
        SetShellText(out->str, FindEntryRecordForPidl(listing, list).Cell(column));
    });
}

STDMETHODIMP CompressedFolder::MapColumnToSCID(UINT column, SHCOLUMNID* out) {
    return Entry(out, [&] {
        // Five of the nine columns have a property; the compressed size, ratio, method and CRC
        // fail here. GetDetailsEx answers the identifiers that this returns.
        Require(column < kColumnCount && kColumns[column].property != 0);
        return SHCOLUMNID{kStorageProperties, kColumns[column].property};
    });
}

STDMETHODIMP CompressedFolder::GetIconOf(PCUITEMID_CHILD list, UINT flags, int* index) {
    return Entry([&] {
        Require(list && index, E_POINTER);
        const auto listing = GetListing();
        const EntryRecord& record = FindEntryRecordForPidl(listing, list);
        const auto found =
            SystemIconIndex(record.Cell(ColumnName), IconAttributes(record), flags & GIL_OPENICON);
        // Fails rather than return 0, which would be a valid index and show some other icon.
        Require(found);
        *index = *found;
    });
}

// The lock covers only the members, never the opening, so a slow archive does not hold up the
// other callers. Two threads may therefore both open it: the first to store its object wins, and
// the second returns that one and releases its own.
ComPtr<IArchive> CompressedFolder::GetArchive() {
    ComPtr<IManager> manager;
    {
        const std::lock_guard lock(archiveMutex_);
        if (archive_) return archive_;
        manager = manager_;
    }
    ComPtr<IArchive> archive;
    // A failure here is not passed on. The caller gets the null archive instead, which is not
    // stored, so the next call tries to open the real one again.
    Try([&] {
        if (!manager) {
            manager = GetManager();
            Require(manager);
            // Threads that asked at once keep the one that came first.
            const std::lock_guard lock(archiveMutex_);
            if (manager_) {
                manager = manager_;
            } else {
                manager_ = manager;
            }
        }
        Check(manager->Open(Bstr(archivePath_).get(), archive.put()));
    });
    if (!archive) return GetNullArchive();
    const std::lock_guard lock(archiveMutex_);
    if (!archive_) archive_ = archive;
    return archive_;
}

std::wstring CompressedFolder::GetFullPath() const {
    return innerPath_.empty() ? archivePath_ : JoinPath(archivePath_, innerPath_);
}

IdList CompressedFolder::GetFullPidl() const {
    // The list names the archive first and then each inner folder. It is a new list that the
    // caller owns.
    return AppendPidl(archivePidl_.get(), PathToPidl(innerPath_).get());
}

void CompressedFolder::InvalidateListing() {
    // The cache is shared, so the other folders of the archive list it anew as well. Before the
    // folder is initialised there is nothing to discard.
    if (cache_) cache_->DiscardListing();
}

std::shared_ptr<const Listing> CompressedFolder::GetListing(bool retryFailed) const {
    // A folder that was never initialised has no cache, so every call that reads entries fails
    // here.
    Require(cache_, E_UNEXPECTED);
    return cache_->EnsureListing(retryFailed);
}

std::wstring CompressedFolder::JoinInner(const std::wstring& relative) const {
    // A separator goes in only between two texts that are not empty: "docs" and "" give "docs",
    // not "docs\".
    if (innerPath_.empty() || relative.empty()) return innerPath_ + relative;
    Require(innerPath_.size() + 1 + relative.size() <= kMaxPathLength, kPathTooLong);
    return innerPath_ + L"\\" + relative;
}

const EntryRecord& CompressedFolder::FindEntryRecord(const Listing& listing,
                                                     const std::wstring& path) const {
    return listing.Find(JoinInner(path));
}

// Gives an empty record, not an error, for a list that is not ours or a path that is too long. A
// record that was found belongs to the listing, so the caller must hold the listing for as long as
// it uses the reference.
const EntryRecord& CompressedFolder::FindEntryRecordForPidl(const Listing& listing,
                                                            LPCITEMIDLIST list) const {
    PathBuffer path;
    if (!path.Append(innerPath_) || !AppendPidlToPath(list, path)) return EmptyEntryRecord();
    return listing.Find(path.view());
}

// The lookup of the last two lists is remembered, since the shell asks for one item cell by cell
// and compares items in pairs. The flag is only tried, never waited for: a thread that finds it
// taken does the full lookup and stores nothing. A remembered record is returned only for the
// listing that the caller holds, which keeps it alive after the flag is cleared.
const EntryRecord& CompressedFolder::FindEntryRecordForPidl(
    const std::shared_ptr<const Listing>& listing, LPCITEMIDLIST list) const {
    LastItems& last = lastItems_;
    const size_t size = RememberedSize(list, last.items[0].id.size());
    const auto sameListing = [&] {
        // Compares who owns the listings, not their addresses, since a new listing may be placed
        // where an old one was.
        return !last.listing.owner_before(listing) && !listing.owner_before(last.listing);
    };
    if (size != 0 && !last.busy.test_and_set(std::memory_order_acquire)) {
        const EntryRecord* known = nullptr;
        if (sameListing()) {
            for (size_t index = 0; index < last.items.size(); ++index) {
                const LastItems::Item& item = last.items[index];
                if (item.idSize == size && std::memcmp(item.id.data(), list, size) == 0) {
                    known = item.record;
                    // The item not just used is the next to be replaced. After comparing A with B,
                    // comparing A with C finds A in place 0 and sets older to 1, so C replaces B
                    // and A stays.
                    last.older = 1 - index;
                    break;
                }
            }
        }
        last.busy.clear(std::memory_order_release);
        if (known) return *known;
    }
    const EntryRecord& found = FindEntryRecordForPidl(*listing, list);
    if (size != 0 && !last.busy.test_and_set(std::memory_order_acquire)) {
        // Checked again, because another thread may have stored items of a different listing since
        // the flag was cleared. Their records belong to that listing, so both are dropped; a size
        // of 0 matches no list, as the size looked for is never 0.
        if (!sameListing()) {
            last.listing = listing;
            for (LastItems::Item& item : last.items) item.idSize = 0;
        }
        LastItems::Item& item = last.items[last.older];
        std::memcpy(item.id.data(), list, size);
        item.idSize = size;
        item.record = &found;
        last.older = 1 - last.older;
        last.busy.clear(std::memory_order_release);
    }
    return found;
}

// Waits for the flag, unlike the lookup: an item left behind would be found again under the new
// inner path and give the record of another folder. The wait is short, since the flag is held only
// to compare or copy a few bytes.
void CompressedFolder::ForgetLastItems() const {
    while (lastItems_.busy.test_and_set(std::memory_order_acquire)) SwitchToThread();
    lastItems_.listing.reset();
    for (LastItems::Item& item : lastItems_.items) item.idSize = 0;
    lastItems_.busy.clear(std::memory_order_release);
}

void CompressedFolder::SetView(FolderView* view) {
    const std::lock_guard lock(viewMutex_);
    view_ = view;
}

void CompressedFolder::ForgetView(FolderView* view) {
    const std::lock_guard lock(viewMutex_);
    // A new view may have registered before the old one signs off, and the old one must not remove
    // it.
    if (view_ == view) view_ = nullptr;
}

HRESULT CompressedFolder::RefreshView() {
    // GetView has let go of the lock by now, so the refresh may call back into SetView or
    // ForgetView. The reference keeps the view alive until it returns.
    const ComPtr<FolderView> view = GetView();
    return view ? view->Refresh() : S_FALSE;
}

ComPtr<FolderView> CompressedFolder::GetView() {
    const std::lock_guard lock(viewMutex_);
    // The reference is taken under the lock, so that ForgetView cannot clear the pointer between
    // the reading and the sharing.
    return TryShare(view_);
}

void FolderItemObject::AddItem(LPCITEMIDLIST list) {
    // The shell's list is only good for the length of its call, while the object may live on, so
    // it keeps a copy.
    items_.push_back(CloneIdList(list));
}

}  // namespace quillbox

/*
 * Answers drags and drops over an archive folder: it settles the effect while the mouse moves,
 * then packs the dropped files or starts a program with them. DragEnter keeps the data object and
 * the paths read from it, DragOver and Drop judge them again through Over, and Drop needs the
 * object that DragEnter kept. A drop then goes either to StartProgram or to Compress, which looks
 * at the folder's listing before packing, to find what would be replaced, and after it, to confirm
 * what arrived. The source hears of a copy or move through ReportEffect only after that check, and
 * a failure turns the effect into none.
 */
#include "folder/folder_drop_target.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "common/archives.h"
#include "common/drop_files.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "folder/entry_ids.h"
#include "folder/folder_view.h"
#include "folder/item_data_object.h"
#include "host/messages.h"
#include "platform/storage_medium.h"
#include "platform/variant.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

constexpr DWORD kMoveKeys = MK_SHIFT | MK_CONTROL | MK_ALT;

bool IsExecutable(const std::wstring& path) {
    return EqualsIgnoringAsciiCase(GetExtension(path), L".exe");
}

// Gives nothing when the object has no global memory in this format, which lets DragEnter try
// another one.
std::optional<std::vector<std::wstring>> ReadPaths(IDataObject& data, CLIPFORMAT format) {
    const auto medium = GetGlobalData(data, format);
    if (!medium) return {};
    return ParseDropFiles(ReadGlobal(medium->hGlobal));
}

// A source that moves by the effect it gets back deletes its originals after a move, so a drop
// that failed, for whatever reason, reports none; nor does a drag over a target that failed.
HRESULT NoEffectOnFailure(HRESULT result, DWORD* effect) {
    if (FAILED(result) && effect) *effect = DROPEFFECT_NONE;
    return result;
}

Bstr NullIfEmpty(const std::wstring& text) {
    return text.empty() ? Bstr() : Bstr(text);
}

// Archives keep times to two seconds, rounded either way.
constexpr double kTimeTolerance = 2.5;

// The file's last write as an OLE date of local time, as listings give the times of entries.
std::optional<double> LocalWriteTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    SYSTEMTIME time;
    double date = 0;
    // Each step fills what the next one reads, so the first failure ends the chain and no
    // half-made date gets out.
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !FileTimeToSystemTime(&local, &time) || !SystemTimeToVariantTime(&time, &date)) {
        return {};
    }
    return date;
}

}  // namespace

// Overlap is tested both ways and regardless of the keys: the archive C:\a.zip dropped on
// C:\a.zip\docs gives none, as the archive would have to be packed into itself. One overlapping
// source refuses the whole drag.
DWORD DragEffect(const std::vector<std::wstring>& sources, const std::wstring& target,
                 DWORD keyState) {
    for (const std::wstring& source : sources) {
        if (IsPathUnder(target, source) || IsPathUnder(source, target) ||
            EqualsIgnoringAsciiCase(NormalizePath(source), NormalizePath(target))) {
            return DROPEFFECT_NONE;
        }
    }
    return keyState & kMoveKeys ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
}

// C:\a\1, D:\b\2 and c:\A\3 give two groups: C:\a with 1 and 3, then D:\b with 2. The folder keeps
// the spelling of its first path.
std::vector<SourceFolder> GroupBySourceFolder(const std::vector<std::wstring>& paths) {
    std::vector<SourceFolder> groups;
    for (const std::wstring& path : paths) {
        const std::wstring folder = RemoveFileSpec(path);
        const std::wstring name = GetFileName(path);
        // A path without a folder or a name cannot be named relative to one.
        Require(!folder.empty() && !name.empty());
        auto group = std::ranges::find_if(groups, [&](const SourceFolder& known) {
            return EqualsIgnoringCase(known.folder, folder);
        });
        // The new group's iterator comes from insert itself, since growing the vector invalidates
        // older ones.
        if (group == groups.end()) group = groups.insert(groups.end(), {folder, {}});
        group->names.push_back(name);
    }
    return groups;
}

// Counts the names first and then walks the paths again, so the result keeps the order of the
// drop. C:\a\x.txt, C:\a\y.txt and D:\b\X.TXT give the first and the third.
std::vector<std::wstring> PathsOfOneName(const std::vector<std::wstring>& paths) {
    std::map<std::wstring, std::vector<std::wstring>, LessIgnoringCase> byName;
    for (const std::wstring& path : paths) byName[GetFileName(path)].push_back(path);
    std::vector<std::wstring> repeated;
    for (const std::wstring& path : paths) {
        if (byName[GetFileName(path)].size() > 1) repeated.push_back(path);
    }
    return repeated;
}

std::wstring ProgramParameters(const std::vector<std::wstring>& paths) {
    std::wstring parameters;
    for (const std::wstring& path : paths) parameters += L" " + QuoteSpaces(path);
    return parameters;
}

// Only the first item counts as the target. A list that PidlToPath refuses is an error and not the
// folder itself, or files would land in the wrong place.
std::wstring FolderDropTarget::TargetEntry() const {
    if (items_.empty()) return {};
    const auto entry = PidlToPath(items_.front().get());
    Require(entry, E_INVALIDARG);
    return *entry;
}

std::wstring FolderDropTarget::TargetPath() const {
    const std::wstring entry = TargetEntry();
    return entry.empty() ? folder_->GetFullPath() : JoinPath(folder_->GetFullPath(), entry);
}

// Without a target entry the archive's own file name decides, so a drop on the folder of an
// archive that ends in .exe starts that file instead of packing into it.
bool FolderDropTarget::IsExecutableTarget() {
    const std::wstring entry = TargetEntry();
    return IsExecutable(entry.empty() ? folder_->GetArchivePath() : entry);
}

STDMETHODIMP FolderDropTarget::DragEnter(IDataObject* data, DWORD keyState, POINTL, DWORD* effect) {
    const HRESULT result = Entry([&] {
        Require(effect, E_POINTER);
        data_ = data;
        // Cleared before reading, so that a failure below leaves no paths of an earlier drag
        // behind.
        sources_.clear();
        if (data) {
            auto paths = ReadPaths(*data, RegisteredFormat(kSourceFilesFormat));
            // Tried only when the first format gave no value at all; an empty list from it is
            // taken as it is.
            if (!paths) paths = ReadPaths(*data, CF_HDROP);
            if (paths) sources_ = std::move(*paths);
        }
        if (sources_.empty()) {
            *effect = DROPEFFECT_NONE;
            return S_OK;
        }
        return Over(keyState, *effect);
    });
    return NoEffectOnFailure(result, effect);
}

// Works from the paths that DragEnter read, so the data object is not asked again at each mouse
// move. The keys may have changed since, so the effect is worked out anew.
STDMETHODIMP FolderDropTarget::DragOver(DWORD keyState, POINTL, DWORD* effect) {
    const HRESULT result = Entry([&] {
        Require(effect, E_POINTER);
        return Over(keyState, *effect);
    });
    return NoEffectOnFailure(result, effect);
}

STDMETHODIMP FolderDropTarget::DragLeave() {
    return Entry([&] {
        data_.reset();
        sources_.clear();
    });
}

// Shared by all three calls, with the tests in a fixed order: a program takes any files as a copy
// whatever the keys, so it is settled before the listing or the archiver is asked. An entry that
// is neither a program nor a folder can take nothing.
HRESULT FolderDropTarget::Over(DWORD keyState, DWORD& effect) {
    Require(folder_, E_UNEXPECTED);
    if (sources_.empty()) {
        effect = DROPEFFECT_NONE;
        return S_OK;
    }
    if (IsExecutableTarget()) {
        effect = DROPEFFECT_COPY;
        return S_OK;
    }
    if (!items_.empty()) {
        const auto listing = folder_->GetListing();
        if (!folder_->FindEntryRecordForPidl(*listing, items_.front().get()).IsFolder()) {
            effect = DROPEFFECT_NONE;
            return S_OK;
        }
    }
    VARIANT_BOOL supported = VARIANT_FALSE;
    if (FAILED(folder_->GetArchive()->get_Support(OperationCompress, 0, nullptr, &supported))) {
        return E_FAIL;
    }
    // An archiver that cannot compress is no error, only a target that accepts nothing.
    effect = supported ? DragEffect(sources_, TargetPath(), keyState) : DROPEFFECT_NONE;
    return S_OK;
}

STDMETHODIMP FolderDropTarget::Drop(IDataObject*, DWORD keyState, POINTL, DWORD* effect) {
    const HRESULT result = Entry([&] {
        Require(effect, E_POINTER);
        // Over writes its answer into the same variable, so what the source allows has to be read
        // first. If it allows only a copy and Shift is held, Over answers move and the lines below
        // turn that into a copy.
        const DWORD allowed = *effect;
        if (const HRESULT over = Over(keyState, *effect); FAILED(over)) return over;
        if (*effect == DROPEFFECT_NONE) return S_OK;
        // A source that allows no move is never told of one.
        if (!(allowed & DROPEFFECT_MOVE)) *effect = DROPEFFECT_COPY;
        Require(data_, E_UNEXPECTED);
        // The paths in sources_ may come from the other format and serve to judge the drag; the
        // work is done on the files that CF_HDROP names.
        const auto paths = ReadPaths(*data_, CF_HDROP);
        if (!paths) return E_FAIL;
        if (paths->empty()) {
            *effect = DROPEFFECT_NONE;
            return S_OK;
        }
        if (IsExecutableTarget()) return StartProgram(*paths);
        const HRESULT compressed = Compress(*paths, *effect);
        // The user kept what the archive held: nothing was done, and nothing may be removed.
        if (compressed == S_FALSE) {
            *effect = DROPEFFECT_NONE;
            return S_OK;
        }
        return compressed;
    });
    return NoEffectOnFailure(result, effect);
}

// With no entry the archive file itself runs, in its own folder. An entry is first unpacked into a
// new folder below the temporary one, which also becomes its working folder.
HRESULT FolderDropTarget::StartProgram(const std::vector<std::wstring>& paths) {
    const std::wstring entry = TargetEntry();
    std::wstring program = folder_->GetArchivePath();
    std::wstring workFolder = RemoveFileSpec(program);
    if (!entry.empty()) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        const std::wstring day = HourFolderName(now).substr(0, 3);
        workFolder = MakeTickFolder(JoinPath(JoinPath(GetTempFolder(), kExtractionFolder), day));
        program = PathInside(workFolder, entry);
        const SafeArray list = MakeList(std::vector<std::wstring>{entry});
        const std::wstring inner = folder_->GetInnerPath();
        // Success from the archiver is not enough: the program must also be there on disk before
        // it is started.
        if (FAILED(folder_->GetArchive()->Decompress(
                NullIfEmpty(inner).get(), Bstr(workFolder).get(), list.get(), ConfirmationOff)) ||
            !PathExists(program)) {
            return E_FAIL;
        }
    }
    ShellExecuteW(nullptr, nullptr, program.c_str(), ProgramParameters(paths).c_str(),
                  workFolder.c_str(), SW_SHOW);
    return S_OK;
}

// Nothing is written until the name check and the question to the user are over, so both early
// returns leave the archive as it was.
HRESULT FolderDropTarget::Compress(const std::vector<std::wstring>& paths, DWORD effect) {
    const std::wstring entry = TargetEntry();
    const std::wstring inner = folder_->GetInnerPath();
    // The archiver needs the place counted from the archive's root: the inner path docs and the
    // entry new give docs\new. An empty result means the root.
    const std::wstring destination = entry.empty()   ? inner
                                     : inner.empty() ? entry
                                                     : JoinPath(inner, entry);
    // One entry would take the place of the other, and the source would delete both originals.
    if (const auto repeated = PathsOfOneName(paths); !repeated.empty()) {
        ShowMessage(Format(LoadResourceString(IDS_DROP_SAME_NAMES), NameLines(repeated)),
                    MB_OK | MB_ICONERROR, OwnerWindow());
        return E_FAIL;
    }
    // Listing lookups count from the folder shown, so the inner path that `destination` carries is
    // left out here.
    const auto inEntry = [&](const std::wstring& name) {
        return entry.empty() ? name : entry + L"\\" + name;
    };
    std::vector<std::wstring> existing;
    {
        const auto before = folder_->GetListing(true);
        for (const std::wstring& path : paths) {
            const std::wstring name = GetFileName(path);
            // A lookup that finds nothing returns the one shared empty record, so it is recognised
            // by its address and not by its contents.
            if (&folder_->FindEntryRecord(*before, inEntry(name)) != &EmptyEntryRecord()) {
                existing.push_back(name);
            }
        }
    }
    // The user has chosen, so the archiver is not to ask again.
    LONG flags = 0;
    if (!existing.empty()) {
        if (ShowMessage(Format(LoadResourceString(IDS_ASK_REPLACE_ENTRIES), NameLines(existing)),
                        MB_YESNO | MB_ICONQUESTION, OwnerWindow()) != IDYES) {
            return S_FALSE;
        }
        flags = ConfirmationOff;
    }
    bool all = true, any = false;
    // The archiver takes one base folder per call with names relative to it, hence one call for
    // each source folder. A failed group does not stop the others.
    for (const SourceFolder& source : GroupBySourceFolder(paths)) {
        const SafeArray names = MakeList(source.names);
        const bool done = SUCCEEDED(folder_->GetArchive()->Compress(
            NullIfEmpty(destination).get(), Bstr(source.folder).get(), names.get(), flags));
        all &= done;
        any |= done;
    }
    // One successful group is enough to change the archive, so the views are renewed even when the
    // drop as a whole fails. The listing is invalidated first, or the refresh could show the old
    // one.
    if (any) {
        folder_->InvalidateListing();
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, folder_->GetFullPidl().get(), nullptr);
        folder_->RefreshView();
    }
    // An archiver's success is its word only: a source may remove what it gave only once the
    // archive is seen to hold every file as it was dropped.
    if (all) {
        const auto after = folder_->GetListing(true);
        for (const std::wstring& path : paths) {
            const std::wstring name = GetFileName(path);
            // Worked out for each path, as only names that were there before need the stricter
            // check by time.
            const bool replaced = std::ranges::any_of(existing, [&](const std::wstring& known) {
                return EqualsIgnoringCase(known, name);
            });
            all &= Holds(*after, inEntry(name), path, replaced);
        }
    }
    if (!all) return E_FAIL;
    // Reached only when every group succeeded and every path was found again, because a source may
    // delete its files on this report.
    ReportEffect(effect);
    return S_OK;
}

// Walks a dropped folder on disk and looks up each child in the listing, ending at the first one
// missing. An empty folder needs only its own folder entry. `replaced` goes down unchanged, so
// every file below a replaced folder is checked by time as well.
bool FolderDropTarget::Holds(const Listing& listing, const std::wstring& entry,
                             const std::wstring& path, bool replaced) const {
    const EntryRecord& record = folder_->FindEntryRecord(listing, entry);
    if (&record == &EmptyEntryRecord()) return false;
    if (IsFolder(path)) {
        if (!record.IsFolder()) return false;
        for (const FolderEntry& child : ListFolder(path)) {
            if (!Holds(listing, entry + L"\\" + child.name, JoinPath(path, child.name), replaced)) {
                return false;
            }
        }
        return true;
    }
    // A plug-in that gives no sizes lists every entry with 0.
    const auto size = FileSize(path);
    // The record's size is compared with the low 32 bits of the file's: a file of 5,368,709,120
    // bytes has to be listed with 1,073,741,824. A file whose size cannot be read counts as not
    // held.
    if (record.IsFolder() || !size ||
        (record.originalSize != 0 && record.originalSize != static_cast<uint32_t>(*size))) {
        return false;
    }
    // The entry that was there may have the size of the new file; its time tells them apart.
    if (!replaced) return true;
    const auto written = LocalWriteTime(path);
    constexpr double kSecondsPerDay = 86'400;
    // OLE dates count days, so the difference is turned into seconds: 0.00002 days are 1.7 seconds
    // and pass, 0.00004 are 3.5 and do not. Without a usable time on both sides the file counts as
    // not held.
    return written && record.timeStatus == 0 &&
           std::abs(*written - record.compressedTime) * kSecondsPerDay <= kTimeTolerance;
}

HWND FolderDropTarget::OwnerWindow() {
    HWND window = nullptr;
    if (const ComPtr<FolderView> view = folder_->GetView()) {
        // A failed call may have written to the variable, so it is set back to null.
        if (FAILED(view->GetWindow(&window))) window = nullptr;
    }
    return window;
}

void FolderDropTarget::ReportEffect(DWORD effect) {
    for (const wchar_t* name : {CFSTR_LOGICALPERFORMEDDROPEFFECT, CFSTR_PERFORMEDDROPEFFECT}) {
        // With GMEM_FIXED the handle is the memory's address, so the value can be copied in
        // without a lock.
        GlobalMemory memory(GlobalAlloc(GMEM_FIXED, sizeof effect));
        if (!memory) continue;
        std::memcpy(memory.get(), &effect, sizeof effect);
        FORMATETC format = GlobalFormat(RegisteredFormat(name));
        STGMEDIUM medium = {};
        medium.tymed = TYMED_HGLOBAL;
        medium.hGlobal = memory.get();
        // TRUE hands the memory to the data object, but only if the call succeeds; then our owner
        // must let go of it or it would be freed twice. After a failure the owner frees it.
        if (SUCCEEDED(data_->SetData(&format, &medium, TRUE))) static_cast<void>(memory.release());
    }
}

}  // namespace quillbox

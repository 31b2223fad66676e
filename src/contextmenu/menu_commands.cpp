#include "contextmenu/menu_commands.h"

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <map>
#include <optional>
#include <set>
#include <span>

#include "common/archives.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "contextmenu/decompress_folder_dialog.h"
#include "contextmenu/menu_settings.h"
#include "contextmenu/menu_verbs.h"
#include "host/manager.h"
#include "host/messages.h"
#include "pagedialog/folder_browser.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

constexpr wchar_t kMakeSFXFailed[] = L"以下の書庫は自己解凍書庫に変換できませんでした\r\n";

// The most lines of a plug-in's word on one failure that the message shows.
constexpr size_t kMostDetailLines = 10;

// What the plug-in said of its last failure on this thread, such as the names that it did not
// make, a line each; empty when it said nothing.
std::wstring TakeFailureDetail() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
    Bstr text;
    if (FAILED(info->GetDescription(text.put()))) return {};
    std::wstring detail;
    size_t lines = 0;
    for (const std::wstring& line : SplitString(text.str(), L"\r\n")) {
        if (line.empty()) continue;
        if (++lines > kMostDetailLines) return detail + L"…\r\n";
        detail += line + L"\r\n";
    }
    return detail;
}

// The names of the items that a command could not do, shown together once it has tried them all.
// Under each name, what the plug-in said of it, and a path where something of it was kept.
class FailedItems {
public:
    void Add(const std::wstring& path, const std::wstring& kept = {}) {
        const std::wstring name = GetFileName(path);
        names_ += (name.empty() ? path : name) + L"\r\n" + TakeFailureDetail();
        if (!kept.empty()) names_ += kept + L"\r\n";
    }
    const std::wstring& names() const { return names_; }

    void Report(const std::wstring& heading) const {
        if (!names_.empty()) ShowMessage(heading + names_, MB_OK);
    }

private:
    std::wstring names_;
};

void OpenWithShell(const std::wstring& path) {
    ShellExecuteW(nullptr, nullptr, QuoteSpaces(path).c_str(), nullptr, nullptr, SW_SHOW);
}

void NotifyCreated(const std::wstring& path) {
    SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW, path.c_str(), nullptr);
}

ComPtr<IArchive> OpenForWriting(IManager& manager, const std::wstring& path) {
    Require(path.size() <= kMaxPathLength, kPathTooLong);
    ComPtr<IArchive> archive;
    Check(manager.Open(Bstr(path).get(), archive.put()));
    Require(archive);
    return archive;
}

// The items of one folder, by name.
struct ItemGroup {
    std::wstring folder;
    std::vector<std::wstring> names;
};

// An archive holds each item at its top under its name, so two items of one name cannot go in.
std::vector<ItemGroup> GroupByFolder(std::span<const std::wstring> items) {
    std::vector<ItemGroup> groups;
    std::set<std::wstring, LessIgnoringCase> names;
    for (const std::wstring& item : items) {
        const std::wstring folder = RemoveFileSpec(item);
        std::wstring name = GetFileName(item);
        Require(!name.empty() && names.insert(name).second);
        auto group = std::ranges::find_if(groups, [&](const ItemGroup& group) {
            return EqualsIgnoringCase(group.folder, folder);
        });
        if (group == groups.end()) group = groups.insert(groups.end(), {folder, {}});
        group->names.push_back(std::move(name));
    }
    return groups;
}

// A new archive at `target` holding the items, each taken from its own folder. Items of several
// folders need a format to which files can be added; without one nothing is written. Over an
// existing archive of several folders the whole new one is built beside it first, so that the old
// one goes only once the new one holds everything.
HRESULT MakeArchive(IManager& manager, const std::wstring& target,
                    std::span<const std::wstring> items) {
    return Try([&] {
        const std::vector<ItemGroup> groups = GroupByFolder(items);
        const bool replacing = groups.size() > 1 && PathExists(target);
        const std::wstring built = replacing ? MakeUniquePath(target, false) : target;
        {
            const ComPtr<IArchive> archive = OpenForWriting(manager, built);
            Require(groups.size() == 1 || Supports(*archive, OperationCompress));
            LONG flags = CompressNewArchive;
            for (const ItemGroup& group : groups) {
                const HRESULT result = archive->Compress(Bstr(L"").get(), Bstr(group.folder).get(),
                                                         MakeList(group.names).get(), flags);
                if (FAILED(result)) {
                    // Only part of the selection went in.
                    if (flags == 0 || replacing) ShellDelete(built, false);
                    return result;
                }
                flags = 0;
            }
        }
        if (replacing && !MoveFileExW(built.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            ShellDelete(built, false);
            Throw(HRESULT_FROM_WIN32(GetLastError()));
        }
        NotifyCreated(target);
        return S_OK;
    });
}

// Beside the item, or in the drop folder, named after it.
std::wstring ArchivePathFor(const MenuSelection& selection, const std::wstring& item,
                            const std::wstring& format) {
    std::wstring base =
        selection.folder.empty() ? item : JoinPath(selection.folder, GetFileName(item));
    if (!IsFolder(item)) base = RemoveExtension(base);
    return MakeUniquePath(AddExtension(base, L"." + format, true), false);
}

bool LiesInSelection(const std::wstring& path, const MenuSelection& selection) {
    return std::ranges::any_of(selection.paths, [&](const std::wstring& item) {
        return EqualsIgnoringCase(path, item) || IsPathUnder(path, item);
    });
}

// The folder that holds the archive's content afterwards; nothing when the archive was not
// extracted.
std::optional<std::wstring> Extract(IManager& manager, const std::wstring& path,
                                    const std::wstring& destination, CreateFolderMode mode) {
    const ComPtr<IArchive> archive = TryOpenArchive(manager, path);
    if (!archive) return {};
    std::wstring result = destination;
    if (mode == CreateFolderAsNeeded) {
        SafeArray entries;
        if (FAILED(archive->Enumerate(Bstr(L"").get(), EnumerateChildren, entries.put())) ||
            !entries) {
            return {};
        }
        const auto elements = ListElements(entries.get());
        mode = CreateFolderArchiveName;
        if (elements.size() == 1) {
            const ComPtr<IUnknown> object = AsObject(elements[0]);
            if (!object) return {};
            Bstr method, inner;
            const auto entry = Query<ICompressedFileInfo>(object);
            // The entry's path comes from the archive: a drive, a root or ".." would name a folder
            // that this extraction never wrote into.
            if (entry && SUCCEEDED(entry->get_Method(method.put())) && method.str() == L"folder" &&
                SUCCEEDED(entry->get_Path(inner.put()))) {
                const std::wstring folder = JoinPath(destination, inner.str());
                if (IsPathUnder(folder, destination)) {
                    result = folder;
                    mode = CreateFolderNever;
                }
            }
        }
    }
    std::wstring into = destination;
    if (mode == CreateFolderArchiveName) {
        into = result =
            MakeUniquePath(JoinPath(destination, RemoveExtension(GetFileName(path))), true);
    }
    if (FAILED(archive->Decompress(Bstr(L"").get(), Bstr(into).get(), nullptr, 0))) return {};
    return result;
}

template <class Destination>
HRESULT ExtractAll(const MenuSelection& selection, CreateFolderMode mode,
                   Destination destinationOf) {
    const ComPtr<IManager> manager = GetManager();
    FailedItems failed;
    for (const std::wstring& path : selection.paths) {
        std::optional<std::wstring> result;
        Try([&] { result = Extract(*manager, path, destinationOf(path), mode); });
        if (result) {
            OpenAutomatically(selection.isContextMenu, L"Decompressed", *result);
        } else {
            failed.Add(path);
        }
    }
    failed.Report(LoadResourceString(IDS_DECOMPRESS_FAILED));
    return S_OK;
}

// The archiver's program, though it has ended, may hold the folder for a moment longer: under Wine
// its contents go at once and the folder itself a little later.
HRESULT DeleteWorkFolder(const std::wstring& folder) {
    const ULONGLONG end = GetTickCount64() + 5'000;
    for (;;) {
        const HRESULT result = ShellDelete(folder, false);
        if (SUCCEEDED(result) || GetTickCount64() > end) return result;
        Sleep(50);
    }
}

// Files by their paths below a folder or in an archive, with their sizes where they are known.
using FileSizes = std::map<std::wstring, std::optional<uint64_t>, LessIgnoringCase>;

std::wstring JoinBelow(const std::wstring& folder, const std::wstring& name) {
    return folder.empty() ? name : folder + L'\\' + name;
}

// Every file below a folder, each asked as that file, never as a device its name stands for.
void AddFolderFiles(const std::wstring& folder, const std::wstring& below, FileSizes& files) {
    const std::wstring full = FilePathBelow(folder, below);
    for (const FolderEntry& entry : ListFolder(full)) {
        const std::wstring path = JoinBelow(below, entry.name);
        if (entry.IsFolder() && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            AddFolderFiles(folder, path, files);
        } else if (!entry.IsFolder()) {
            const auto size = FileSize(full + L'\\' + entry.name);
            Require(size);
            files[path] = size;
        }
    }
}

FileSizes ListArchiveFiles(IArchive& archive) {
    SafeArray entries;
    Check(archive.Enumerate(Bstr(L"").get(), EnumerateAll, entries.put()));
    Require(entries);
    FileSizes files;
    for (const auto& entry : ListObjects<ICompressedFileInfo>(entries.get())) {
        Bstr method, path;
        Check(entry->get_Method(method.put()));
        if (method.str() == kFolderMethod) continue;
        Check(entry->get_Path(path.put()));
        LONG size = 0;
        std::optional<uint64_t> known;
        if (SUCCEEDED(entry->get_OriginalSize(&size))) known = static_cast<uint32_t>(size);
        files[NormalizePath(path.str())] = known;
    }
    return files;
}

// The files of `expected` that `seen` lacks or holds with another size. A listed size holds only
// the low part of a large file's.
std::vector<std::wstring> MissingFiles(const FileSizes& expected, const FileSizes& seen) {
    std::vector<std::wstring> missing;
    for (const auto& [path, size] : expected) {
        const auto found = seen.find(path);
        if (found == seen.end() ||
            (size && found->second &&
             static_cast<uint32_t>(*size) != static_cast<uint32_t>(*found->second))) {
            missing.push_back(path);
        }
    }
    return missing;
}

// A conversion failed after it began to make its work folder: the source stays, and so does what
// the folder holds, which the user is shown unless it is empty.
class Unconverted : public ComError {
public:
    explicit Unconverted(std::wstring kept) : ComError(E_FAIL), kept_(std::move(kept)) {}
    const std::wstring& kept() const { return kept_; }

private:
    std::wstring kept_;
};

// The source goes to the recycle bin; where it cannot, the shell asks before it deletes for good.
void DeleteSource(const std::wstring& path) {
    Check(ShellRecycle(path));
}

// The source stays unless every step worked and the result is seen to hold every file of it.
void ConvertArchive(const MenuSelection& selection, const std::wstring& path,
                    const std::wstring& base, const std::wstring& format, bool deleteSource) {
    const ComPtr<IManager> manager = GetManager();
    ComPtr<IArchive> archive = TryOpenArchive(*manager, path);
    Require(archive);
    Bstr current;
    Check(archive->get_format(current.put()));
    if (EqualsIgnoringAsciiCase(current.str(), format)) return;
    const FileSizes source = ListArchiveFiles(*archive);

    const std::wstring work = MakeUniquePath(RemoveExtension(base), true);
    Require(CreateDirectories(work));
    // A failed step keeps what the work folder holds; an empty one is nothing to keep.
    bool keepWork = true;
    const ScopeExit tidy([&] {
        if (keepWork) RemoveDirectoryW(work.c_str());
    });
    const auto requireWhole = [&](const FileSizes& made) {
        if (!MissingFiles(source, made).empty()) throw Unconverted(work);
    };
    const SafeArray everything = MakeList(std::vector<std::wstring>());
    const HRESULT extracted =
        archive->Decompress(Bstr(L"").get(), Bstr(work).get(), everything.get(), ConfirmationOff);
    archive.reset();
    FileSizes copied;
    AddFolderFiles(work, L"", copied);
    if (FAILED(extracted)) throw Unconverted(work);
    requireWhole(copied);

    std::wstring result = work;
    if (format != kFolderFormat) {
        result = MakeUniquePath(AddExtension(RemoveExtension(base), L"." + format, true), false);
        const HRESULT compressed =
            OpenForWriting(*manager, result)
                ->Compress(Bstr(L"").get(), Bstr(work).get(), everything.get(), CompressNewArchive);
        if (FAILED(compressed)) throw Unconverted(work);
        if (!PathExists(result) || IsFolder(result)) throw Unconverted(work);
        const ComPtr<IArchive> made = TryOpenArchive(*manager, result);
        if (!made) throw Unconverted(work);
        requireWhole(ListArchiveFiles(*made));
        keepWork = false;
        Check(DeleteWorkFolder(work));
        NotifyCreated(result);
    }
    keepWork = false;
    if (deleteSource) DeleteSource(path);
    OpenAutomatically(selection.isContextMenu, L"Converted", result);
}

void ConvertFolder(const MenuSelection& selection, const std::wstring& path,
                   const std::wstring& base, const std::wstring& format, bool deleteSource) {
    const std::wstring result = MakeUniquePath(base + L"." + format, false);
    const std::wstring name = GetFileName(path);
    // Every file of the folder, under the folder's name, as it was before the archive was made
    // (which may lie inside it).
    FileSizes files, source;
    AddFolderFiles(path, L"", files);
    for (auto& [inner, size] : files) source[JoinBelow(name, inner)] = size;
    const SafeArray names = MakeList(std::vector{name});
    Check(OpenForWriting(*GetManager(), result)
              ->Compress(Bstr(L"").get(), Bstr(RemoveFileSpec(path)).get(), names.get(),
                         CompressNewArchive));
    const ComPtr<IArchive> made =
        PathExists(result) && !IsFolder(result) ? TryOpenArchive(*GetManager(), result) : nullptr;
    if (!made || !MissingFiles(source, ListArchiveFiles(*made)).empty()) {
        // What was made lacks files: it is no copy of the folder.
        if (PathExists(result) && !IsFolder(result)) DeleteFileW(result.c_str());
        Throw(E_FAIL);
    }
    NotifyCreated(result);
    // The new archive would go with the folder.
    if (deleteSource && !IsPathUnder(result, path)) DeleteSource(path);
    OpenAutomatically(selection.isContextMenu, L"Converted", result);
}

std::wstring FailureHeading(UINT id) {
    return LoadResourceString(id);
}

using Command = HRESULT (*)(MenuSelection&);
using FormatCommandRunner = HRESULT (*)(MenuSelection&, const std::wstring&);

struct NamedCommand {
    std::wstring_view verb;
    Command run;
};

// The rest of the verb is the format.
struct PrefixedCommand {
    std::wstring_view prefix;
    FormatCommandRunner run;
};

constexpr NamedCommand kCommands[] = {
    {L"Quillbox_setting", [](MenuSelection&) { return Setting(); }},
    {L"Quillbox_compress", [](MenuSelection& s) { return Compress(s); }},
    {L"Quillbox_compressordinary", [](MenuSelection& s) { return CompressOrdinary(s); }},
    {L"Quillbox_decompress", [](MenuSelection& s) { return Decompress(s); }},
    {L"Quillbox_decompressordinary", [](MenuSelection& s) { return DecompressOrdinary(s); }},
    {L"Quillbox_decompresshere", [](MenuSelection& s) { return DecompressHere(s); }},
    {L"Quillbox_validate", [](MenuSelection& s) { return Validate(s); }},
    {L"Quillbox_makesfx", [](MenuSelection& s) { return MakeSFX(s); }},
};

constexpr PrefixedCommand kFormatCommands[] = {
    {L"Quillbox_compressas_",
     [](MenuSelection& s, const std::wstring& format) { return CompressAs(s, format); }},
    {L"Quillbox_convertas_",
     [](MenuSelection& s, const std::wstring& format) { return ConvertAs(s, format, false); }},
    {L"Quillbox_copyas_",
     [](MenuSelection& s, const std::wstring& format) { return ConvertAs(s, format, true); }},
};

}  // namespace

HRESULT RunMenuCommand(MenuSelection& selection, const std::wstring& verb) {
    // The drop folder of a hand-over is where the commands put what they make. Anything but a
    // full path of a folder ("/", "\\", "drop") is read against whatever the process's current
    // drive and folder are, or by the shell as a name of its own: nothing runs.
    if (!selection.folder.empty() && !CanOpenBrowserAt(selection.folder)) return E_INVALIDARG;
    for (const NamedCommand& command : kCommands) {
        if (verb == command.verb) return command.run(selection);
    }
    for (const PrefixedCommand& command : kFormatCommands) {
        if (verb.size() > command.prefix.size() && verb.starts_with(command.prefix)) {
            return command.run(selection, verb.substr(command.prefix.size()));
        }
    }
    return E_NOTIMPL;
}

HRESULT Compress(const MenuSelection& selection) {
    const ComPtr<IManager> manager = GetManager();
    const std::vector<std::wstring> formats = GetCompressibleFormats(*manager);
    Require(!formats.empty());
    const std::wstring& first = selection.paths.at(0);
    const std::wstring name = IsFolder(first) ? first : RemoveExtension(first);
    const std::wstring start = selection.folder.empty() ? RemoveFileSpec(first) : selection.folder;

    std::wstring filter;
    for (const std::wstring& format : formats) {
        filter += Format(LoadResourceString(IDS_SAVE_FILE_TYPE), ToUpperAscii(format), format);
        filter += L'\0' + (L"*." + format) + L'\0';
    }
    const std::wstring title = LoadResourceString(IDS_SAVE_TITLE);
    const auto rowOf = [&](LONG index) {
        return index < 1 || static_cast<size_t>(index) > formats.size() ? 1 : index;
    };
    DWORD row = rowOf(GetFormatIndex(selection.isContextMenu));
    std::vector<wchar_t> buffer(kMaxPathLength + 1);
    Require(name.size() < buffer.size(), kPathTooLong);
    std::ranges::copy(name, buffer.begin());

    for (;;) {
        OPENFILENAMEW dialog{
            .lStructSize = sizeof dialog,
            .lpstrFilter = filter.c_str(),
            .nFilterIndex = row,
            .lpstrFile = buffer.data(),
            .nMaxFile = static_cast<DWORD>(buffer.size()),
            .lpstrInitialDir = start.c_str(),
            .lpstrTitle = title.c_str(),
            .Flags = OFN_ENABLESIZING | OFN_EXPLORER | OFN_OVERWRITEPROMPT,
        };
        if (!GetSaveFileNameW(&dialog)) return S_OK;
        Try([&] { PutFormatIndex(selection.isContextMenu, dialog.nFilterIndex); });
        row = rowOf(dialog.nFilterIndex);

        std::wstring target = buffer.data();
        const std::wstring extension = GetExtension(target);
        const bool known =
            !extension.empty() && std::ranges::any_of(formats, [&](const std::wstring& format) {
                return EqualsIgnoringAsciiCase(extension.substr(1), format);
            });
        if (!known) {
            target += L"." + formats[row - 1];
            // The dialog asked about the name without the extension.
            if (PathExists(target) &&
                ShowMessage(Format(LoadResourceString(IDS_ASK_REPLACE_ARCHIVE), target),
                            MB_YESNO | MB_ICONWARNING) != IDYES) {
                continue;
            }
        }
        if (LiesInSelection(target, selection)) {
            if (ShowMessage(LoadResourceString(IDS_CANNOT_SAVE_THERE), MB_RETRYCANCEL) == IDRETRY) {
                continue;
            }
            return S_OK;
        }
        const HRESULT result = MakeArchive(*manager, target, selection.paths);
        if (SUCCEEDED(result)) {
            OpenAutomatically(selection.isContextMenu, L"Compressed", target);
        } else {
            FailedItems failed;
            failed.Add(target);
            failed.Report(FailureHeading(IDS_COMPRESS_FAILED));
        }
        return result;
    }
}

HRESULT CompressAs(const MenuSelection& selection, const std::wstring& format) {
    const ComPtr<IManager> manager = GetManager();
    FailedItems failed;
    if (!selection.ShiftDown()) {
        std::wstring target;
        const HRESULT result = Try([&] {
            target = ArchivePathFor(selection, selection.paths.at(0), format);
            return MakeArchive(*manager, target, selection.paths);
        });
        if (SUCCEEDED(result)) {
            OpenAutomatically(selection.isContextMenu, L"Compressed", target);
        } else {
            failed.Add(target.empty() ? selection.paths.at(0) : target);
        }
        failed.Report(FailureHeading(IDS_COMPRESS_FAILED));
        return result;
    }
    for (size_t i = 0; i < selection.paths.size(); ++i) {
        const std::wstring& item = selection.paths[i];
        std::wstring target;
        const HRESULT result = Try([&] {
            target = ArchivePathFor(selection, item, format);
            return MakeArchive(*manager, target, {&item, 1});
        });
        if (FAILED(result)) {
            failed.Add(item);
        } else if (i == 0) {
            OpenAutomatically(selection.isContextMenu, L"Compressed", target);
        }
    }
    failed.Report(FailureHeading(IDS_COMPRESS_FAILED));
    return S_OK;
}

HRESULT CompressOrdinary(MenuSelection& selection) {
    selection.folder = GetLocation(selection.isContextMenu, L"CompressOrdinary");
    return CompressAs(selection, GetFormat(selection.isContextMenu, L"CompressOrdinary"));
}

HRESULT Decompress(const MenuSelection& selection) {
    const ComPtr<IManager> manager = GetManager();
    DecompressFolderDialog dialog;
    dialog.SetCreateFolderLabel(LoadResourceString(IDS_CREATE_FOLDER_LABEL));
    for (const UINT choice :
         {IDS_CREATE_FOLDER_ARCHIVE_NAME, IDS_CREATE_FOLDER_AS_NEEDED, IDS_CREATE_FOLDER_NEVER}) {
        dialog.AddCreateFolderChoice(LoadResourceString(choice));
    }
    dialog.selectedChoice = GetCreateFolderMode(selection.isContextMenu);
    const std::wstring start =
        selection.folder.empty() ? RemoveFileSpec(selection.paths.at(0)) : selection.folder;
    if (dialog.Browse(LoadResourceString(IDS_CHOOSE_DESTINATION), start) != IDOK) return S_OK;

    const auto mode = static_cast<CreateFolderMode>(
        std::clamp<int>(dialog.selectedChoice, CreateFolderArchiveName, CreateFolderNever));
    Try([&] { PutCreateFolderMode(selection.isContextMenu, mode); });
    return ExtractAll(selection, mode, [&](const std::wstring&) { return dialog.GetFolder(); });
}

HRESULT DecompressHere(const MenuSelection& selection) {
    const CreateFolderMode mode = selection.ShiftDown() ? CreateFolderAsNeeded : CreateFolderNever;
    return ExtractAll(selection, mode, [&](const std::wstring& path) {
        return selection.folder.empty() ? RemoveFileSpec(path) : selection.folder;
    });
}

HRESULT DecompressOrdinary(MenuSelection& selection) {
    selection.folder = GetLocation(selection.isContextMenu, L"DecompressOrdinary");
    return DecompressHere(selection);
}

HRESULT ConvertAs(const MenuSelection& selection, const std::wstring& format, bool copy) {
    GetManager();
    const bool deleteSource = selection.ShiftDown() == copy;
    FailedItems failed;
    for (const std::wstring& path : selection.paths) {
        std::wstring kept;
        const HRESULT result = Try([&] {
            try {
                const std::wstring base =
                    selection.folder.empty() ? path : JoinPath(selection.folder, GetFileName(path));
                if (!IsFolder(path))
                    return ConvertArchive(selection, path, base, format, deleteSource);
                if (format != kFolderFormat)
                    ConvertFolder(selection, path, base, format, deleteSource);
            } catch (const Unconverted& unconverted) {
                kept = unconverted.kept();
                throw;
            }
        });
        if (FAILED(result)) failed.Add(path, !kept.empty() && PathExists(kept) ? kept : L"");
    }
    failed.Report(FailureHeading(IDS_CONVERT_FAILED));
    return S_OK;
}

HRESULT Validate(const MenuSelection& selection) {
    const ComPtr<IManager> manager = GetManager();
    FailedItems invalid, unchecked;
    for (const std::wstring& path : selection.paths) {
        const ComPtr<IArchive> archive = TryOpenArchive(*manager, path);
        VARIANT_BOOL valid = VARIANT_TRUE;
        if (!archive) {
            invalid.Add(path);
        } else if (FAILED(archive->Validate(0, &valid))) {
            unchecked.Add(path);
        } else if (!valid) {
            invalid.Add(path);
        }
    }
    std::wstring text;
    if (!invalid.names().empty()) {
        text = Format(LoadResourceString(IDS_ARCHIVES_INVALID), invalid.names());
    }
    if (!unchecked.names().empty()) {
        if (!text.empty()) text += L"\r\n";
        text += Format(LoadResourceString(IDS_ARCHIVES_UNCHECKED), unchecked.names());
    }
    ShowMessage(text.empty() ? LoadResourceString(IDS_ARCHIVES_VALID) : text, MB_OK);
    return S_OK;
}

HRESULT MakeSFX(const MenuSelection& selection) {
    const ComPtr<IManager> manager = GetManager();
    FailedItems failed;
    for (const std::wstring& path : selection.paths) {
        const HRESULT result = Try([&] {
            const ComPtr<IArchive> archive = TryOpenArchive(*manager, path);
            Require(archive);
            // Empty, the plug-in writes beside the archive; that replaces a program of the name.
            std::wstring destination;
            if (selection.folder.empty()) {
                const std::wstring beside = RemoveExtension(path) + L".exe";
                if (PathExists(beside)) destination = MakeUniquePath(beside, false);
            } else {
                destination = MakeUniquePath(
                    JoinPath(selection.folder, RemoveExtension(GetFileName(path)) + L".exe"),
                    false);
            }
            return archive->MakeSFX(Bstr(destination).get(), 0);
        });
        if (FAILED(result)) failed.Add(path);
    }
    failed.Report(kMakeSFXFailed);
    return S_OK;
}

HRESULT Setting() {
    return GetManager()->ShowProperties(Bstr(L"").get());
}

void OpenAutomatically(bool isContextMenu, const std::wstring& kind, const std::wstring& path) {
    Try([&] {
        if (!IsFolder(path)) {
            if (GetAutomaticalyOpen(isContextMenu, kind + L"Archive")) OpenWithShell(path);
            return;
        }
        if (GetAutomaticalyOpen(isContextMenu, kind + L"Folder")) OpenWithShell(path);
        if (!GetAutomaticalyOpen(isContextMenu, kind + L"File")) return;
        const std::wstring patterns = GetAutomaticalyOpenNames(isContextMenu, kind + L"File");
        for (const std::wstring& pattern : SplitString(patterns, L";")) {
            Try([&] {
                const std::vector<FolderEntry> found = ListFolder(path, pattern);
                if (!found.empty()) OpenWithShell(JoinPath(path, found.front().name));
            });
        }
    });
}

}  // namespace quillbox

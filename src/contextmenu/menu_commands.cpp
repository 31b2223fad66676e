#include "contextmenu/menu_commands.h"

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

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
#include "quillbox/resource.h"

namespace quillbox {
namespace {

constexpr wchar_t kMakeSFXFailed[] = L"以下の書庫は自己解凍書庫に変換できませんでした\r\n";

// The names of the items that a command could not do, shown together once it has tried them all.
class FailedItems {
public:
    void Add(const std::wstring& path) {
        const std::wstring name = GetFileName(path);
        names_ += (name.empty() ? path : name) + L"\r\n";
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
// folders need a format to which files can be added; without one nothing is written.
HRESULT MakeArchive(IManager& manager, const std::wstring& target,
                    std::span<const std::wstring> items) {
    return Try([&] {
        const std::vector<ItemGroup> groups = GroupByFolder(items);
        const ComPtr<IArchive> archive = OpenForWriting(manager, target);
        Require(groups.size() == 1 || Supports(*archive, OperationCompress));
        LONG flags = CompressNewArchive;
        for (const ItemGroup& group : groups) {
            const HRESULT result = archive->Compress(Bstr(L"").get(), Bstr(group.folder).get(),
                                                     MakeList(group.names).get(), flags);
            if (FAILED(result)) {
                // Only part of the selection went in.
                if (flags == 0) ShellDelete(target, false);
                return result;
            }
            flags = 0;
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

// The source stays unless every step worked.
void ConvertArchive(const MenuSelection& selection, const std::wstring& path,
                    const std::wstring& base, const std::wstring& format, bool deleteSource) {
    const ComPtr<IManager> manager = GetManager();
    ComPtr<IArchive> archive = TryOpenArchive(*manager, path);
    Require(archive);
    Bstr current;
    Check(archive->get_format(current.put()));
    if (EqualsIgnoringAsciiCase(current.str(), format)) return;

    const std::wstring work = MakeUniquePath(RemoveExtension(base), true);
    Require(CreateDirectories(work));
    const SafeArray everything = MakeList(std::vector<std::wstring>());
    Check(
        archive->Decompress(Bstr(L"").get(), Bstr(work).get(), everything.get(), ConfirmationOff));
    archive.reset();

    std::wstring result = work;
    if (format != kFolderFormat) {
        result = MakeUniquePath(AddExtension(RemoveExtension(base), L"." + format, true), false);
        Check(OpenForWriting(*manager, result)
                  ->Compress(Bstr(L"").get(), Bstr(work).get(), everything.get(),
                             CompressNewArchive));
        Check(DeleteWorkFolder(work));
        NotifyCreated(result);
    }
    if (deleteSource) Check(ShellDelete(path, true));
    OpenAutomatically(selection.isContextMenu, L"Converted", result);
}

void ConvertFolder(const MenuSelection& selection, const std::wstring& path,
                   const std::wstring& base, const std::wstring& format, bool deleteSource) {
    const std::wstring result = MakeUniquePath(base + L"." + format, false);
    const SafeArray names = MakeList(std::vector{GetFileName(path)});
    Check(OpenForWriting(*GetManager(), result)
              ->Compress(Bstr(L"").get(), Bstr(RemoveFileSpec(path)).get(), names.get(),
                         CompressNewArchive));
    NotifyCreated(result);
    // The new archive would go with the folder.
    if (deleteSource && !IsPathUnder(result, path)) Check(ShellDelete(path, true));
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
        const HRESULT result = Try([&] {
            const std::wstring base =
                selection.folder.empty() ? path : JoinPath(selection.folder, GetFileName(path));
            if (!IsFolder(path)) return ConvertArchive(selection, path, base, format, deleteSource);
            if (format != kFolderFormat) ConvertFolder(selection, path, base, format, deleteSource);
        });
        if (FAILED(result)) failed.Add(path);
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

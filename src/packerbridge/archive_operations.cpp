#include <functional>
#include <optional>
#include <set>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "packerbridge/archive.h"
#include "packerbridge/plugin_files.h"
#include "platform/file.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

// The masks stand for the levels below a folder; an archiver that does not descend by itself is
// given one for each level of the tree, and at least five.
constexpr size_t kLeastMaskLevels = 5;

std::wstring Slashes(std::wstring text) {
    std::ranges::replace(text, L'/', L'\\');
    return text;
}

// Folders on disk, once each, even where a junction leads back up the tree.
class FolderWalk {
public:
    // False when the folder was walked before.
    bool Enter(const std::wstring& folder) {
        const Handle handle(NullIfInvalid(
            CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
        BY_HANDLE_FILE_INFORMATION information;
        Require(handle && GetFileInformationByHandle(handle.get(), &information));
        const uint64_t index =
            (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
        return visited_.emplace(information.dwVolumeSerialNumber, index).second;
    }

    // The depth of the deepest member below the folder, 1 for its own members.
    size_t Depth(const std::wstring& folder) {
        size_t depth = 0;
        if (!Enter(folder)) return depth;
        for (const FolderEntry& entry : ListFolder(folder)) {
            depth = std::max<size_t>(depth, 1);
            if (entry.IsFolder()) depth = std::max(depth, 1 + Depth(JoinPath(folder, entry.name)));
        }
        return depth;
    }

private:
    std::set<std::pair<DWORD, uint64_t>> visited_;
};

// Whether everything below `source` arrived at `copy`. The shell may leave out a file that it
// cannot read and still report success.
bool ArrivedWhole(const std::wstring& source, const std::wstring& copy, FolderWalk& walk) {
    if (!IsFolder(source)) {
        const auto size = FileSize(source);
        return size && !IsFolder(copy) && FileSize(copy) == size;
    }
    if (!IsFolder(copy)) return false;
    if (!walk.Enter(source)) return true;
    return std::ranges::all_of(ListFolder(source), [&](const FolderEntry& entry) {
        return ArrivedWhole(JoinPath(source, entry.name), JoinPath(copy, entry.name), walk);
    });
}

// Sets a file aside while it lives, and puts it back unless told that it may go.
class SetAside {
public:
    explicit SetAside(std::wstring path) : path_(std::move(path)) {
        aside_ = MakeUniquePath(path_ + L".old", false);
        Require(MoveFileExW(path_.c_str(), aside_.c_str(), 0));
    }
    ~SetAside() {
        if (kept_) {
            if (PathExists(path_)) DeleteFileW(path_.c_str());
            MoveFileExW(aside_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

    // The operation succeeded: the old file goes, a read-only one too, since it was to be
    // replaced. One that still cannot be deleted waits where it was set aside: what the operation
    // made is never given up for it, and the operation has succeeded.
    void Drop() {
        kept_ = false;
        SetFileAttributesW(aside_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(aside_.c_str());
    }

private:
    std::wstring path_;
    std::wstring aside_;
    bool kept_ = true;
};

// Moves a file or folder to a path, merging folders. An existing file is replaced only when
// `replace` is set; otherwise the shell asks the user. False when anything stayed behind.
bool MoveInto(const std::wstring& source, const std::wstring& destination, bool replace) {
    if (IsFolder(source)) {
        if (!PathExists(destination)) return MoveFileExW(source.c_str(), destination.c_str(), 0);
        if (!IsFolder(destination)) return false;
        bool moved = true;
        for (const FolderEntry& entry : ListFolder(source)) {
            moved &=
                MoveInto(JoinPath(source, entry.name), JoinPath(destination, entry.name), replace);
        }
        return moved && RemoveDirectoryW(source.c_str());
    }
    if (!PathExists(destination) || replace) {
        return MoveFileExW(source.c_str(), destination.c_str(),
                           MOVEFILE_COPY_ALLOWED | (replace ? MOVEFILE_REPLACE_EXISTING : 0));
    }
    // A copy, since the shell asks before it replaces a file by a copy; the work folder goes
    // afterwards anyway.
    const std::wstring sources[] = {source}, destinations[] = {destination};
    return SUCCEEDED(
        MoveOrCopyFiles(sources, destinations, {.copy = true, .confirmReplacing = true}));
}

bool IsSingleName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/:") == name.npos;
}

// A name of the caller's list: a path below the folder that it is given in. ".", ".." or a path
// that resolves to the folder itself would stand for everything, or for something elsewhere.
bool IsNameBelow(const std::wstring& name) {
    const std::wstring slashed = Slashes(name);
    if (slashed.starts_with(L'\\') || slashed.find(L':') != slashed.npos) return false;
    bool named = false;
    for (const std::wstring& component : SplitString(slashed, L"\\")) {
        if (component == L"..") return false;
        named |= component != L".";
    }
    return named;
}

// The inner folder resolved as paths are, with a trailing backslash; the root is empty.
std::wstring InnerFolder(BSTR folder) {
    return AddBackslash(NormalizePath(ToString(folder)));
}

// A name below an entry: the entry's raw name, without the separator that may end a folder's,
// and the rest.
std::wstring JoinBelowRawName(std::wstring rawName, const std::wstring& rest) {
    if (!rest.empty()) {
        while (rawName.ends_with(L'/') || rawName.ends_with(L'\\')) rawName.pop_back();
    }
    return JoinWithBackslash(rawName, rest);
}

// Whether a raw name, sent as it stands, names the folder at `path` below the folder that an
// archiver runs in: in another case, with other separators or "." components, and nothing that
// leads elsewhere.
bool IsSameFolderOnDisk(const std::wstring& rawName, const std::wstring& path) {
    std::wstring name = Slashes(rawName);
    while (name.ends_with(L'\\')) name.pop_back();
    if (name.empty() || name.starts_with(L'\\') || name.find(L':') != name.npos) return false;
    std::wstring resolved;
    for (size_t start = 0; start <= name.size();) {
        const size_t end = std::min(name.find(L'\\', start), name.size());
        const std::wstring component = name.substr(start, end - start);
        if (component.empty() || component == L"..") return false;
        if (component != L".") resolved = JoinWithBackslash(resolved, component);
        start = end + 1;
    }
    return EqualsIgnoringCase(resolved, path);
}

// The raw names of a listing as an archiver is told them, normalised as paths are, with every
// folder above them: what a command can be seen to have made or left. Case is folded as the file
// system folds it.
class RawNames {
public:
    explicit RawNames(const Listing& listing) {
        const EntryStore& entries = *listing.entries;
        for (size_t index = 0; index < entries.size(); ++index) {
            std::wstring name = NormalizePath(Slashes(std::wstring(entries.RawName(index))));
            while (!name.empty() && names_.insert(name).second) {
                const size_t separator = name.find_last_of(L'\\');
                name.resize(separator == name.npos ? 0 : separator);
            }
        }
    }
    bool Holds(const std::wstring& name) const {
        return names_.contains(NormalizePath(Slashes(name)));
    }

private:
    std::set<std::wstring, LessIgnoringCase> names_;
};

// Fails unless the list is empty, naming what the command asked and did not get.
void RequireNone(const std::vector<std::wstring>& missing) {
    if (!missing.empty()) FailNaming(missing);
}

}  // namespace

void Archive::AddMasks(FileList& list, const std::wstring& folder, size_t levels) {
    std::wstring mask = L"*";
    for (size_t level = 0; level < levels; ++level, mask += L"\\*") {
        list.Add(JoinWithBackslash(folder, mask), true);
    }
}

Archive::FileList Archive::PrepareFileList(const std::wstring& section, const std::wstring& base,
                                           SAFEARRAY* files, const std::wstring& workFolder) {
    const bool autoRecursive = definition_.GetFormatInteger(L"AutoRecursive", section) != 0;
    const bool useWildCard = definition_.GetFormatInteger(L"UseWildCard", section) != 0;
    const std::vector<std::wstring> names = ListFileNames(files);
    const auto listing = LoadEntries();
    FileList list;
    const auto add = [&](const std::wstring& name) {
        if (section == L"Compress") {
            ListDiskFiles(*listing, workFolder, name, autoRecursive, useWildCard, list);
        } else {
            ListArchiveFiles(*listing, name, autoRecursive, useWildCard, list);
        }
    };
    if (names.empty()) add(RemoveBackslash(base));
    for (const std::wstring& name : names) {
        Require(IsNameBelow(name));
        add(JoinWithBackslash(base, name));
    }
    return list;
}

void Archive::ListArchiveFiles(const Listing& listing, const std::wstring& name, bool autoRecursive,
                               bool useWildCard, FileList& list) const {
    const std::wstring path = NormalizePath(name);
    std::wstring named;
    if (!path.empty()) {
        const size_t entry = listing.Find(path);
        Require(entry != PathIndex::npos);
        named = Slashes(std::wstring(listing.entries->RawName(entry)));
        list.Add(named);
        if (!listing.entries->IsFolder(entry)) return;
    }
    if (useWildCard) {
        const size_t levels = listing.Depth(path);
        AddMasks(list, named, autoRecursive ? 1 : std::max(levels, kLeastMaskLevels));
        return;
    }
    if (autoRecursive) return;
    // Each entry is named, so one that the listing had to leave out cannot be.
    Require(!listing.CoversUnnamed(path));
    if (const std::vector<size_t>* children = listing.Children(path)) {
        for (const size_t index : *children) {
            ListArchiveFiles(listing, std::wstring(listing.entries->Path(index)), false, false,
                             list);
        }
    }
}

void Archive::ListDiskFiles(const Listing& listing, const std::wstring& workFolder,
                            const std::wstring& name, bool autoRecursive, bool useWildCard,
                            FileList& list) const {
    const std::wstring relative = Slashes(name);
    const std::wstring full =
        relative.empty() ? RemoveBackslash(workFolder) : JoinPath(workFolder, relative);
    Require(relative.empty() || PathExists(full));
    const std::wstring named = ToArchiveName(listing, relative, true);
    if (!named.empty()) list.Add(named);
    if (!relative.empty() && !IsFolder(full)) return;

    FolderWalk walk;
    if (useWildCard) {
        const size_t levels = autoRecursive ? 1 : std::max(walk.Depth(full), kLeastMaskLevels);
        AddMasks(list, named, levels);
        return;
    }
    if (autoRecursive) return;
    const std::function<void(const std::wstring&, const std::wstring&)> listMembers =
        [&](const std::wstring& member, const std::wstring& folder) {
            if (!walk.Enter(folder)) return;
            for (const FolderEntry& entry : ListFolder(folder)) {
                const std::wstring inner = JoinWithBackslash(member, entry.name);
                list.Add(ToArchiveName(listing, inner, true));
                if (entry.IsFolder()) listMembers(inner, JoinPath(folder, entry.name));
            }
        };
    listMembers(relative, full);
}

std::wstring Archive::ToArchiveName(const Listing& listing, std::wstring path, bool onDisk) const {
    std::wstring rest;
    while (!path.empty()) {
        if (const size_t entry = listing.Find(path); entry != PathIndex::npos) {
            const std::wstring raw(listing.entries->RawName(entry));
            // A file on disk is named by its path below the folder the archiver runs in, where
            // it is staged at the Path. The archiver files it under the name as sent, so only a
            // raw name that is that path on disk serves; the Path in its place would file the
            // entry under a new folder beside the one shown ("d" beside "../d"), so the folder
            // cannot be added to.
            if (onDisk && !IsSameFolderOnDisk(raw, path))
                FailNaming({std::wstring(listing.entries->Path(entry))});
            return JoinBelowRawName(raw, rest);
        }
        rest = rest.empty() ? GetFileName(path) : JoinWithBackslash(GetFileName(path), rest);
        const std::wstring parent = RemoveFileSpec(path);
        if (EqualsIgnoringCase(parent, path)) break;
        path = parent;
    }
    return path.empty() ? rest : JoinWithBackslash(path, rest);
}

namespace {

// A program that ran in the folder may still hold it for a moment after it ended: the folder is
// removed again until it goes. Names that the shell cannot delete, such as one that ends in a
// blank, go too.
void RemoveWorkFolder(const std::wstring& work) {
    for (int attempt = 0; attempt < 50 && !DeleteTree(work); ++attempt) Sleep(20);
}

// The file entries that a request covers, below the inner folder (Paths, "" for all), missing
// from the destination at the paths that the folder shows, or there with another size. Each is
// tested as that file, never as a device that its name may also stand for.
std::vector<std::wstring> MissingFiles(const Listing& listing, const std::wstring& inner,
                                       const std::vector<std::wstring>& covered,
                                       const std::wstring& destination) {
    const EntryStore& entries = *listing.entries;
    const std::wstring root = FilePathBelow(destination) + L'\\';
    std::vector<std::wstring> missing;
    const auto check = [&](size_t index) {
        if (entries.IsFolder(index)) return;
        const std::wstring_view path = entries.Path(index);
        const std::wstring at = root + std::wstring(path.substr(inner.size()));
        WIN32_FILE_ATTRIBUTE_DATA data;
        const bool isFile = GetFileAttributesExW(at.c_str(), GetFileExInfoStandard, &data) &&
                            !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        // A listing may give no size, and a field holds only the low part of a large one.
        const int32_t listed = entries.Fields(index).originalSize;
        if (!isFile || (listed > 0 && data.nFileSizeLow != static_cast<uint32_t>(listed)))
            missing.emplace_back(path);
    };
    const std::function<void(const std::wstring&)> walk = [&](const std::wstring& path) {
        if (path.empty()) {
            for (size_t index = 0; index < entries.size(); ++index) check(index);
            return;
        }
        const size_t entry = listing.Find(path);
        if (entry == PathIndex::npos) {
            // A folder that only its members make.
            if (const std::vector<size_t>* children = listing.Children(path)) {
                for (const size_t index : *children) walk(std::wstring(entries.Path(index)));
            } else {
                missing.push_back(path);
            }
            return;
        }
        check(entry);
        if (const std::vector<size_t>* children = listing.Children(path)) {
            for (const size_t index : *children) walk(std::wstring(entries.Path(index)));
        }
    };
    for (const std::wstring& path : covered) walk(path);
    return missing;
}

}  // namespace

STDMETHODIMP Archive::Decompress(BSTR inFolder, BSTR outFolder, SAFEARRAY* files, LONG flags) {
    return Entry([&] {
        if (!IsSupported(OperationDecompress, flags)) return E_NOTIMPL;
        const std::wstring inner = InnerFolder(inFolder);
        const std::wstring destination = ToString(outFolder);

        // An empty path would be the process's current folder.
        Require(!destination.empty());
        // Entries whose names would land outside the destination are not extracted, nor those
        // whose names are not known.
        const auto listing = LoadEntries();
        const std::vector<std::wstring> names = ListFileNames(files);
        // Such a refusal names what was asked for, the archive itself for all of it.
        const auto refuse = [&](const std::wstring& asked) {
            FailNaming({asked.empty() ? GetFileName(path_) : asked});
        };
        const auto refuseCovered = [&](const std::wstring& name) {
            const std::wstring path = NormalizePath(name);
            if (listing->CoversUnsafe(path) || listing->CoversUnnamed(path)) refuse(path);
        };
        if (names.empty()) refuseCovered(RemoveBackslash(inner));
        for (const std::wstring& name : names) refuseCovered(JoinWithBackslash(inner, name));

        const FileList list = PrepareFileList(L"Decompress", inner, files, {});
        CheckNames(L"Decompress", list);
        // The archiver finds entries by their raw names, so a name or a mask may reach an unsafe
        // entry whose Path lies elsewhere; an empty list reaches every entry.
        if (list.names.empty() && list.masks.empty() && listing->NamesUnsafe(L"")) refuse(L"");
        for (const auto* names : {&list.names, &list.masks}) {
            for (const std::wstring& name : *names) {
                if (listing->NamesUnsafe(name)) refuse(name);
            }
        }
        // A program runs in the folder, which must therefore exist before it.
        std::wstring work = RemoveBackslash(destination);
        if (inner.empty()) {
            Require(CreateDirectories(work));
        } else {
            work = CreateWorkFolder(work);
        }
        const ScopeExit removeWork([&] {
            if (!inner.empty()) RemoveWorkFolder(work);
        });
        const std::wstring dir = AddBackslash(work);
        CommandValues values;
        values.Set(L"ARCHIVE", path_);
        values.Set(L"DIR", dir);
        values.Set(L"FILENAMES", list.Text());
        Run(L"Decompress", std::move(values), flags, dir);
        // Every file that the request covers must be seen where the folder shows it.
        std::vector<std::wstring> covered;
        if (names.empty()) covered.push_back(RemoveBackslash(inner));
        for (const std::wstring& name : names)
            covered.push_back(NormalizePath(JoinWithBackslash(inner, name)));
        const auto extractedMissing = [&](const std::wstring& folder) {
            return MissingFiles(*listing, inner, covered, folder);
        };
        if (inner.empty()) {
            RequireNone(extractedMissing(destination));
            return S_OK;
        }
        const std::wstring extracted = JoinPath(dir, inner);
        Require(IsPathUnder(extracted, work));
        Require(CreateDirectories(destination));
        // Existing files are replaced unasked only when the caller said so.
        const bool replace = (flags & ConfirmationMask) == ConfirmationOff;
        bool moved = true;
        for (const FolderEntry& entry : ListFolder(extracted)) {
            moved &= MoveInto(JoinPath(extracted, entry.name), JoinPath(destination, entry.name),
                              replace);
        }
        Require(moved);
        RequireNone(extractedMissing(destination));
        return S_OK;
    });
}

STDMETHODIMP Archive::Compress(BSTR inFolder, BSTR outFolder, SAFEARRAY* files, LONG flags) {
    return Entry([&] {
        // Once the listing of the changed archive is read back, its cache file is kept.
        bool readBack = false;
        const ScopeExit discard([&] { readBack ? ForgetEntries() : DiscardEntries(); });
        {
            const File existing = File::OpenForReading(path_);
            uint64_t size = 1;
            if (existing && SUCCEEDED(Try([&] { size = existing.Size(); })) && size == 0)
                flags |= CompressNewArchive;
        }
        if (!IsSupported(OperationCompress, flags)) return E_NOTIMPL;
        const std::wstring inner = InnerFolder(inFolder);
        const std::wstring source = RemoveBackslash(ToString(outFolder));
        // An empty path would be the process's current folder.
        Require(!source.empty() && IsFolder(source));
        // The old archive is put back unless the new one is made.
        std::optional<SetAside> old;
        if ((flags & CompressNewArchive) && PathExists(path_)) old.emplace(path_);

        std::wstring base = source;
        std::wstring work;
        const ScopeExit removeWork([&] {
            if (!work.empty()) RemoveWorkFolder(work);
        });
        if (!inner.empty()) {
            work = CreateWorkFolder(path_);
            const std::wstring staged = JoinPath(work, inner);
            // Copies replace what is there unasked: nothing is staged outside the work folder.
            Require(IsPathUnder(staged, work));
            Require(CreateDirectories(staged));
            std::vector<std::wstring> names = ListFileNames(files);
            // An empty list is every file of the source folder.
            if (names.empty()) {
                for (const FolderEntry& entry : ListFolder(source)) names.push_back(entry.name);
            }
            std::vector<std::wstring> sources, destinations;
            for (const std::wstring& name : names) {
                Require(IsNameBelow(name));
                sources.push_back(JoinPath(source, name));
                destinations.push_back(JoinPath(staged, name));
                Require(IsPathUnder(destinations.back(), staged));
            }
            Check(MoveOrCopyFiles(sources, destinations,
                                  {.copy = true, .multipleDestinations = true}));
            FolderWalk walk;
            for (size_t index = 0; index < sources.size(); ++index) {
                Require(ArrivedWhole(sources[index], destinations[index], walk));
            }
            base = work;
        }
        const std::wstring dir = AddBackslash(base);
        const FileList list = PrepareFileList(L"Compress", inner, files, dir);
        CheckNames(L"Compress", list);
        CommandValues values;
        values.Set(L"ARCHIVE", path_);
        values.Set(L"DIR", dir);
        values.Set(L"FILENAMES", list.Text());
        // A new archive that the run began and did not finish is not left behind; one that was
        // set aside comes back in its place.
        bool running = true;
        const ScopeExit removeHalfMade([&] {
            if (running && !old && (flags & CompressNewArchive) && PathExists(path_))
                DeleteFileW(path_.c_str());
        });
        Run(L"Compress", std::move(values), flags, dir);
        // The archiver's word is not enough: the archive must hold every name that it was given,
        // and with masks at least the folders that they stand for.
        Require(PathExists(path_) && !IsFolder(path_));
        DiscardEntries();
        readBack = true;
        const RawNames made(*LoadEntries());
        std::vector<std::wstring> missing;
        for (const std::wstring& name : list.names) {
            if (!made.Holds(name)) missing.push_back(name);
        }
        RequireNone(missing);
        running = false;
        if (old) old->Drop();
        return S_OK;
    });
}

STDMETHODIMP Archive::Remove(BSTR inFolder, SAFEARRAY* files, LONG flags) {
    return Entry([&] {
        // Once the listing of the changed archive is read back, its cache file is kept.
        bool readBack = false;
        const ScopeExit discard([&] { readBack ? ForgetEntries() : DiscardEntries(); });
        if (!IsSupported(OperationRemove, flags)) return E_NOTIMPL;
        const std::wstring inner = InnerFolder(inFolder);
        const FileList list = PrepareFileList(L"Remove", inner, files, {});
        CheckNames(L"Remove", list);
        CommandValues values;
        values.Set(L"ARCHIVE", path_);
        values.Set(L"FILENAMES", list.Text());
        Run(L"Remove", std::move(values), flags, RemoveFileSpec(path_));
        // None of the named entries is left, nor anything below a named folder.
        DiscardEntries();
        readBack = true;
        const RawNames left(*LoadEntries());
        std::vector<std::wstring> kept;
        for (const std::wstring& name : list.names) {
            if (left.Holds(name)) kept.push_back(name);
        }
        RequireNone(kept);
        return S_OK;
    });
}

STDMETHODIMP Archive::Rename(BSTR inFolder, BSTR currentName, BSTR newName, LONG flags) {
    return Entry([&] {
        // Once the listing of the changed archive is read back, its cache file is kept.
        bool readBack = false;
        const ScopeExit discard([&] { readBack ? ForgetEntries() : DiscardEntries(); });
        if (!IsSupported(OperationRename, flags)) return E_NOTIMPL;
        const std::wstring folder = NormalizePath(ToString(inFolder));
        const std::wstring name = ToString(newName);
        Require(IsSingleName(name));
        const auto listing = LoadEntries();
        const std::wstring oldPath = NormalizePath(JoinPath(folder, ToString(currentName)));
        const std::wstring newPath = NormalizePath(JoinPath(folder, name));
        const size_t current = listing->Find(oldPath);
        Require(current != PathIndex::npos);
        // Another entry's name is taken; the entry's own, in another case, is not.
        const size_t taken = listing->Find(newPath);
        Require(taken == PathIndex::npos || taken == current);

        CommandValues values;
        values.Set(L"ARCHIVE", path_);
        // No name in quotes ends in a backslash, which the C runtime reads as a quote.
        std::wstring oldName = ToArchiveName(*listing, oldPath);
        while (oldName.ends_with(L'\\')) oldName.pop_back();
        values.Set(L"OLDNAME", oldName);
        // The new name as given: looked up, a name that differs only in case is the old one.
        values.Set(L"NEWNAME", JoinBelowRawName(ToArchiveName(*listing, folder), name));
        CheckNames(L"Rename", L"OLDNAME", {*values.Find(L"OLDNAME")});
        CheckNames(L"Rename", L"NEWNAME", {*values.Find(L"NEWNAME")});
        const std::wstring newName = *values.Find(L"NEWNAME");
        Run(L"Rename", std::move(values), flags, RemoveFileSpec(path_));
        // The new name is there and the old one gone.
        DiscardEntries();
        readBack = true;
        const auto renamed = LoadEntries();
        const RawNames names(*renamed);
        if (!names.Holds(newName)) FailNaming({newName});
        // One name in another case, as the file system folds it: "Ω.txt" and "ω.txt" too.
        if (EqualsIgnoringCase(oldPath, newPath)) {
            // An archiver that took the new name for the old one changed nothing.
            const size_t entry = renamed->Find(newPath);
            if (entry == PathIndex::npos || renamed->entries->Name(entry) != name)
                FailNaming({newName});
        } else if (names.Holds(oldName)) {
            FailNaming({oldName});
        }
        return S_OK;
    });
}

STDMETHODIMP Archive::MakeSFX(BSTR destPath, LONG flags) {
    return Entry([&] {
        if (!IsSupported(OperationMakeSFX, flags)) return E_NOTIMPL;
        std::wstring destination = ToString(destPath);
        if (destination.empty()) destination = RemoveExtension(path_) + L".exe";
        const std::wstring dir = AddBackslash(RemoveFileSpec(destination));
        const std::wstring made = RemoveExtension(JoinPath(dir, GetFileName(path_))) + L".exe";
        const bool moved = !EqualsIgnoringCase(made, destination);
        // A file of the archiver's own name is not the archiver's to overwrite.
        std::optional<SetAside> other;
        if (moved && PathExists(made)) other.emplace(made);

        CommandValues values;
        values.Set(L"ARCHIVE", path_);
        values.Set(L"DIR", dir);
        Run(L"MakeSFX", std::move(values), flags, dir);
        // The archiver's word is not enough: the program must be there.
        Require(PathExists(made) && !IsFolder(made));
        if (moved) Check(MovePath(made, destination, false));
        return S_OK;
    });
}

}  // namespace quillbox

// Looking at folders, and deleting, moving and copying files through the shell.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

bool PathExists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
// Nothing when the file cannot be asked.
std::optional<uint64_t> FileSize(const std::wstring& path);

struct FolderEntry {
    std::wstring name;
    DWORD attributes;

    bool IsFolder() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }
};

// The matches in the file system's order, without "." and "..". Only long names are matched. A
// folder that does not exist has none; one that cannot be read throws, since it is not known to be
// empty.
std::vector<FolderEntry> ListFolder(const std::wstring& folder, std::wstring_view pattern = L"*");

// The path of `relative` below `folder` as the file system holds it: in the "\\?\" form, which
// keeps a last component that names a device (con.txt, aux.c) or ends in a dot or blank as a file's
// name rather than resolving it.
std::wstring FilePathBelow(const std::wstring& folder, std::wstring_view relative = {});

// Removes a file or a folder with everything in it, names that the shell cannot delete (a trailing
// blank, a device's name) too. A junction goes, not what it leads to. True when nothing is left.
bool DeleteTree(const std::wstring& path);

// Also makes the missing parents.
bool CreateDirectories(const std::wstring& path);

// Deletes the plain files of the folder whose names start with `stem`, end with `extension` and
// pass `isOurs`, and that were last written more than ten minutes ago, or as far ahead, as after a
// clock set back: hand-over files of ours that nobody will take any more. A file that someone
// holds open without sharing its deletion stays, and so do folders and links.
void RemoveAbandonedFiles(const std::wstring& folder, std::wstring_view stem,
                          std::wstring_view extension, bool (*isOurs)(std::wstring_view name));

// The path itself when it is free, else "name (2).ext", "name (3).ext" and so on.
std::wstring MakeUniquePath(const std::wstring& path, bool isFolder);

// The shell's operations show nothing, and answer E_FAIL when they failed or were aborted. They
// refuse a path that is empty, holds a wildcard or is too long for the shell. An empty list is
// nothing to do.
HRESULT ShellDeleteFiles(std::span<const std::wstring> paths, bool allowUndo) noexcept;
HRESULT ShellDelete(const std::wstring& path, bool allowUndo) noexcept;
// To the recycle bin; where the bin cannot take it (a volume without one, a file larger than the
// bin), the shell asks the user before it deletes for good. E_FAIL when the user said no.
HRESULT ShellRecycle(const std::wstring& path) noexcept;

struct TransferOptions {
    bool copy = false;
    // Each source has its own destination, position by position.
    bool multipleDestinations = false;
    bool allowUndo = false;
    // Lets the shell ask before it replaces a file.
    bool confirmReplacing = false;
};

HRESULT MoveOrCopyFiles(std::span<const std::wstring> sources,
                        std::span<const std::wstring> destinations,
                        const TransferOptions& options) noexcept;
HRESULT MovePath(const std::wstring& source, const std::wstring& destination,
                 bool allowUndo) noexcept;

}  // namespace quillbox

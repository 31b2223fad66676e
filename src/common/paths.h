// Paths as text; nothing here looks at the disk. A result longer than kMaxPathLength throws
// kPathTooLong: cut short, it would name another file.
#pragma once

#include <string>
#include <string_view>

#include "platform/module.h"

namespace quillbox {

// Joins with one backslash and resolves "." and "..". As with the shell's PathAppend, a `more`
// that names a drive or a server replaces `path`, so the result need not lie under `path`.
std::wstring JoinPath(std::wstring_view path, std::wstring_view more);

// The empty path stays empty, and a root keeps its backslash.
std::wstring AddBackslash(std::wstring_view path);
std::wstring RemoveBackslash(std::wstring_view path);

std::wstring GetFileName(std::wstring_view path);
std::wstring RemoveFileSpec(std::wstring_view path);

// With its dot. As in the shell, what holds a blank is no extension.
std::wstring GetExtension(std::wstring_view path);
std::wstring RemoveExtension(std::wstring_view path);
// Adds the extension when the path has none, or in any case with `append`.
std::wstring AddExtension(std::wstring_view path, std::wstring_view extension, bool append);

std::wstring QuoteSpaces(std::wstring_view path);

// Backslashes for slashes, no "." or ".." component, no trailing backslash.
std::wstring NormalizePath(std::wstring_view path);

// Whether the path lies below the folder, ignoring case as the file system does: "C:\\ω\\x" lies
// below "C:\\Ω". A folder is not under itself.
bool IsPathUnder(std::wstring_view path, std::wstring_view folder);

std::wstring GetModuleFolder(HMODULE module = ThisModule());
// Ends with a backslash.
std::wstring GetTempFolder();
std::wstring GetSystemFolder();
// Resolved against the current folder.
std::wstring GetFullPath(const std::wstring& path);

// A name in the user's Local namespace for a kernel object that stands for a file: the same, in
// every process of the user, 32-bit and 64-bit alike, for every spelling of its path that names
// the same file (relative or full, short or long, in any letter case). A path does not fit an
// object's name, so its hash stands for it: two files of one hash share the object.
std::wstring FileObjectName(std::wstring_view kind, const std::wstring& path);

}  // namespace quillbox

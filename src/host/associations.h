// The registry entries that bind an archive format, or one of the shell's own types, to us.
#pragma once

#include <windows.h>

#include <string>

namespace quillbox {

inline constexpr wchar_t kAppId[] = L"{885ED139-C051-43C6-8937-BD45159E101C}";

// The targets that are not formats.
inline constexpr const wchar_t* kShellTargets[] = {L"folder", L"drive", L"directory", L"file",
                                                   L"exe"};

// The AssociationFlags that are registered for a format or one of the kShellTargets.
LONG ReadAssociation(const std::wstring& target);

// Registers exactly those of the flags that the target accepts, and restores what the others had
// replaced. False when they were registered already; throws when a write fails.
bool WriteAssociation(const std::wstring& target, LONG flags);

// Whether this is one of the file types under which we, or an earlier version, once put all
// formats.
bool IsOwnProgId(const std::wstring& progId);

// The folder class of a format: CompressedFolder's identifier, ending in the format's first bytes.
std::wstring MakeFormatClsid(const std::wstring& format);

}  // namespace quillbox

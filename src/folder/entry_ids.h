// The item ID lists that name entries inside an archive: one item per path component, each the
// component's name in UTF-16 with its zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/owners.h"

namespace quillbox {

// Backslashes and slashes both separate; empty components are dropped.
IdList PathToPidl(std::wstring_view path);

// The names joined with backslashes. The shell hands back lists that it stored or that belong to
// others, so every item is read within its own size: an item that is cut short, holds no name,
// holds a separator or makes the path too long gives nothing.
std::optional<std::wstring> PidlToPath(LPCITEMIDLIST list);
// The same, appended to `path` with a backslash between; false, and `path` undefined, for a list
// that is not ours. For the lookups that run for every cell the shell shows.
bool AppendPidlToPath(LPCITEMIDLIST list, std::wstring& path);

// The items of both, and one terminator.
IdList AppendPidl(LPCITEMIDLIST first, LPCITEMIDLIST second);

// h = h * 33 + byte, the byte upper-cased for ASCII letters and read as signed.
uint32_t HashPath(std::string_view ansiPath);

}  // namespace quillbox

// The item ID lists that name entries inside an archive: one item per path component, each the
// component's name in UTF-16 with its zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/module.h"
#include "platform/owners.h"

namespace quillbox {

// Backslashes and slashes both separate; empty components are dropped.
IdList PathToPidl(std::wstring_view path);
// The same in two steps, for lists that are kept in a buffer of their own: the size of the list
// with its terminator, and its bytes written to `bytes`, which holds that many.
size_t PidlSizeOfPath(std::wstring_view path);
void WritePidlOfPath(std::wstring_view path, BYTE* bytes);

// The names joined with backslashes, "." and ".." resolved as AppendPidlToPath does. The shell
// hands back lists that it stored or that belong to others, so every item is read within its own
// size: an item that is cut short, holds no name, holds a separator or makes the path too long
// gives nothing.
std::optional<std::wstring> PidlToPath(LPCITEMIDLIST list);
// A path of at most kMaxPathLength units that needs no allocation, for the lookups that run for
// every cell that the shell shows.
class PathBuffer {
public:
    // False when the path would grow too long.
    bool Append(std::wstring_view text);
    // The same for UTF-16 units that need not be aligned.
    bool AppendUnits(const void* units, size_t count);
    // Takes off the last component; nothing happens to the empty path.
    void RemoveLast();
    std::wstring_view view() const { return {units_.data(), size_}; }

private:
    std::array<wchar_t, kMaxPathLength> units_;
    size_t size_ = 0;
};

// PidlToPath appended to `path`, with a backslash between; false, and `path` undefined, for a list
// that is not ours. A "." item names the path so far and a ".." item its parent, which never
// climbs above the empty path: no list leads out of the archive.
bool AppendPidlToPath(LPCITEMIDLIST list, PathBuffer& path);

// Whether the list is ours and names an entry below the folder item by item: one item at least,
// and none of them "." or "..", which name the folder or its parent.
bool NamesEntriesOnly(LPCITEMIDLIST list);

// Whether a name can be the one item of a child's list: not empty, neither "." nor "..", and
// without a separator.
bool IsEntryName(std::wstring_view name);

// The items of both, and one terminator.
IdList AppendPidl(LPCITEMIDLIST first, LPCITEMIDLIST second);

// h = h * 33 + byte, the byte upper-cased for ASCII letters and read as signed.
uint32_t HashPath(std::string_view ansiPath);

}  // namespace quillbox

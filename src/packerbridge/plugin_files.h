// Joining the names that go onto an archiver's command line.
#pragma once

#include <string>
#include <string_view>

#include "common/paths.h"

namespace quillbox {

// Exactly one backslash between the parts; an empty second part leaves the first as it is, and an
// empty first part adds no backslash. Nothing is resolved.
inline std::wstring JoinWithBackslash(std::wstring_view first, std::wstring_view second) {
    if (second.empty()) return std::wstring(first);
    if (second.starts_with(L'\\')) return RemoveBackslash(first) + std::wstring(second);
    return AddBackslash(first) + std::wstring(second);
}

}  // namespace quillbox

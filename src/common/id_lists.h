// The shell's item ID lists as blocks of memory.
#pragma once

#include <string>
#include <string_view>

#include "platform/owners.h"

namespace quillbox {

// In bytes, with the terminator; 0 for null.
size_t GetIdListSize(LPCITEMIDLIST list);

// The list's items without the terminator.
std::string_view IdListItems(LPCITEMIDLIST list);
// A list made of these items and a terminator.
IdList MakeIdList(std::string_view items);

// Null for null.
IdList CloneIdList(LPCITEMIDLIST list);
void AppendIdList(IdList& holder, LPCITEMIDLIST list);

// The file-system path of an absolute list; empty when it has none.
std::wstring GetIdListPath(LPCITEMIDLIST list);

}  // namespace quillbox

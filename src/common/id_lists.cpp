#include "common/id_lists.h"

#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/module.h"

namespace quillbox {
namespace {

constexpr size_t kTerminatorSize = sizeof(USHORT);

}  // namespace

size_t GetIdListSize(LPCITEMIDLIST list) {
    return list ? IdListItems(list).size() + kTerminatorSize : 0;
}

std::string_view IdListItems(LPCITEMIDLIST list) {
    if (!list) return {};
    const auto* bytes = reinterpret_cast<const char*>(list);
    size_t size = 0;
    while (const USHORT itemSize = reinterpret_cast<LPCITEMIDLIST>(bytes + size)->mkid.cb) {
        size += itemSize;
    }
    return {bytes, size};
}

IdList MakeIdList(std::string_view items) {
    auto* bytes = static_cast<char*>(CoTaskMemAlloc(items.size() + kTerminatorSize));
    Require(bytes, E_OUTOFMEMORY);
    std::memset(bytes + items.copy(bytes, items.size()), 0, kTerminatorSize);
    return IdList(reinterpret_cast<LPITEMIDLIST>(bytes));
}

IdList CloneIdList(LPCITEMIDLIST list) {
    return list ? MakeIdList(IdListItems(list)) : IdList();
}

void AppendIdList(IdList& holder, LPCITEMIDLIST list) {
    if (list) holder = MakeIdList(std::string(IdListItems(holder.get())).append(IdListItems(list)));
}

std::wstring GetIdListPath(LPCITEMIDLIST list) {
    wchar_t path[kMaxPathLength + 1];
    const bool found = list && SHGetPathFromIDListEx(list, path, std::size(path), GPFIDL_DEFAULT);
    return found ? path : L"";
}

}  // namespace quillbox

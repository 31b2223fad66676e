#include "folder/entry_ids.h"

#include <cstring>

#include "common/id_lists.h"
#include "common/text.h"
#include "platform/module.h"

namespace quillbox {
namespace {

constexpr size_t kSizeField = sizeof(USHORT);

}  // namespace

IdList PathToPidl(std::wstring_view path) {
    std::string items;
    for (const std::wstring& name : SplitString(path, L"\\/")) {
        const size_t size = kSizeField + (name.size() + 1) * sizeof(wchar_t);
        Require(size <= 0xFFFF, kPathTooLong);
        const auto itemSize = static_cast<USHORT>(size);
        items.append(reinterpret_cast<const char*>(&itemSize), kSizeField);
        items.append(reinterpret_cast<const char*>(name.c_str()), (name.size() + 1) * 2);
    }
    return MakeIdList(items);
}

bool AppendPidlToPath(LPCITEMIDLIST list, std::wstring& path) {
    if (!list) return false;
    const auto* item = reinterpret_cast<const BYTE*>(list);
    for (USHORT size; (std::memcpy(&size, item, kSizeField), size != 0); item += size) {
        if (size < kSizeField + 2 * sizeof(wchar_t) || size % 2 != 0) return false;
        const size_t units = (size - kSizeField) / sizeof(wchar_t);
        const size_t start = path.size();
        if (start != 0) path += L'\\';
        const size_t nameStart = path.size();
        path.resize(nameStart + units);
        std::memcpy(path.data() + nameStart, item + kSizeField, units * sizeof(wchar_t));
        const size_t end = path.find(L'\0', nameStart);
        if (end == nameStart || end == path.npos) return false;
        path.resize(end);
        if (path.find_first_of(L"\\/", nameStart) != path.npos) return false;
        if (path.size() > kMaxPathLength) return false;
    }
    return true;
}

std::optional<std::wstring> PidlToPath(LPCITEMIDLIST list) {
    std::wstring path;
    if (!AppendPidlToPath(list, path)) return std::nullopt;
    return path;
}

IdList AppendPidl(LPCITEMIDLIST first, LPCITEMIDLIST second) {
    return MakeIdList(std::string(IdListItems(first)).append(IdListItems(second)));
}

uint32_t HashPath(std::string_view ansiPath) {
    uint32_t hash = 0;
    for (const char byte : ansiPath) {
        if (byte == '\0') break;
        const char upper = byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
        hash = hash * 33 +
               static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(upper)));
    }
    return hash;
}

}  // namespace quillbox

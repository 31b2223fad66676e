#include "folder/entry_ids.h"

#include <cstring>

#include "common/id_lists.h"
#include "common/text.h"
#include "platform/module.h"

namespace quillbox {
namespace {

constexpr size_t kSizeField = sizeof(USHORT);

// Calls `visit` with each component of the path, in order.
template <class Visit>
void ForEachName(std::wstring_view path, Visit&& visit) {
    constexpr std::wstring_view kSeparators = L"\\/";
    for (size_t start = 0; (start = path.find_first_not_of(kSeparators, start)) != path.npos;) {
        const std::wstring_view name =
            path.substr(start, path.find_first_of(kSeparators, start) - start);
        visit(name);
        start += name.size();
    }
}

}  // namespace

size_t PidlSizeOfPath(std::wstring_view path) {
    size_t total = kSizeField;
    ForEachName(path, [&](std::wstring_view name) {
        const size_t size = kSizeField + (name.size() + 1) * sizeof(wchar_t);
        Require(size <= 0xFFFF, kPathTooLong);
        total += size;
    });
    return total;
}

void WritePidlOfPath(std::wstring_view path, BYTE* bytes) {
    ForEachName(path, [&](std::wstring_view name) {
        const auto size = static_cast<USHORT>(kSizeField + (name.size() + 1) * sizeof(wchar_t));
        std::memcpy(bytes, &size, kSizeField);
        std::memcpy(bytes + kSizeField, name.data(), name.size() * sizeof(wchar_t));
        std::memset(bytes + size - sizeof(wchar_t), 0, sizeof(wchar_t));
        bytes += size;
    });
    std::memset(bytes, 0, kSizeField);
}

IdList PathToPidl(std::wstring_view path) {
    // Measured first, so that the list is made in its one block without a copy.
    const size_t total = PidlSizeOfPath(path);
    auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(total));
    Require(bytes, E_OUTOFMEMORY);
    IdList list(reinterpret_cast<LPITEMIDLIST>(bytes));
    WritePidlOfPath(path, bytes);
    return list;
}

bool PathBuffer::Append(std::wstring_view text) {
    if (text.size() > units_.size() - size_) return false;
    size_ += text.copy(units_.data() + size_, text.size());
    return true;
}

bool PathBuffer::AppendUnits(const void* units, size_t count) {
    if (count > units_.size() - size_) return false;
    std::memcpy(units_.data() + size_, units, count * sizeof(wchar_t));
    size_ += count;
    return true;
}

void PathBuffer::RemoveLast() {
    const size_t separator = view().find_last_of(L'\\');
    size_ = separator == std::wstring_view::npos ? 0 : separator;
}

namespace {

// Calls `visit` with each item's name: its UTF-16 units, which need not be aligned, and their
// count. False for a list that is not ours, or when `visit` answers false.
template <class Visit>
bool ForEachItem(LPCITEMIDLIST list, Visit&& visit) {
    if (!list) return false;
    const auto* item = reinterpret_cast<const BYTE*>(list);
    for (USHORT size; (std::memcpy(&size, item, kSizeField), size != 0); item += size) {
        if (size < kSizeField + 2 * sizeof(wchar_t) || size % 2 != 0) return false;
        // Read within the item only, unit by unit.
        const BYTE* name = item + kSizeField;
        const size_t units = (size - kSizeField) / sizeof(wchar_t);
        size_t length = 0;
        wchar_t unit = 0;
        for (; length < units; ++length) {
            std::memcpy(&unit, name + length * sizeof(wchar_t), sizeof unit);
            if (unit == L'\0' || unit == L'\\' || unit == L'/') break;
        }
        if (length == 0 || length == units || unit != L'\0') return false;
        if (!visit(name, length)) return false;
    }
    return true;
}

// 1 for ".", 2 for "..", else 0.
int DotsOf(const BYTE* name, size_t length) {
    if (length > 2) return 0;
    for (size_t index = 0; index < length; ++index) {
        wchar_t unit;
        std::memcpy(&unit, name + index * sizeof(wchar_t), sizeof unit);
        if (unit != L'.') return 0;
    }
    return static_cast<int>(length);
}

}  // namespace

bool AppendPidlToPath(LPCITEMIDLIST list, PathBuffer& path) {
    return ForEachItem(list, [&](const BYTE* name, size_t length) {
        switch (DotsOf(name, length)) {
            case 1:
                return true;
            case 2:
                path.RemoveLast();
                return true;
        }
        if (!path.view().empty() && !path.Append(L"\\")) return false;
        return path.AppendUnits(name, length);
    });
}

bool NamesEntriesOnly(LPCITEMIDLIST list) {
    bool any = false;
    return ForEachItem(list,
                       [&](const BYTE* name, size_t length) {
                           any = true;
                           return DotsOf(name, length) == 0;
                       }) &&
           any;
}

bool IsEntryName(std::wstring_view name) {
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"\\/") == std::wstring_view::npos;
}

std::optional<std::wstring> PidlToPath(LPCITEMIDLIST list) {
    PathBuffer path;
    if (!AppendPidlToPath(list, path)) return std::nullopt;
    return std::wstring(path.view());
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

#include "common/paths.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/text.h"
#include "platform/error.h"

namespace quillbox {
namespace {

constexpr size_t npos = std::wstring_view::npos;

std::wstring WithinLimit(std::wstring path) {
    Require(path.size() <= kMaxPathLength, kPathTooLong);
    return path;
}

bool HasDrive(std::wstring_view path) {
    return path.size() >= 2 && path[1] == L':';
}

bool HasServer(std::wstring_view path) {
    return path.starts_with(L"\\\\");
}

// The length of "C:\", "C:", "\\server\share\" or "\" at the start of the path.
size_t RootLength(std::wstring_view path) {
    if (HasServer(path)) {
        const size_t share = path.find(L'\\', 2);
        const size_t end = share == npos ? npos : path.find(L'\\', share + 1);
        return end == npos ? path.size() : end + 1;
    }
    const size_t drive = HasDrive(path) ? 2 : 0;
    return drive + path.substr(drive).starts_with(L'\\');
}

// Whether the part of a path below its root has nothing to resolve: names one separator apart,
// none of them "." or "..", and at most a separator after the last.
bool IsResolved(std::wstring_view rest) {
    for (size_t start = 0; start < rest.size();) {
        const size_t end = std::min(rest.find(L'\\', start), rest.size());
        const std::wstring_view name = rest.substr(start, end - start);
        if (name.empty() || name == L"." || name == L"..") return false;
        start = end + 1;
    }
    return true;
}

// ".." never leaves a root. At the start of a relative path it stays only with `keepClimbing`.
std::wstring ResolveDots(std::wstring_view path, bool keepClimbing) {
    const size_t rootLength = RootLength(path);
    // Most paths, such as every entry of a large archive, are resolved already.
    if (IsResolved(path.substr(rootLength))) return std::wstring(path);
    std::vector<std::wstring> components;
    for (std::wstring& component : SplitString(path.substr(rootLength), L"\\")) {
        if (component == L".") continue;
        if (component != L"..") {
            components.push_back(std::move(component));
        } else if (!components.empty() && components.back() != L"..") {
            components.pop_back();
        } else if (keepClimbing && rootLength == 0) {
            components.push_back(std::move(component));
        }
    }
    std::wstring resolved(path.substr(0, rootLength));
    resolved += JoinStrings(components, L"\\");
    if (!components.empty() && path.ends_with(L'\\')) resolved += L'\\';
    return resolved;
}

// A trailing separator belongs to the last component.
size_t FileNameOffset(std::wstring_view path) {
    const size_t separator = path.find_last_of(L"\\/", path.find_last_not_of(L"\\/"));
    return separator == npos ? 0 : separator + 1;
}

size_t ExtensionOffset(std::wstring_view path) {
    const size_t last = path.find_last_of(L"\\/ .");
    return last != npos && path[last] == L'.' ? last : path.size();
}

// Calls a function that fills a buffer and returns the length, or the size that it would need.
template <class Query>
std::wstring QueryPath(Query query) {
    wchar_t path[kMaxPathLength + 1];
    const DWORD length = query(std::size(path), path);
    Require(length > 0);
    Require(length <= kMaxPathLength, kPathTooLong);
    return {path, length};
}

// The long form of an existing file, or of the folder of one that is still to be made, so that
// its short name names the same object.
std::wstring LongForm(const std::wstring& path, bool orOfItsFolder = true) {
    std::wstring buffer(path.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetLongPathNameW(path.c_str(), buffer.data(), buffer.size());
        if (size == 0) break;
        if (size < buffer.size()) return buffer.substr(0, size);
        buffer.resize(size);
    }
    const std::wstring folder = RemoveFileSpec(path);
    if (!orOfItsFolder || folder.empty() || folder.size() == path.size()) return path;
    return JoinPath(LongForm(folder, false), GetFileName(path));
}

// As the file system compares names: by the simple upper case of each unit, whatever the locale.
std::wstring FoldCase(const std::wstring& text) {
    if (text.empty()) return text;
    std::wstring folded(text.size(), L'\0');
    const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(),
                                   static_cast<int>(text.size()), folded.data(),
                                   static_cast<int>(folded.size()), nullptr, nullptr, 0);
    Require(size == static_cast<int>(text.size()));
    return folded;
}

}  // namespace

std::wstring JoinPath(std::wstring_view path, std::wstring_view more) {
    if (more.empty()) return WithinLimit(std::wstring(path));
    if (HasDrive(more) || HasServer(more)) return WithinLimit(ResolveDots(more, true));
    if (more.starts_with(L'\\')) more.remove_prefix(1);
    return WithinLimit(ResolveDots(AddBackslash(path).append(more), true));
}

std::wstring AddBackslash(std::wstring_view path) {
    std::wstring result(path);
    if (!result.empty() && !result.ends_with(L'\\')) result += L'\\';
    return WithinLimit(std::move(result));
}

std::wstring RemoveBackslash(std::wstring_view path) {
    const bool isRoot = !HasServer(path) && path.size() == RootLength(path);
    if (!isRoot && path.ends_with(L'\\')) path.remove_suffix(1);
    return std::wstring(path);
}

std::wstring GetFileName(std::wstring_view path) {
    return std::wstring(path.substr(FileNameOffset(path)));
}

std::wstring RemoveFileSpec(std::wstring_view path) {
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == npos) return {};
    const size_t keptRoot = HasServer(path) ? 2 : RootLength(path);
    return std::wstring(path.substr(0, std::max(separator, keptRoot)));
}

std::wstring GetExtension(std::wstring_view path) {
    return std::wstring(path.substr(ExtensionOffset(path)));
}

std::wstring RemoveExtension(std::wstring_view path) {
    return std::wstring(path.substr(0, ExtensionOffset(path)));
}

std::wstring AddExtension(std::wstring_view path, std::wstring_view extension, bool append) {
    std::wstring result(path);
    if (append || ExtensionOffset(path) == path.size()) result += extension;
    return WithinLimit(std::move(result));
}

std::wstring QuoteSpaces(std::wstring_view path) {
    const std::wstring text(path);
    return WithinLimit(path.find(L' ') == npos ? text : L'"' + text + L'"');
}

std::wstring NormalizePath(std::wstring_view path) {
    std::wstring text(path);
    std::ranges::replace(text, L'/', L'\\');
    if (!HasServer(text) && text.starts_with(L'\\')) text.erase(0, 1);
    return WithinLimit(RemoveBackslash(ResolveDots(text, false)));
}

bool IsPathUnder(std::wstring_view path, std::wstring_view folder) {
    const std::wstring inner = NormalizePath(path);
    const std::wstring prefix = AddBackslash(NormalizePath(folder));
    return inner.size() > prefix.size() &&
           EqualsIgnoringCase(std::wstring_view(inner).substr(0, prefix.size()), prefix);
}

std::wstring GetModuleFolder(HMODULE module) {
    return RemoveFileSpec(GetModulePath(module));
}

std::wstring GetTempFolder() {
    return QueryPath(GetTempPathW);
}

std::wstring GetSystemFolder() {
    return QueryPath([](DWORD size, wchar_t* buffer) { return GetSystemDirectoryW(buffer, size); });
}

std::wstring GetFullPath(const std::wstring& path) {
    return QueryPath([&](DWORD size, wchar_t* buffer) {
        return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
    });
}

std::wstring FileObjectName(std::wstring_view kind, const std::wstring& path) {
    const std::wstring key = FoldCase(LongForm(NormalizePath(GetFullPath(path))));
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const wchar_t unit : key) {
        hash = (hash ^ (unit & 0xFF)) * 0x100000001B3ull;
        hash = (hash ^ (unit >> 8)) * 0x100000001B3ull;
    }
    return Format(L"Local\\Quillbox.%s.%08lX%08lX.%lu", std::wstring(kind),
                  static_cast<unsigned long>(hash >> 32), static_cast<unsigned long>(hash),
                  static_cast<unsigned long>(key.size()));
}

}  // namespace quillbox

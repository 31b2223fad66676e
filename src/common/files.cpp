#include "common/files.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "common/paths.h"
#include "common/text.h"
#include "platform/error.h"
#include "platform/owners.h"

namespace quillbox {
namespace {

constexpr FILEOP_FLAGS kUnattended = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;

// Cuts a trailing "(N)" off the stem and returns N, or 0 when there is none.
uint64_t TakeCounter(std::wstring& stem) {
    if (stem.size() < 3 || stem.back() != L')') return 0;
    const size_t open = stem.find_last_not_of(L"0123456789", stem.size() - 2);
    if (open == stem.npos || open == stem.size() - 2 || stem[open] != L'(') return 0;
    const uint64_t counter = std::wcstoul(&stem[open + 1], nullptr, 10);
    stem.erase(open);
    stem.erase(stem.find_last_not_of(L" \t") + 1);
    return counter;
}

// Full paths, because the shell keeps no undo information for relative ones.
std::wstring PackPaths(std::span<const std::wstring> paths) {
    std::wstring packed;
    for (const std::wstring& path : paths) {
        Require(!path.empty() && path.find_first_of({L"*?\0", 3}) == path.npos);
        const std::wstring full = RemoveBackslash(GetFullPath(path));
        Require(full.size() < MAX_PATH);
        packed += full + L'\0';
    }
    return packed;
}

HRESULT RunShellOperation(UINT function, std::span<const std::wstring> sources,
                          std::span<const std::wstring> destinations, FILEOP_FLAGS flags) noexcept {
    if (sources.empty()) return S_OK;
    return Try([&] {
        const std::wstring from = PackPaths(sources);
        const std::wstring to = PackPaths(destinations);
        SHFILEOPSTRUCTW operation{
            .wFunc = function,
            .pFrom = from.c_str(),
            .pTo = to.empty() ? nullptr : to.c_str(),
            .fFlags = flags,
        };
        Require(SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted);
    });
}

// Whether the long name itself matches "*" and "?" in the pattern. The system also matches the
// short name, so that *.qbp finds Disabled.qbp_off by its DISABL~1.QBP.
bool MatchesPattern(std::wstring_view name, std::wstring_view pattern) {
    if (pattern == L"*" || pattern == L"*.*") return true;
    size_t at = 0;
    size_t next = 0;
    size_t star = pattern.npos;
    size_t resume = 0;
    while (at < name.size()) {
        if (next < pattern.size() && pattern[next] == L'*') {
            star = next++;
            resume = at;
        } else if (next < pattern.size() &&
                   (pattern[next] == L'?' ||
                    EqualsIgnoringCase(pattern.substr(next, 1), name.substr(at, 1)))) {
            ++next;
            ++at;
        } else if (star != pattern.npos) {
            next = star + 1;
            at = ++resume;
        } else {
            return false;
        }
    }
    return pattern.find_first_not_of(L'*', next) == pattern.npos;
}

}  // namespace

bool PathExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<uint64_t> FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {};
    return uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

std::vector<FolderEntry> ListFolder(const std::wstring& folder, std::wstring_view pattern) {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW found;
    const std::wstring query = JoinPath(folder, pattern);
    const FindHandle search(NullIfInvalid(FindFirstFileW(query.c_str(), &found)));
    for (bool more = static_cast<bool>(search); more; more = FindNextFileW(search.get(), &found)) {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L".." && MatchesPattern(name, pattern))
            entries.push_back({found.cFileName, found.dwFileAttributes});
    }
    const DWORD error = GetLastError();
    Require(error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND ||
            (!search && !IsFolder(folder)));
    return entries;
}

std::wstring FilePathBelow(const std::wstring& folder, std::wstring_view relative) {
    constexpr std::wstring_view kPrefix = L"\\\\?\\";
    std::wstring path = RemoveBackslash(folder.starts_with(kPrefix) ? folder : GetFullPath(folder));
    if (!path.starts_with(kPrefix)) {
        path = path.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + path.substr(2)
                                         : std::wstring(kPrefix) + path;
    }
    if (!relative.empty()) {
        std::wstring rest(relative);
        std::ranges::replace(rest, L'/', L'\\');
        path += L'\\' + rest;
    }
    return path;
}

bool DeleteTree(const std::wstring& path) {
    const std::wstring full = FilePathBelow(path);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(full.c_str());
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<FolderEntry> entries;
        if (FAILED(Try([&] { entries = ListFolder(full); }))) return false;
        for (const FolderEntry& entry : entries) DeleteTree(full + L'\\' + entry.name);
    }
    return RemoveDirectoryW(full.c_str());
}

bool CreateDirectories(const std::wstring& path) {
    if (IsFolder(path)) return true;
    const std::wstring parent = RemoveFileSpec(path);
    if (!parent.empty() && parent != path && !CreateDirectories(parent)) return false;
    // Someone else may have made it meanwhile.
    return CreateDirectoryW(path.c_str(), nullptr) || IsFolder(path);
}

void RemoveAbandonedFiles(const std::wstring& folder, std::wstring_view stem,
                          std::wstring_view extension, bool (*isOurs)(std::wstring_view name)) {
    // A command's process takes its file within moments of being started; one left this long
    // was handed to a process that ended without taking it, or to a caller that died waiting.
    constexpr ULONGLONG kAbandonedAfter = 10ull * 60 * 10'000'000;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return ULARGE_INTEGER{{time.dwLowDateTime, time.dwHighDateTime}}.QuadPart;
    };
    WIN32_FIND_DATAW found;
    const std::wstring pattern =
        JoinPath(folder, std::wstring(stem) + L"*" + std::wstring(extension));
    const FindHandle search(NullIfInvalid(FindFirstFileW(pattern.c_str(), &found)));
    for (bool more = static_cast<bool>(search); more; more = FindNextFileW(search.get(), &found)) {
        constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        if (found.dwFileAttributes & kNotPlain || !isOurs(found.cFileName)) continue;
        const ULONGLONG then = ticks(found.ftLastWriteTime), today = ticks(now);
        if ((today > then ? today - then : then - today) > kAbandonedAfter) {
            DeleteFileW(JoinPath(folder, found.cFileName).c_str());
        }
    }
}

std::wstring MakeUniquePath(const std::wstring& path, bool isFolder) {
    if (!PathExists(path)) return path;
    std::wstring stem = isFolder ? path : RemoveExtension(path);
    const std::wstring extension = path.substr(stem.size());
    for (uint64_t counter = std::max<uint64_t>(TakeCounter(stem), 1) + 1;; ++counter) {
        const std::wstring candidate =
            AddExtension(stem + L" (" + std::to_wstring(counter) + L")", extension, true);
        if (!PathExists(candidate)) return candidate;
    }
}

HRESULT ShellDeleteFiles(std::span<const std::wstring> paths, bool allowUndo) noexcept {
    return RunShellOperation(FO_DELETE, paths, {}, kUnattended | (allowUndo ? FOF_ALLOWUNDO : 0));
}

HRESULT ShellDelete(const std::wstring& path, bool allowUndo) noexcept {
    return ShellDeleteFiles({&path, 1}, allowUndo);
}

HRESULT ShellRecycle(const std::wstring& path) noexcept {
    return RunShellOperation(FO_DELETE, {&path, 1}, {},
                             kUnattended | FOF_ALLOWUNDO | FOF_WANTNUKEWARNING);
}

HRESULT MoveOrCopyFiles(std::span<const std::wstring> sources,
                        std::span<const std::wstring> destinations,
                        const TransferOptions& options) noexcept {
    FILEOP_FLAGS flags = kUnattended | FOF_NOCONFIRMMKDIR;
    if (options.multipleDestinations) flags |= FOF_MULTIDESTFILES;
    if (options.allowUndo) flags |= FOF_ALLOWUNDO;
    if (options.confirmReplacing) flags &= ~FOF_NOCONFIRMATION;
    return RunShellOperation(options.copy ? FO_COPY : FO_MOVE, sources, destinations, flags);
}

HRESULT MovePath(const std::wstring& source, const std::wstring& destination,
                 bool allowUndo) noexcept {
    return MoveOrCopyFiles({&source, 1}, {&destination, 1}, {.allowUndo = allowUndo});
}

}  // namespace quillbox

#include "packerbridge/archiver_library.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/guarded_call.h"
#include "platform/module.h"
#include "platform/owners.h"

namespace quillbox {
namespace {

struct HashIgnoringAsciiCase {
    size_t operator()(const std::wstring& path) const { return HashPath(path); }
};
struct EqualIgnoringAsciiCase {
    bool operator()(const std::wstring& left, const std::wstring& right) const {
        return EqualsIgnoringAsciiCase(left, right);
    }
};

bool IsBareName(std::wstring_view path) {
    return path.find_first_of(L"\\/:") == path.npos;
}

bool IsRelative(std::wstring_view path) {
    return !path.empty() && path[0] != L'\\' && path[0] != L'/' &&
           !(path.size() > 1 && path[1] == L':');
}

// The file that the system loads or starts for a name: one without an extension has the default
// one, as LoadLibrary adds ".dll" and CreateProcess ".exe". A trailing dot stands for no extension.
std::wstring WithDefaultExtension(const std::wstring& path, std::wstring_view extension) {
    return GetExtension(path).empty() ? path + std::wstring(extension) : path;
}

std::wstring SearchPathVariable() {
    std::wstring value(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    value.resize(GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size())));
    return value;
}

std::wstring GetWindowsFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    folder.resize(GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size())));
    return folder;
}

// A bare name as the system looks for a DLL or a program: in the system folders, the Windows
// folder and the folders of the search path. The folder of the process's program and the current
// folder are left out: they differ between Explorer and the helper process, and anyone may put a
// file into a current folder. Empty when it is in none of them.
std::wstring FindInSearchFolders(const std::wstring& bareName, std::wstring_view extension) {
    const std::wstring name = WithDefaultExtension(bareName, extension);
    const std::wstring windows = GetWindowsFolder();
    std::vector<std::wstring> folders{GetSystemFolder(), JoinPath(windows, L"System"), windows};
    for (const std::wstring& folder : SplitString(SearchPathVariable(), L";")) {
        if (!folder.empty() && !IsRelative(folder)) folders.push_back(folder);
    }
    for (const std::wstring& folder : folders) {
        const std::wstring candidate = JoinPath(folder, name);
        if (!folder.empty() && PathExists(candidate) && !IsFolder(candidate)) return candidate;
    }
    return {};
}

class LibraryCache {
public:
    HMODULE Load(const std::wstring& path) {
        const std::lock_guard lock(mutex_);
        auto found = libraries_.find(path);
        if (found == libraries_.end()) {
            // Loading runs the library's own start-up code. The current folder is never searched,
            // neither for the library nor for what it needs: a library finds its own DLLs beside
            // itself.
            const std::wstring file = IsBareName(path) ? FindInSearchFolders(path, L".dll") : path;
            HMODULE library = nullptr;
            if (!file.empty() && !CallGuarded([&] {
                    library = LoadLibraryExW(
                        file.c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
                })) {
                library = nullptr;
            }
            found = libraries_.emplace(path, Library(library)).first;
        }
        return found->second.get();
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::wstring, Library, HashIgnoringAsciiCase, EqualIgnoringAsciiCase>
        libraries_;
};

// One lock for each loaded library, however many paths name it.
std::recursive_mutex& LibraryLock(HMODULE library) {
    static std::mutex mutex;
    static std::unordered_map<HMODULE, std::unique_ptr<std::recursive_mutex>> locks;
    const std::lock_guard lock(mutex);
    auto& found = locks[library];
    if (!found) found = std::make_unique<std::recursive_mutex>();
    return *found;
}

template <class Function>
void BindOne(Function*& slot, HMODULE library, const std::string& name) {
    slot = FindExport<Function>(library, name.c_str());
}

}  // namespace

ArchiverEntries ArchiverEntries::Bind(HMODULE library, const std::string& prefix) {
    ArchiverEntries entries;
    entries.lock = &LibraryLock(library);
    const auto bind = [&](auto& slot, const char* name) { BindOne(slot, library, prefix + name); };
    bind(entries.setCursorMode, "SetCursorMode");
    bind(entries.checkArchive, "CheckArchive");
    bind(entries.openArchive, "OpenArchive");
    bind(entries.closeArchive, "CloseArchive");
    bind(entries.findFirst, "FindFirst");
    bind(entries.findNext, "FindNext");
    bind(entries.isSFXFile, "IsSFXFile");
    bind(entries.getFileName, "GetFileName");
    bind(entries.getMethod, "GetMethod");
    bind(entries.getOriginalSize, "GetOriginalSize");
    bind(entries.getCompressedSize, "GetCompressedSize");
    bind(entries.getRatio, "GetRatio");
    bind(entries.getDate, "GetDate");
    bind(entries.getTime, "GetTime");
    bind(entries.getWriteTime, "GetWriteTime");
    bind(entries.getCreateTime, "GetCreateTime");
    bind(entries.getAccessTime, "GetAccessTime");
    bind(entries.getCRC, "GetCRC");
    bind(entries.getAttribute, "GetAttribute");
    // Without a prefix there is no main entry: the empty name would find nothing anyway.
    if (!prefix.empty()) bind(entries.main, "");
    return entries;
}

namespace {

std::wstring Resolve(const std::wstring& definitionPath, const std::wstring& path,
                     std::wstring_view extension) {
    if (!IsRelative(path)) return path;
    const std::wstring beside = GetFullPath(JoinPath(RemoveFileSpec(definitionPath), path));
    return IsBareName(path) && !PathExists(WithDefaultExtension(beside, extension)) ? path : beside;
}

}  // namespace

std::wstring ResolveArchiverFile(const std::wstring& definitionPath, const std::wstring& path) {
    return Resolve(definitionPath, path, L".dll");
}

std::wstring FindArchiverProgram(const std::wstring& definitionPath, const std::wstring& path) {
    const std::wstring resolved = Resolve(definitionPath, path, L".exe");
    if (IsBareName(resolved)) return FindInSearchFolders(resolved, L".exe");
    return WithDefaultExtension(resolved, L".exe");
}

HMODULE LoadArchiverLibrary(const std::wstring& path) {
    static LibraryCache cache;
    return cache.Load(path);
}

}  // namespace quillbox

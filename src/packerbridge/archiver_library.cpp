#include "packerbridge/archiver_library.h"

#include <mutex>
#include <unordered_map>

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

class LibraryCache {
public:
    HMODULE Load(const std::wstring& path) {
        const std::lock_guard lock(mutex_);
        auto found = libraries_.find(path);
        if (found == libraries_.end()) {
            // Loading runs the library's own start-up code.
            HMODULE library = nullptr;
            if (!CallGuarded([&] { library = LoadLibraryW(path.c_str()); })) library = nullptr;
            found = libraries_.emplace(path, Library(library)).first;
        }
        return found->second.get();
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::wstring, Library, HashIgnoringAsciiCase, EqualIgnoringAsciiCase>
        libraries_;
};

template <class Function>
void BindOne(Function*& slot, HMODULE library, const std::string& name) {
    slot = FindExport<Function>(library, name.c_str());
}

}  // namespace

ArchiverEntries ArchiverEntries::Bind(HMODULE library, const std::string& prefix) {
    ArchiverEntries entries;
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

HMODULE LoadArchiverLibrary(const std::wstring& path) {
    static LibraryCache cache;
    return cache.Load(path);
}

}  // namespace quillbox

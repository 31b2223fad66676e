/*
 * Finds the plug-ins and wraps each plug-in file in an object that keeps its library loaded.
 * FindPlugins creates the registered classes directly and takes the files through
 * LoadPluginModule, which shares one live wrapper per path. The wrapper passes calls on to the
 * plug-in's own object, apart from Open, which goes through OpenSharedArchive. When the last
 * holder lets go, the library is freed or, while it says it is in use, waits in the UnloadQueue
 * for a later look.
 */
#include "host/plugin_module.h"

#include <mutex>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "host/archive_wrapper.h"
#include "host/shared_objects.h"
#include "platform/dual_object.h"
#include "platform/registry.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

class PluginModule;
SharedObjects<std::wstring, PluginModule, LessIgnoringCase> loadedPluginModules;

// Libraries whose plug-in had gone while they still said they were in use: pages that a caller
// still held run their code without holding a plug-in. Each is freed once it says it may be.
class UnloadQueue {
public:
    void Add(Library library) {
        const std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(library));
    }

    void FreeThoseUnused() {
        // Declared outside the lock's block, so the libraries are freed once the mutex is released
        // and their unload code does not run under it.
        std::vector<Library> unused;
        {
            const std::lock_guard lock(mutex_);
            std::erase_if(waiting_, [&](Library& library) {
                if (!MayUnload(library.get())) return false;
                unused.push_back(std::move(library));
                return true;
            });
        }
    }

    // A library without the export counts as free to go.
    static bool MayUnload(HMODULE library) {
        using CanUnloadNow = HRESULT STDAPICALLTYPE();
        auto* canUnload = FindExport<CanUnloadNow>(library, "DllCanUnloadNow");
        return !canUnload || canUnload() == S_OK;
    }

private:
    std::mutex mutex_;
    std::vector<Library> waiting_;
};

UnloadQueue& Unloading() {
    static UnloadQueue queue;
    return queue;
}

class PluginModule final : public DualObject<IPlugin> {
public:
    explicit PluginModule(const std::wstring& path)
        : path_(path),
          library_(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        Require(library_);
        const auto find = [&](const char* name) {
            return FindExport<CreatePluginInstanceFunction>(library_.get(), name);
        };
        auto* create = find("CreatePluginInstance");
        // The decorated name of a 32-bit __stdcall export whose arguments take 4 bytes, here one
        // pointer.
        if (!create) create = find("_CreatePluginInstance@4");
        Require(create);
        Check(create(plugin_.put()));
        Require(plugin_);
    }

    ~PluginModule() override {
        // Out of the table first, then the plug-in's object is released, since that object may be
        // what keeps the library in use. Only then does the library's answer count; if it may
        // unload, library_ frees it after this body.
        loadedPluginModules.Remove(path_, this);
        plugin_.reset();
        if (!UnloadQueue::MayUnload(library_.get())) Unloading().Add(std::move(library_));
        Unloading().FreeThoseUnused();
    }

    STDMETHODIMP get_Path(BSTR* value) override { return plugin_->get_Path(value); }
    STDMETHODIMP get_Version(LONG* value) override { return plugin_->get_Version(value); }
    STDMETHODIMP get_AvailableFormats(SAFEARRAY** value) override {
        return plugin_->get_AvailableFormats(value);
    }
    STDMETHODIMP get_name(BSTR* value) override { return plugin_->get_name(value); }
    STDMETHODIMP get_Author(BSTR* value) override { return plugin_->get_Author(value); }
    STDMETHODIMP get_SupportURL(BSTR* value) override { return plugin_->get_SupportURL(value); }
    STDMETHODIMP get_PropertyPages(SAFEARRAY** value) override {
        return plugin_->get_PropertyPages(value);
    }
    STDMETHODIMP Open(BSTR fileName, IArchive** result) override {
        return Try(result, [&] { return OpenSharedArchive(*this, *plugin_, ToString(fileName)); });
    }

private:
    std::wstring path_;
    // In this order, so that the plug-in's object is released before its code goes.
    Library library_;
    ComPtr<IPlugin> plugin_;
};

// Two threads may both load the path. Share then returns the wrapper entered first, and the
// loser's destructor leaves that entry alone because it names another object.
ComPtr<IPlugin> LoadPluginModule(const std::wstring& path) {
    if (auto loaded = loadedPluginModules.Find(path)) return loaded;
    return loadedPluginModules.Share(path, MakeCom<PluginModule>(path));
}

ComPtr<IPlugin> CreateRegisteredPlugin(const std::wstring& className) {
    CLSID clsid;
    Check(CLSIDFromString(className.c_str(), &clsid));
    return CreateInstance<IPlugin>(clsid, CLSCTX_ALL);
}

}  // namespace

std::vector<ComPtr<IPlugin>> FindPlugins() {
    Unloading().FreeThoseUnused();
    std::vector<ComPtr<IPlugin>> plugins;
    for (const auto& name : RegistryKey::ClassesRoot().Open(L"Quillbox.Plugin").SubkeyNames()) {
        // Each has its own Try, so one that fails does not end the search. The order counts: the
        // Manager offers a file to the plug-ins in it.
        Try([&] { plugins.push_back(CreateRegisteredPlugin(name)); });
    }
    const std::wstring folder = GetModuleFolder();
    for (const FolderEntry& file : ListFolder(folder, L"*.qbp")) {
        Try([&] { plugins.push_back(LoadPluginModule(JoinPath(folder, file.name))); });
    }
    return plugins;
}

}  // namespace quillbox

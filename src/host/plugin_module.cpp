#include "host/plugin_module.h"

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
        if (!create) create = find("_CreatePluginInstance@4");
        Require(create);
        Check(create(plugin_.put()));
        Require(plugin_);
    }

    ~PluginModule() override {
        loadedPluginModules.Remove(path_, this);
        plugin_.reset();
        // Pages that a caller still holds run the library's code without holding this object. A
        // library that says it is still in use stays loaded for the rest of the process.
        using CanUnloadNow = HRESULT STDAPICALLTYPE();
        if (auto* canUnload = FindExport<CanUnloadNow>(library_.get(), "DllCanUnloadNow");
            canUnload && canUnload() != S_OK) {
            static_cast<void>(library_.release());
        }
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
    std::vector<ComPtr<IPlugin>> plugins;
    for (const auto& name : RegistryKey::ClassesRoot().Open(L"Quillbox.Plugin").SubkeyNames()) {
        Try([&] { plugins.push_back(CreateRegisteredPlugin(name)); });
    }
    const std::wstring folder = GetModuleFolder();
    for (const FolderEntry& file : ListFolder(folder, L"*.qbp")) {
        Try([&] { plugins.push_back(LoadPluginModule(JoinPath(folder, file.name))); });
    }
    return plugins;
}

}  // namespace quillbox

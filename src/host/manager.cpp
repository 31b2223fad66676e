/*
 * Answers the Manager's automation calls from the plug-ins, the stored associations and
 * configurations, and the settings provider. The lambda of each call runs inside Entry, which
 * turns its outcome into the result code. The plug-ins are found once per Manager and kept, as are
 * the formats built from them, while property pages are gathered anew at each call. Opening an
 * archive looks first for one that is already open, then goes through the plug-ins.
 * SetSettingsProvider has to run before the built-in pages or the dialog are asked for.
 */
#include "host/manager.h"

#include <algorithm>

#include "common/archives.h"
#include "common/paths.h"
#include "common/text.h"
#include "host/archive_wrapper.h"
#include "host/associations.h"
#include "host/configuration.h"
#include "host/plugin_module.h"

namespace quillbox {
namespace {

// Zeroed before any dynamic initialiser runs, so both members are null until they are set, and
// what the initialiser of another source file sets here stays.
SettingsProvider settingsProvider;

// Recursive, because GetManager constructs under it.
std::recursive_mutex instanceMutex;
Manager* managerInstance;

// The elements of one of the lists of every plug-in. A plug-in that fails contributes nothing.
template <class Getter>
void AppendFromPlugins(std::vector<Variant>& elements, std::span<const ComPtr<IPlugin>> plugins,
                       Getter getList) {
    for (const ComPtr<IPlugin>& plugin : plugins) {
        Try([&] {
            SafeArray list;
            Check((plugin.get()->*getList)(list.put()));
            for (const VARIANT& element : ListElements(list.get())) elements.emplace_back(element);
        });
    }
}

}  // namespace

void SetSettingsProvider(const SettingsProvider& provider) {
    settingsProvider = provider;
}

ComPtr<IManager> GetManager() {
    const std::lock_guard lock(instanceMutex);
    // The destructor waits for the same mutex, so the object cannot go away between reading the
    // pointer and sharing it.
    if (auto manager = TryShare(managerInstance)) return manager;
    return MakeCom<Manager>();
}

Manager::Manager() {
    const std::lock_guard lock(instanceMutex);
    managerInstance = this;
}

Manager::~Manager() {
    const std::lock_guard lock(instanceMutex);
    // A later Manager may have taken the place: when A goes after B was made, the pointer must
    // still name B.
    if (managerInstance == this) managerInstance = nullptr;
}

// Two threads may both build, but the first result stored wins and the other is dropped. The list
// is not replaced afterwards, so the reference stays valid without the lock for the Manager's
// life. When `build` throws, nothing is kept and the next call tries again.
template <class List, class Build>
const List& Manager::Keep(std::optional<List>& list, Build build) {
    // This lock ends with the if statement. Building the formats comes back here through
    // Plugins(), which would deadlock on the same mutex if it were still held.
    if (const std::lock_guard lock(mutex_); list) return *list;
    List built = build();
    const std::lock_guard lock(mutex_);
    if (!list) list = std::move(built);
    return *list;
}

const std::vector<ComPtr<IPlugin>>& Manager::Plugins() {
    return Keep(plugins_, FindPlugins);
}

HRESULT Manager::get_Path(BSTR* value) {
    return Entry(value, [] { return Bstr(GetModulePath()); });
}

HRESULT Manager::get_Version(LONG* value) {
    return Entry(value, [] { return GetModuleVersion(); });
}

HRESULT Manager::get_AvailableFormats(SAFEARRAY** value) {
    return Entry(value, [&] {
        return MakeList(Keep(formats_, [&] {
            std::vector<Variant> formats;
            AppendFromPlugins(formats, Plugins(), &IPlugin::get_AvailableFormats);
            return formats;
        }));
    });
}

HRESULT Manager::get_Plugins(SAFEARRAY** value) {
    return Entry(value, [&] {
        std::vector<Variant> plugins;
        for (const ComPtr<IPlugin>& plugin : Plugins()) plugins.emplace_back(plugin.get());
        return MakeList(std::move(plugins));
    });
}

HRESULT Manager::get_AssociatedWith(BSTR format, LONG* value) {
    return Entry(value, [&] { return ReadAssociation(ToString(format)); });
}

HRESULT Manager::put_AssociatedWith(BSTR format, LONG value) {
    return Entry([&] { return WriteAssociation(ToString(format), value) ? S_OK : S_FALSE; });
}

HRESULT Manager::get_Configurations(BSTR name, VARIANT* value) {
    // `value` holds the caller's default, which must survive a failure.
    return Entry([&] {
        Require(value);
        // Read before the caller's value is touched, so that a name with nothing stored leaves the
        // default as it was.
        auto stored = ReadConfiguration(ToString(name));
        if (!stored) return E_ACCESSDENIED;
        VariantClear(value);
        *value = stored->release();
        return S_OK;
    });
}

HRESULT Manager::put_Configurations(BSTR name, VARIANT value) {
    return Entry([&] { return WriteConfiguration(ToString(name), value); });
}

HRESULT Manager::get_PropertyPages(SAFEARRAY** value) {
    return Entry(value, [&] {
        std::vector<Variant> pages;
        if (settingsProvider.createPages) {
            for (const auto& page : settingsProvider.createPages()) pages.emplace_back(page.get());
        }
        AppendFromPlugins(pages, Plugins(), &IPlugin::get_PropertyPages);
        return MakeList(std::move(pages));
    });
}

HRESULT Manager::Open(BSTR fileName, IArchive** result) {
    return Entry(result, [&] {
        const std::wstring path = ToString(fileName);
        ComPtr<IArchive> archive = FindOpenArchive(path);
        if (!archive) archive = OpenThroughPlugins(path);
        Require(archive);
        return archive;
    });
}

// First the plug-ins that list the extension, then all of them, since a name may mislead. The
// second pass asks only that a plug-in gives a list: one whose list cannot be read as formats may
// still know the file by its content.
ComPtr<IArchive> Manager::OpenThroughPlugins(const std::wstring& path) {
    const std::wstring extension = GetExtension(path);
    const auto openWhere = [&](bool byExtension) -> ComPtr<IArchive> {
        for (const ComPtr<IPlugin>& plugin : Plugins()) {
            SafeArray formats;
            if (FAILED(plugin->get_AvailableFormats(formats.put())) || !formats) continue;
            if (byExtension) {
                std::vector<std::wstring> names;
                if (FAILED(Try([&] { names = ListStrings(formats.get()); }))) continue;
                if (!std::ranges::any_of(names, [&](const std::wstring& format) {
                        // The extension carries its dot, so the format zip matches .ZIP.
                        return EqualsIgnoringCase(L"." + format, extension);
                    })) {
                    continue;
                }
            }
            if (auto archive = TryOpenArchive(*plugin, path)) return archive;
        }
        return nullptr;
    };
    if (!extension.empty()) {
        if (auto archive = openWhere(true)) return archive;
    }
    // This pass asks the plug-ins that listed the extension once more: if P lists it and Q does
    // not, P is tried, then P and Q.
    return openWhere(false);
}

HRESULT Manager::ShowProperties(BSTR activePage) {
    return Entry([&] {
        Require(settingsProvider.showDialog, E_NOTIMPL);
        settingsProvider.showDialog(ToString(activePage));
    });
}

}  // namespace quillbox

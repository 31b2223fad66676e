/*
 * Maps archive formats to the definition files that declare them and opens archives through those
 * definitions. The first request for formats reads the definition files beside the module into a
 * map guarded by a mutex, and callers then work on copies of that map. Opening a file tries the
 * format named by its extension first, then the known formats in turn until one succeeds.
 */
#include "packerbridge/plugin.h"

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "packerbridge/archive.h"
#include "packerbridge/definition.h"
#include "packerbridge/plugin_pages.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

constexpr wchar_t kName[] = L"PackerBridge";
constexpr wchar_t kAuthor[] = L"The Quillbox developers";
constexpr wchar_t kSupportUrl[] = L"https://quillbox.example/support";

}  // namespace

std::wstring GetDefinitionFolder() {
    return JoinPath(GetModuleFolder(), L"pbd");
}

IPlugin* PackerBridgePlugin::ProcessWide() {
    static StaticObject<PackerBridgePlugin> plugin;
    return &plugin;
}

void PackerBridgePlugin::ScanDefinitions() {
    const std::lock_guard lock(mutex_);
    // A map with entries is kept for the life of the object. While it is empty, as after a failed
    // folder listing, each call scans again.
    if (!formatMap_.empty()) return;
    const std::wstring folder = GetDefinitionFolder();
    std::vector<FolderEntry> files;
    Try([&] { files = ListFolder(folder, L"*.pbd"); });
    for (const FolderEntry& file : files) {
        const ArchiverDefinition definition(JoinPath(folder, file.name), L"");
        NameSet formats;
        definition.ReadList(L"AvailableFormats", L"", formats);
        for (const std::wstring& format : formats.Keys()) {
            // Lookups compare exactly, so the key is lowered here. When two files declare Zip and
            // ZIP, both become zip and the file listed later wins.
            formatMap_.Set(ToLowerAscii(format), definition.definitionPath());
        }
    }
}

// The scan takes the mutex itself, and a std::mutex must not be locked twice by one thread, so the
// lock here comes after it. The copy lets callers open archives without holding the lock.
TextTable PackerBridgePlugin::Formats() {
    ScanDefinitions();
    const std::lock_guard lock(mutex_);
    return formatMap_;
}

STDMETHODIMP PackerBridgePlugin::get_Path(BSTR* value) {
    return Entry(value, [] { return Bstr(GetModulePath()); });
}

STDMETHODIMP PackerBridgePlugin::get_Version(LONG* value) {
    return Entry(value, [] { return GetModuleVersion(); });
}

STDMETHODIMP PackerBridgePlugin::get_AvailableFormats(SAFEARRAY** value) {
    return Entry(value, [&] { return MakeList(Formats().Keys()); });
}

STDMETHODIMP PackerBridgePlugin::get_name(BSTR* value) {
    return Entry(value, [] { return Bstr(kName); });
}

STDMETHODIMP PackerBridgePlugin::get_Author(BSTR* value) {
    return Entry(value, [] { return Bstr(kAuthor); });
}

STDMETHODIMP PackerBridgePlugin::get_SupportURL(BSTR* value) {
    return Entry(value, [] { return Bstr(kSupportUrl); });
}

STDMETHODIMP PackerBridgePlugin::get_PropertyPages(SAFEARRAY** value) {
    return Entry(value, [] { return MakeList(MakePluginPages()); });
}

HRESULT PackerBridgePlugin::OpenByExtension(const std::wstring& format,
                                            const std::wstring& fileName, IArchive** result) {
    return Try([&] {
        if (!result) return E_POINTER;
        // This local copy must outlive definitionPath, which points into it.
        const TextTable formats = Formats();
        const std::wstring* definitionPath = formats.Find(format);
        if (!definitionPath) return E_FAIL;
        const auto archive = MakeCom<Archive>();
        if (FAILED(archive->OpenPath(ArchiverDefinition(*definitionPath, format), fileName)))
            return E_FAIL;
        archive->SetOwner(this);
        return archive->QueryInterface(IID_PPV_ARGS(result));
    });
}

STDMETHODIMP PackerBridgePlugin::Open(BSTR fileName, IArchive** result) {
    return Entry([&] {
        if (result) *result = nullptr;
        const std::wstring path = ToString(fileName);
        std::wstring extension = ToLowerAscii(GetExtension(GetFileName(path)));
        if (extension.starts_with(L'.')) extension.erase(0, 1);
        const auto opened = [&](const std::wstring& format) {
            return SUCCEEDED(OpenByExtension(format, path, result)) && result && *result;
        };
        if (!extension.empty() && opened(extension)) return S_OK;
        // The order is that of the table's buckets, not of the definition files.
        for (const std::wstring& format : Formats().Keys()) {
            if (opened(format)) return S_OK;
        }
        return E_FAIL;
    });
}

}  // namespace quillbox

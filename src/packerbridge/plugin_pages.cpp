// The pages that the plug-in hands to the settings dialog: its about page, then the settings pages
// of each definition file.
#include "packerbridge/plugin_pages.h"

#include "common/files.h"
#include "common/paths.h"
#include "packerbridge/definition.h"
#include "packerbridge/format_property_page.h"
#include "packerbridge/plugin.h"
#include "packerbridge/resource.h"
#include "pagedialog/about_page.h"

namespace quillbox {

std::vector<Variant> MakePluginPages() {
    std::vector<Variant> pages;
    const auto add = [&](auto&& make) {
        Try([&] { pages.emplace_back(static_cast<IUnknown*>(make().get())); });
    };
    add([] {
        // A fresh plug-in object each time the page loads, so that new definition files show.
        return MakeCom<AboutPage>(IDD_ABOUT_PAGE, IDS_ABOUT_TITLE,
                                  [] { return MakeFormatSource(MakeCom<PackerBridgePlugin>()); });
    });
    // Read afresh: files added since the plug-in first looked get their pages too.
    const std::wstring folder = GetDefinitionFolder();
    std::vector<FolderEntry> files;
    Try([&] { files = ListFolder(folder, L"*.pbd"); });
    for (const FolderEntry& file : files) {
        const std::wstring path = JoinPath(folder, file.name);
        NameSet formats;
        ArchiverDefinition(path, L"").ReadList(L"AvailableFormats", L"", formats);
        if (formats.size() >= 2) add([&] { return MakeCom<FormatPropertyPage>(path, L""); });
        for (const std::wstring& format : formats.Keys()) {
            add([&] { return MakeCom<FormatPropertyPage>(path, format); });
        }
    }
    return pages;
}

}  // namespace quillbox

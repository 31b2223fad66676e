/*
 * Builds the list of the host's own settings pages in a fixed order, and hands that builder, not
 * yet called, to the caller of GetSettingsProvider together with the function that opens the
 * dialog.
 */
#include "settings/settings_pages.h"

#include "pagedialog/about_page.h"
#include "quillbox/resource.h"
#include "settings/association_page.h"
#include "settings/menu_global_page.h"
#include "settings/menu_item_page.h"
#include "settings/settings_dialog.h"

namespace quillbox {

std::vector<ComPtr<IUnknown>> CreateBuiltInPages() {
    std::vector<ComPtr<IUnknown>> pages;
    const auto add = [&](auto create) {
        // A page that cannot be made is left out.
        Try([&] { pages.push_back(create()->AsUnknown()); });
    };
    add([] {
        return MakeCom<AboutPage>(IDD_ABOUT_PAGE, IDS_ABOUT_TITLE,
                                  [] { return MakeFormatSource(GetManager()); });
    });
    add([] { return MakeCom<AssociationPage>(); });
    for (const bool isContextMenu : {true, false}) {
        add([&] { return MakeCom<MenuGlobalPage>(isContextMenu); });
    }
    for (const bool isContextMenu : {true, false}) {
        for (int target = 0; target < 4; ++target) {
            for (int modifier = 0; modifier < 5; ++modifier) {
                // Capturing the loop variables by reference works because add runs the lambda
                // before it returns. Two menus, four targets and five modifiers give 2 * 4 * 5 =
                // 40 pages, the modifier changing fastest.
                add([&] {
                    return MakeCom<MenuItemPage>(isContextMenu, static_cast<MenuTarget>(target),
                                                 static_cast<MenuModifier>(modifier));
                });
            }
        }
    }
    return pages;
}

SettingsProvider GetSettingsProvider() {
    return {CreateBuiltInPages, ShowSettingsDialog};
}

}  // namespace quillbox

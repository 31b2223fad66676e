// The page on which the user decides which items one menu shows, and in which order, for one kind
// of selected object and one modifier key.
#pragma once

#include <string>

#include "contextmenu/menu_settings.h"
#include "pagedialog/html_page_dialog.h"
#include "settings/menu_lists.h"

namespace quillbox {

class MenuItemPage : public HtmlPropertyPage {
public:
    MenuItemPage(bool isContextMenu, MenuTarget target, MenuModifier modifier);

protected:
    std::wstring Title() override;
    void ApplyChanges() override;
    void ShowHelp() override;
    std::span<const HtmlEventMapEntry> GetEventMap() override;
    void OnDocumentComplete(IDispatch* frame, const std::wstring& url) override;
    std::optional<INT_PTR> ProcessWindowMessage(UINT message, WPARAM wParam,
                                                LPARAM lParam) override;

private:
    HRESULT OnButtonClick(IHTMLElement* source);
    HRESULT OnListClick(IHTMLElement* source);
    void ShowVerbInfo(UINT_PTR timer);

    // None when the list is not on the page (no document, or another one) or cannot be read whole.
    std::optional<MenuOptions> ReadList(const std::wstring& name) const;
    void WriteList(const std::wstring& name, const MenuOptions& options) const;

    bool isContextMenu_;
    MenuTarget target_;
    MenuModifier modifier_;
};

}  // namespace quillbox

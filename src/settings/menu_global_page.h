// The page of the options that apply to a whole menu: separators, the formats of the commands,
// what is opened after a command and, for the context menu, the usual folders.
#pragma once

#include <string>

#include "pagedialog/dialog_resize.h"
#include "pagedialog/folder_browser.h"
#include "platform/property_page.h"

namespace quillbox {

class MenuGlobalPage : public PropertyPage<DialogWindow> {
public:
    explicit MenuGlobalPage(bool isContextMenu);

protected:
    std::wstring Title() override;
    void ApplyChanges() override;
    void ShowHelp() override;
    std::optional<INT_PTR> ProcessWindowMessage(UINT message, WPARAM wParam,
                                                LPARAM lParam) override;

private:
    // False when the formats could not be listed.
    bool OnInitDialog();
    void LoadFormatsAndOptions();
    void BrowseInto(int edit);
    std::wstring Text(int control) const;
    bool IsChecked(int control) const;

    bool isContextMenu_;
    // False when the formats could not be read: the controls then hold nothing to be written.
    bool loaded_ = false;
    DialogResize resize_;
};

}  // namespace quillbox

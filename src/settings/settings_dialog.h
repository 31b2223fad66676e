// The window in which the user changes every setting: a tree of the pages' titles, and the page
// of the selected node beside it. It knows nothing of what a page edits.
#pragma once

#include <ocidl.h>

#include <string>
#include <vector>

#include "interfaces/contract.h"
#include "pagedialog/dialog_resize.h"
#include "platform/dialog_window.h"
#include "platform/variant.h"
#include "settings/page_tree.h"

namespace quillbox {

class SettingsDialog : public DialogWindow {
public:
    explicit SettingsDialog(std::wstring activePage) : activePage_(std::move(activePage)) {}
    ~SettingsDialog() override;

    // Shows the dialog, owned by the thread's active window, and handles the thread's messages
    // until it is gone.
    void Run();

protected:
    std::optional<INT_PTR> ProcessWindowMessage(UINT message, WPARAM wParam,
                                                LPARAM lParam) override;
    void OnFinalMessage() override;

private:
    void OnInitDialog();
    void AddPagesToTree();
    void SelectInitialPage();
    void OnSelChanged(HTREEITEM item);
    // Applies every page that was shown; false when one of them could not store its settings.
    bool ApplyPages();
    void OnHelp();
    RECT PageArea() const;
    HWND Tree() const;
    size_t ItemPage(HTREEITEM item) const;
    std::wstring ItemText(HTREEITEM item) const;

    std::wstring activePage_;
    DialogResize resize_;
    ComPtr<IManager> manager_;
    std::vector<ComPtr<IPropertyPage>> pages_;
    std::vector<bool> activated_;
    ComPtr<IPropertyPage> shown_;
    PageTree tree_;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
};

// The dialog, opened at the page that the path names.
void ShowSettingsDialog(const std::wstring& activePage);

}  // namespace quillbox

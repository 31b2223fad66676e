// The page on which the user chooses, per target, which shell associations are registered. The
// changes are kept until Apply; only the answer to a warning and the icon choice write at once.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "pagedialog/html_page_dialog.h"

namespace quillbox {

class AssociationPage : public HtmlPropertyPage {
public:
    AssociationPage();

protected:
    std::wstring Title() override;
    void ApplyChanges() override;
    void ShowHelp() override;
    std::span<const HtmlEventMapEntry> GetEventMap() override;
    void OnDocumentComplete(IDispatch* frame, const std::wstring& url) override;

private:
    HRESULT OnAssociationClick(IHTMLElement* source);
    HRESULT OnSelectIcon(IHTMLElement* source);
    HRESULT OnBoxClicked(const std::wstring& row, int column);
    // Sets a box and handles it as a click; a click that is refused is undone.
    void ToggleAssociationBox(const std::wstring& row, int column, bool checked);
    // The row that the part of an id names: the empty key for the header, none for no row.
    std::optional<std::wstring> RowOfId(const std::wstring& rowId) const;
    // False when the user cancelled or the extension's key cannot be written.
    bool AcceptFileType(const std::wstring& format);
    bool GetAssociationBox(const std::wstring& id) const;
    void SetAssociationBox(const std::wstring& id, bool checked) const;
    std::vector<std::wstring> Formats() const;

    std::map<std::wstring, LONG> pendingFlags_;
    // The rows of the table, in its order.
    std::vector<std::wstring> rows_;
};

}  // namespace quillbox

// The settings page of one archiver definition: a table of the definition's options, grouped by
// operation, whose changed values go into the definition's configuration file on Apply.
#pragma once

#include <string>
#include <vector>

#include "packerbridge/definition.h"
#include "packerbridge/keyed_table.h"
#include "pagedialog/html_page_dialog.h"

namespace quillbox {

class FormatPropertyPage : public HtmlPropertyPage {
public:
    // An empty format makes the page of the definition's general settings.
    FormatPropertyPage(const std::wstring& definitionPath, const std::wstring& format);

    // Without a rectangle the page makes no window.
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP IsPageDirty() override { return S_OK; }
    STDMETHODIMP Help(LPCOLESTR) override;
    STDMETHODIMP TranslateAccelerator(MSG* message) override;

    // The page's HTML for the definition as its files now stand.
    std::wstring BuildPage() const;

protected:
    std::wstring Title() override;
    // Throws when a value could not be written; that value stays pending for the next Apply.
    void ApplyChanges() override;
    void OnDocumentComplete(IDispatch* frame, const std::wstring& url) override;
    std::span<const HtmlEventMapEntry> GetEventMap() override;

private:
    struct Option {
        std::wstring operation;
        std::wstring name;
        std::wstring id() const { return operation + L"_" + name; }
    };

    std::wstring BuildGroup(const std::wstring& operation) const;
    std::wstring BuildOptionRow(const std::wstring& operation, const std::wstring& option) const;
    NameSet GroupOptions(const std::wstring& operation) const;
    std::vector<Option> Options() const;
    std::wstring CurrentValue(const std::wstring& id) const;
    bool IsDirty(const std::wstring& id) const;
    void Refresh(const Option& option);

    HRESULT OnSelectFile(IHTMLElement* button);
    HRESULT OnSelectFolder(IHTMLElement* button);

    ArchiverDefinition definition_;
    // What each control last showed or last wrote.
    mutable TextTable shownValues_;
};

}  // namespace quillbox

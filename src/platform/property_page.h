// IPropertyPage over a dialog of this module: the page's window is the dialog, made on Activate.
#pragma once

#include <ocidl.h>

#include <string>

#include "platform/com_object.h"
#include "platform/dialog_window.h"
#include "platform/owners.h"

namespace quillbox {

// Dialog is DialogWindow or a class derived from it.
template <class Dialog>
class PropertyPage : public ComObject<IPropertyPage>, public Dialog {
public:
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
        site_ = site;
        return S_OK;
    }

    // The page is placed where the frame says, so it must say where.
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL) override {
        return Try([&] {
            Require(rect, E_POINTER);
            Require(!this->window(), E_UNEXPECTED);
            Require(this->Create(parent, templateId_));
            Move(rect);
        });
    }

    STDMETHODIMP Deactivate() override {
        if (this->window()) DestroyWindow(this->window());
        return S_OK;
    }

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
        return Try([&] {
            Require(info, E_POINTER);
            info->size = GetDialogTemplateSize(templateId_);
            info->pszTitle = CoTaskDupWide(Title()).release();
            info->pszDocString = nullptr;
            info->pszHelpFile = nullptr;
            info->dwHelpContext = 0;
        });
    }

    STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return S_OK; }

    STDMETHODIMP Show(UINT command) override {
        if (!this->window()) return E_UNEXPECTED;
        ShowWindow(this->window(), command);
        return S_OK;
    }

    STDMETHODIMP Move(LPCRECT rect) override {
        if (!rect) return E_POINTER;
        if (!this->window()) return E_UNEXPECTED;
        MoveWindow(this->window(), rect->left, rect->top, rect->right - rect->left,
                   rect->bottom - rect->top, TRUE);
        return S_OK;
    }

    STDMETHODIMP IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }

    // A page whose changes could not all be written fails and keeps them for the next Apply.
    STDMETHODIMP Apply() override {
        return Entry([&] { ApplyChanges(); });
    }

    STDMETHODIMP Help(LPCOLESTR) override {
        return Entry([&] { ShowHelp(); });
    }

    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

protected:
    explicit PropertyPage(UINT templateId) : templateId_(templateId) {}

    virtual std::wstring Title() = 0;
    // Throws when a setting was not stored.
    virtual void ApplyChanges() = 0;
    // Throws E_NOTIMPL for a page without help.
    virtual void ShowHelp() { Throw(E_NOTIMPL); }

    bool dirty_ = false;

private:
    UINT templateId_;
    ComPtr<IPropertyPageSite> site_;
};

}  // namespace quillbox

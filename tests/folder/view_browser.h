// A window for an archive folder's view: just enough of a shell browser, and what the view's list
// shows.
#pragma once

#include <shlobj.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "folder/entry_ids.h"
#include "platform/com_object.h"

namespace quillbox {

// Just enough of a shell browser for a view in a window; it keeps what it is asked to browse.
class RecordingBrowser final : public ComObject<IShellBrowser> {
public:
    explicit RecordingBrowser(HWND window) : window_(window) {}

    STDMETHODIMP GetWindow(HWND* window) override {
        *window = window_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP InsertMenusSB(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetMenuSB(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveMenusSB(HMENU) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusTextSB(LPCWSTR) override { return S_OK; }
    STDMETHODIMP EnableModelessSB(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAcceleratorSB(MSG*, WORD) override { return S_FALSE; }
    STDMETHODIMP BrowseObject(PCUIDLIST_RELATIVE list, UINT flags) override {
        browsed.push_back({PidlToPath(list).value_or(L"?"), flags});
        return S_OK;
    }
    STDMETHODIMP GetViewStateStream(DWORD, IStream**) override { return E_NOTIMPL; }
    STDMETHODIMP GetControlWindow(UINT, HWND* window) override {
        *window = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP SendControlMsg(UINT, UINT, WPARAM, LPARAM, LRESULT* result) override {
        if (result) *result = 0;
        return S_OK;
    }
    STDMETHODIMP QueryActiveShellView(IShellView**) override { return E_NOTIMPL; }
    STDMETHODIMP OnViewWindowActive(IShellView*) override { return S_OK; }
    STDMETHODIMP SetToolbarItems(LPTBBUTTONSB, UINT, UINT) override { return S_OK; }

    std::vector<std::pair<std::wstring, UINT>> browsed;

private:
    HWND window_;
};

// The texts of the list view's items, sorted.
inline std::vector<std::wstring> ListTexts(HWND list) {
    std::vector<std::wstring> texts;
    const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int item = 0; item < count; ++item) {
        wchar_t text[MAX_PATH] = {};
        LVITEMW query = {};
        query.pszText = text;
        query.cchTextMax = MAX_PATH;
        SendMessageW(list, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&query));
        texts.push_back(text);
    }
    std::ranges::sort(texts);
    return texts;
}

}  // namespace quillbox

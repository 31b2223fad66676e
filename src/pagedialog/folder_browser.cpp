#include "pagedialog/folder_browser.h"

#include <commctrl.h>
#include <shlobj.h>

#include "common/files.h"
#include "common/id_lists.h"
#include "platform/error.h"

namespace quillbox {

int FolderBrowser::Browse(const std::wstring& title, const std::wstring& initialFolder) {
    initialFolder_ = initialFolder;
    window_ = nullptr;
    BROWSEINFOW info{
        .lpszTitle = title.c_str(),
        .ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE | BIF_UAHINT,
        .lpfn = BrowseCallback,
        .lParam = reinterpret_cast<LPARAM>(this),
    };
    const IdList chosen(SHBrowseForFolderW(&info));
    // An empty path would stand for the current folder.
    std::wstring folder = GetIdListPath(chosen.get());
    if (folder.empty()) return IDCANCEL;
    folder_ = std::move(folder);
    return IDOK;
}

void FolderBrowser::OnBrowseCallback(UINT message, LPARAM parameter) {
    if (message == BFFM_INITIALIZED) {
        SendMessageW(window_, BFFM_SETSELECTIONW, TRUE,
                     reinterpret_cast<LPARAM>(initialFolder_.c_str()));
    } else if (message == BFFM_SELCHANGED) {
        const std::wstring path = GetIdListPath(reinterpret_cast<LPCITEMIDLIST>(parameter));
        SendMessageW(window_, BFFM_ENABLEOK, 0, PathExists(path));
    }
}

int FolderBrowser::BrowseCallback(HWND window, UINT message, LPARAM parameter, LPARAM self) {
    auto& browser = *reinterpret_cast<FolderBrowser*>(self);
    if (!browser.window_ && SetWindowSubclass(window, WindowProcedure, 0, self)) {
        browser.window_ = window;
    }
    Try([&] { browser.OnBrowseCallback(message, parameter); });
    return 0;
}

LRESULT FolderBrowser::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self) {
    auto& browser = *reinterpret_cast<FolderBrowser*>(self);
    std::optional<LRESULT> result;
    Try([&] { result = browser.ProcessWindowMessage(message, wParam, lParam); });
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, WindowProcedure, id);
        browser.window_ = nullptr;
    }
    return result ? *result : DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace quillbox

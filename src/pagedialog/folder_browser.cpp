#include "pagedialog/folder_browser.h"

#include <commctrl.h>
#include <shlobj.h>

#include "common/files.h"
#include "common/id_lists.h"
#include "platform/error.h"

namespace quillbox {

bool CanOpenBrowserAt(const std::wstring& folder) {
    // The shell's dialog takes a text as a name of its own namespace: under Wine one that starts
    // with a slash is a Unix path, and its dialog then reads through a null pointer.
    if (folder.find(L'/') != std::wstring::npos) return false;
    const auto isLetter = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    };
    const bool onDrive =
        folder.size() >= 3 && isLetter(folder[0]) && folder[1] == L':' && folder[2] == L'\\';
    // A share, but neither a device nor a path that the file system is to take as it stands.
    const bool onShare = folder.size() > 2 && folder.starts_with(L"\\\\") && folder[2] != L'?' &&
                         folder[2] != L'.' && folder[2] != L'\\';
    return (onDrive || onShare) && IsFolder(folder);
}

int FolderBrowser::Browse(const std::wstring& title, const std::wstring& initialFolder) {
    // Anything else leaves the shell's own first selection.
    initialFolder_ = CanOpenBrowserAt(initialFolder) ? initialFolder : std::wstring();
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
        if (initialFolder_.empty()) return;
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

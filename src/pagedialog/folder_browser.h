// Lets the user pick a folder in the shell's dialog, to which a derived class may add controls.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quillbox {

// Whether the dialog may be opened at the folder: a full path on a drive or a share, of a folder
// that exists.
bool CanOpenBrowserAt(const std::wstring& folder);

class FolderBrowser {
public:
    virtual ~FolderBrowser() = default;

    // IDOK or IDCANCEL.
    int Browse(const std::wstring& title, const std::wstring& initialFolder);
    // What the last Browse that ended in IDOK chose.
    const std::wstring& GetFolder() const { return folder_; }

protected:
    // The dialog while it is open.
    HWND window() const { return window_; }

    // Takes the BFFM_ notifications. The base preselects the initial folder and enables OK only for
    // what exists on disk.
    virtual void OnBrowseCallback(UINT message, LPARAM parameter);
    // Sees the dialog's messages first. Answering nothing leaves the message to the dialog.
    virtual std::optional<LRESULT> ProcessWindowMessage(UINT, WPARAM, LPARAM) { return {}; }

private:
    static int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM parameter, LPARAM self);
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR id, DWORD_PTR self);

    HWND window_ = nullptr;
    std::wstring initialFolder_;
    std::wstring folder_;
};

}  // namespace quillbox

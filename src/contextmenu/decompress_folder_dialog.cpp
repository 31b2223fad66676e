/*
 * Adds a label and a drop-down list to the folder browser once its window is initialized, then
 * copies each choice the user makes into selectedChoice. Label and choices must be set before
 * browsing, as they are read only at that moment.
 */
#include "contextmenu/decompress_folder_dialog.h"

#include <shlobj.h>

#include "quillbox/resource.h"

namespace quillbox {

void DecompressFolderDialog::OnBrowseCallback(UINT message, LPARAM parameter) {
    FolderBrowser::OnBrowseCallback(message, parameter);
    if (message != BFFM_INITIALIZED) return;
    const HWND dialog = window();
    const auto font = SendMessageW(dialog, WM_GETFONT, 0, 0);
    const auto create = [&](const wchar_t* type, const wchar_t* text, DWORD style, RECT place,
                            int id) {
        // The RECT's right and bottom serve as width and height: the label is 80 by 14 at (20,
        // 34).
        const HWND control = CreateWindowExW(
            0, type, text, WS_CHILD | WS_VISIBLE | style, place.left, place.top, place.right,
            place.bottom, dialog, reinterpret_cast<HMENU>(INT_PTR{id}), nullptr, nullptr);
        SendMessageW(control, WM_SETFONT, font, TRUE);
        return control;
    };
    create(L"STATIC", label_.c_str(), 0, {20, 34, 80, 14}, 0);
    const HWND combo =
        create(L"COMBOBOX", L"", CBS_DROPDOWNLIST, {100, 30, 120, 170}, IDC_CREATE_FOLDER_MODE);
    for (const std::wstring& choice : choices_) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.c_str()));
    }
    // Comes after the strings are added, since an index can only select an existing row.
    SendMessageW(combo, CB_SETCURSEL, selectedChoice, 0);
}

std::optional<LRESULT> DecompressFolderDialog::ProcessWindowMessage(UINT message, WPARAM wParam,
                                                                    LPARAM) {
    if (message != WM_COMMAND || LOWORD(wParam) != IDC_CREATE_FOLDER_MODE ||
        HIWORD(wParam) != CBN_SELENDOK) {
        return {};
    }
    // Stored at each selection, so the value outlives the control.
    selectedChoice =
        static_cast<int>(SendDlgItemMessageW(window(), IDC_CREATE_FOLDER_MODE, CB_GETCURSEL, 0, 0));
    return 0;
}

}  // namespace quillbox

#include "settings/menu_global_page.h"

#include "common/archives.h"
#include "common/text.h"
#include "contextmenu/menu_settings.h"
#include "host/manager.h"
#include "pagedialog/help.h"
#include "platform/dialog_window.h"
#include "platform/module.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

constexpr ResizeMapEntry kResizeMap[] = {
    {IDC_GLOBAL_SEPARATOR_LINE, SizeX},    {IDC_GLOBAL_OPEN_LINE, SizeX},
    {IDC_GLOBAL_FORMAT_LINE, SizeX},       {IDC_GLOBAL_DECOMPRESSED_NAMES, SizeX},
    {IDC_GLOBAL_CONVERTED_NAMES, SizeX},   {IDC_GLOBAL_LOCATION_LINE, SizeX},
    {IDC_GLOBAL_COMPRESS_FOLDER, SizeX},   {IDC_GLOBAL_COMPRESS_BROWSE, MoveX},
    {IDC_GLOBAL_ORDINARY_FORMAT, MoveX},   {IDC_GLOBAL_DECOMPRESS_FOLDER, SizeX},
    {IDC_GLOBAL_DECOMPRESS_BROWSE, MoveX}, {-1, 0},
};

struct FormatControl {
    int id;
    const wchar_t* operation;
    bool contextMenuOnly;
};

constexpr FormatControl kFormatControls[] = {
    {IDC_GLOBAL_COMPRESS_FORMAT, L"CompressAs", false},
    {IDC_GLOBAL_CONVERT_FORMAT, L"ConvertAs", false},
    {IDC_GLOBAL_COPY_FORMAT, L"CopyAs", false},
    {IDC_GLOBAL_ORDINARY_FORMAT, L"CompressOrdinary", true},
};

struct OpenControl {
    int id;
    const wchar_t* what;
};

constexpr OpenControl kOpenControls[] = {
    {IDC_GLOBAL_OPEN_COMPRESSED_ARCHIVE, L"CompressedArchive"},
    {IDC_GLOBAL_OPEN_CONVERTED_ARCHIVE, L"ConvertedArchive"},
    {IDC_GLOBAL_OPEN_DECOMPRESSED_FOLDER, L"DecompressedFolder"},
    {IDC_GLOBAL_OPEN_CONVERTED_FOLDER, L"ConvertedFolder"},
    {IDC_GLOBAL_OPEN_DECOMPRESSED_FILE, L"DecompressedFile"},
    {IDC_GLOBAL_OPEN_CONVERTED_FILE, L"ConvertedFile"},
};

constexpr OpenControl kNameControls[] = {
    {IDC_GLOBAL_DECOMPRESSED_NAMES, L"DecompressedFile"},
    {IDC_GLOBAL_CONVERTED_NAMES, L"ConvertedFile"},
};

struct LocationControl {
    int id;
    const wchar_t* operation;
};

constexpr LocationControl kLocationControls[] = {
    {IDC_GLOBAL_COMPRESS_FOLDER, L"CompressOrdinary"},
    {IDC_GLOBAL_DECOMPRESS_FOLDER, L"DecompressOrdinary"},
};

}  // namespace

MenuGlobalPage::MenuGlobalPage(bool isContextMenu)
    : PropertyPage(IDD_MENU_GLOBAL_PAGE), isContextMenu_(isContextMenu) {}

std::wstring MenuGlobalPage::Title() {
    return LoadResourceString(isContextMenu_ ? IDS_CONTEXT_MENU : IDS_DRAG_DROP_MENU);
}

void MenuGlobalPage::ShowHelp() {
    // The page has help of its own, even where it cannot be shown: never the dialog's.
    Try([&] { ShowHelpTopic(window(), L"menu_global.html"); });
}

std::optional<INT_PTR> MenuGlobalPage::ProcessWindowMessage(UINT message, WPARAM wParam,
                                                            LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // Without the formats there is nothing to give the focus to.
            return OnInitDialog() ? TRUE : FALSE;
        case WM_COMMAND:
            if (HIWORD(wParam) != 0) return std::nullopt;
            if (LOWORD(wParam) == IDC_GLOBAL_COMPRESS_BROWSE) {
                BrowseInto(IDC_GLOBAL_COMPRESS_FOLDER);
                return 0;
            }
            if (LOWORD(wParam) == IDC_GLOBAL_DECOMPRESS_BROWSE) {
                BrowseInto(IDC_GLOBAL_DECOMPRESS_FOLDER);
                return 0;
            }
            return std::nullopt;
        default:
            return resize_.HandlePageMessage(message, wParam, lParam);
    }
}

bool MenuGlobalPage::OnInitDialog() {
    // The drag-drop menu has no usual place: everything after the last name edit is its group.
    if (!isContextMenu_) {
        HWND last = GetDlgItem(window(), IDC_GLOBAL_CONVERTED_NAMES);
        for (HWND child = GetWindow(last, GW_HWNDNEXT); child;
             child = GetWindow(child, GW_HWNDNEXT)) {
            ShowWindow(child, SW_HIDE);
        }
    }
    Try([&] {
        CheckDlgButton(window(), IDC_GLOBAL_SEPARATOR_FIRST,
                       GetInsertSeparator(isContextMenu_, true) ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(window(), IDC_GLOBAL_SEPARATOR_LAST,
                       GetInsertSeparator(isContextMenu_, false) ? BST_CHECKED : BST_UNCHECKED);
    });
    loaded_ = SUCCEEDED(Try([&] { LoadFormatsAndOptions(); }));
    resize_.Init(window(), kResizeMap, false, true);
    return loaded_;
}

void MenuGlobalPage::LoadFormatsAndOptions() {
    const ComPtr<IManager> manager = GetManager();
    const std::vector<std::wstring> formats = GetCompressibleFormats(*manager);
    for (const FormatControl& control : kFormatControls) {
        if (control.contextMenuOnly && !isContextMenu_) continue;
        HWND list = GetDlgItem(window(), control.id);
        for (const std::wstring& format : formats) {
            SendMessageW(list, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(ToUpperAscii(format).c_str()));
        }
        const std::wstring stored = ToUpperAscii(GetFormat(isContextMenu_, control.operation));
        SendMessageW(list, CB_SELECTSTRING, 0, reinterpret_cast<LPARAM>(stored.c_str()));
    }
    for (const OpenControl& control : kOpenControls) {
        CheckDlgButton(
            window(), control.id,
            GetAutomaticalyOpen(isContextMenu_, control.what) ? BST_CHECKED : BST_UNCHECKED);
    }
    for (const OpenControl& control : kNameControls) {
        SetDlgItemTextW(window(), control.id,
                        GetAutomaticalyOpenNames(isContextMenu_, control.what).c_str());
    }
    if (!isContextMenu_) return;
    for (const LocationControl& control : kLocationControls) {
        SetDlgItemTextW(window(), control.id,
                        GetLocation(isContextMenu_, control.operation).c_str());
        SHAutoComplete(GetDlgItem(window(), control.id), 0x90000009);
    }
}

void MenuGlobalPage::BrowseInto(int edit) {
    FolderBrowser browser;
    if (browser.Browse(L"", Text(edit)) == IDOK) {
        SetDlgItemTextW(window(), edit, browser.GetFolder().c_str());
    }
}

std::wstring MenuGlobalPage::Text(int control) const {
    return GetWindowString(GetDlgItem(window(), control));
}

bool MenuGlobalPage::IsChecked(int control) const {
    return IsDlgButtonChecked(window(), control) == BST_CHECKED;
}

void MenuGlobalPage::ApplyChanges() {
    if (!window()) return;
    PutInsertSeparator(isContextMenu_, true, IsChecked(IDC_GLOBAL_SEPARATOR_FIRST));
    PutInsertSeparator(isContextMenu_, false, IsChecked(IDC_GLOBAL_SEPARATOR_LAST));
    if (!loaded_) return;
    for (const FormatControl& control : kFormatControls) {
        if (control.contextMenuOnly && !isContextMenu_) continue;
        HWND list = GetDlgItem(window(), control.id);
        const LRESULT selected = SendMessageW(list, CB_GETCURSEL, 0, 0);
        std::wstring format;
        if (selected != CB_ERR) {
            format.resize(static_cast<size_t>(SendMessageW(list, CB_GETLBTEXTLEN, selected, 0)) +
                          1);
            SendMessageW(list, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(format.data()));
            format.resize(wcslen(format.c_str()));
        }
        PutFormat(isContextMenu_, control.operation, ToLowerAscii(format));
    }
    for (const OpenControl& control : kOpenControls) {
        PutAutomaticalyOpen(isContextMenu_, control.what, IsChecked(control.id));
    }
    for (const OpenControl& control : kNameControls) {
        PutAutomaticalyOpenNames(isContextMenu_, control.what, Text(control.id));
    }
    if (!isContextMenu_) return;
    for (const LocationControl& control : kLocationControls) {
        PutLocation(isContextMenu_, control.operation, Text(control.id));
    }
}

}  // namespace quillbox

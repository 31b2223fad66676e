#include "settings/settings_dialog.h"

#include "common/text.h"
#include "host/manager.h"
#include "host/messages.h"
#include "pagedialog/help.h"
#include "platform/module.h"
#include "quillbox/resource.h"

namespace quillbox {
namespace {

constexpr ResizeMapEntry kResizeMap[] = {
    {IDC_SETTINGS_TREE, SizeY},
    {IDC_SETTINGS_PAGE_AREA, SizeX | SizeY},
    {IDC_SETTINGS_LINE, SizeX | MoveY},
    {IDOK, MoveX | MoveY},
    {IDCANCEL, MoveX | MoveY},
    {IDC_SETTINGS_APPLY, MoveX | MoveY},
    {IDHELP, MoveX | MoveY},
    {-1, 0},
};

HTREEITEM ChildAt(HWND tree, HTREEITEM parent, size_t index) {
    HTREEITEM item = parent ? TreeView_GetChild(tree, parent) : TreeView_GetRoot(tree);
    for (; item && index > 0; --index) item = TreeView_GetNextSibling(tree, item);
    return item;
}

void InsertNodes(HWND tree, HTREEITEM parent, const std::vector<PageNode>& nodes) {
    for (const PageNode& node : nodes) {
        TVINSERTSTRUCTW insert{};
        insert.hParent = parent ? parent : TVI_ROOT;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM;
        insert.item.pszText = const_cast<wchar_t*>(node.text.c_str());
        insert.item.lParam = static_cast<LPARAM>(node.page);
        HTREEITEM item = TreeView_InsertItem(tree, &insert);
        if (!item) continue;
        InsertNodes(tree, item, node.children);
        if (node.expanded) TreeView_Expand(tree, item, TVE_EXPAND);
    }
}

}  // namespace

SettingsDialog::~SettingsDialog() {
    if (window()) DestroyWindow(window());
    // The window does not own the icons that it was given.
    for (const HICON icon : {bigIcon_, smallIcon_}) {
        if (icon) DestroyIcon(icon);
    }
    shown_.reset();
    manager_.reset();
    pages_.clear();
}

void SettingsDialog::Run() {
    // Explorer has registered the tree view's class already, a rundll32 process has not.
    const INITCOMMONCONTROLSEX controls{sizeof(controls),
                                        ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HWND dialog = Create(GetActiveWindow(), IDD_SETTINGS);
    if (!dialog) {
        // Under rundll32 nobody else would ever learn why no window came.
        const HRESULT failure = HRESULT_FROM_WIN32(GetLastError());
        ShowMessage(LoadResourceString(IDS_SETTINGS_NOT_SHOWN), MB_OK | MB_ICONERROR);
        Throw(FAILED(failure) ? failure : E_FAIL);
    }
    ShowWindow(dialog, SW_SHOW);
    MSG message;
    while (IsWindow(dialog)) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            DestroyWindow(dialog);
            // The quit was meant for the caller's loop too.
            if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::optional<INT_PTR> SettingsDialog::ProcessWindowMessage(UINT message, WPARAM wParam,
                                                            LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            return TRUE;
        case WM_DESTROY:
            for (size_t i = 0; i < pages_.size(); ++i) {
                if (activated_[i]) pages_[i]->Deactivate();
            }
            return 0;
        case WM_COMMAND:
            if (HIWORD(wParam) != 0) return std::nullopt;
            switch (LOWORD(wParam)) {
                case IDOK:
                    if (ApplyPages()) DestroyWindow(window());
                    return 0;
                case IDC_SETTINGS_APPLY:
                    ApplyPages();
                    return 0;
                case IDCANCEL:
                    DestroyWindow(window());
                    return 0;
                case IDHELP:
                    OnHelp();
                    return 0;
                default:
                    return std::nullopt;
            }
        case WM_SIZE: {
            resize_.OnSize(wParam, lParam);
            if (shown_) {
                const RECT area = PageArea();
                shown_->Move(&area);
            }
            return 0;
        }
        case WM_GETMINMAXINFO:
            resize_.OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom == IDC_SETTINGS_TREE && header->code == TVN_SELCHANGEDW) {
                OnSelChanged(reinterpret_cast<const NMTREEVIEWW*>(lParam)->itemNew.hItem);
                return 0;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// A sent message may have closed the dialog while the loop waits for a posted one.
void SettingsDialog::OnFinalMessage() {
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

void SettingsDialog::OnInitDialog() {
    resize_.Init(window(), kResizeMap, true, true, WS_CLIPCHILDREN);
    const auto loadIcon = [](int metricX, int metricY) {
        return static_cast<HICON>(LoadImageW(ThisModule(), MAKEINTRESOURCEW(IDI_SETTINGS),
                                             IMAGE_ICON, GetSystemMetrics(metricX),
                                             GetSystemMetrics(metricY), LR_DEFAULTCOLOR));
    };
    bigIcon_ = loadIcon(SM_CXICON, SM_CYICON);
    smallIcon_ = loadIcon(SM_CXSMICON, SM_CYSMICON);
    SendMessageW(window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

    // Whatever fails here leaves a dialog that shows what it has and can still be closed.
    if (FAILED(Try([&] { manager_ = GetManager(); })) || !manager_) return;
    Try([&] { AddPagesToTree(); });
    activated_.assign(pages_.size(), false);
    Try([&] { SelectInitialPage(); });
}

void SettingsDialog::AddPagesToTree() {
    const RECT area = PageArea();
    LONG width = area.right - area.left, height = area.bottom - area.top;
    const LONG areaWidth = width, areaHeight = height;

    SafeArray list;
    if (FAILED(manager_->get_PropertyPages(list.put())) || !list) return;
    if (FAILED(Try([&] {
            for (const VARIANT& element : ListElements(list.get())) {
                const auto page = Query<IPropertyPage>(AsObject(element));
                if (!page) continue;
                pages_.push_back(page);
                PROPPAGEINFO info{sizeof(info)};
                page->GetPageInfo(&info);
                width = std::max(width, info.size.cx);
                height = std::max(height, info.size.cy);
                tree_.AddPage(ToString(info.pszTitle), pages_.size() - 1);
                CoTaskMemFree(info.pszTitle);
                CoTaskMemFree(info.pszDocString);
                CoTaskMemFree(info.pszHelpFile);
            }
        }))) {
        return;
    }
    InsertNodes(Tree(), nullptr, tree_.roots());

    // Grows around its centre until the largest page fits.
    RECT frame{};
    GetWindowRect(window(), &frame);
    InflateRect(&frame, (width - areaWidth) / 2, (height - areaHeight) / 2);
    MoveWindow(window(), frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               TRUE);
}

void SettingsDialog::SelectInitialPage() {
    HWND tree = Tree();
    HTREEITEM item = nullptr;
    if (const auto location = tree_.Find(activePage_)) {
        for (const size_t index : *location) item = ChildAt(tree, item, index);
    }
    if (!item && !pages_.empty()) item = TreeView_GetRoot(tree);
    if (item) TreeView_SelectItem(tree, item);
}

void SettingsDialog::OnSelChanged(HTREEITEM item) {
    HWND tree = Tree();
    // A node made only for a leading piece of a title leads to that page's own node.
    if (item) {
        HTREEITEM child = TreeView_GetChild(tree, item);
        if (child && ItemPage(child) == ItemPage(item)) {
            TreeView_SelectItem(tree, child);
            return;
        }
    }
    const ComPtr<IPropertyPage> previous = std::move(shown_);
    if (!item) {
        if (previous) previous->Show(SW_HIDE);
        return;
    }
    const size_t index = ItemPage(item);
    if (index >= pages_.size()) return;
    shown_ = pages_[index];
    if (shown_ == previous) return;

    const RECT area = PageArea();
    if (!activated_[index]) {
        shown_->Activate(window(), &area, TRUE);
        activated_[index] = true;
    }
    shown_->Move(&area);
    shown_->Show(SW_SHOW);

    std::wstring path;
    for (HTREEITEM node = item; node; node = TreeView_GetParent(tree, node)) {
        path = L" - " + ItemText(node) + path;
    }
    SetWindowTextW(window(), (LoadResourceString(IDS_SETTINGS_CAPTION) + path).c_str());
    if (previous) previous->Show(SW_HIDE);
}

bool SettingsDialog::ApplyPages() {
    bool stored = true;
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (activated_[i] && FAILED(pages_[i]->Apply())) stored = false;
    }
    if (!stored)
        ShowMessage(LoadResourceString(IDS_SETTINGS_NOT_SAVED), MB_OK | MB_ICONERROR, window());
    return stored;
}

void SettingsDialog::OnHelp() {
    if (!shown_) return;
    if (FAILED(shown_->Help(L""))) {
        Try([&] { ShowHelpTopic(window(), L"about.html"); });
    }
}

RECT SettingsDialog::PageArea() const {
    RECT rect{};
    HWND area = GetDlgItem(window(), IDC_SETTINGS_PAGE_AREA);
    GetWindowRect(area, &rect);
    MapWindowPoints(nullptr, window(), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

HWND SettingsDialog::Tree() const {
    return GetDlgItem(window(), IDC_SETTINGS_TREE);
}

size_t SettingsDialog::ItemPage(HTREEITEM item) const {
    TVITEMW data{};
    data.mask = TVIF_PARAM;
    data.hItem = item;
    TreeView_GetItem(Tree(), &data);
    return static_cast<size_t>(data.lParam);
}

std::wstring SettingsDialog::ItemText(HTREEITEM item) const {
    for (size_t size = 256;; size *= 2) {
        std::wstring text(size, L'\0');
        TVITEMW data{};
        data.mask = TVIF_TEXT;
        data.hItem = item;
        data.pszText = text.data();
        data.cchTextMax = static_cast<int>(size);
        if (!TreeView_GetItem(Tree(), &data)) return {};
        text.resize(wcslen(text.c_str()));
        if (text.size() + 1 < size) return text;
    }
}

void ShowSettingsDialog(const std::wstring& activePage) {
    SettingsDialog dialog(activePage);
    dialog.Run();
}

}  // namespace quillbox

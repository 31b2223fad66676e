/*
 * Wraps the shell's own folder view: AttachFolder creates that inner view, and the IShellView2
 * calls are passed on to it, so it has to run before them. Once the view window exists its
 * procedure is replaced by ours, with the earlier one kept both in a table for the process and as
 * a window property, and the module locked until the hook is taken off. Unhooking happens when the
 * view is destroyed or, at the latest, when the window ends. GetItemObject alone adds an answer of
 * its own, built from the list control when the inner view fails.
 */
#include "folder/folder_view.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "folder/entry_ids.h"

namespace quillbox {
namespace {

// The view window keeps the procedure that it had before; the window procedure needs no object.
// While a window runs our procedure the module stays loaded, also when the view object is gone
// and someone subclassed the window after us, so that it cannot be unhooked before it ends.
constexpr wchar_t kPreviousProcedure[] = L"Quillbox.FolderView.PreviousProcedure";

// The same procedures in the process: the list asks its view window for every cell that it shows,
// and Wine reads a window's property from its server.
struct HookedWindow {
    HWND window;
    WNDPROC previous;
};
// Guards hookedWindows. It cannot be taken twice by one thread, so no function here calls another
// that takes it while holding it.
SRWLOCK hookedLock = SRWLOCK_INIT;
std::vector<HookedWindow> hookedWindows;

void ForgetHooked(HWND window) {
    AcquireSRWLockExclusive(&hookedLock);
    std::erase_if(hookedWindows,
                  [&](const HookedWindow& hooked) { return hooked.window == window; });
    ReleaseSRWLockExclusive(&hookedLock);
}

void RememberHooked(HWND window, WNDPROC previous) {
    // Keeps one entry per window, also when the system reuses the handle of an ended one. It takes
    // the lock itself and so has to run before the lock is taken below.
    ForgetHooked(window);
    AcquireSRWLockExclusive(&hookedLock);
    hookedWindows.push_back({window, previous});
    ReleaseSRWLockExclusive(&hookedLock);
}

// The lock is released before the caller runs the procedure found, since that may send further
// messages to the window and come back here. Null means that neither the table nor the property
// knows the window.
WNDPROC PreviousProcedure(HWND window) {
    WNDPROC previous = nullptr;
    AcquireSRWLockShared(&hookedLock);
    for (const HookedWindow& hooked : hookedWindows) {
        if (hooked.window == window) previous = hooked.previous;
    }
    ReleaseSRWLockShared(&hookedLock);
    return previous ? previous : reinterpret_cast<WNDPROC>(GetPropW(window, kPreviousProcedure));
}

// The procedure goes back first, so that no message reaches ours once the table and the property
// have forgotten the earlier one. UnlockModule pairs with the LockModule in Subclass and must run
// once per hook.
void RestoreProcedure(HWND window, HANDLE previous) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    RemovePropW(window, kPreviousProcedure);
    ForgetHooked(window);
    UnlockModule();
}

LRESULT CALLBACK ViewWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const WNDPROC previous = PreviousProcedure(window);
    if (!previous) return DefWindowProcW(window, message, wParam, lParam);
    // The last message a window gets, and so the last chance to remove the property and the table
    // entry. `previous` was read before, as restoring erases it, and the earlier procedure still
    // gets the message.
    if (message == WM_NCDESTROY) RestoreProcedure(window, reinterpret_cast<HANDLE>(previous));
    return CallWindowProcW(previous, window, message, wParam, lParam);
}

// The list does not say whether it cut the text, so a result that fills the buffer is read again
// with twice the room: 254 units fit in the first 256, while 255 may have been cut and lead to
// 512. At 65,536 the text is taken as it is.
std::wstring ItemText(HWND list, int item) {
    for (int size = 256;; size *= 2) {
        std::wstring text(size, L'\0');
        LVITEMW query = {};
        query.iSubItem = 0;
        query.pszText = text.data();
        query.cchTextMax = size;
        const auto length = static_cast<int>(
            SendMessageW(list, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&query)));
        if (length < size - 1 || size >= 0x10000) {
            text.resize(std::min(length, size));
            return text;
        }
    }
}

}  // namespace

// The folder must not go on referring to a view that is gone, and the window must not keep the
// hook of one.
FolderView::~FolderView() {
    Unsubclass();
    if (folder_) folder_->ForgetView(this);
}

void* FolderView::FindInterface(REFIID iid) {
    if (iid == IID_IShellView) return static_cast<IShellView*>(this);
    return ComObject::FindInterface(iid);
}

// The folder learns of this view only at the end, when the inner view exists, so that a failed
// creation leaves it without a view that cannot work.
void FolderView::AttachFolder(CompressedFolder* folder) {
    if (folder_) folder_->ForgetView(this);
    folder_ = folder;
    SFV_CREATE create = {sizeof create, static_cast<IShellFolder*>(folder), nullptr, nullptr};
    ComPtr<IShellView> view;
    Check(SHCreateShellFolderView(&create, view.put()));
    inner_ = Query<IShellView2>(view);
    Require(inner_, E_NOINTERFACE);
    folder->SetView(this);
}

STDMETHODIMP FolderView::GetWindow(HWND* window) {
    return Entry([&] { return inner_->GetWindow(window); });
}

STDMETHODIMP FolderView::ContextSensitiveHelp(BOOL enter) {
    return Entry([&] { return inner_->ContextSensitiveHelp(enter); });
}

STDMETHODIMP FolderView::TranslateAccelerator(MSG* message) {
    return Entry([&] { return inner_->TranslateAccelerator(message); });
}

STDMETHODIMP FolderView::EnableModeless(BOOL enable) {
    return Try([&] { return inner_->EnableModeless(enable); });
}

STDMETHODIMP FolderView::UIActivate(UINT state) {
    return Entry([&] { return inner_->UIActivate(state); });
}

STDMETHODIMP FolderView::Refresh() {
    return Entry([&] { return inner_->Refresh(); });
}

STDMETHODIMP FolderView::CreateViewWindow(IShellView* previous, LPCFOLDERSETTINGS settings,
                                          IShellBrowser* browser, RECT* rectangle, HWND* window) {
    return Entry([&] {
        // Set before the inner view runs, so that GetBrowser already answers for whatever asks
        // while the window is being created.
        browser_ = browser;
        const HRESULT created =
            inner_->CreateViewWindow(previous, settings, browser, rectangle, window);
        return AfterViewWindow(created, browser);
    });
}

STDMETHODIMP FolderView::CreateViewWindow2(LPSV2CVW2_PARAMS parameters) {
    return Entry([&] {
        Require(parameters, E_POINTER);
        browser_ = parameters->psbOwner;
        return AfterViewWindow(inner_->CreateViewWindow2(parameters), parameters->psbOwner);
    });
}

// Each failure becomes E_FAIL. A window that cannot be found or hooked is no failure: the view
// works without the hook.
HRESULT FolderView::AfterViewWindow(HRESULT created, IShellBrowser*) {
    if (FAILED(created)) return E_FAIL;
    HWND window = nullptr;
    if (SUCCEEDED(inner_->GetWindow(&window)) && window) Subclass(window);
    return S_OK;
}

void FolderView::Subclass(HWND window) {
    Unsubclass();
    // A window that has the property is hooked already. Hooking it again would store our own
    // procedure as the earlier one, and each message would then call itself without end.
    if (GetPropW(window, kPreviousProcedure)) return;
    const LONG_PTR previous = GetWindowLongPtrW(window, GWLP_WNDPROC);
    if (!previous || !SetPropW(window, kPreviousProcedure, reinterpret_cast<HANDLE>(previous))) {
        return;
    }
    // Table, property and module lock come before the switch, as messages may reach our procedure
    // as soon as it is set.
    RememberHooked(window, reinterpret_cast<WNDPROC>(previous));
    LockModule();
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ViewWindowProcedure));
    subclassed_ = window;
}

void FolderView::Unsubclass() {
    // Emptied at once, so that a second call, such as the destructor's after DestroyViewWindow,
    // does nothing.
    const HWND window = std::exchange(subclassed_, nullptr);
    if (!window || !IsWindow(window)) return;
    const auto procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    // Someone hooked the window after us and calls our procedure as theirs; putting the earlier
    // one back would cut them off. The hook then stays until WM_NCDESTROY.
    if (procedure != ViewWindowProcedure) return;
    if (const HANDLE previous = GetPropW(window, kPreviousProcedure)) {
        RestoreProcedure(window, previous);
    }
}

STDMETHODIMP FolderView::DestroyViewWindow() {
    return Entry([&] {
        // Destroying the window can make others release their references to this view; ours keeps
        // the object alive until the call is over.
        const ComPtr<FolderView> keepAlive(this);
        Unsubclass();
        if (folder_) folder_->ForgetView(this);
        return inner_->DestroyViewWindow();
    });
}

STDMETHODIMP FolderView::GetCurrentInfo(LPFOLDERSETTINGS settings) {
    return Entry([&] { return inner_->GetCurrentInfo(settings); });
}

STDMETHODIMP FolderView::AddPropertySheetPages(DWORD reserved, LPFNSVADDPROPSHEETPAGE add,
                                               LPARAM parameter) {
    return Entry([&] { return inner_->AddPropertySheetPages(reserved, add, parameter); });
}

STDMETHODIMP FolderView::SaveViewState() {
    return Entry([&] { return inner_->SaveViewState(); });
}

STDMETHODIMP FolderView::SelectItem(PCUITEMID_CHILD item, SVSIF flags) {
    return Entry([&] { return inner_->SelectItem(item, flags); });
}

STDMETHODIMP FolderView::GetView(SHELLVIEWID* id, ULONG type) {
    return Entry([&] { return inner_->GetView(id, type); });
}

STDMETHODIMP FolderView::HandleRename(PCUITEMID_CHILD item) {
    return Entry([&] { return inner_->HandleRename(item); });
}

STDMETHODIMP FolderView::SelectAndPositionItem(PCUITEMID_CHILD item, UINT flags, POINT* point) {
    return Entry([&] { return inner_->SelectAndPositionItem(item, flags, point); });
}

// An item's index in `states` is its index in the list. With items 1 and 3 of four selected,
// SVGIO_ALLVIEW gives 1, 3, 0, 2, and with SVGIO_FLAG_VIEWORDER 0, 1, 2, 3.
std::vector<int> ChooseViewItems(UINT which, const std::vector<UINT>& states) {
    std::vector<int> chosen;
    const auto take = [&](auto condition) {
        for (int item = 0; item < static_cast<int>(states.size()); ++item) {
            if (condition(states[item])) chosen.push_back(item);
        }
    };
    const auto selected = [](UINT state) { return (state & LVIS_SELECTED) != 0; };
    // The low four bits say which items are wanted, the higher ones are flags. A kind not named
    // here chooses nothing.
    switch (which & 0xF) {
        case SVGIO_SELECTION:
            take(selected);
            break;
        case SVGIO_ALLVIEW:
            take([](UINT) { return true; });
            break;
        case SVGIO_CHECKED:
            take([](UINT state) { return (state & LVIS_STATEIMAGEMASK) != 0; });
            break;
    }
    // Whatever was taken, the selected items lead unless the list's order is asked for.
    if (!(which & SVGIO_FLAG_VIEWORDER)) {
        // Stable, so that the selected items and the rest each keep the order of the list.
        std::ranges::stable_partition(chosen, [&](int item) { return selected(states[item]); });
    }
    return chosen;
}

STDMETHODIMP FolderView::GetItemObject(UINT which, REFIID iid, void** out) {
    return Entry([&] {
        const HRESULT answered = inner_->GetItemObject(which, iid, out);
        if (SUCCEEDED(answered)) return answered;
        Require(out, E_POINTER);
        HWND window = nullptr;
        inner_->GetWindow(&window);
        // The list control is taken to be the view window's first child.
        const HWND list = window ? ::GetWindow(window, GW_CHILD) : nullptr;
        Require(list);
        const auto count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        std::vector<UINT> states(std::max(count, 0));
        for (int item = 0; item < count; ++item) {
            states[item] = static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, item, ~0u));
        }
        // `lists` only borrows its pointers from `owned`, which therefore has to live until
        // GetUIObjectOf returns.
        std::vector<IdList> owned;
        std::vector<LPCITEMIDLIST> lists;
        for (const int item : ChooseViewItems(which, states)) {
            // The text of the first column is turned back into an item list, so it has to be the
            // entry's name as the folder knows it.
            owned.push_back(PathToPidl(ItemText(list, item)));
            lists.push_back(owned.back().get());
        }
        return folder_->GetUIObjectOf(window, static_cast<UINT>(lists.size()), lists.data(), iid,
                                      nullptr, out);
    });
}

STDMETHODIMP FolderDetails::GetDetailsOf(PCUITEMID_CHILD item, UINT column, SHELLDETAILS* details) {
    return Entry([&] {
        Require(folder_, E_UNEXPECTED);
        return folder_->GetDetailsOf(item, column, details);
    });
}

STDMETHODIMP FolderDetails::ColumnClick(UINT) {
    // Tells the shell that the click was not handled here, so that it sorts the column itself.
    return S_FALSE;
}

}  // namespace quillbox

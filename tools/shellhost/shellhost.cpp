// A window that does what Explorer does with a folder: it follows the registry from a file's
// extension to its folder class, creates that class through COM and hosts its view, in details
// mode, with the current path and a way up. It knows nothing of how the folder is made.
//
//     shellhost PATH            the window
//     shellhost --list PATH     every folder below PATH with its columns, on standard output
//     shellhost --time PATH     how long listing every folder and column takes, and peak memory
//     shellhost --time-view PATH   how long the view takes to show and sort PATH in a window
//     shellhost --time-plugin PATH how long the plug-in alone takes to list the archive
//     shellhost --menu [--drop FOLDER] [--shift] PATH...
//                               the context menu of PATH..., or their right-drag menu onto FOLDER,
//                               with the handlers that the registry names; --shift as if Shift
//                               were held
//     shellhost --print-menu [--drop FOLDER] [--shift] PATH...   that menu, on standard output

#include <windows.h>

#include <commctrl.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/contract.h"
#include "platform/com_object.h"
#include "platform/owners.h"
#include "platform/registry.h"
#include "platform/variant.h"

using namespace quillbox;

namespace {

constexpr int kUpButton = 1;
// The strip that holds the button and the address. ViewArea starts the view below it; the controls
// are 4 lower than the strip, 24, which leaves 2 above and 2 below them.
constexpr int kBarHeight = 28;

void Print(std::wstring_view text) {
    // The first call only measures and the second fills the buffer. The bytes go to the handle as
    // they are, so redirected output is UTF-8 whatever the console's code page is. An empty text
    // measures 0 and writes nothing.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), text.size(), nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), text.size(), bytes.data(), size, nullptr, nullptr);
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), bytes.size(), &written, nullptr);
}

// Writes to standard error and ends the process at once with code 1. ExitProcess runs no
// destructors of the callers' locals, and the wait for cache files in wmain is not reached.
// Callers need no return after it.
[[noreturn]] void Fail(const std::wstring& message) {
    DWORD written;
    const std::wstring line = L"shellhost: " + message + L"\n";
    const std::string bytes(line.begin(), line.end());
    std::string utf8(line.size() * 4, '\0');
    // UTF-8 needs at most three bytes for a UTF-16 unit, so four for each always suffice and one
    // call does; resize then cuts the buffer to the length written.
    utf8.resize(WideCharToMultiByte(CP_UTF8, 0, line.data(), line.size(), utf8.data(), utf8.size(),
                                    nullptr, nullptr));
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), utf8.data(), utf8.size(), &written, nullptr);
    ExitProcess(1);
}

// StrRetToStrW also frees a string that the folder allocated inside text, so a text can be turned
// into a string only once. The item matters when the folder answered with an offset into it; for
// column titles it is null.
std::wstring TextOf(STRRET& text, LPCITEMIDLIST item) {
    TaskString out;
    if (FAILED(StrRetToStrW(&text, item, out.put()))) return {};
    return out.get();
}

// Makes a new list and changes neither input, so the browser can join a relative list to current_
// and still hold current_.
IdList Concatenate(LPCITEMIDLIST first, LPCITEMIDLIST second) {
    return IdList(ILCombine(first, second));
}

// The folder class that the registry names for a file, as Explorer finds it.
std::optional<CLSID> FolderClassOf(const std::wstring& path) {
    const wchar_t* extension = PathFindExtensionW(path.c_str());
    if (!*extension) return std::nullopt;
    const RegistryKey root = RegistryKey::ClassesRoot();
    // Three links must all hold: the extension's default value names a type, the type's CLSID key
    // names a class, and the class has a ShellFolder key. For a.zip that means .zip, then
    // SomeType\CLSID, then CLSID\{...}\ShellFolder. A class without the last key is not taken for
    // a folder.
    const auto type = root.Open(extension).GetString();
    if (!type || type->empty()) return std::nullopt;
    const auto clsidText = root.Open(*type + L"\\CLSID").GetString();
    if (!clsidText) return std::nullopt;
    CLSID clsid;
    if (FAILED(CLSIDFromString(clsidText->c_str(), &clsid))) return std::nullopt;
    if (!root.Open(L"CLSID\\" + *clsidText + L"\\ShellFolder")) return std::nullopt;
    return clsid;
}

// A folder and the path that the address bar shows for it.
struct BoundFolder {
    ComPtr<IShellFolder> folder;
    std::wstring path;
};

// Binds through the desktop up to the first file that the registry makes a folder, and from there
// through that folder's own class.
BoundFolder BindFolder(LPCITEMIDLIST absolute) {
    ComPtr<IShellFolder> desktop;
    Check(SHGetDesktopFolder(desktop.put()));
    // Counts the items up to the terminator, whose size is 0. A null or empty list counts 0, which
    // stands for the desktop itself.
    const UINT count = [&] {
        UINT items = 0;
        for (LPCITEMIDLIST item = absolute; item && item->mkid.cb; item = ILNext(item)) ++items;
        return items;
    }();
    // Tries longer and longer prefixes, so the outermost file with a folder class wins. With 5
    // items, length 2 drops 3 of them from the copy. Prefixes without a file system path and real
    // directories are passed over.
    for (UINT length = 1; length <= count; ++length) {
        IdList prefix(ILClone(absolute));
        for (UINT drop = length; drop < count; ++drop) ILRemoveLastID(prefix.get());
        wchar_t path[MAX_PATH * 4] = {};
        if (!SHGetPathFromIDListEx(prefix.get(), path, std::size(path), GPFIDL_DEFAULT)) continue;
        if (PathIsDirectoryW(path)) continue;
        const auto clsid = FolderClassOf(path);
        if (!clsid) continue;
        BoundFolder bound;
        Check(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(bound.folder.put())));
        ComPtr<IPersistFolder> persist = Query<IPersistFolder>(bound.folder);
        Require(persist, E_NOINTERFACE);
        // The new object learns only here which file it stands for, so this comes before its names
        // are asked for or anything is bound through it.
        Check(persist->Initialize(prefix.get()));
        // This points into absolute, just behind the prefix, and is no copy. When nothing is left,
        // the file itself was asked for and the folder just initialised is the result.
        LPCITEMIDLIST rest = absolute;
        for (UINT skip = 0; skip < length; ++skip) rest = ILNext(rest);
        bound.path = path;
        if (rest->mkid.cb) {
            STRRET name;
            // The name is asked for before bound.folder is replaced below, because rest is
            // relative to the file's own folder, not to the inner one. If that fails, the address
            // stays the path of the file.
            if (SUCCEEDED(bound.folder->GetDisplayNameOf(rest, SHGDN_FORADDRESSBAR, &name))) {
                bound.path = TextOf(name, rest);
            }
            ComPtr<IShellFolder> inner;
            Check(bound.folder->BindToObject(rest, nullptr, IID_PPV_ARGS(inner.put())));
            bound.folder = inner;
        }
        return bound;
    }
    // No file on the way has a folder class, so this is an ordinary folder of the shell, which the
    // desktop binds in one step.
    BoundFolder bound;
    wchar_t path[MAX_PATH * 4] = {};
    SHGetPathFromIDListEx(absolute, path, std::size(path), GPFIDL_DEFAULT);
    bound.path = path;
    // There is no item to bind to, and the desktop folder is already at hand.
    if (count == 0) {
        bound.folder = desktop;
    } else {
        Check(desktop->BindToObject(absolute, nullptr, IID_PPV_ARGS(bound.folder.put())));
    }
    return bound;
}

// Gives an absolute list, counted from the desktop. A path that the shell cannot parse ends the
// process, so callers need not test the result.
IdList ParsePath(const std::wstring& path) {
    IdList list;
    if (FAILED(SHParseDisplayName(path.c_str(), nullptr, list.put(), 0, nullptr))) {
        Fail(L"cannot find " + path);
    }
    return list;
}

// Explorer would show an empty folder; here a file that no plug-in opens is said to be one.
void RequireOpenable(const std::wstring& path) {
    if (PathIsDirectoryW(path.c_str())) return;
    if (!FolderClassOf(path)) Fail(L"no folder class is registered for the type of " + path);
    CLSID managerClass;
    ComPtr<IManager> manager;
    // Without a Manager there is no verdict, and the caller goes on. Only an Open that fails, or
    // that succeeds without giving an archive, ends the run. The archive opened here is released
    // on return and is not the one shown later.
    if (FAILED(CLSIDFromProgID(L"Quillbox.Manager", &managerClass)) ||
        FAILED(CoCreateInstance(managerClass, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(manager.put())))) {
        return;
    }
    ComPtr<IArchive> archive;
    if (FAILED(manager->Open(Bstr(path).get(), archive.put())) || !archive) {
        Fail(L"no plug-in opens " + path);
    }
}

// The plug-in's own share of an open: the Manager opens the archive and lists every entry.
int TimePlugin(const std::wstring& path) {
    // The clock starts before the Manager is created, so loading its module counts as well as
    // opening and listing.
    const auto start = std::chrono::steady_clock::now();
    CLSID managerClass;
    ComPtr<IManager> manager;
    Check(CLSIDFromProgID(L"Quillbox.Manager", &managerClass));
    Check(
        CoCreateInstance(managerClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(manager.put())));
    ComPtr<IArchive> archive;
    if (FAILED(manager->Open(Bstr(path).get(), archive.put())) || !archive) {
        Fail(L"no plug-in opens " + path);
    }
    SafeArray entries;
    Check(archive->Enumerate(Bstr(L"").get(), 0, entries.put()));
    const size_t count = ListElements(entries.get()).size();
    // The array is released before the clock is read, so freeing the entries is part of the time.
    entries.reset();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wchar_t line[100];
    swprintf(line, std::size(line), L"entries %zu seconds %.3f\n", count, seconds);
    Print(line);
    return 0;
}

// Goes through a folder tree, each folder's own entries before those of its subfolders. Titles
// must run before Walk, because it finds how many columns Walk reads for each entry; without it
// the number stays 0 and only names are read.
struct Walker {
    // Chooses between lines that are printed and texts that are read and dropped; the second is
    // what gets timed.
    bool print;
    int columns = 0;
    size_t entries = 0;

    void Titles(IShellFolder2& folder) {
        std::wstring line = L"path";
        // The number of columns is not known beforehand: the first index whose title is not
        // answered with S_OK ends them. With titles at 0 to 3, columns becomes 4.
        for (UINT column = 0;; ++column) {
            SHELLDETAILS details = {};
            if (folder.GetDetailsOf(nullptr, column, &details) != S_OK) break;
            line += L"\t" + TextOf(details.str, nullptr);
            columns = column + 1;
        }
        if (print) Print(line + L"\n");
    }

    // Explorer's list reads each text into a buffer of its own, which frees what the folder
    // allocated; a text longer than the buffer is cut short there.
    static void Read(STRRET& text, LPCITEMIDLIST item) {
        wchar_t buffer[MAX_PATH];
        StrRetToBufW(&text, item, buffer, std::size(buffer));
    }

    void Walk(IShellFolder2& folder, const std::wstring& prefix) {
        ComPtr<IEnumIDList> enumerator;
        // A folder with nothing to list may answer S_FALSE and give no enumerator. That is a
        // success code, so the test has to be for S_OK itself.
        if (folder.EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, enumerator.put()) !=
            S_OK) {
            return;
        }
        std::vector<IdList> folders;
        for (IdList item; enumerator->Next(1, item.put(), nullptr) == S_OK;) {
            ++entries;
            // Every text is read, as Explorer reads them, but a line is only made to be printed.
            STRRET name;
            std::wstring line;
            if (SUCCEEDED(folder.GetDisplayNameOf(item.get(), SHGDN_INFOLDER, &name))) {
                if (print) {
                    line = prefix + TextOf(name, item.get());
                } else {
                    Read(name, item.get());
                }
            }
            for (int column = 0; column < columns; ++column) {
                SHELLDETAILS details = {};
                folder.GetDetailsOf(item.get(), column, &details);
                if (print) {
                    line.append(L"\t").append(TextOf(details.str, item.get()));
                } else {
                    Read(details.str, item.get());
                }
            }
            if (print) Print(line + L"\n");
            LPCITEMIDLIST lists[] = {item.get()};
            // On the way in the value says which attributes are asked for, on the way out which of
            // them the item has.
            SFGAOF attributes = SFGAO_FOLDER;
            if (SUCCEEDED(folder.GetAttributesOf(1, lists, &attributes)) &&
                (attributes & SFGAO_FOLDER)) {
                // A copy is kept because the next pass of the loop fills item again.
                folders.push_back(IdList(ILClone(item.get())));
            }
        }
        for (const IdList& child : folders) {
            ComPtr<IShellFolder2> inner;
            // A subfolder that does not bind is counted as an entry, but what lies below it is
            // left out and the walk goes on.
            if (FAILED(folder.BindToObject(child.get(), nullptr, IID_PPV_ARGS(inner.put()))))
                continue;
            STRRET name;
            folder.GetDisplayNameOf(child.get(), SHGDN_INFOLDER, &name);
            Walk(*inner, prefix + TextOf(name, child.get()) + L"\\");
        }
    }
};

int ListAll(const std::wstring& path, bool print) {
    // This opens the archive once by itself; the clock starts afterwards, so that open is not in
    // the measured time.
    RequireOpenable(path);
    const auto start = std::chrono::steady_clock::now();
    const BoundFolder bound = BindFolder(ParsePath(path).get());
    // Titles and column texts come through IShellFolder2, so a folder that offers only
    // IShellFolder cannot be listed.
    const auto folder = Query<IShellFolder2>(bound.folder);
    if (!folder) Fail(L"the folder has no columns: " + path);
    Walker walker{print};
    walker.Titles(*folder);
    walker.Walk(*folder, L"");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!print) {
        // The peaks are read after the walk and while the folder is still held, so they cover the
        // whole listing. The larger of the two is printed in units of 1,048,576 bytes: 52,428,800
        // bytes give 50.0.
        PROCESS_MEMORY_COUNTERS memory = {sizeof memory};
        GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
        wchar_t line[200];
        swprintf(line, std::size(line), L"entries %zu seconds %.3f peak_mb %.1f\n", walker.entries,
                 seconds,
                 std::max(memory.PeakWorkingSetSize, memory.PeakPagefileUsage) / 1048576.0);
        Print(line);
    }
    return 0;
}

// The browser around one view at a time.
class Browser final : public ComObject<IShellBrowser, ICommDlgBrowser> {
public:
    // Must run before Navigate, which creates views as children of window_. The window gets a
    // plain pointer to this object, without a reference, so whoever owns the browser must keep it
    // for as long as the window exists.
    void Create(bool sortByName) {
        sortByName_ = sortByName;
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = WindowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = L"QuillboxShellHost";
        RegisterClassW(&windowClass);
        window_ =
            CreateWindowW(L"QuillboxShellHost", L"shellhost", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                          CW_USEDEFAULT, 1260, 600, nullptr, nullptr, windowClass.hInstance, this);
        // For a child window the menu argument is its identifier, which comes back in the low word
        // of wParam with WM_COMMAND.
        up_ = CreateWindowW(L"BUTTON", L"↑", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 2, 2, 40,
                            kBarHeight - 4, window_, reinterpret_cast<HMENU>(kUpButton), nullptr,
                            nullptr);
        address_ = CreateWindowW(L"EDIT", L"",
                                 WS_CHILD | WS_VISIBLE | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL,
                                 46, 2, 1200, kBarHeight - 4, window_, nullptr, nullptr, nullptr);
        const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        SendMessageW(address_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        ShowWindow(window_, SW_SHOW);
    }

    // The order matters: the folder is bound and the new view has its window before the old view
    // is deactivated and destroyed. The steps that Check guards therefore all come before the old
    // view is touched. Until view_ is set below, QueryActiveShellView still answers with the old
    // view.
    void Navigate(IdList absolute) {
        const BoundFolder bound = BindFolder(absolute.get());
        ComPtr<IShellView> view;
        Check(bound.folder->CreateViewObject(window_, IID_PPV_ARGS(view.put())));
        FOLDERSETTINGS settings = {FVM_DETAILS, 0};
        RECT area = ViewArea();
        HWND viewWindow = nullptr;
        // The new view is told of the one it replaces, none at the first call, and gets this
        // object as its browser, through which it later calls BrowseObject and the ICommDlgBrowser
        // methods.
        Check(view->CreateViewWindow(view_.get(), &settings, this, &area, &viewWindow));
        if (view_) {
            view_->UIActivate(SVUIA_DEACTIVATE);
            view_->DestroyViewWindow();
        }
        view_ = view;
        viewWindow_ = viewWindow;
        folder_ = bound.folder;
        // This must be the absolute list of the folder on show, since GoUp and relative browsing
        // both build on it. It is moved only now, after BindFolder has used it.
        current_ = std::move(absolute);
        view_->UIActivate(SVUIA_ACTIVATE_FOCUS);
        // The list's font shows every script that the names may hold; the stock font may not.
        if (const HWND list = FindWindowExW(viewWindow_, nullptr, WC_LISTVIEWW, nullptr)) {
            SendMessageW(address_, WM_SETFONT, SendMessageW(list, WM_GETFONT, 0, 0), TRUE);
        }
        SetWindowTextW(address_, bound.path.c_str());
        SetWindowTextW(window_, (bound.path + L" - shellhost").c_str());
        if (sortByName_) SortByName();
    }

    // Clicks the first column's header, as a user sorting by name would.
    void SortByName() {
        const HWND list = FindWindowExW(viewWindow_, nullptr, WC_LISTVIEWW, nullptr);
        if (!list) return;
        NMLISTVIEW click = {};
        click.hdr.hwndFrom = list;
        click.hdr.idFrom = GetDlgCtrlID(list);
        click.hdr.code = LVN_COLUMNCLICK;
        click.iItem = -1;
        click.iSubItem = 0;
        // A list view reports header clicks to its parent, here the view's window, so the message
        // goes there. It is sent, not posted: the view has handled it when the call returns, and
        // sorting done in that handling falls within the time that --time-view prints.
        SendMessageW(viewWindow_, WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
    }

    int ItemCount() const {
        const HWND list = FindWindowExW(viewWindow_, nullptr, WC_LISTVIEWW, nullptr);
        // A view without a list view gives -1, which sets it apart from an empty folder's 0.
        return list ? static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : -1;
    }

    HWND window() const { return window_; }

    // IOleWindow
    STDMETHODIMP GetWindow(HWND* window) override {
        if (!window) return E_POINTER;
        *window = window_;
        return S_OK;
    }
    STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IShellBrowser
    STDMETHODIMP InsertMenusSB(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    STDMETHODIMP SetMenuSB(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveMenusSB(HMENU) override { return E_NOTIMPL; }
    STDMETHODIMP SetStatusTextSB(LPCWSTR) override { return S_OK; }
    STDMETHODIMP EnableModelessSB(BOOL) override { return S_OK; }
    STDMETHODIMP TranslateAcceleratorSB(MSG*, WORD) override { return S_FALSE; }
    STDMETHODIMP BrowseObject(PCUIDLIST_RELATIVE list, UINT flags) override {
        return Try([&] {
            // The parent flag is tested first, as list means nothing then. A relative list
            // continues current_; any other is taken as absolute and cloned, because the caller
            // keeps its own while Navigate keeps the one it is given.
            if (flags & SBSP_PARENT) return GoUp();
            if (flags & SBSP_RELATIVE) return Navigate(Concatenate(current_.get(), list));
            Navigate(IdList(ILClone(list)));
        });
    }
    STDMETHODIMP GetViewStateStream(DWORD, IStream** stream) override {
        if (stream) *stream = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetControlWindow(UINT, HWND* window) override {
        if (window) *window = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP SendControlMsg(UINT, UINT, WPARAM, LPARAM, LRESULT* result) override {
        if (result) *result = 0;
        return S_OK;
    }
    STDMETHODIMP QueryActiveShellView(IShellView** view) override {
        return Try(view, [&] { return view_; });
    }
    STDMETHODIMP OnViewWindowActive(IShellView*) override { return S_OK; }
    STDMETHODIMP SetToolbarItems(LPTBBUTTONSB, UINT, UINT) override { return S_OK; }

    // ICommDlgBrowser: a double-click runs the item menu's default verb here.
    STDMETHODIMP OnDefaultCommand(IShellView* view) override {
        // S_OK tells the view that the double-click is dealt with, S_FALSE leaves it to the view's
        // own default. A command that was started but failed also counts as dealt with.
        return Try([&] { return RunDefaultVerb(view) ? S_OK : S_FALSE; });
    }
    STDMETHODIMP OnStateChange(IShellView*, ULONG) override { return S_OK; }
    // S_OK keeps the item in the view; S_FALSE would hide it.
    STDMETHODIMP IncludeObject(IShellView*, PCUITEMID_CHILD) override { return S_OK; }

private:
    // In client coordinates: a client area 560 high gives a view from 28 to 560.
    RECT ViewArea() const {
        RECT client;
        GetClientRect(window_, &client);
        client.top += kBarHeight;
        return client;
    }

    void GoUp() {
        IdList parent(ILClone(current_.get()));
        // The desktop's list is empty and has no last item to remove, so going up from there does
        // nothing. From the root of an archive, the item removed is the archive file's own, and
        // the folder that holds the file is shown.
        if (!ILRemoveLastID(parent.get())) return;
        Navigate(std::move(parent));
    }

    // As Explorer does: the selection's menu with its default item only, and that item run. A
    // folder entry browses into itself through BrowseObject, a file entry starts its program.
    bool RunDefaultVerb(IShellView* view) {
        ComPtr<IContextMenu> menu;
        if (!view || FAILED(view->GetItemObject(SVGIO_SELECTION, IID_PPV_ARGS(menu.put())))) {
            return false;
        }
        const Menu popup(CreatePopupMenu());
        constexpr UINT kFirstId = 1;
        if (FAILED(menu->QueryContextMenu(popup.get(), 0, kFirstId, 0x7FFF, CMF_DEFAULTONLY))) {
            return false;
        }
        // The result is -1 when the menu has no default item. Otherwise the verb is the
        // identifier's distance from the first one offered: identifier 1 is verb 0.
        const UINT id = GetMenuDefaultItem(popup.get(), FALSE, 0);
        if (id == static_cast<UINT>(-1)) return false;
        CMINVOKECOMMANDINFO info{.cbSize = sizeof info,
                                 .hwnd = window_,
                                 .lpVerb = MAKEINTRESOURCEA(id - kFirstId),
                                 .nShow = SW_SHOWNORMAL};
        // The command may come back through BrowseObject and replace the view before it returns,
        // so nothing after this line uses view.
        menu->InvokeCommand(&info);
        return true;
    }

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        // Messages that arrive before WM_NCCREATE find no pointer yet, and WM_SIZE can come before
        // the first view exists; hence the tests below.
        auto* browser = reinterpret_cast<Browser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
            case WM_SIZE:
                if (browser && browser->viewWindow_) {
                    const RECT area = browser->ViewArea();
                    MoveWindow(browser->viewWindow_, area.left, area.top, area.right - area.left,
                               area.bottom - area.top, TRUE);
                }
                return 0;
            case WM_COMMAND:
                if (LOWORD(wParam) == kUpButton && browser) Try([&] { browser->GoUp(); });
                return 0;
            case WM_DESTROY:
                // The view is taken down while its parent window still exists. It was handed this
                // browser and may hold a reference to it, so dropping the view here undoes a
                // possible circle. Releasing view and folder also lets their module report that no
                // object is alive, which AwaitCacheWrites waits for.
                if (browser && browser->view_) {
                    browser->view_->DestroyViewWindow();
                    browser->view_.reset();
                    browser->folder_.reset();
                }
                PostQuitMessage(0);
                return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND window_ = nullptr;
    HWND up_ = nullptr;
    HWND address_ = nullptr;
    HWND viewWindow_ = nullptr;
    bool sortByName_ = false;
    ComPtr<IShellView> view_;
    ComPtr<IShellFolder> folder_;
    IdList current_;
};

// Returns once the queue is empty. Paint messages are produced when nothing else is waiting, so
// pending painting is done by then. Unlike a GetMessageW loop it does not stop at WM_QUIT, but
// takes it out like any other message.
void PumpUntilIdle() {
    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// A timed run also sorts by name and closes its window by itself; otherwise the window stays until
// the user closes it.
int ShowWindowFor(const std::wstring& path, bool timed) {
    RequireOpenable(path);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    // Held until the function returns, because the window keeps only a plain pointer to it.
    const auto browser = MakeCom<Browser>();
    // The check above and the set-up of the common controls are not timed; creating the window,
    // parsing the path, showing and sorting are.
    const auto start = std::chrono::steady_clock::now();
    browser->Create(timed);
    browser->Navigate(ParsePath(path));
    if (timed) {
        // The clock is read only after the waiting messages, painting among them, have been
        // handled.
        PumpUntilIdle();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wchar_t line[100];
        swprintf(line, std::size(line), L"items %d seconds %.3f\n", browser->ItemCount(), seconds);
        Print(line);
        DestroyWindow(browser->window());
        // Handles what closing the window left in the queue, including the quit message that
        // WM_DESTROY posted.
        PumpUntilIdle();
        return 0;
    }
    for (MSG message; GetMessageW(&message, nullptr, 0, 0) > 0;) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

// Explorer's menus. Explorer loads every handler that the registry names for the clicked item's
// types (for the right-drag menu, for the drop folder's), each once, gives each the identifiers
// that the ones before it left, and forwards the menu's messages to them.

using OwnedKey = Owner<HKEY, RegCloseKey>;

struct MenuRequest {
    // Never empty once ParseMenuRequest has returned a request; FindHandlers and SelectionData
    // read the first element without a test.
    std::vector<std::wstring> paths;
    // Empty for the context menu.
    std::wstring dropFolder;
    bool shift = false;
};

// The type is the registry key under which the class was found first. ShellMenu opens it again and
// hands it to the handler's Initialize.
struct HandlerEntry {
    CLSID clsid;
    std::wstring type;
};

// Owns the identifiers from firstId up to, but not including, firstId + count. A handler that
// reserved none has a count of 0 and owns no item.
struct LoadedHandler {
    ComPtr<IContextMenu> menu;
    UINT firstId;
    UINT count;
};

// The identifiers of the folder's own items, of shellhost's drop items and of the handlers.
constexpr UINT kFirstFolderId = 1;
constexpr UINT kLastFolderId = 0x0FFF;
// These three lie between the folder's range and the handlers', so Owning finds no owner for them,
// and Invoke and PopUp treat them by value. No range includes 0, which TrackPopupMenuEx returns
// when nothing is chosen.
constexpr UINT kCopyHereId = 0x1001;
constexpr UINT kMoveHereId = 0x1002;
constexpr UINT kCancelId = 0x1003;
constexpr UINT kFirstHandlerId = 0x2000;
constexpr UINT kLastHandlerId = 0x7FFF;

// The registry types of an item, in the order in which Explorer reads their handlers.
std::vector<std::wstring> TypesOf(const std::wstring& path) {
    // Tested before the directory case, because the root of a drive is a directory too.
    if (PathIsRootW(path.c_str())) return {L"drive", L"folder"};
    if (PathIsDirectoryW(path.c_str())) return {L"directory", L"folder"};
    std::vector<std::wstring> types;
    const wchar_t* extension = PathFindExtensionW(path.c_str());
    // A file gives its extension's type, if one is registered, and then the type for all files. If
    // .txt is registered as txtfile, a.txt gives txtfile and *; a name without an extension gives
    // only *.
    if (*extension) {
        const auto type = RegistryKey::ClassesRoot().Open(extension).GetString();
        if (type && !type->empty()) types.push_back(*type);
    }
    types.push_back(L"*");
    return types;
}

std::vector<HandlerEntry> FindHandlers(const MenuRequest& request) {
    const bool context = request.dropFolder.empty();
    const std::wstring category = context ? L"ContextMenuHandlers" : L"DragDropHandlers";
    std::vector<HandlerEntry> found;
    // For several items the types of the first one alone decide which handlers are loaded. For a
    // drop the items' types do not count, only those of the target folder.
    for (const std::wstring& type : TypesOf(context ? request.paths[0] : request.dropFolder)) {
        const RegistryKey handlers =
            RegistryKey::ClassesRoot().Open(type + L"\\shellex\\" + category);
        if (!handlers) continue;
        for (const std::wstring& name : handlers.SubkeyNames()) {
            // A handler's key may be named after its class instead of holding it.
            std::wstring text = handlers.Open(name).GetString().value_or(L"");
            if (!text.starts_with(L'{')) text = name;
            CLSID clsid;
            if (FAILED(CLSIDFromString(text.c_str(), &clsid))) continue;
            // A class registered under two types, such as directory and folder, is kept once, with
            // the type that came first. Loading it twice would show its items twice.
            if (std::ranges::any_of(found, [&](const auto& e) { return e.clsid == clsid; })) {
                continue;
            }
            found.push_back({clsid, type});
        }
    }
    return found;
}

std::wstring ParentOf(const std::wstring& path) {
    // C:\a\b.txt gives C:\a. A path without a backslash comes back whole.
    return path.substr(0, path.find_last_of(L'\\'));
}

// The shell's own data object: from the items' folder, or for items of several folders from the
// desktop, with their absolute lists.
ComPtr<IDataObject> SelectionData(const std::vector<std::wstring>& paths, HWND owner,
                                  ComPtr<IContextMenu>* folderMenu) {
    std::vector<IdList> lists;
    // The lists own the memory that children points into, so they have to live until the last
    // GetUIObjectOf below.
    for (const std::wstring& path : paths) lists.push_back(ParsePath(path));
    const bool oneFolder = std::ranges::all_of(
        paths, [&](const std::wstring& path) { return ParentOf(path) == ParentOf(paths[0]); });
    ComPtr<IShellFolder> parent;
    std::vector<LPCITEMIDLIST> children;
    if (oneFolder) {
        for (const IdList& list : lists) {
            // Each call binds the same parent again; what differs is the child pointer. It points
            // at the last item inside the list that was passed and must not be freed.
            Check(SHBindToParent(list.get(), IID_PPV_ARGS(parent.put()), &children.emplace_back()));
        }
    } else {
        // Seen from the desktop an absolute list is a relative one, so items of different folders
        // can share one data object.
        Check(SHGetDesktopFolder(parent.put()));
        for (const IdList& list : lists) children.push_back(list.get());
    }
    ComPtr<IDataObject> data;
    Check(parent->GetUIObjectOf(owner, children.size(), children.data(), IID_IDataObject, nullptr,
                                reinterpret_cast<void**>(data.put())));
    // Items of several folders get no folder menu. The result is not checked here: ShellMenu tests
    // whether the pointer was filled and otherwise shows the handlers' items alone.
    if (folderMenu && oneFolder) {
        parent->GetUIObjectOf(owner, children.size(), children.data(), IID_IContextMenu, nullptr,
                              reinterpret_cast<void**>(folderMenu->put()));
    }
    return data;
}

// As Explorer tidies a menu that several handlers filled: no separator next to another one, nor
// at either end.
void RemoveDoubleSeparators(HMENU menu) {
    const auto isSeparator = [&](int index) {
        // For an item with a submenu, GetMenuState puts the number of its entries into the high
        // byte. Eight entries give 0x0800, the very bit of MF_SEPARATOR, so submenus have to be
        // ruled out separately.
        return (GetMenuState(menu, index, MF_BYPOSITION) & MF_SEPARATOR) &&
               !GetSubMenu(menu, index);
    };
    // Going backwards, a deletion does not move the items still to be visited. In A, -, -, B, -
    // the last separator goes first, then position 2 stays because B follows it, then position 1
    // goes because a separator follows it; A, -, B is left.
    for (int index = GetMenuItemCount(menu) - 1; index >= 0; --index) {
        const int count = GetMenuItemCount(menu);
        if (isSeparator(index) && (index == 0 || index == count - 1 || isSeparator(index + 1))) {
            DeleteMenu(menu, index, MF_BYPOSITION);
        }
    }
}

// One menu as it is shown once: its handlers live as long as it does.
class ShellMenu {
public:
    // Builds the whole menu: first the items of the folder or of the drop, then those of each
    // handler. The request is kept by reference and read again in Invoke, so it must outlive this
    // object.
    ShellMenu(const MenuRequest& request, HWND owner) : request_(request), owner_(owner) {
        menu_.reset(CreatePopupMenu());
        const bool context = request.dropFolder.empty();
        const UINT flags = CMF_NORMAL | (request.shift ? CMF_EXTENDEDVERBS : 0);
        // Every handler gets this same data object, so they all see the same selection.
        const ComPtr<IDataObject> data =
            SelectionData(request.paths, owner, context ? &folderMenu_ : nullptr);
        UINT index = 0;
        if (context && folderMenu_ &&
            SUCCEEDED(folderMenu_->QueryContextMenu(menu_.get(), 0, kFirstFolderId, kLastFolderId,
                                                    flags))) {
            // The handlers' items follow the folder's first group, which holds its default verb.
            const int count = GetMenuItemCount(menu_.get());
            while (static_cast<int>(index) < count &&
                   !(GetMenuState(menu_.get(), index, MF_BYPOSITION) & MF_SEPARATOR)) {
                ++index;
            }
        } else if (!context) {
            AppendMenuW(menu_.get(), MF_STRING, kCopyHereId, L"&Copy Here");
            AppendMenuW(menu_.get(), MF_STRING, kMoveHereId, L"&Move Here");
            AppendMenuW(menu_.get(), MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu_.get(), MF_STRING, kCancelId, L"Cancel");
            SetMenuDefaultItem(menu_.get(), kCopyHereId, FALSE);
            // The handlers' items go after Copy and Move and before the separator above Cancel.
            index = 2;
        }

        // Handlers of a right-drag menu learn the target folder from this list; for the context
        // menu it is left empty.
        const IdList dropList = context ? IdList() : ParsePath(request.dropFolder);
        // Two counters run through the loop: next is the first identifier still free, index the
        // position at which the next handler inserts its items.
        UINT next = kFirstHandlerId;
        for (const HandlerEntry& entry : FindHandlers(request)) {
            ComPtr<IShellExtInit> init;
            // A handler that cannot be created, refuses the selection or has no context menu is
            // passed over, and the others still get their turn.
            if (FAILED(CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(init.put())))) {
                continue;
            }
            HKEY typeKey = nullptr;
            // The key is open only during this pass of the loop; if it cannot be opened, typeKey
            // stays null.
            RegOpenKeyExW(HKEY_CLASSES_ROOT, entry.type.c_str(), 0, KEY_READ, &typeKey);
            const OwnedKey ownedTypeKey(typeKey);
            if (FAILED(init->Initialize(dropList.get(), data.get(), typeKey))) continue;
            const auto menu = Query<IContextMenu>(init);
            if (!menu) continue;
            const int before = GetMenuItemCount(menu_.get());
            const HRESULT result =
                menu->QueryContextMenu(menu_.get(), index, next, kLastHandlerId, flags);
            if (FAILED(result)) continue;
            // On success the code part of the result is the highest identifier offset used plus
            // one, that is, how many identifiers to reserve. Items are counted separately, since
            // separators and submenus make the numbers differ. A handler that adds one submenu and
            // returns 4 moves next from 0x2000 to 0x2004 but index only by 1.
            handlers_.push_back({menu, next, HRESULT_CODE(result)});
            next += HRESULT_CODE(result);
            index += GetMenuItemCount(menu_.get()) - before;
        }
        // Runs after the last handler, because deleting items earlier would make index point to
        // the wrong place.
        RemoveDoubleSeparators(menu_.get());
    }

    HMENU get() const { return menu_.get(); }

    // The help text that Explorer's status bar shows for an item.
    std::wstring HelpOf(UINT id) const { return CommandString(id, GCS_HELPTEXTW); }
    std::wstring VerbOf(UINT id) const { return CommandString(id, GCS_VERBW); }

    // A wide text that the item's handler gives, or nothing.
    std::wstring CommandString(UINT id, UINT type) const {
        // Stays empty for an item without an owner, such as Copy Here.
        wchar_t text[512] = L"";
        if (const auto [menu, offset] = Owning(id); menu) {
            // The interface declares a char pointer for both kinds of text. With the wide types
            // used here the handler writes wide characters, and the size is counted in characters,
            // not bytes.
            if (FAILED(menu->GetCommandString(offset, type, nullptr, reinterpret_cast<char*>(text),
                                              std::size(text)))) {
                // Drops whatever a failing handler may have written before it gave up.
                text[0] = 0;
            }
        }
        return text;
    }

    // Runs the chosen item. Holding Shift or Ctrl then changes what some commands do.
    HRESULT Invoke(UINT id, POINT point) {
        if (id == kCopyHereId || id == kMoveHereId) return CopyOrMove(id == kMoveHereId);
        const auto [menu, offset] = Owning(id);
        // An identifier that nobody owns, Cancel's among them, counts as success and does nothing.
        if (!menu) return S_OK;
        // The verb is the offset within the handler's own range, given in both the narrow and the
        // wide member, because with the Unicode flag a handler reads the wide one.
        CMINVOKECOMMANDINFOEX info{.cbSize = sizeof info,
                                   .fMask = CMIC_MASK_UNICODE | CMIC_MASK_PTINVOKE,
                                   .hwnd = owner_,
                                   .lpVerb = MAKEINTRESOURCEA(offset),
                                   .nShow = SW_SHOWNORMAL,
                                   .lpVerbW = MAKEINTRESOURCEW(offset),
                                   .ptInvoke = point};
        // Shift counts if the request asked for it or if the key is down now, when the item is
        // run, not when the menu was built.
        if (request_.shift || GetKeyState(VK_SHIFT) < 0) info.fMask |= CMIC_MASK_SHIFT_DOWN;
        if (GetKeyState(VK_CONTROL) < 0) info.fMask |= CMIC_MASK_CONTROL_DOWN;
        return menu->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&info));
    }

    // Only the menu's owner sees its messages, so it hands them to the handlers.
    void Forward(UINT message, WPARAM wParam, LPARAM lParam) {
        UINT id = 0;
        if (message == WM_DRAWITEM) id = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->itemID;
        if (message == WM_MEASUREITEM) id = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemID;
        for (const LoadedHandler& handler : handlers_) {
            // The message for an opening popup names no item, so every handler gets it. Drawing
            // and measuring concern a single item and go only to the handler that owns its
            // identifier. The folder's own menu is not in handlers_ and gets none of them.
            if (message != WM_INITMENUPOPUP && Owning(id).first != handler.menu.get()) continue;
            // A handler that does not implement IContextMenu2 takes no menu messages and is
            // skipped.
            if (const auto second = Query<IContextMenu2>(handler.menu)) {
                second->HandleMenuMsg(message, wParam, lParam);
            }
        }
    }

    // One line per item, submenus indented below theirs, each filled as it would be when opened.
    void Describe(HMENU menu, const std::wstring& indent, std::wstring& out) {
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
            wchar_t caption[256] = L"";
            MENUITEMINFOW info{.cbSize = sizeof info,
                               .fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING,
                               .dwTypeData = caption,
                               .cch = std::size(caption) - 1};
            GetMenuItemInfoW(menu, i, TRUE, &info);
            if (info.fType & MFT_SEPARATOR) {
                out += indent + L"--------\n";
            } else if (info.hSubMenu) {
                out += indent + caption + L" >\n";
                // Handlers may fill a submenu only when it opens. Sending this message first, with
                // the popup and its position as Windows would, makes them do it, so that the
                // recursion below finds the items.
                Forward(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(info.hSubMenu), i);
                Describe(info.hSubMenu, indent + L"    ", out);
            } else {
                out += indent + caption;
                // Verb and help text follow the caption, each after a tab, but only for items that
                // have a verb; the others show their caption alone.
                if (const std::wstring verb = VerbOf(info.wID); !verb.empty()) {
                    out += L"\t" + verb + L"\t" + HelpOf(info.wID);
                }
                out += L"\n";
            }
        }
    }

private:
    // Finds who put an item into the menu and the item's offset in that owner's range. The pointer
    // carries no reference and is good only while this object lives. It is null for items of
    // shellhost's own.
    std::pair<IContextMenu*, UINT> Owning(UINT id) const {
        if (id >= kFirstFolderId && id <= kLastFolderId && folderMenu_) {
            return {folderMenu_.get(), id - kFirstFolderId};
        }
        for (const LoadedHandler& handler : handlers_) {
            // The first test keeps the unsigned subtraction from wrapping. With firstId 0x2004 and
            // count 3, 0x2005 gives offset 1, while 0x2007 is left to the next handler.
            if (id >= handler.firstId && id - handler.firstId < handler.count) {
                return {handler.menu.get(), id - handler.firstId};
            }
        }
        return {nullptr, 0};
    }

    HRESULT CopyOrMove(bool move) const {
        // The shell reads a list in which each path ends with a null and one more null ends the
        // list: C:\a and C:\b become C:\a, null, C:\b, null, null. The target needs the same
        // double ending; its second null is the one that c_str adds.
        std::wstring from;
        for (const std::wstring& path : request_.paths) from += path + L'\0';
        from += L'\0';
        const std::wstring to = request_.dropFolder + L'\0';
        SHFILEOPSTRUCTW operation{.hwnd = owner_,
                                  .wFunc = static_cast<UINT>(move ? FO_MOVE : FO_COPY),
                                  .pFrom = from.c_str(),
                                  .pTo = to.c_str(),
                                  .fFlags = FOF_ALLOWUNDO};
        // The call may return 0 although the user cancelled part of it, so the abort flag is
        // tested as well.
        return SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted ? S_OK
                                                                                     : E_FAIL;
    }

    const MenuRequest& request_;
    HWND owner_;
    Menu menu_;
    // Empty for a drop, for items of several folders and when the folder gives no menu;
    // identifiers in the folder's range then have no owner.
    ComPtr<IContextMenu> folderMenu_;
    std::vector<LoadedHandler> handlers_;
};

int PrintMenu(const MenuRequest& request) {
    // Never shown; it only serves as the owner window that ShellMenu passes to the shell and the
    // handlers.
    const HWND owner = CreateWindowW(L"STATIC", L"shellhost", WS_POPUP, 0, 0, 0, 0, nullptr,
                                     nullptr, nullptr, nullptr);
    ShellMenu menu(request, owner);
    std::wstring out;
    menu.Describe(menu.get(), L"", out);
    Print(out);
    DestroyWindow(owner);
    return 0;
}

// The processes that a command started, such as the one that runs it, end before shellhost does,
// so that whoever waits for shellhost waits for them too.
void AwaitChildProcesses() {
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return;
    std::vector<Handle> children;
    // Process32FirstW fails unless the size is set beforehand.
    PROCESSENTRY32W entry{.dwSize = sizeof entry};
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        // Only direct children are found, not the processes that those started in turn.
        if (entry.th32ParentProcessID != GetCurrentProcessId()) continue;
        // A process that has ended since the snapshot, or that may not be opened, is left out. All
        // handles are opened before the first wait, so a child that ends during it can still be
        // waited for.
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
            children.emplace_back(process);
        }
    }
    if (!children.empty()) {
        Print(L"shellhost: waiting for the commands that it started\n");
    }
    // There is no time limit: a program that the user leaves open keeps shellhost waiting until it
    // is closed.
    for (const Handle& child : children) WaitForSingleObject(child.get(), INFINITE);
}

// The window from which the menu pops up: it lists the items, pops the menu up again on a
// right-click and shows the help text of the item under the mouse in its status bar.
class MenuWindow {
public:
    explicit MenuWindow(MenuRequest request) : request_(std::move(request)) {}

    // Creates the window with its list and status bar, asks for the first menu and handles
    // messages until the window is closed; only then does it wait for the commands' processes.
    int Run() {
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = WindowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = L"QuillboxShellHostMenu";
        RegisterClassW(&windowClass);
        std::wstring title = request_.dropFolder.empty()
                                 ? L"Right-click: the menu of the items - shellhost"
                                 : L"Right-drag onto " + request_.dropFolder + L" - shellhost";
        window_ = CreateWindowW(L"QuillboxShellHostMenu", title.c_str(), WS_OVERLAPPEDWINDOW, 40,
                                40, 900, 560, nullptr, nullptr, windowClass.hInstance, this);
        // A list box, unlike an edit control, leaves the right-click to its parent.
        list_ = CreateWindowW(L"LISTBOX", nullptr,
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0, 0, 0, 0,
                              window_, nullptr, nullptr, nullptr);
        SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                     FALSE);
        for (const std::wstring& path : request_.paths) {
            SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
        }
        status_ = CreateWindowW(STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window_,
                                nullptr, nullptr, nullptr);
        // The list and the status bar were created without a size and get theirs from WM_SIZE,
        // which showing the window brings. Both must exist by then.
        ShowWindow(window_, SW_SHOW);
        UpdateWindow(window_);
        RECT client;
        GetClientRect(window_, &client);
        POINT point{client.right / 3, client.bottom / 4};
        ClientToScreen(window_, &point);
        // Posted, so that the menu opens from the message loop once it runs. The point is a third
        // across and a quarter down: a client area of 900 by 520 gives 300, 130, turned into
        // screen coordinates.
        PostMessageW(window_, kPopUp, 0, MAKELPARAM(point.x, point.y));
        for (MSG message; GetMessageW(&message, nullptr, 0, 0) > 0;) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        AwaitChildProcesses();
        return 0;
    }

private:
    static constexpr UINT kPopUp = WM_APP + 1;

    // Each popup builds its menu anew, so handlers are loaded and asked again every time. The
    // window procedure calls this, and a failure while building ends here as a line in the status
    // bar.
    void PopUp(POINT point) {
        try {
            menu_ = std::make_unique<ShellMenu>(request_, window_);
        } catch (...) {
            SetStatus(L"The menu could not be built.");
            return;
        }
        // The call runs a message loop of its own until the menu closes. WindowProcedure meanwhile
        // reaches the handlers through menu_, which must therefore be set first. The chosen
        // identifier is returned, not sent as WM_COMMAND; 0 means none.
        const UINT id = TrackPopupMenuEx(menu_->get(), TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x,
                                         point.y, window_, nullptr);
        SetStatus(L"");
        if (id && id != kCancelId) {
            wchar_t caption[256] = L"";
            GetMenuStringW(menu_->get(), id, caption, std::size(caption), MF_BYCOMMAND);
            std::wstring name = caption;
            // Takes out the mark of the access key: &Copy Here is reported as Copy Here.
            std::erase(name, L'&');
            const HRESULT result = menu_->Invoke(id, point);
            wchar_t line[400];
            swprintf(line, std::size(line), SUCCEEDED(result) ? L"%ls" : L"%ls failed: 0x%08lX",
                     name.c_str(), static_cast<unsigned long>(result));
            SetStatus(line);
        }
        // The handlers are released only now, after the command has run, as Invoke still needs the
        // one that owns the item. Without a menu the window procedure forwards nothing.
        menu_.reset();
    }

    void SetStatus(const std::wstring& text) {
        SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<MenuWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!self) return DefWindowProcW(window, message, wParam, lParam);
        switch (message) {
            case kPopUp:
                self->PopUp({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                return 0;
            case WM_CONTEXTMENU: {
                POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                // A menu asked for from the keyboard comes with -1, -1 and no position, so the
                // mouse's place is used.
                if (point.x == -1 && point.y == -1) GetCursorPos(&point);
                self->PopUp(point);
                return 0;
            }
            case WM_INITMENUPOPUP:
            case WM_DRAWITEM:
            case WM_MEASUREITEM:
                if (self->menu_) self->menu_->Forward(message, wParam, lParam);
                // TRUE says that an item was drawn or measured; for an opening popup, 0 says that
                // the message was handled.
                return message == WM_INITMENUPOPUP ? 0 : TRUE;
            case WM_MENUSELECT:
                if (self->menu_) {
                    // For an item that opens a submenu, the low word is a position and not an
                    // identifier, so no help is looked up. Flags of 0xFFFF mean that the menu has
                    // closed. Both clear the status bar.
                    const bool item = !(HIWORD(wParam) & MF_POPUP) && HIWORD(wParam) != 0xFFFF;
                    self->SetStatus(item ? self->menu_->HelpOf(LOWORD(wParam)) : L"");
                }
                return 0;
            case WM_SIZE: {
                // The status bar places itself at the bottom whatever the parameters say. It has
                // to go first, as the list gets the height that is left: 520 with a bar of 22
                // leaves 498.
                SendMessageW(self->status_, WM_SIZE, 0, 0);
                RECT bar;
                GetWindowRect(self->status_, &bar);
                MoveWindow(self->list_, 0, 0, LOWORD(lParam),
                           HIWORD(lParam) - (bar.bottom - bar.top), TRUE);
                return 0;
            }
            case WM_DESTROY:
                PostQuitMessage(0);
                return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // Declared before menu_, which refers to it, so it is destroyed after it.
    MenuRequest request_;
    HWND window_ = nullptr;
    HWND list_ = nullptr;
    HWND status_ = nullptr;
    std::unique_ptr<ShellMenu> menu_;
};

std::optional<MenuRequest> ParseMenuRequest(const std::vector<std::wstring>& arguments,
                                            const auto& fullPath) {
    MenuRequest request;
    // Starts behind the mode in element 0. Options and paths may be mixed: --menu --drop D:\out
    // a.zip gives the drop folder D:\out and one path. A --drop with nothing after it is taken for
    // a path.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == L"--drop" && i + 1 < arguments.size()) {
            request.dropFolder = fullPath(arguments[++i]);
        } else if (arguments[i] == L"--shift") {
            request.shift = true;
        } else {
            request.paths.push_back(fullPath(arguments[i]));
        }
    }
    // Without a path there is no request, and the caller shows the usage; a path or drop folder
    // that does not exist ends the process with its own message.
    if (request.paths.empty()) return std::nullopt;
    for (const std::wstring& path : request.paths) {
        if (!PathFileExistsW(path.c_str())) Fail(L"cannot find " + path);
    }
    if (!request.dropFolder.empty() && !PathIsDirectoryW(request.dropFolder.c_str())) {
        Fail(L"there is no folder " + request.dropFolder);
    }
    return request;
}

// Explorer lives on after a folder closes, so the folder and its plug-in, which write their cache
// files afterwards, always get them written; this host waits for that before it ends, for a while
// at most. Each module answers S_OK once it has nothing left to write and no object alive.
void AwaitCacheWrites() {
    // One deadline for both modules together, not a minute for each.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const wchar_t* name : {L"Quillbox.qbx", L"PackerBridge.qbp"}) {
        // Finds a module only if it is already loaded and does not load it. A run that never
        // needed one has nothing to wait for there.
        const HMODULE module = GetModuleHandleW(name);
        if (!module) continue;
        const auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
        if (!canUnload) continue;
        while (canUnload() != S_OK && std::chrono::steady_clock::now() < end) Sleep(10);
    }
}

int Run(int argc, wchar_t** argv) {
    const std::vector<std::wstring> arguments(argv + 1, argv + argc);
    // Completes a relative path from the current directory. ParentOf compares paths as text, and
    // the shell has to parse them, so both need the full form. If Windows cannot complete it, the
    // path is used as given.
    const auto fullPath = [](const std::wstring& path) {
        wchar_t full[MAX_PATH * 4];
        return GetFullPathNameW(path.c_str(), std::size(full), full, nullptr) ? std::wstring(full)
                                                                              : path;
    };
    // A single argument is taken for a path whatever it says, so --list alone is looked for as a
    // file.
    if (arguments.size() == 1) return ShowWindowFor(fullPath(arguments[0]), false);
    if (arguments.size() == 2 && arguments[0] == L"--list")
        return ListAll(fullPath(arguments[1]), true);
    if (arguments.size() == 2 && arguments[0] == L"--time")
        return ListAll(fullPath(arguments[1]), false);
    if (arguments.size() == 2 && arguments[0] == L"--time-plugin") {
        return TimePlugin(fullPath(arguments[1]));
    }
    if (arguments.size() == 2 && arguments[0] == L"--time-view") {
        return ShowWindowFor(fullPath(arguments[1]), true);
    }
    if (!arguments.empty() && (arguments[0] == L"--menu" || arguments[0] == L"--print-menu")) {
        // Without a request the code falls through to the usage text, as it does for any other
        // arguments that fit no mode.
        if (const auto request = ParseMenuRequest(arguments, fullPath)) {
            return arguments[0] == L"--menu" ? MenuWindow(*request).Run() : PrintMenu(*request);
        }
    }
    Fail(
        L"usage: shellhost [--list | --time | --time-view | --time-plugin] PATH\n"
        L"       shellhost [--menu | --print-menu] [--drop FOLDER] [--shift] PATH...");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Declared first, so it is released last: COM objects made in Run and the wait for the cache
    // files both lie within its life.
    const OleScope ole;
    const int result = Run(argc, argv);
    // Comes after Run has returned and its locals have let go of their folders and archives; a
    // module that still had an object alive would keep this waiting until the deadline.
    AwaitCacheWrites();
    return result;
}

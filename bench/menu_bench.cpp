// Times what a right-click in Explorer costs the context menu handler: Initialize and
// QueryContextMenu for every file of a folder, against the least that any handler must do with the
// same selection, reading the drop list and testing each path for a folder. With --command, times
// one command chosen as Explorer chooses it, from Initialize until the process that it handed the
// command to has ended.
//
//     menu_bench FOLDER    prints "files N menu S baseline S first_menu S", medians in seconds
//     menu_bench --command VERB [--shift] [--drop FOLDER] PATH...    prints "command S"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com_object.h"
#include "platform/owners.h"
#include "platform/storage_medium.h"
#include "timing.h"

using namespace quillbox;

namespace {

constexpr int kRounds = 21;

IdList ParsePath(const std::wstring& path) {
    IdList list;
    Check(SHParseDisplayName(path.c_str(), nullptr, list.put(), 0, nullptr));
    return list;
}

// Items of one folder, as Explorer's data object carries them.
ComPtr<IDataObject> DataObjectOf(IShellFolder& parent, const std::vector<IdList>& items) {
    std::vector<LPCITEMIDLIST> children;
    for (const IdList& item : items) children.push_back(item.get());
    ComPtr<IDataObject> data;
    Check(parent.GetUIObjectOf(nullptr, children.size(), children.data(), IID_IDataObject, nullptr,
                               reinterpret_cast<void**>(data.put())));
    return data;
}

// The selection of every file in the folder.
ComPtr<IDataObject> SelectAll(const std::wstring& folder, size_t& count) {
    const IdList folderList = ParsePath(folder);
    ComPtr<IShellFolder> desktop, parent;
    Check(SHGetDesktopFolder(desktop.put()));
    Check(desktop->BindToObject(folderList.get(), nullptr, IID_PPV_ARGS(parent.put())));
    ComPtr<IEnumIDList> items;
    Check(parent->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.put()));
    std::vector<IdList> lists;
    for (IdList item; items->Next(1, item.put(), nullptr) == S_OK;)
        lists.emplace_back(item.release());
    count = lists.size();
    return DataObjectOf(*parent, lists);
}

// The selection of these paths, which lie in one folder.
ComPtr<IDataObject> Select(const std::vector<std::wstring>& paths) {
    std::vector<IdList> children;
    ComPtr<IShellFolder> parent;
    for (const std::wstring& path : paths) {
        const IdList full = ParsePath(path);
        LPCITEMIDLIST child = nullptr;
        Check(SHBindToParent(full.get(), IID_PPV_ARGS(parent.put()), &child));
        children.emplace_back(ILClone(child));
    }
    Require(parent);
    return DataObjectOf(*parent, children);
}

// The floor: the drop list read, and each path in it tested for a folder.
size_t ReadDropList(IDataObject& data) {
    auto medium = GetGlobalData(data, CF_HDROP);
    Require(medium.has_value());
    const auto drop = static_cast<HDROP>(medium->hGlobal);
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    size_t folders = 0;
    for (UINT index = 0; index < count; ++index) {
        wchar_t path[MAX_PATH * 4];
        if (DragQueryFileW(drop, index, path, std::size(path)) && PathIsDirectoryW(path)) {
            ++folders;
        }
    }
    return folders;
}

// Initialize and QueryContextMenu, in seconds. The handler is made outside the time, as Explorer
// makes it before it has a selection to give it.
double BuildMenu(IDataObject& data, const CLSID& handlerClass) {
    const auto init = CreateInstance<IShellExtInit>(handlerClass);
    const auto menu = Query<IContextMenu>(init);
    Require(menu, E_NOINTERFACE);
    const Menu popup(CreatePopupMenu());
    const double seconds = SecondsOf([&] {
        Check(init->Initialize(nullptr, &data, nullptr));
        Check(menu->QueryContextMenu(popup.get(), 0, 1, 0x7FFF, CMF_NORMAL));
    });
    // A menu without items would have skipped the work that is timed.
    Require(GetMenuItemCount(popup.get()) > 0);
    return seconds;
}

CLSID HandlerClass() {
    CLSID handlerClass;
    Check(CLSIDFromProgID(L"Quillbox.ShellContextMenu", &handlerClass));
    return handlerClass;
}

void Print(const wchar_t* line) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes.data(), size, nullptr, nullptr);
    std::fputs(bytes.c_str(), stdout);
}

void Run(const std::wstring& folder) {
    const CLSID handlerClass = HandlerClass();
    size_t files = 0;
    const ComPtr<IDataObject> data = SelectAll(folder, files);
    const double first = BuildMenu(*data, handlerClass);
    std::vector<double> menus, baselines;
    for (int round = 0; round < kRounds; ++round) {
        baselines.push_back(SecondsOf([&] { ReadDropList(*data); }));
        menus.push_back(BuildMenu(*data, handlerClass));
    }
    wchar_t line[200];
    swprintf(line, std::size(line), L"files %zu menu %.6f baseline %.6f first_menu %.6f\n", files,
             Median(menus), Median(baselines), first);
    Print(line);
}

// The command processes that this one started and that have not ended yet. Wine also counts as
// ours the services that it started on our behalf, which never end.
std::vector<Handle> Children() {
    const Handle snapshot(NullIfInvalid(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
    Require(snapshot);
    std::vector<Handle> children;
    PROCESSENTRY32W entry{.dwSize = sizeof entry};
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId() ||
            _wcsicmp(entry.szExeFile, L"rundll32.exe") != 0) {
            continue;
        }
        // One that has ended meanwhile cannot be opened, and needs no waiting for.
        if (HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
            children.emplace_back(child);
        }
    }
    return children;
}

// The command as Explorer chooses it: a menu for the selection, then the verb, with Shift as the
// shell reports it. Timed until the command's process has ended, since the handler does not wait.
void RunCommand(const std::string& verb, bool shift, const std::wstring& dropFolder,
                const std::vector<std::wstring>& paths) {
    const ComPtr<IDataObject> data = Select(paths);
    const auto init = CreateInstance<IShellExtInit>(HandlerClass());
    const auto menu = Query<IContextMenu>(init);
    Require(menu, E_NOINTERFACE);
    const IdList folder = dropFolder.empty() ? IdList() : ParsePath(dropFolder);
    const std::wstring wideVerb(verb.begin(), verb.end());
    const Menu popup(CreatePopupMenu());
    const double seconds = SecondsOf([&] {
        Check(init->Initialize(folder.get(), data.get(), nullptr));
        Check(menu->QueryContextMenu(popup.get(), 0, 1, 0x7FFF, CMF_NORMAL));
        CMINVOKECOMMANDINFOEX info{
            .cbSize = sizeof info,
            .fMask = CMIC_MASK_UNICODE | (shift ? CMIC_MASK_SHIFT_DOWN : 0u),
            .lpVerb = verb.c_str(),
            .nShow = SW_SHOWNORMAL,
            .lpVerbW = wideVerb.c_str(),
        };
        Check(menu->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&info)));
        const std::vector<Handle> children = Children();
        Require(!children.empty());
        for (const Handle& child : children) WaitForSingleObject(child.get(), INFINITE);
    });
    wchar_t line[100];
    swprintf(line, std::size(line), L"command %.6f\n", seconds);
    Print(line);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const OleScope ole;
    const std::vector<std::wstring> arguments(argv + 1, argv + argc);
    const bool command = !arguments.empty() && arguments[0] == L"--command";
    if (command ? arguments.size() < 3 : arguments.size() != 1) {
        std::fputs(
            "usage: menu_bench FOLDER\n"
            "       menu_bench --command VERB [--shift] [--drop FOLDER] PATH...\n",
            stderr);
        return 2;
    }
    const HRESULT result = Entry([&] {
        if (!command) return Run(arguments[0]);
        size_t next = 2;
        const bool shift = arguments[next] == L"--shift";
        if (shift) ++next;
        std::wstring dropFolder;
        if (next + 1 < arguments.size() && arguments[next] == L"--drop") {
            dropFolder = arguments[next + 1];
            next += 2;
        }
        Require(next < arguments.size(), E_INVALIDARG);
        const std::string verb(arguments[1].begin(), arguments[1].end());
        RunCommand(verb, shift, dropFolder, {arguments.begin() + next, arguments.end()});
    });
    if (FAILED(result)) std::fprintf(stderr, "menu_bench: failed with 0x%08lX\n", result);
    return FAILED(result) ? 1 : 0;
}

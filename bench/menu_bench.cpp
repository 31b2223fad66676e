// Times what a right-click in Explorer costs the context menu handler: Initialize and
// QueryContextMenu for every file of a folder, against the least that any handler must do with the
// same selection, reading the drop list and testing each path for a folder.
//
//     menu_bench FOLDER    prints "files N menu S baseline S first_menu S", medians in seconds

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com_object.h"
#include "platform/owners.h"
#include "platform/storage_medium.h"

using namespace quillbox;

namespace {

constexpr int kRounds = 21;

// The selection of every file in the folder, as Explorer's data object carries it.
ComPtr<IDataObject> SelectAll(const std::wstring& folder, size_t& count) {
    IdList folderList;
    Check(SHParseDisplayName(folder.c_str(), nullptr, folderList.put(), 0, nullptr));
    ComPtr<IShellFolder> desktop, parent;
    Check(SHGetDesktopFolder(desktop.put()));
    Check(desktop->BindToObject(folderList.get(), nullptr, IID_PPV_ARGS(parent.put())));
    ComPtr<IEnumIDList> items;
    Check(parent->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.put()));
    std::vector<IdList> lists;
    for (IdList item; items->Next(1, item.put(), nullptr) == S_OK;)
        lists.emplace_back(item.release());
    std::vector<LPCITEMIDLIST> children;
    for (const IdList& list : lists) children.push_back(list.get());
    count = children.size();
    ComPtr<IDataObject> data;
    Check(parent->GetUIObjectOf(nullptr, children.size(), children.data(), IID_IDataObject, nullptr,
                                reinterpret_cast<void**>(data.put())));
    return data;
}

double SecondsOf(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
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

void Run(const std::wstring& folder) {
    CLSID handlerClass;
    Check(CLSIDFromProgID(L"Quillbox.ShellContextMenu", &handlerClass));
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
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes.data(), size, nullptr, nullptr);
    std::fputs(bytes.c_str(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const OleScope ole;
    if (argc != 2) {
        std::fputs("usage: menu_bench FOLDER\n", stderr);
        return 2;
    }
    const HRESULT result = Entry([&] { Run(argv[1]); });
    if (FAILED(result)) std::fprintf(stderr, "menu_bench: failed with 0x%08lX\n", result);
    return FAILED(result) ? 1 : 0;
}

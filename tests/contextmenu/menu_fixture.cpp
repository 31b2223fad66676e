#include "menu_fixture.h"

#include <tlhelp32.h>

#include <cstring>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/owners.h"
#include "platform/storage_medium.h"
#include "platform/variant.h"
#include "support/wait.h"

namespace quillbox {
namespace {

IdList ParsePath(const std::wstring& path) {
    IdList list;
    Check(SHParseDisplayName(path.c_str(), nullptr, list.put(), 0, nullptr));
    return list;
}

}  // namespace

ComPtr<IDataObject> MenuTest::MakeDataObject(const std::vector<std::wstring>& paths) {
    const bool oneFolder = !paths.empty() && std::ranges::all_of(paths, [&](const auto& path) {
        return RemoveFileSpec(path) == RemoveFileSpec(paths[0]);
    });
    ComPtr<IDataObject> data;
    if (oneFolder) {
        // As Explorer makes it for a selection in a folder.
        std::vector<IdList> lists;
        std::vector<LPCITEMIDLIST> children;
        ComPtr<IShellFolder> parent;
        for (const std::wstring& path : paths) {
            lists.push_back(ParsePath(path));
            Check(SHBindToParent(lists.back().get(), IID_PPV_ARGS(parent.put()),
                                 &children.emplace_back()));
        }
        Check(parent->GetUIObjectOf(nullptr, children.size(), children.data(), IID_IDataObject,
                                    nullptr, reinterpret_cast<void**>(data.put())));
        return data;
    }
    // Items of several folders, as search results hold them, come through the system's clipboard.
    std::string block(sizeof(DROPFILES), '\0');
    const DROPFILES header{.pFiles = sizeof(DROPFILES), .fWide = TRUE};
    std::memcpy(block.data(), &header, sizeof header);
    for (const std::wstring& path : paths) {
        block.append(reinterpret_cast<const char*>(path.c_str()), (path.size() + 1) * 2);
    }
    block.append(2, '\0');
    StorageMedium medium(block);
    Require(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_HDROP, medium.release().hGlobal);
    CloseClipboard();
    Check(OleGetClipboard(data.put()));
    return data;
}

MenuTest::MenuTest(const std::wstring& plugin, const std::vector<std::wstring>& formats)
    : MenuTest(std::vector{TestBuildPath(plugin)}, formats) {}

MenuTest::MenuTest(const std::vector<std::wstring>& plugins,
                   const std::vector<std::wstring>& formats)
    : InstalledTest([&] {
          std::vector files{DistPath(L"Quillbox.qbx")};
          files.insert(files.end(), plugins.begin(), plugins.end());
          return files;
      }()) {
    const auto manager = CreateManager();
    for (const std::wstring& format : formats) {
        Check(manager->put_AssociatedWith(Bstr(format).get(), AssocFolderClsid | AssocContextMenu));
    }
    Check(manager->put_AssociatedWith(Bstr(L"file").get(), AssocContextMenu));
    Check(manager->put_AssociatedWith(Bstr(L"directory").get(),
                                      AssocContextMenu | AssocDragDropMenu));
    menu_ = CreatePopupMenu();
}

ComPtr<IContextMenu3> MenuTest::OpenHandler(const std::vector<std::wstring>& paths,
                                            const std::wstring& dropFolder) {
    const ComPtr<IDataObject> data = MakeDataObject(paths);
    const auto init = CreateInstance<IShellExtInit>(CLSID_ShellContextMenu);
    const IdList folder = dropFolder.empty() ? IdList() : ParsePath(dropFolder);
    Check(init->Initialize(folder.get(), data.get(), nullptr));
    return Query<IContextMenu3>(init);
}

MenuTest::Shown MenuTest::ShowMenu(IContextMenu3& handler, UINT flags, UINT lastId) {
    while (GetMenuItemCount(menu_) > 0) DeleteMenu(menu_, 0, MF_BYPOSITION);
    AppendMenuW(menu_, MF_STRING, 1, L"Open");
    AppendMenuW(menu_, MF_STRING, 2, L"Properties");
    Shown shown;
    shown.result = handler.QueryContextMenu(menu_, 1, 100, lastId, flags);
    shown.lines = Describe(handler, menu_);
    for (int i = 0; i < GetMenuItemCount(menu_); ++i) {
        if (const HMENU submenu = GetSubMenu(menu_, i)) shown.submenus.push_back(submenu);
    }
    return shown;
}

std::vector<std::wstring> MenuTest::Describe(IContextMenu3& handler, HMENU menu) {
    std::vector<std::wstring> lines;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t caption[256] = L"";
        MENUITEMINFOW info{.cbSize = sizeof info,
                           .fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING,
                           .dwTypeData = caption,
                           .cch = 255};
        GetMenuItemInfoW(menu, i, TRUE, &info);
        if (info.fType & MFT_SEPARATOR) {
            lines.push_back(L"-");
        } else if (info.hSubMenu) {
            lines.push_back(std::wstring(caption) + L" >");
        } else if (info.wID < 100) {
            lines.push_back(caption);
        } else {
            wchar_t verb[256] = L"";
            handler.GetCommandString(info.wID - 100, GCS_VERBW, nullptr,
                                     reinterpret_cast<char*>(verb), 256);
            lines.push_back(std::wstring(caption) + L" = " + verb);
        }
    }
    return lines;
}

HRESULT MenuTest::Choose(IContextMenu3& handler, const std::string& verb, bool shift) {
    CMINVOKECOMMANDINFO info{.cbSize = sizeof info,
                             .fMask = shift ? CMIC_MASK_SHIFT_DOWN : 0u,
                             .lpVerb = verb.c_str(),
                             .nShow = SW_SHOWNORMAL};
    const HRESULT result = handler.InvokeCommand(&info);
    if (SUCCEEDED(result)) AwaitCommands();
    return result;
}

HRESULT MenuTest::Run(const std::vector<std::wstring>& paths, const std::string& verb, bool shift,
                      const std::wstring& dropFolder) {
    return Choose(*OpenHandler(paths, dropFolder), verb, shift);
}

void MenuTest::AwaitCommands() {
    const auto running = [] {
        const Handle snapshot(NullIfInvalid(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
        PROCESSENTRY32W entry{.dwSize = sizeof entry};
        for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
             more = Process32NextW(snapshot.get(), &entry)) {
            // Wine counts as ours the services that it starts for us, which never end.
            if (entry.th32ParentProcessID == GetCurrentProcessId() &&
                _wcsicmp(entry.szExeFile, L"rundll32.exe") == 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(WaitUntil([&] { return !running(); }, 120'000)) << "a command did not end";
}

std::wstring MenuTest::Log(const std::wstring& archive) {
    const std::wstring path = archive + L".log";
    return PathExists(path) ? FromMultiByte(GetFile(path), CP_UTF8) : L"";
}

std::wstring MenuTest::AwaitLog(const std::wstring& archive, size_t lines) {
    EXPECT_TRUE(WaitUntil([&] {
        return static_cast<size_t>(std::ranges::count(Log(archive), L'\n')) >= lines;
    })) << testing::PrintToString(archive);
    return Log(archive);
}

void MenuTest::PutSetting(const std::wstring& name, const Variant& value) {
    Check(CreateManager()->put_Configurations(Bstr(name).get(), value));
}

}  // namespace quillbox

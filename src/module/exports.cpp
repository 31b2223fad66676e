// The exports of Quillbox.qbx: its classes, its registration and its rundll32 entry.

#include <cstring>
#include <string>

#include "common/cache_writes.h"
#include "common/files.h"
#include "common/paths.h"
#include "contextmenu/shell_context_menu.h"
#include "folder/compressed_folder.h"
#include "host/archive_wrapper.h"
#include "host/associations.h"
#include "host/helper_process.h"
#include "host/manager.h"
#include "host/messages.h"
#include "module/uninstall.h"
#include "platform/code_page.h"
#include "platform/com_server.h"
#include "platform/module.h"
#include "platform/owners.h"
#include "platform/registry.h"
#include "quillbox/resource.h"
#include "settings/settings_pages.h"

using namespace quillbox;

namespace {

const ServerClass kClasses[] = {
    {CLSID_Manager, CreateAggregatable<quillbox::Manager>, IDR_MANAGER, true},
    {CLSID_ShellContextMenu, CreateStandalone<quillbox::ShellContextMenu>, IDR_SHELL_CONTEXT_MENU},
    {CLSID_CompressedFolder, CreateStandalone<quillbox::CompressedFolder>, IDR_COMPRESSED_FOLDER},
};

// The per-format folder classes differ from CompressedFolder's in their last eight bytes only.
REFCLSID ServedClass(REFCLSID clsid) {
    const bool isFormatFolder = std::memcmp(&clsid, &CLSID_CompressedFolder, 8) == 0;
    return isFormatFolder ? CLSID_CompressedFolder : clsid;
}

const ComServer kServer{kAppId, IDR_MODULE, kClasses};

constexpr const wchar_t* kKeysOfEarlierVersions[] = {
    L"directory\\shellex\\ContextMenuHandlers\\Quillbox.FolderContextMenu",
    L"Quillworks.CompressedFolder",
};

// rundll32 passes its arguments in the system's code page, which may not hold a path or a page's
// name. They are the end of the process's command line, where they are still whole.
std::wstring WidenArguments(std::string_view arguments) {
    const std::wstring_view commandLine = GetCommandLineW();
    constexpr std::wstring_view kEntry = L",RunDllMain ";
    const size_t entry = commandLine.find(kEntry);
    if (entry == commandLine.npos) return FromMultiByte(arguments, CP_ACP);
    const size_t start = commandLine.find_first_not_of(L' ', entry + kEntry.size());
    return std::wstring(commandLine.substr(std::min(start, commandLine.size())));
}

constexpr std::wstring_view kSettingWord = L"Setting";

// The Manager is given its pages and its dialog before anyone can ask it for them.
const bool settingsProvided = (SetSettingsProvider(GetSettingsProvider()), true);

void RunCommand(const std::wstring& command) {
    if (command.starts_with(kSettingWord)) {
        // The rest names the page to show first.
        const Bstr page(command.substr(kSettingWord.size()));
        Require(page, E_OUTOFMEMORY);
        GetManager()->ShowProperties(page.get());
    } else if (command.starts_with(kInvokeNewProcessWord)) {
        RunInvokedOperation(command.substr(kInvokeNewProcessWord.size()));
    } else if (command.starts_with(kInvokeMenuCommandWord)) {
        // The rest names the hand-over file after a blank; the word alone takes the first
        // command's file. Anything else, blanks without a name too, is no command of ours.
        const std::wstring_view rest =
            std::wstring_view(command).substr(kInvokeMenuCommandWord.size());
        const size_t name = rest.find_first_not_of(L' ');
        if (!rest.empty() && (rest.front() != L' ' || name == rest.npos)) return;
        MakeCom<quillbox::ShellContextMenu>()->InvokeMenuCommand(rest.empty() ? std::wstring_view()
                                                                              : rest.substr(name));
    }
}

// The process ends as soon as the command is done, while the modules may still be writing the
// cache files of the listings that it made, on threads of their own. It waits for them a while.
void AwaitCacheWritesOfModules() noexcept {
    constexpr DWORD kBound = 5'000;
    const ULONGLONG end = GetTickCount64() + kBound;
    AwaitCacheWrites(kBound);
    // A plug-in's writer thread holds it, so it may unload only once its files are written.
    Try([&] {
        const std::wstring folder = GetModuleFolder();
        for (const FolderEntry& file : ListFolder(folder, L"*.qbp")) {
            HMODULE plugin = nullptr;
            if (!GetModuleHandleExW(0, JoinPath(folder, file.name).c_str(), &plugin)) continue;
            const Library held(plugin);
            using CanUnloadNow = HRESULT STDAPICALLTYPE();
            auto* canUnload = FindExport<CanUnloadNow>(plugin, "DllCanUnloadNow");
            while (canUnload && canUnload() != S_OK && GetTickCount64() < end) Sleep(10);
        }
    });
}

}  // namespace

extern "C" void CALLBACK RunDllMain(HWND, HINSTANCE, char* arguments, int) {
    Entry([&] {
        const OleScope ole;
        SetUseNewProcess(false);
        RunCommand(WidenArguments(arguments ? arguments : ""));
    });
    AwaitCacheWritesOfModules();
}

STDAPI DllCanUnloadNow() {
    return ComServer::CanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return kServer.GetClassObject(ServedClass(clsid), iid, out);
}

STDAPI DllRegisterServer() {
    return Entry([] {
        for (const wchar_t* key : kKeysOfEarlierVersions) {
            Try([&] { RegistryKey::ClassesRoot().DeleteTree(key); });
        }
        kServer.Register();
    });
}

STDAPI DllUnregisterServer() {
    return Entry([] {
        if (ShowMessage(LoadResourceString(IDS_ASK_REMOVE_SETTINGS), MB_YESNO) == IDYES) {
            RemoveAssociationsAndSettings();
        }
        RegistryKey::ClassesRoot().DeleteTree(L"Quillbox.CompressedFolder");
        kServer.Unregister();
    });
}

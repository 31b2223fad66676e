#include "settings/settings_window.h"

#include <aclapi.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/code_page.h"
#include "platform/com_ptr.h"
#include "platform/module.h"
#include "platform/owners.h"
#include "quillbox/resource.h"
#include "support/dialog_driver.h"
#include "support/stand_in_browser.h"
#include "support/wait.h"

namespace quillbox {
namespace {

HWND Tree(HWND dialog) {
    return GetDlgItem(dialog, IDC_SETTINGS_TREE);
}

std::wstring ItemText(HWND tree, HTREEITEM item) {
    wchar_t text[512] = {};
    TVITEMW data{};
    data.mask = TVIF_TEXT;
    data.hItem = item;
    data.pszText = text;
    data.cchTextMax = 512;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
    return text;
}

HTREEITEM Next(HWND tree, HTREEITEM item, UINT relation) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

void AppendLevel(HWND tree, HTREEITEM first, int depth, std::wstring& text) {
    for (HTREEITEM item = first; item; item = Next(tree, item, TVGN_NEXT)) {
        text += std::wstring(2 * depth, L' ') + ItemText(tree, item) + L"\n";
        AppendLevel(tree, Next(tree, item, TVGN_CHILD), depth + 1, text);
    }
}

BOOL CALLBACK MatchSettingsDialog(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window) ||
        !WindowText(window).starts_with(L"Quillboxの設定")) {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

HWND FindSettingsDialog() {
    HWND found = nullptr;
    EnumWindows(MatchSettingsDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

SettingsWindow::SettingsWindow(HMODULE module, const std::wstring& page, bool standIn) {
    using RunDll = void CALLBACK(HWND, HINSTANCE, char*, int);
    auto* run = FindExport<RunDll>(module, "RunDllMain");
    Require(run);
    // rundll32 hands the arguments over in the system's code page.
    std::string command = ToMultiByteLossy(L"Setting" + page, CP_ACP);
    thread_ = std::thread([this, run, command, standIn]() mutable {
        const OleScope ole;
        std::optional<StandInBrowserClass> browser;
        if (standIn) browser.emplace();
        run(nullptr, nullptr, command.data(), SW_SHOW);
        MSG message;
        quitLeft_ = PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    });
    EXPECT_TRUE(WaitUntil([&] { return (dialog_ = FindSettingsDialog()) != nullptr; }));
}

SettingsWindow::~SettingsWindow() {
    if (IsWindow(dialog_)) PressButton(dialog_, IDCANCEL);
    EXPECT_TRUE(WaitUntilClosed());
}

bool SettingsWindow::WaitUntilClosed() {
    if (!thread_.joinable()) return true;
    const auto thread = static_cast<HANDLE>(pthread_gethandle(thread_.native_handle()));
    const bool ended =
        WaitUntil([&] { return WaitForSingleObject(thread, 0) != WAIT_TIMEOUT; }, 30'000);
    if (ended) thread_.join();
    return ended;
}

std::wstring SettingsWindow::TreeText() const {
    std::wstring text;
    AppendLevel(Tree(dialog_), Next(Tree(dialog_), nullptr, TVGN_ROOT), 0, text);
    return text;
}

std::wstring SettingsWindow::SelectedPath() const {
    HWND tree = Tree(dialog_);
    std::wstring path;
    for (HTREEITEM item = Next(tree, nullptr, TVGN_CARET); item;
         item = Next(tree, item, TVGN_PARENT)) {
        path = path.empty() ? ItemText(tree, item) : ItemText(tree, item) + L"\\" + path;
    }
    return path;
}

HWND SettingsWindow::ShownPage() const {
    for (HWND child = GetWindow(dialog_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        if (std::wstring_view(name) == L"#32770" && IsWindowVisible(child)) return child;
    }
    return nullptr;
}

void SettingsWindow::Select(const std::wstring& path) const {
    HWND tree = Tree(dialog_);
    HTREEITEM item = nullptr;
    for (const std::wstring& piece : SplitString(path, L"\\")) {
        item = Next(tree, item, item ? TVGN_CHILD : TVGN_ROOT);
        while (item && ItemText(tree, item) != piece) item = Next(tree, item, TVGN_NEXT);
        Require(item);
    }
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

void SettingsWindow::Press(int button) const {
    SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog_, button)));
}

void SetKeyReadOnly(const std::wstring& path, bool readOnly) {
    HKEY key = nullptr;
    Require(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, WRITE_DAC, nullptr,
                            &key, nullptr) == ERROR_SUCCESS);
    const ScopeExit close([&] { RegCloseKey(key); });
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    Require(
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    const ScopeExit freeSid([&] { FreeSid(everyone); });
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = readOnly ? KEY_READ | DELETE | WRITE_DAC : KEY_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.ptstrName = static_cast<wchar_t*>(everyone);
    PACL list = nullptr;
    Require(SetEntriesInAclW(1, &access, nullptr, &list) == ERROR_SUCCESS);
    const ScopeExit freeList([&] { LocalFree(list); });
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE);
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    Require(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS);
}

}  // namespace quillbox

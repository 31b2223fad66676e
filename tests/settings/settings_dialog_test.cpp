#include <commctrl.h>

#include <atomic>
#include <thread>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "pagedialog/dialog_resize.h"
#include "platform/code_page.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "quillbox/resource.h"
#include "settings/settings_window.h"
#include "support/dialog_driver.h"
#include "support/installation.h"
#include "support/programs.h"
#include "support/wait.h"
#include "support/window_image.h"

namespace quillbox {
namespace {

constexpr wchar_t kContextMenu[] = L"コンテキストメニュー";
constexpr wchar_t kAllFiles[] = L"全てのファイル";

RECT ClientRectOf(HWND dialog, int id) {
    RECT rect{};
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

class SettingsDialogTest : public InstalledTest {
protected:
    SettingsDialogTest()
        : InstalledTest({DistPath(L"Quillbox.qbx"), TestBuildPath(L"Recording.qbp")}) {}

    static std::optional<LONG> StoredNumber(const std::wstring& name) {
        Variant value;
        if (FAILED(CreateManager()->get_Configurations(Bstr(name).get(), &value))) return {};
        return AsInteger(value);
    }
};

std::wstring ExpectedTree() {
    std::wstring text = L"バージョン情報\n関連付け\n";
    for (const wchar_t* menu : {L"コンテキストメニュー", L"ドラッグドロップメニュー"}) {
        text += std::wstring(menu) + L"\n";
        for (const wchar_t* target :
             {L"全てのファイル", L"アーカイブ", L"フォルダ", L"その他のファイル"}) {
            text += std::wstring(L"  ") + target + L"\n";
            for (const wchar_t* modifier : {L"デフォルト", L"Shift", L"Ctrl", L"Shift+Ctrl"}) {
                text += std::wstring(L"    ") + modifier + L"\n";
            }
        }
    }
    return text;
}

TEST_F(SettingsDialogTest, SettingShowsEveryPageInItsTreeAndSelectsTheNamedOne) {
    const SettingsWindow window(Module(), L"コンテキストメニュー\\全てのファイル");
    EXPECT_EQ(window.TreeText(), ExpectedTree());
    EXPECT_EQ(window.SelectedPath(), L"コンテキストメニュー\\全てのファイル");
    EXPECT_EQ(WindowText(window.dialog()),
              L"Quillboxの設定 - コンテキストメニュー - 全てのファイル");
    // The menu item page: an HTML page, which stays blank where there is no HTML engine.
    const HWND page = window.ShownPage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(GetDlgItem(page, 1001));
    SaveWindowImage(window.dialog(), Path(L"menu_item_page.bmp"));
}

TEST_F(SettingsDialogTest, APagePathIsMatchedExactlyPieceByPiece) {
    const struct {
        const wchar_t* path;
        const wchar_t* selected;
    } kCases[] = {
        {L"コンテキストメニュー/全てのファイル", L"コンテキストメニュー\\全てのファイル"},
        {L"\\\\コンテキストメニュー\\\\全てのファイル\\", L"コンテキストメニュー\\全てのファイル"},
        {L"ドラッグドロップメニュー\\フォルダ\\Shift",
         L"ドラッグドロップメニュー\\フォルダ\\Shift"},
        {L"コンテキストメニュー\\無い", L"バージョン情報"},
        {L"関連付け\\shift", L"バージョン情報"},
        {L"", L"バージョン情報"},
    };
    for (const auto& test : kCases) {
        const SettingsWindow window(Module(), test.path);
        EXPECT_EQ(window.SelectedPath(), test.selected)
            << testing::PrintToString(std::wstring(test.path));
    }
}

class PluginPages : public InstalledTest {
protected:
    PluginPages() : InstalledTest({DistPath(L"Quillbox.qbx"), TestBuildPath(L"Paged.qbp")}) {}
    // The calls since the last look.
    std::string Calls() {
        const std::wstring log = ModulePath(L"pages.log");
        std::string calls = PathExists(log) ? GetFile(log) : "";
        DeleteFileW(log.c_str());
        return calls;
    }
};

TEST_F(PluginPages, JoinTheTreeAndGetOnlyTheCallsOfTheHostContract) {
    {
        SettingsWindow window(Module(), L"テスト\\二");
        EXPECT_TRUE(window.TreeText().ends_with(L"テスト\n  一\n  二\n"))
            << testing::PrintToString(window.TreeText());
        EXPECT_EQ(Calls(), "two Activate\ntwo Move\ntwo Show\n");

        // The node made for the first page's leading piece leads to that page.
        window.Select(L"テスト");
        EXPECT_EQ(window.SelectedPath(), L"テスト\\一");
        EXPECT_EQ(Calls(), "one Activate\none Move\none Show\ntwo Hide\n");
        window.Select(L"テスト\\一");
        EXPECT_EQ(Calls(), "");

        window.Press(IDC_SETTINGS_APPLY);
        window.Press(IDC_SETTINGS_APPLY);
        EXPECT_EQ(Calls(), "one Apply\ntwo Apply\none Apply\ntwo Apply\n");

        // A page whose Help fails leaves it to the help file.
        window.Press(IDHELP);
        EXPECT_EQ(Calls(), "one Help\n");

        window.Press(IDCANCEL);
        EXPECT_TRUE(window.WaitUntilClosed());
    }
    EXPECT_EQ(Calls(), "one Deactivate\ntwo Deactivate\n");
}

TEST_F(PluginPages, ALargerPageEnlargesTheDialogAroundItsCentre) {
    RECT frame{}, area{};
    {
        const SettingsWindow window(Module(), L"テスト\\二");
        GetWindowRect(window.dialog(), &frame);
        area = ClientRectOf(window.dialog(), IDC_SETTINGS_PAGE_AREA);
    }
    // Wider by an odd excess, which leaves the page area one pixel short.
    const LONG width = area.right - area.left + 101, height = area.bottom - area.top + 60;
    PutFile(ModulePath(L"Paged.size"), ToMultiByte(Format(L"%ld %ld", width, height)).value());

    const SettingsWindow window(Module(), L"テスト\\二");
    HWND dialog = window.dialog();
    RECT larger{};
    GetWindowRect(dialog, &larger);
    EXPECT_EQ(larger.left, frame.left - 50);
    EXPECT_EQ(larger.right, frame.right + 50);
    EXPECT_EQ(larger.top, frame.top - 30);
    EXPECT_EQ(larger.bottom, frame.bottom + 30);
    const RECT largerArea = ClientRectOf(dialog, IDC_SETTINGS_PAGE_AREA);
    EXPECT_EQ(largerArea.right - largerArea.left, width - 1);
    EXPECT_EQ(largerArea.bottom - largerArea.top, height);
    // The page was placed in the area that it had once the dialog had grown.
    RECT page{};
    GetWindowRect(FindWindowExW(dialog, nullptr, L"STATIC", L"two"), &page);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&page), 2);
    EXPECT_EQ(page, largerArea);

    // It may still be made as small as its template, not smaller.
    MINMAXINFO limits{};
    SendMessageW(dialog, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, frame.right - frame.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, frame.bottom - frame.top);
    SetWindowPos(dialog, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER);
    RECT smallest{};
    GetWindowRect(dialog, &smallest);
    EXPECT_EQ(smallest.right - smallest.left, frame.right - frame.left);
    EXPECT_EQ(smallest.bottom - smallest.top, frame.bottom - frame.top);
}

TEST_F(SettingsDialogTest, TheDialogGivesBackItsIcons) {
    HICON icons[2] = {};
    {
        const SettingsWindow window(Module(), L"");
        icons[0] = reinterpret_cast<HICON>(SendMessageW(window.dialog(), WM_GETICON, ICON_BIG, 0));
        icons[1] =
            reinterpret_cast<HICON>(SendMessageW(window.dialog(), WM_GETICON, ICON_SMALL, 0));
        for (const HICON icon : icons) {
            ICONINFO info{};
            ASSERT_TRUE(icon && GetIconInfo(icon, &info));
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
    }
    for (const HICON icon : icons) {
        ICONINFO info{};
        EXPECT_FALSE(GetIconInfo(icon, &info));
    }
}

TEST_F(SettingsDialogTest, AQuitMessageEndsTheDialog) {
    SettingsWindow window(Module(), L"");
    PostThreadMessageW(GetWindowThreadProcessId(window.dialog(), nullptr), WM_QUIT, 0, 0);
    EXPECT_TRUE(window.WaitUntilClosed());
    EXPECT_FALSE(IsWindow(window.dialog()));
    EXPECT_TRUE(window.QuitLeftForTheCaller());
}

TEST_F(SettingsDialogTest, ResizingKeepsTheButtonsInTheCornerAndThePageInTheArea) {
    const SettingsWindow window(Module(), L"関連付け");
    HWND dialog = window.dialog();
    RECT client{};
    GetClientRect(dialog, &client);
    const RECT ok = ClientRectOf(dialog, IDOK), line = ClientRectOf(dialog, IDC_SETTINGS_LINE);

    RECT frame{};
    GetWindowRect(dialog, &frame);
    SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left + 120,
                 frame.bottom - frame.top + 80, SWP_NOMOVE | SWP_NOZORDER);
    RECT larger{};
    GetClientRect(dialog, &larger);
    const int dx = larger.right - client.right, dy = larger.bottom - client.bottom;
    ASSERT_GT(dx, 0);
    const RECT movedOk = ClientRectOf(dialog, IDOK);
    EXPECT_EQ(movedOk.left, ok.left + dx);
    EXPECT_EQ(movedOk.top, ok.top + dy);
    EXPECT_EQ(movedOk.right - movedOk.left, ok.right - ok.left);
    const RECT movedLine = ClientRectOf(dialog, IDC_SETTINGS_LINE);
    EXPECT_EQ(movedLine.right, line.right + dx);
    EXPECT_EQ(movedLine.top, line.top + dy);
    EXPECT_EQ(movedLine.bottom - movedLine.top, line.bottom - line.top);

    // The page fills the page area.
    RECT page{};
    GetWindowRect(window.ShownPage(), &page);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&page), 2);
    EXPECT_EQ(page, ClientRectOf(dialog, IDC_SETTINGS_PAGE_AREA));

    // Never smaller than the template.
    MINMAXINFO limits{};
    SendMessageW(dialog, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, frame.right - frame.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, frame.bottom - frame.top);

    ShowWindow(dialog, SW_MAXIMIZE);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, kSizeGripId)));
    ShowWindow(dialog, SW_RESTORE);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, kSizeGripId)));
}

TEST_F(SettingsDialogTest, TheDragDropMenuHasNoUsualPlace) {
    const SettingsWindow window(Module(), L"ドラッグドロップメニュー");
    const HWND page = window.ShownPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(IsDlgButtonChecked(page, IDC_GLOBAL_SEPARATOR_FIRST), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(page, IDC_GLOBAL_SEPARATOR_LAST), BST_CHECKED);
    for (const int id :
         {IDC_GLOBAL_COMPRESS_FOLDER, IDC_GLOBAL_DECOMPRESS_BROWSE, IDC_GLOBAL_ORDINARY_FORMAT}) {
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, id))) << id;
    }
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, IDC_GLOBAL_CONVERTED_NAMES)));
    window.Press(IDC_SETTINGS_APPLY);
    Variant value;
    const auto manager = CreateManager();
    EXPECT_HRESULT_SUCCEEDED(
        manager->get_Configurations(Bstr(L"ShellDragDropHandler.CompressAsFormat").get(), &value));
    for (const wchar_t* name : {L"ShellDragDropHandler.CompressOrdinaryFormat",
                                L"ShellDragDropHandler.CompressOrdinaryLocation",
                                L"ShellDragDropHandler.DecompressOrdinaryLocation"}) {
        EXPECT_EQ(manager->get_Configurations(Bstr(name).get(), value.put()), E_ACCESSDENIED);
    }
}

TEST_F(SettingsDialogTest, MenuOptionsAreWrittenOnApplyAndNotOnCancel) {
    const std::wstring first = L"ShellContextMenu.InsertSeparatorFirst";
    {
        const SettingsWindow window(Module(), kContextMenu);
        const HWND page = window.ShownPage();
        ASSERT_TRUE(page);
        EXPECT_EQ(IsDlgButtonChecked(page, IDC_GLOBAL_SEPARATOR_FIRST), BST_CHECKED);
        EXPECT_EQ(SendDlgItemMessageW(page, IDC_GLOBAL_COMPRESS_FORMAT, CB_GETCOUNT, 0, 0), 2);
        SaveWindowImage(window.dialog(), Path(L"menu_global_page.bmp"));

        SendDlgItemMessageW(page, IDC_GLOBAL_SEPARATOR_FIRST, BM_SETCHECK, BST_UNCHECKED, 0);
        SendDlgItemMessageW(page, IDC_GLOBAL_COMPRESS_FORMAT, CB_SETCURSEL, 1, 0);
        window.Press(IDC_SETTINGS_APPLY);
        EXPECT_EQ(StoredNumber(first), 0);
        EXPECT_EQ(StoredNumber(L"ShellContextMenu.InsertSeparatorLast"), 1);

        SendDlgItemMessageW(page, IDC_GLOBAL_SEPARATOR_FIRST, BM_SETCHECK, BST_CHECKED, 0);
        window.Press(IDCANCEL);
    }
    EXPECT_EQ(StoredNumber(first), 0);
    Variant format;
    CreateManager()->get_Configurations(Bstr(L"ShellContextMenu.CompressAsFormat").get(), &format);
    EXPECT_EQ(AsString(format), L"rec");

    // OK applies and closes.
    SettingsWindow window(Module(), kContextMenu);
    SendDlgItemMessageW(window.ShownPage(), IDC_GLOBAL_SEPARATOR_FIRST, BM_SETCHECK, BST_CHECKED,
                        0);
    window.Press(IDOK);
    EXPECT_TRUE(window.WaitUntilClosed());
    EXPECT_EQ(StoredNumber(first), 1);
}

BOOL CALLBACK FindCaption(HWND window, LPARAM wanted) {
    auto& search = *reinterpret_cast<std::pair<std::wstring, HWND>*>(wanted);
    if (!IsWindowVisible(window) || WindowText(window) != search.first) return TRUE;
    search.second = window;
    return FALSE;
}

TEST_F(PluginPages, RundllOpensTheDialogAtThePageOfItsCommandLine) {
    const Handle process = StartProcess({
        .program = JoinPath(GetSystemFolder(), L"rundll32.exe"),
        .commandLine = L"rundll32.exe Quillbox.qbx,RunDllMain Settingテスト\\二",
        .currentFolder = ModulePath(),
    });
    std::pair<std::wstring, HWND> search{L"Quillboxの設定 - テスト - 二", nullptr};
    ASSERT_TRUE(WaitUntil([&] {
        EnumWindows(FindCaption, reinterpret_cast<LPARAM>(&search));
        return search.second != nullptr;
    }));
    // The 44 built-in pages have a node each; the plug-in's two pages add theirs and the one of
    // their leading piece.
    EXPECT_EQ(SendDlgItemMessageW(search.second, IDC_SETTINGS_TREE, TVM_GETCOUNT, 0, 0), 47);
    EXPECT_EQ(Calls(), "two Activate\ntwo Move\ntwo Show\n");
    PressButton(search.second, IDCANCEL);
    EXPECT_EQ(WaitForProcess(process), 0u);
    EXPECT_EQ(Calls(), "two Deactivate\n");
}

TEST_F(SettingsDialogTest, ADialogThatCannotBeMadeSaysSoAndEndsTheCommand) {
    // Without the tree view's class the dialog's template cannot be made.
    ASSERT_TRUE(UnregisterClassW(WC_TREEVIEWW, GetModuleHandleW(L"comctl32.dll")));
    using RunDll = void CALLBACK(HWND, HINSTANCE, char*, int);
    auto* run = FindExport<RunDll>(Module(), "RunDllMain");
    ASSERT_TRUE(run);
    DialogDriver driver;
    driver.ExpectAndPress(IDOK);
    std::atomic<bool> ended = false;
    std::thread command([&] {
        char arguments[] = "Setting";
        run(nullptr, nullptr, arguments, SW_SHOW);
        ended = true;
    });
    const bool returned = WaitUntil([&] { return ended.load(); });
    if (returned)
        command.join();
    else
        command.detach();
    ASSERT_TRUE(returned);
    const auto seen = driver.Wait();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].text.find(L"設定ダイアログを表示できませんでした"), std::wstring::npos);
}

BOOL CALLBACK FindHelpWindow(HWND window, LPARAM found) {
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || std::wstring_view(name) != L"HH Parent") return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

TEST_F(SettingsDialogTest, HelpShowsThePagesTopic) {
    PutFile(ModulePath(L"Quillbox.chm"), GetFile(DistPath(L"Quillbox.chm")));
    const SettingsWindow window(Module(), L"バージョン情報");
    window.Press(IDHELP);
    HWND help = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        EnumWindows(FindHelpWindow, reinterpret_cast<LPARAM>(&help));
        return help != nullptr;
    }));
    PostMessageW(help, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(help); }));
}

// Windows' own reader of compiled help files, declared here since MinGW has no header for it.
struct IITStorage : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE StgCreateDocfile(const WCHAR*, DWORD, DWORD, IStorage**) = 0;
    virtual HRESULT STDMETHODCALLTYPE StgCreateDocfileOnILockBytes(ILockBytes*, DWORD, DWORD,
                                                                   IStorage**) = 0;
    virtual HRESULT STDMETHODCALLTYPE StgIsStorageFile(const WCHAR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE StgIsStorageILockBytes(ILockBytes*) = 0;
    virtual HRESULT STDMETHODCALLTYPE StgOpenStorage(const WCHAR*, IStorage*, DWORD, SNB, DWORD,
                                                     IStorage**) = 0;
};
constexpr IID kIITStorage = {
    0x88cc31de, 0x27ab, 0x11d0, {0x9d, 0xf9, 0x00, 0xa0, 0xc9, 0x22, 0xe6, 0xec}};
constexpr CLSID kItStorage = {
    0x5d02926a, 0x212e, 0x11d0, {0x9d, 0xf9, 0x00, 0xa0, 0xc9, 0x22, 0xe6, 0xec}};

std::string ReadHelpTopic(const std::wstring& file, const std::wstring& topic) {
    ComPtr<IITStorage> reader;
    ComPtr<IStorage> storage;
    ComPtr<IStream> stream;
    if (FAILED(CoCreateInstance(kItStorage, nullptr, CLSCTX_INPROC_SERVER, kIITStorage,
                                reinterpret_cast<void**>(reader.put()))) ||
        FAILED(reader->StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE,
                                      nullptr, 0, storage.put())) ||
        FAILED(storage->OpenStream(topic.c_str(), nullptr, STGM_READ, 0, stream.put()))) {
        return {};
    }
    std::string bytes;
    char buffer[4096];
    for (ULONG read = 0; SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0;) {
        bytes.append(buffer, read);
    }
    return bytes;
}

TEST_F(SettingsDialogTest, TheHelpFileHoldsATopicForEachPage) {
    for (const wchar_t* topic : {L"about.html", L"association.html", L"menu_global.html",
                                 L"menu_item.html", L"pbd_setting.html"}) {
        const std::string page = ReadHelpTopic(DistPath(L"Quillbox.chm"), topic);
        EXPECT_NE(page.find("<title>"), std::string::npos)
            << testing::PrintToString(std::wstring(topic));
    }
}

TEST_F(SettingsDialogTest, SettingsThatCannotBeWrittenAreReportedAndKeepTheDialogOpen) {
    SetKeyReadOnly(L"Quillbox\\Configurations\\ShellContextMenu", true);
    HKEY probe = nullptr;
    ASSERT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Quillbox\\Configurations\\ShellContextMenu", 0,
                            KEY_SET_VALUE, &probe),
              ERROR_SUCCESS)
        << "the key should refuse changes";

    SettingsWindow window(Module(), kContextMenu);
    DialogDriver driver;
    driver.Expect([](HWND) {});  // the settings dialog itself
    driver.ExpectAndPress(IDOK);
    window.Press(IDOK);
    const auto seen = driver.Wait();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].text.find(L"保存できませんでした"), std::wstring::npos);
    EXPECT_TRUE(IsWindow(window.dialog()));
}

}  // namespace
}  // namespace quillbox

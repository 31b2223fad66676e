// Pictures of the menus and of the extract dialog, to be looked at by eye. They are taken only when
// QUILLBOX_SCREENSHOTS names a folder for them.

#include <thread>

#include "common/files.h"
#include "common/paths.h"
#include "menu_fixture.h"
#include "support/screenshot.h"
#include "support/wait.h"

namespace quillbox {
namespace {

// Shows real popup menus and the extract dialog on screen and saves a picture of each state.
// Photograph publishes its handler in currentHandler, which OwnerProcedure reads, and then blocks
// in TrackPopupMenu while a second thread types, captures and closes the menu. That thread finds
// the menus through VisibleMenus by #32768, the system's window class for popup menus. SetUp must
// have found a folder first, as both the menu pictures and the dialog picture are written below
// folder_.
std::vector<HWND> VisibleMenus() {
    std::vector<HWND> menus;
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"#32768", nullptr));) {
        if (IsWindowVisible(window)) menus.push_back(window);
    }
    return menus;
}

// Passes the owner's menu messages on, as Explorer does.
IContextMenu3* currentHandler;

LRESULT CALLBACK OwnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITMENUPOPUP && currentHandler) {
        currentHandler->HandleMenuMsg2(message, wParam, lParam, nullptr);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class Screenshots : public MenuTest {
protected:
    void SetUp() override {
        const auto folder = ScreenshotFolder();
        if (!folder) GTEST_SKIP() << "QUILLBOX_SCREENSHOTS names no folder";
        folder_ = *folder;
        PutFile(Path(L"report.rec"), "");
        CreateDirectories(Path(L"data"));
    }

    // Pops the menu up as Explorer does and photographs it, after typing `keys` into it.
    void Photograph(IContextMenu3& handler, UINT flags, const std::wstring& name,
                    const std::wstring& keys = {}, size_t menus = 1) {
        ShowMenu(handler, flags);
        const WNDCLASSW type{.lpfnWndProc = OwnerProcedure,
                             .hInstance = GetModuleHandleW(nullptr),
                             .lpszClassName = L"MenuOwner"};
        // The second and later calls fail because the class exists by then, which does no harm:
        // the window is made from the first registration.
        RegisterClassW(&type);
        const HWND owner = CreateWindowExW(0, L"MenuOwner", L"", WS_POPUP | WS_VISIBLE, 0, 0, 1, 1,
                                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        currentHandler = &handler;
        // TrackPopupMenu runs its own message loop and returns only when the menu closes, so the
        // typing and the capture need a thread of their own.
        std::jthread photographer([&] {
            EXPECT_TRUE(WaitUntil([&] { return !VisibleMenus().empty(); }, 10'000));
            // The menu's loop takes the characters from the owner's queue. The key u opens a
            // submenu, hence the wait for two menus.
            for (const wchar_t key : keys) PostMessageW(owner, WM_CHAR, key, 0);
            EXPECT_TRUE(WaitUntil([&] { return VisibleMenus().size() >= menus; }, 10'000));
            for (const HWND window : VisibleMenus()) {
                // RDW_UPDATENOW paints before the call returns, so no half-drawn menu is captured.
                RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            }
            Capture(VisibleMenus(), JoinPath(folder_, name));
            PostMessageW(owner, WM_CANCELMODE, 0, 0);
        });
        SetForegroundWindow(owner);
        TrackPopupMenu(menu_, TPM_RETURNCMD, 200, 150, 0, owner, nullptr);
        // The thread uses owner and the captured arguments, so it must end before they go.
        photographer.join();
        currentHandler = nullptr;
        DestroyWindow(owner);
    }

    std::wstring folder_;
};

TEST_F(Screenshots, OfTheMenusAndTheExtractDialog) {
    const std::vector<std::wstring> selection{Path(L"report.rec"), Path(L"data")};
    Photograph(*OpenHandler(selection), CMF_NORMAL, L"context-menu.png");
    Photograph(*OpenHandler(selection), CMF_EXTENDEDVERBS, L"context-menu-shift.png", L"u", 2);
    CreateDirectories(Path(L"drop"));
    Photograph(*OpenHandler(selection, Path(L"drop")), CMF_EXTENDEDVERBS, L"drop-menu.png", L"u",
               2);

    DialogDriver driver;
    driver.Expect([&](HWND dialog) {
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Capture({&dialog, 1}, JoinPath(folder_, L"extract-dialog.png"));
        // Cancelling closes the dialog, which lets Run return, and still counts as S_OK.
        PressButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(Run({Path(L"report.rec")}, "Quillbox_decompress"), S_OK);
    driver.Wait();
}

}  // namespace
}  // namespace quillbox

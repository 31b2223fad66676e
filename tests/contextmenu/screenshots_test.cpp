// Pictures of the menus and of the extract dialog, to be looked at by eye. They are taken only when
// QUILLBOX_SCREENSHOTS names a folder for them.

#include <gdiplus.h>

#include <thread>

#include "common/files.h"
#include "common/paths.h"
#include "menu_fixture.h"
#include "support/wait.h"

namespace quillbox {
namespace {

std::vector<HWND> VisibleMenus() {
    std::vector<HWND> menus;
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"#32768", nullptr));) {
        if (IsWindowVisible(window)) menus.push_back(window);
    }
    return menus;
}

// The part of the screen that the windows cover, with a margin.
void Capture(std::span<const HWND> windows, const std::wstring& path) {
    RECT area{};
    for (const HWND window : windows) {
        RECT rect;
        GetWindowRect(window, &rect);
        UnionRect(&area, IsRectEmpty(&area) ? &rect : &area, &rect);
    }
    InflateRect(&area, 8, 8);
    const int width = area.right - area.left, height = area.bottom - area.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    SelectObject(memory, old);

    ULONG_PTR token;
    const Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    Gdiplus::GpBitmap* image = nullptr;
    Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image);
    const CLSID png{0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    EXPECT_EQ(Gdiplus::DllExports::GdipSaveImageToFile(image, path.c_str(), &png, nullptr),
              Gdiplus::Ok);
    Gdiplus::DllExports::GdipDisposeImage(image);
    Gdiplus::GdiplusShutdown(token);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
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
        const wchar_t* folder = _wgetenv(L"QUILLBOX_SCREENSHOTS");
        if (!folder) GTEST_SKIP() << "QUILLBOX_SCREENSHOTS names no folder";
        folder_ = folder;
        CreateDirectories(folder_);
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
        RegisterClassW(&type);
        const HWND owner = CreateWindowExW(0, L"MenuOwner", L"", WS_POPUP | WS_VISIBLE, 0, 0, 1, 1,
                                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        currentHandler = &handler;
        std::jthread photographer([&] {
            EXPECT_TRUE(WaitUntil([&] { return !VisibleMenus().empty(); }, 10'000));
            for (const wchar_t key : keys) PostMessageW(owner, WM_CHAR, key, 0);
            EXPECT_TRUE(WaitUntil([&] { return VisibleMenus().size() >= menus; }, 10'000));
            for (const HWND window : VisibleMenus()) {
                RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            }
            Capture(VisibleMenus(), JoinPath(folder_, name));
            PostMessageW(owner, WM_CANCELMODE, 0, 0);
        });
        SetForegroundWindow(owner);
        TrackPopupMenu(menu_, TPM_RETURNCMD, 200, 150, 0, owner, nullptr);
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
        PressButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(Run({Path(L"report.rec")}, "Quillbox_decompress"), S_OK);
    driver.Wait();
}

}  // namespace
}  // namespace quillbox

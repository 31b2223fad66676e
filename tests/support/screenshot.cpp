/*
 * Saves pictures of windows as PNG files in two ways: Capture copies screen pixels through GDI and
 * encodes them with GDI+, while CaptureFromDisplay has a Unix command crop the X display's root
 * window. Both take the windows' screen rectangles with a margin of 8 pixels.
 */
#include "support/screenshot.h"

#include <gdiplus.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/programs.h"

namespace quillbox {

std::optional<std::wstring> ScreenshotFolder() {
    const wchar_t* folder = _wgetenv(L"QUILLBOX_SCREENSHOTS");
    if (!folder) return {};
    CreateDirectories(folder);
    return folder;
}

void Capture(std::span<const HWND> windows, const std::wstring& path) {
    RECT area{};
    for (const HWND window : windows) {
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        // The window's own thread paints it; a picture may wait for that.
        for (int round = 0; round < 20; ++round) {
            DWORD_PTR ignored;
            // Each answer shows that the window's thread is handling messages again. The 20 rounds
            // take at least 400 ms, and a hung window costs up to a second a round instead of
            // blocking for good.
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 1000, &ignored);
            Sleep(20);
        }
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
    // GDI+ must not be given a bitmap that is still selected into a device context.
    SelectObject(memory, old);

    ULONG_PTR token;
    const Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    Gdiplus::GpBitmap* image = nullptr;
    Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image);
    const CLSID png{0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    EXPECT_EQ(Gdiplus::DllExports::GdipSaveImageToFile(image, path.c_str(), &png, nullptr),
              Gdiplus::Ok);
    // The image has to go before GDI+ shuts down.
    Gdiplus::DllExports::GdipDisposeImage(image);
    Gdiplus::GdiplusShutdown(token);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

void CaptureFromDisplay(HWND window, const std::wstring& path) {
    RECT rect;
    GetWindowRect(window, &rect);
    // A window of 300 by 200 at 100,50 gives 316x216+92+42; the offsets stop at 0 by the screen's
    // edge.
    Unix(Format(L"import -window root -crop %ldx%ld+%ld+%ld '%s'", rect.right - rect.left + 16,
                rect.bottom - rect.top + 16, std::max(rect.left - 8, 0L),
                std::max(rect.top - 8, 0L), UnixPath(path)),
         L"C:\\");
}

}  // namespace quillbox

/*
 * Saves a window as it stands on the screen to a BMP file, and turns icons into byte strings that
 * tests can compare. For a window it forces a repaint, waits until neither the window nor a
 * visible descendant has anything left to paint, and copies its rectangle from the screen, so
 * whatever covers it there is in the picture too. For a file name it asks the shell for the type's
 * icon and reads the raw bits of that icon's bitmaps; where an icon cannot be had, the string is
 * empty.
 */
#include "support/window_image.h"

#include <fstream>

#include "platform/error.h"
#include "support/wait.h"

namespace quillbox {

namespace {

bool IsPainted(HWND window) {
    if (GetUpdateRect(window, nullptr, FALSE)) return false;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child) && !IsPainted(child)) return false;
    }
    return true;
}

}  // namespace

void SaveWindowImage(HWND window, const std::wstring& path) {
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Require(WaitUntil([&] { return IsPainted(window); }, 10'000));
    RECT rect{};
    Require(GetWindowRect(window, &rect));
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFOHEADER header{sizeof(header), width, height, 1, 24, BI_RGB};
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                            DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // GDI may batch the copy; the flush makes sure that the pixels are in bits before they are
    // written.
    GdiFlush();
    // Each row is padded to a multiple of 4 bytes: a width of 5 needs 15, and (15 + 3) & ~3 gives
    // 16.
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD size = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{0x4D42,
                          static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(header) + size), 0,
                          0, sizeof(BITMAPFILEHEADER) + sizeof(header)};
    std::ofstream out(path.c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof(file));
    out.write(reinterpret_cast<const char*>(&header), sizeof(header));
    out.write(static_cast<const char*>(bits), size);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

std::string IconBits(HICON icon) {
    ICONINFO info = {};
    if (!icon || !GetIconInfo(icon, &info)) return {};
    std::string bits;
    // GetIconInfo creates both bitmaps for the caller, who must delete them; a black-and-white
    // icon has no colour bitmap.
    for (const HBITMAP picture : {info.hbmColor, info.hbmMask}) {
        BITMAP shape = {};
        if (picture && GetObjectW(picture, sizeof shape, &shape)) {
            std::string bytes(static_cast<size_t>(shape.bmWidthBytes) * shape.bmHeight, '\0');
            GetBitmapBits(picture, static_cast<LONG>(bytes.size()), bytes.data());
            bits += bytes;
        }
        if (picture) DeleteObject(picture);
    }
    return bits;
}

std::string TypeIconBits(const wchar_t* name) {
    SHFILEINFOW information = {};
    if (!SHGetFileInfoW(name, FILE_ATTRIBUTE_NORMAL, &information, sizeof information,
                        SHGFI_ICON | SHGFI_USEFILEATTRIBUTES)) {
        return {};
    }
    std::string bits = IconBits(information.hIcon);
    DestroyIcon(information.hIcon);
    return bits;
}

}  // namespace quillbox

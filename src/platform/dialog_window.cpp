#include "platform/dialog_window.h"

#include <string>

#include "platform/error.h"
#include "platform/module.h"

namespace quillbox {

DialogWindow::~DialogWindow() {
    if (!window_) return;
    // What is left of the object can no longer handle the window's last messages.
    SetWindowLongPtrW(window_, DWLP_USER, 0);
    DestroyWindow(window_);
}

HWND DialogWindow::Create(HWND parent, UINT templateId, LPARAM parameter) {
    parameter_ = parameter;
    return CreateDialogParamW(ThisModule(), MAKEINTRESOURCEW(templateId), parent, DialogProcedure,
                              reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK DialogWindow::DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    auto* self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<DialogWindow*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
        lParam = self->parameter_;
    }
    if (!self) return FALSE;

    // A handler that throws leaves its message to the dialog manager: nothing may unwind through
    // user32, whose frames belong to the host.
    INT_PTR answer = 0;
    bool answered = false;
    Try([&] {
        if (const std::optional<INT_PTR> handled =
                self->ProcessWindowMessage(message, wParam, lParam)) {
            answer = *handled;
            answered = true;
        }
    });
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        self->window_ = nullptr;
        Try([&] { self->OnFinalMessage(); });
    }
    if (!answered) return FALSE;
    // A dialog procedure hands most results over through DWLP_MSGRESULT.
    switch (message) {
        case WM_INITDIALOG:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORMSGBOX:
            return answer;
        default:
            SetWindowLongPtrW(window, DWLP_MSGRESULT, answer);
            return TRUE;
    }
}

SIZE GetDialogTemplateSize(UINT templateId) {
    const std::string_view bytes = LoadResourceBytes(RT_DIALOG, templateId);
    // An extended template starts with 1, 0xFFFF; its size follows the count and position.
    const auto word = [&](size_t offset) -> short {
        Require(offset + 2 <= bytes.size(), E_FAIL);
        short value;
        memcpy(&value, bytes.data() + offset, 2);
        return value;
    };
    const bool extended = word(0) == 1 && word(2) == -1;
    const size_t sizeOffset = extended ? 22 : 14;
    RECT rect{0, 0, word(sizeOffset), word(sizeOffset + 2)};

    // The templates of this module use one font, so its units are measured on it.
    const HDC screen = GetDC(nullptr);
    const int height = -MulDiv(9, GetDeviceCaps(screen, LOGPIXELSY), 72);
    const HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                                   L"MS UI Gothic");
    const HGDIOBJ old = SelectObject(screen, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(screen, &metrics);
    SIZE letters{};
    constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    GetTextExtentPoint32W(screen, kAlphabet, 52, &letters);
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);

    const int unitX = (letters.cx / 26 + 1) / 2;
    const int unitY = metrics.tmHeight;
    return SIZE{MulDiv(rect.right, unitX, 4), MulDiv(rect.bottom, unitY, 8)};
}

std::wstring GetWindowString(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace quillbox

// A dialog window from a template of this module, whose messages go to a virtual handler.
#pragma once

#include <windows.h>

#include <optional>

namespace quillbox {

class DialogWindow {
public:
    DialogWindow() = default;
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;
    // Destroys the window when it is still there.
    virtual ~DialogWindow();

    // A modeless dialog; null when it could not be made. `parameter` reaches WM_INITDIALOG.
    HWND Create(HWND parent, UINT templateId, LPARAM parameter = 0);
    HWND window() const { return window_; }

protected:
    // Answering nothing leaves the message to the dialog manager.
    virtual std::optional<INT_PTR> ProcessWindowMessage(UINT message, WPARAM wParam,
                                                        LPARAM lParam) = 0;
    // After the last message, when the window is gone.
    virtual void OnFinalMessage() {}

private:
    static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);

    HWND window_ = nullptr;
    LPARAM parameter_ = 0;
};

// The size of a dialog template of this module in pixels, as its font makes it on this screen.
SIZE GetDialogTemplateSize(UINT templateId);

// The window text, read whole.
std::wstring GetWindowString(HWND window);

}  // namespace quillbox

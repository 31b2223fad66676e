// The settings dialog of an installed module, opened by its "Setting" command on a thread of its
// own, and read as the user sees it.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace quillbox {

class SettingsWindow {
public:
    // Runs RunDllMain with "Setting" and the page path, and waits for the dialog. With `standIn`
    // the pages' browsers are the stand-in control.
    SettingsWindow(HMODULE module, const std::wstring& page, bool standIn = false);
    // Cancels the dialog when it is still open, and waits for the command to end.
    ~SettingsWindow();

    HWND dialog() const { return dialog_; }
    // The tree as indented lines, two blanks per level.
    std::wstring TreeText() const;
    // The selected node and its ancestors, joined by "\".
    std::wstring SelectedPath() const;
    // The page that is shown now, or null.
    HWND ShownPage() const;
    void Select(const std::wstring& path) const;
    // Presses a button and waits until its work is done; false when the dialog closed.
    void Press(int button) const;
    bool WaitUntilClosed();
    // Whether a quit message was left for the thread's own loop after the command ended.
    bool QuitLeftForTheCaller() const { return quitLeft_; }

private:
    HWND dialog_ = nullptr;
    std::thread thread_;
    std::atomic<bool> quitLeft_ = false;
};

// Creates a key of HKEY_CLASSES_ROOT and lets nobody change its values, or everyone again.
void SetKeyReadOnly(const std::wstring& path, bool readOnly);

}  // namespace quillbox

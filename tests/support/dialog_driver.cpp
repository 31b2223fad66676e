#include "support/dialog_driver.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/error.h"
#include "support/wait.h"

namespace quillbox {
namespace {

std::vector<HWND> FindWindows(HWND parent, const wchar_t* className) {
    std::vector<HWND> windows;
    for (HWND window = nullptr; (window = FindWindowExW(parent, window, className, nullptr));) {
        windows.push_back(window);
    }
    return windows;
}

bool AwaitsTheUser(HWND dialog) {
    return IsWindowVisible(dialog) && FindWindows(dialog, PROGRESS_CLASSW).empty();
}

void Dismiss(HWND dialog) {
    for (const int button : {IDCANCEL, IDNO, IDOK}) {
        if (GetDlgItem(dialog, button)) return PressButton(dialog, button);
    }
}

}  // namespace

std::wstring WindowText(HWND window) {
    std::wstring text(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0), L'\0');
    SendMessageW(window, WM_GETTEXT, text.size() + 1, reinterpret_cast<LPARAM>(text.data()));
    return text.c_str();
}

void PressButton(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

DialogDriver::DialogDriver()
    : thread_([this] {
          std::set<HWND> handled;
          for (; !stop_; Sleep(10)) {
              for (const HWND dialog : FindWindows(nullptr, L"#32770")) {
                  if (AwaitsTheUser(dialog) && handled.insert(dialog).second) Handle(dialog);
              }
          }
      }) {}

DialogDriver::~DialogDriver() {
    stop_ = true;
    // The thread may be sending a message to one of this thread's windows.
    const auto thread = static_cast<HANDLE>(pthread_gethandle(thread_.native_handle()));
    EXPECT_TRUE(WaitUntil([&] { return WaitForSingleObject(thread, 0) != WAIT_TIMEOUT; }));
    thread_.join();
    EXPECT_EQ(expectations_.size(), 0u) << "expected dialogs did not appear";
}

void DialogDriver::Expect(std::function<void(HWND)> handle) {
    const std::lock_guard lock(mutex_);
    expectations_.push_back(std::move(handle));
}

void DialogDriver::ExpectAndPress(int button) {
    Expect([button](HWND dialog) { PressButton(dialog, button); });
}

std::vector<DialogDriver::Seen> DialogDriver::Wait() {
    EXPECT_TRUE(WaitUntil([&] {
        const std::lock_guard lock(mutex_);
        return expectations_.empty();
    }));
    const std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
}

void DialogDriver::Handle(HWND dialog) {
    Seen seen{WindowText(dialog)};
    for (const HWND label : FindWindows(dialog, WC_STATICW)) seen.text += WindowText(label);

    std::unique_lock lock(mutex_);
    seen_.push_back(seen);
    if (expectations_.empty()) {
        ADD_FAILURE() << "unexpected dialog: "
                      << testing::PrintToString(seen.title + L": " + seen.text);
        return Dismiss(dialog);
    }
    const auto handle = expectations_.front();
    lock.unlock();
    EXPECT_HRESULT_SUCCEEDED(Try([&] { handle(dialog); }));
    lock.lock();
    expectations_.pop_front();
}

}  // namespace quillbox

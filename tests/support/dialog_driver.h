// Plays the user in front of real message boxes and dialogs, of this process or of any other.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillbox {

std::wstring WindowText(HWND window);

// Posts the command of a dialog's button.
void PressButton(HWND dialog, int id);

// While it lives, its thread gives each dialog that appears to the next expectation. A dialog that
// nothing expected fails the test and is dismissed. Progress dialogs are left alone.
class DialogDriver {
public:
    struct Seen {
        std::wstring title;
        // Of its static controls, one after the other.
        std::wstring text;
    };

    DialogDriver();
    // Fails the test when an expected dialog never came.
    ~DialogDriver();

    // The handler runs on the driver's thread and must not wait for a further dialog: it posts what
    // opens one, and the next expectation takes that.
    void Expect(std::function<void(HWND dialog)> handle);
    void ExpectAndPress(int button);

    // Waits until every expectation has run, and returns the dialogs seen since the last call.
    std::vector<Seen> Wait();

private:
    void Handle(HWND dialog);

    std::mutex mutex_;
    std::deque<std::function<void(HWND)>> expectations_;
    std::vector<Seen> seen_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

}  // namespace quillbox

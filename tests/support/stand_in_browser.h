// A stand-in for the WebBrowser control, for a Wine without an HTML engine. Registered for the
// calling thread only, it loads the module's real HTML resource into a small document that has the
// members our pages use, fires the browser's navigation events and, when a test clicks, the click
// events of the element and the document. Its unused interface slots are generated, not written.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace quillbox {

// Makes CoCreateInstance of the WebBrowser class on this thread create the stand-in.
class StandInBrowserClass {
public:
    StandInBrowserClass();
    ~StandInBrowserClass();
    StandInBrowserClass(const StandInBrowserClass&) = delete;
    StandInBrowserClass& operator=(const StandInBrowserClass&) = delete;

private:
    DWORD cookie_ = 0;
};

// Each document, once its page has handled DocumentComplete, is written into this folder as
// "<resource id>.html".
void SetStandInOutputFolder(const std::wstring& folder);

// The document that a stand-in shows. Its calls run on the thread of the stand-in's window.
class StandInView {
public:
    // The stand-in in this window or below it, once its document is complete; throws after a wait.
    static StandInView Find(HWND window);

    void Click(const std::wstring& id) const;
    bool IsChecked(const std::wstring& id) const;
    bool Exists(const std::wstring& id) const;
    std::wstring Text(const std::wstring& id) const;
    std::wstring Html() const;
    // Of a select element: each option's value and whether it is selected.
    std::vector<std::pair<std::wstring, bool>> Options(const std::wstring& id) const;
    void Select(const std::wstring& id, std::vector<size_t> indices) const;
    // Gives an input that value, or selects the option of that value, as the user would, and
    // runs the element's change handler.
    void Change(const std::wstring& id, const std::wstring& value) const;
    // Lets the control inside an OBJECT element fire StatusTextChange.
    void FireStatusText(const std::wstring& objectId, const std::wstring& text) const;
    // How many navigations have completed.
    int Loads() const;

private:
    explicit StandInView(HWND window) : window_(window) {}
    HWND window_;
};

}  // namespace quillbox

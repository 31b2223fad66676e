// A plug-in with no archives and three settings pages, which write each call of the settings
// dialog into "pages.log" beside the plug-in. The third page's title has no pieces. A file
// "Paged.size" beside it gives every page that width and height in pixels.

#include <fstream>

#include "common/paths.h"
#include "interfaces/contract.h"
#include "platform/code_page.h"
#include "platform/dual_object.h"
#include "platform/variant.h"
#include "support/test_plugin.h"

using namespace quillbox;

namespace {

// Opens and closes the file for each line, so that a test can read the calls made so far while the
// plug-in is still loaded.
void Log(const std::wstring& line) {
    std::ofstream(JoinPath(GetModuleFolder(), L"pages.log").c_str(),
                  std::ios::app | std::ios::binary)
        << ToMultiByteLossy(line + L"\n", CP_UTF8);
}

// Stands in for a real settings page. It keeps no reference to the site or the objects it is
// given, and its window exists from Activate to Deactivate.
class LoggingPage final : public ComObject<IPropertyPage> {
public:
    LoggingPage(std::wstring title, std::wstring name)
        : title_(std::move(title)), name_(std::move(name)) {}
    // For a page that is released without having been deactivated.
    ~LoggingPage() override {
        if (window_) DestroyWindow(window_);
    }

    STDMETHODIMP SetPageSite(IPropertyPageSite*) override { return Record(L"SetPageSite"); }
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL) override {
        // Without WS_VISIBLE the window stays hidden until Show is called. The rectangle holds
        // edges, not a size: left 10 and right 210 make a width of 200.
        window_ = CreateWindowExW(0, L"STATIC", name_.c_str(), WS_CHILD, rect->left, rect->top,
                                  rect->right - rect->left, rect->bottom - rect->top, parent,
                                  nullptr, nullptr, nullptr);
        return Record(L"Activate");
    }
    STDMETHODIMP Deactivate() override {
        // Clears the member as well, so that neither a later Show nor the destructor uses a window
        // that is gone.
        if (window_) DestroyWindow(std::exchange(window_, nullptr));
        return Record(L"Deactivate");
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
        // The title is allocated with the COM task allocator and released to the caller, who has
        // to free it.
        info->pszTitle = CoTaskDupWide(title_).release();
        info->size = {200, 100};
        // If the file does not exist, the stream has failed from the start and the extractions
        // leave 200 by 100 in place.
        std::ifstream size(JoinPath(GetModuleFolder(), L"Paged.size").c_str());
        size >> info->size.cx >> info->size.cy;
        return S_OK;
    }
    STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return Record(L"SetObjects"); }
    STDMETHODIMP Show(UINT command) override {
        if (window_) ShowWindow(window_, command);
        // Every command other than SW_HIDE is logged as "Show", whichever way of showing it asks
        // for.
        return Record(command == SW_HIDE ? L"Hide" : L"Show");
    }
    STDMETHODIMP Move(LPCRECT) override { return Record(L"Move"); }
    STDMETHODIMP IsPageDirty() override { return Record(L"IsPageDirty"); }
    STDMETHODIMP Apply() override { return Record(L"Apply"); }
    STDMETHODIMP Help(LPCOLESTR) override {
        Record(L"Help");
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return Record(L"TranslateAccelerator"); }

private:
    HRESULT Record(const wchar_t* call) {
        Log(name_ + L" " + call);
        return S_OK;
    }

    std::wstring title_;
    std::wstring name_;
    HWND window_ = nullptr;
};

}  // namespace

STDAPI CreatePluginInstance(IPlugin** plugin) {
    return Try(plugin, [] {
        return MakeCom<TestPlugin>(TestPluginTraits{
            .name = L"Paged", .pages = [] {
                std::vector<Variant> pages;
                // The first two titles have two pieces each, one pair parted by a backslash and
                // the other by a slash; the third is a mere separator. The plain second name is
                // what the log shows.
                for (const auto& [title, name] :
                     {std::pair{L"テスト\\一", L"one"}, std::pair{L"テスト/二", L"two"},
                      std::pair{L"\\", L"untitled"}}) {
                    pages.emplace_back(MakeCom<LoggingPage>(title, name)->AsUnknown());
                }
                return pages;
            }});
    });
}

/*
 * Exercises the layout arithmetic, the HTML property pages and the folder browser, from pure
 * functions up to live windows. The first tests only compare computed rectangles, URLs, version
 * texts and format lists. The window tests share one order of calls: a page is obtained, activated
 * inside a host window, checked through its child windows or recorded events, deactivated or
 * released, and only then is the host destroyed. Small page subclasses record what the browser
 * reports, so a test can compare the whole sequence afterwards.
 */
#include "common/paths.h"
#include "common/text.h"
#include "pagedialog/about_page.h"
#include "pagedialog/dialog_resize.h"
#include "pagedialog/folder_browser.h"
#include "pagedialog/html_page_dialog.h"
#include "platform/dual_object.h"
#include "platform/module.h"
#include "support/dialog_driver.h"
#include "support/installation.h"
#include "support/stand_in_browser.h"
#include "support/wait.h"
#include "support/window_image.h"

namespace quillbox {
namespace {

// The client area grows by 30 across and 10 down in each ungrouped case. SizeX adds 30 to the
// right edge alone (110 becomes 140), while MoveX adds it to both edges, so the width stays 100.
// Without flags the recorded rectangle comes back unchanged.
TEST(DialogResize, ControlsGrowOrMoveByTheChangeOfTheClientArea) {
    const RECT recorded{10, 20, 110, 40};
    const struct {
        UINT flags;
        RECT expected;
    } kCases[] = {
        {0, {10, 20, 110, 40}},
        {SizeX, {10, 20, 140, 40}},
        {MoveX, {40, 20, 140, 40}},
        {SizeX | SizeY, {10, 20, 140, 50}},
        {MoveX | MoveY, {40, 30, 140, 50}},
        {SizeX | MoveY, {10, 30, 140, 50}},
    };
    for (const auto& test : kCases) {
        const ResizeData data{1, test.flags, recorded};
        EXPECT_EQ(PositionControl(30, 10, recorded, data, nullptr, std::nullopt), test.expected)
            << test.flags;
    }
    // Two members of a group 200 wide share 100 more in proportion.
    const RECT group{0, 0, 200, 10};
    // The group grows from 200 to 300, a factor of 1.5. Scaling alone would put the left member's
    // right edge at 135, but 140 is expected: its neighbour's left edge, passed as the last
    // argument, goes from 100 to 150, and the recorded gap of 10 before it is kept.
    const ResizeData left{1, SizeX, {0, 0, 90, 10}}, right{2, SizeX, {100, 0, 200, 10}};
    EXPECT_EQ(PositionControl(100, 0, left.recorded, left, &group, 100), (RECT{0, 0, 140, 10}));
    // With no neighbour given, the right edge itself is scaled, from 200 to 300.
    EXPECT_EQ(PositionControl(100, 0, right.recorded, right, &group, std::nullopt),
              (RECT{150, 0, 300, 10}));
}

// A version holds one part in each byte, highest first, so 0x01000203 reads 1.0.2.3. The second
// value is negative as a LONG; its top byte must still come out as 255, without a sign.
TEST(HtmlPageDialog, PagesAreReachedThroughTheResourceProtocol) {
    EXPECT_EQ(HtmlPageDialog::ResourceUrl(L"C:\\a\\b.qbx", 111), L"res://C:\\a\\b.qbx/111");
    EXPECT_EQ(FormatVersion(0x01000203), L"1.0.2.3");
    EXPECT_EQ(FormatVersion(static_cast<LONG>(0xFF0A0B0C)), L"255.10.11.12");
}

// An archive that supports what its format says.
class ProbeArchive final : public DualObject<IArchive> {
public:
    // A negative level makes the question itself fail, 0 supports no compression, 1 only the
    // creation of new archives, and 2 also adding to existing ones.
    explicit ProbeArchive(int level) : level_(level) {}

    // On failure the output is left unwritten, so the caller must look at the result before the
    // value.
    STDMETHODIMP get_Support(LONG operation, LONG flags, LONG*, VARIANT_BOOL* value) override {
        if (level_ < 0) return E_FAIL;
        // The flags tell the two questions apart: 0 asks about compressing into an existing
        // archive, CompressNewArchive about making a new one. Level 2 answers yes to both, level 1
        // only to the second.
        const bool adds = operation == OperationCompress && flags == 0 && level_ >= 2;
        const bool creates =
            operation == OperationCompress && flags == CompressNewArchive && level_ >= 1;
        *value = ToVariantBool(adds || creates);
        return S_OK;
    }
    // The remaining members refuse to work, so the sorting test passes only if get_Support is
    // enough to classify a format.
    STDMETHODIMP get_Path(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_format(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Plugin(IPlugin**) override { return E_NOTIMPL; }
    STDMETHODIMP get_FileInfo(BSTR, BSTR, ICompressedFileInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP Enumerate(BSTR, LONG, SAFEARRAY**) override { return E_NOTIMPL; }
    STDMETHODIMP Decompress(BSTR, BSTR, SAFEARRAY*, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Compress(BSTR, BSTR, SAFEARRAY*, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Remove(BSTR, SAFEARRAY*, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Rename(BSTR, BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Validate(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconstruct(BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP MakeSFX(BSTR, LONG) override { return E_NOTIMPL; }

private:
    int level_;
};

// The names come out in upper case and in the order of the source within each list, so LZH follows
// ZIP although other formats stand between them.
TEST(AboutPage, SortsFormatsByWhatTheirArchivesSupport) {
    const std::map<std::wstring, int> levels = {
        {L"zip", 2}, {L"lzh", 2}, {L"cab", 1}, {L"rar", 0}, {L"bad", -1}};
    const FormatSource source{
        [] { return LONG{0}; },
        [] { return std::vector<std::wstring>{L"zip", L"cab", L"gone", L"rar", L"lzh", L"bad"}; },
        [&](const std::wstring& format) -> ComPtr<IArchive> {
            const auto level = levels.find(format);
            // "gone" is listed as a format but has no level, so it yields no archive. It must then
            // appear in none of the three lists, unlike "bad", whose archive exists but fails to
            // answer.
            if (level == levels.end()) return nullptr;
            return MakeCom<ProbeArchive>(level->second);
        },
    };
    const FormatLists lists = SortFormats(source);
    EXPECT_EQ(lists.fullSupport, L"ZIP, LZH");
    EXPECT_EQ(lists.compress, L"CAB");
    // A failing question counts as "no".
    EXPECT_EQ(lists.decompress, L"RAR, BAD");
}

class BrowserControl : public InstalledTest {
protected:
    BrowserControl() : InstalledTest({DistPath(L"Quillbox.qbx")}) {}
};

HWND FindDescendant(HWND parent, const wchar_t* className) {
    if (HWND found = FindWindowExW(parent, nullptr, className, nullptr)) return found;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (HWND found = FindDescendant(child, className)) return found;
    }
    return nullptr;
}

// Follows one page through its whole life in a host window. The resize has to pass through three
// levels: the page's dialog, the control in it and the window that the browser embeds in that
// control.
TEST_F(BrowserControl, IsCreatedActivatedResizedAndClosedWithItsPage) {
    SafeArray pages;
    ASSERT_HRESULT_SUCCEEDED(CreateManager()->get_PropertyPages(pages.put()));
    const auto list = ListObjects<IPropertyPage>(pages.get());
    // This stops the test before front() could be called on an empty list.
    ASSERT_EQ(list.size(), 44u);
    const ComPtr<IPropertyPage> about = list.front();
    PROPPAGEINFO info{sizeof(info)};
    ASSERT_HRESULT_SUCCEEDED(about->GetPageInfo(&info));
    EXPECT_EQ(ToString(info.pszTitle), L"バージョン情報");
    EXPECT_GT(info.size.cx, 240);
    // The page allocates the title with the COM task allocator and the caller owns it, so it is
    // freed after its last use.
    CoTaskMemFree(info.pszTitle);

    const HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                      640, 480, nullptr, nullptr, nullptr, nullptr);
    RECT area{10, 10, 410, 310};
    ASSERT_HRESULT_SUCCEEDED(about->Activate(host, &area, TRUE));
    ASSERT_HRESULT_SUCCEEDED(about->Show(SW_SHOW));
    // #32770 is the system's window class for dialogs, so this finds the page's own window as a
    // direct child of the host.
    const HWND page = FindWindowExW(host, nullptr, L"#32770", nullptr);
    ASSERT_TRUE(page);
    const HWND control = GetDlgItem(page, 1001);
    ASSERT_TRUE(control);
    wchar_t name[64] = {};
    GetClassNameW(control, name, 64);
    EXPECT_STREQ(name, L"{8856F961-340A-11D0-A96B-00C04FD705A2}");
    // Wine's control puts its window into ours when it is activated in place.
    const HWND embedded = GetWindow(control, GW_CHILD);
    ASSERT_TRUE(embedded);

    RECT larger{0, 0, 600, 400};
    ASSERT_HRESULT_SUCCEEDED(about->Move(&larger));
    PumpMessages();
    RECT client{}, inner{};
    GetClientRect(control, &client);
    // Window rectangles are in screen coordinates, so the embedded window is measured by
    // differences. The client rectangle above starts at zero, so its right and bottom are already
    // the size.
    GetWindowRect(embedded, &inner);
    EXPECT_EQ(client.right, 600);
    EXPECT_EQ(client.bottom, 400);
    EXPECT_EQ(inner.right - inner.left, 600);
    EXPECT_EQ(inner.bottom - inner.top, 400);

    EXPECT_HRESULT_SUCCEEDED(about->Deactivate());
    // This has to be checked before the host goes: destroying a parent destroys its children too,
    // and the check would then prove nothing about Deactivate.
    EXPECT_FALSE(IsWindow(page));
    DestroyWindow(host);
}

TEST_F(BrowserControl, APageReleasedWhileActiveTakesItsWindowAlong) {
    SafeArray pages;
    ASSERT_HRESULT_SUCCEEDED(CreateManager()->get_PropertyPages(pages.put()));
    auto list = ListObjects<IPropertyPage>(pages.get());
    // The array and the list each hold references to the page. Both are given up so that the
    // variable below is the test's last hold on it.
    pages.reset();
    ComPtr<IPropertyPage> association = list.at(1);
    list.clear();
    const HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                      nullptr, nullptr, nullptr, nullptr);
    RECT area{0, 0, 400, 300};
    ASSERT_HRESULT_SUCCEEDED(association->Activate(host, &area, TRUE));
    const HWND page = FindWindowExW(host, nullptr, L"#32770", nullptr);
    ASSERT_TRUE(page);
    // Deactivate is left out on purpose here: giving up the last reference has to destroy the
    // window by itself.
    association.reset();
    EXPECT_FALSE(IsWindow(page));
    DestroyWindow(host);
}

// Records where the browser was told to go.
class NavigationPage final : public HtmlPropertyPage {
public:
    NavigationPage() : HtmlPropertyPage(500) {}

    // Holds the URLs in the order of their events; the test waits until the first one arrives.
    std::vector<std::wstring> urls;

protected:
    std::wstring Title() override { return L"navigation"; }
    void ApplyChanges() override {}
    void OnBeforeNavigate(IDispatch* frame, const std::wstring& url) override {
        urls.push_back(url);
        // The base class still gets the event, so recording does not replace its handling of the
        // navigation.
        HtmlPropertyPage::OnBeforeNavigate(frame, url);
    }
};

TEST(HtmlPageDialog, WinesBrowserIsToldToShowThePagesOwnResource) {
    const auto page = MakeCom<NavigationPage>();
    const HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                      nullptr, nullptr, nullptr, nullptr);
    RECT area{0, 0, 400, 300};
    ASSERT_HRESULT_SUCCEEDED(page->Activate(host, &area, TRUE));
    // The browser's own event, through our subscription to it.
    EXPECT_TRUE(WaitUntil([&] { return !page->urls.empty(); }, 10'000));
    // Comparing the whole list also checks the count: exactly one navigation, to resource 500 of
    // the module that this code runs in.
    EXPECT_EQ(page->urls,
              (std::vector<std::wstring>{HtmlPageDialog::ResourceUrl(GetModulePath(), 500)}));
    EXPECT_HRESULT_SUCCEEDED(page->Deactivate());
    DestroyWindow(host);
}

// Records which handler saw which element.
class EventPage final : public HtmlPropertyPage {
public:
    EventPage() : HtmlPropertyPage(500) {}

    // One entry per handler call, as "handler:id", in the order of the calls.
    std::vector<std::wstring> seen;
    // What FindElement and the helpers answered, once the page had loaded.
    std::vector<std::wstring> lookups;

protected:
    std::wstring Title() override { return L"events"; }
    void ApplyChanges() override {}

    // Lists the handlers by id, tag, class, element and control. The order of the entries matters
    // wherever an element fits more than one of them, and EndOfMap closes the table.
    std::span<const HtmlEventMapEntry> GetEventMap() override {
        static const HtmlEventMapEntry kMap[] = {
            HtmlEvent(HtmlEventKind::EventById, kClickEvent, L"Tagged", &EventPage::ById),
            HtmlEvent(HtmlEventKind::EventByTag, kClickEvent, L"p", &EventPage::ByTag),
            HtmlEvent(HtmlEventKind::EventByTag, kClickEvent, L"B", &EventPage::ByTag),
            HtmlEvent(HtmlEventKind::EventByClass, kClickEvent, L"Area", &EventPage::ByClass),
            HtmlEvent(HtmlEventKind::EventByClass, kClickEvent, L"Check", &EventPage::Refuse),
            HtmlEvent(HtmlEventKind::ElementEvent, kClickEvent, L"Box", &EventPage::OfElement),
            HtmlControlEvent(102, L"Player", &EventPage::OfControl),
            {HtmlEventKind::EndOfMap, 0, nullptr},
        };
        // The span only refers to the table, which is static so that it outlives this call.
        return kMap;
    }

    // Runs the lookups before the base class handles the event, and leaves the page in the state
    // that the clicks of the test start from.
    void OnDocumentComplete(IDispatch* frame, const std::wstring& url) override {
        bool collection = false;
        // An id borne by several elements is found as a collection. GetHtmlElement, which answers
        // with a single element, gives none for it, just as for a missing id.
        lookups.push_back(FindElement(L"Twice", &collection) && collection ? L"collection" : L"-");
        lookups.push_back(GetHtmlElement(L"Twice") ? L"element" : L"no element");
        lookups.push_back(GetHtmlElement(L"Missing") ? L"element" : L"no element");
        // The last argument chooses the direction: false writes the state to the page, true reads
        // it back. The variable is zeroed in between, so the recorded "2" can only have come from
        // the page.
        UINT state = Indeterminate;
        ElementCheckState(L"Allowed", state, false);
        state = 0;
        ElementCheckState(L"Allowed", state, true);
        lookups.push_back(std::to_wstring(state));
        // Leaves the box unchecked, so that the single click in the test ends with it checked.
        state = 0;
        ElementCheckState(L"Allowed", state, false);
        SetElementText(L"Bold", L"filled");
        HtmlPageDialog::OnDocumentComplete(frame, url);
        // A second attachment on the same document changes nothing.
        AttachEventHandlers();
    }

private:
    HRESULT Record(const wchar_t* handler, IHTMLElement* source) {
        Bstr id;
        if (source) source->get_id(id.put());
        seen.push_back(std::wstring(handler) + L":" + id.str());
        return S_OK;
    }
    HRESULT ById(IHTMLElement* source) { return Record(L"id", source); }
    HRESULT ByTag(IHTMLElement* source) { return Record(L"tag", source); }
    HRESULT ByClass(IHTMLElement* source) { return Record(L"class", source); }
    // S_FALSE is the answer that cancels the click, which is why the box "Refused" keeps its
    // state.
    HRESULT Refuse(IHTMLElement* source) {
        Record(L"refuse", source);
        return S_FALSE;
    }
    HRESULT OfElement(IHTMLElement* source) { return Record(L"element", source); }
    // Control events bring a list of arguments instead of an element. The first is recorded as
    // text, as "?" if it cannot be converted, or as nothing if there is none.
    Variant OfControl(std::span<const Variant> arguments) {
        seen.push_back(L"control:" +
                       (arguments.empty() ? L"" : AsString(arguments[0]).value_or(L"?")));
        return Variant();
    }
};

TEST(HtmlPageDialog, EventsReachTheHandlersOfTheirKind) {
    // Has to exist before Activate, which creates the browser, and to stay until the page is gone.
    const StandInBrowserClass standIn;
    const auto page = MakeCom<EventPage>();
    const HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                      640, 480, nullptr, nullptr, nullptr, nullptr);
    RECT area{0, 0, 400, 300};
    ASSERT_HRESULT_SUCCEEDED(page->Activate(host, &area, TRUE));
    const StandInView view = StandInView::Find(host);
    EXPECT_EQ(page->lookups,
              (std::vector<std::wstring>{L"collection", L"no element", L"no element", L"2"}));
    EXPECT_EQ(view.Text(L"Bold"), L"filled");

    // The clicks run in this order, and so do the expected entries. "Allowed" matches no handler
    // and leaves no entry; its effect shows only in the box.
    for (const wchar_t* id : {L"Tagged", L"Bold", L"Box", L"Inner", L"Refused", L"Allowed"}) {
        view.Click(id);
    }
    view.FireStatusText(L"Player", L"playing");
    EXPECT_EQ(page->seen, (std::vector<std::wstring>{
                              // Only the first matching entry runs.
                              L"id:Tagged", L"tag:Bold", L"element:Box", L"class:Box",
                              // The element's handler sees the child that was clicked; a class
                              // attribute of two names matches neither.
                              L"element:Inner", L"refuse:Refused", L"control:playing"}));
    // A refused click leaves the box as it was; an allowed one toggles it.
    EXPECT_FALSE(view.IsChecked(L"Refused"));
    EXPECT_TRUE(view.IsChecked(L"Allowed"));

    EXPECT_HRESULT_SUCCEEDED(page->Deactivate());
    DestroyWindow(host);
}

// The dialog opens at a folder that it can take and at its own first choice otherwise: no text
// that a hand-over or a setting holds reaches the shell's dialog as it stands.
TEST(FolderBrowser, OpensOnlyAtAFolderThatItCanTake) {
    // Cuts off the last component: C:\windows\system32 becomes C:\windows.
    const std::wstring windows = GetSystemFolder().substr(0, GetSystemFolder().rfind(L'\\'));
    // Only an existing folder written with a drive, a backslash and a full path is taken, with or
    // without a closing backslash. Missing folders, files, forward slashes, relative and
    // drive-relative paths and device prefixes are turned down.
    const struct {
        std::wstring folder;
        bool taken;
    } cases[] = {
        {windows, true},
        {windows + L"\\", true},
        {L"C:\\", true},
        {windows + L"\\no such folder", false},
        {GetSystemFolder() + L"\\kernel32.dll", false},
        {L"", false},
        {L"/", false},
        {L"/tmp", false},
        {L"//server/share", false},
        {L"C:/windows", false},
        {L"\\", false},
        {L"\\windows", false},
        {L"windows", false},
        {L"C:", false},
        {L"C:windows", false},
        {L"\\\\?\\" + windows, false},
        {L"\\\\.\\C:", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(CanOpenBrowserAt(test.folder), test.taken) << testing::PrintToString(test.folder);
    }

    // Each a text that Wine's dialog once failed on.
    for (const wchar_t* initial : {L"/", L"/tmp", L"//server/share"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(initial)));
        FolderBrowser browser;
        DialogDriver driver;
        // The answer is arranged first, because Browse does not return until its dialog is closed.
        driver.ExpectAndPress(IDCANCEL);
        EXPECT_EQ(browser.Browse(L"title", initial), IDCANCEL);
        driver.Wait();
    }
    // A folder that it takes is the one chosen when the user agrees at once.
    FolderBrowser browser;
    DialogDriver driver;
    driver.ExpectAndPress(IDOK);
    ASSERT_EQ(browser.Browse(L"title", windows), IDOK);
    driver.Wait();
    // Case is ignored because Windows paths do not depend on it and the shell may spell the folder
    // differently.
    EXPECT_TRUE(EqualsIgnoringCase(browser.GetFolder(), windows))
        << testing::PrintToString(browser.GetFolder());
}

}  // namespace
}  // namespace quillbox

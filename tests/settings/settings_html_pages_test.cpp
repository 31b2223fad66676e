#include <numeric>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "contextmenu/menu_fixture.h"
#include "contextmenu/menu_settings.h"
#include "contextmenu/menu_verbs.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "quillbox/resource.h"
#include "settings/settings_window.h"
#include "support/dialog_driver.h"
#include "support/installation.h"
#include "support/programs.h"
#include "support/stand_in_browser.h"
#include "support/wait.h"

namespace quillbox {
namespace {

using Options = std::vector<std::pair<std::wstring, bool>>;

class HtmlPages : public InstalledTest {
protected:
    HtmlPages() : InstalledTest({DistPath(L"Quillbox.qbx"), TestBuildPath(L"Recording.qbp")}) {
        SetStandInOutputFolder(Path());
    }
    ~HtmlPages() override { SetStandInOutputFolder({}); }

    static LONG AssociatedWith(const std::wstring& target) {
        LONG flags = -1;
        EXPECT_HRESULT_SUCCEEDED(CreateManager()->get_AssociatedWith(Bstr(target).get(), &flags));
        return flags;
    }

    static std::optional<std::wstring> Stored(const std::wstring& name) {
        Variant value;
        if (FAILED(CreateManager()->get_Configurations(Bstr(name).get(), &value))) return {};
        return AsString(value);
    }
};

TEST_F(HtmlPages, TheAboutPageShowsTheVersionAndWhatEachFormatSupports) {
    const SettingsWindow window(Module(), L"バージョン情報", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    EXPECT_EQ(view.Text(L"AboutHeading"), L"Quillboxについて");
    EXPECT_EQ(view.Text(L"VersionCell"), L"1.0.0.0");
    // The test plug-in can do everything with both of its formats.
    EXPECT_EQ(view.Text(L"FullSupport"), L"REC, LOG2");
    EXPECT_EQ(view.Text(L"Compress"), L"");
    EXPECT_EQ(view.Text(L"Decompress"), L"");
    EXPECT_TRUE(PathExists(Path(L"111.html")));
}

TEST_F(HtmlPages, AssociationBoxesAreWrittenOnApplyAndNotOnCancel) {
    {
        const SettingsWindow window(Module(), L"関連付け", true);
        const StandInView view = StandInView::Find(window.ShownPage());
        for (const wchar_t* box :
             {L"folder_64", L"drive_64", L"exe_10", L"rec_4", L"rec_icon", L"log2_255", L"_16"}) {
            EXPECT_TRUE(view.Exists(box)) << testing::PrintToString(std::wstring(box));
        }
        EXPECT_FALSE(view.Exists(L"drive_32"));
        EXPECT_FALSE(view.Exists(L"rec_64"));

        view.Click(L"rec_16");
        view.Click(L"folder_255");
        // The all box follows the row's boxes.
        EXPECT_TRUE(view.IsChecked(L"folder_32"));
        EXPECT_TRUE(view.IsChecked(L"folder_64"));
        view.Click(L"folder_64");
        EXPECT_FALSE(view.IsChecked(L"folder_255"));
        EXPECT_EQ(AssociatedWith(L"rec"), 0);
        window.Press(IDC_SETTINGS_APPLY);
        EXPECT_EQ(AssociatedWith(L"rec"), 0x10);
        EXPECT_EQ(AssociatedWith(L"folder"), 0x20);

        view.Click(L"rec_1");
        window.Press(IDCANCEL);
    }
    EXPECT_EQ(AssociatedWith(L"rec"), 0x10);

    // The table is built from what is stored.
    const SettingsWindow window(Module(), L"関連付け", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    EXPECT_TRUE(view.IsChecked(L"rec_16"));
    EXPECT_FALSE(view.IsChecked(L"rec_1"));
    EXPECT_TRUE(view.IsChecked(L"folder_32"));
    const std::string page = GetFile(Path(L"112.html"));
    EXPECT_NE(page.find("id=\"rec_16\" checked"), std::string::npos);
}

TEST_F(HtmlPages, AssociationsThatCannotBeWrittenStayPendingForTheNextApply) {
    const SettingsWindow window(Module(), L"関連付け", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    view.Click(L"rec_16");
    SetKeyReadOnly(L".rec", true);
    const ScopeExit writable([] { SetKeyReadOnly(L".rec", false); });
    DialogDriver driver;
    driver.Expect([](HWND) {});  // the settings dialog itself
    driver.ExpectAndPress(IDOK);
    window.Press(IDOK);
    const auto seen = driver.Wait();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].text.find(L"保存できませんでした"), std::wstring::npos);
    EXPECT_TRUE(IsWindow(window.dialog()));
    EXPECT_EQ(AssociatedWith(L"rec"), 0);

    SetKeyReadOnly(L".rec", false);
    window.Press(IDC_SETTINGS_APPLY);
    EXPECT_EQ(AssociatedWith(L"rec"), 0x10);
}

TEST_F(HtmlPages, AForeignFileTypeIsAskedAboutAndACancelledBoxIsClearedAgain) {
    const RegistryKey root = RegistryKey::ClassesRoot();
    root.Create(L".rec").SetDefault(L"Other.Document");
    root.Create(L"Other.Document").SetDefault(L"another program's type");
    const ScopeExit removeType([&] { root.DeleteTree(L"Other.Document"); });

    const SettingsWindow window(Module(), L"関連付け", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    DialogDriver driver;
    driver.Expect([](HWND) {});  // the settings dialog itself
    driver.ExpectAndPress(IDCANCEL);
    view.Click(L"_255");
    const auto seen = driver.Wait();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].text.find(L"REC 形式の書庫は標準ではないファイルタイプ Other.Document"),
              std::wstring::npos);
    EXPECT_FALSE(view.IsChecked(L"rec_255"));
    EXPECT_FALSE(view.IsChecked(L"rec_16"));
    EXPECT_TRUE(view.IsChecked(L"log2_255"));
    EXPECT_TRUE(view.IsChecked(L"exe_255"));
    EXPECT_FALSE(view.IsChecked(L"drive_255"));

    // No: the extension gets its own type back at once, and the box is taken.
    driver.ExpectAndPress(IDNO);
    view.Click(L"rec_1");
    driver.Wait();
    EXPECT_EQ(root.Open(L".rec").GetString(), L"recfile");
    EXPECT_TRUE(view.IsChecked(L"rec_1"));

    window.Press(IDC_SETTINGS_APPLY);
    EXPECT_EQ(AssociatedWith(L"rec"), 0x01);
    EXPECT_EQ(AssociatedWith(L"log2"), 0xBF);
    EXPECT_EQ(AssociatedWith(L"drive"), 0);
}

TEST_F(HtmlPages, MenuItemsAreReorderedAndWrittenForEveryModifierOnApply) {
    const SettingsWindow window(Module(), L"コンテキストメニュー\\アーカイブ", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    EXPECT_EQ(view.Options(L"CurrentItems"), (Options{{L"Decompress", false},
                                                      {L"DecompressHere", false},
                                                      {L"CopyAsFolder", false},
                                                      {L"CopyAs", false}}));
    const Options available = view.Options(L"AvailableItems");
    EXPECT_TRUE(std::ranges::count(available, std::pair<std::wstring, bool>(L"Separator", false)));
    EXPECT_FALSE(
        std::ranges::count(available, std::pair<std::wstring, bool>(L"Decompress", false)));

    // Clicking a list shows its first selected verb.
    view.Select(L"AvailableItems", {0});
    view.Click(L"AvailableItems");
    const std::wstring first = available.front().first;
    EXPECT_TRUE(WaitUntil([&] { return view.Text(L"VerbName") == GetVerbCaption(first); }));
    EXPECT_EQ(view.Text(L"VerbHelp"), GetVerbDescription(first));

    view.Select(L"CurrentItems", {1, 3});
    view.Click(L"MoveUpButton");
    view.Select(L"CurrentItems", {0});
    view.Click(L"RemoveButton");
    EXPECT_EQ(view.Options(L"CurrentItems"),
              (Options{{L"Decompress", false}, {L"CopyAs", false}, {L"CopyAsFolder", false}}));
    EXPECT_FALSE(Stored(L"ShellContextMenu.MenuOrder.Archive"));

    window.Press(IDC_SETTINGS_APPLY);
    for (const wchar_t* modifier : {L"", L".None", L".Shift", L".Ctrl", L".ShiftCtrl"}) {
        EXPECT_EQ(Stored(std::wstring(L"ShellContextMenu.MenuOrder.Archive") + modifier),
                  L"Decompress;CopyAs;CopyAsFolder;");
    }
    // What the menu itself reads.
    EXPECT_EQ(GetMenuOrder(true, MenuTarget::Archive, MenuModifier::Shift),
              (std::vector<std::wstring>{L"Decompress", L"CopyAs", L"CopyAsFolder"}));

    // A page that was shown and not changed writes nothing.
    window.Select(L"コンテキストメニュー\\フォルダ");
    StandInView::Find(window.ShownPage());
    window.Press(IDOK);
    EXPECT_FALSE(Stored(L"ShellContextMenu.MenuOrder.Folder"));
}

// The menu pages against the menu that Explorer gets.
class MenuPages : public MenuTest {};

TEST_F(MenuPages, AReorderedListIsTheOrderOfTheRealContextMenu) {
    const std::wstring archive = Path(L"a.rec");
    PutFile(archive, "");
    const std::vector<std::wstring> before = {L"Open",
                                              L"-",
                                              L"場所を指定して解凍(&D)... = Quillbox_decompress",
                                              L"その場に解凍(&H) = Quillbox_decompresshere",
                                              L"フォルダ に複製(&F) = Quillbox_copyas_folder",
                                              L"ZIP に複製(&Z) = Quillbox_copyas_zip",
                                              L"-",
                                              L"Properties"};
    EXPECT_EQ(ShowMenu(*OpenHandler({archive})).lines, before);
    {
        SettingsWindow window(Module(), L"コンテキストメニュー\\アーカイブ", true);
        const StandInView view = StandInView::Find(window.ShownPage());
        view.Select(L"CurrentItems", {3});
        view.Click(L"MoveUpButton");
        view.Select(L"CurrentItems", {0});
        view.Click(L"RemoveButton");
        // Nothing reaches the menu before Apply.
        EXPECT_EQ(ShowMenu(*OpenHandler({archive})).lines, before);
        window.Press(IDOK);
        EXPECT_TRUE(window.WaitUntilClosed());
    }
    EXPECT_EQ(ShowMenu(*OpenHandler({archive})).lines,
              (std::vector<std::wstring>{
                  L"Open", L"-", L"その場に解凍(&H) = Quillbox_decompresshere",
                  L"ZIP に複製(&Z) = Quillbox_copyas_zip",
                  L"フォルダ に複製(&F) = Quillbox_copyas_folder", L"-", L"Properties"}));
}

// Both about pages with the default archiver, whose definition makes three formats of 7-Zip's
// fully supported and lists the others for decompression only.
class RealArchiver : public InstalledTest {};

TEST_F(RealArchiver, BothAboutPagesSortItsFormats) {
    // Each list keeps the order in which the formats are offered.
    SafeArray formats;
    ASSERT_HRESULT_SUCCEEDED(CreateManager()->get_AvailableFormats(formats.put()));
    std::wstring full, decompress;
    for (const std::wstring& format : ListStrings(formats.get())) {
        std::wstring& list =
            format == L"zip" || format == L"7z" || format == L"tar" ? full : decompress;
        list += (list.empty() ? L"" : L", ") + ToUpperAscii(format);
    }
    ASSERT_EQ(std::ranges::count(full, L','), 2);
    ASSERT_EQ(std::ranges::count(decompress, L','), 7);

    for (const wchar_t* page : {L"バージョン情報", L"PackerBridge"}) {
        const SettingsWindow window(Module(), page, true);
        const StandInView view = StandInView::Find(window.ShownPage());
        EXPECT_EQ(view.Text(L"FullSupport"), full) << page;
        EXPECT_EQ(view.Text(L"Compress"), L"") << page;
        EXPECT_EQ(view.Text(L"Decompress"), decompress) << page;
    }
}

// Loads a page that the stand-in wrote out in a current browser, with a probe of its script, and
// takes a picture at the size that the settings dialog gives a page at first.
std::string ShowInChromium(const std::wstring& page, const std::wstring& picture) {
    std::string html = GetFile(page);
    html +=
        "<script>var probe = document.oncontextmenu;"
        "console.log('menu on body: ' + probe({srcElement: document.body}) +"
        " ', on input: ' + probe({srcElement: {tagName: 'INPUT'}}));</script>";
    PutFile(page + L".probe.html", html);
    return Unix(Format(L"chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                       L"--user-data-dir=profile --window-size=370,330 --enable-logging=stderr "
                       L"--v=0 --screenshot='%s' 'file://%s' 2>&1",
                       UnixPath(picture), UnixPath(page + L".probe.html")),
                RemoveFileSpec(page));
}

TEST_F(HtmlPages, AMenuListThatCannotBeWrittenStaysPendingForTheNextApply) {
    const SettingsWindow window(Module(), L"コンテキストメニュー\\アーカイブ\\Ctrl", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    view.Select(L"CurrentItems", {0});
    view.Click(L"MoveDownButton");
    SetKeyReadOnly(L"Quillbox\\Configurations\\ShellContextMenu", true);
    {
        const ScopeExit writable(
            [] { SetKeyReadOnly(L"Quillbox\\Configurations\\ShellContextMenu", false); });
        DialogDriver driver;
        driver.Expect([](HWND) {});  // the settings dialog itself
        driver.ExpectAndPress(IDOK);
        window.Press(IDC_SETTINGS_APPLY);
        EXPECT_EQ(driver.Wait().size(), 2u);
    }
    EXPECT_FALSE(Stored(L"ShellContextMenu.MenuOrder.Archive.Ctrl"));
    window.Press(IDC_SETTINGS_APPLY);
    const auto stored = Stored(L"ShellContextMenu.MenuOrder.Archive.Ctrl");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->starts_with(view.Options(L"CurrentItems").at(0).first + L";"));
    // Only the page's own modifier.
    EXPECT_FALSE(Stored(L"ShellContextMenu.MenuOrder.Archive"));
}

TEST_F(HtmlPages, AnEmptyListIsHiddenAndSeparatorsStayAvailable) {
    const SettingsWindow window(Module(), L"コンテキストメニュー\\フォルダ\\Shift", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    const size_t count = view.Options(L"CurrentItems").size();
    ASSERT_GT(count, 0u);
    std::vector<size_t> all(count);
    std::iota(all.begin(), all.end(), 0);
    view.Select(L"CurrentItems", all);
    view.Click(L"RemoveButton");
    EXPECT_TRUE(view.Options(L"CurrentItems").empty());
    EXPECT_NE(
        view.Html().find(L"id=\"CurrentItems\" class=\"MenuList\" multiple=\"multiple\" size=\"0\" "
                         L"style=\"display:none\""),
        std::wstring::npos);

    // A separator added twice is in the list twice, and still available.
    const Options available = view.Options(L"AvailableItems");
    const auto separator = std::ranges::find(available, std::wstring(L"Separator"),
                                             &std::pair<std::wstring, bool>::first);
    ASSERT_NE(separator, available.end());
    view.Select(L"AvailableItems", {static_cast<size_t>(separator - available.begin())});
    view.Click(L"AddButton");
    view.Click(L"AddButton");
    EXPECT_EQ(view.Options(L"CurrentItems"),
              (Options{{L"Separator", false}, {L"Separator", false}}));
    EXPECT_EQ(view.Options(L"AvailableItems").size(), available.size());
}

TEST_F(HtmlPages, ThePagesRunTheirScriptsInACurrentBrowserToo) {
    for (const wchar_t* page :
         {L"バージョン情報", L"関連付け", L"コンテキストメニュー\\アーカイブ"}) {
        const SettingsWindow window(Module(), page, true);
        StandInView::Find(window.ShownPage());
    }
    for (const wchar_t* id : {L"111", L"112", L"113"}) {
        const std::string log =
            ShowInChromium(Path(std::wstring(id) + L".html"), Path(std::wstring(id) + L".png"));
        EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
        EXPECT_NE(log.find("menu on body: false, on input: true"), std::string::npos) << log;
        EXPECT_TRUE(PathExists(Path(std::wstring(id) + L".png")));
    }
}

}  // namespace
}  // namespace quillbox

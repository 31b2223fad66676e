// PackerBridge's own pages in the settings dialog: the settings of each archiver definition and
// the about page, through the real plug-in and the scriptable archiver.
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "packerbridge/bridge_test.h"
#include "platform/code_page.h"
#include "quillbox/resource.h"
#include "settings/settings_window.h"
#include "support/dialog_driver.h"
#include "support/programs.h"
#include "support/stand_in_browser.h"

namespace quillbox {
namespace {

// The scriptable archiver with options of every kind; Japanese names and values, which the files
// hold in code page 932.
const std::wstring kOptions =
    L"[Global]\r\nAvailableOptions=Comment\r\n"
    L"Comment.Name=コメント\r\nComment.Default=既定の<\"注釈\">&\r\n"
    L"[.Compress]\r\n"
    L"CommandLine=a %OPTIONS%\"%ARCHIVE%\" \"%DIR%\" %FILENAMES%\r\n"
    L"AvailableOptions=Level;Solid;Comment;Work;Hidden;Odd\r\n"
    L"Level.Name=圧縮レベル\r\nLevel.Type=Select\r\nLevel.Default=1\r\n"
    L"Level.0.Text=無圧縮\r\nLevel.1.Text=標準\r\nLevel.3.Text=最高\r\n"
    L"Level.0=-l0\r\nLevel.1=-l1\r\nLevel.2=-l2\r\n"
    L"Solid.Name=ソリッド\r\nSolid.Type=Check\r\nSolid.Default=x\r\n"
    L"Solid.1=-s\r\nSolid.0=\r\n"
    L"Work.Name=作業フォルダ\r\nWork.Type=Folder\r\n"
    L"Hidden.Type=Text\r\n"
    L"Odd.Name=不明\r\nOdd.Type=Slider\r\n"
    L"[.Decompress]\r\nCommandLine=x \"%ARCHIVE%\" \"%DIR%\" %FILENAMES%\r\n"
    L"[.Remove]\r\nCommandLine=d \"%ARCHIVE%\" %FILENAMES%\r\n";

bool Has(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

class FormatPages : public BridgeTest {
protected:
    FormatPages() { SetStandInOutputFolder(Path()); }
    ~FormatPages() override { SetStandInOutputFolder({}); }

    void SetUp() override {
        Define(L"script",
               L"[Global]\r\nAvailableFormats=sar\r\n"
               L"AvailableOperations=Enumerate;Decompress;Compress;Remove;Bogus\r\n"
               L"LibraryPath=" +
                   ModulePath(L"ScriptArchiver.dll") + L"\r\nLibraryPrefix=Script\r\n" + kOptions);
    }

    std::string Configuration() const {
        const std::wstring path = ModulePath(L"pbd\\script.pbk");
        return PathExists(path) ? GetFile(path) : "";
    }

    // The command line of a compression through the Manager.
    std::wstring CompressCommand() {
        ClearLog();
        PutTree(Path(L"src"), {{L"n.txt", "new"}});
        const std::wstring archive = Path(L"a.sar");
        DeleteFileW(archive.c_str());
        // Only the command line counts: options before the archive's name make the test archiver
        // write elsewhere, and the Compress then fails, since the archive does not hold the name.
        OpenArchive(archive)->Compress(Bstr(L"").get(), Bstr(Path(L"src")).get(),
                                       MakeList(std::vector<std::wstring>{L"n.txt"}).get(), 0);
        const auto runs = Runs();
        if (runs.size() != 1) return L"";
        return runs[0].substr(runs[0].find(L'|', 4) + 1);
    }
};

TEST_F(FormatPages, JoinTheTreeUnderTheirTitles) {
    Define(L"multi", L"[Global]\r\nAvailableFormats=aa;BB;cc\r\nName=多形式\r\n");
    Define(L"none", L"[Global]\r\nName=なし\r\n");
    const SettingsWindow window(Module(), L"PackerBridge\\多形式\\BB");
    const std::wstring tree = window.TreeText();
    // After the built-in pages: the about page, then each definition's pages in the order in
    // which the folder lists their files, its formats in the order of its own list.
    EXPECT_TRUE(tree.ends_with(L"PackerBridge\n  多形式\n    CC\n    BB\n    AA\n  SAR\n") ||
                tree.ends_with(L"PackerBridge\n  SAR\n  多形式\n    CC\n    BB\n    AA\n"))
        << testing::PrintToString(tree);
    EXPECT_EQ(window.SelectedPath(), L"PackerBridge\\多形式\\BB");
}

TEST_F(FormatPages, AChangedLevelReachesTheNextCommandLineAndCancelWritesNothing) {
    EXPECT_TRUE(Has(CompressCommand(), L" -l1 "));
    {
        SettingsWindow window(Module(), L"PackerBridge\\SAR", true);
        const StandInView view = StandInView::Find(window.ShownPage());
        // Choices stop at the first missing text; the stored level is selected.
        EXPECT_EQ(view.Options(L"Compress_Level"),
                  (std::vector<std::pair<std::wstring, bool>>{{L"0", false}, {L"1", true}}));
        view.Change(L"Compress_Level", L"0");
        window.Press(IDC_SETTINGS_APPLY);
        EXPECT_TRUE(Has(CompressCommand(), L" -l0 "));
        // Nothing changed since: a second Apply writes nothing.
        DeleteFileW(ModulePath(L"pbd\\script.pbk").c_str());
        window.Press(IDC_SETTINGS_APPLY);
        EXPECT_EQ(Configuration(), "");

        view.Change(L"Compress_Level", L"1");
        view.Click(L"Compress_Solid");
        window.Press(IDCANCEL);
        EXPECT_TRUE(window.WaitUntilClosed());
    }
    EXPECT_EQ(Configuration(), "");
    EXPECT_TRUE(Has(CompressCommand(), L" -l1 "));
}

TEST_F(FormatPages, AValueThatCannotBeWrittenStaysPendingForTheNextApply) {
    SettingsWindow window(Module(), L"PackerBridge\\SAR", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    view.Change(L"Compress_Level", L"0");
    // A folder in the configuration file's place cannot be written.
    const std::wstring configuration = ModulePath(L"pbd\\script.pbk");
    CreateDirectories(configuration);
    {
        DialogDriver driver;
        driver.Expect([](HWND) {});  // the settings dialog itself
        driver.ExpectAndPress(IDOK);
        window.Press(IDC_SETTINGS_APPLY);
        EXPECT_EQ(driver.Wait().size(), 2u);
    }
    RemoveDirectoryW(configuration.c_str());
    EXPECT_TRUE(Has(CompressCommand(), L" -l1 "));
    window.Press(IDC_SETTINGS_APPLY);
    EXPECT_TRUE(Has(CompressCommand(), L" -l0 "));
}

TEST_F(FormatPages, ShowEachOptionOnceWithItsValueAndWriteJapaneseInTheDefinitionsCodePage) {
    SettingsWindow window(Module(), L"PackerBridge\\SAR", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    const std::wstring html = view.Html();
    // Listed in the general group, so only there.
    EXPECT_TRUE(view.Exists(L"_Comment"));
    EXPECT_FALSE(view.Exists(L"Compress_Comment"));
    EXPECT_NE(html.find(L"value=\"既定の&lt;&quot;注釈&quot;&gt;&amp;\""), std::wstring::npos)
        << html;
    // A check box whose value is no number is unchecked.
    EXPECT_FALSE(view.IsChecked(L"Compress_Solid"));
    EXPECT_NE(html.find(L"有効にする"), std::wstring::npos);
    EXPECT_TRUE(view.Exists(L"Compress_WorkButton"));
    // No name, or an unknown type: no control.
    EXPECT_FALSE(view.Exists(L"Compress_Hidden"));
    EXPECT_FALSE(view.Exists(L"Compress_Odd"));
    EXPECT_NE(html.find(L"圧縮レベル"), std::wstring::npos);
    // Groups in their fixed order; an operation that no group is made for has none.
    const size_t compress = html.find(L">圧縮<"), decompress = html.find(L">解凍<"),
                 remove = html.find(L">削除<"), enumerate = html.find(L">列挙<");
    EXPECT_LT(html.find(L">全般<"), compress);
    EXPECT_LT(compress, decompress);
    EXPECT_LT(decompress, remove);
    EXPECT_LT(remove, enumerate);
    EXPECT_NE(enumerate, std::wstring::npos);
    EXPECT_EQ(html.find(L"Bogus"), std::wstring::npos);
    // A group without options of its own has no toggle.
    EXPECT_FALSE(view.Exists(L"DecompressToggleButton"));
    EXPECT_TRUE(view.Exists(L"CompressToggleButton"));

    view.Change(L"_Comment", L"新しい<注釈> & \"引用\"");
    view.Click(L"Compress_Solid");
    window.Press(IDC_SETTINGS_APPLY);
    const std::string stored = Configuration();
    EXPECT_NE(stored.find(ToMultiByte(L"Comment=\"新しい<注釈> & \"引用\"\"", 932).value()),
              std::string::npos)
        << stored;
    EXPECT_NE(stored.find("Solid=\"1\""), std::string::npos) << stored;
    const std::wstring command = CompressCommand();
    EXPECT_TRUE(Has(command, L" -l1 ") && Has(command, L" -s ") &&
                Has(command, L"新しい<注釈> & \"引用\""))
        << testing::PrintToString(command);

    // The table in a current browser: its script runs, the group toggle folds and unfolds the
    // group's rows, the controls mark themselves dirty, and the page looks finished.
    ASSERT_TRUE(PathExists(Path(L"111.html")));
    const std::wstring page = Path(L"111.probe.html");
    PutFile(page, GetFile(Path(L"111.html")) + R"(<script>
function rowOf(id) { var e = document.getElementById(id); while (e.tagName != "TR") e = e.parentNode; return e; }
function shown(id) { return getComputedStyle(rowOf(id)).display; }
var toggle = document.getElementById("CompressToggleButton");
toggle.click();
console.log("folded: " + toggle.innerText.charCodeAt(0) + " " + shown("Compress_Level") + " " + shown("_Comment"));
toggle.click();
console.log("unfolded: " + toggle.innerText.charCodeAt(0) + " " + shown("Compress_Level"));
var level = document.getElementById("Compress_Level"), solid = document.getElementById("Compress_Solid");
var before = level.getAttribute("is_dirty") + solid.getAttribute("is_dirty");
level.value = "0"; level.onchange(); solid.click();
console.log("dirty: " + before + " " + level.is_dirty + "," + solid.is_dirty);
</script>)");
    const std::string log =
        Unix(Format(L"chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                    L"--user-data-dir=profile --window-size=370,330 --enable-logging=stderr "
                    L"--v=0 --screenshot='%s' 'file://%s' 2>&1",
                    UnixPath(Path(L"format.png")), UnixPath(page)),
             Path());
    EXPECT_EQ(log.find("Uncaught"), std::string::npos) << log;
    EXPECT_NE(log.find("folded: 65291 none table-row"), std::string::npos) << log;
    EXPECT_NE(log.find("unfolded: 65293 table-row"), std::string::npos) << log;
    EXPECT_NE(log.find("dirty: 00 1,1"), std::string::npos) << log;
    EXPECT_TRUE(PathExists(Path(L"format.png")));
}

TEST_F(FormatPages, HostedAloneReadAndWriteTheDefinitionsCodePage) {
    // Outside the settings dialog no entry point has set the thread's locale: the page must still
    // read and write the files in the code page that the operations use.
    // The Manager holds the plug-in, and so the code of its pages.
    const auto manager = CreateManager();
    SafeArray pages;
    ASSERT_HRESULT_SUCCEEDED(manager->get_PropertyPages(pages.put()));
    ComPtr<IPropertyPage> page;
    for (const ComPtr<IPropertyPage>& candidate : ListObjects<IPropertyPage>(pages.get())) {
        PROPPAGEINFO info{sizeof(info)};
        candidate->GetPageInfo(&info);
        if (ToString(info.pszTitle) == L"PackerBridge\\SAR") page = candidate;
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
    }
    pages.reset();
    ASSERT_TRUE(page);

    const StandInBrowserClass standIn;
    const HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                      nullptr, nullptr, nullptr, nullptr);
    RECT area{0, 0, 400, 300};
    ASSERT_HRESULT_SUCCEEDED(page->Activate(host, &area, TRUE));
    const StandInView view = StandInView::Find(host);
    EXPECT_NE(view.Html().find(L"value=\"既定の&lt;&quot;注釈&quot;&gt;&amp;\""),
              std::wstring::npos);
    view.Change(L"_Comment", L"表示と保存");
    EXPECT_HRESULT_SUCCEEDED(page->Apply());
    EXPECT_HRESULT_SUCCEEDED(page->Deactivate());
    page.reset();
    DestroyWindow(host);

    EXPECT_NE(Configuration().find(ToMultiByte(L"Comment=\"表示と保存\"", 932).value()),
              std::string::npos);
    EXPECT_TRUE(Has(CompressCommand(), L"表示と保存"));
}

TEST_F(FormatPages, TheAboutPageSortsTheArchiversFormats) {
    // Compress needs a new archive for "new", and "old" cannot compress at all.
    Define(L"new",
           L"[Global]\r\nAvailableFormats=new\r\nAvailableOperations=Compress\r\n"
           L"RequiredFlags=0x10000\r\nLibraryPath=" +
               ModulePath(L"ScriptArchiver.dll") + L"\r\nLibraryPrefix=Script\r\n");
    Define(L"old",
           L"[Global]\r\nAvailableFormats=old\r\nAvailableOperations=Decompress\r\n"
           L"LibraryPath=" +
               ModulePath(L"ScriptArchiver.dll") + L"\r\nLibraryPrefix=Script\r\n");
    const SettingsWindow window(Module(), L"PackerBridge", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    // The page that the host shows too, with the plug-in's name.
    EXPECT_EQ(view.Text(L"AboutHeading"), L"PackerBridgeについて");
    EXPECT_EQ(view.Text(L"VersionCell"), L"1.0.0.0");
    EXPECT_EQ(view.Text(L"FullSupport"), L"SAR");
    EXPECT_EQ(view.Text(L"Compress"), L"NEW");
    EXPECT_EQ(view.Text(L"Decompress"), L"OLD");
}

}  // namespace
}  // namespace quillbox

#include <htmlhelp.h>

#include <numeric>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "contextmenu/menu_fixture.h"
#include "contextmenu/menu_settings.h"
#include "contextmenu/menu_verbs.h"
#include "platform/module.h"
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

TEST_F(HtmlPages, EachFormatHasOneRowAndOnlyItsOwnRowChanges) {
    // A second plug-in of "rec", and formats whose names would break ids or markup.
    ASSERT_TRUE(
        CopyFileW(ModulePath(L"Recording.qbp").c_str(), ModulePath(L"Odd.qbp").c_str(), TRUE));
    PutFile(ModulePath(L"Odd.formats"), "rec\nREC\ntar_gz\ntar\nexe\nEXE\nFile\na'b<c\n");
    const auto forget = [] {
        for (const wchar_t* format : {L"tar_gz", L"tar", L"File", L"a'b<c"}) {
            RegistryKey::ClassesRoot().DeleteTree(std::wstring(L".") + format);
            RegistryKey::ClassesRoot().DeleteTree(format + std::wstring(L"file"));
        }
    };
    forget();
    const ScopeExit forgetAgain(forget);
    const SettingsWindow window(Module(), L"関連付け", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    const std::wstring html = view.Html();
    const auto count = [&](const std::wstring& text) {
        size_t found = 0;
        for (size_t at = html.find(text); at != std::wstring::npos; at = html.find(text, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count(L"id=\"rec_255\""), 1u);
    EXPECT_EQ(count(L"id=\"exe_255\""), 1u);
    // The header, the five targets, and rec, tar_gz, tar, File, a'b<c and log2.
    EXPECT_EQ(count(L"class=\"FormatNameCell\""), 12u);
    // Upper-case letters are spelt out, so ids differ even where case is ignored.
    EXPECT_TRUE(view.Exists(L"-0046ile_255"));
    EXPECT_NE(html.find(L">A'B&lt;C</th>"), std::wstring::npos);

    view.Click(L"tar-005Fgz_16");
    view.Click(L"a-0027b-003Cc_1");
    view.Click(L"rec_16");
    EXPECT_TRUE(view.IsChecked(L"tar-005Fgz_16"));
    EXPECT_FALSE(view.IsChecked(L"tar_16"));
    window.Press(IDC_SETTINGS_APPLY);
    EXPECT_EQ(AssociatedWith(L"tar_gz"), 0x10);
    EXPECT_EQ(AssociatedWith(L"tar"), 0);
    EXPECT_EQ(AssociatedWith(L"a'b<c"), 0x01);
    EXPECT_EQ(AssociatedWith(L"rec"), 0x10);
    EXPECT_TRUE(view.IsChecked(L"rec_16"));

    // The header reaches each row once.
    view.Click(L"_16");
    window.Press(IDC_SETTINGS_APPLY);
    for (const wchar_t* format : {L"rec", L"log2", L"tar_gz", L"tar", L"File", L"a'b<c"}) {
        EXPECT_EQ(AssociatedWith(format), std::wstring(format) == L"a'b<c" ? 0x11 : 0x10)
            << testing::PrintToString(std::wstring(format));
    }
}

// Whether the message box shows an icon.
bool ShowsIcon(HWND box) {
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child) && SendMessageW(child, STM_GETICON, 0, 0)) return true;
    }
    return false;
}

TEST_F(HtmlPages, YesKeepsTheForeignTypeAndATypeThatMayNotBeChangedIsNotAskedAbout) {
    const RegistryKey root = RegistryKey::ClassesRoot();
    root.Create(L".rec").SetDefault(L"Other.Document");
    root.Create(L"Other.Document").SetDefault(L"another program's type");
    root.Create(L".log2").SetDefault(L"Locked.Document");
    SetKeyReadOnly(L"Locked.Document", true);
    const ScopeExit removeTypes([&] {
        SetKeyReadOnly(L"Locked.Document", false);
        root.DeleteTree(L"Locked.Document");
        root.DeleteTree(L"Other.Document");
    });

    const SettingsWindow window(Module(), L"関連付け", true);
    const StandInView view = StandInView::Find(window.ShownPage());
    DialogDriver driver;
    driver.Expect([](HWND) {});  // the settings dialog itself
    bool icon = true;
    driver.Expect([&](HWND box) {
        icon = ShowsIcon(box);
        PressButton(box, IDYES);
    });
    view.Click(L"rec_16");
    const auto seen = driver.Wait();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, L"Quillbox");
    EXPECT_NE(seen[1].text.find(L"REC 形式の書庫は標準ではないファイルタイプ Other.Document"),
              std::wstring::npos);
    EXPECT_FALSE(icon);
    EXPECT_TRUE(view.IsChecked(L"rec_16"));
    EXPECT_EQ(root.Open(L".rec").GetString(), L"Other.Document");
    window.Press(IDC_SETTINGS_APPLY);
    EXPECT_EQ(AssociatedWith(L"rec"), 0x10);

    // A type that the user may not change is not put at risk: nothing to ask, and the box is taken.
    view.Click(L"log2_16");
    EXPECT_TRUE(view.IsChecked(L"log2_16"));
    EXPECT_TRUE(driver.Wait().empty());
    EXPECT_EQ(root.Open(L".log2").GetString(), L"Locked.Document");
}

// While it lives, a function that a module exports, looked up by name or ordinal, is the given
// one: its export entry is made to point at a jump to it, which lies where a 32-bit offset from
// the module reaches.
class PatchedExport {
public:
    PatchedExport(HMODULE module, const char* name, const void* function) {
        auto* base = reinterpret_cast<BYTE*>(module);
        Require(base);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        const auto* exports =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
        auto* functions = reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions);
        if (IS_INTRESOURCE(name)) {
            entry_ = functions + (reinterpret_cast<UINT_PTR>(name) - exports->Base);
        } else {
            const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
            const auto* ordinals =
                reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
            for (DWORD i = 0; i < exports->NumberOfNames && !entry_; ++i) {
                if (strcmp(reinterpret_cast<const char*>(base + names[i]), name) == 0)
                    entry_ = functions + ordinals[i];
            }
        }
        Require(entry_);
        for (size_t offset = nt->OptionalHeader.SizeOfImage; !jump_; offset += 0x10000) {
            jump_ = static_cast<BYTE*>(VirtualAlloc(base + offset, 0x1000, MEM_RESERVE | MEM_COMMIT,
                                                    PAGE_EXECUTE_READWRITE));
        }
        // mov rax, function; jmp rax (in 32-bit code: mov eax, function; jmp eax)
        const auto target = reinterpret_cast<UINT_PTR>(function);
        BYTE* next = jump_;
        if constexpr (sizeof target == 8) *next++ = 0x48;
        *next++ = 0xB8;
        memcpy(next, &target, sizeof target);
        next += sizeof target;
        next[0] = 0xFF;
        next[1] = 0xE0;
        DWORD protection = 0;
        Require(VirtualProtect(entry_, sizeof *entry_, PAGE_READWRITE, &protection));
        original_ = std::exchange(*entry_, static_cast<DWORD>(jump_ - base));
        VirtualProtect(entry_, sizeof *entry_, protection, &protection);
    }
    ~PatchedExport() {
        DWORD protection = 0;
        VirtualProtect(entry_, sizeof *entry_, PAGE_READWRITE, &protection);
        *entry_ = original_;
        VirtualProtect(entry_, sizeof *entry_, protection, &protection);
        VirtualFree(jump_, 0, MEM_RELEASE);
    }
    PatchedExport(const PatchedExport&) = delete;
    PatchedExport& operator=(const PatchedExport&) = delete;

private:
    DWORD* entry_ = nullptr;
    DWORD original_ = 0;
    BYTE* jump_ = nullptr;
};

// The shell's icon dialog, which cannot be shown under Wine, answering as the test says.
class StandInIconDialog {
public:
    using Answer = std::function<int(wchar_t* file, UINT size, int* index)>;

    explicit StandInIconDialog(Answer answer) { answer_ = std::move(answer); }
    ~StandInIconDialog() { answer_ = {}; }

private:
    static int WINAPI Pick(HWND, wchar_t* file, UINT size, int* index) {
        return answer_(file, size, index);
    }

    static inline Answer answer_;
    PatchedExport export_{GetModuleHandleW(L"shell32.dll"), MAKEINTRESOURCEA(62),
                          reinterpret_cast<const void*>(&Pick)};
};

// The HTML Help control, which shows nothing without an HTML engine, noting each call.
class StandInHelp {
public:
    struct Call {
        HWND owner;
        std::wstring file;
        UINT command;
    };

    StandInHelp() { calls_.clear(); }
    static const std::vector<Call>& calls() { return calls_; }

private:
    static HWND WINAPI Show(HWND owner, const wchar_t* file, UINT command, DWORD_PTR) {
        calls_.push_back({owner, file ? file : L"", command});
        return owner;
    }

    static inline std::vector<Call> calls_;
    PatchedExport export_{LoadLibraryW(JoinPath(GetSystemFolder(), L"hhctrl.ocx").c_str()),
                          "HtmlHelpW", reinterpret_cast<const void*>(&Show)};
};

TEST_F(HtmlPages, HelpShowsTheTopicOfTheShownPage) {
    PutFile(ModulePath(L"Quillbox.chm"), GetFile(DistPath(L"Quillbox.chm")));
    const StandInHelp help;
    const struct {
        const wchar_t* page;
        const wchar_t* topic;
        // The about page has none of its own: the dialog shows its topic.
        bool byTheDialog;
    } kCases[] = {
        {L"バージョン情報", L"about.html", true},
        {L"関連付け", L"association.html", false},
        {L"ドラッグドロップメニュー", L"menu_global.html", false},
        {L"コンテキストメニュー\\フォルダ\\Ctrl", L"menu_item.html", false},
    };
    for (const auto& test : kCases) {
        const SettingsWindow window(Module(), test.page, true);
        const size_t before = StandInHelp::calls().size();
        window.Press(IDHELP);
        ASSERT_EQ(StandInHelp::calls().size(), before + 1)
            << testing::PrintToString(std::wstring(test.page));
        const StandInHelp::Call& call = StandInHelp::calls().back();
        EXPECT_EQ(call.file, ModulePath(L"Quillbox.chm") + L"::/" + test.topic);
        EXPECT_EQ(call.command, UINT{HH_DISPLAY_TOPIC});
        EXPECT_EQ(call.owner, test.byTheDialog ? window.dialog() : window.ShownPage());
    }
}

TEST_F(HtmlPages, ThePickedIconIsWrittenWholeAndTheIconBoxFollowsIt) {
    const RegistryKey icon = RegistryKey::ClassesRoot().Create(L"recfile\\DefaultIcon");
    const std::wstring own = GetModulePath(Module());
    const std::wstring withComma = Path(L"icons, more icons.dll");
    icon.SetDefault(withComma + L",4");
    const SettingsWindow window(Module(), L"関連付け", true);
    const StandInView view = StandInView::Find(window.ShownPage());

    std::wstring shown;
    int shownIndex = -1;
    UINT room = 0;
    std::wstring choice;
    int choiceIndex = 0;
    const StandInIconDialog dialog([&](wchar_t* file, UINT size, int* index) {
        shown = file;
        shownIndex = *index;
        room = size;
        if (choice.empty()) return 0;
        if (choice != L"keep") {
            wcsncpy(file, choice.c_str(), size);
            *index = choiceIndex;
        }
        return 1;
    });

    // The dialog is opened on the whole name, comma and all; confirming it keeps the file.
    choice = L"keep";
    view.Click(L"rec_icon");
    EXPECT_EQ(shown, withComma);
    EXPECT_EQ(shownIndex, 4);
    EXPECT_EQ(icon.GetString(), withComma + L",4");
    EXPECT_FALSE(view.IsChecked(L"rec_4"));

    // The module's own icon checks the box.
    choice = own;
    choiceIndex = 0;
    view.Click(L"rec_icon");
    EXPECT_EQ(icon.GetString(), own + L",0");
    EXPECT_TRUE(view.IsChecked(L"rec_4"));

    // Another file's icon clears the box, and is written at once.
    choice = L"C:\\windows\\system32\\shell32.dll";
    choiceIndex = -3;
    view.Click(L"rec_icon");
    EXPECT_EQ(icon.GetString(), L"C:\\windows\\system32\\shell32.dll,-3");
    EXPECT_FALSE(view.IsChecked(L"rec_4"));

    // A name longer than the usual buffer is not cut.
    const std::wstring longName = L"C:\\" + std::wstring(1100, L'a') + L"\\b.ico";
    icon.SetDefault(longName + L",2");
    choice = L"keep";
    view.Click(L"rec_icon");
    EXPECT_EQ(shown, longName);
    EXPECT_GT(room, longName.size());
    EXPECT_EQ(icon.GetString(), longName + L",2");

    // Cancel changes nothing.
    choice.clear();
    view.Click(L"rec_icon");
    EXPECT_EQ(icon.GetString(), longName + L",2");
    // The box that the icon checked and cleared again is recorded like a click.
    window.Press(IDC_SETTINGS_APPLY);
    EXPECT_EQ(AssociatedWith(L"rec"), 0);
}

// The page object of the manager's pages that has the title.
ComPtr<IPropertyPage> FindPage(IManager& manager, const std::wstring& title) {
    SafeArray pages;
    Check(manager.get_PropertyPages(pages.put()));
    ComPtr<IPropertyPage> page;
    for (const ComPtr<IPropertyPage>& candidate : ListObjects<IPropertyPage>(pages.get())) {
        PROPPAGEINFO info{sizeof(info)};
        candidate->GetPageInfo(&info);
        if (ToString(info.pszTitle) == title) page = candidate;
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
    }
    Require(page);
    return page;
}

// The writes that the warning's No and the icon choice make at once may fail, here because
// another program removed the key meanwhile: the click goes on as the user made it.
TEST_F(HtmlPages, AWriteThatTheWarningsNoOrTheIconChoiceCannotMakeLeavesTheClickMade) {
    const RegistryKey root = RegistryKey::ClassesRoot();
    const std::wstring own = GetModulePath(Module());
    const struct {
        // Of the extension; another program's type is warned about.
        const wchar_t* type;
        const wchar_t* click;
        // Removed while the page holds it open, before the write.
        const wchar_t* removed;
        const wchar_t* box;
        LONG flags;
    } kCases[] = {
        {L"Other.Document", L"rec_16", L".rec", L"rec_16", 0x10},
        {L"", L"rec_icon", L"recfile\\DefaultIcon", L"rec_4", 0x04},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(test.click)));
        root.Create(L".rec").SetDefault(test.type);
        root.Create(L"Other.Document").SetDefault(L"another program's type");
        root.Create(L"recfile\\DefaultIcon").SetDefault(L"C:\\windows\\system32\\shell32.dll,3");
        const ScopeExit clean([&] {
            CreateManager()->put_AssociatedWith(Bstr(L"rec").get(), 0);
            for (const wchar_t* key : {L".rec", L"Other.Document", L"recfile"})
                root.DeleteTree(key);
        });
        const StandInIconDialog dialog([&](wchar_t* file, UINT size, int* index) {
            root.DeleteTree(test.removed);
            wcsncpy(file, own.c_str(), size);
            *index = 0;
            return 1;
        });
        const SettingsWindow window(Module(), L"関連付け", true);
        const StandInView view = StandInView::Find(window.ShownPage());
        DialogDriver driver;
        driver.Expect([](HWND) {});  // the settings dialog itself
        if (*test.type) {
            driver.Expect([&](HWND box) {
                root.DeleteTree(test.removed);
                PressButton(box, IDNO);
            });
        }
        view.Click(test.click);
        driver.Wait();
        EXPECT_FALSE(static_cast<bool>(root.Open(test.removed))) << "the write failed";
        EXPECT_TRUE(view.IsChecked(test.box));
        window.Press(IDC_SETTINGS_APPLY);
        EXPECT_EQ(AssociatedWith(L"rec"), test.flags);
    }
}

// Each built-in page's own page object, hosted alone as another frame would.
class HostedPage {
public:
    HostedPage(IManager& manager, const std::wstring& title)
        : HostedPage(FindPage(manager, title)) {}
    explicit HostedPage(ComPtr<IPropertyPage> page) : page_(std::move(page)) {
        host_ = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                                nullptr, nullptr, nullptr);
        const RECT area{0, 0, 400, 300};
        Check(page_->Activate(host_, &area, TRUE));
    }
    ~HostedPage() {
        page_->Deactivate();
        page_.reset();
        DestroyWindow(host_);
    }

    IPropertyPage* operator->() const { return page_.get(); }
    HWND host() const { return host_; }

private:
    StandInBrowserClass standIn_;
    ComPtr<IPropertyPage> page_;
    HWND host_ = nullptr;
};

// While it lives, the module's calls of a function that it imports by name go to the given one.
class PatchedImport {
public:
    PatchedImport(HMODULE module, const char* library, const char* name, const void* function) {
        auto* base = reinterpret_cast<BYTE*>(module);
        Require(base);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* import =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
             import->Name && !slot_; ++import) {
            if (_stricmp(reinterpret_cast<const char*>(base + import->Name), library) != 0)
                continue;
            const auto* names =
                reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
            for (; names->u1.AddressOfData && !slot_; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                const auto* byName =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0)
                    slot_ = &slots->u1.Function;
            }
        }
        Require(slot_);
        Swap(reinterpret_cast<Slot>(function));
    }
    ~PatchedImport() { Swap(original_); }
    PatchedImport(const PatchedImport&) = delete;
    PatchedImport& operator=(const PatchedImport&) = delete;

private:
    using Slot = decltype(IMAGE_THUNK_DATA{}.u1.Function);

    void Swap(Slot function) {
        DWORD protection = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
        original_ = std::exchange(*slot_, function);
        VirtualProtect(slot_, sizeof *slot_, protection, &protection);
    }

    Slot* slot_ = nullptr;
    Slot original_ = 0;
};

// The module's folder as a share that lets files be opened by name but not listed: the module
// finds no plug-ins, and the Manager has no formats to give.
class UnlistableFolders {
    static HANDLE WINAPI Refuse(const wchar_t*, WIN32_FIND_DATAW*) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

public:
    explicit UnlistableFolders(HMODULE module)
        : patch_(module, "KERNEL32.dll", "FindFirstFileW", reinterpret_cast<const void*>(&Refuse)) {
    }

private:
    PatchedImport patch_;
};

// What the dialog procedures of this thread answer to WM_INITDIALOG, while it lives.
class InitDialogAnswers {
public:
    InitDialogAnswers() { answers_.clear(); }
    ~InitDialogAnswers() { UnhookWindowsHookEx(hook_); }
    InitDialogAnswers(const InitDialogAnswers&) = delete;
    InitDialogAnswers& operator=(const InitDialogAnswers&) = delete;

    static const std::vector<LRESULT>& answers() { return answers_; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
        if (code == HC_ACTION && call->message == WM_INITDIALOG) answers_.push_back(call->lResult);
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    static inline std::vector<LRESULT> answers_;
    HHOOK hook_ = SetWindowsHookExW(WH_CALLWNDPROCRET, Hook, nullptr, GetCurrentThreadId());
};

TEST_F(HtmlPages, TheMenuPageAnswersFalseToItsStartWhenTheFormatListFails) {
    const struct {
        bool listable;
        LRESULT answer;
    } kCases[] = {{true, TRUE}, {false, FALSE}};
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.listable);
        // Its own Manager goes with it: the page asks a new one, which looks for plug-ins anew.
        ComPtr<IPropertyPage> page = FindPage(*CreateManager(), L"コンテキストメニュー");
        std::optional<UnlistableFolders> unlistable;
        if (!test.listable) unlistable.emplace(Module());
        const InitDialogAnswers answers;
        const HostedPage hosted(std::move(page));
        unlistable.reset();
        EXPECT_EQ(InitDialogAnswers::answers(), std::vector<LRESULT>{test.answer});
        // Only the separator boxes are loaded.
        HWND window = GetWindow(hosted.host(), GW_CHILD);
        EXPECT_EQ(SendDlgItemMessageW(window, IDC_GLOBAL_COMPRESS_FORMAT, CB_GETCOUNT, 0, 0) > 0,
                  test.listable);
        EXPECT_EQ(IsDlgButtonChecked(window, IDC_GLOBAL_SEPARATOR_FIRST), UINT{BST_CHECKED});
    }
}

TEST_F(HtmlPages, AMenuListThatIsNoLongerOnThePageIsNotStoredAsAnEmptyMenu) {
    const auto manager = CreateManager();
    HostedPage page(*manager, L"コンテキストメニュー\\アーカイブ");
    const StandInView view = StandInView::Find(page.host());
    view.Select(L"CurrentItems", {0});
    view.Click(L"MoveDownButton");
    // Apply after Deactivate: the document, and its lists, are gone.
    ASSERT_HRESULT_SUCCEEDED(page->Deactivate());
    EXPECT_HRESULT_SUCCEEDED(page->Apply());
    for (const wchar_t* modifier : {L"", L".None", L".Shift", L".Ctrl", L".ShiftCtrl"}) {
        EXPECT_FALSE(Stored(std::wstring(L"ShellContextMenu.MenuOrder.Archive") + modifier))
            << testing::PrintToString(std::wstring(modifier));
    }
}

TEST_F(HtmlPages, EachPageAnswersHelpWithItsOwnTopicEvenWhenItCannotBeShown) {
    // No help file beside the module: the pages still take Help on themselves.
    const auto manager = CreateManager();
    for (const wchar_t* title : {L"関連付け", L"コンテキストメニュー", L"ドラッグドロップメニュー",
                                 L"コンテキストメニュー\\アーカイブ\\Shift"}) {
        HostedPage page(*manager, title);
        EXPECT_EQ(page->Help(L""), S_OK) << testing::PrintToString(std::wstring(title));
    }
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

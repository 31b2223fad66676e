#include <tlhelp32.h>

#include <atomic>
#include <thread>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "contextmenu/menu_handover.h"
#include "menu_fixture.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "support/programs.h"
#include "support/wait.h"

namespace quillbox {
namespace {

using Lines = std::vector<std::wstring>;

class Handover : public MenuTest {};

TEST_F(Handover, TheFileHoldsTheSelectionInFixedFields) {
    quillbox::Handover handover{{.folder = L"D:\\drop",
                                 .paths = {L"C:\\a", L"C:\\표", L"C:\\c"},
                                 .hasArchive = true,
                                 .isContextMenu = false,
                                 .keyState = kShiftKey | kAltKey},
                                L"Quillbox_compress"};
    const std::string bytes = handover.Serialize();
    ASSERT_EQ(bytes.size(), 10252u);
    EXPECT_EQ(bytes.substr(2048, 12), std::string("\0\1\0\0\x24\0\0\0\3\0\0\0", 12));
    EXPECT_EQ(bytes.substr(8204, 6), std::string("Q\0u\0i\0", 6));
    const auto read = quillbox::Handover::Parse(bytes);
    EXPECT_EQ(read.selection.paths, handover.selection.paths);
    EXPECT_EQ(read.selection.folder, L"D:\\drop");
    EXPECT_EQ(read.verb, L"Quillbox_compress");
    EXPECT_EQ(read.selection.keyState, kShiftKey | kAltKey);

    std::string unterminated = bytes;
    unterminated.replace(8204, 2048, std::string(1024, 'x') + std::string(1024, 'x'));
    std::string badFlag = bytes;
    badFlag[2049] = 7;
    std::string moreThanWritten = bytes;
    moreThanWritten[2056] = 4;
    for (const std::string& damaged : {bytes.substr(0, 10250), unterminated, badFlag,
                                       moreThanWritten, bytes + std::string(2048, '\0')}) {
        EXPECT_THROW(quillbox::Handover::Parse(damaged), ComError);
    }
    handover.verb = std::wstring(1024, L'v');
    EXPECT_THROW(handover.Serialize(), ComError);
}

TEST_F(Handover, OnlyOurVerbsAreHandedOverAndNothingElseIsWritten) {
    PutFile(Path(L"a.rec"), "");
    const auto handler = OpenHandler({Path(L"a.rec")});
    ASSERT_EQ(ShowMenu(*handler).result, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
    for (const char* verb : std::initializer_list<const char*>{
             "", "Quillbox_", "openas", MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(0)}) {
        CMINVOKECOMMANDINFO info{.cbSize = sizeof info, .lpVerb = verb};
        EXPECT_EQ(handler->InvokeCommand(&info), E_FAIL);
        EXPECT_FALSE(PathExists(HandoverFile()));
    }
    // The menu's item at offset 2, and a verb that names no command, which the process refuses.
    CMINVOKECOMMANDINFO info{.cbSize = sizeof info, .lpVerb = MAKEINTRESOURCEA(2)};
    EXPECT_EQ(handler->InvokeCommand(&info), S_OK);
    const std::wstring decompressed = L"rundll32.exe: Decompress||" + Path() + L"|0\n";
    EXPECT_EQ(AwaitLog(Path(L"a.rec")), decompressed);
    EXPECT_EQ(Choose(*handler, "Quillbox_unknown"), S_OK);

    // The shell's larger structure: its wide verb holds, by name or by offset, over the other.
    for (const wchar_t* wideVerb :
         std::initializer_list<const wchar_t*>{L"Quillbox_decompresshere", MAKEINTRESOURCEW(2)}) {
        CMINVOKECOMMANDINFOEX extended{.cbSize = sizeof extended,
                                       .fMask = CMIC_MASK_UNICODE,
                                       .lpVerb = MAKEINTRESOURCEA(0),
                                       .lpVerbW = wideVerb};
        EXPECT_EQ(handler->InvokeCommand(reinterpret_cast<CMINVOKECOMMANDINFO*>(&extended)), S_OK);
    }
    EXPECT_EQ(AwaitLog(Path(L"a.rec"), 3), decompressed + decompressed + decompressed);
}

TEST_F(Handover, ADamagedFileRunsNothingAndIsRemoved) {
    PutFile(Path(L"a.rec"), "");
    const std::string bytes =
        quillbox::Handover{{.paths = {Path(L"a.rec")}}, L"Quillbox_validate"}.Serialize();
    for (const std::string& damaged : {bytes.substr(0, bytes.size() - 2), std::string("x")}) {
        PutFile(HandoverFile(), damaged);
        RunProgram(L"rundll32.exe Quillbox.qbx,RunDllMain InvokeMenuCommand", ModulePath());
        EXPECT_FALSE(PathExists(HandoverFile()));
    }
    EXPECT_EQ(Log(Path(L"a.rec")), L"");
}

TEST_F(Handover, CommandsChosenInQuickSuccessionAllRunOnce) {
    std::vector<ComPtr<IContextMenu3>> handlers;
    for (int i = 0; i < 10; ++i) {
        PutFile(Path(std::to_wstring(i) + L".txt"), "");
        handlers.push_back(OpenHandler({Path(std::to_wstring(i) + L".txt")}));
    }
    // From a folder that holds a program of the name, which must not be started.
    PutFile(Path(L"rundll32.exe"), GetFile(JoinPath(GetSystemFolder(), L"hostname.exe")));
    SetCurrentDirectoryW(Path().c_str());
    for (const auto& handler : handlers) {
        CMINVOKECOMMANDINFO info{.cbSize = sizeof info, .lpVerb = "Quillbox_compressas_rec"};
        EXPECT_EQ(handler->InvokeCommand(&info), S_OK);
    }
    SetCurrentDirectoryW(L"C:\\");
    AwaitCommands();
    for (int i = 0; i < 10; ++i) {
        const std::wstring name = std::to_wstring(i);
        EXPECT_EQ(Log(Path(name + L".rec")),
                  L"rundll32.exe: Compress||" + Path() + L"|[" + name + L".txt]|10000\n");
    }
    EXPECT_EQ(ListFolder(ModulePath(), L"ShellContextMenuTempFile*").size(), 0u);
}

// The process of an earlier command takes its file, and so deletes it, just as the next command
// finds the name taken: the name is free again, not a reason to fail.
TEST_F(Handover, AFileThatItsProcessTakesMeanwhileLeavesItsNameToTheNextCommand) {
    constexpr int kCommands = 100;
    std::vector<ComPtr<IContextMenu3>> handlers;
    for (int i = 0; i < kCommands; ++i) {
        PutFile(Path(std::to_wstring(i) + L".txt"), "");
        handlers.push_back(OpenHandler({Path(std::to_wstring(i) + L".txt")}));
    }
    std::atomic<bool> done = false;
    std::thread taker([&] {
        while (!done) {
            const Handle taken(NullIfInvalid(
                CreateFileW(HandoverFile().c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
        }
    });
    for (const auto& handler : handlers) {
        CMINVOKECOMMANDINFO info{.cbSize = sizeof info, .lpVerb = "Quillbox_compressas_rec"};
        EXPECT_EQ(handler->InvokeCommand(&info), S_OK);
    }
    done = true;
    taker.join();
    AwaitCommands();
    for (int i = 0; i < kCommands; ++i) {
        const std::wstring name = std::to_wstring(i);
        EXPECT_EQ(Log(Path(name + L".rec")),
                  L"rundll32.exe: Compress||" + Path() + L"|[" + name + L".txt]|10000\n");
    }
}

TEST_F(Handover, AFileNotTakenYetNeitherDelaysNorDisplacesTheNextCommand) {
    // An earlier command whose process has not started yet, however long ago it was chosen.
    PutFile(Path(L"slow.rec"), "");
    PutFile(Path(L"next.rec"), "");
    PutFile(
        HandoverFile(),
        quillbox::Handover{{.paths = {Path(L"slow.rec")}}, L"Quillbox_decompresshere"}.Serialize());
    for (const bool stale : {false, true}) {
        if (stale) {
            const Handle file(CreateFileW(HandoverFile().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
            FILETIME now;
            GetSystemTimeAsFileTime(&now);
            ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
            time.QuadPart -= 60 * 10'000'000ull;
            const FILETIME before{time.LowPart, time.HighPart};
            SetFileTime(file.get(), nullptr, nullptr, &before);
        }
        const auto handler = OpenHandler({Path(L"next.rec")});
        CMINVOKECOMMANDINFO info{.cbSize = sizeof info, .lpVerb = "Quillbox_decompresshere"};
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(handler->InvokeCommand(&info), S_OK);
        EXPECT_LT(GetTickCount64() - start, 1000u) << "stale: " << stale;
        AwaitCommands();
    }
    EXPECT_EQ(Log(Path(L"next.rec")), L"rundll32.exe: Decompress||" + Path() +
                                          L"|0\n"
                                          L"rundll32.exe: Decompress||" +
                                          Path() + L"|0\n");
    EXPECT_EQ(Log(Path(L"slow.rec")), L"");
    // The earlier process, at last, still finds its own command.
    RunProgram(L"rundll32.exe Quillbox.qbx,RunDllMain InvokeMenuCommand", ModulePath());
    EXPECT_EQ(Log(Path(L"slow.rec")), L"rundll32.exe: Decompress||" + Path() + L"|0\n");
    EXPECT_FALSE(PathExists(HandoverFile()));
}

TEST_F(Handover, AFileThatCannotBeWrittenFailsTheCommandAtOnce) {
    PutFile(Path(L"a.rec"), "");
    // What holds the name is no file, and never goes.
    CreateDirectories(HandoverFile());
    // The user is told, since Explorer says nothing.
    DialogDriver driver;
    driver.ExpectAndPress(IDOK);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_validate"), E_FAIL);
    EXPECT_LT(GetTickCount64() - start, 500u);
    EXPECT_EQ(driver.Wait().size(), 1u);
    EXPECT_TRUE(IsFolder(HandoverFile()));
    RemoveDirectoryW(HandoverFile().c_str());
    EXPECT_EQ(Log(Path(L"a.rec")), L"");
}

TEST_F(Handover, TheLargestSelectionIsTakenWhole) {
    // Past 64 MiB of file.
    std::vector<std::wstring> paths(kMostHandedOverPaths / 4, Path(L"a.rec"));
    paths.back() = Path(L"last.rec");
    const std::string bytes =
        quillbox::Handover{{.paths = paths}, L"Quillbox_validate"}.Serialize();
    ASSERT_GT(bytes.size(), size_t{1} << 26);
    // In this process, the folder of this program.
    const std::wstring name = L"ShellContextMenuTempFile (7).tmp";
    PutFile(GetHandoverPath(name), bytes);
    const auto taken = TakeHandover(name);
    EXPECT_EQ(taken.selection.paths, paths);
    EXPECT_FALSE(PathExists(GetHandoverPath(name)));

    paths.resize(kMostHandedOverPaths + 1);
    EXPECT_THROW((quillbox::Handover{{.paths = paths}, L"Quillbox_validate"}.Serialize()),
                 ComError);
    // Only files of ours, in the module's folder, are ever taken.
    PutFile(Path(L"ShellContextMenuTempFile.tmp"), "x");
    for (const std::wstring& other :
         {Path(L"ShellContextMenuTempFile.tmp"), std::wstring(L"..\\ShellContextMenuTempFile.tmp"),
          std::wstring(L"other.tmp")}) {
        EXPECT_THROW(TakeHandover(other), ComError);
    }
    EXPECT_TRUE(PathExists(Path(L"ShellContextMenuTempFile.tmp")));
}

// A selection too large for one command is not handed over, and the user is told why.
TEST_F(Handover, ASelectionTooLargeForOneCommandIsRefusedWithAWord) {
    std::vector<std::wstring> paths;
    for (size_t i = 0; i <= kMostHandedOverPaths; ++i) {
        paths.push_back(Path((i % 2 ? L"a\\" : L"b\\") + std::to_wstring(i) + L".rec"));
    }
    const auto handler = OpenHandler(paths);
    DialogDriver driver;
    driver.ExpectAndPress(IDOK);
    EXPECT_EQ(Choose(*handler, "Quillbox_validate"), E_FAIL);
    const auto seen = driver.Wait();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, L"Quillbox");
    EXPECT_NE(seen[0].text.find(FormatThousands(kMostHandedOverPaths)), std::wstring::npos);
    EXPECT_FALSE(PathExists(HandoverFile()));
}

class Commands : public MenuTest {
protected:
    std::wstring Recorded(const std::wstring& operation, const std::wstring& arguments) {
        return L"rundll32.exe: " + operation + L"|" + arguments + L"\n";
    }
};

TEST_F(Commands, CompressAsMakesOneArchiveOrOneForEachItem) {
    PutFile(Path(L"a\\report.txt"), "");
    CreateDirectories(Path(L"a\\data"));
    const std::vector<std::wstring> items{Path(L"a\\report.txt"), Path(L"a\\data")};
    const std::wstring a = Path(L"a");

    EXPECT_EQ(Run(items, "Quillbox_compressas_rec"), S_OK);
    EXPECT_EQ(AwaitLog(Path(L"a\\report.rec")),
              Recorded(L"Compress", L"|" + a + L"|[report.txt,data]|10000"));
    PutFile(Path(L"a\\report.rec"), "");
    EXPECT_EQ(Run(items, "Quillbox_compressas_rec"), S_OK);
    AwaitLog(Path(L"a\\report (2).rec"));

    EXPECT_EQ(Run(items, "Quillbox_compressas_log2", true), S_OK);
    EXPECT_EQ(AwaitLog(Path(L"a\\report.log2")),
              Recorded(L"Compress", L"|" + a + L"|[report.txt]|10000"));
    EXPECT_EQ(AwaitLog(Path(L"a\\data.log2")), Recorded(L"Compress", L"|" + a + L"|[data]|10000"));

    // From the right-drag menu, into the drop folder.
    CreateDirectories(Path(L"drop"));
    EXPECT_EQ(Run(items, "Quillbox_compressas_rec", false, Path(L"drop")), S_OK);
    AwaitLog(Path(L"drop\\report.rec"));
}

TEST_F(Commands, TheUsualPlaceAndFormatAreThoseOfTheSettings) {
    PutFile(Path(L"x.txt"), "");
    PutFile(Path(L"a.rec"), "");
    CreateDirectories(Path(L"usual"));
    PutSetting(L"ShellContextMenu.CompressOrdinaryLocation", Variant(Path(L"usual")));
    PutSetting(L"ShellContextMenu.CompressOrdinaryFormat", Variant(L"log2"));
    PutSetting(L"ShellContextMenu.DecompressOrdinaryLocation", Variant(Path(L"usual")));
    EXPECT_EQ(Run({Path(L"x.txt")}, "Quillbox_compressordinary"), S_OK);
    EXPECT_EQ(AwaitLog(Path(L"usual\\x.log2")),
              Recorded(L"Compress", L"|" + Path() + L"|[x.txt]|10000"));
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_decompressordinary"), S_OK);
    AwaitLog(Path(L"a.rec"));

    // A stored empty place is beside the items.
    PutSetting(L"ShellContextMenu.DecompressOrdinaryLocation", Variant(L""));
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_decompressordinary"), S_OK);
    EXPECT_EQ(AwaitLog(Path(L"a.rec"), 2), Recorded(L"Decompress", L"|" + Path(L"usual") + L"|0") +
                                               Recorded(L"Decompress", L"|" + Path() + L"|0"));
}

TEST_F(Commands, ItemsOfSeveralFoldersAreEachTakenFromTheirOwn) {
    for (const wchar_t* name : {L"a\\x.txt", L"b\\y.txt", L"b\\x.txt"}) PutFile(Path(name), "");
    EXPECT_EQ(Run({Path(L"a\\x.txt"), Path(L"b\\y.txt")}, "Quillbox_compressas_rec"), S_OK);
    EXPECT_EQ(AwaitLog(Path(L"a\\x.rec"), 2),
              Recorded(L"Compress", L"|" + Path(L"a") + L"|[x.txt]|10000") +
                  Recorded(L"Compress", L"|" + Path(L"b") + L"|[y.txt]|0"));

    // Two items of one name cannot both lie at the top of an archive: nothing is written.
    DialogDriver driver;
    driver.ExpectAndPress(IDOK);
    EXPECT_EQ(Run({Path(L"a\\x.txt"), Path(L"b\\x.txt")}, "Quillbox_compressas_log2"), S_OK);
    const auto seen = driver.Wait();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, L"以下の書庫を作成できませんでした\r\nx.log2\r\n");
    EXPECT_EQ(Log(Path(L"a\\x.log2")), L"");
}

// Over an existing archive, items of several folders make the whole new archive before the old
// one goes: when a later folder's items fail, the old one stays.
TEST_F(Commands, ANewArchiveOfSeveralFoldersReplacesTheOldOneOnlyWhenWhole) {
    for (const wchar_t* name : {L"a\\x.txt", L"b\\y.txt", L"b\\unpackable.txt"})
        PutFile(Path(name), "");
    PutSetting(L"ShellContextMenu.FormatIndex", Variant(LONG{2}));
    const auto typeName = [](const std::wstring& name) {
        return [name](HWND dialog) {
            SetDlgItemTextW(dialog, 0x480, name.c_str());
            SetDlgItemTextW(dialog, 0x47C, name.c_str());
            PressButton(dialog, IDOK);
        };
    };
    const std::wstring target = Path(L"made_t.log2");
    PutFile(target, "0");
    for (const wchar_t* second : {L"b\\unpackable.txt", L"b\\y.txt"}) {
        const bool fails = std::wstring_view(second).find(L"unpackable") != std::wstring_view::npos;
        DialogDriver driver;
        driver.Expect(typeName(Path(L"made_t")));
        driver.ExpectAndPress(IDYES);
        if (fails) driver.ExpectAndPress(IDOK);
        EXPECT_EQ(Run({Path(L"a\\x.txt"), Path(second)}, "Quillbox_compress"), S_OK);
        const auto seen = driver.Wait();
        EXPECT_EQ(seen.size(), fails ? 3u : 2u);
        EXPECT_TRUE(ListFolder(Path(), L"made_t (*.log2").empty()) << second;
        ASSERT_TRUE(PathExists(target)) << second;
        if (fails) {
            EXPECT_EQ(GetFile(target), "0");
        }
    }
    EXPECT_EQ(GetFile(target), "made\nx.txt|0\ny.txt|0\n");
    // The archiver never wrote to the old one itself.
    EXPECT_EQ(Log(target), L"");
}

TEST_F(Commands, DecompressHereExtractsBesideTheArchiveOrIntoTheDropFolder) {
    PutFile(Path(L"a.rec"), "");
    CreateDirectories(Path(L"drop"));
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_decompresshere"), S_OK);
    AwaitLog(Path(L"a.rec"), 1);
    // With Shift a folder is made as needed; this archive lists no single folder.
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_decompresshere", true), S_OK);
    AwaitLog(Path(L"a.rec"), 2);
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_decompresshere", false, Path(L"drop")), S_OK);
    EXPECT_EQ(AwaitLog(Path(L"a.rec"), 3),
              Recorded(L"Decompress", L"|" + Path() + L"|0") +
                  Recorded(L"Decompress", L"|" + Path(L"a") + L"|0") +
                  Recorded(L"Decompress", L"|" + Path(L"drop") + L"|0"));

    // The user is told of what could not be extracted, and of the names that the plug-in reports
    // as not made.
    DialogDriver driver;
    driver.ExpectAndPress(IDOK);
    PutFile(Path(L"b.rec"), "80004005");
    PutFile(Path(L"c.rec"), "80004005 one.txt sub\\two.txt");
    PutFile(Path(L"refuse.rec"), "");
    EXPECT_EQ(Run({Path(L"refuse.rec"), Path(L"c.rec"), Path(L"b.rec")}, "Quillbox_decompresshere"),
              S_OK);
    EXPECT_EQ(
        driver.Wait().at(0).text,
        L"以下の書庫を解凍できませんでした\r\nrefuse.rec\r\nc.rec\r\none.txt\r\nsub\\two.txt\r\n"
        L"b.rec\r\n");
}

// A drop folder from a hand-over that is no full path of a folder would be read against the
// process's current drive or folder, or by the shell as a name of its own: no command runs.
TEST_F(Handover, ADropFolderThatIsNoFullPathOfAFolderRunsNothing) {
    PutFile(Path(L"a.rec"), "");
    PutFile(Path(L"x.txt"), "x");
    for (const std::wstring& folder :
         {std::wstring(L"/"), std::wstring(L"\\"), std::wstring(L"drop"), std::wstring(L"C:"),
          Path(L"none"), Path(L"x.txt")}) {
        for (const auto& [verb, item] : {std::pair(L"Quillbox_decompresshere", Path(L"a.rec")),
                                         std::pair(L"Quillbox_compressas_rec", Path(L"x.txt"))}) {
            PutFile(HandoverFile(),
                    quillbox::Handover{{.folder = folder, .paths = {item}}, verb}.Serialize());
            RunProgram(L"rundll32.exe Quillbox.qbx,RunDllMain InvokeMenuCommand", ModulePath());
            EXPECT_FALSE(PathExists(HandoverFile()));
            EXPECT_EQ(Log(Path(L"a.rec")), L"") << folder << L" " << verb;
            EXPECT_FALSE(PathExists(Path(L"x.rec"))) << folder;
        }
    }
}

TEST_F(Commands, DecompressAsksForTheFolderAndRemembersTheMode) {
    PutFile(Path(L"a.rec"), "");
    // Absent or out of range, the mode is "as needed"; the choice is stored for the next time.
    for (const auto& [stored, shown, choice, folder] :
         {std::tuple{Variant(), L"必要に応じて", 0, Path(L"a")},
          {Variant(), L"書庫名で作成", 1, Path(L"a")},
          {Variant(LONG{5}), L"必要に応じて", 2, Path()}}) {
        if (stored.vt != VT_EMPTY) PutSetting(L"ShellContextMenu.CreateFolderMode", stored);
        DialogDriver driver;
        std::wstring shownChoice;
        driver.Expect([&, choice = choice](HWND dialog) {
            const HWND combo = GetDlgItem(dialog, 273);
            ASSERT_TRUE(combo);
            shownChoice = WindowText(combo);
            SendMessageW(combo, CB_SETCURSEL, choice, 0);
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(273, CBN_SELENDOK),
                         reinterpret_cast<LPARAM>(combo));
            PressButton(dialog, IDOK);
        });
        const size_t before = std::ranges::count(Log(Path(L"a.rec")), L'\n');
        EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_decompress"), S_OK);
        driver.Wait();
        EXPECT_EQ(shownChoice, shown);
        EXPECT_TRUE(AwaitLog(Path(L"a.rec"), before + 1)
                        .ends_with(Recorded(L"Decompress", L"|" + folder + L"|0")));
        Variant mode;
        Check(CreateManager()->get_Configurations(Bstr(L"ShellContextMenu.CreateFolderMode").get(),
                                                  &mode));
        EXPECT_EQ(AsInteger(mode), choice);
    }
}

TEST_F(Commands, CompressAsksForTheNameAndNeverReplacesUnasked) {
    PutFile(Path(L"x.txt"), "");
    PutFile(Path(L"backup.log2"), "");
    PutSetting(L"ShellContextMenu.FormatIndex", Variant(LONG{2}));
    const auto typeName = [](const std::wstring& name) {
        return [name](HWND dialog) {
            SetDlgItemTextW(dialog, 0x480, name.c_str());
            SetDlgItemTextW(dialog, 0x47C, name.c_str());
            PressButton(dialog, IDOK);
        };
    };
    DialogDriver driver;
    driver.Expect(typeName(Path(L"backup")));
    driver.ExpectAndPress(IDNO);
    driver.Expect(typeName(Path(L"fresh")));
    EXPECT_EQ(Run({Path(L"x.txt")}, "Quillbox_compress"), S_OK);
    const auto seen = driver.Wait();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].title, L"保存先書庫名");
    EXPECT_NE(seen[1].text.find(L"backup.log2 は既に存在します。"), std::wstring::npos);
    EXPECT_EQ(AwaitLog(Path(L"fresh.log2")),
              Recorded(L"Compress", L"|" + Path() + L"|[x.txt]|10000"));
    EXPECT_EQ(Log(Path(L"backup.log2")), L"");
}

// The stand-in makes the archive that it reports only under a name that holds "made".
TEST_F(Commands, ConvertingReplacesTheSourceOnlyWhenEveryStepWorked) {
    PutFile(Path(L"made.rec"), "made\nf.txt|3\nsub\\g.txt|5\n");
    EXPECT_EQ(Run({Path(L"made.rec")}, "Quillbox_convertas_zip"), S_OK);
    EXPECT_EQ(AwaitLog(Path(L"made.zip")),
              Recorded(L"Compress", L"|" + Path(L"made") + L"|[]|10000"));
    EXPECT_EQ(Log(Path(L"made.rec")), Recorded(L"Decompress", L"|" + Path(L"made") + L"|[]|4"));
    EXPECT_TRUE(WaitUntil([&] { return !PathExists(Path(L"made.rec")); }));
    EXPECT_TRUE(IsInRecycleBin(L"made.rec"));
    EXPECT_FALSE(PathExists(Path(L"made")));
    EXPECT_NE(GetFile(Path(L"made.zip")).find("sub\\g.txt|5\n"), std::string::npos);

    // A copy keeps its source, unless Shift turns it into a conversion; a folder as well.
    PutFile(Path(L"made_y.rec"), "made\nf.txt|3\n");
    PutFile(Path(L"made_d\\inner\\h.txt"), "hh");
    EXPECT_EQ(Run({Path(L"made_y.rec"), Path(L"made_d")}, "Quillbox_copyas_log2"), S_OK);
    AwaitLog(Path(L"made_d.log2"));
    EXPECT_TRUE(PathExists(Path(L"made_y.rec")) && PathExists(Path(L"made_d")));
    EXPECT_EQ(Run({Path(L"made_d")}, "Quillbox_copyas_log2", true, Path(L"made_d\\inner")), S_OK);
    AwaitLog(Path(L"made_d\\inner\\made_d.log2"));
    EXPECT_TRUE(PathExists(Path(L"made_d"))) << "the new archive lies inside it";

    // Each failing step leaves the source as it was, and the user is told. A step that answers
    // success and makes nothing fails as well: the extraction of "listed", and the Compress of
    // every name without "made". What was extracted stays, and the message names where.
    PutFile(Path(L"broken.rec"), "80004005");
    PutFile(Path(L"refuse.rec"), "");
    PutFile(Path(L"z.rec"), "");
    PutFile(Path(L"x.rec"), "");
    PutFile(Path(L"lost.rec"), "made\nf.txt|3\n");
    PutFile(Path(L"listed.rec"), "listed\nf.txt|3\n");
    PutFile(Path(L"e\\h.txt"), "hh");
    DialogDriver driver;
    driver.ExpectAndPress(IDOK);
    driver.ExpectAndPress(IDOK);
    driver.ExpectAndPress(IDOK);
    EXPECT_EQ(Run({Path(L"refuse.rec"), Path(L"broken.rec")}, "Quillbox_convertas_zip"), S_OK);
    EXPECT_EQ(Run({Path(L"z.rec")}, "Quillbox_convertas_refuse"), S_OK);
    EXPECT_EQ(Run({Path(L"x.rec"), Path(L"lost.rec"), Path(L"listed.rec"), Path(L"e")},
                  "Quillbox_convertas_zip"),
              S_OK);
    const auto seen = driver.Wait();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text,
              L"以下の書庫・フォルダを変換できませんでした\r\nrefuse.rec\r\nbroken.rec\r\n");
    EXPECT_EQ(seen[1].text, L"以下の書庫・フォルダを変換できませんでした\r\nz.rec\r\n");
    EXPECT_EQ(seen[2].text, L"以下の書庫・フォルダを変換できませんでした\r\nx.rec\r\nlost.rec\r\n" +
                                Path(L"lost") + L"\r\nlisted.rec\r\ne\r\n");
    for (const wchar_t* name : {L"broken.rec", L"z.rec", L"x.rec", L"lost.rec", L"listed.rec"}) {
        EXPECT_TRUE(PathExists(Path(name))) << name;
        EXPECT_FALSE(IsInRecycleBin(name)) << name;
    }
    EXPECT_EQ(GetFile(Path(L"lost\\f.txt")), "xxx");
    EXPECT_EQ(GetFile(Path(L"e\\h.txt")), "hh");
    EXPECT_FALSE(PathExists(Path(L"x")) || PathExists(Path(L"listed")));
}

TEST_F(Commands, ValidateNamesWhatIsInvalidAndWhatCouldNotBeChecked) {
    PutFile(Path(L"a.rec"), "");
    PutFile(Path(L"b.rec"), "80004001");
    PutFile(Path(L"refuse.rec"), "");
    DialogDriver driver;
    driver.ExpectAndPress(IDOK);
    driver.ExpectAndPress(IDOK);
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_validate"), S_OK);
    AwaitLog(Path(L"a.rec"));
    EXPECT_EQ(Run({Path(L"a.rec"), Path(L"refuse.rec"), Path(L"b.rec")}, "Quillbox_validate"),
              S_OK);
    const auto seen = driver.Wait();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, L"選択された書庫は正当です。");
    EXPECT_EQ(seen[1].text,
              L"以下の書庫は不正です。\r\n\r\nrefuse.rec\r\n\r\n"
              L"以下の書庫はチェックできませんでした。\r\n\r\nb.rec\r\n");
}

TEST_F(Commands, MakeSFXNeverReplacesAProgram) {
    PutFile(Path(L"a.rec"), "");
    CreateDirectories(Path(L"drop"));
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_makesfx"), S_OK);
    AwaitLog(Path(L"a.rec"), 1);
    PutFile(Path(L"a.exe"), "program");
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_makesfx"), S_OK);
    AwaitLog(Path(L"a.rec"), 2);
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_makesfx", false, Path(L"drop")), S_OK);
    EXPECT_EQ(AwaitLog(Path(L"a.rec"), 3), Recorded(L"MakeSFX", L"|0") +
                                               Recorded(L"MakeSFX", Path(L"a (2).exe") + L"|0") +
                                               Recorded(L"MakeSFX", Path(L"drop\\a.exe") + L"|0"));
}

// Opening a file of these types leaves a file beside it.
class OpenedResults : public Commands {
protected:
    OpenedResults() {
        root_.Create(L".qbxprobe").SetDefault(L"qbxprobefile");
        root_.Create(L".qbxprobe2").SetDefault(L"qbxprobefile");
        root_.Create(L"qbxprobefile\\shell\\open\\command")
            .SetDefault(L"cmd.exe /c echo %1>\"%1.opened\"");
    }
    ~OpenedResults() override {
        for (const wchar_t* key : {L".qbxprobe", L".qbxprobe2", L"qbxprobefile"}) {
            root_.DeleteTree(key);
        }
    }

    // Once every program that opened a file has ended, nothing more will be opened.
    static void AwaitOpeners() {
        const auto running = [] {
            const Handle snapshot(NullIfInvalid(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
            PROCESSENTRY32W entry{.dwSize = sizeof entry};
            for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
                 more = Process32NextW(snapshot.get(), &entry)) {
                if (_wcsicmp(entry.szExeFile, L"cmd.exe") == 0) return true;
            }
            return false;
        };
        EXPECT_TRUE(WaitUntil([&] { return !running(); }));
    }

    const RegistryKey root_ = RegistryKey::ClassesRoot();
};

TEST_F(OpenedResults, WhatTheSettingsNameIsOpenedInTheResult) {
    for (const wchar_t* name : {L"a.rec", L"first.qbxprobe", L"b.qbxprobe2", L"c.qbxprobe2"}) {
        PutFile(Path(name), "");
    }
    PutSetting(L"ShellContextMenu.AutomaticalyOpenDecompressedFile", Variant(LONG{1}));
    PutSetting(L"ShellContextMenu.AutomaticalyOpenDecompressedFileNames",
               Variant(L"first.qbxprobe;;missing.txt;*.qbxprobe2"));
    EXPECT_EQ(Run({Path(L"a.rec")}, "Quillbox_decompresshere"), S_OK);
    // Each pattern opens its first match only.
    const auto opened = [&] { return ListFolder(Path(), L"*.opened").size(); };
    ASSERT_TRUE(WaitUntil([&] { return opened() == 2; }));
    AwaitOpeners();
    EXPECT_EQ(opened(), 2u);
    EXPECT_TRUE(PathExists(Path(L"first.qbxprobe.opened")));
}

TEST_F(OpenedResults, OnlyAFolderInsideTheDestinationIsOpened) {
    PutFile(Path(L"elsewhere\\away.qbxprobe"), "");
    PutFile(Path(L"in\\inner\\near.qbxprobe"), "");
    PutSetting(L"ShellContextMenu.AutomaticalyOpenDecompressedFile", Variant(LONG{1}));
    PutSetting(L"ShellContextMenu.AutomaticalyOpenDecompressedFileNames", Variant(L"*.qbxprobe"));
    // The archive's one entry is a folder, which extraction "as needed" opens in the destination.
    for (const std::wstring& entry :
         {Path(L"elsewhere"), std::wstring(L"..\\elsewhere"),
          std::wstring(L"inner\\..\\..\\elsewhere"), std::wstring(L"inner")}) {
        PutFile(Path(L"in\\a.rec"), "folder " + ToMultiByteLossy(entry, CP_UTF8));
        EXPECT_EQ(Run({Path(L"in\\a.rec")}, "Quillbox_decompresshere", true), S_OK);
    }
    EXPECT_TRUE(WaitUntil([&] { return PathExists(Path(L"in\\inner\\near.qbxprobe.opened")); }));
    AwaitOpeners();
    EXPECT_FALSE(PathExists(Path(L"elsewhere\\away.qbxprobe.opened")));
}

}  // namespace
}  // namespace quillbox

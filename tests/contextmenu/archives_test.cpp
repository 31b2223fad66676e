#include "common/files.h"
#include "common/paths.h"
#include "contextmenu/menu_settings.h"
#include "menu_fixture.h"
#include "support/programs.h"
#include "support/wait.h"

namespace quillbox {
namespace {

// Bytes of every value, and a folder.
Tree Sample() {
    std::string bytes;
    for (int i = 0; i < 70'000; ++i) bytes += static_cast<char>((i * 7919) >> 3);
    return {{L"a.txt", "hello\r\n"}, {L"sub\\bin.dat", bytes}, {L"sub\\deeper\\x", "x"}};
}

// The commands on real archives, checked by archivers that we did not write.
class ArchiveCommands : public MenuTest {
protected:
    using MenuTest::MenuTest;

    // Makes x.lzh of the sample with an archiver of its own.
    std::wstring MakeLzh() {
        PutTree(Path(L"source"), Sample());
        Unix(L"jlha a ../x.lzh a.txt sub >/dev/null", Path(L"source"));
        ShellDelete(Path(L"source"), false);
        return Path(L"x.lzh");
    }

    Tree Unzipped(const std::wstring& archive) {
        return Unpacked(L"unzip -q '" + UnixPath(archive) + L"' -d check");
    }
    // Reads zip, tar and 7z.
    Tree Untarred(const std::wstring& archive) {
        return Unpacked(L"mkdir check && bsdtar -xf '" + UnixPath(archive) + L"' -C check");
    }

    // The files of the folder, less the archives that lie in it.
    static Tree FilesIn(const std::wstring& folder) {
        Tree tree = GetTree(folder);
        std::erase_if(tree, [](const auto& file) {
            for (const wchar_t* extension : {L".zip", L".tar", L".7z", L".lzh", L".exe"}) {
                if (file.first.ends_with(extension)) return true;
            }
            return false;
        });
        return tree;
    }

private:
    Tree Unpacked(const std::wstring& command) {
        const std::wstring folder = Path(L"check");
        ShellDelete(folder, false);
        Unix(command, Path());
        Tree tree = GetTree(folder);
        ShellDelete(folder, false);
        return tree;
    }
};

// Through a stand-in plug-in over the system's archivers, which can be made to fail at each step.
class RealArchives : public ArchiveCommands {
protected:
    RealArchives() : ArchiveCommands(L"UnixArchiver.qbp", {L"zip", L"lzh", L"tar"}) {}
};

// Through the plug-in and the default archiver as they are installed: PackerBridge over 7-Zip.
class SevenZip : public ArchiveCommands {
protected:
    SevenZip()
        : ArchiveCommands(std::vector{DistPath(L"PackerBridge.qbp"), DistPath(L"pbd")},
                          {L"zip", L"7z", L"tar", L"lzh"}) {}

    // Runs the command, from the drop menu when a folder is given, and waits until it has ended.
    void Command(const std::vector<std::wstring>& paths, const std::string& verb,
                 bool shift = false, const std::wstring& dropFolder = {}) {
        EXPECT_EQ(Run(paths, verb, shift, dropFolder), S_OK) << verb;
        AwaitCommands();
    }
};

TEST_F(RealArchives, ConvertingLzhToZipKeepsEveryByteAndRecyclesTheSource) {
    const std::wstring lzh = MakeLzh();
    EXPECT_EQ(Run({lzh}, "Quillbox_convertas_zip"), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return !PathExists(lzh); }));
    Unix(L"unzip -tq x.zip", Path());
    EXPECT_EQ(Unzipped(Path(L"x.zip")), Sample());
    EXPECT_TRUE(IsInRecycleBin(L"x.lzh"));
    EXPECT_FALSE(PathExists(Path(L"x")));
}

TEST_F(RealArchives, AFailureAtAnyStepOfAConversionKeepsTheSourceAndIsShown) {
    const std::wstring lzh = MakeLzh();
    const std::string bytes = GetFile(lzh);
    const struct {
        const wchar_t* failing;
        const char* verb;
    } cases[] = {
        {L"fail-Decompress", "Quillbox_convertas_zip"},
        {nullptr, "Quillbox_convertas_rar"},
        {L"fail-Compress", "Quillbox_convertas_zip"},
        {nullptr, "Quillbox_convertas_lzh"},
    };
    for (const auto& [failing, verb] : cases) {
        if (failing) PutFile(ModulePath(failing), "");
        DialogDriver driver;
        // Converting to its own format is nothing to do, and nothing to tell.
        if (std::string_view(verb) != "Quillbox_convertas_lzh") driver.ExpectAndPress(IDOK);
        EXPECT_EQ(Run({lzh}, verb), S_OK);
        const auto seen = driver.Wait();
        // What was extracted before a failed Compress stays, and the message names where.
        const std::wstring kept =
            failing && std::wstring_view(failing) == L"fail-Compress" ? Path(L"x") + L"\r\n" : L"";
        for (const auto& box : seen) {
            EXPECT_EQ(box.text, L"以下の書庫・フォルダを変換できませんでした\r\nx.lzh\r\n" + kept);
        }
        EXPECT_EQ(GetFile(lzh), bytes) << verb;
        EXPECT_FALSE(IsInRecycleBin(L"x.lzh"));
        EXPECT_FALSE(PathExists(Path(L"x.zip")));
        if (failing) DeleteFileW(ModulePath(failing).c_str());
        ShellDelete(Path(L"x"), false);
    }
}

TEST_F(RealArchives, EveryCommandMakesFilesThatOtherToolsRead) {
    PutTree(Path(), {{L"report.txt", "report"}, {L"data\\inner.txt", "inner"}});
    const std::wstring report = Path(L"report.txt"), data = Path(L"data");

    // One archive for both, then one for each with Shift.
    EXPECT_EQ(Run({report, data}, "Quillbox_compressas_zip"), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return PathExists(Path(L"report.zip")); }));
    EXPECT_EQ(Unzipped(Path(L"report.zip")),
              (Tree{{L"report.txt", "report"}, {L"data\\inner.txt", "inner"}}));
    EXPECT_EQ(Run({report, data}, "Quillbox_compressas_tar", true), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return PathExists(Path(L"data.tar")); }));
    EXPECT_EQ(Unix(L"bsdtar -tf data.tar", Path()), "data/\ndata/inner.txt\n");

    // With Shift a folder is made only for the archive that holds more than one folder.
    const std::wstring drop = Path(L"drop");
    CreateDirectories(drop);
    EXPECT_EQ(Run({Path(L"report.zip"), Path(L"data.tar")}, "Quillbox_decompresshere", true, drop),
              S_OK);
    ASSERT_TRUE(WaitUntil([&] { return PathExists(Path(L"drop\\data\\inner.txt")); }));
    EXPECT_EQ(GetTree(drop), (Tree{{L"report\\report.txt", "report"},
                                   {L"report\\data\\inner.txt", "inner"},
                                   {L"data\\inner.txt", "inner"}}));

    // The save dialog, then the check of a good and a damaged archive.
    DialogDriver driver;
    driver.Expect([&](HWND dialog) {
        SetDlgItemTextW(dialog, 0x480, Path(L"backup").c_str());
        SetDlgItemTextW(dialog, 0x47C, Path(L"backup").c_str());
        PressButton(dialog, IDOK);
    });
    EXPECT_EQ(Run({report}, "Quillbox_compress"), S_OK);
    driver.Wait();
    ASSERT_TRUE(WaitUntil([&] { return PathExists(Path(L"backup.zip")); }));
    EXPECT_EQ(Unzipped(Path(L"backup.zip")), (Tree{{L"report.txt", "report"}}));

    const std::string zip = GetFile(Path(L"report.zip"));
    PutFile(Path(L"damaged.zip"), zip.substr(0, 40) + std::string(20, 'x') + zip.substr(60));
    driver.ExpectAndPress(IDOK);
    EXPECT_EQ(Run({Path(L"report.zip"), Path(L"damaged.zip")}, "Quillbox_validate"), S_OK);
    EXPECT_EQ(driver.Wait().at(0).text, L"以下の書庫は不正です。\r\n\r\ndamaged.zip\r\n");
}

TEST_F(SevenZip, CompressCommandsOfBothMenusWithAndWithoutShift) {
    PutTree(Path(L"a"), Sample());
    PutFile(Path(L"report.txt"), "report");
    CreateDirectories(Path(L"drop"));
    const std::wstring report = Path(L"report.txt"), folder = Path(L"a");
    Tree both = {{L"report.txt", "report"}};
    for (const auto& [name, bytes] : Sample()) both[L"a\\" + name] = bytes;
    Tree inFolder;
    for (const auto& [name, bytes] : Sample()) inFolder[L"a\\" + name] = bytes;

    Command({report, folder}, "Quillbox_compressas_zip");
    EXPECT_EQ(Unzipped(Path(L"report.zip")), both);
    Command({report, folder}, "Quillbox_compressas_7z", true);
    EXPECT_EQ(Untarred(Path(L"report.7z")), (Tree{{L"report.txt", "report"}}));
    EXPECT_EQ(Untarred(Path(L"a.7z")), inFolder);

    Command({report, folder}, "Quillbox_compressas_tar", false, Path(L"drop"));
    EXPECT_EQ(Untarred(Path(L"drop\\report.tar")), both);
    Command({report, folder}, "Quillbox_compressas_zip", true, Path(L"drop"));
    EXPECT_EQ(Unzipped(Path(L"drop\\report.zip")), (Tree{{L"report.txt", "report"}}));
    EXPECT_EQ(Unzipped(Path(L"drop\\a.zip")), inFolder);

    PutSetting(L"ShellContextMenu.CompressOrdinaryLocation", Variant(Path(L"drop")));
    PutSetting(L"ShellContextMenu.CompressOrdinaryFormat", Variant(L"7z"));
    Command({folder}, "Quillbox_compressordinary");
    EXPECT_EQ(Untarred(Path(L"drop\\a.7z")), inFolder);

    // In the save dialog the 7z row is chosen and remembered; a name with another extension gets
    // the row's added.
    DialogDriver driver;
    LRESULT row = CB_ERR;
    driver.Expect([&](HWND dialog) {
        const HWND types = GetDlgItem(dialog, 0x470);
        row = SendMessageW(types, CB_FINDSTRINGEXACT, -1,
                           reinterpret_cast<LPARAM>(L"7Z アーカイブ(*.7z)"));
        SendMessageW(types, CB_SETCURSEL, row, 0);
        // As the list box sends them when the user picks a row.
        for (const WORD notification : {CBN_SELCHANGE, CBN_SELENDOK}) {
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(0x470, notification),
                         reinterpret_cast<LPARAM>(types));
        }
        SetDlgItemTextW(dialog, 0x480, Path(L"backup.txt").c_str());
        SetDlgItemTextW(dialog, 0x47C, Path(L"backup.txt").c_str());
        PressButton(dialog, IDOK);
    });
    Command({report, folder}, "Quillbox_compress");
    driver.Wait();
    EXPECT_EQ(Untarred(Path(L"backup.txt.7z")), both);
    ASSERT_NE(row, CB_ERR);
    Variant stored;
    Check(
        CreateManager()->get_Configurations(Bstr(L"ShellContextMenu.FormatIndex").get(), &stored));
    EXPECT_EQ(AsInteger(stored), row + 1);
}

TEST_F(SevenZip, ExtractCommandsOfBothMenusWithAndWithoutShift) {
    PutTree(Path(L"source"), Sample());
    // Two items at the top, and one folder alone.
    Unix(L"zip -qr ../two.zip a.txt sub && bsdtar -cf ../one.tar sub", Path(L"source"));
    const Tree sample = Sample();
    Tree sub;
    for (const auto& [name, bytes] : sample) {
        if (name.starts_with(L"sub\\")) sub[name] = bytes;
    }
    const auto prefixed = [](const std::wstring& folder, const Tree& tree) {
        Tree result;
        for (const auto& [name, bytes] : tree) result[folder + L"\\" + name] = bytes;
        return result;
    };
    const auto place = [&](const std::wstring& folder) {
        for (const wchar_t* name : {L"two.zip", L"one.tar"}) {
            PutFile(Path(folder + L"\\" + name), GetFile(Path(name)));
        }
        return std::vector{Path(folder + L"\\two.zip"), Path(folder + L"\\one.tar")};
    };

    // Beside each archive: without Shift straight in, with Shift a folder where one is needed.
    Command({place(L"here")[0]}, "Quillbox_decompresshere");
    EXPECT_EQ(FilesIn(Path(L"here")), sample);
    Command(place(L"shift"), "Quillbox_decompresshere", true);
    Tree expected = prefixed(L"two", sample);
    expected.insert(sub.begin(), sub.end());
    EXPECT_EQ(FilesIn(Path(L"shift")), expected);

    // Into the drop folder, the same.
    const std::vector<std::wstring> archives = place(L"archives");
    CreateDirectories(Path(L"drop"));
    Command({archives[0]}, "Quillbox_decompresshere", false, Path(L"drop"));
    EXPECT_EQ(FilesIn(Path(L"drop")), sample);
    CreateDirectories(Path(L"dropshift"));
    Command(archives, "Quillbox_decompresshere", true, Path(L"dropshift"));
    EXPECT_EQ(FilesIn(Path(L"dropshift")), expected);

    // The folder dialog, where a folder named after each archive is chosen.
    DialogDriver driver;
    driver.Expect([&](HWND dialog) {
        const HWND combo = GetDlgItem(dialog, 273);
        SendMessageW(combo, CB_SETCURSEL, CreateFolderArchiveName, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(273, CBN_SELENDOK),
                     reinterpret_cast<LPARAM>(combo));
        PressButton(dialog, IDOK);
    });
    const std::vector<std::wstring> chosen = place(L"chosen");
    Command(chosen, "Quillbox_decompress");
    driver.Wait();
    expected = prefixed(L"two", sample);
    expected.merge(prefixed(L"one", sub));
    EXPECT_EQ(FilesIn(Path(L"chosen")), expected);

    PutSetting(L"ShellContextMenu.DecompressOrdinaryLocation", Variant(Path(L"usual")));
    CreateDirectories(Path(L"usual"));
    Command({archives[0]}, "Quillbox_decompressordinary");
    EXPECT_EQ(FilesIn(Path(L"usual")), sample);
}

TEST_F(SevenZip, ConvertAndCopyOfBothMenusKeepEveryByte) {
    const std::wstring lzh = MakeLzh();
    const std::string lzhBytes = GetFile(lzh);
    CreateDirectories(Path(L"drop"));

    // A copy keeps its source; with Shift a conversion does too.
    Command({lzh}, "Quillbox_copyas_zip");
    EXPECT_EQ(Unzipped(Path(L"x.zip")), Sample());
    EXPECT_EQ(GetFile(lzh), lzhBytes);
    Command({Path(L"x.zip")}, "Quillbox_convertas_folder", true);
    EXPECT_EQ(GetTree(Path(L"x")), Sample());
    EXPECT_TRUE(PathExists(Path(L"x.zip")));

    // From the drop menu: a folder copied with Shift goes; an archive converted goes.
    Command({Path(L"x")}, "Quillbox_copyas_7z", true, Path(L"drop"));
    Tree inFolder;
    for (const auto& [name, bytes] : Sample()) inFolder[L"x\\" + name] = bytes;
    EXPECT_EQ(Untarred(Path(L"drop\\x.7z")), inFolder);
    EXPECT_FALSE(PathExists(Path(L"x")));
    EXPECT_TRUE(IsInRecycleBin(L"x"));
    Command({lzh}, "Quillbox_convertas_tar", false, Path(L"drop"));
    EXPECT_EQ(Untarred(Path(L"drop\\x.tar")), Sample());
    EXPECT_FALSE(PathExists(lzh));
    EXPECT_TRUE(IsInRecycleBin(L"x.lzh"));
    EXPECT_EQ(FilesIn(Path(L"drop")), Tree{}) << "a work folder was left";
}

TEST_F(SevenZip, ValidateAndMakeSFXNameWhatFailed) {
    PutTree(Path(L"source"), Sample());
    Unix(L"bsdtar --format 7zip -cf ../a.7z a.txt sub && zip -qr ../b.zip a.txt sub",
         Path(L"source"));
    const std::string zip = GetFile(Path(L"b.zip"));
    PutFile(Path(L"damaged.zip"), zip.substr(0, 60) + std::string(200, 'x') + zip.substr(260));

    DialogDriver driver;
    driver.ExpectAndPress(IDOK);
    Command({Path(L"a.7z"), Path(L"damaged.zip"), Path(L"b.zip")}, "Quillbox_validate");
    EXPECT_EQ(driver.Wait().at(0).text, L"以下の書庫は不正です。\r\n\r\ndamaged.zip\r\n");

    // Only 7z archives become programs; the program extracts what the archive holds.
    driver.ExpectAndPress(IDOK);
    Command({Path(L"a.7z"), Path(L"b.zip")}, "Quillbox_makesfx");
    EXPECT_EQ(driver.Wait().at(0).text,
              L"以下の書庫は自己解凍書庫に変換できませんでした\r\nb.zip\r\n");
    CreateDirectories(Path(L"drop"));
    Command({Path(L"a.7z")}, "Quillbox_makesfx", false, Path(L"drop"));
    for (const std::wstring& program : {Path(L"a.exe"), Path(L"drop\\a.exe")}) {
        const std::wstring out = Path(L"out");
        EXPECT_EQ(RunProgram(QuoteSpaces(program) + L" -y -o" + QuoteSpaces(out)).exitCode, 0u);
        EXPECT_EQ(GetTree(out), Sample()) << testing::PrintToString(program);
        ShellDelete(out, false);
    }
}

}  // namespace
}  // namespace quillbox

#include "common/files.h"
#include "common/paths.h"
#include "menu_fixture.h"
#include "support/programs.h"
#include "support/wait.h"

namespace quillbox {
namespace {

// The commands on real archives, written and read by the system's own archivers.
class RealArchives : public MenuTest {
protected:
    RealArchives() : MenuTest(L"UnixArchiver.qbp", {L"zip", L"lzh", L"tar"}) {}

    // Bytes of every value, and a folder.
    static Tree Sample() {
        std::string bytes;
        for (int i = 0; i < 70'000; ++i) bytes += static_cast<char>((i * 7919) >> 3);
        return {{L"a.txt", "hello\r\n"}, {L"sub\\bin.dat", bytes}, {L"sub\\deeper\\x", "x"}};
    }

    // Makes x.lzh of the sample with an archiver of its own.
    std::wstring MakeLzh() {
        PutTree(Path(L"source"), Sample());
        Unix(L"jlha a ../x.lzh a.txt sub >/dev/null", Path(L"source"));
        ShellDelete(Path(L"source"), false);
        return Path(L"x.lzh");
    }

    Tree Unzipped(const std::wstring& archive) {
        const std::wstring folder = Path(L"check");
        ShellDelete(folder, false);
        Unix(L"unzip -q '" + UnixPath(archive) + L"' -d check", Path());
        Tree tree = GetTree(folder);
        ShellDelete(folder, false);
        return tree;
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
        for (const auto& box : seen) {
            EXPECT_EQ(box.text, L"以下の書庫・フォルダを変換できませんでした\r\nx.lzh\r\n");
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

}  // namespace
}  // namespace quillbox

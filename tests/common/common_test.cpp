/*
 * Checks the shared path, text, byte, id list and file helpers against results worked out by hand.
 * The pure helpers are run on literal input, often from a table of input and expected output, and
 * failing calls go through Try, whose result is compared with an error code. The tests on Files
 * put real files under Path(), run an operation there and compare the names, result codes or tree
 * that come out.
 */
#include <set>

#include "common/bytes.h"
#include "common/cache_files.h"
#include "common/drop_files.h"
#include "common/files.h"
#include "common/id_lists.h"
#include "common/keyed_hash.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "support/dialog_driver.h"
#include "support/programs.h"
#include "support/scratch.h"

namespace quillbox {
namespace {

using Texts = std::vector<std::wstring>;
using namespace std::string_literals;

TEST(CodePage, ConvertsExactlyOrNotAtAllWhateverTheSystemUses) {
    EXPECT_EQ(GetACP(), std::stoul(getenv("QUILLBOX_CODE_PAGE") ?: "932"));
    // The second byte of this character in code page 932 is 5C, the same as a backslash, so the
    // name also catches code that takes single bytes for separators.
    EXPECT_EQ(ToMultiByte(L"表.txt"), "\x95\x5C.txt");
    EXPECT_EQ(FromMultiByte("\x95\x5C.txt"), L"表.txt");
    // A best-fit conversion would turn the yen sign into a backslash and é into e, which names
    // another file. The exact conversion must give nullopt instead.
    for (const wchar_t* name : {L"a¥b", L"café", L"한"}) EXPECT_EQ(ToMultiByte(name), std::nullopt);
    EXPECT_EQ(ToMultiByteLossy(L"a¥é"), "a??");
}

TEST(Paths, Join) {
    // 3 + 1018 = 1021 characters. Joining "b" gives 1023, the longest path accepted; "bc" would
    // make 1024 and fails.
    const std::wstring longFolder = L"C:\\" + std::wstring(1018, L'a');
    const std::wstring cases[][3] = {
        {L"C:\\a", L"b", L"C:\\a\\b"},
        {L"C:\\a", L"b\\\\c\\", L"C:\\a\\b\\c\\"},
        {L"C:\\", L"\\b\\", L"C:\\b\\"},
        {L"C:\\a\\..", L"", L"C:\\a\\.."},
        {L"", L"a\\.\\b\\..\\c", L"a\\c"},
        {L"C:\\a", L"..\\..\\x", L"C:\\x"},
        {L"..\\a", L"x", L"..\\a\\x"},
        {L"C:\\t", L"D:\\x", L"D:\\x"},
        {L"\\\\server\\share", L"..\\x", L"\\\\server\\share\\x"},
        {longFolder, L"b", longFolder + L"\\b"},
    };
    for (const auto& [path, more, joined] : cases) EXPECT_EQ(JoinPath(path, more), joined);
    EXPECT_EQ(Try([&] { JoinPath(longFolder, L"bc"); }), kPathTooLong);
    EXPECT_EQ(Try([&] { AddBackslash(longFolder + L"bc"); }), kPathTooLong);
    // Quoted, the longest path that fits.
    const std::wstring spaced = L"C:\\a " + std::wstring(1016, L'b');
    EXPECT_EQ(QuoteSpaces(spaced), L'"' + spaced + L'"');
    EXPECT_EQ(Try([&] { QuoteSpaces(spaced + L'b'); }), kPathTooLong);
}

TEST(Paths, Split) {
    // A dot counts as the start of an extension only in the last component and with no space after
    // it, so "v1.0 final" has none. A root is both its own folder and its own name.
    const std::wstring cases[][4] = {
        {L"C:\\a\\archive.tar.gz", L"C:\\a", L"archive.tar.gz", L".gz"},
        {L"C:\\folder.d\\file", L"C:\\folder.d", L"file", L""},
        {L"C:\\v1.0 final", L"C:\\", L"v1.0 final", L""},
        {L"C:\\", L"C:\\", L"C:\\", L""},
        {L".zip", L"", L".zip", L".zip"},
    };
    for (const auto& [path, folder, name, extension] : cases) {
        EXPECT_EQ(RemoveFileSpec(path), folder);
        EXPECT_EQ(GetFileName(path), name);
        EXPECT_EQ(GetExtension(path), extension);
    }
    EXPECT_EQ(RemoveBackslash(L"C:\\"), L"C:\\");
    EXPECT_EQ(NormalizePath(L"/../a/./b/"), L"a\\b");
}

TEST(Paths, UnderAFolder) {
    EXPECT_TRUE(IsPathUnder(L"C:\\a\\b", L"c:/A/"));
    EXPECT_TRUE(IsPathUnder(L"C:\\a", L"C:\\"));
    EXPECT_TRUE(IsPathUnder(L"a", L""));
    // As the file system folds case, beyond ASCII.
    EXPECT_TRUE(IsPathUnder(L"C:\\ω\\x", L"C:\\Ω"));
    // Case folds one character to one: é matches É, while ß stays as it is and is not widened to
    // SS.
    EXPECT_TRUE(IsPathUnder(L"C:\\Straße\\É\\x", L"c:\\STRAßE\\é"));
    // A folder is not under itself, a shared prefix such as "ab" is not enough, and ".." is
    // resolved before comparing, which leaves C:\b.
    for (const wchar_t* path : {L"C:\\a", L"C:\\ab", L"C:\\a\\..\\b"}) {
        EXPECT_FALSE(IsPathUnder(path, L"C:\\a"));
    }
}

TEST(Text, SplitsFormatsAndHashes) {
    EXPECT_EQ(SplitString(L";a;;b;", L";"), (Texts{L"a", L"b"}));
    EXPECT_EQ(SplitString(L"", L";"), Texts{});
    const std::pair<int64_t, std::wstring> numbers[] = {
        {999, L"999"}, {1000, L"1,000"}, {-5000, L"-5000"}, {12'000'000'034, L"12,000,000,034"}};
    for (const auto& [value, text] : numbers) EXPECT_EQ(FormatThousands(value), text);
    EXPECT_EQ(Format(L"%s %03d %s", L"圧縮"s, 7, L"x"), L"圧縮 007 x");
    // Only ASCII letters are folded: 'a' counts as 'A', é as itself, so 65 * 33 + 233 = 2378.
    EXPECT_EQ(HashPath(L"aé"), 'A' * 33u + L'é');
}

// Blocks of "Ab" and "B!" make names that all share one PathHash, which anyone can compute; the
// tables in memory hash them apart.
TEST(Text, NamesThatShareAPathHashHashApartInMemory) {
    std::vector<std::wstring> names{L""};
    // Folded to upper case, both blocks add the same: 65 * 33 + 66 = 66 * 33 + 33 = 2211. Eight
    // doublings give 256 names of 16 characters.
    for (int block = 0; block < 8; ++block) {
        std::vector<std::wstring> longer;
        for (const std::wstring& name : names) {
            longer.push_back(name + L"Ab");
            longer.push_back(name + L"B!");
        }
        names = std::move(longer);
    }
    const auto upper = [](wchar_t unit) {
        return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - (L'a' - L'A')) : unit;
    };
    std::set<uint32_t> exact, folded;
    for (const std::wstring& name : names) {
        ASSERT_EQ(HashPath(name), HashPath(names[0]));
        // The sets hold just the low 32 bits, so names that differ only in higher bits would still
        // count as a collision.
        exact.insert(static_cast<uint32_t>(KeyedHash(name)));
        folded.insert(static_cast<uint32_t>(KeyedHash(name, upper)));
    }
    EXPECT_EQ(exact.size(), names.size());
    EXPECT_EQ(folded.size(), names.size());
    EXPECT_EQ(KeyedHash(L"readme.txt", upper), KeyedHash(L"README.TXT", upper));
    EXPECT_NE(KeyedHash(L"readme.txt"), KeyedHash(L"README.TXT"));
}

TEST(Bytes, FieldsAreNeverCutOrOverrun) {
    ByteWriter writer;
    // Three characters and the terminator fill the 8 bytes exactly; "abcd" would need 10.
    writer.WideText(L"abc", 8);
    EXPECT_EQ(Try([&] { writer.WideText(L"abcd", 8); }), E_FAIL);
    EXPECT_EQ(Try([&] { writer.Text("a\0b"s, 8); }), E_FAIL);
    EXPECT_EQ(ByteReader(writer.bytes()).WideText(8), L"abc");
    // Six bytes hold "abc" without its terminator, which must fail rather than read on.
    EXPECT_EQ(Try([&] { ByteReader(writer.bytes()).WideText(6); }), E_FAIL);
    EXPECT_EQ(Try([&] { ByteReader(writer.bytes()).WideText(10); }), E_FAIL);
}

TEST(IdLists, AppendKeepsOneTerminator) {
    IdList list;
    AppendIdList(list, MakeIdList("\3\0a"s).get());
    AppendIdList(list, nullptr);
    AppendIdList(list, MakeIdList("\4\0bc"s).get());
    EXPECT_EQ(IdListItems(list.get()), "\3\0a\4\0bc"s);
    // The items take 3 and 4 bytes, size fields included, and the single terminator 2.
    EXPECT_EQ(GetIdListSize(list.get()), 9u);
}

TEST(DropFiles, AreReadInBothFormsAndNeverPastTheBlock) {
    // The first field gives the offset of the names, 0x14 = 20. These 16 bytes and the 4-byte flag
    // that each case adds make up that header; flag 0 means ANSI names, 1 wide ones.
    const std::string header = "\x14"s + std::string(15, '\0');
    EXPECT_EQ(ParseDropFiles(header + "\0\0\0\0a\0bc\0\0"s), (Texts{L"a", L"bc"}));
    EXPECT_EQ(ParseDropFiles(header + "\1\0\0\0\x5C\xD5\0\0\0\0"s), Texts{L"한"});
    // The list lacks the empty name that ends it, so reading must stop at the end of the block
    // with an error.
    EXPECT_EQ(Try([&] { ParseDropFiles(header + "\0\0\0\0a\0bc"s); }), E_FAIL);
}

using Files = ScratchTest;

TEST_F(Files, UniqueNamesCountOn) {
    PutTree(Path(), {{L"a.txt", ""},
                     {L"a (2).txt", ""},
                     {L"b (5).txt", ""},
                     {L"c(0).txt", ""},
                     {L"(7).txt", ""},
                     {L"d.e\\", ""}});
    // A number already in the name is counted on from, past those taken: "a (2)" exists, so "a"
    // becomes "a (3)". Zero is dropped and counting starts at 2.
    const std::wstring cases[][2] = {{L"free.txt", L"free.txt"},
                                     {L"a.txt", L"a (3).txt"},
                                     {L"b (5).txt", L"b (6).txt"},
                                     {L"c(0).txt", L"c (2).txt"},
                                     {L"(7).txt", L" (8).txt"}};
    for (const auto& [name, unique] : cases)
        EXPECT_EQ(MakeUniquePath(Path(name), false), Path(unique));
    // For a folder the dot starts no extension, so the number goes after the whole name.
    EXPECT_EQ(MakeUniquePath(Path(L"d.e"), true), Path(L"d.e (2)"));
}

TEST_F(Files, DeletingTouchesOnlyWhatIsNamed) {
    const Tree tree{{L"café", "1"}, {L"cafe", "2"}, {L"sub\\x", "3"}};
    PutTree(Path(), tree);
    SetCurrentDirectoryW(Path().c_str());
    EXPECT_EQ(ShellDeleteFiles({}, false), S_OK);
    // One empty name fails the whole list, and "cafe" before it must survive. The wildcard below
    // must likewise not match either file.
    EXPECT_EQ(ShellDeleteFiles(Texts{Path(L"cafe"), L""}, false), E_FAIL);
    EXPECT_EQ(ShellDelete(Path(L"caf?"), false), E_FAIL);
    EXPECT_EQ(ShellDelete(Path(L"missing"), false), E_FAIL);
    EXPECT_EQ(GetTree(Path()), tree);

    EXPECT_EQ(ShellDelete(Path(L"café"), true), S_OK);
    EXPECT_EQ(ShellDelete(Path(L"sub"), false), S_OK);
    EXPECT_EQ(Unix(L"ls", Path()), "cafe\n");
    EXPECT_TRUE(IsInRecycleBin(L"café"));
    EXPECT_FALSE(IsInRecycleBin(L"sub"));
}

TEST_F(Files, AnOperationThatTheUserCancelsFails) {
    const Tree tree{{L"a\\x", "new"}, {L"b\\x", "old"}};
    PutTree(Path(), tree);
    DialogDriver driver;
    // Set up before the call, since the confirmation appears while MoveOrCopyFiles is still
    // running.
    driver.ExpectAndPress(IDCANCEL);
    EXPECT_EQ(MoveOrCopyFiles(Texts{Path(L"a\\x")}, Texts{Path(L"b\\x")},
                              {.copy = true, .confirmReplacing = true}),
              E_FAIL);
    driver.Wait();
    EXPECT_EQ(GetTree(Path()), tree);
}

TEST_F(Files, CacheKeepsOnlyTodaysFolder) {
    EXPECT_EQ(DayOfYear({.wYear = 2024, .wMonth = 12, .wDay = 31}), 366);
    // 2100 is not a leap year: 31 + 28 + 1 = 60.
    EXPECT_EQ(DayOfYear({.wYear = 2100, .wMonth = 3, .wDay = 1}), 60);

    const std::wstring cache = JoinPath(GetTempFolder(), L"cache");
    // Days count from 1, so folder 000 is out of date whenever the test runs.
    PutTree(cache, {{L"000\\old.fic", ""}, {L"stray", ""}});
    const std::wstring today = MakeCacheFilePath(L"cache", L"a");
    PutFile(today, "");
    PurgeCacheDays(L"cache");
    // The name is the path hash in hex: "a" folds to 'A', which is 0x41.
    EXPECT_EQ(GetFileName(today), L"00000041.fic");
    EXPECT_EQ(GetTree(cache), (Tree{{today.substr(cache.size() + 1), ""}}));
}

}  // namespace
}  // namespace quillbox

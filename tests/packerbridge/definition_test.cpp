/*
 * Checks how an archiver's definition (.pbd) and the configuration beside it (.pbk) turn into
 * values, lists and command lines, and how changed values are written back. The first tests fix
 * the enumeration order of NameSet, the set that ReadList fills. The others write small files into
 * a scratch folder, build an ArchiverDefinition on them and compare exact results. Writes go to
 * the .pbk, and later reads through the same object see them. The last test covers joining two
 * path parts.
 */
#include "packerbridge/definition.h"
#include "platform/code_page.h"
#include "support/scratch.h"

namespace quillbox {
namespace {

using Texts = std::vector<std::wstring>;

// A one-letter name falls into the bucket of its unit modulo 17: a (97) and r (114) both land in
// 12, q (113) in 11. Buckets are read upwards and a new name goes to the head of its bucket, so
// adding r, a, q gives q, a, r.
TEST(NameSet, EnumeratesByBucketAndEachBucketFromItsNewestName) {
    const auto order = [](const Texts& names) {
        NameSet set;
        for (const std::wstring& name : names) set.Add(name);
        return set.Keys();
    };
    EXPECT_EQ(order({L"c", L"b", L"a"}), (Texts{L"a", L"b", L"c"}));
    EXPECT_EQ(order({L"a", L"r"}), (Texts{L"r", L"a"}));
    EXPECT_EQ(order({L"r", L"a", L"q"}), (Texts{L"q", L"a", L"r"}));
    EXPECT_EQ(order({L"ARCHIVE", L"DIR", L"FILENAMES", L"OPTIONS"}),
              (Texts{L"FILENAMES", L"OPTIONS", L"DIR", L"ARCHIVE"}));
    EXPECT_EQ(order({L"Mode", L"Progress", L"Keep"}).back(), L"Keep");

    // Removing and adding again puts a name at the head anew; adding it twice changes nothing.
    NameSet set;
    for (const wchar_t* name : {L"a", L"r", L"a"}) set.Add(name);
    set.Remove(L"r");
    set.Add(L"r");
    EXPECT_EQ(set.Keys(), (Texts{L"r", L"a"}));
}

TEST(NameSet, GrowsPastThirtyEightNamesIntoTheNextSize) {
    NameSet set;
    for (int i = 0; i < 39; ++i) set.Add(std::wstring(1, static_cast<wchar_t>(L'0' + i)));
    // 39 names make 52 buckets wanted, so 53: the units 48 to 86 each have a bucket of their own.
    Texts expected;
    // Modulo 53, the units 53 to 86 wrap to buckets 0 to 33 and so come before 48 to 52, which
    // keep buckets 48 to 52.
    for (int unit = 53; unit <= 86; ++unit) expected.push_back(std::wstring(1, wchar_t(unit)));
    for (int unit = 48; unit < 53; ++unit) expected.push_back(std::wstring(1, wchar_t(unit)));
    EXPECT_EQ(set.Keys(), expected);

    // Names are moved in the old order, each to the head of its new bucket: 48 and 949 share a
    // bucket in both sizes, and change places.
    NameSet shared;
    // These 37 names and 949 make 38, which the old size still holds; 85 is the 39th and sets off
    // the growth. 949 - 48 is 901, or 17 * 53, hence the shared bucket. As the newer name 949
    // stands ahead of 48 at first, so it is moved first and ends up behind.
    for (int unit = 48; unit <= 84; ++unit) shared.Add(std::wstring(1, wchar_t(unit)));
    shared.Add(std::wstring(1, wchar_t(949)));
    shared.Add(std::wstring(1, wchar_t(85)));
    expected.clear();
    for (int unit = 53; unit <= 85; ++unit) expected.push_back(std::wstring(1, wchar_t(unit)));
    for (const int unit : {48, 949, 49, 50, 51, 52})
        expected.push_back(std::wstring(1, wchar_t(unit)));
    EXPECT_EQ(shared.Keys(), expected);
}

class Definitions : public ScratchTest {
protected:
    // Both texts are UTF-8 here and are converted before they reach the disk. An empty
    // configuration writes no .pbk but does not delete one that an earlier call left. The second
    // byte of 表 in code page 932 is 0x5C, the backslash, so a path handled as bytes would come
    // apart at it.
    ArchiverDefinition Define(const std::string& definition, const std::string& configuration = {},
                              const std::wstring& format = L"zip") {
        PutFile(Path(L"表.pbd"), ToMultiByte(FromMultiByte(definition, CP_UTF8)).value());
        if (!configuration.empty()) {
            PutFile(Path(L"表.pbk"), ToMultiByte(FromMultiByte(configuration, CP_UTF8)).value());
        }
        return ArchiverDefinition(Path(L"表.pbd"), format);
    }
};

TEST_F(Definitions, TheWorkedExampleComesOutExactly) {
    // Mode is explicit, so it fills its own %Mode% and stays out of %OPTIONS%: its default 0
    // selects e, and Mode.Command makes that -e. Each option that yields text is followed by a
    // space, which is why %OPTIONS% and %ARCHIVE% stand together in the template; with no options
    // left, no stray space remains.
    const ArchiverDefinition definition = Define(
        "[.Decompress]\r\n"
        "CommandLine=x %Mode% %OPTIONS%%ARCHIVE% %DIR% %FILENAMES%\r\n"
        "AvailableOptions=Mode;Progress;Keep\r\n"
        "ExplicitOptions=Mode\r\n"
        "Mode.Default=0\r\nMode.0=e\r\nMode.1=x\r\nMode.Command=-%VALUE%\r\n"
        "Progress.Default=1\r\nProgress.0=-q\r\nProgress.1=\r\n"
        "Keep.Default=1\r\nKeep.1.Command=-k\r\nKeep.0=\r\n");
    // OPTIONS is expanded anew on each call, so a value written in between shows up.
    // GetCommandLine needs the same options again because %Mode% is not among the values set here.
    const auto commandLine = [&](const OptionValues& options) {
        CommandValues values;
        values.Set(L"ARCHIVE", L"C:\\a\\b.lzh");
        values.Set(L"DIR", L"C:\\out");
        values.Set(L"FILENAMES", L"x.txt y.txt");
        values.Set(L"OPTIONS", definition.GetOptions(L"Decompress", options));
        return definition.GetCommandLine(L"Decompress", values, options);
    };
    OptionValues progressOff;
    progressOff.Set(L"Progress", L"0");
    EXPECT_EQ(definition.GetOptions(L"Decompress", progressOff), L"-q -k ");
    EXPECT_EQ(commandLine(progressOff), L"x -e -q -k C:\\a\\b.lzh C:\\out x.txt y.txt");
    EXPECT_EQ(commandLine({}), L"x -e -k C:\\a\\b.lzh C:\\out x.txt y.txt");

    // With no value passed for Keep, the stored 0 takes the place of Keep.Default=1 and selects
    // the empty Keep.0, so -k disappears.
    definition.WriteValue(L"Keep", L"Decompress", L"", L"0");
    EXPECT_EQ(commandLine({}), L"x -e C:\\a\\b.lzh C:\\out x.txt y.txt");
}

TEST_F(Definitions, NamesAreNotSearchedForPlaceholdersButOptionsAre) {
    const ArchiverDefinition definition = Define(
        "[Global]\r\nCommandLine=a %OPTIONS%%FILENAMES% %archive%\r\nAvailableOptions=Out\r\n"
        "Out.Default=1\r\nOut.Command=-o%DIR% -n%FILENAMES%\r\n");
    CommandValues values;
    values.Set(L"ARCHIVE", L"%DIR%.zip");
    values.Set(L"DIR", L"C:\\%ARCHIVE%");
    values.Set(L"FILENAMES", L"%DIR% %OPTIONS%");
    values.Set(L"OPTIONS", definition.GetOptions(L"Compress", {}));
    // %DIR% inside the option is replaced, but the %ARCHIVE% that this brings in is not.
    // %FILENAMES% in an option stays as written, as do placeholders within the file names
    // themselves. Placeholder names are case-sensitive, so %archive% is left alone.
    EXPECT_EQ(definition.GetCommandLine(L"Compress", values, {}),
              L"a -oC:\\%ARCHIVE% -n%FILENAMES% %DIR% %OPTIONS% %archive%");
}

TEST_F(Definitions, LevelsAndFilesTakePrecedenceInTheirOrder) {
    const ArchiverDefinition definition = Define(
        "[Global]\r\nG=global\r\nX=global\r\nE=global\r\nM=There is no value.\r\nJ=有効にする\r\n"
        "[zip.Compress]\r\nX=1\r\nE=\r\n[.Compress]\r\nY=op\r\n",
        "[.Compress]\r\nX=2\r\n[Global]\r\nG=  \"configured \" \r\n");
    // The level counts before the file: X=1 under [zip.Compress] in the definition beats X=2 under
    // [.Compress] in the configuration. Within one level the configuration wins, as G shows below.
    EXPECT_EQ(definition.GetFormatString(L"X", L"Compress"), L"1");
    // The files are in the Japanese code page, whatever the system's is.
    EXPECT_EQ(definition.GetFormatString(L"J", L""), L"有効にする");
    EXPECT_EQ(definition.GetFormatString(L"X", L"Decompress"), L"global");
    EXPECT_EQ(definition.GetFormatString(L"G", L"Remove"), L"configured ");
    // The false leaves out the [.Compress] section, the only place where Y is set.
    EXPECT_EQ(definition.GetFormatString(L"Y", L"Compress", L"none", false), L"none");
    EXPECT_EQ(definition.GetFormatString(L"Y", L"Compress"), L"op");
    // An empty value at a specific level still hides the one in [Global]. Read as an integer it
    // gives the default, read as a string it stays empty.
    EXPECT_EQ(definition.GetFormatInteger(L"E", L"Compress", 7), 7);
    EXPECT_EQ(definition.GetFormatString(L"E", L"Compress", L"d"), L"");
    // M is set in [Global] just as X is, yet counts as absent: its text is the one that stands for
    // no value.
    EXPECT_FALSE(definition.HasFormatValue(L"M", L"Compress"));
    EXPECT_TRUE(definition.HasFormatValue(L"X", L"Rename"));
    EXPECT_FALSE(definition.HasFormatValue(L"Y", L"Rename"));

    ArchiverDefinition only = definition;
    only.useConfiguration = false;
    EXPECT_EQ(only.GetFormatString(L"G", L"Remove"), L"global");
    EXPECT_EQ(ArchiverDefinition(Path(L"my.old.pbd"), L"").configurationPath(),
              Path(L"my.old.pbk"));
}

TEST_F(Definitions, IntegersNameTheirBase) {
    // Without a prefix the base is ten, even after a leading zero. Reading stops at the first
    // character that does not fit, a number too large is held at the greatest long, and only an
    // empty value gives the default of 42.
    const std::pair<const char*, long> cases[] = {
        {"0x1F", 31},
        {"0X1f", 31},
        {"0b101", 5},
        {"0o17", 15},
        {"0d012", 12},
        {"010", 10},
        {"0x", 0},
        {"-7", -7},
        {"12abc", 12},
        {"", 42},
        {"99999999999", 2147483647},
    };
    for (const auto& [text, value] : cases) {
        const ArchiverDefinition definition = Define(std::string("[Global]\r\nN=") + text + "\r\n");
        EXPECT_EQ(definition.GetFormatInteger(L"N", L"", 42), value) << text;
    }
}

TEST_F(Definitions, ListsMergeFromTheGeneralToTheSpecific) {
    // A leading minus removes a name gathered so far, and does nothing if it is absent. Empty
    // items are skipped, but blanks are kept: b is removed while " b" joins as a name of its own.
    const ArchiverDefinition definition =
        Define("[Global]\r\nL=a;b;;c;\r\n[zip]\r\nL=-b;d;-B; b;-x\r\n[zip.Compress]\r\nL=-a\r\n");
    NameSet set;
    definition.ReadList(L"L", L"", set);
    EXPECT_EQ(set.Keys(), (Texts{L"a", L"c", L" b", L"d"}));
    NameSet compress;
    definition.ReadList(L"L", L"Compress", compress);
    EXPECT_FALSE(compress.Contains(L"a"));
}

TEST_F(Definitions, WritingReachesEveryLevelThatWouldHideTheValue) {
    const ArchiverDefinition whole = Define(
        "[Global]\r\nAvailableFormats=zip;lzh\r\nG=1\r\nK=1\r\n"
        "[zip.Compress]\r\nX=1\r\n[.Compress]\r\nK=op\r\n[lzh]\r\nG=2\r\n",
        {}, L"");
    EXPECT_TRUE(whole.WriteValue(L"X", L"Compress", L"", L" new "));
    EXPECT_TRUE(whole.WriteOverrides(L"X", L"Compress", L"", L" new "));
    // This goes to [Global]. K=op under [.Compress] is not overridden, because WriteOverrides
    // follows the same key through the formats and leaves the sections of single operations alone.
    EXPECT_TRUE(whole.WriteValue(L"K", L"", L"", L"all"));
    EXPECT_TRUE(whole.WriteOverrides(L"K", L"", L"", L"all"));
    EXPECT_TRUE(whole.WriteValue(L"G", L"", L"", L"3"));
    EXPECT_TRUE(whole.WriteOverrides(L"G", L"", L"", L"3"));

    const ArchiverDefinition zip(Path(L"表.pbd"), L"zip");
    EXPECT_EQ(zip.GetFormatString(L"X", L"Compress"), L" new ");
    EXPECT_EQ(zip.GetFormatString(L"K", L"Compress"), L"op");
    EXPECT_EQ(zip.GetFormatString(L"K", L"Remove"), L"all");
    EXPECT_EQ(ArchiverDefinition(Path(L"表.pbd"), L"lzh").GetFormatString(L"G", L""), L"3");
    // Only sections whose own value would hide the new one are added: [zip.Compress] for X and
    // [lzh] for G, but no [zip] for K or G. The quotes keep the outer blanks of " new " when it is
    // read back.
    EXPECT_EQ(FromMultiByte(GetFile(Path(L"表.pbk"))),
              L"[.Compress]\r\nX=\" new \"\r\n\r\n[zip.Compress]\r\nX=\" new \"\r\n\r\n"
              L"[Global]\r\nK=\"all\"\r\nG=\"3\"\r\n\r\n[lzh]\r\nG=\"3\"\r\n");

    // A configuration file that cannot be written fails every level that had to be written, and
    // only those.
    ASSERT_TRUE(DeleteFileW(Path(L"表.pbk").c_str()));
    // A directory under the file's name keeps the file from being created again.
    ASSERT_TRUE(CreateDirectoryW(Path(L"表.pbk").c_str(), nullptr));
    EXPECT_FALSE(whole.WriteValue(L"G", L"", L"", L"4"));
    // The definition still has G=2 under [lzh], so there is a level to write even with the
    // configuration gone.
    EXPECT_FALSE(whole.WriteOverrides(L"G", L"", L"", L"4"));
    EXPECT_TRUE(whole.WriteOverrides(L"Absent", L"", L"", L"4"));
}

// What the profile functions read as UTF-16: a file that starts with a byte-order mark of
// either order. Writing keeps the file's own encoding.
TEST_F(Definitions, AUtf16DefinitionWithItsByteOrderMarkIsReadAndWrittenAsSuch) {
    // Code page 932 has neither é nor 한, so they survive only if the file is really taken as
    // UTF-16.
    const std::wstring text = L"[Global]\r\nJ=有効にする ¥é한\r\n[zip.Compress]\r\nX=1\r\n";
    const auto encode = [&](bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const wchar_t unit : text) {
            const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
            // The braces build a string of exactly two bytes, so the zero byte of an ASCII unit is
            // kept: J becomes 00 4A or 4A 00.
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        PutFile(Path(L"表.pbd"), encode(bigEndian));
        PutFile(Path(L"表.pbk"), encode(bigEndian));
        const ArchiverDefinition definition(Path(L"表.pbd"), L"zip");
        EXPECT_EQ(definition.GetFormatString(L"J", L""), L"有効にする ¥é한");
        EXPECT_EQ(definition.GetFormatString(L"X", L"Compress"), L"1");

        EXPECT_TRUE(definition.WriteValue(L"Y", L"Compress", L"zip", L"한"));
        const std::string written = GetFile(Path(L"表.pbk"));
        // [zip.Compress] is the last section, so the new key lands at the end and the old bytes,
        // mark included, must remain as an unchanged beginning.
        EXPECT_TRUE(written.starts_with(encode(bigEndian))) << written;
        EXPECT_EQ(definition.GetFormatString(L"Y", L"Compress"), L"한");
        EXPECT_EQ(definition.GetFormatString(L"X", L"Compress"), L"1");
    }
}

}  // namespace
}  // namespace quillbox

#include "packerbridge/plugin_files.h"

namespace quillbox {
namespace {

TEST(JoinWithBackslash, PutsExactlyOneBackslashBetween) {
    const std::array<std::array<const wchar_t*, 3>, 6> cases = {{
        {L"C:\\a", L"b", L"C:\\a\\b"},
        {L"C:\\a\\", L"b", L"C:\\a\\b"},
        {L"C:\\a\\", L"\\b", L"C:\\a\\b"},
        {L"C:\\a", L"", L"C:\\a"},
        {L"", L"b", L"b"},
        {L"C:\\", L"\\b", L"C:\\\\b"},
    }};
    for (const auto& [first, second, joined] : cases) {
        EXPECT_EQ(JoinWithBackslash(first, second), joined) << first << " " << second;
    }
}

}  // namespace
}  // namespace quillbox

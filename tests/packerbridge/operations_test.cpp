#include "packerbridge/archive.h"
#include "packerbridge/bridge_test.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/process.h"
#include "support/dialog_driver.h"
#include "support/programs.h"

namespace quillbox {
namespace {

using Texts = std::vector<std::wstring>;

class Operations : public BridgeTest {
protected:
    void SetUp() override {
        PutArchive(archive_, {L"docs/a.txt", L"docs/b.txt", L"top.txt"});
        PutTree(Path(L"src"), {{L"n.txt", "new"}});
    }

    // Decompresses `names` of the inner folder into `out` through the Manager.
    HRESULT Decompress(const std::wstring& inner, const std::wstring& out, const Texts& names,
                       LONG flags = 0) {
        return OpenArchive(archive_)->Decompress(Bstr(inner).get(), Bstr(out).get(),
                                                 MakeList(names).get(), flags);
    }
    HRESULT Compress(const std::wstring& inner, const Texts& names, LONG flags = 0) {
        return OpenArchive(archive_)->Compress(Bstr(inner).get(), Bstr(Path(L"src")).get(),
                                               MakeList(names).get(), flags);
    }
    HRESULT Remove(const std::wstring& inner, const Texts& names) {
        return OpenArchive(archive_)->Remove(Bstr(inner).get(), MakeList(names).get(), 0);
    }

    // The command of the last run, which must be the only one since the last call.
    std::wstring LastCommand() {
        const Texts runs = Runs();
        EXPECT_EQ(runs.size(), 1u);
        ClearLog();
        return runs.empty() ? L"" : runs.back().substr(runs.back().find(L'|', 4) + 1);
    }

    bool LeftNoWorkFolder() { return ListFolder(Path(), L"*_tmp*").empty(); }

    const std::wstring archive_ = Path(L"a.sar");
};

class EveryOperation : public Operations, public testing::WithParamInterface<bool> {
protected:
    EveryOperation() { DefineArchiver(GetParam()); }
};

TEST_P(EveryOperation, ReachesTheArchiverWithItsCommandLineAndFolder) {
    const std::wstring kind = GetParam() ? L"exe|" : L"dll|";
    const auto ranIn = [&](const std::wstring& folder) {
        const Texts runs = Runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].starts_with(kind)) << runs[0];
        if (GetParam()) {
            EXPECT_TRUE(runs[0].starts_with(kind + RemoveBackslash(folder) + L"|")) << runs[0];
        }
    };
    const std::wstring a = L"\"" + archive_ + L"\"";

    ASSERT_EQ(Decompress(L"", Path(L"out"), {L"top.txt"}), S_OK);
    ranIn(Path(L"out"));
    EXPECT_EQ(LastCommand(), L"x " + a + L" \"" + Path(L"out\\") + L"\" top.txt");
    EXPECT_EQ(GetTree(Path(L"out")), (Tree{{L"top.txt", "top.txt"}}));

    ASSERT_EQ(Decompress(L"docs", Path(L"out"), {L"a.txt", L"b.txt"}), S_OK);
    ranIn(Path(L"out_tmp"));
    EXPECT_EQ(LastCommand(),
              L"x " + a + L" \"" + Path(L"out_tmp\\") + L"\" docs\\a.txt docs\\b.txt");
    EXPECT_EQ(GetTree(Path(L"out")),
              (Tree{{L"a.txt", "docs/a.txt"}, {L"b.txt", "docs/b.txt"}, {L"top.txt", "top.txt"}}));
    EXPECT_TRUE(LeftNoWorkFolder());

    ASSERT_EQ(Compress(L"", {L"n.txt"}), S_OK);
    ranIn(Path(L"src"));
    EXPECT_EQ(LastCommand(), L"a " + a + L" \"" + Path(L"src\\") + L"\" n.txt");

    ASSERT_EQ(Compress(L"docs", {L"n.txt"}), S_OK);
    ranIn(Path(L"a.sar_tmp"));
    EXPECT_EQ(LastCommand(), L"a " + a + L" \"" + Path(L"a.sar_tmp\\") + L"\" docs\\n.txt");
    EXPECT_TRUE(LeftNoWorkFolder());

    ASSERT_EQ(Remove(L"docs", {L"a.txt"}), S_OK);
    ranIn(Path());
    EXPECT_EQ(LastCommand(), L"d " + a + L" docs\\a.txt");

    ASSERT_EQ(OpenArchive(archive_)->Rename(Bstr(L"docs").get(), Bstr(L"b.txt").get(),
                                            Bstr(L"c.txt").get(), 0),
              S_OK);
    ranIn(Path());
    EXPECT_EQ(LastCommand(), L"r " + a + L" \"docs/b.txt\" \"docs\\c.txt\"");
    EXPECT_EQ(Paths(*OpenArchive(archive_)),
              (Texts{L"docs", L"docs\\c.txt", L"docs\\n.txt", L"n.txt", L"top.txt"}));

    ASSERT_EQ(OpenArchive(archive_)->MakeSFX(nullptr, 0), S_OK);
    ranIn(Path());
    EXPECT_EQ(LastCommand(), L"s " + a + L" \"" + Path(L"\\") + L"\"");
    EXPECT_EQ(GetFile(Path(L"a.exe")), "sfx");

    CreateDirectories(Path(L"x"));
    ClearLog();
    ASSERT_EQ(OpenArchive(archive_)->MakeSFX(Bstr(Path(L"x\\y.exe")).get(), 0), S_OK);
    EXPECT_EQ(GetTree(Path(L"x")), (Tree{{L"y.exe", "sfx"}}));
}

TEST_P(EveryOperation, ThatFailsOrCrashesLeavesNoWorkFolder) {
    const std::wstring program = GetParam() ? L"crash" : L"fail";
    DefineArchiver(GetParam(), L"[sar.Decompress]\r\nCommandLine=" + program +
                                   L"\r\n[sar.Compress]\r\nCommandLine=crash\r\n");
    EXPECT_EQ(Decompress(L"docs", Path(L"out"), {L"a.txt"}), E_FAIL);
    EXPECT_EQ(Compress(L"docs", {L"n.txt"}), E_FAIL);
    EXPECT_TRUE(LeftNoWorkFolder());
    EXPECT_EQ(Runs().size(), 2u);
}

// An archiver that answers success and does nothing: each call fails, and every file stays as it
// was.
TEST_P(EveryOperation, ThatClaimsSuccessAndDoesNothingFailsAndKeepsEveryFile) {
    DefineArchiver(GetParam(),
                   L"[sar.Decompress]\r\nCommandLine=ok\r\n"
                   L"[sar.Compress]\r\nCommandLine=ok\r\n"
                   L"[sar.Remove]\r\nCommandLine=ok\r\n"
                   L"[sar.Rename]\r\nCommandLine=ok\r\n");
    const std::string held = GetFile(archive_);
    const auto keptAll = [&](const char* step) {
        EXPECT_EQ(GetFile(archive_), held) << step;
        EXPECT_EQ(GetTree(Path(L"src")), (Tree{{L"n.txt", "new"}})) << step;
        // Nothing set aside, nothing staged.
        EXPECT_EQ(ListFolder(Path()).size(), 2u) << step;
    };
    EXPECT_EQ(Compress(L"", {L"n.txt"}, CompressNewArchive), E_FAIL);
    keptAll("new archive");
    EXPECT_EQ(Compress(L"", {L"n.txt"}), E_FAIL);
    keptAll("compress");
    EXPECT_EQ(Compress(L"docs", {L"n.txt"}), E_FAIL);
    keptAll("compress into a folder");
    EXPECT_EQ(Remove(L"docs", {L"a.txt"}), E_FAIL);
    keptAll("remove");
    EXPECT_EQ(OpenArchive(archive_)->Rename(Bstr(L"docs").get(), Bstr(L"b.txt").get(),
                                            Bstr(L"c.txt").get(), 0),
              E_FAIL);
    keptAll("rename");
    EXPECT_EQ(OpenArchive(Path(L"new.sar"))
                  ->Compress(Bstr(L"").get(), Bstr(Path(L"src")).get(),
                             MakeList(Texts{L"n.txt"}).get(), CompressNewArchive),
              E_FAIL);
    EXPECT_FALSE(PathExists(Path(L"new.sar")));

    EXPECT_EQ(Decompress(L"", Path(L"out"), {L"top.txt"}), E_FAIL);
    EXPECT_EQ(Decompress(L"docs", Path(L"out"), {}), E_FAIL);
    EXPECT_EQ(GetTree(Path(L"out")), Tree{});
    EXPECT_TRUE(LeftNoWorkFolder());

    Define(L"script",
           L"[Global]\r\nAvailableFormats=sar\r\nAvailableOperations=Enumerate;MakeSFX\r\n"
           L"LibraryPath=" +
               ModulePath(L"ScriptArchiver.dll") + L"\r\nLibraryPrefix=Script\r\n" +
               (GetParam() ? L"ModuleType=executable\r\nExecutablePath=" +
                                 ModulePath(L"ScriptArchiver.exe") + L"\r\n"
                           : L"") +
               L"[.MakeSFX]\r\nCommandLine=ok\r\n");
    EXPECT_EQ(OpenArchive(archive_)->MakeSFX(nullptr, 0), E_FAIL);
    EXPECT_FALSE(PathExists(Path(L"a.exe")));
}

INSTANTIATE_TEST_SUITE_P(AsDllAndAsProgram, EveryOperation, testing::Bool());

class Mends : public Operations {
protected:
    Mends() { DefineArchiver(); }
};

TEST_F(Mends, ANewArchiveKeepsTheOldOneUntilItIsMade) {
    DefineArchiver(false, L"[sar.Compress]\r\nCommandLine=fail\r\n");
    EXPECT_EQ(Compress(L"", {L"n.txt"}, CompressNewArchive), E_FAIL);
    EXPECT_EQ(GetFile(archive_), "docs/a.txt\r\ndocs/b.txt\r\ntop.txt\r\n");
    EXPECT_EQ(ListFolder(Path()).size(), 2u);

    DefineArchiver();
    EXPECT_EQ(Compress(L"", {L"n.txt"}, CompressNewArchive), S_OK);
    EXPECT_EQ(GetFile(archive_), "n.txt|3\r\n");
    EXPECT_EQ(ListFolder(Path()).size(), 2u);

    // A read-only old one goes as well once the new one is made, and never takes its place.
    PutFile(archive_, "");
    ASSERT_TRUE(SetFileAttributesW(archive_.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Compress(L"", {L"n.txt"}), S_OK);
    EXPECT_EQ(GetFile(archive_), "n.txt|3\r\n");
    EXPECT_EQ(ListFolder(Path()).size(), 2u);
}

// A name is taken by creating the folder, so that two operations never share one.
TEST_F(Mends, EachOperationHasAWorkFolderOfItsOwn) {
    const std::wstring first = CreateWorkFolder(archive_);
    const std::wstring second = CreateWorkFolder(archive_);
    EXPECT_EQ(first, archive_ + L"_tmp");
    EXPECT_EQ(second, archive_ + L"_tmp_tmp");
    EXPECT_TRUE(IsFolder(first));
    EXPECT_TRUE(IsFolder(second));
    PutFile(archive_ + L"_tmp_tmp_tmp", "a file");
    EXPECT_EQ(CreateWorkFolder(archive_), archive_ + L"_tmp_tmp_tmp_tmp");

    ClearLog();
    ASSERT_EQ(Compress(L"docs", {L"n.txt"}), S_OK);
    EXPECT_EQ(LastCommand(),
              L"a \"" + archive_ + L"\" \"" + archive_ + L"_tmp_tmp_tmp_tmp_tmp\\\" docs\\n.txt");
    EXPECT_TRUE(IsFolder(first));
    EXPECT_TRUE(IsFolder(second));
}

TEST_F(Mends, AFailedNewArchiveIsNotLeftHalfMade) {
    // A program that begins the archive and then fails.
    DefineArchiver(false, L"[sar.Compress]\r\nModuleType=Executable\r\nExecutablePath=" +
                              JoinPath(GetSystemFolder(), L"cmd.exe") +
                              L"\r\nCommandLine=/c echo half>\"%ARCHIVE%\"& exit 3\r\n");
    const std::wstring fresh = Path(L"fresh.sar");
    const auto compress = [&](LONG flags) {
        return OpenArchive(fresh)->Compress(Bstr(L"").get(), Bstr(Path(L"src")).get(),
                                            MakeList(Texts{L"n.txt"}).get(), flags);
    };
    EXPECT_EQ(compress(CompressNewArchive), E_FAIL);
    EXPECT_FALSE(PathExists(fresh));
    // An empty file is a new archive too, and stays as it was.
    PutFile(fresh, "");
    EXPECT_EQ(compress(0), E_FAIL);
    EXPECT_EQ(GetFile(fresh), "");
}

TEST_F(Mends, AFailedCopyOrMoveFailsTheOperation) {
    // The folder is copied without the file, so its name alone would still be found.
    PutTree(Path(L"src"), {{L"sub\\z.txt", "z"}});
    {
        const File locked = File::OpenForReading(Path(L"src\\sub\\z.txt"));
        EXPECT_EQ(Compress(L"docs", {L"sub"}), E_FAIL);
    }
    EXPECT_TRUE(Runs().empty());
    PutFile(Path(L"out\\a.txt"), "mine");
    {
        const File locked = File::OpenForReading(Path(L"out\\a.txt"));
        EXPECT_EQ(Decompress(L"docs", Path(L"out"), {L"a.txt"}, ConfirmationOff), E_FAIL);
    }
    EXPECT_EQ(GetFile(Path(L"out\\a.txt")), "mine");
    EXPECT_TRUE(LeftNoWorkFolder());
}

TEST_F(Mends, AFileIsReplacedUnaskedOnlyWhenConfirmationIsOff) {
    PutFile(Path(L"out\\a.txt"), "mine");
    {
        DialogDriver driver;
        driver.ExpectAndPress(IDCANCEL);
        EXPECT_EQ(Decompress(L"docs", Path(L"out"), {L"a.txt"}), E_FAIL);
    }
    EXPECT_EQ(GetFile(Path(L"out\\a.txt")), "mine");
    EXPECT_TRUE(LeftNoWorkFolder());
    EXPECT_EQ(Decompress(L"docs", Path(L"out"), {L"a.txt"}, ConfirmationOff), S_OK);
    EXPECT_EQ(GetFile(Path(L"out\\a.txt")), "docs/a.txt");
}

TEST_F(Mends, ASelfExtractorForAnotherNameLeavesTheArchiversNameAlone) {
    PutFile(Path(L"x\\a.exe"), "mine");
    EXPECT_EQ(OpenArchive(archive_)->MakeSFX(Bstr(Path(L"x\\y.exe")).get(), 0), S_OK);
    EXPECT_EQ(GetTree(Path(L"x")), (Tree{{L"a.exe", "mine"}, {L"y.exe", "sfx"}}));
}

TEST_F(Mends, MasksReachEveryLevelOfTheTree) {
    PutArchive(archive_, {L"d/1/2/3/4/5/6/f.txt", L"e/f.txt"});
    DefineArchiver(false, L"[sar.Decompress]\r\nUseWildCard=1\r\n");
    ASSERT_EQ(Decompress(L"", Path(L"out"), {L"d", L"e"}), S_OK);
    const std::wstring command = LastCommand();
    EXPECT_EQ(command.substr(command.find(L"\" d ")),
              L"\" d d\\* d\\*\\* d\\*\\*\\* d\\*\\*\\*\\* d\\*\\*\\*\\*\\* d\\*\\*\\*\\*\\*\\* "
              L"d\\*\\*\\*\\*\\*\\*\\* e e\\* e\\*\\* e\\*\\*\\* e\\*\\*\\*\\* e\\*\\*\\*\\*\\*");
}

TEST_F(Mends, CompressingIntoAFolderWithAnEmptyListTakesTheWholeSource) {
    PutTree(Path(L"src"), {{L"sub\\z.txt", "z"}});
    ASSERT_EQ(Compress(L"docs", {}), S_OK);
    const std::wstring command = LastCommand();
    for (const wchar_t* name : {L" docs ", L" docs\\n.txt", L" docs\\sub ", L" docs\\sub\\z.txt"}) {
        EXPECT_NE(command.find(name), command.npos) << name;
    }
}

TEST_F(Mends, RenameRefusesANameThatIsNoneOrAnothers) {
    const auto rename = [&](const std::wstring& from, const std::wstring& to) {
        return OpenArchive(archive_)->Rename(Bstr(L"docs").get(), Bstr(from).get(), Bstr(to).get(),
                                             0);
    };
    for (const wchar_t* name : {L"", L"x\\y", L"x/y", L"..", L"b.txt", L"B.TXT"}) {
        EXPECT_EQ(rename(L"a.txt", name), E_FAIL) << testing::PrintToString(name);
    }
    EXPECT_EQ(rename(L"missing.txt", L"new.txt"), E_FAIL);
    EXPECT_TRUE(Runs().empty());
    // Only the case changes: the new name reaches the archiver as it was given.
    ASSERT_EQ(rename(L"a.txt", L"A.TXT"), S_OK);
    EXPECT_EQ(LastCommand(), L"r \"" + archive_ + L"\" \"docs/a.txt\" \"docs\\A.TXT\"");
    EXPECT_EQ(Paths(*OpenArchive(archive_), L"docs"), (Texts{L"docs\\A.TXT", L"docs\\b.txt"}));
    // So beyond ASCII, as the file system folds case.
    RewriteLater(archive_, {L"docs/b.txt", L"docs/Ω.txt"});
    ASSERT_EQ(rename(L"Ω.txt", L"ω.txt"), S_OK);
    Texts renamed = Paths(*OpenArchive(archive_), L"docs");
    std::ranges::sort(renamed);
    EXPECT_EQ(renamed, (Texts{L"docs\\b.txt", L"docs\\ω.txt"}));
    // An archiver that answers success and changes nothing has not renamed.
    DefineArchiver(false, L"[sar.Rename]\r\nCommandLine=ok\r\n");
    EXPECT_EQ(rename(L"b.txt", L"B.txt"), E_FAIL);
    EXPECT_EQ(rename(L"ω.txt", L"Ω.txt"), E_FAIL);
}

TEST_F(Mends, ANameNeverChangesTheCommand) {
    PutArchive(archive_, {L"%DIR%.txt", L"-rf", L"@list", L"/x", L"q\"uote", L"star*", L"ok.txt"});
    ASSERT_EQ(Decompress(L"", Path(L"out"), {L"%DIR%.txt"}), S_OK);
    EXPECT_EQ(LastCommand(), L"x \"" + archive_ + L"\" \"" + Path(L"out\\") + L"\" %DIR%.txt");
    for (const wchar_t* name : {L"-rf", L"@list", L"q\"uote", L"star*"}) {
        EXPECT_EQ(Remove(L"", {name}), E_FAIL) << testing::PrintToString(name);
    }
    EXPECT_EQ(Remove(L"", {}), E_FAIL);
    EXPECT_TRUE(Runs().empty());

    DefineArchiver(false, L"[sar.Remove]\r\nCommandLine=d \"%ARCHIVE%\" -- %FILENAMES%\r\n");
    ASSERT_EQ(Remove(L"", {L"-rf", L"@list"}), S_OK);
    EXPECT_EQ(LastCommand(), L"d \"" + archive_ + L"\" -- -rf @list");
}

TEST_F(Mends, EntriesThatClimbOutAreNotExtracted) {
    const Texts climbing = {L"../evil.txt", L"d/../../evil.txt", L"C:/evil.txt", L"//server/x"};
    for (size_t index = 0; index < climbing.size(); ++index) {
        const std::wstring& bad = climbing[index];
        PutArchive(archive_, {bad, L"d/good.txt"});
        const std::wstring out = Path(L"out\\" + std::to_wstring(index));
        EXPECT_EQ(Decompress(L"", out, {}), E_FAIL) << bad;
        EXPECT_TRUE(Runs().empty());
        EXPECT_EQ(Decompress(L"", out, {L"d\\good.txt"}), S_OK);
        EXPECT_EQ(Decompress(L"d", out, {L"good.txt"}), S_OK);
        EXPECT_EQ(Runs().size(), 2u);
        ClearLog();
    }
    EXPECT_FALSE(PathExists(PathBeside(L"evil.txt")));
}

// Archivers find entries by their raw names: a folder's name or its masks reach every raw name
// below it, and the Path of an entry that a later one replaced still reaches its raw name.
TEST_F(Mends, AnUnsafeEntryIsFoundBehindItsFolderAndBehindASafeOneOfItsPath) {
    struct Case {
        Texts entries;
        const wchar_t* selected;
    };
    const Case kCases[] = {
        {{L"d/../../evil.txt", L"d/good.txt"}, L"d"},
        {{L"../x.txt", L"x.txt"}, L"x.txt"},
        {{L"../a", L"a/b"}, L"a"},
        {{L"../a/b", L"a/"}, L"a"},
    };
    const wchar_t* kKeys[] = {L"", L"[sar.Decompress]\r\nUseWildCard=1\r\n",
                              L"[sar.Decompress]\r\nAutoRecursive=1\r\n"};
    for (const wchar_t* const& keys : kKeys) {
        DefineArchiver(false, keys);
        const std::wstring out = Path(L"out\\" + std::to_wstring(&keys - kKeys) + L"\\x");
        for (const Case& bad : kCases) {
            SCOPED_TRACE(testing::PrintToString(bad.entries) + testing::PrintToString(keys));
            PutArchive(archive_, bad.entries);
            EXPECT_EQ(Decompress(L"", out, {bad.selected}), E_FAIL);
            EXPECT_EQ(Decompress(L"", out, {}), E_FAIL);
            EXPECT_TRUE(Runs().empty());
        }
        PutArchive(archive_, {L"d/../../evil.txt", L"d/good.txt"});
        EXPECT_EQ(Decompress(L"d", out, {}), E_FAIL);
        EXPECT_EQ(Decompress(L"d", out, {L"good.txt"}, ConfirmationOff), S_OK);
        ClearLog();
    }
    EXPECT_FALSE(PathExists(PathBeside(L"evil.txt")));
    EXPECT_FALSE(PathExists(Path(L"evil.txt")));
    EXPECT_FALSE(PathExists(Path(L"x.txt")));
}

// "./a.txt" is "a.txt", and an entry such as "." or "a/.." stands for the root: it is no entry,
// and neither it nor a name of the caller's list becomes "everything".
TEST_F(Mends, EntriesOfDotsAreNormalisedAndNoneStandsForEverything) {
    PutArchive(archive_, {L".", L"./", L"./a.txt", L"x/./y.txt", L"a/..", L"..", L"/"});
    EXPECT_EQ(Paths(*OpenArchive(archive_)), (Texts{L"a.txt", L"x", L"x\\y.txt"}));
    for (const wchar_t* name : {L".", L"./", L"..", L"x\\..", L"\\", L"x\\..\\..\\a.txt"}) {
        EXPECT_EQ(Remove(L"", {name}), E_FAIL) << testing::PrintToString(name);
        EXPECT_EQ(Remove(L"x", {name}), E_FAIL) << testing::PrintToString(name);
    }
    EXPECT_EQ(Remove(L"x", {L"..\\a.txt"}), E_FAIL);
    EXPECT_TRUE(Runs().empty());
    // What climbs out reaches the archiver only through "everything", which is not extracted.
    EXPECT_EQ(Decompress(L"", Path(L"out"), {}), E_FAIL);
    EXPECT_TRUE(Runs().empty());
    ASSERT_EQ(Decompress(L"", Path(L"out"), {L"a.txt", L"x"}), S_OK);
    EXPECT_EQ(GetTree(Path(L"out")), (Tree{{L"a.txt", "./a.txt"}, {L"x\\y.txt", "x/./y.txt"}}));
    ClearLog();
    // Each entry once, in its raw form; the ones that stand for the root are not named.
    ASSERT_EQ(Remove(L"", {}), S_OK);
    EXPECT_EQ(LastCommand(), L"d \"" + archive_ + L"\" .\\a.txt x\\. x\\.\\y.txt");
}

// A folder entry's raw name may end in "/": names below it, and names with a blank, reach the
// command line as the C runtime reads them back.
TEST_F(Mends, NamesBelowAFolderAndNamesWithBlanksReadBackExactly) {
    PutArchive(archive_,
               {L"my docs/|0|0|0|0|0|0|d|folder", L"my docs/c.txt", L"docs/", L"top.txt"});
    DefineArchiver(false,
                   L"[sar.Decompress]\r\nAutoRecursive=1\r\nCommandLine=ok %FILENAMES%\r\n"
                   L"[sar.Compress]\r\nCommandLine=ok %FILENAMES%\r\n"
                   L"[sar.Rename]\r\nCommandLine=ok \"%OLDNAME%\" \"%NEWNAME%\"\r\n");
    const auto arguments = [&] {
        const std::wstring command = LastCommand();
        int count = 0;
        wchar_t** words = CommandLineToArgvW(command.c_str(), &count);
        const ScopeExit free([&] { LocalFree(words); });
        return words ? Texts(words + 1, words + count) : Texts();
    };
    // "ok" makes nothing, so each call fails; what it was told is what counts here. A folder's
    // name in quotes ends in no backslash, which either kind of parser would misread.
    EXPECT_EQ(Decompress(L"", Path(L"out"), {L"my docs", L"top.txt"}), E_FAIL);
    const std::wstring raw = LastCommand();
    EXPECT_EQ(raw, L"ok \"my docs\" top.txt");
    EXPECT_EQ(Compress(L"my docs", {L"n.txt"}), E_FAIL);
    EXPECT_EQ(arguments(), (Texts{L"my docs\\n.txt"}));
    EXPECT_EQ(Compress(L"docs", {L"n.txt"}), E_FAIL);
    EXPECT_EQ(arguments(), (Texts{L"docs\\n.txt"}));
    EXPECT_EQ(OpenArchive(archive_)->Rename(Bstr(L"my docs").get(), Bstr(L"c.txt").get(),
                                            Bstr(L"d.txt").get(), 0),
              E_FAIL);
    EXPECT_EQ(arguments(), (Texts{L"my docs/c.txt", L"my docs\\d.txt"}));
}

// The staging folder of Compress and the extraction folder of Decompress lie inside their work
// folders, whatever the inner folder or the names hold.
TEST_F(Mends, NoWorkLandsOutsideItsWorkFolder) {
    PutFile(Path(L"n.txt"), "mine");
    for (const wchar_t* inner : {L"..", L".\\..", L"docs\\..\\.."}) {
        EXPECT_EQ(Compress(inner, {L"n.txt"}), S_OK) << testing::PrintToString(inner);
        EXPECT_EQ(GetFile(Path(L"n.txt")), "mine");
        EXPECT_NE(GetFile(archive_).find("n.txt|3"), std::string::npos);
        EXPECT_EQ(Decompress(inner, Path(L"out"), {L"top.txt"}), S_OK);
        EXPECT_EQ(GetTree(Path(L"out")), (Tree{{L"top.txt", "top.txt"}}));
        EXPECT_TRUE(PathExists(archive_));
    }
    // From beside the source to beside the work folder.
    PutFile(PathBeside(L"n.txt"), "theirs");
    EXPECT_EQ(Compress(L"docs", {L"..\\..\\n.txt"}), E_FAIL);
    EXPECT_EQ(Compress(L"docs", {L".."}), E_FAIL);
    EXPECT_EQ(GetFile(Path(L"n.txt")), "mine");
    EXPECT_TRUE(LeftNoWorkFolder());
}

// Each file is looked for where the folder shows it, with the size that the listing gives, and as
// that file: a name such as con.txt is never taken for the device.
TEST_F(Mends, AnExtractionIsSeenWhereTheFolderShowsItWithItsSize) {
    PutArchive(archive_, {L"docs/a.txt|10", L"top.txt|7", L"e.txt|0"});
    EXPECT_EQ(Decompress(L"", Path(L"out"), {L"top.txt", L"e.txt"}), S_OK);
    EXPECT_EQ(Decompress(L"docs", Path(L"out"), {}), S_OK);
    EXPECT_EQ(GetTree(Path(L"out")),
              (Tree{{L"a.txt", "docs/a.txt"}, {L"e.txt", "e.txt"}, {L"top.txt", "top.txt"}}));

    RewriteLater(archive_, {L"docs/a.txt|11", L"top.txt|7"});
    EXPECT_EQ(Decompress(L"docs", Path(L"out2"), {}), E_FAIL);
    // A folder that the archive does not hold is nothing extracted.
    EXPECT_EQ(Decompress(L"none", Path(L"out2"), {}), E_FAIL);

    DefineArchiver(false, L"[sar.Decompress]\r\nCommandLine=ok\r\n");
    RewriteLater(archive_, {L"con.txt|3", L"d/aux.c|3"});
    EXPECT_EQ(Decompress(L"", Path(L"out3"), {}), E_FAIL);
    EXPECT_EQ(Decompress(L"d", Path(L"out4"), {}), E_FAIL);
    EXPECT_TRUE(LeftNoWorkFolder());
}

// An empty source folder would be the current folder of the process.
TEST_F(Mends, CompressingFromNoFolderRunsNothing) {
    for (const wchar_t* inner : {L"", L"docs"}) {
        EXPECT_EQ(OpenArchive(archive_)->Compress(Bstr(inner).get(), Bstr(L"").get(),
                                                  MakeList(Texts{}).get(), 0),
                  E_FAIL);
    }
    EXPECT_EQ(Decompress(L"", L"", {}), E_FAIL);
    EXPECT_TRUE(Runs().empty());
    EXPECT_TRUE(LeftNoWorkFolder());
}

// An archiver files what it adds under the names that it is sent, and a file on disk is staged
// at the Path that the folder shows. A folder whose raw name is that path on disk is named by its
// raw name; one whose raw name leads elsewhere cannot be added to: the raw "../d" would pack the
// user's own d\new.txt from beside the archive, and the Path would file the entry under a new
// folder "d" beside the one shown. The call fails before anything runs, and names the folder.
TEST_F(Mends, CompressingIntoAFolderSendsItsRawNameOnlyWhereItIsThePathOnDisk) {
    PutArchive(archive_, {L"../d/x.txt", L"./e/x.txt", L"F/g/x.txt"});
    PutFile(Path(L"d\\new.txt"), "mine");
    PutFile(Path(L"src\\new.txt"), "dropped");
    PutFile(Path(L"src\\d\\new.txt"), "dropped");
    const std::string held = GetFile(archive_);
    const auto failsNaming = [&](const wchar_t* inner, const wchar_t* name, const wchar_t* folder) {
        // From the plug-in itself, which says on this thread what failed.
        const Library library(LoadLibraryW(ModulePath(L"PackerBridge.qbp").c_str()));
        ASSERT_TRUE(library);
        ComPtr<IPlugin> plugin;
        ASSERT_EQ(FindExport<CreatePluginInstanceFunction>(library.get(),
                                                           "CreatePluginInstance")(plugin.put()),
                  S_OK);
        ComPtr<IArchive> archive;
        ASSERT_EQ(plugin->Open(Bstr(archive_).get(), archive.put()), S_OK);
        EXPECT_EQ(archive->Compress(Bstr(inner).get(), Bstr(Path(L"src")).get(),
                                    MakeList(Texts{name}).get(), 0),
                  E_FAIL)
            << folder;
        ComPtr<IErrorInfo> info;
        Bstr description;
        ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK) << folder;
        ASSERT_EQ(info->GetDescription(description.put()), S_OK);
        EXPECT_EQ(description.str(), folder);
        EXPECT_EQ(GetFile(archive_), held) << folder;
        EXPECT_TRUE(Runs().empty()) << folder;
        EXPECT_TRUE(LeftNoWorkFolder()) << folder;
    };
    failsNaming(L"d", L"new.txt", L"d");
    failsNaming(L"", L"d", L"d");

    ASSERT_EQ(Compress(L"e", {L"new.txt"}), S_OK);
    EXPECT_EQ(LastCommand(),
              L"a \"" + archive_ + L"\" \"" + Path(L"a.sar_tmp\\") + L"\" ./e\\new.txt");
    ASSERT_EQ(Compress(L"f\\g", {L"new.txt"}), S_OK);
    EXPECT_EQ(LastCommand(),
              L"a \"" + archive_ + L"\" \"" + Path(L"a.sar_tmp\\") + L"\" F/g\\new.txt");
    Texts paths = Paths(*OpenArchive(archive_));
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (Texts{L"F", L"F\\g", L"F\\g\\new.txt", L"F\\g\\x.txt", L"d", L"d\\x.txt",
                            L"e", L"e\\new.txt", L"e\\x.txt"}));
    EXPECT_EQ(GetFile(Path(L"d\\new.txt")), "mine");
    EXPECT_TRUE(LeftNoWorkFolder());
}

// The shell cannot delete a name that ends in a blank; the work folder goes all the same.
TEST_F(Mends, AWorkFolderGoesWhateverItsNamesEndIn) {
    PutArchive(archive_, {L"dir /a.txt", L"top.txt"});
    EXPECT_EQ(Compress(L"dir ", {L"n.txt"}), S_OK);
    EXPECT_TRUE(LeftNoWorkFolder());
}

TEST_F(Mends, AFolderWalkEndsAtACycle) {
    PutTree(Path(L"src"), {{L"sub\\f.txt", "f"}});
    Unix(L"ln -s .. loop", Path(L"src\\sub"));
    ASSERT_EQ(Compress(L"", {L"sub"}), S_OK);
    EXPECT_NE(LastCommand().find(L" sub\\f.txt"), std::wstring::npos);
}

}  // namespace
}  // namespace quillbox

namespace quillbox {
namespace {

class Scale : public Operations {
protected:
    Scale() { DefineArchiver(false, L"[sar.Remove]\r\nCommandLine=ok %FILENAMES%\r\n"); }
};

// Each name is found through an index. Names of one length that differ only at their ends make a
// search of the list for each name take a minute here, against a few seconds.
TEST_F(Scale, ListingAndFileListsGrowWithTheEntries) {
    const std::wstring folder(200, L'f');
    std::vector<std::wstring> lines;
    for (int i = 0; i < 20'000; ++i) {
        lines.push_back(Format(L"%s%03d/e%05d.txt|%d", folder, i / 100, i, i));
    }
    PutArchive(archive_, lines);
    const ULONGLONG start = GetTickCount64();
    const auto archive = OpenArchive(archive_);
    EXPECT_EQ(Paths(*archive).size(), 20'200u);
    ComPtr<ICompressedFileInfo> info;
    EXPECT_EQ(archive->get_FileInfo(Bstr(std::wstring(200, L'F') + L"199").get(),
                                    Bstr(L"E19999.TXT").get(), info.put()),
              S_OK);
    // "ok" removes nothing, which the fresh listing shows.
    ASSERT_EQ(Remove(L"", {}), E_FAIL);
    const std::wstring command = LastCommand();
    EXPECT_TRUE(command.starts_with(L"ok " + folder + L"000 " + folder + L"000\\e00000.txt "));
    EXPECT_TRUE(command.ends_with(L" " + folder + L"199\\e19999.txt"));
    EXPECT_LT(GetTickCount64() - start, 30'000u);
}

}  // namespace
}  // namespace quillbox

namespace quillbox {
namespace {

class Checking : public Operations {
protected:
    Checking() { DefineArchiver(); }

    Texts Checks() {
        Texts checks;
        for (const std::wstring& line : LogLines()) {
            if (line.starts_with(L"check|")) checks.push_back(line.substr(line.rfind(L'|') + 1));
        }
        ClearLog();
        return checks;
    }
};

TEST_F(Checking, ValidateAsksTheArchiverInTheModeOfItsFlags) {
    const auto archive = OpenArchive(archive_);
    ClearLog();
    VARIANT_BOOL valid = VARIANT_FALSE;
    for (const auto& [flags, mode] : {std::pair(0L, L"2"), std::pair(0x10000L, L"1"),
                                      std::pair(0x20000L, L"0"), std::pair(0x30000L, L"0")}) {
        EXPECT_EQ(archive->Validate(flags, &valid), S_OK);
        EXPECT_EQ(valid, VARIANT_TRUE);
        EXPECT_EQ(Checks(), Texts{mode}) << flags;
    }
    EXPECT_EQ(archive->Validate(0, nullptr), E_POINTER);
    PutArchive(archive_, {L"bad"});
    EXPECT_EQ(archive->Validate(0, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
}

TEST_F(Checking, AnOperationThatIsNotOfferedTouchesNothing) {
    Define(L"script",
           L"[Global]\r\nAvailableFormats=sar\r\nAvailableOperations=Enumerate\r\n"
           L"LibraryPath=" +
               ModulePath(L"ScriptArchiver.dll") +
               L"\r\nLibraryPrefix=Script\r\nCommandLine=ok\r\n");
    const auto archive = OpenArchive(archive_);
    VARIANT_BOOL valid;
    EXPECT_EQ(Decompress(L"docs", Path(L"out"), {}), E_NOTIMPL);
    EXPECT_EQ(Compress(L"docs", {}), E_NOTIMPL);
    EXPECT_EQ(archive->Validate(0, &valid), E_NOTIMPL);
    EXPECT_EQ(archive->MakeSFX(nullptr, 0), E_NOTIMPL);
    EXPECT_TRUE(Runs().empty());
    EXPECT_EQ(ListFolder(Path()).size(), 2u);
}

// The wait is the one that archiver programs are run with.
TEST(ArchiverProgram, AnExitCodeThatCannotBeReadIsAFailure) {
    const Handle process = StartProcess(
        {.program = JoinPath(GetSystemFolder(), L"cmd.exe"), .commandLine = L"cmd /c exit 0"});
    HANDLE waitOnly = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), process.get(), GetCurrentProcess(), &waitOnly,
                                SYNCHRONIZE, FALSE, 0));
    EXPECT_EQ(Try([&] { WaitForProcess(Handle(waitOnly)); }), E_FAIL);
    EXPECT_EQ(WaitForProcess(process), 0u);
}

TEST_F(Checking, SeveralThreadsReadOneArchive) {
    const auto archive = OpenArchive(archive_);
    const Texts before = {L"docs", L"docs\\a.txt", L"docs\\b.txt", L"top.txt"};
    const Texts after = {L"docs", L"docs\\a.txt", L"top.txt"};
    const auto read = [&](bool touch) {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, touch, writer = touch && i == 0] {
                const OleScope ole;
                for (int round = 0; round < 50; ++round) {
                    // While the file is rewritten, it may be found open, or half written: then a
                    // call may fail, but what succeeds is sound.
                    if (writer) Try([&] { PutArchive(archive_, {L"docs/a.txt", L"top.txt"}); });
                    ComPtr<ICompressedFileInfo> info;
                    const HRESULT found =
                        archive->get_FileInfo(Bstr(L"").get(), Bstr(L"top.txt").get(), info.put());
                    Bstr path;
                    if (found == S_OK) {
                        EXPECT_EQ(info->get_Path(path.put()), S_OK);
                        EXPECT_EQ(path.str(), L"top.txt");
                    } else {
                        EXPECT_TRUE(touch) << "a lookup failed with no change to the archive";
                    }
                    Texts paths;
                    if (SUCCEEDED(Try([&] { paths = Paths(*archive); }))) {
                        EXPECT_TRUE(std::ranges::includes(before, paths))
                            << testing::PrintToString(paths);
                    } else {
                        EXPECT_TRUE(touch) << "a listing failed with no change to the archive";
                    }
                }
            });
        }
    };
    // Readers alone always succeed.
    read(false);
    read(true);
    // Once the archive is still, every reader sees it whole.
    EXPECT_EQ(Paths(*OpenArchive(archive_)), after);
}

}  // namespace
}  // namespace quillbox

namespace quillbox {
namespace {

// Explorer and rundll32 run with current folders of their own, where anyone may have put a file.
class ArchiverFiles : public Operations {
protected:
    ArchiverFiles() {
        const std::string library = GetFile(ModulePath(L"ScriptArchiver.dll"));
        const std::string program = GetFile(ModulePath(L"ScriptArchiver.exe"));
        PutFile(ModulePath(L"pbd\\ScriptArchiver.dll"), library);
        PutFile(ModulePath(L"pbd\\tools\\Nested.dll"), library);
        PutFile(ModulePath(L"pbd\\ScriptArchiver.exe"), program);
        PutFile(ModulePath(L"pbd\\tools\\Nested.exe"), program);
        // The helper process runs in the module's folder, this process in "current".
        for (const std::wstring& folder : {ModulePath(), Path(L"current")}) {
            PutFile(JoinPath(folder, L"Planted.dll"), library);
            PutFile(JoinPath(folder, L"Planted.exe"), program);
        }
        SetCurrentDirectoryW(Path(L"current").c_str());
        // Explorer's own folder is the Windows folder; the helper's is the system folder.
        for (const wchar_t* extension : {L".dll", L".exe"}) {
            const std::string& file = extension == std::wstring_view(L".dll") ? library : program;
            PutFile(WindowsFile(extension), file);
            PutFile(Path(L"on path\\OnPath") + extension, file);
        }
        path_ = GetEnvironment(L"PATH");
        SetEnvironmentVariableW(L"PATH", (path_ + L";relative;" + Path(L"on path")).c_str());
    }
    ~ArchiverFiles() override {
        SetCurrentDirectoryW(L"C:\\");
        SetEnvironmentVariableW(L"PATH", path_.c_str());
        for (const wchar_t* extension : {L".dll", L".exe"}) {
            DeleteFileW(WindowsFile(extension).c_str());
        }
    }

    static std::wstring WindowsFile(const wchar_t* extension) {
        wchar_t windows[MAX_PATH];
        GetWindowsDirectoryW(windows, MAX_PATH);
        return JoinPath(windows, std::wstring(L"InWindows") + extension);
    }
    static std::wstring GetEnvironment(const wchar_t* name) {
        std::wstring value(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
        value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
        return value;
    }

    std::wstring path_;

    void DefineFiles(const std::wstring& library, const std::wstring& program) {
        std::wstring text =
            L"[Global]\r\nAvailableFormats=sar\r\nAvailableOperations=Enumerate;Decompress\r\n"
            L"LibraryPrefix=Script\r\nLibraryPath=" +
            library + L"\r\n[.Decompress]\r\nCommandLine=x \"%ARCHIVE%\" \"%DIR%\" %FILENAMES%\r\n";
        if (!program.empty()) {
            text += L"ModuleType=Executable\r\nExecutablePath=" + program + L"\r\n";
        }
        Define(L"files", text);
    }
};

TEST_F(ArchiverFiles,
       ABareNameIsFoundBesideTheDefinitionOrWhereTheSystemLooksButNotInTheCurrentFolder) {
    struct Case {
        const wchar_t* library;
        const wchar_t* program;
        bool works;
    };
    const Case kCases[] = {
        {L"ScriptArchiver.dll", L"", true},
        {L"tools\\Nested.dll", L"", true},
        {L"tools/../ScriptArchiver.dll", L"", true},
        {L"Planted.dll", L"", false},
        {L"ScriptArchiver.dll", L"ScriptArchiver.exe", true},
        {L"ScriptArchiver.dll", L"tools\\Nested.exe", true},
        {L"ScriptArchiver.dll", L"Planted.exe", false},
        // Where the system looks in every process.
        {L"InWindows.dll", L"", true},
        {L"OnPath.dll", L"", true},
        {L"ScriptArchiver.dll", L"InWindows.exe", true},
        {L"ScriptArchiver.dll", L"OnPath.exe", true},
    };
    int run = 0;
    for (const Case& test : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(test.library) + L" " + test.program));
        DefineFiles(test.library, test.program);
        // An archive of its own each time, which no cached listing stands for.
        const std::wstring path = Path(Format(L"a%d.sar", ++run));
        PutArchive(path, {L"docs/a.txt", L"top.txt"});
        const std::wstring out = Path(Format(L"out%d", run));
        if (*test.program) {
            const auto archive = OpenArchive(path);
            EXPECT_EQ(SUCCEEDED(archive->Decompress(Bstr(L"").get(), Bstr(out).get(),
                                                    MakeList(Texts{L"top.txt"}).get(), 0)),
                      test.works);
            const Tree expected = test.works ? Tree{{L"top.txt", "top.txt"}} : Tree{};
            EXPECT_EQ(PathExists(out) ? GetTree(out) : Tree{}, expected);
        } else {
            Texts paths;
            Try([&] { paths = Paths(*OpenArchive(path)); });
            EXPECT_EQ(paths == (Texts{L"docs", L"docs\\a.txt", L"top.txt"}), test.works);
        }
    }
    // Neither copy in a current folder ever ran.
    EXPECT_FALSE(PathExists(Path(L"current\\archiver.log")));
    EXPECT_FALSE(PathExists(ModulePath(L"archiver.log")));
}

}  // namespace
}  // namespace quillbox

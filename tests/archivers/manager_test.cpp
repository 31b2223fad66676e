// The default archiver as Explorer reaches it: a registered copy of dist/, in a folder whose name
// holds a space and Japanese, opened through the Manager from another current folder, over
// archives that other tools made and check. The module is loaded as Explorer has it, so every
// change runs in the helper process.

#include "common/archives.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/variant.h"
#include "support/installation.h"
#include "support/programs.h"

namespace quillbox {
namespace {

using Texts = std::vector<std::wstring>;

// Holds one entry's values as the archiver reports them. The zero defaults also answer for a name
// that is missing: `infos[name]` on the map inserts an all-zero Info instead of failing.
struct Info {
    LONG size = 0;
    LONG crc = 0;
    LONG attributes = 0;
    DATE time = 0;
};

// Computes the CRC-32 that zip and 7z store, with a start value of 0. ntdll is loaded in every
// Windows process, so the handle needs no LoadLibrary, and the static pointer means the export is
// looked up once.
DWORD Crc(std::string_view bytes) {
    static auto* compute = FindExport<DWORD WINAPI(DWORD, const void*, DWORD)>(
        GetModuleHandleW(L"ntdll"), "RtlComputeCrc32");
    return compute(0, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// 2021-03-04 05:06:08 local time, as the tools stamp the files below.
const wchar_t kStamp[] = L"find . -exec touch -h -d '2021-03-04 05:06:08' {} +";
// Gives the same moment as kStamp in the form get_CompressedTime reports. The third field is the
// day of the week, not the day. The even second matters: zip and cabinet times in DOS form count
// in steps of two seconds, so an odd one could not come back equal.
DATE StampTime() {
    SYSTEMTIME stamp{2021, 3, 0, 4, 5, 6, 8, 0};
    DATE time = 0;
    SystemTimeToVariantTime(&stamp, &time);
    return time;
}

// 5000 + 5 = 5005 bytes, the size the tests expect below. The distinct ending makes a cut or
// repeated run visible when contents are compared.
const std::string kInner = std::string(5000, 'x') + "inner";

// Gives each test a fresh "src" tree of six entries, counting the folders "docs" and "void". Tools
// run inside "src" and write to "..", so their archives land directly under Path().
class ThroughTheManager : public InstalledTest {
protected:
    ThroughTheManager() {
        // The folder must exist before it can become current. With the current folder elsewhere, a
        // relative path resolved by mistake would miss the test's files.
        CreateDirectories(PathBeside(L"elsewhere"));
        SetCurrentDirectoryW(PathBeside(L"elsewhere").c_str());
        // Files at the root and in a folder, an empty file and an empty folder.
        PutTree(Path(L"src"), {{L"root.txt", "at the root\n"},
                               {L"empty.txt", ""},
                               {L"docs\\inner.txt", kInner},
                               {L"docs\\gone.txt", "to be removed"},
                               {L"void\\", ""}});
        // Stamping comes after PutTree, because creating a file inside a folder updates that
        // folder's time. Only root.txt loses its write permission, so inner.txt can serve as the
        // writable counterpart.
        Unix(std::wstring(kStamp) + L" && chmod a-w root.txt", Path(L"src"));
    }
    // Windows keeps a process's current folder open, which blocks its deletion. This body runs
    // before the base class destructor, so the folder is released by then.
    ~ThroughTheManager() override { SetCurrentDirectoryW(L"C:\\"); }

    // Lists the whole archive from its root as one flat map, keyed by the full inner path with
    // backslashes, such as "docs\inner.txt". Two entries with the same path collapse into one, so
    // a duplicate shows up as a smaller count.
    static std::map<std::wstring, Info> Infos(IArchive& archive) {
        SafeArray entries;
        Check(archive.Enumerate(Bstr(L"").get(), 0, entries.put()));
        std::map<std::wstring, Info> infos;
        for (const auto& entry : ListObjects<ICompressedFileInfo>(entries.get())) {
            Bstr path;
            Info info;
            Check(entry->get_Path(path.put()));
            Check(entry->get_OriginalSize(&info.size));
            Check(entry->get_CRC(&info.crc));
            Check(entry->get_Attributes(&info.attributes));
            Check(entry->get_CompressedTime(&info.time));
            infos[path.str()] = info;
        }
        return infos;
    }

    // Names are relative to `inner`, the folder within the archive, and so is what lands in `out`.
    // An empty list takes everything in that folder. The HRESULT is returned unchecked so that
    // tests can expect failure as well. The temporaries live until the call returns, which keeps
    // their raw pointers valid.
    static HRESULT Decompress(IArchive& archive, const std::wstring& inner, const std::wstring& out,
                              const Texts& names) {
        return archive.Decompress(Bstr(inner).get(), Bstr(out).get(), MakeList(names).get(), 0);
    }

    // A call that fails and a call that succeeds but reports the archive as bad both count as
    // invalid.
    static bool IsValid(IArchive& archive, LONG flags = ValidateFull) {
        VARIANT_BOOL valid = VARIANT_FALSE;
        return SUCCEEDED(archive.Validate(flags, &valid)) && valid == VARIANT_TRUE;
    }

    static uint64_t WriteTime(const std::wstring& path) {
        return File::OpenForReading(path, FILE_SHARE_READ).LastWriteTime();
    }
};

struct Made {
    const wchar_t* file;
    // Run in "src"; makes ..\<file>.
    const wchar_t* command;
    // Whether the reported CRC can be compared with Crc(). Tar and ISO keep no CRC of a file's
    // contents, and LZH keeps a 16-bit one.
    bool hasCrc;
    // Whether the missing write permission on root.txt is expected back as the read-only
    // attribute.
    bool keepsPermissions;
};

TEST_F(ThroughTheManager, ListsExtractsAndChecksWhatOtherToolsMade) {
    const Made kTools[] = {
        {L"a.zip", L"zip -qr ../a.zip .", true, true},
        {L"a.tar", L"bsdtar -cf ../a.tar root.txt empty.txt docs void", false, true},
        {L"a.7z", L"bsdtar --format 7zip -cf ../a.7z root.txt empty.txt docs void", true, true},
        {L"a.lzh", L"jlha a ../a.lzh root.txt empty.txt docs void", false, false},
        {L"a.iso", L"bsdtar --format iso9660 -cf ../a.iso root.txt empty.txt docs void", false,
         false},
    };
    for (const Made& tool : kTools) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(tool.file)));
        Unix(tool.command, Path(L"src"));
        const auto archive = OpenArchive(Path(tool.file));
        auto infos = Infos(*archive);
        // The count has to be checked before the lookups below, since `infos[...]` would add any
        // missing name and change it.
        EXPECT_EQ(infos.size(), 6u);
        const Info& inner = infos[L"docs\\inner.txt"];
        EXPECT_EQ(inner.size, 5005);
        if (tool.hasCrc) {
            EXPECT_EQ(static_cast<DWORD>(inner.crc), Crc(kInner));
        }
        EXPECT_EQ(inner.time, StampTime());
        EXPECT_EQ(inner.attributes & FILE_ATTRIBUTE_DIRECTORY, 0);
        // "at the root" is 11 characters, and the newline makes 12.
        EXPECT_EQ(infos[L"root.txt"].size, 12);
        EXPECT_EQ(infos[L"empty.txt"].size, 0);
        EXPECT_NE(infos[L"void"].attributes & FILE_ATTRIBUTE_DIRECTORY, 0);
        EXPECT_NE(infos[L"docs"].attributes & FILE_ATTRIBUTE_DIRECTORY, 0);
        if (tool.keepsPermissions) {
            EXPECT_NE(infos[L"root.txt"].attributes & FILE_ATTRIBUTE_READONLY, 0);
            EXPECT_EQ(inner.attributes & FILE_ATTRIBUTE_READONLY, 0);
        }

        // Everything, at the root.
        const std::wstring all = Path(L"all-" + std::wstring(tool.file));
        // Naming a folder brings its contents along, and naming "void" brings back an empty
        // folder, so the result can equal "src" entirely.
        ASSERT_EQ(Decompress(*archive, L"", all, {L"root.txt", L"empty.txt", L"docs", L"void"}),
                  S_OK);
        EXPECT_EQ(GetTree(all), GetTree(Path(L"src")));
        // The trees compare names and contents only, so the restored time is checked separately,
        // against the source file itself.
        EXPECT_EQ(WriteTime(JoinPath(all, L"docs\\inner.txt")),
                  WriteTime(Path(L"src\\docs\\inner.txt")));
        // One file of an inner folder lands without its folder.
        const std::wstring some = Path(L"some-" + std::wstring(tool.file));
        ASSERT_EQ(Decompress(*archive, L"docs", some, {L"inner.txt"}), S_OK);
        EXPECT_EQ(GetTree(some), (Tree{{L"inner.txt", kInner}}));
        EXPECT_TRUE(IsValid(*archive));
        EXPECT_TRUE(IsValid(*archive, ValidateBasic));
    }

    // A cabinet holds no folders of its own.
    Unix(L"gcab -c ../a.cab root.txt docs/inner.txt", Path(L"src"));
    const auto cabinet = OpenArchive(Path(L"a.cab"));
    const auto infos = Infos(*cabinet);
    ASSERT_TRUE(infos.contains(L"docs\\inner.txt"));
    EXPECT_EQ(infos.at(L"docs\\inner.txt").size, 5005);
    EXPECT_EQ(infos.at(L"docs\\inner.txt").time, StampTime());
    // "docs" works as the inner folder although the cabinet has no entry for it; it exists only as
    // part of the file's path.
    ASSERT_EQ(Decompress(*cabinet, L"docs", Path(L"cab"), {L"inner.txt"}), S_OK);
    EXPECT_EQ(GetTree(Path(L"cab")), (Tree{{L"inner.txt", kInner}}));
    EXPECT_TRUE(IsValid(*cabinet));
}

struct Writable {
    const wchar_t* archive;
    // Prints the names that the archive holds, one a line, folders ending in "/".
    const wchar_t* list;
    bool hasCrc;
};

TEST_F(ThroughTheManager, CreatesAddsRemovesAndRenamesWhatOtherToolsThenRead) {
    const Writable kFormats[] = {
        {L"new.zip", L"unzip -Z1 new.zip", true},
        {L"new.7z", L"bsdtar -tf new.7z", true},
        {L"new.tar", L"bsdtar -tf new.tar", false},
    };
    PutFile(Path(L"more\\added.txt"), "added");
    // In Shift-JIS the second byte of both 表 and ソ is 0x5C, the backslash. A name passed through
    // that code page and handled byte by byte would be split into folders.
    PutFile(Path(L"more\\表ソ.txt"), "table");
    for (const Writable& format : kFormats) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(format.archive)));
        const std::wstring path = Path(format.archive);
        // An empty file is a new archive.
        PutFile(path, "");
        // Opens the archive anew for each addition, so every step works from what the previous one
        // wrote to disk.
        const auto compress = [&](const std::wstring& inner, const std::wstring& folder,
                                  const Texts& names) {
            return OpenArchive(path)->Compress(Bstr(inner).get(), Bstr(folder).get(),
                                               MakeList(names).get(), 0);
        };
        ASSERT_EQ(compress(L"", Path(L"src"), {L"root.txt", L"empty.txt", L"docs", L"void"}), S_OK);
        // Adds to a folder that is already in the archive; the files put there by the first call
        // must survive.
        ASSERT_EQ(compress(L"docs", Path(L"more"), {L"added.txt"}), S_OK);
        ASSERT_EQ(compress(L"", Path(L"more"), {L"表ソ.txt"}), S_OK);
        ASSERT_EQ(
            OpenArchive(path)->Remove(Bstr(L"docs").get(), MakeList(Texts{L"gone.txt"}).get(), 0),
            S_OK);
        ASSERT_EQ(OpenArchive(path)->Rename(Bstr(L"docs").get(), Bstr(L"inner.txt").get(),
                                            Bstr(L"renamed file.txt").get(), 0),
                  S_OK);
        ASSERT_EQ(
            OpenArchive(path)->Rename(Bstr(L"").get(), Bstr(L"void").get(), Bstr(L"空").get(), 0),
            S_OK);

        // The sed drops the "/" after folder names, so the lists compare as plain names. gone.txt
        // must be absent, and inner.txt must appear only under its new name.
        EXPECT_EQ(
            Unix(std::wstring(format.list) + L" | sed 's,/$,,' | sort", Path()),
            "docs\ndocs/added.txt\ndocs/renamed file.txt\nempty.txt\nroot.txt\n空\n表ソ.txt\n");
        const std::wstring check = Path(L"check-" + std::wstring(format.archive));
        CreateDirectories(check);
        Unix(Format(L"bsdtar -xf ../%s", format.archive), check);
        EXPECT_EQ(GetTree(check), (Tree{{L"root.txt", "at the root\n"},
                                        {L"empty.txt", ""},
                                        {L"docs\\renamed file.txt", kInner},
                                        {L"docs\\added.txt", "added"},
                                        {L"表ソ.txt", "table"},
                                        {L"空\\", ""}}));
        // `%Y` is the modification time in whole seconds: renaming an entry must not restamp it.
        EXPECT_EQ(Unix(L"stat -c %Y 'docs/renamed file.txt'", check),
                  Unix(L"stat -c %Y docs/inner.txt", Path(L"src")));

        const auto archive = OpenArchive(path);
        EXPECT_TRUE(IsValid(*archive));
        auto infos = Infos(*archive);
        if (format.hasCrc) {
            EXPECT_EQ(static_cast<DWORD>(infos[L"docs\\renamed file.txt"].crc), Crc(kInner));
        }
        EXPECT_EQ(infos[L"docs\\renamed file.txt"].time, StampTime());
        EXPECT_NE(infos[L"空"].attributes & FILE_ATTRIBUTE_DIRECTORY, 0);
    }
    // Runs after all three formats, so a temporary file left by any of the changes would be found
    // here.
    EXPECT_EQ(ListFolder(Path(), L"*_tmp*").size(), 0u);
}

TEST_F(ThroughTheManager, MakesASelfExtractorOfA7zArchiveThatRunsAndExtracts) {
    Unix(
        L"bsdtar --format 7zip -cf ../a.7z root.txt empty.txt docs void && zip -q ../a.zip "
        L"root.txt",
        Path(L"src"));
    // Nothing in the test creates the "sfx" folder, so MakeSFX has to.
    ASSERT_EQ(OpenArchive(Path(L"a.7z"))->MakeSFX(Bstr(Path(L"sfx\\self.exe")).get(), 0), S_OK);
    const std::wstring program = Path(L"sfx\\self.exe");
    // The program still opens as an archive, with the executable code in front of the 7z data.
    EXPECT_TRUE(IsValid(*OpenArchive(program)));
    // `-y` answers every prompt, so the run cannot wait for input. The quotes enclose the whole
    // `-o` switch because the path holds a space.
    const ProgramResult ran =
        RunProgram(Format(L"\"%s\" -y \"-o%s\"", program, Path(L"out")), Path());
    EXPECT_EQ(ran.exitCode, 0u) << ran.output;
    EXPECT_EQ(GetTree(Path(L"out")), GetTree(Path(L"src")));
    // Only a 7z archive becomes one.
    EXPECT_TRUE(FAILED(OpenArchive(Path(L"a.zip"))->MakeSFX(Bstr(Path(L"sfx\\zip.exe")).get(), 0)));
    EXPECT_FALSE(PathExists(Path(L"sfx\\zip.exe")));
}

TEST_F(ThroughTheManager, TruncatedAndCorruptedArchivesFailWithoutACrashOrAHang) {
    // Stored without compression, 40000 bytes put offset 20000 well inside the file's data. The
    // 'X' written there breaks only the CRC and leaves the zip structure whole, while cutting at
    // 30000 removes the central directory at the end.
    PutFile(Path(L"src\\data.bin"), std::string(40000, 'd'));
    Unix(
        L"zip -q0 ../stored.zip data.bin && cp ../stored.zip ../damaged.zip && "
        L"printf 'X' | dd of=../damaged.zip bs=1 seek=20000 conv=notrunc status=none && "
        L"head -c 30000 ../stored.zip >../truncated.zip && "
        L"bsdtar --format 7zip -cf ../a.7z data.bin && head -c 100 ../a.7z >../truncated.7z && "
        L"bsdtar -cf ../a.tar data.bin && head -c 20000 ../a.tar >../truncated.tar && "
        L"echo 'just some text' >../text.zip",
        Path(L"src"));
    for (const wchar_t* name :
         {L"damaged.zip", L"truncated.zip", L"truncated.7z", L"truncated.tar", L"text.zip"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        ComPtr<IArchive> archive;
        // Refusing to open is an acceptable result for a broken archive. One that does open must
        // then fail both validation and extraction.
        if (FAILED(Try([&] { archive = OpenArchive(Path(name)); }))) continue;
        EXPECT_FALSE(IsValid(*archive));
        const std::wstring out = Path(L"out-" + std::wstring(name));
        EXPECT_TRUE(FAILED(Decompress(*archive, L"", out, {L"data.bin"})));
        // What could not be extracted sound is not left as if it were.
        EXPECT_FALSE(PathExists(JoinPath(out, L"data.bin")));
    }
}

// Its first part opens a split archive; without one of the others it does not open.
TEST_F(ThroughTheManager, OpensASplitArchiveFromItsFirstPartWhenEveryPartIsThere) {
    Unix(
        L"bsdtar --format 7zip -cf - root.txt empty.txt docs void | "
        L"split -b 300 -d -a 3 --numeric-suffixes=1 - ../s.7z. && "
        L"mkdir ../gap && cp ../s.7z.* ../gap && rm ../gap/s.7z.002",
        Path(L"src"));
    // At 300 bytes a part, the archive must reach a third one; otherwise the removed .002 would be
    // the last part and not a gap in the middle.
    ASSERT_TRUE(PathExists(Path(L"s.7z.003")));
    const auto archive = OpenArchive(Path(L"s.7z.001"));
    EXPECT_EQ(Infos(*archive)[L"docs\\inner.txt"].size, 5005);
    EXPECT_TRUE(IsValid(*archive));
    ASSERT_EQ(Decompress(*archive, L"", Path(L"out"), {}), S_OK);
    EXPECT_EQ(GetTree(Path(L"out")), GetTree(Path(L"src")));

    ComPtr<IArchive> gap;
    // Calls the Manager directly to see the result of Open itself. Comparing with S_OK also
    // accepts a success code such as S_FALSE as not opened.
    EXPECT_NE(CreateManager()->Open(Bstr(Path(L"gap\\s.7z.001")).get(), gap.put()), S_OK);
}

// A "." component is no part of a name; commands still reach 7-Zip with the names it holds.
TEST_F(ThroughTheManager, ATarOfTheCurrentFolderListsItsNamesAtTheRoot) {
    PutTree(Path(L"dot"), {{L"a.txt", "a"}, {L"sub\\b.txt", "b"}});
    Unix(L"tar cf ../dot.tar .", Path(L"dot"));
    // Makes sure that tar really stored the "./" prefixes, including an entry for "./" itself;
    // without them the test would prove nothing.
    ASSERT_EQ(Unix(L"bsdtar -tf dot.tar | sort", Path()), "./\n./a.txt\n./sub/\n./sub/b.txt\n");
    const auto archive = OpenArchive(Path(L"dot.tar"));
    Texts paths;
    for (const auto& [path, info] : Infos(*archive)) paths.push_back(path);
    // The map iterates in sorted order, so the list can be compared directly. The "./" entry
    // yields no path at all.
    EXPECT_EQ(paths, (Texts{L"a.txt", L"sub", L"sub\\b.txt"}));
    ASSERT_EQ(Decompress(*archive, L"", Path(L"out"), {}), S_OK);
    EXPECT_EQ(GetTree(Path(L"out")), GetTree(Path(L"dot")));
    ASSERT_EQ(Decompress(*archive, L"sub", Path(L"one"), {L"b.txt"}), S_OK);
    EXPECT_EQ(GetTree(Path(L"one")), (Tree{{L"b.txt", "b"}}));
    // "a.txt" has to find the stored "./a.txt", and the names that remain must keep their prefix.
    ASSERT_EQ(archive->Remove(Bstr(L"").get(), MakeList(Texts{L"a.txt"}).get(), 0), S_OK);
    EXPECT_EQ(Unix(L"bsdtar -tf dot.tar | sort", Path()), "./\n./sub/\n./sub/b.txt\n");
}

// Names that 7-Zip would make elsewhere than the folder shows them: extraction fails before it
// writes anything, and what has a name of its own is still made under it.
TEST_F(ThroughTheManager, HostileNamesAreMadeWhereTheFolderShowsThemOrNotAtAll) {
    // Each entry's content is its own stored name, so a file found on disk tells which entry it
    // came from.
    Unix(
        L"python3 -c \"import zipfile; z = zipfile.ZipFile('hostile.zip', 'w'); "
        L"[z.writestr(n, n) for n in ('../x.txt', 'x.txt', 'd/../../e.txt', 'd/f.txt')]\"",
        Path());
    ASSERT_EQ(Unix(L"unzip -Z1 hostile.zip", Path()), "../x.txt\nx.txt\nd/../../e.txt\nd/f.txt\n");
    const auto archive = OpenArchive(Path(L"hostile.zip"));
    const auto infos = Infos(*archive);
    // Each ".." component is shown as "_": "../x.txt" becomes "_\x.txt", and "d/../../e.txt"
    // becomes "d\_\_\e.txt".
    EXPECT_TRUE(infos.contains(L"_\\x.txt"));
    EXPECT_TRUE(infos.contains(L"d\\_\\_\\e.txt"));
    // Every selection here reaches at least one entry with "..", whether by name, through a folder
    // that contains it, or by taking everything. "d" fails as a whole even though d/f.txt is
    // harmless.
    for (const auto& [inner, names] : {std::pair<std::wstring, Texts>{L"", {}},
                                       {L"", {L"_\\x.txt"}},
                                       {L"", {L"d"}},
                                       {L"d", {}},
                                       {L"d\\_", {L"_"}}}) {
        SCOPED_TRACE(testing::PrintToString(inner) + testing::PrintToString(names));
        EXPECT_TRUE(FAILED(Decompress(*archive, inner, Path(L"out"), names)));
        EXPECT_TRUE(ListFolder(Path(L"out")).empty());
    }
    // x.txt shares its last component with "../x.txt", and the content "x.txt" proves that the
    // right one was extracted. "d\f.txt" is named from the root, so it keeps its folder.
    ASSERT_EQ(Decompress(*archive, L"", Path(L"out"), {L"x.txt", L"d\\f.txt"}), S_OK);
    EXPECT_EQ(GetTree(Path(L"out")), (Tree{{L"x.txt", "x.txt"}, {L"d\\f.txt", "d/f.txt"}}));
    // From "out", both "../x.txt" and "d/../../e.txt" would resolve to the folder above it, which
    // is Path().
    EXPECT_FALSE(PathExists(Path(L"x.txt")));
    EXPECT_FALSE(PathExists(Path(L"e.txt")));
    EXPECT_FALSE(PathExists(PathBeside(L"x.txt")));
    EXPECT_FALSE(PathExists(PathBeside(L"e.txt")));
}

TEST_F(ThroughTheManager, ARenameThatChangesOnlyTheCaseRenames) {
    Unix(L"zip -q ../case.zip root.txt docs/inner.txt", Path(L"src"));
    const auto archive = OpenArchive(Path(L"case.zip"));
    // Windows treats the two names as equal, so a check for an existing target that ignores case
    // would find the entry itself. The second rename uses the same object, after the first has
    // changed the archive.
    ASSERT_EQ(archive->Rename(Bstr(L"").get(), Bstr(L"root.txt").get(), Bstr(L"ROOT.txt").get(), 0),
              S_OK);
    ASSERT_EQ(
        archive->Rename(Bstr(L"docs").get(), Bstr(L"inner.txt").get(), Bstr(L"Inner.TXT").get(), 0),
        S_OK);
    EXPECT_EQ(Unix(L"unzip -Z1 case.zip | sort", Path()), "ROOT.txt\ndocs/Inner.TXT\n");
}

TEST_F(ThroughTheManager, NamesThatStartLikeSwitchesReachTheArchiverAsNames) {
    PutTree(Path(L"names"), {{L"-dash.txt", "dash"}, {L"@at.txt", "at"}});
    Unix(L"zip -qr ../names.zip -- -dash.txt @at.txt", Path(L"names"));
    const auto archive = OpenArchive(Path(L"names.zip"));
    // On a 7-Zip command line, a leading "-" marks a switch and a leading "@" a file that lists
    // names. Both must arrive here as plain names.
    ASSERT_EQ(Decompress(*archive, L"", Path(L"out"), {L"-dash.txt", L"@at.txt"}), S_OK);
    EXPECT_EQ(GetTree(Path(L"out")), (Tree{{L"-dash.txt", "dash"}, {L"@at.txt", "at"}}));
    // The new name starts with a dash too, so the target of a rename is covered as well as its
    // source.
    ASSERT_EQ(archive->Rename(Bstr(L"").get(), Bstr(L"@at.txt").get(), Bstr(L"-at.txt").get(), 0),
              S_OK);
    ASSERT_EQ(archive->Remove(Bstr(L"").get(), MakeList(Texts{L"-dash.txt"}).get(), 0), S_OK);
    EXPECT_EQ(Unix(L"unzip -Z1 names.zip", Path()), "-at.txt\n");
}

}  // namespace
}  // namespace quillbox

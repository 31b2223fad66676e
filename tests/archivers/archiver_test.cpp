// The default archiver, driven through its exports as an archiver bridge drives it, over archives
// that other tools made and check.

#include <cstring>
#include <thread>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/owners.h"
#include "sevenzip/archiver_interface.h"
#include "support/dialog_driver.h"
#include "support/installation.h"
#include "support/programs.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace quillbox {
namespace {

using sevenarc::EntryRecord;

// One entry as the exports report it, the name in code page 932.
struct Listed {
    // This name comes from the GetFileName export, while recordName below comes from the record
    // that the find calls fill in. Both are kept, so that a test can compare them.
    std::string name;
    DWORD size;
    DWORD packedSize;
    DWORD crc;
    int attributes;
    // An empty file is expected to report 1000 here, not 0.
    WORD ratio;
    // Date and time are packed as in DOS directory entries, and compared with kDosDate and
    // kDosTime.
    WORD date;
    WORD time;
    std::string method;
    std::string recordName;
};

// The exports, bound by name from the copy of the DLL that the test installs.
class Archiver {
public:
    // LoadLibraryA takes the path in the ANSI code page, so the path must be convertible: value()
    // throws when ToMultiByte gives nothing.
    explicit Archiver(const std::wstring& path)
        : library_(LoadLibraryA(ToMultiByte(path).value().c_str())) {
        // Checked before the binds below, since each of them looks its export up in this module.
        Require(library_);
        // The main entry is exported under the bare prefix, so its name here is empty: "" binds
        // SevenArc, and "CheckArchive" binds SevenArcCheckArchive.
        Bind(main_, "");
        Bind(check_, "CheckArchive");
        Bind(open_, "OpenArchive");
        Bind(close_, "CloseArchive");
        Bind(findFirst_, "FindFirst");
        Bind(findNext_, "FindNext");
        Bind(fileName_, "GetFileName");
        Bind(method_, "GetMethod");
        Bind(originalSize_, "GetOriginalSize");
        Bind(compressedSize_, "GetCompressedSize");
        Bind(ratio_, "GetRatio");
        Bind(date_, "GetDate");
        Bind(time_, "GetTime");
        Bind(crc_, "GetCRC");
        Bind(attribute_, "GetAttribute");
    }

    // Nothing when OpenArchive refuses the file.
    std::optional<std::vector<Listed>> List(const std::wstring& archive) const {
        const HANDLE handle = open_(nullptr, Ansi(archive).c_str(), 0x08802202);
        // A refused file gives nullopt, while an archive that opens and holds no entries gives an
        // empty vector. Callers can thus tell the two apart.
        if (!handle) return std::nullopt;
        std::vector<Listed> entries;
        EntryRecord record{};
        // Zero from FindFirst or FindNext means that an entry was found; another value ends the
        // loop. The getters below take no entry, just the handle, so they speak of the entry found
        // last and have to be read before FindNext moves on.
        for (int found = findFirst_(handle, "*", &record); found == 0;
             found = findNext_(handle, &record)) {
            char name[1024] = {}, method[1024] = {};
            EXPECT_EQ(fileName_(handle, name, sizeof name), 0);
            EXPECT_EQ(method_(handle, method, sizeof method), 0);
            entries.push_back({name, originalSize_(handle), compressedSize_(handle), crc_(handle),
                               attribute_(handle), ratio_(handle), date_(handle), time_(handle),
                               method, record.name});
            // The record and the getters are two ways to the same facts, so they must agree for
            // each entry, whatever the archive's format.
            EXPECT_EQ(record.originalSize, entries.back().size);
            EXPECT_EQ(record.crc, entries.back().crc);
            EXPECT_EQ(record.date, entries.back().date);
        }
        // Reached on the normal path because the checks above are EXPECTs, which record a failure
        // and go on.
        EXPECT_EQ(close_(handle), 0);
        // Tools store their entries in different orders, so the list is sorted to make it
        // comparable. The order is that of the bytes: "A" comes before "_", and "_" before "a".
        // Entries with equal names may come out in either order.
        std::sort(entries.begin(), entries.end(),
                  [](const Listed& left, const Listed& right) { return left.name < right.name; });
        return entries;
    }

    // Mode 0 looks at whether the archive opens with all its volumes, and mode 2 also reads the
    // data of the items. A zip with one wrong data byte therefore passes 0 and fails 2.
    bool Check(const std::wstring& archive, int mode) const {
        return check_(Ansi(archive).c_str(), mode);
    }

    // The main entry's result; `output` gets what it wrote.
    int Run(const std::wstring& commandLine, std::string* output = nullptr) const {
        // Zero-filled, so that the text ends at a NUL even if the entry writes nothing. The
        // assignments through c_str() below then cut the string at that NUL instead of keeping all
        // 16384 characters.
        std::string buffer(16384, '\0');
        const int result = main_(nullptr, Ansi(commandLine).c_str(), buffer.data(), buffer.size());
        if (output) *output = buffer.c_str();
        // Kept so that an ASSERT can print the message after a failed Run without passing an
        // output string. It is written without a lock, so two Runs on one Archiver must not
        // overlap.
        last_ = buffer.c_str();
        return result;
    }

    // What the main entry wrote the last time.
    const std::string& last() const { return last_; }

    // Throws for text that the code page cannot hold, so paths and names in the command lines must
    // fit it. Items with other names are addressed by the name that the listing gives them.
    static std::string Ansi(const std::wstring& text) { return ToMultiByte(text).value(); }

private:
    // Function is deduced from the type of the slot, so each member's declaration decides the
    // signature its export is called with. A wrong type there would compile and break the call.
    template <class Function>
    void Bind(Function*& slot, const char* name) {
        slot = FindExport<Function>(library_.get(), ("SevenArc" + std::string(name)).c_str());
        Require(slot);
    }

    // Declared first, so it is loaded before the pointers are bound and unloaded after the other
    // members are gone. The pointers below lead into this module and are of use just while it is
    // loaded.
    Library library_;
    // Mutable because Run is const for its callers yet has to remember its output.
    mutable std::string last_;
    sevenarc::MainFunction* main_ = nullptr;
    sevenarc::CheckArchiveFunction* check_ = nullptr;
    sevenarc::OpenArchiveFunction* open_ = nullptr;
    sevenarc::CloseArchiveFunction* close_ = nullptr;
    sevenarc::FindFirstFunction* findFirst_ = nullptr;
    sevenarc::FindNextFunction* findNext_ = nullptr;
    sevenarc::GetTextFunction* fileName_ = nullptr;
    sevenarc::GetTextFunction* method_ = nullptr;
    sevenarc::GetNumberFunction* originalSize_ = nullptr;
    sevenarc::GetNumberFunction* compressedSize_ = nullptr;
    sevenarc::GetWordFunction* ratio_ = nullptr;
    sevenarc::GetWordFunction* date_ = nullptr;
    sevenarc::GetWordFunction* time_ = nullptr;
    sevenarc::GetNumberFunction* crc_ = nullptr;
    sevenarc::GetAttributeFunction* attribute_ = nullptr;
};

// The CRC-32 that zip and 7z store, taken from Windows so that the expected value does not come
// from the code under test. The function is looked up once; ntdll is loaded in every process, so
// GetModuleHandleW is enough to reach it.
DWORD Crc(std::string_view bytes) {
    static auto* compute = FindExport<DWORD WINAPI(DWORD, const void*, DWORD)>(
        GetModuleHandleW(L"ntdll"), "RtlComputeCrc32");
    return compute(0, bytes.data(), bytes.size());
}

// 2021-03-04 05:06:08 local time, as the tools stamp the files below.
constexpr WORD kDosDate = (41 << 9) | (3 << 5) | 4;
// DOS time counts seconds in steps of two, so 8 seconds are stored as 4: (5 << 11) + (6 << 5) + 4
// = 10436. The date above counts years from 1980, so 2021 is 41. The stamp uses an even second
// because an odd one could not be held exactly.
constexpr WORD kDosTime = (5 << 11) | (6 << 5) | 4;
// Must run after the last write to the files, as writing renews their times. With -h a symbolic
// link is stamped itself and not what it points to.
const wchar_t kStamp[] = L"find . -exec touch -h -d '2021-03-04 05:06:08' {} +";

// The archiver installed in a folder of its own, as dist/pbd is copied, and loaded from another
// current folder: it must find 7-Zip beside itself.
class DefaultArchiver : public ScratchTest {
protected:
    // installed_ is declared before archiver_, so the copy is finished and the current folder
    // changed before the DLL is loaded from the new place.
    DefaultArchiver() : installed_(CopyInstallation()), archiver_(installed_) {
        CreateDirectories(Path(L"src"));
    }
    // Windows does not remove a folder that is some process's current one. This body runs before
    // the base class's destructor, so the test's folder is already left by then.
    ~DefaultArchiver() override { SetCurrentDirectoryW(L"C:\\"); }

    // Copies the files beside the test's own folder, not into it, so that tests which list Path()
    // see just what they made themselves. Returns the full path of the copied DLL.
    std::wstring CopyInstallation() {
        const std::wstring folder = PathBeside(L"installed\\pbd");
        for (const wchar_t* name : {L"SevenArc.dll", L"SevenArc.pbd", L"7z.dll", L"7z.exe",
                                    L"7zCon.sfx", L"License.txt"}) {
            PutFile(JoinPath(folder, name), GetFile(DistPath(JoinPath(L"pbd", name))));
        }
        CreateDirectories(PathBeside(L"elsewhere"));
        // The folder is empty, so a lookup of 7z.exe or 7z.dll relative to the current folder
        // finds nothing here.
        SetCurrentDirectoryW(PathBeside(L"elsewhere").c_str());
        return JoinPath(folder, L"SevenArc.dll");
    }

    // The usual content: files at the root and in a folder, an empty folder and an empty file.
    void MakeSource(const std::wstring& folder) {
        // A name that ends in a backslash makes an empty folder. The 5005 bytes of inner.txt are
        // long enough to be worth compressing, and its tail differs from the rest, so a file that
        // was cut short shows.
        PutTree(folder, {{L"root.txt", "at the root\n"},
                         {L"docs\\inner.txt", std::string(5000, 'x') + "inner"},
                         {L"docs\\empty.txt", ""},
                         {L"void\\", ""}});
        Unix(kStamp, folder);
    }

    // A refused archive fails the test here and yields an empty list, so the caller's comparison
    // still runs and does not touch an empty optional.
    std::vector<std::string> ListedNames(const std::wstring& archive) {
        const auto listed = archiver_.List(archive);
        EXPECT_TRUE(listed);
        std::vector<std::string> names;
        for (const Listed& entry : listed.value_or(std::vector<Listed>{}))
            names.push_back(entry.name);
        return names;
    }

    // Has to stay before archiver_, whose constructor argument it is.
    std::wstring installed_;
    Archiver archiver_;
};

using NameList = std::vector<std::string>;

// One archive of the first listing test: the tool's command, and which of the facts that differ
// between formats the listing can be held to.
struct MadeBy {
    const wchar_t* file;
    // Run in the folder "src", which holds the usual content; makes ..\<file>.
    const wchar_t* command;
    // Whether the listing is expected to give the CRC-32 of the contents; where it is false the
    // value is not looked at.
    bool hasCrc;
    // Whether a file without write permission is expected to be listed as read-only.
    bool keepsPermissions;
};

// One source tree goes through five tools, and each archive must tell the same story: the same
// sizes and times, the empty file and the empty folder present, and an extraction equal to the
// source.
TEST_F(DefaultArchiver, ListsChecksAndExtractsWhatOtherToolsMadeWithSizesCrcsDatesAndFolders) {
    const MadeBy kTools[] = {
        {L"a.zip", L"zip -qr ../a.zip .", true, true},
        {L"a.tar", L"bsdtar -cf ../a.tar root.txt docs void", false, true},
        {L"a.7z", L"bsdtar --format 7zip -cf ../a.7z root.txt docs void", true, true},
        {L"a.lzh", L"jlha a ../a.lzh root.txt docs void", false, false},
        {L"a.iso", L"bsdtar --format iso9660 -cf ../a.iso root.txt docs void", false, false},
    };
    MakeSource(Path(L"src"));
    // Taking the write permission away after MakeSource leaves the stamped time alone, because a
    // change of mode does not alter the time of the last write.
    Unix(L"chmod a-w root.txt", Path(L"src"));
    for (const MadeBy& tool : kTools) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(tool.file)));
        Unix(tool.command, Path(L"src"));
        const auto listed = archiver_.List(Path(tool.file));
        ASSERT_TRUE(listed);
        std::map<std::string, Listed> byName;
        // Indexed by name, as the entries' places depend on the tool.
        for (const Listed& entry : *listed) byName[entry.name] = entry;
        ASSERT_TRUE(byName.contains("docs\\inner.txt"))
            << testing::PrintToString(ListedNames(Path(tool.file)));
        // The reference stays valid through the later byName[...] calls, even if one inserts,
        // because std::map does not move its elements.
        const Listed& inner = byName["docs\\inner.txt"];
        // 5000 letters and the five of "inner".
        EXPECT_EQ(inner.size, 5005u);
        if (tool.hasCrc) {
            EXPECT_EQ(inner.crc, Crc(std::string(5000, 'x') + "inner"));
        }
        EXPECT_EQ(inner.date, kDosDate);
        EXPECT_EQ(inner.time, kDosTime);
        EXPECT_EQ(inner.attributes & FILE_ATTRIBUTE_DIRECTORY, 0);
        // "at the root" has 11 characters, and the line feed makes 12.
        EXPECT_EQ(byName["root.txt"].size, 12u);
        if (tool.keepsPermissions) {
            EXPECT_EQ(byName["root.txt"].attributes & FILE_ATTRIBUTE_READONLY,
                      FILE_ATTRIBUTE_READONLY);
            // The file next to it kept its write permission, so the attribute must come from each
            // item's own mode and not be set for the whole archive.
            EXPECT_EQ(inner.attributes & FILE_ATTRIBUTE_READONLY, 0);
        }
        ASSERT_TRUE(byName.contains("docs\\empty.txt"));
        EXPECT_EQ(byName["docs\\empty.txt"].size, 0u);
        EXPECT_EQ(byName["docs\\empty.txt"].ratio, 1000);
        ASSERT_TRUE(byName.contains("void"));
        EXPECT_NE(byName["void"].attributes & FILE_ATTRIBUTE_DIRECTORY, 0);

        // Each archive gets a folder of its own, so that files left by one tool cannot make up for
        // files missing from the next.
        const std::wstring out = Path(L"out-" + std::wstring(tool.file) + L"\\");
        ASSERT_EQ(archiver_.Run(Format(L"x \"%s\" \"%s\"", Path(tool.file), out)), 0)
            << archiver_.last();
        EXPECT_EQ(GetTree(out), GetTree(Path(L"src")));
        EXPECT_TRUE(archiver_.Check(Path(tool.file), 2));
    }
}

// Streams that hold a single file list that file, and a compressed tar lists the items of the tar
// inside it instead of the tar itself.
TEST_F(DefaultArchiver, ListsCabinetsCompressedFilesAndTheTarArchivesInsideThem) {
    MakeSource(Path(L"src"));
    // The checks below refer to these cases by index, so a new one belongs at the end. The last
    // command makes two archives, and its names are those of a.tgz; b.tar.xz holds root.txt alone
    // and is checked with a list of its own.
    const std::pair<const wchar_t*, NameList> kCases[] = {
        {L"gcab -c ../a.cab root.txt docs/inner.txt", {"docs\\inner.txt", "root.txt"}},
        {L"gzip -c root.txt >../root.txt.gz", {"root.txt"}},
        {L"bzip2 -c root.txt >../root.txt.bz2", {"root.txt"}},
        {L"xz -c root.txt >../root.txt.xz", {"root.txt"}},
        {L"bsdtar -czf ../a.tgz root.txt docs && bsdtar -cf - root.txt | xz >../b.tar.xz",
         {"docs", "docs\\empty.txt", "docs\\inner.txt", "root.txt"}},
    };
    for (const auto& [command, names] : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(command)));
        Unix(command, Path(L"src"));
    }
    EXPECT_EQ(ListedNames(Path(L"a.cab")), kCases[0].second);
    EXPECT_EQ(ListedNames(Path(L"root.txt.gz")), kCases[1].second);
    EXPECT_EQ(ListedNames(Path(L"root.txt.bz2")), kCases[2].second);
    EXPECT_EQ(ListedNames(Path(L"root.txt.xz")), kCases[3].second);
    EXPECT_EQ(ListedNames(Path(L"a.tgz")), kCases[4].second);
    EXPECT_EQ(ListedNames(Path(L"b.tar.xz")), (NameList{"root.txt"}));
    EXPECT_TRUE(archiver_.Check(Path(L"a.cab"), 2));
    EXPECT_TRUE(archiver_.Check(Path(L"a.tgz"), 2));

    // A compressed tar archive extracts its items, and leaves nothing in the temporary folder.
    ASSERT_EQ(
        archiver_.Run(Format(L"x \"%s\" \"%s\" docs\\inner.txt", Path(L"a.tgz"), Path(L"out\\"))),
        0)
        << archiver_.last();
    EXPECT_EQ(GetTree(Path(L"out")),
              (Tree{{L"docs\\inner.txt", std::string(5000, 'x') + "inner"}}));
    // The inner tar may pass through the temporary folder on its way, and must be gone from there
    // when the command returns.
    EXPECT_EQ(GetTree(PathBeside(L"temp")), Tree{});
}

TEST_F(DefaultArchiver, NamesOutsideTheCodePageAreListedApartAndExtractedAsListed) {
    // In code page 932 the second byte of both 表 and ソ is 0x5C, the code of the backslash, so code
    // that looks for path separators byte by byte would split this name. The accented letters and
    // the yen sign are not in the code page at all and are listed as "_".
    PutTree(Path(L"src"), {{L"表ソ.txt", "table"},
                           {L"_.txt", "underscore"},
                           {L"é.txt", "accent"},
                           {L"A.txt", "upper"},
                           {L"ñ\\x.txt", "in a folder"},
                           {L"¥\\y.txt", "yen"}});
    // Each name given, so that the order is known.
    Unix(
        L"zip -q ../n.zip 表ソ.txt _.txt é.txt A.txt ñ/x.txt ¥/y.txt && "
        L"mkdir ../other && cd ../other && echo lower >a.txt && zip -q ../n.zip a.txt",
        Path(L"src"));
    // The archive's order decides who gets the plain name. "_.txt" comes before "é.txt", which
    // becomes "_~2.txt"; the folder "ñ" is "_", so the folder "¥" is "_~2"; and "a.txt" meets
    // "A.txt", which differs just in case, and becomes "a~2.txt".
    EXPECT_EQ(ListedNames(Path(L"n.zip")),
              (NameList{"A.txt", "_.txt", "_\\x.txt", "_~2.txt", "_~2\\y.txt", "a~2.txt",
                        *ToMultiByte(L"表ソ.txt")}));

    const std::wstring out = Path(L"out\\");
    // The names given are those of the listing. "_~2" is a folder and brings y.txt with it, while
    // "_~2.txt" is the file "é.txt"; the contents show that the right items were taken.
    ASSERT_EQ(archiver_.Run(Format(L"x \"%s\" \"%s\" _~2.txt _~2 a~2.txt", Path(L"n.zip"), out)), 0)
        << archiver_.last();
    EXPECT_EQ(GetTree(out),
              (Tree{{L"_~2.txt", "accent"}, {L"_~2\\y.txt", "yen"}, {L"a~2.txt", "lower\n"}}));
    // "_" selects the folder and what is below it, and not "_.txt", which merely starts the same
    // way.
    ASSERT_EQ(archiver_.Run(Format(L"x \"%s\" \"%s\" 表ソ.txt _", Path(L"n.zip"), Path(L"out2\\"))),
              0)
        << archiver_.last();
    EXPECT_EQ(GetTree(Path(L"out2")), (Tree{{L"表ソ.txt", "table"}, {L"_\\x.txt", "in a folder"}}));
}

// 7z.exe files a name below a folder under the folder's name as given: below a stand-in it would
// make a new folder beside the one listed, so nothing is added there. A folder listed as it is
// takes new names.
TEST_F(DefaultArchiver, AddsNothingBelowAFolderListedUnderAStandIn) {
    PutTree(Path(L"src"), {{L"Café\\x.txt", "accent"}, {L"plain\\y.txt", "plain"}});
    Unix(L"zip -q ../c.zip Café/x.txt plain/y.txt", Path(L"src"));
    ASSERT_EQ(ListedNames(Path(L"c.zip")), (NameList{"Caf_\\x.txt", "plain\\y.txt"}));
    PutTree(Path(L"add"), {{L"Caf_\\new.txt", "new"}, {L"plain\\new.txt", "new"}});
    // Compared byte for byte after the refused command: a refusal must not even rewrite the
    // archive with the same items.
    const std::string held = GetFile(Path(L"c.zip"));
    EXPECT_NE(
        archiver_.Run(Format(L"a \"%s\" \"%s\" Caf_\\new.txt", Path(L"c.zip"), Path(L"add\\"))), 0);
    // The message has to name the folder that was refused, so that the user can see why.
    EXPECT_NE(archiver_.last().find("Caf_"), std::string::npos) << archiver_.last();
    EXPECT_EQ(GetFile(Path(L"c.zip")), held);
    // The same command succeeds for a folder whose listed name is its true one, which shows that
    // the refusal above was due to the name and not to adding below a folder.
    ASSERT_EQ(
        archiver_.Run(Format(L"a \"%s\" \"%s\" plain\\new.txt", Path(L"c.zip"), Path(L"add\\"))), 0)
        << archiver_.last();
    EXPECT_EQ(ListedNames(Path(L"c.zip")),
              (NameList{"Caf_\\x.txt", "plain\\new.txt", "plain\\y.txt"}));
}

// A name given again is the same item's, a name that differs only in case is another's, and a
// folder keeps its name when its items come back to it after others or it is given itself.
TEST_F(DefaultArchiver, ListsEachTruePathUnderOneNameWhereverItComesAgain) {
    // A script writes the zip because it needs the same name twice, which zipfile allows with a
    // warning that is silenced here. Each item holds its own name, and "A/z.txt" holds it in
    // capitals, so the contents tell which item was extracted.
    PutFile(Path(L"src\\make.py"),
            "import zipfile, warnings\n"
            "warnings.simplefilter('ignore')\n"
            "with zipfile.ZipFile('../r.zip', 'w') as z:\n"
            "    for name in ['a/x.txt', 'b.txt', 'a/y.txt', 'B.TXT', 'b.txt', 'a/', 'A/z.txt']:\n"
            "        z.writestr(name, '' if name.endswith('/') else name.upper() if name[0] == 'A' "
            "else name)\n");
    Unix(L"python3 make.py", Path(L"src"));
    // "B.TXT" meets the earlier "b.txt" and becomes "B~2.TXT", while the second "b.txt" is the
    // same path again and keeps its name, so it appears twice. "A/z.txt" needs a folder other than
    // "a" and gets "A~2".
    EXPECT_EQ(ListedNames(Path(L"r.zip")),
              (NameList{"A~2\\z.txt", "B~2.TXT", "a", "a\\x.txt", "a\\y.txt", "b.txt", "b.txt"}));

    const std::wstring out = Path(L"out\\");
    // "A~2" exists just as a part of another item's path, yet can be given as a folder.
    ASSERT_EQ(archiver_.Run(Format(L"x \"%s\" \"%s\" B~2.TXT A~2", Path(L"r.zip"), out)), 0)
        << archiver_.last();
    EXPECT_EQ(GetTree(out), (Tree{{L"B~2.TXT", "B.TXT"}, {L"A~2\\z.txt", "A/Z.TXT"}}));
}

// "./" is no item and "./a.txt" is "a.txt".
TEST_F(DefaultArchiver, ListsATarOfTheCurrentFolderWithoutItsDots) {
    // Archiving "." makes tar store "./", "./a.txt" and "./sub/b.txt".
    PutTree(Path(L"dot"), {{L"a.txt", "a"}, {L"sub\\b.txt", "b"}});
    Unix(L"tar cf ../dot.tar .", Path(L"dot"));
    EXPECT_EQ(ListedNames(Path(L"dot.tar")), (NameList{"a.txt", "sub", "sub\\b.txt"}));
}

// The archives differ in where they are broken: in an item's data, in the structure, in a password
// that is not given, or in a part that is absent. The first and the third show up when data is
// read, the others already on opening.
TEST_F(DefaultArchiver, ChecksOpenOnlyInModeZeroAndEveryItemsDataInModeTwo) {
    // With zip -0 the 4000 bytes are stored as they are, so offset 2000 of damaged.zip lies inside
    // them and the letter X written there differs from the "d" it replaces. No header is touched.
    PutFile(Path(L"src\\data.bin"), std::string(4000, 'd'));
    PutFile(Path(L"src\\good.txt"), "new and sound");
    // The damage lies in the data of data.bin, the first item.
    Unix(
        L"zip -q0 ../stored.zip data.bin && zip -q0 ../damaged.zip data.bin good.txt && "
        L"printf 'X' | dd of=../damaged.zip bs=1 seek=2000 conv=notrunc status=none && "
        L"head -c 3000 ../stored.zip >../truncated.zip && "
        L"zip -q -P secret ../locked.zip data.bin && "
        L"bsdtar --format 7zip -cf ../a.7z data.bin && head -c 100 ../a.7z >../truncated.7z && "
        L"echo 'just some text' >../text.zip && "
        L"head -c 200000 /dev/urandom >random.bin && zip -q -s 64k ../split.zip random.bin && "
        L"rm ../split.z02",
        Path(L"src"));
    // 7-Zip can open an ordinary program and show its sections as items. The archiver must not
    // take such a file for an archive, while it does accept a self-extracting one, as a later test
    // shows.
    PutFile(Path(L"program.exe"), GetFile(JoinPath(GetSystemFolder(), L"notepad.exe")));

    EXPECT_TRUE(archiver_.Check(Path(L"stored.zip"), 0));
    EXPECT_TRUE(archiver_.Check(Path(L"stored.zip"), 2));
    // The directory at the end of the zip is whole, so the damage goes unseen until the data is
    // compared with its CRC-32 in mode 2.
    EXPECT_TRUE(archiver_.Check(Path(L"damaged.zip"), 0));
    EXPECT_FALSE(archiver_.Check(Path(L"damaged.zip"), 2));
    // Zip encryption covers the data and not the names, so the archive opens without the password
    // but its items cannot be read.
    EXPECT_TRUE(archiver_.Check(Path(L"locked.zip"), 0));
    EXPECT_FALSE(archiver_.Check(Path(L"locked.zip"), 2));
    // Cutting a zip or a 7z loses the end, where both keep the list of their items, so these fail
    // in mode 0 already.
    for (const wchar_t* name :
         {L"truncated.zip", L"truncated.7z", L"text.zip", L"program.exe", L"missing.zip"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_FALSE(archiver_.Check(Path(name), 0));
        EXPECT_FALSE(archiver_.Check(Path(name), 2));
    }
    EXPECT_FALSE(archiver_.List(Path(L"text.zip")));
    EXPECT_FALSE(archiver_.List(Path(L"program.exe")));

    // A part of a split archive is missing.
    for (const int mode : {0, 1, 2}) {
        EXPECT_FALSE(archiver_.Check(Path(L"split.zip"), mode)) << mode;
    }

    // Extraction fails too, rather than asking for a password or keeping bad data quietly.
    EXPECT_NE(archiver_.Run(Format(L"x \"%s\" \"%s\"", Path(L"locked.zip"), Path(L"out1\\"))), 0);
    EXPECT_NE(archiver_.Run(Format(L"x \"%s\" \"%s\"", Path(L"damaged.zip"), Path(L"out2\\"))), 0);
    // The file whose data is broken does not stay, whatever name it was given, and a file that
    // was there before stays as it was, even one that was to be replaced.
    EXPECT_EQ(GetTree(Path(L"out2")), (Tree{{L"good.txt", "new and sound"}})) << archiver_.last();
    // With -aou both data.bin and data_1.bin are taken, so the broken item gets a further name,
    // which must not remain. With -aoa it was to replace data.bin, whose old content must survive,
    // while good.txt is replaced as asked.
    const std::pair<const wchar_t*, Tree> kExisting[] = {
        {L"-aou",
         {{L"data.bin", "mine"},
          {L"data_1.bin", "mine too"},
          {L"good.txt", "old"},
          {L"good_1.txt", "new and sound"}}},
        {L"-aoa",
         {{L"data.bin", "mine"}, {L"data_1.bin", "mine too"}, {L"good.txt", "new and sound"}}},
        {L"-aos", {{L"data.bin", "mine"}, {L"data_1.bin", "mine too"}, {L"good.txt", "old"}}},
    };
    for (const auto& [existing, kept] : kExisting) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(existing)));
        // The switch is part of the folder's name, as in "kept-aou", so each case starts from its
        // own three files.
        const std::wstring out = Path(Format(L"kept%s\\", existing));
        PutFile(out + L"data.bin", "mine");
        PutFile(out + L"data_1.bin", "mine too");
        PutFile(out + L"good.txt", "old");
        const int result =
            archiver_.Run(Format(L"x %s \"%s\" \"%s\"", existing, Path(L"damaged.zip"), out));
        EXPECT_EQ(GetTree(out), kept);
        // With -aos both items are skipped because their names exist, so no bad data need be met,
        // and the result is left open.
        if (existing != std::wstring_view(L"-aos")) {
            EXPECT_NE(result, 0);
        }
    }
    // An absent part leaves nothing behind, whereas the single broken item above left its sound
    // neighbour.
    EXPECT_NE(archiver_.Run(Format(L"x \"%s\" \"%s\"", Path(L"split.zip"), Path(L"out3\\"))), 0);
    EXPECT_EQ(GetTree(Path(L"out3")), Tree{});
}

// A RAR 5 volume set that stores `files` in parts of at most `part` bytes of data each, written
// after the format's public description: each volume holds the signature, the main header, the
// headers of the pieces of files that it holds, each followed by its data, and the end header.
std::vector<std::string> RarVolumes(const std::vector<std::pair<std::string, std::string>>& files,
                                    size_t part) {
    // Writes a number in groups of seven bits, the lowest first, with the top bit set on each byte
    // but the last: 300 becomes AC 02. The loop tests at its end, so 0 still gives one byte.
    const auto number = [](uint64_t value) {
        std::string bytes;
        do {
            bytes += static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
            value >>= 7;
        } while (value);
        return bytes;
    };
    // Type, flags and fields, after the CRC-32 and the size that cover them.
    const auto header = [&](uint64_t type, uint64_t flags, const std::string& fields) {
        // The size counts the bytes from the type onwards and not itself, while the CRC-32 covers
        // the size as well. Hence the two steps: first the body, then the body with its size in
        // front.
        const std::string body = number(type) + number(flags) + fields;
        const std::string sized = number(body.size()) + body;
        const DWORD crc = Crc(sized);
        // The four bytes are copied as they lie in memory, which gives the low byte first on the
        // processors that Windows runs on.
        return std::string(reinterpret_cast<const char*>(&crc), 4) + sized;
    };
    // The length is given because the signature ends in a NUL, which the constructor for C strings
    // would leave out.
    const std::string signature("Rar!\x1A\x07\x01\x00", 8);
    std::vector<std::string> volumes;
    std::string volume;
    size_t room = part;
    const auto begin = [&] {
        // The count of finished volumes is the index of the one being started. The first is marked
        // as part of a set; each later one also carries its index, so the second volume says 1.
        const size_t index = volumes.size();
        volume = signature + header(1, 0, index == 0 ? number(1) : number(3) + number(index));
        room = part;
    };
    // The end header says 1 when another volume follows and 0 in the last, so a reader can tell
    // that the set is incomplete.
    const auto end = [&](bool last) {
        volumes.push_back(volume + header(5, 0, number(last ? 0 : 1)));
    };
    begin();
    for (const auto& [name, data] : files) {
        // The second condition lets an empty file through once, so that it gets a header; the
        // break at the end then leaves the loop, since its offset stays 0.
        for (size_t offset = 0; offset < data.size() || offset == 0;) {
            // Tested before a piece is written and not after, so that data which fills a volume
            // exactly does not leave an empty volume at the end.
            if (room == 0) {
                end(false);
                begin();
            }
            // With parts of 100000 bytes, a file of 250000 is cut into pieces of 100000, 100000
            // and 50000. The first is marked as continued after, the second on both sides and the
            // third before. A small file that follows shares the third volume. Headers do not
            // count towards the part's size.
            const size_t size = std::min(room, data.size() - offset);
            const bool before = offset > 0, after = offset + size < data.size();
            // Data area present; continued from the previous volume, in the next one.
            const uint64_t flags = 0x2 | (before ? 0x8 : 0) | (after ? 0x10 : 0);
            // No CRC-32 of the data, stored, made on Windows, archive attribute.
            volume += header(2, flags,
                             number(size) + number(0) + number(data.size()) + number(0x20) +
                                 number(0) + number(0) + number(name.size()) + name) +
                      data.substr(offset, size);
            room -= std::min(room, size);
            offset += size;
            if (data.empty()) break;
        }
    }
    end(true);
    return volumes;
}

TEST_F(DefaultArchiver, ARarVolumeSetListsChecksAndExtractsOnlyWithEveryVolume) {
    std::string big(250000, '\0');
    // The pattern repeats every 256 bytes. The three pieces start at offsets 0, 100000 and 200000,
    // which fall on places 0, 160 and 64 of it, so pieces joined in the wrong order would not
    // match.
    for (size_t index = 0; index < big.size(); ++index) big[index] = static_cast<char>(index * 7);
    const std::vector<std::string> volumes =
        RarVolumes({{"big.bin", big}, {"small.txt", "small"}}, 100000);
    ASSERT_EQ(volumes.size(), 3u);
    // Writes the set into a folder, leaving out the volume with the given number, counted from 1;
    // 0 leaves out none. Returns the path of the first volume, which the archiver opens.
    const auto put = [&](const std::wstring& folder, int missing) {
        for (int index = 0; index < 3; ++index) {
            if (index + 1 != missing) {
                PutFile(Path(Format(L"%s\\a.part%d.rar", folder, index + 1)), volumes[index]);
            }
        }
        return Path(folder + L"\\a.part1.rar");
    };
    const std::wstring whole = put(L"whole", 0);
    // big.bin has a header in each of the three volumes but is one item, and so is listed once.
    EXPECT_EQ(ListedNames(whole), (NameList{"big.bin", "small.txt"}));
    for (const int mode : {0, 1, 2}) {
        EXPECT_TRUE(archiver_.Check(whole, mode)) << mode;
    }
    ASSERT_EQ(archiver_.Run(Format(L"x \"%s\" \"%s\"", whole, Path(L"out\\"))), 0)
        << archiver_.last();
    EXPECT_EQ(GetTree(Path(L"out")), (Tree{{L"big.bin", big}, {L"small.txt", "small"}}));

    // The first volume is not among these, as it is the file being opened. Each case has its own
    // folder, so that no volume of the complete set is found beside it.
    for (const int missing : {2, 3}) {
        SCOPED_TRACE(missing);
        const std::wstring first = put(Format(L"without%d", missing), missing);
        for (const int mode : {0, 1, 2}) {
            EXPECT_FALSE(archiver_.Check(first, mode)) << mode;
        }
        const std::wstring out = Path(Format(L"out%d\\", missing));
        EXPECT_NE(archiver_.Run(Format(L"x \"%s\" \"%s\"", first, out)), 0);
        // When the second volume is absent, small.txt still lies whole in the third, and even so
        // nothing is left in the folder.
        EXPECT_EQ(GetTree(out), Tree{}) << archiver_.last();
    }
}

// 7-Zip's own split archive: the first part asks for the others through the volume callback.
TEST_F(DefaultArchiver, ASplitArchiveListsChecksAndExtractsOnlyWithEveryVolume) {
    Unix(L"head -c 350000 /dev/urandom >random.bin && echo small >small.txt", Path(L"src"));
    // Runs the installed 7z.exe directly, because the archive has to come from 7-Zip and not from
    // the command under test. With -mx0 the data is stored, so its length decides the number of
    // parts: 350000 bytes fill three of 102400 and begin a fourth.
    const ProgramResult made =
        RunProgram(Format(L"\"%s\" a -v100k -mx0 ..\\whole\\a.7z random.bin small.txt",
                          JoinPath(RemoveFileSpec(installed_), L"7z.exe")),
                   Path(L"src"));
    ASSERT_EQ(made.exitCode, 0u) << made.output;
    ASSERT_TRUE(PathExists(Path(L"whole\\a.7z.004")));
    const std::wstring first = Path(L"whole\\a.7z.001");
    EXPECT_EQ(ListedNames(first), (NameList{"random.bin", "small.txt"}));
    for (const int mode : {0, 1, 2}) {
        EXPECT_TRUE(archiver_.Check(first, mode)) << mode;
    }
    ASSERT_EQ(archiver_.Run(Format(L"x \"%s\" \"%s\"", first, Path(L"out\\"))), 0)
        << archiver_.last();
    EXPECT_EQ(GetTree(Path(L"out")), GetTree(Path(L"src")));

    // Without a later volume, whichever it is.
    for (const wchar_t* missing : {L"a.7z.002", L"a.7z.004"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(missing)));
        const std::wstring set = Path(Format(L"without-%s\\", missing));
        for (const wchar_t* part : {L"a.7z.001", L"a.7z.002", L"a.7z.003", L"a.7z.004"}) {
            // Compared as text through a string view; comparing the two pointers would depend on
            // how the literals are laid out.
            if (part != std::wstring_view(missing)) {
                PutFile(set + part, GetFile(Path(L"whole\\") + part));
            }
        }
        for (const int mode : {0, 1, 2}) {
            EXPECT_FALSE(archiver_.Check(set + L"a.7z.001", mode)) << mode;
        }
        const std::wstring out = Path(Format(L"out-%s\\", missing));
        EXPECT_NE(archiver_.Run(Format(L"x \"%s\" \"%s\"", set + L"a.7z.001", out)), 0);
        EXPECT_EQ(GetTree(out), Tree{});
    }

    // A tar archive cut into parts opens from what is there, and fails the same way.
    Unix(
        L"bsdtar -cf - random.bin small.txt | split -b 100k -d -a 3 --numeric-suffixes=1 - "
        L"../t.tar. && rm ../t.tar.003",
        Path(L"src"));
    // A tar has no list of items at its end, so the parts that are there can be opened and read up
    // to the gap. Mode 0 must report the absent part all the same.
    for (const int mode : {0, 1, 2}) {
        EXPECT_FALSE(archiver_.Check(Path(L"t.tar.001"), mode)) << mode;
    }
    EXPECT_NE(archiver_.Run(Format(L"x \"%s\" \"%s\"", Path(L"t.tar.001"), Path(L"out-tar\\"))), 0);
    EXPECT_EQ(GetTree(Path(L"out-tar")), Tree{});
}

TEST_F(DefaultArchiver, ExtractsEverythingOrTheNamesGivenWithTheirFolders) {
    // Besides folders and empty files, the names include one with a blank, one that looks like a
    // switch and one that looks like a list file of 7-Zip's.
    PutTree(Path(L"src"), {{L"root.txt", "root"},
                           {L"docs\\inner.txt", "inner"},
                           {L"docs\\empty.txt", ""},
                           {L"docs\\deep\\deeper.txt", "deeper"},
                           {L"with space.txt", "space"},
                           {L"-dash.txt", "dash"},
                           {L"@at.txt", "at"},
                           {L"void\\", ""}});
    // The names reach bsdtar through a pipe, since "-dash.txt" among its arguments would be read
    // as an option, and "." would put "./" before each name. The stamp comes first because the
    // archives record the times.
    Unix(std::wstring(kStamp) +
             L" && chmod a-w root.txt && zip -qr ../a.zip . && ls -A | bsdtar -cf ../a.tar -T - && "
             L"ls -A | bsdtar --format 7zip -cf ../a.7z -T -",
         Path(L"src"));
    const auto writeTime = [](const std::wstring& path) {
        return File::OpenForReading(path, FILE_SHARE_READ).LastWriteTime();
    };
    for (const wchar_t* archive : {L"a.zip", L"a.tar", L"a.7z"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(archive)));
        const std::wstring all = Path(Format(L"all-%s\\", archive));
        ASSERT_EQ(archiver_.Run(Format(L"x \"%s\" \"%s\"", Path(archive), all)), 0)
            << archiver_.last();
        EXPECT_EQ(GetTree(all), GetTree(Path(L"src")));
        // GetTree compares names and contents, so the time is compared separately.
        EXPECT_EQ(writeTime(all + L"docs\\inner.txt"), writeTime(Path(L"src\\docs\\inner.txt")));
        // 7-Zip makes Unix permissions read-only files for tar and 7z only.
        if (archive != std::wstring_view(L"a.zip")) {
            EXPECT_EQ(GetFileAttributesW((all + L"root.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
                      FILE_ATTRIBUTE_READONLY);
        }

        const std::wstring some = Path(Format(L"some-%s\\", archive));
        // After the archive and the folder, "-dash.txt" and "@at.txt" are names of items and not a
        // switch or a list file. "docs\deep" is a folder and brings its content along under the
        // full path.
        ASSERT_EQ(archiver_.Run(Format(L"x -hide \"%s\" \"%s\" docs\\deep \"with space.txt\" "
                                       L"-dash.txt @at.txt",
                                       Path(archive), some)),
                  0)
            << archiver_.last();
        EXPECT_EQ(GetTree(some), (Tree{{L"docs\\deep\\deeper.txt", "deeper"},
                                       {L"with space.txt", "space"},
                                       {L"-dash.txt", "dash"},
                                       {L"@at.txt", "at"}}));
        // A name that the archive does not hold fails the whole command.
        EXPECT_NE(archiver_.Run(Format(L"x \"%s\" \"%s\" root.txt nothing.txt", Path(archive),
                                       Path(L"none\\"))),
                  0);
        // root.txt is in the archive and was given first, yet it was not made: the names are
        // matched before anything is written.
        EXPECT_FALSE(PathExists(Path(L"none\\root.txt")));
    }
}

// After a failed extraction nothing is left of what it made but whole files: an item whose
// data proves broken is removed under whatever name it was made, and named in the output.
TEST_F(DefaultArchiver, AFailedExtractionLeavesOnlyWholeFilesAndNamesTheBrokenOnes) {
    // The changed byte at offset 5000 lies in the 10240 bytes of "data.bin ", the second item. The
    // blank at the end of the name cannot stay on Windows, so the file is made as "data.bin_", and
    // the clean-up has to look for that name.
    PutFile(Path(L"src\\make.py"),
            "import zipfile, os\n"
            "with zipfile.ZipFile('../damaged.zip', 'w', zipfile.ZIP_STORED) as z:\n"
            "    z.writestr('good.txt', 'sound')\n"
            "    z.writestr('data.bin ', os.urandom(10240))\n"
            "    z.writestr('after.txt', 'after')\n"
            "data = bytearray(open('../damaged.zip', 'rb').read())\n"
            "data[5000] ^= 0xFF\n"
            "open('../damaged.zip', 'wb').write(data)\n");
    // The tar is cut at 150000 bytes, inside the 300000 of its second item, so first.txt is whole
    // and the other ends too soon.
    Unix(
        L"python3 make.py && mkdir t && head -c 300000 /dev/urandom >'t/ran dom.bin ' && "
        L"echo first >t/first.txt && cd t && tar cf ../../whole.tar first.txt 'ran dom.bin ' && "
        L"head -c 150000 ../../whole.tar >../../cut.tar",
        Path(L"src"));
    const std::pair<const wchar_t*, const char*> kCases[] = {
        {L"damaged.zip", "data.bin_"},
        {L"cut.tar", "ran dom.bin_"},
    };
    for (const auto& [archive, broken] : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(archive)));
        // Without a switch an existing file is kept and the new one gets another name; with -yes
        // it is replaced. The broken item must vanish in both.
        for (const wchar_t* switches : {L"", L"-yes"}) {
            const std::wstring out = Path(Format(L"out-%s%s\\", archive, switches));
            // What was there before stays as it was.
            PutFile(out + L"good.txt", "mine");
            std::string output;
            EXPECT_EQ(
                archiver_.Run(Format(L"x %s \"%s\" \"%s\"", switches, Path(archive), out), &output),
                sevenarc::kErrorFailed);
            // The message must use the name of the listing, with "_" for the final blank, as that
            // is the name the user knows.
            EXPECT_NE(output.find(std::string("damaged or cut short: ") + broken),
                      std::string::npos)
                << output;
            const Tree made = GetTree(out);
            EXPECT_FALSE(made.contains(FromMultiByte(broken)));
            // Just damaged.zip has an item good.txt, so with cut.tar the file that was there
            // remains even under -yes.
            const bool replaced = *switches && archive == std::wstring_view(L"damaged.zip");
            EXPECT_EQ(made.at(L"good.txt"), replaced ? "sound" : "mine");
            // The names allowed are those of both archives together. Anything else, such as the
            // broken item under a numbered name or a temporary file, fails here.
            for (const auto& [path, bytes] : made) {
                EXPECT_TRUE(path == L"good.txt" || path == L"good_1.txt" || path == L"after.txt" ||
                            path == L"first.txt")
                    << testing::PrintToString(path);
            }
        }
    }
}

// An item that cannot be written is named as the listing names it, and stops the extraction.
TEST_F(DefaultArchiver, AnItemThatCannotBeWrittenIsNamedAndStopsTheExtraction) {
    PutTree(Path(L"src"), {{L"a.txt", "a"}, {L"d\\x.txt", "x"}, {L"z.txt", "z"}});
    Unix(L"zip -q ../w.zip a.txt d/x.txt z.txt", Path(L"src"));
    // A file stands where the item needs a folder.
    PutFile(Path(L"out\\d"), "mine");
    std::string output;
    EXPECT_EQ(
        archiver_.Run(Format(L"x -yes \"%s\" \"%s\"", Path(L"w.zip"), Path(L"out\\")), &output),
        sevenarc::kErrorFailed);
    // The output is compared as a whole, so z.txt, which comes after the failure, may not be
    // mentioned. The tree below shows that it was not written either.
    EXPECT_EQ(output, "cannot write: d\\x.txt\n");
    EXPECT_EQ(GetTree(Path(L"out")), (Tree{{L"a.txt", "a"}, {L"d", "mine"}}));
}

TEST_F(DefaultArchiver, KeepsBothSkipsOrReplacesAnExistingFile) {
    PutFile(Path(L"src\\a.txt"), "new");
    Unix(L"zip -q ../a.zip a.txt", Path(L"src"));
    // No switch means the same as -aou. -yes replaces whatever -ao says, and the last two cases
    // show that their order on the command line does not matter.
    const std::pair<const wchar_t*, Tree> kCases[] = {
        {L"", {{L"a.txt", "old"}, {L"a_1.txt", "new"}}},
        {L"-aou", {{L"a.txt", "old"}, {L"a_1.txt", "new"}}},
        {L"-aos", {{L"a.txt", "old"}}},
        {L"-aoa", {{L"a.txt", "new"}}},
        {L"-aou -yes", {{L"a.txt", "new"}}},
        {L"-yes -aos", {{L"a.txt", "new"}}},
    };
    // Numbers the folders, because the switches of a case may be empty or contain a blank.
    int run = 0;
    for (const auto& [switches, expected] : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(switches)));
        const std::wstring out = Path(Format(L"out%d\\", ++run));
        PutFile(out + L"a.txt", "old");
        ASSERT_EQ(archiver_.Run(Format(L"x %s \"%s\" \"%s\"", switches, Path(L"a.zip"), out)), 0)
            << archiver_.last();
        EXPECT_EQ(GetTree(out), expected);
    }
}

// The main entry's result when it ends within a minute; nothing when it still runs then.
std::optional<int> RunWithin(const Archiver& archiver, const std::wstring& commandLine,
                             std::string* output) {
    // Shared with the thread, which goes on after this function has given up, so neither value may
    // live on this stack. INT_MIN stands for "still running" and must not be a result of the main
    // entry.
    auto done = std::make_shared<std::atomic<int>>(INT_MIN);
    auto said = std::make_shared<std::string>();
    // The command line is copied for the same reason, while the archiver is held by reference and
    // has to outlive the work. The text is stored before the result, so whoever sees the result
    // set can read the text.
    std::thread([&archiver, commandLine, done, said] {
        std::string text;
        const int result = archiver.Run(commandLine, &text);
        *said = text;
        *done = result;
    }).detach();
    // Giving up leaves the thread behind instead of joining it, since a join would wait as long as
    // the stuck call does.
    if (!WaitUntil([&] { return *done != INT_MIN; })) return std::nullopt;
    *output = *said;
    return done->load();
}

// A Python string of UTF-8 text.
std::string PythonText(std::string_view text) {
    // Builds a literal in single quotes. Backslash and quote are escaped and control characters
    // written in hexadecimal, so a tab becomes \x09. Other bytes pass unchanged, which suits
    // Python, as it reads its source as UTF-8.
    std::string literal = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'') {
            literal += {'\\', c};
        } else if (static_cast<unsigned char>(c) < 0x20) {
            const char hex[] = "0123456789abcdef";
            literal += {'\\', 'x', hex[c >> 4], hex[c & 15]};
        } else {
            literal += c;
        }
    }
    return literal + "'";
}

// Each raw name beside "ok.txt", what Windows holds for it, as listed and as made, and the raw
// name as the item's data, so that the tree shows which item went where.
struct Holding {
    // The name as the zip stores it, in UTF-8 with forward slashes.
    const char* raw;
    // The name expected both in the listing and on disk, with backslashes between folders.
    const wchar_t* held;
};

// Names that Windows cannot hold as they stand are listed as it holds them, and an extraction
// makes exactly what is listed, in every mode, within seconds: a device name at the root is a
// file like any other. No item replaces another of the same run, whatever meets on disk.
TEST_F(DefaultArchiver, ExtractsEveryItemAtTheNameThatItIsListedUnder) {
    // The order matters, as earlier items get the plain names. "a<b.txt" becomes "a_b.txt", the
    // next two become "a_b~2.txt" and "a_b~3.txt", and the item truly called "a_b.txt" comes last
    // and gets "a_b~4.txt". A blank at the start stays, whereas a dot or blank at the end turns
    // into "_".
    const Holding kNames[] = {
        {"ok.txt", L"ok.txt"},
        {"con.txt", L"_con.txt"},
        {"aux.c", L"_aux.c"},
        {"d/aux.c", L"d\\_aux.c"},
        {"NUL", L"_NUL"},
        {"com1 .log", L"_com1 .log"},
        {"tr.txt.", L"tr.txt_"},
        {"sp.txt ", L"sp.txt_"},
        {" lead.txt", L" lead.txt"},
        {"a<b.txt", L"a_b.txt"},
        {"a?b.txt", L"a_b~2.txt"},
        {"a|b.txt", L"a_b~3.txt"},
        {"a_b.txt", L"a_b~4.txt"},
        {"q\"*>.txt", L"q___.txt"},
        {"tab\t.txt", L"tab_.txt"},
        {".. /y.txt", L"___\\y.txt"},
        {".../z.txt", L"___~2\\z.txt"},
        {"README.txt", L"README.txt"},
        {"readme.txt", L"readme~2.txt"},
        {"Ω.txt", L"Ω.txt"},
        {"ω.txt", L"ω~2.txt"},
    };
    std::string script = "import zipfile\nwith zipfile.ZipFile('../names.zip', 'w') as z:\n";
    Tree expected;
    NameList listed;
    for (const Holding& name : kNames) {
        // Writes the raw name as the content too, so the expected tree pairs each name on disk
        // with the item that belongs there.
        script += "    z.writestr(" + PythonText(name.raw) + ", " + PythonText(name.raw) + ")\n";
        expected[name.held] = name.raw;
        listed.push_back(*ToMultiByte(name.held));
    }
    // ListedNames returns its names sorted by their bytes, so the expected ones are put in the
    // same order.
    std::sort(listed.begin(), listed.end());
    PutFile(Path(L"src\\make.py"), script);
    Unix(L"python3 make.py", Path(L"src"));
    EXPECT_EQ(ListedNames(Path(L"names.zip")), listed);

    // Keep both, replace, and replace without asking; the last over files that were there.
    const std::pair<const wchar_t*, Tree> kRuns[] = {
        {L"-aou", {}},
        {L"-aoa", {}},
        {L"-aou -yes", {{L"README.txt", "mine"}, {L"_con.txt", "mine"}}},
    };
    int run = 0;
    for (const auto& [switches, before] : kRuns) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(switches)));
        const std::wstring out = Path(Format(L"out%d\\", ++run));
        PutTree(out, before);
        std::string output;
        // Run with a time limit, because opening a device such as CON by mistake could wait for
        // input without end.
        const auto result = RunWithin(
            archiver_, Format(L"x %s \"%s\" \"%s\"", switches, Path(L"names.zip"), out), &output);
        ASSERT_TRUE(result) << "still extracting after a minute";
        EXPECT_EQ(*result, 0) << output;
        // The same tree is expected for all three runs. Under -aoa this shows that no item took
        // another's place, and under -yes that the two files that were there before were replaced.
        EXPECT_EQ(GetTree(out), expected);
    }
    // Each on its own, too, the device names first.
    for (const wchar_t* name : {L"_con.txt", L"_aux.c"}) {
        const std::wstring out = Path(L"one\\");
        std::string output;
        const auto result = RunWithin(
            archiver_, Format(L"x \"%s\" \"%s\" %s", Path(L"names.zip"), out, name), &output);
        ASSERT_TRUE(result) << "still extracting after a minute";
        EXPECT_EQ(*result, 0) << output;
    }
    EXPECT_EQ(Unix(L"ls -A one", Path()), "_aux.c\n_con.txt\n");
}

// Where no name can be made, the listing still shows each item, and an extraction that reaches
// one fails before it writes anything and names it.
TEST_F(DefaultArchiver, AnExtractionThatReachesAnItemWithoutANameFailsBeforeWriting) {
    // Each troublesome item has its own reason: "twice.txt" is the same path two times, "f" is a
    // file where "f/in.txt" needs a folder, and the last name has 256 + 4 = 260 characters, more
    // than the 255 that a file name may have on Windows.
    PutFile(Path(L"src\\make.py"),
            "import zipfile, warnings\n"
            "warnings.simplefilter('ignore')\n"
            "with zipfile.ZipFile('../none.zip', 'w') as z:\n"
            "    for name in ['ok.txt', 'twice.txt', 'twice.txt', 'f', 'f/in.txt', "
            "'x' * 256 + '.txt']:\n"
            "        z.writestr(name, name)\n");
    Unix(L"python3 make.py", Path(L"src"));
    const std::string longName = std::string(256, 'x') + ".txt";
    EXPECT_EQ(ListedNames(Path(L"none.zip")),
              (NameList{"f", "f\\in.txt", "ok.txt", "twice.txt", "twice.txt", longName}));
    // An empty string extracts everything. The last case puts a sound item first, to show that it
    // is not written before the trouble with "f" is found.
    for (const wchar_t* names : {L"", L"twice.txt", L"f", L"ok.txt f"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(names)));
        std::string output;
        const auto result = RunWithin(
            archiver_, Format(L"x -yes \"%s\" \"%s\" %s", Path(L"none.zip"), Path(L"out\\"), names),
            &output);
        ASSERT_TRUE(result);
        EXPECT_NE(*result, 0);
        // Not even the destination folder is made.
        EXPECT_FALSE(PathExists(Path(L"out")));
        EXPECT_NE(output.find("cannot be made as listed: "), std::string::npos) << output;
    }
    std::string output;
    archiver_.Run(Format(L"x \"%s\" \"%s\"", Path(L"none.zip"), Path(L"out\\")), &output);
    // Each name is reported once, although two items are called "twice.txt", and in sorted order
    // rather than the archive's, in which "f" comes after them.
    EXPECT_EQ(output,
              "cannot be made as listed: f\ncannot be made as listed: f\\in.txt\n"
              "cannot be made as listed: twice.txt\n"
              "cannot be made as listed: " +
                  longName + "\n");
    // The same archive gives up its sound item when that is the only one asked for, so the check
    // covers the selected items and not the whole archive.
    ASSERT_EQ(archiver_.Run(Format(L"x \"%s\" \"%s\" ok.txt", Path(L"none.zip"), Path(L"out\\"))),
              0);
    EXPECT_EQ(GetTree(Path(L"out")), (Tree{{L"ok.txt", "ok.txt"}}));
}

// A format that the archiver writes, with a command of another tool that lists it, so that the
// result is not judged by the code that made it.
struct Writable {
    const wchar_t* archive;
    // Prints the names that the archive holds, one a line.
    const wchar_t* list;
};

TEST_F(DefaultArchiver, CreatesAddsRemovesAndRenamesWhatOtherToolsThenRead) {
    const Writable kFormats[] = {
        {L"new.zip", L"unzip -Z1 new.zip | sort"},
        {L"new.7z", L"bsdtar -tf new.7z | sort"},
        {L"new.tar", L"bsdtar -tf new.tar | sort"},
    };
    MakeSource(Path(L"src"));
    PutFile(Path(L"more\\docs\\added.txt"), "added");
    PutFile(Path(L"more\\表ソ.txt"), "table");
    for (const Writable& format : kFormats) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(format.archive)));
        const std::wstring archive = Path(format.archive);
        // Each step works on the result of the one before, so their order is fixed. root.txt first
        // moves into docs as moved.txt and then travels with that folder when it is renamed to
        // papers.
        const std::wstring kSteps[] = {
            Format(L"a -mx9 \"%s\" \"%s\" root.txt docs void", archive, Path(L"src\\")),
            Format(L"a \"%s\" \"%s\" docs\\added.txt 表ソ.txt", archive, Path(L"more\\")),
            Format(L"d \"%s\" docs\\empty.txt", archive),
            Format(L"rn \"%s\" root.txt docs\\moved.txt", archive),
            // A folder takes what it holds along.
            Format(L"rn \"%s\" docs papers", archive),
        };
        for (const std::wstring& step : kSteps) {
            ASSERT_EQ(archiver_.Run(step), 0) << archiver_.last();
        }

        std::string listed = Unix(format.list, Path());
        // Tools differ in whether they print a folder with a slash at its end, so the slashes are
        // taken out: "papers/added.txt" is then compared as "papersadded.txt".
        listed.erase(std::remove(listed.begin(), listed.end(), '/'), listed.end());
        EXPECT_EQ(listed,
                  "papers\npapersadded.txt\npapersinner.txt\npapersmoved.txt\nvoid\n表ソ.txt\n");
        CreateDirectories(Path(L"x-" + std::wstring(format.archive)));
        EXPECT_EQ(Unix(Format(L"mkdir check && bsdtar -xf ../%s -C check && "
                              L"cat check/papers/moved.txt check/papers/added.txt check/表ソ.txt",
                              format.archive),
                       Path(L"x-" + std::wstring(format.archive))),
                  "at the root\naddedtable");
        // The file was renamed twice inside the archive and must still carry the time of the
        // original root.txt.
        EXPECT_EQ(
            Unix(L"stat -c %Y check/papers/moved.txt", Path(L"x-" + std::wstring(format.archive))),
            Unix(L"stat -c %Y root.txt", Path(L"src")));
        EXPECT_TRUE(archiver_.Check(archive, 2));

        // Removing a folder takes its three files along; what remains is the empty folder and the
        // file at the root.
        ASSERT_EQ(archiver_.Run(Format(L"d \"%s\" papers", archive)), 0) << archiver_.last();
        EXPECT_EQ(ListedNames(archive), (NameList{"void", *ToMultiByte(L"表ソ.txt")}));
    }
}

TEST_F(DefaultArchiver, RenamesAndRemovesAFolderThatOnlyItsItemsName) {
    PutTree(Path(L"src"), {{L"docs\\a.txt", "a"}, {L"docs\\deep\\b.txt", "b"}, {L"c.txt", "c"}});
    // zip is given just files, so the archive has no items for docs or docs/deep, as the listing
    // below confirms. The folders exist merely as parts of the paths, and the commands must find
    // the items through them.
    Unix(L"zip -q ../a.zip docs/a.txt docs/deep/b.txt c.txt", Path(L"src"));
    ASSERT_EQ(ListedNames(Path(L"a.zip")), (NameList{"c.txt", "docs\\a.txt", "docs\\deep\\b.txt"}));
    ASSERT_EQ(archiver_.Run(Format(L"rn \"%s\" docs papers", Path(L"a.zip"))), 0)
        << archiver_.last();
    EXPECT_EQ(Unix(L"unzip -Z1 a.zip | sort", Path()), "c.txt\npapers/a.txt\npapers/deep/b.txt\n");
    ASSERT_EQ(archiver_.Run(Format(L"d \"%s\" papers\\deep", Path(L"a.zip"))), 0)
        << archiver_.last();
    EXPECT_EQ(Unix(L"unzip -Z1 a.zip | sort", Path()), "c.txt\npapers/a.txt\n");
}

TEST_F(DefaultArchiver, AddingKeepsTheRealFormatAndAFailedChangeKeepsTheArchive) {
    MakeSource(Path(L"src"));
    // seven.zip is a 7z archive under the wrong extension.
    Unix(L"bsdtar --format 7zip -cf ../seven.zip root.txt && zip -q ../a.zip root.txt",
         Path(L"src"));
    ASSERT_EQ(archiver_.Run(Format(L"a \"%s\" \"%s\" docs", Path(L"seven.zip"), Path(L"src\\"))), 0)
        << archiver_.last();
    // These are the first six bytes of any 7z file. If the format were chosen by the extension,
    // the addition would have failed or produced a zip.
    EXPECT_TRUE(GetFile(Path(L"seven.zip")).starts_with("7z\xBC\xAF\x27\x1C"));
    EXPECT_EQ(ListedNames(Path(L"seven.zip")),
              (NameList{"docs", "docs\\empty.txt", "docs\\inner.txt", "root.txt"}));

    // Kept for two comparisons, one after the names that are not there and one after the device
    // names.
    const std::string before = GetFile(Path(L"a.zip"));
    // A name that is not there is a warning of 7-Zip's, and a failure here.
    EXPECT_NE(
        archiver_.Run(Format(L"a \"%s\" \"%s\" docs missing.txt", Path(L"a.zip"), Path(L"src\\"))),
        0);
    EXPECT_NE(archiver_.Run(Format(L"d \"%s\" missing.txt", Path(L"a.zip"))), 0);
    EXPECT_NE(archiver_.Run(Format(L"rn \"%s\" missing.txt b.txt", Path(L"a.zip"))), 0);
    EXPECT_EQ(GetFile(Path(L"a.zip")), before);

    // Formats that 7-Zip reads only, or that the command line does not name.
    Unix(L"gzip -c root.txt >../a.gz", Path(L"src"));
    EXPECT_NE(archiver_.Run(Format(L"a \"%s\" \"%s\" docs", Path(L"a.gz"), Path(L"src\\"))), 0);
    // The archive does not exist yet, so its extension alone says which format is wanted. The next
    // line checks that the refusal leaves no file behind.
    EXPECT_NE(archiver_.Run(Format(L"a \"%s\" \"%s\" docs", Path(L"new.lzh"), Path(L"src\\"))), 0);
    EXPECT_FALSE(PathExists(Path(L"new.lzh")));
    // The switch -v here and the command letter e on the next line are expected to be turned down
    // by the archiver.
    EXPECT_NE(archiver_.Run(Format(L"a -v \"%s\" \"%s\" docs", Path(L"b.zip"), Path(L"src\\"))), 0);
    EXPECT_NE(archiver_.Run(L"e x.zip"), 0);

    // A device name is no file to add, and is refused within seconds.
    for (const wchar_t* name : {L"con", L"docs\\aux.c"}) {
        std::string output;
        const auto result =
            RunWithin(archiver_,
                      Format(L"a \"%s\" \"%s\" %s", Path(L"a.zip"), Path(L"src\\"), name), &output);
        ASSERT_TRUE(result) << "still adding after a minute";
        EXPECT_EQ(*result, sevenarc::kErrorFailed);
    }
    EXPECT_EQ(GetFile(Path(L"a.zip")), before);
}

// Blanks at the ends of a name are part of it, for every change as for an extraction.
TEST_F(DefaultArchiver, RemovesRenamesAndAddsNamesThatStartOrEndWithABlank) {
    // Each item holds its own name, blanks included. "dir " is a folder that exists just within
    // the path of x.txt.
    PutFile(Path(L"src\\make.py"),
            "import zipfile\n"
            "with zipfile.ZipFile('../b.zip', 'w') as z:\n"
            "    for name in ['sp.txt ', ' lead.txt', 'dir /x.txt', 'ok.txt', 'end ']:\n"
            "        z.writestr(name, name)\n");
    Unix(L"python3 make.py", Path(L"src"));
    // The names are given as listed, so "sp.txt_" means the item "sp.txt ". The blank at the start
    // of " lead.txt" is part of the listed name and survives because of the quotes.
    ASSERT_EQ(archiver_.Run(Format(L"d \"%s\" -- sp.txt_ \" lead.txt\"", Path(L"b.zip"))), 0)
        << archiver_.last();
    // With LC_ALL=C sort goes by bytes, so that blanks and hyphens count; other locales may pass
    // over them.
    EXPECT_EQ(Unix(L"unzip -Z1 b.zip | LC_ALL=C sort", Path()), "dir /x.txt\nend \nok.txt\n");
    // The folder is given as "dir_" in the new name too, but the item has to stay in the folder
    // truly called "dir ", which the listing by unzip confirms.
    ASSERT_EQ(archiver_.Run(Format(L"rn \"%s\" dir_\\x.txt \"dir_\\ y.txt\"", Path(L"b.zip"))), 0)
        << archiver_.last();
    // The new name starts with a hyphen and ends with a blank, and both must arrive in the
    // archive: it is neither a switch nor trimmed.
    ASSERT_EQ(archiver_.Run(Format(L"rn \"%s\" end_ \"-new \"", Path(L"b.zip"))), 0)
        << archiver_.last();
    EXPECT_EQ(Unix(L"unzip -Z1 b.zip | LC_ALL=C sort", Path()), "-new \ndir / y.txt\nok.txt\n");
    PutTree(Path(L"src"), {{L" lead.txt", "lead"}, {L"ok.txt", "ok"}});
    ASSERT_EQ(archiver_.Run(
                  Format(L"a \"%s\" \"%s\" \" lead.txt\" ok.txt", Path(L"b.zip"), Path(L"src\\"))),
              0)
        << archiver_.last();
    // Printing the item by its exact name shows that the blank at the start was stored.
    EXPECT_EQ(Unix(L"unzip -p b.zip ' lead.txt'", Path()), "lead");
}

// A change that another one overtook fails rather than lose it: the copy that 7z.exe changed
// does not replace an archive that is no longer the file that it was copied from.
TEST_F(DefaultArchiver, AChangeFailsWhenTheArchiveChangedWhileItRan) {
    // 60 million random bytes at the highest level keep 7z.exe busy long enough for the other
    // change to happen in between.
    Unix(
        L"head -c 60000000 /dev/urandom >big.bin && echo small >small.txt && "
        L"echo other >other.txt && zip -q ../a.zip small.txt",
        Path(L"src"));
    std::atomic<int> result = INT_MIN;
    std::thread adding([&] {
        result = archiver_.Run(
            Format(L"a -hide -mx9 \"%s\" \"%s\" big.bin", Path(L"a.zip"), Path(L"src\\")));
    });
    // Once the copy is made, another program changes the archive.
    EXPECT_TRUE(WaitUntil([&] { return PathExists(Path(L"a.zip.part")) || result != INT_MIN; }));
    // Only EXPECT is used while the thread runs: an ASSERT would return with the thread not yet
    // joined, and the destructor of a joinable std::thread ends the process.
    EXPECT_EQ(result, INT_MIN) << "the change ended before the archive could be changed";
    Unix(L"cd src && zip -q ../a.zip other.txt", Path());
    adding.join();
    EXPECT_EQ(result, sevenarc::kErrorFailed);
    // The other program's change is there and big.bin is not.
    EXPECT_EQ(Unix(L"unzip -Z1 a.zip", Path()), "small.txt\nother.txt\n");
    // The working copy has to be gone as well after the failure.
    EXPECT_EQ(Unix(L"ls", Path()), "a.zip\nsrc\n");
}

TEST_F(DefaultArchiver, RemovesTwentyThousandNamesGivenAtOnce) {
    Unix(
        L"mkdir many && cd many && seq -f 'file %05g.txt' 0 19999 | xargs -d '\\n' touch && "
        L"cd .. && zip -qr ../many.zip many",
        Path(L"src"));
    std::wstring command = Format(L"d -hide \"%s\"", Path(L"many.zip"));
    // Starts at 1, so that file 00000 is left over and shows that just the names given were
    // removed.
    for (int number = 1; number < 20000; ++number) {
        command += Format(L" \"many\\file %05d.txt\"", number);
    }
    // Windows limits the command line of a new process to 32767 characters. Each name adds 22, so
    // 19999 of them make about 440000, and the archiver has to hand them to 7z.exe in some other
    // way than as plain arguments.
    ASSERT_GT(command.size(), 32767u * 10);
    ASSERT_EQ(archiver_.Run(command), 0) << archiver_.last();
    // The folder's own item stays, because it was not given.
    EXPECT_EQ(Unix(L"unzip -Z1 many.zip", Path()), "many/\nmany/file 00000.txt\n");
}

TEST_F(DefaultArchiver, MakesASelfExtractingProgramThatRunsAndIsAnArchive) {
    MakeSource(Path(L"src"));
    Unix(L"bsdtar --format 7zip -cf ../a.7z root.txt docs void && zip -q ../a.zip root.txt",
         Path(L"src"));
    // The second argument is a folder; the program is named after the archive, so a.7z gives
    // sfx\a.exe.
    ASSERT_EQ(archiver_.Run(Format(L"s \"%s\" \"%s\"", Path(L"a.7z"), Path(L"sfx\\"))), 0)
        << archiver_.last();
    const std::wstring program = Path(L"sfx\\a.exe");
    EXPECT_TRUE(archiver_.Check(program, 2));
    EXPECT_EQ(ListedNames(program), ListedNames(Path(L"a.7z")));

    // The program is started by itself, with its own switches for the answer yes and the
    // destination, so it must extract without help from the archiver.
    const ProgramResult ran =
        RunProgram(Format(L"\"%s\" -y \"-o%s\"", program, Path(L"out")), Path());
    EXPECT_EQ(ran.exitCode, 0u) << ran.output;
    EXPECT_EQ(GetTree(Path(L"out")), GetTree(Path(L"src")));

    // Only a 7z archive becomes one, and only once.
    EXPECT_NE(archiver_.Run(Format(L"s \"%s\" \"%s\"", Path(L"a.zip"), Path(L"sfx\\"))), 0);
    // The program made above can be listed as an archive, yet it is not accepted as the source of
    // another one.
    EXPECT_NE(archiver_.Run(Format(L"s \"%s\" \"%s\"", program, Path(L"again\\"))), 0);
    EXPECT_FALSE(PathExists(Path(L"again\\a.exe")));
}

TEST_F(DefaultArchiver, WritesNothingOutsideTheDestinationThroughLinksOrPaths) {
    // A link that leads out, then a file that would be written through it.
    Unix(
        L"mkdir -p one two/link && ln -s ../../outside one/link && echo escaped >two/link/file && "
        L"bsdtar -cf ../links.tar -C one link && bsdtar -rf ../links.tar -C two link/file && "
        L"mkdir -p three && echo up >three/up.txt && "
        L"bsdtar -cf ../dots.tar -s ',^,../../,' -P -C three up.txt",
        Path(L"src"));
    // Both ways out lead two levels up from deep\out\<archive>, that is into deep, where anything
    // that escaped would stand beside "out" and be seen.
    CreateDirectories(Path(L"deep\\out"));
    for (const wchar_t* archive : {L"links.tar", L"dots.tar"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(archive)));
        const std::wstring out = Path(L"deep\\out\\" + std::wstring(archive) + L"\\");
        // The result is not checked, because refusing the archive and extracting a part of it are
        // both acceptable. What counts is what lies outside the destination.
        archiver_.Run(Format(L"x \"%s\" \"%s\"", Path(archive), out));
        EXPECT_EQ(Unix(L"ls -A deep", Path()), "out\n");
    }
}

TEST_F(DefaultArchiver, SizesFromFourGibibytesUpListAsTheLargestValueAndExtractInFull) {
    // 4294967297 is 2^32 + 1, which a 32-bit size would wrap round to 1. Zeros keep the compressed
    // file small and quick to make.
    Unix(L"head -c 4294967297 /dev/zero | xz -0 -T4 >../big.xz", Path(L"src"));
    const auto listed = archiver_.List(Path(L"big.xz"));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    // The DWORD cannot hold the true size, so the largest value is reported and not the wrapped
    // one.
    EXPECT_EQ(listed->front().size, 0xFFFFFFFFu);

    ASSERT_EQ(archiver_.Run(Format(L"x -hide \"%s\" \"%s\"", Path(L"big.xz"), Path(L"out\\"))), 0)
        << archiver_.last();
    WIN32_FILE_ATTRIBUTE_DATA extracted{};
    ASSERT_TRUE(GetFileAttributesExW(Path(L"out\\big").c_str(), GetFileExInfoStandard, &extracted));
    // High part 1 and low part 1 give 1 * 2^32 + 1, the full length.
    EXPECT_EQ(extracted.nFileSizeHigh, 1u);
    EXPECT_EQ(extracted.nFileSizeLow, 1u);
    // Removed at once, so that four gibibytes do not lie on the disk any longer than needed.
    DeleteFileW(Path(L"out\\big").c_str());
}

// A callback for EnumWindows: TRUE goes on to the next window and FALSE stops, so the first match
// is the one kept. The second parameter carries the address of the caller's HWND.
BOOL CALLBACK TakeIfProgressWindow(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // Windows of other processes are ruled out first, because a 7-Zip that the user has open could
    // bear the same title.
    if (process != GetCurrentProcessId() || !IsWindowVisible(window) ||
        WindowText(window) != L"7-Zip") {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// The progress window of this process, if one is shown.
HWND FindProgressWindow() {
    // Stays null when the enumeration ends without a match.
    HWND found = nullptr;
    EnumWindows(TakeIfProgressWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST_F(DefaultArchiver, ShowsProgressOfLongWorkAndCancelLeavesTheArchiveAsItWas) {
    Unix(
        L"head -c 60000000 /dev/urandom >big.bin && echo small >small.txt && "
        L"zip -q ../a.zip small.txt",
        Path(L"src"));
    // Compared after the cancelled command, which has to leave the archive as it was to the byte.
    const std::string before = GetFile(Path(L"a.zip"));

    // Without a window, the work goes to its end.
    std::atomic<int> result = -1;
    bool sawWindow = false;
    std::thread hidden([&] {
        result = archiver_.Run(
            Format(L"a -hide -mx1 \"%s\" \"%s\" big.bin", Path(L"hidden.zip"), Path(L"src\\")));
    });
    // Looks for a window every 20 ms until the work ends. -1 means that the thread has not
    // finished, so the main entry must not return it.
    while (result == -1) {
        sawWindow = sawWindow || FindProgressWindow();
        Sleep(20);
    }
    hidden.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(sawWindow);

    // Taken before the thread starts, so the time measured below includes the whole of the
    // command's beginning.
    const ULONGLONG start = GetTickCount64();
    result = -1;
    std::thread shown([&] {
        result =
            archiver_.Run(Format(L"a -mx9 \"%s\" \"%s\" big.bin", Path(L"a.zip"), Path(L"src\\")));
    });
    HWND window = nullptr;
    // The wait also ends when the work does, so a window that does not come is reported without
    // the full delay. The assignment inside the condition keeps the window that was found.
    const bool appeared =
        WaitUntil([&] { return (window = FindProgressWindow()) || result != -1; });
    EXPECT_TRUE(appeared && window) << "no progress window";
    // The window is expected no sooner than half a second after the start, so that short work does
    // not flash one up.
    EXPECT_GE(GetTickCount64() - start, 500u);
    // Without a window there is nothing to press, and the join below then waits for the work to
    // end by itself.
    if (window) PressButton(window, IDCANCEL);
    shown.join();
    EXPECT_EQ(result, sevenarc::kErrorCancelled);
    EXPECT_EQ(GetFile(Path(L"a.zip")), before);
    // hidden.zip is left from the first part of the test; a working copy of a.zip would show up
    // here.
    EXPECT_EQ(Unix(L"ls", Path()), "a.zip\nhidden.zip\nsrc\n");

    // An extraction that was to replace a file and was cancelled before it got there keeps it.
    Unix(
        L"mkdir many && seq -f 'many/%05g.txt' 0 4999 | xargs touch && echo new >many/last.txt && "
        L"zip -qr ../many.zip many -x many/last.txt && zip -q ../many.zip many/last.txt",
        Path(L"src"));
    const std::wstring out = Path(L"out\\");
    PutFile(out + L"many\\last.txt", "mine, and older");
    result = -1;
    std::thread extracting(
        [&] { result = archiver_.Run(Format(L"x -aoa \"%s\" \"%s\"", Path(L"many.zip"), out)); });
    window = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (window = FindProgressWindow()) || result != -1; }) &&
                window)
        << "no progress window";
    if (window) PressButton(window, IDCANCEL);
    extracting.join();
    EXPECT_EQ(result, sevenarc::kErrorCancelled);
    EXPECT_EQ(GetFile(out + L"many\\last.txt"), "mine, and older");
    // The numbered files that were extracted in time are filtered out, so a second or half-written
    // last.txt under some other name would remain in the output.
    EXPECT_EQ(Unix(L"ls out/many | grep -v '^[0-9]*.txt$'", Path()), "last.txt\n");
}

TEST_F(DefaultArchiver, TheDefinitionNamesThisArchiverAndCommandsThatItCarriesOut) {
    const std::wstring definition = JoinPath(RemoveFileSpec(installed_), L"SevenArc.pbd");
    // Reads the definition as an INI file through the ANSI function. A key that is missing gives
    // "(none)", which then fails a comparison or spoils the command it is put into. The path is a
    // full one, as the function looks for a bare name in the Windows folder.
    const auto read = [&](const char* section, const char* key) {
        char value[1024];
        GetPrivateProfileStringA(section, key, "(none)", value, sizeof value,
                                 Archiver::Ansi(definition).c_str());
        return std::string(value);
    };
    EXPECT_EQ(read("Global", "LibraryPrefix"), "SevenArc");
    EXPECT_EQ(read("Global", "LibraryPath"), "SevenArc.dll");
    EXPECT_EQ(read("Global", "AvailableFormats"), "zip;7z;tar;lzh;rar;cab;gz;tgz;bz2;xz;iso");
    EXPECT_EQ(read("Global", "Name"), "7-Zip");
    EXPECT_EQ(read(".Decompress", "Existing.Name"),
              *ToMultiByte(L"展開先に同じ名前のファイルがあるとき"));

    // The command lines as an archiver bridge expands them, with every fragment the options give.
    MakeSource(Path(L"src"));
    Unix(L"bsdtar --format 7zip -cf ../a.7z root.txt docs", Path(L"src"));
    // Fills in a command line of the definition. The tokens in values are replaced first and
    // %OPTIONS% last, so the text of the options is not searched for other tokens.
    const auto expand = [&](const char* section, std::wstring options,
                            const std::vector<std::pair<std::wstring, std::wstring>>& values) {
        std::wstring command = FromMultiByte(read(section, "CommandLine"));
        for (auto [name, text] : values) {
            // Repeats until the token is gone, so a token may occur more than once. A value must
            // therefore not contain its own token, or the loop would not end.
            for (size_t at; (at = command.find(name)) != std::wstring::npos;) {
                command.replace(at, name.size(), text);
            }
        }
        // 9 is the length of "%OPTIONS%". A command line without it is returned as it is, which
        // suits the sections called with empty options.
        const size_t at = command.find(L"%OPTIONS%");
        return at == std::wstring::npos ? command : command.replace(at, 9, options);
    };
    const std::wstring archive = Path(L"a.7z");
    const std::pair<const char*, const char*> kFragments[] = {
        {".Decompress", "Existing.0"}, {".Decompress", "Existing.1"}, {".Decompress", "Existing.2"},
        {"Global", "Confirmation.0"},  {"Global", "Progress.0"},
    };
    for (const auto& [section, existing] : kFragments) {
        SCOPED_TRACE(existing);
        // The blank parts the fragment from whatever follows it in the command line.
        const std::wstring options = FromMultiByte(read(section, existing)) + L" ";
        const std::wstring out = Path(L"out-" + FromMultiByte(existing) + L"\\");
        ASSERT_EQ(archiver_.Run(expand(
                      ".Decompress", options,
                      {{L"%ARCHIVE%", archive}, {L"%DIR%", out}, {L"%FILENAMES%", L"docs"}})),
                  0)
            << archiver_.last();
        // Extracting docs gives its two files, empty.txt and inner.txt, and root.txt must not be
        // among them.
        EXPECT_EQ(GetTree(out).size(), 2u);
    }
    // All six levels write to the same new.zip, so after the first round root.txt is replaced each
    // time; the last line of the test finds it there once.
    for (int level = 0; level <= 5; ++level) {
        const std::string key = "Level." + std::to_string(level);
        const std::wstring options = FromMultiByte(read(".Compress", key.c_str())) + L" ";
        ASSERT_EQ(archiver_.Run(expand(".Compress", options,
                                       {{L"%ARCHIVE%", Path(L"new.zip")},
                                        {L"%DIR%", Path(L"src\\")},
                                        {L"%FILENAMES%", L"root.txt"}})),
                  0)
            << archiver_.last();
    }
    // These three commands build on one another: root.txt is removed, inner.txt is renamed to a
    // name with a blank, and the program is made from the result. The listing of a.exe below
    // therefore checks all three at once.
    ASSERT_EQ(archiver_.Run(
                  expand(".Remove", L"", {{L"%ARCHIVE%", archive}, {L"%FILENAMES%", L"root.txt"}})),
              0)
        << archiver_.last();
    ASSERT_EQ(archiver_.Run(expand(".Rename", L"",
                                   {{L"%ARCHIVE%", archive},
                                    {L"%OLDNAME%", L"docs\\inner.txt"},
                                    {L"%NEWNAME%", L"docs\\renamed file.txt"}})),
              0)
        << archiver_.last();
    ASSERT_EQ(archiver_.Run(expand(".MakeSFX", L"", {{L"%ARCHIVE%", archive}, {L"%DIR%", Path()}})),
              0)
        << archiver_.last();
    EXPECT_EQ(ListedNames(Path(L"a.exe")),
              (NameList{"docs", "docs\\empty.txt", "docs\\renamed file.txt"}));
    EXPECT_EQ(ListedNames(Path(L"new.zip")), (NameList{"root.txt"}));
}

}  // namespace
}  // namespace quillbox

#include <set>
#include <thread>

#include "common/cache_files.h"
#include "packerbridge/bridge_test.h"
#include "packerbridge/file_info.h"
#include "packerbridge/format_property_page.h"
#include "packerbridge/plugin.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "support/wait.h"

namespace quillbox {
namespace {

using Texts = std::vector<std::wstring>;

class Listing : public BridgeTest {
protected:
    Listing() { DefineArchiver(); }

    ComPtr<ICompressedFileInfo> Info(IArchive& archive, const std::wstring& path) {
        ComPtr<ICompressedFileInfo> info;
        Check(archive.get_FileInfo(Bstr(L"").get(), Bstr(path).get(), info.put()));
        return info;
    }

    std::wstring CacheFile() {
        SYSTEMTIME now;
        GetLocalTime(&now);
        return JoinPath(GetTempFolder(),
                        Format(L"PKB\\fic\\%03d\\%08X.fic", DayOfYear(now), HashPath(path_)));
    }

    const std::wstring path_ = Path(L"a.sar");
};

TEST_F(Listing, ThroughTheManagerWithEveryParentFolderMade) {
    const std::wstring deep = L"1/2/3/4/5/6/7/8/9/10/11/12/deep.txt";
    PutArchive(path_,
               {L"docs/a.txt|200|100|0x1234|0|0x5A21|0x6000|ra|lh5", L"docs\\sub\\|0|0|0|0|0|0|d",
                deep + L"|5|5|0|1000", L"表/ア.txt|0|0|0|0||||", L"docs/A.TXT|7|7"});
    const auto archive = OpenArchive(path_);
    Texts expected{L"1", L"docs", L"docs\\A.TXT", L"docs\\sub", L"表", L"表\\ア.txt"};
    std::wstring parent = L"1";
    for (const wchar_t* level :
         {L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"10", L"11", L"12", L"deep.txt"}) {
        expected.push_back(parent += L"\\" + std::wstring(level));
    }
    std::ranges::sort(expected);
    EXPECT_EQ(Paths(*archive), expected);
    EXPECT_EQ(Paths(*archive, L"docs", EnumerateFiles), (Texts{L"docs\\A.TXT"}));
    EXPECT_EQ(Paths(*archive, L"docs", EnumerateFolders), (Texts{L"docs\\sub"}));
    EXPECT_TRUE(Paths(*archive, L"docs/", 0).empty());

    // The entry reported later wins; its values come from the archiver's own entries.
    const auto file = Info(*archive, L"DOCS/a.txt");
    LONG size = 0, attributes = 0;
    float ratio = 0;
    Bstr method;
    file->get_OriginalSize(&size);
    file->get_Attributes(&attributes);
    file->get_Ratio(&ratio);
    EXPECT_EQ(size, 7);
    EXPECT_EQ(attributes, 0x800);
    EXPECT_EQ(ratio, 0.0f);

    const auto folder = Info(*archive, L"1\\2");
    folder->get_Attributes(&attributes);
    folder->get_Ratio(&ratio);
    folder->get_Method(method.put());
    EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(ratio, 1.0f);
    EXPECT_EQ(method.str(), L"folder");
    Info(*archive, deep)->get_Ratio(&ratio);
    EXPECT_FLOAT_EQ(ratio, 1.0f);
}

TEST_F(Listing, FromTheRecordWhenTheArchiverHasOnlyTheListingEntries) {
    Define(L"script",
           L"[Global]\r\nAvailableFormats=sar\r\nAvailableOperations=Enumerate\r\n"
           L"LibraryPath=" +
               ModulePath(L"ScriptArchiver.dll") + L"\r\nLibraryPrefix=Bare\r\n");
    PutArchive(path_, {L"a.txt|0|0|0x99|45|0x5A21|0x6000|RA|m1", L"b.txt|200|100|0|0|0|0|d|x",
                       L"c.txt|0|0|0|100"});
    const auto archive = OpenArchive(path_);
    LONG crc = 0, attributes = 0;
    float ratio = 0;
    DATE time = 0;
    Bstr method;
    const auto a = Info(*archive, L"a.txt");
    a->get_CRC(&crc);
    a->get_Ratio(&ratio);
    a->get_Attributes(&attributes);
    a->get_Method(method.put());
    a->get_CompressedTime(&time);
    EXPECT_EQ(crc, 0x99);
    EXPECT_FLOAT_EQ(ratio, 0.45f);
    EXPECT_EQ(attributes, 0x821);
    EXPECT_EQ(method.str(), L"m1");
    double expected = 0;
    DosDateTimeToVariantTime(0x5A21, 0x6000, &expected);
    EXPECT_EQ(time, expected);

    const auto b = Info(*archive, L"b.txt");
    b->get_Ratio(&ratio);
    b->get_Method(method.put());
    EXPECT_FLOAT_EQ(ratio, 0.5f);
    EXPECT_EQ(method.str(), L"folder");
    Info(*archive, L"c.txt")->get_Attributes(&attributes);
    EXPECT_EQ(attributes, 0);
}

TEST_F(Listing, NamesThatDoNotFitAreLeftOutAndNeverCut) {
    const std::wstring longName = std::wstring(256, L'x') + L"/name.txt";
    PutArchive(path_, {L"short.txt", longName});
    const auto archive = OpenArchive(path_);
    EXPECT_EQ(Paths(*archive), (Texts{L"short.txt"}));
    // Whatever would have to name it fails; the rest can still be named.
    const Bstr out(Path(L"out"));
    EXPECT_EQ(archive->Decompress(nullptr, out.get(), nullptr, 0), E_FAIL);
    EXPECT_EQ(archive->Remove(nullptr, nullptr, 0), E_FAIL);
    EXPECT_EQ(archive->Decompress(nullptr, out.get(), MakeList(Texts{L"short.txt"}).get(), 0),
              S_OK);
}

// An archiver that extracts by masks, and matches them against its raw names as they stand.
class UnsafeNames : public Listing {
protected:
    UnsafeNames() { DefineArchiver(false, L"[sar.Decompress]\r\nUseWildCard=1\r\n"); }

    HRESULT Extract(const std::wstring& archivePath, const Texts& names) {
        return OpenArchive(archivePath)
            ->Decompress(nullptr, Bstr(Path(L"x\\out")).get(),
                         names.empty() ? nullptr : MakeList(names).get(), 0);
    }

    // What the last failed call said of itself on this thread.
    static std::wstring FailureText() {
        ComPtr<IErrorInfo> info;
        Bstr description;
        if (GetErrorInfo(0, info.put()) != S_OK || FAILED(info->GetDescription(description.put())))
            return L"";
        return description.str();
    }
};

// Each raw name reaches a file beside the destination through a folder that the archiver is
// told; it is refused before the archiver runs, and the entry beside it is not.
TEST_F(UnsafeNames, ANameSentReachesNoEntryThatWritesElsewhere) {
    std::wstring dots;
    for (int i = 0; i < 130; ++i) dots += L"./";
    std::wstring moreDots;
    for (int i = 0; i < 520; ++i) moreDots += L"./";
    const struct {
        const wchar_t* what;
        std::wstring folder;
        std::wstring raw;
        // Whether the entry beside it can still be extracted: not when the name is known only in
        // part, since its rest may name that entry too.
        bool besideExtracts;
    } kCases[] = {
        {L"longer than a record holds", L"d", L"d/" + dots + L"../../evil.txt", true},
        {L"longer than the archiver's buffer", L"d", L"d/" + moreDots + L"../../evil.txt", false},
        {L"a leading dot component", L"d", L"./d/../../evil.txt", true},
        {L"another case", L"\u03B1", L"\u0391/../../evil.txt", true},
    };
    int number = 0;
    for (const auto& [what, folder, raw, besideExtracts] : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(what)));
        const std::wstring archive = Path(Format(L"unsafe%d.sar", ++number));
        PutArchive(archive, {folder + L"/good.txt", raw});
        ClearLog();
        EXPECT_EQ(Extract(archive, {folder}), E_FAIL);
        EXPECT_EQ(FailureText(), folder) << "the refusal names what was asked for";
        EXPECT_TRUE(Runs().empty());
        EXPECT_EQ(Extract(archive, {}), E_FAIL);
        EXPECT_FALSE(PathExists(Path(L"x\\evil.txt")));
        EXPECT_EQ(Extract(archive, {folder + L"\\good.txt"}), besideExtracts ? S_OK : E_FAIL);
        EXPECT_EQ(PathExists(Path(L"x\\out\\" + folder + L"\\good.txt")), besideExtracts);
        ShellDelete(Path(L"x"), false);
    }
}

TEST_F(UnsafeNames, DeviceNamesAreUnsafeAsAnyComponent) {
    const std::pair<const wchar_t*, bool> kNames[] = {
        {L"con.txt", true},        {L"aux.c", true}, {L"d/nul", true},      {L"NUL .txt", true},
        {L"d/Com1.log", true},     {L"lpt9", true},  {L"prn/x.txt", true},  {L"conout$", true},
        {L"d/console.txt", false}, {L"com0", false}, {L"lpt10.txt", false}, {L"auxiliary.c", false},
        {L"d/x.con", false},
    };
    // The archiver is never let write to these: its run writes nothing, so what is not refused
    // before it runs fails after it, since nothing arrived.
    DefineArchiver(false, L"[sar.Decompress]\r\nCommandLine=ok\r\n");
    int number = 0;
    for (const auto& [name, unsafe] : kNames) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        const std::wstring archive = Path(Format(L"device%d.sar", ++number));
        PutArchive(archive, {L"ok.txt", name});
        ClearLog();
        EXPECT_EQ(Extract(archive, {}), E_FAIL);
        EXPECT_EQ(Runs().empty(), unsafe) << "only a device name is refused before the run";
        if (unsafe) {
            EXPECT_EQ(FailureText(), GetFileName(archive));
        }
        ClearLog();
        EXPECT_EQ(Extract(archive, {L"ok.txt"}), E_FAIL);
        EXPECT_EQ(Runs().size(), 1u) << "the entry beside it is sent";
    }
}

// Names that one file on disk would hold are one entry, the one reported later; extracting it
// would put both there, so it is refused, while folders of such names are one folder.
TEST_F(Listing, EntriesThatMeetOnDiskIgnoringCaseAreOneAndNotExtracted) {
    PutArchive(path_, {L"ok.txt", L"\u0391.txt|1", L"\u03B1.txt|2", L"README.txt", L"readme.txt",
                       L"\u03A9/x.txt", L"\u03C9/y.txt", L"f", L"F/g.txt", L"s/", L"s/t.txt"});
    auto archive = OpenArchive(path_);
    Texts expected{L"F",        L"F\\g.txt", L"ok.txt",        L"readme.txt",    L"s",
                   L"s\\t.txt", L"\u03A9",   L"\u03A9\\x.txt", L"\u03C9\\y.txt", L"\u03B1.txt"};
    std::ranges::sort(expected);
    EXPECT_EQ(Paths(*archive), expected);
    EXPECT_EQ(Paths(*archive, L"\u03C9", EnumerateFiles),
              (Texts{L"\u03A9\\x.txt", L"\u03C9\\y.txt"}));
    LONG size = 0;
    Info(*archive, L"\u0391.TXT")->get_OriginalSize(&size);
    EXPECT_EQ(size, 2);

    const Bstr out(Path(L"out"));
    for (const wchar_t* name : {L"\u0391.txt", L"README.TXT", L"f"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(archive->Decompress(nullptr, out.get(), MakeList(Texts{name}).get(), 0), E_FAIL);
    }
    EXPECT_EQ(archive->Decompress(nullptr, out.get(), nullptr, 0), E_FAIL);
    EXPECT_FALSE(PathExists(Path(L"out")));
    // A folder reported without its attribute, by a name that ends in a separator, is one with
    // the folder that its entries make.
    EXPECT_EQ(archive->Decompress(nullptr, out.get(),
                                  MakeList(Texts{L"ok.txt", L"\u03C9", L"s"}).get(), 0),
              S_OK);
    EXPECT_TRUE(PathExists(Path(L"out\\\u03C9\\y.txt")));
    EXPECT_TRUE(PathExists(Path(L"out\\s\\t.txt")));
    // What a record cannot say is not cached: another process would not know it.
    archive.reset();
    ASSERT_TRUE(AwaitPluginUnloadable());
    EXPECT_FALSE(PathExists(CacheFile()));
}

TEST_F(Listing, ARefusedFileFailsAndAnEmptyOneIsEmpty) {
    PutArchive(path_, {L"refuse", L"a.txt"});
    const auto archive = OpenArchive(path_);
    SafeArray entries;
    EXPECT_EQ(archive->Enumerate(nullptr, 0, entries.put()), E_FAIL);
    EXPECT_FALSE(PathExists(CacheFile()));

    PutFile(Path(L"empty.sar"), "");
    EXPECT_TRUE(Paths(*OpenArchive(Path(L"empty.sar"))).empty());
    EXPECT_TRUE(Paths(*OpenArchive(Path(L"new.sar"))).empty());
}

TEST_F(Listing, ARaiseInsideTheArchiverFailsTheCallAndOneItHandlesIsLeftToIt) {
    PutArchive(path_, {L"crash-open"});
    const auto archive = OpenArchive(path_);
    SafeArray entries;
    EXPECT_EQ(archive->Enumerate(nullptr, 0, entries.put()), E_FAIL);

    PutArchive(Path(L"b.sar"), {L"a.txt|1|1|1|1|1|1|crash", L"b.txt"});
    EXPECT_EQ(OpenArchive(Path(L"b.sar"))->Enumerate(nullptr, 0, entries.put()), E_FAIL);

    for (const wchar_t* handled : {L"handled-open", L"handled-throw"}) {
        const std::wstring path = Path(std::wstring(handled) + L".sar");
        PutArchive(path, {handled, L"a.txt"});
        EXPECT_EQ(Paths(*OpenArchive(path)), (Texts{L"a.txt"})) << handled;
    }

    PutArchive(Path(L"d.sar"), {L"crash-check"});
    ComPtr<IArchive> opened;
    EXPECT_EQ(CreateManager()->Open(Bstr(Path(L"d.sar")).get(), opened.put()), E_FAIL);
}

TEST_F(Listing, IsKeptUntilTheArchiveChanges) {
    PutArchive(path_, {L"a.txt"});
    const auto archive = OpenArchive(path_);
    EXPECT_EQ(Paths(*archive), (Texts{L"a.txt"}));
    RewriteLater(path_, {L"a.txt", L"b.txt"});
    EXPECT_EQ(Paths(*archive), (Texts{L"a.txt", L"b.txt"}));
}

// Names made of the blocks "Ab" and "B!" all share one PathHash, which the cache file keeps; the
// listing's own tables spread them all the same.
TEST(PathIndex, NamesOfOnePathHashAreSpreadAndFoundInTheFileSystemsCase) {
    EntryStore store;
    std::set<uint32_t> hashes;
    for (uint32_t bits = 0; bits < 4096; ++bits) {
        std::wstring name;
        for (int block = 0; block < 12; ++block) name += bits >> block & 1 ? L"B!" : L"Ab";
        store.Add(name, name, L"", {});
        ASSERT_EQ(HashPath(name), HashPath(store.Path(0)));
        hashes.insert(PathIndex::Hash(name));
    }
    EXPECT_GT(hashes.size(), 4090u);
    PathIndex index;
    for (size_t at = 0; at < store.size(); ++at) index.Add(store, at);
    for (size_t at = 0; at < store.size(); ++at) {
        std::wstring other(store.Path(at));
        for (wchar_t& unit : other) unit = static_cast<wchar_t>(towlower(unit));
        ASSERT_EQ(index.Find(store, other), at);
    }
    EXPECT_EQ(index.Find(store, L"AbAb"), PathIndex::npos);

    EXPECT_TRUE(PathsMeet(L"\u0391\u03A9.txt", L"\u03B1\u03C9.TXT"));
    EXPECT_EQ(FoldedHash(L"\u0391\u03A9.txt"), FoldedHash(L"\u03B1\u03C9.TXT"));
    EXPECT_TRUE(PathsMeet(L"\u0416\u00C9", L"\u0436\u00E9"));
    EXPECT_FALSE(PathsMeet(L"a.txt", L"b.txt"));
    EXPECT_FALSE(PathsMeet(L"a", L"a\\"));
}

// The store keeps its texts in chunks of 65,536 units. An empty text right after a chunk that its
// texts fill to the last unit still points into the store.
TEST(EntryStore, AnEmptyTextAfterAFullChunkPointsIntoTheStore) {
    EntryStore store;
    const std::wstring filler(256, L'f');
    for (int entry = 0; entry < 256; ++entry) store.Add(filler, filler, L"", {});
    const auto first = reinterpret_cast<uintptr_t>(store.Path(0).data());
    const size_t empty = store.Add(L"", L"", L"", {});
    const auto texts = {store.RawName(empty), store.Path(empty), store.Name(empty)};
    const size_t next = store.Add(L"x", L"x", L"", {});
    const auto second = reinterpret_cast<uintptr_t>(store.Path(next).data());
    const auto inStore = [&](std::wstring_view text) {
        const auto at = reinterpret_cast<uintptr_t>(text.data());
        const uintptr_t chunk = 65536 * sizeof(wchar_t);
        return (at >= first && at <= first + chunk) || (at >= second && at <= second + chunk);
    };
    for (const std::wstring_view text : texts) {
        EXPECT_TRUE(text.empty());
        EXPECT_TRUE(inStore(text));
    }
    EXPECT_EQ(store.Path(255), filler);
    EXPECT_EQ(store.Path(next), L"x");
}

class Opening : public BridgeTest {};

TEST_F(Opening, TriesTheExtensionThenEveryFormat) {
    DefineArchiver(false, L"[Global]\r\nHeader=SAR!\r\n");
    Define(L"other", L"[Global]\r\nAvailableFormats=LZH;sar2\r\nAvailableOperations=Enumerate\r\n");
    const auto manager = CreateManager();
    EXPECT_EQ(AvailableFormats(*manager), (Texts{L"sar2", L"lzh", L"sar"}));

    PutFile(Path(L"x.SAR"), "SAR!");
    PutFile(Path(L"bad.sar"), "bad");
    PutFile(Path(L"short.sar"), "SA");
    ComPtr<IArchive> archive;
    Bstr format;
    // A matching header accepts the file even though the archiver's check would refuse it.
    ASSERT_EQ(manager->Open(Bstr(Path(L"x.SAR")).get(), archive.put()), S_OK);
    archive->get_format(format.put());
    EXPECT_EQ(format.str(), L"sar");
    // Refused as sar, and taken by the definition that has no archiver to ask.
    ASSERT_EQ(manager->Open(Bstr(Path(L"bad.sar")).get(), archive.put()), S_OK);
    archive->get_format(format.put());
    EXPECT_NE(format.str(), L"sar");
    EXPECT_EQ(manager->Open(Bstr(Path(L"short.sar")).get(), archive.put()), S_OK);
    EXPECT_EQ(manager->Open(Bstr(Path(L"folder")).get(), archive.put()), S_OK);
    CreateDirectories(Path(L"dir.sar"));
    EXPECT_EQ(manager->Open(Bstr(Path(L"dir.sar")).get(), archive.put()), E_FAIL);
}

TEST_F(Opening, SupportReadsOnlyTheDefinition) {
    DefineArchiver(false, L"[Global]\r\nRequiredFlags=0x10000\r\n");
    PutFile(ModulePath(L"pbd\\script.pbk"), "[Global]\r\nAvailableOperations=Reconstruct\r\n");
    PutFile(Path(L"empty.sar"), "");
    PutFile(Path(L"one.sar"), "x");
    const auto empty = OpenArchive(Path(L"empty.sar"));
    const auto one = OpenArchive(Path(L"one.sar"));
    const auto support = [](IArchive& archive, LONG operation, LONG flags) {
        VARIANT_BOOL value = VARIANT_TRUE;
        LONG available = -1;
        Check(archive.get_Support(operation, flags, &available, &value));
        return std::pair(value == VARIANT_TRUE, available);
    };
    EXPECT_EQ(support(*empty, OperationCompress, 0), std::pair(true, -1L));
    EXPECT_EQ(support(*one, OperationCompress, 0), std::pair(false, 0x10000L));
    EXPECT_EQ(support(*one, OperationReconstruct, 4), std::pair(false, 4L));
    EXPECT_EQ(support(*one, 0x90, 5), std::pair(false, 5L));
    EXPECT_EQ(one->Reconstruct(nullptr, 0), E_NOTIMPL);

    Define(L"script",
           L"[Global]\r\nAvailableFormats=sar\r\nAvailableOperations=compress;Remove\r\n"
           L"AvailableFlags=0\r\n[sar.Remove]\r\nAvailableFlags=0x3\r\n");
    const auto other = OpenArchive(Path(L"one.sar"));
    EXPECT_EQ(support(*other, OperationCompress, 0).first, false);
    EXPECT_EQ(support(*other, OperationRemove, 0x5), std::pair(false, 1L));
    EXPECT_EQ(support(*other, OperationRemove, 0x2), std::pair(true, -1L));

    // Only the section of the archive's format and the operation limits the flags.
    const std::pair<const wchar_t*, bool> kLimiting[] = {
        {L"Global", false},     {L"sar", false},        {L".Rename", false},
        {L"zip.Rename", false}, {L"sar.Remove", false}, {L"sar.Rename", true},
    };
    for (const auto& [section, limits] : kLimiting) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(section)));
        Define(L"script", std::wstring(L"[Global]\r\nAvailableFormats=sar;zip\r\n"
                                       L"AvailableOperations=Rename;Remove\r\n[") +
                              section + L"]\r\nAvailableFlags=0x1\r\n");
        const auto limited = OpenArchive(Path(L"one.sar"));
        EXPECT_EQ(support(*limited, OperationRename, 0x5),
                  limits ? std::pair(false, 1L) : std::pair(true, -1L));
    }
}

// As LoadLibrary adds ".dll" to a name without an extension, and CreateProcess ".exe".
TEST_F(Opening, AnArchiverNamedWithoutItsExtensionIsFoundAsTheSystemFindsIt) {
    const std::string library = GetFile(ModulePath(L"ScriptArchiver.dll"));
    const std::string program = GetFile(ModulePath(L"ScriptArchiver.exe"));
    PutFile(ModulePath(L"pbd\\Beside.dll"), library);
    PutFile(ModulePath(L"pbd\\Beside.exe"), program);
    PutFile(Path(L"on path\\OnPath.dll"), library);
    PutFile(Path(L"on path\\OnPath.exe"), program);
    std::wstring searchPath(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    searchPath.resize(
        GetEnvironmentVariableW(L"PATH", searchPath.data(), static_cast<DWORD>(searchPath.size())));
    SetEnvironmentVariableW(L"PATH", (searchPath + L";" + Path(L"on path")).c_str());
    const ScopeExit restore([&] { SetEnvironmentVariableW(L"PATH", searchPath.c_str()); });

    const std::wstring full = RemoveExtension(ModulePath(L"ScriptArchiver.dll"));
    const std::pair<std::wstring, std::wstring> kCases[] = {
        {L"Beside", L""},
        {L"OnPath", L""},
        {full, L""},
        {full + L".dll", L"Beside"},
        {full + L".dll", L"OnPath"},
        {full + L".dll", full},
    };
    int run = 0;
    for (const auto& [libraryPath, programPath] : kCases) {
        SCOPED_TRACE(testing::PrintToString(libraryPath + L" " + programPath));
        std::wstring text =
            L"[Global]\r\nAvailableFormats=sar\r\nAvailableOperations=Enumerate;Decompress\r\n"
            L"LibraryPrefix=Script\r\nLibraryPath=" +
            libraryPath +
            L"\r\n[.Decompress]\r\nCommandLine=x \"%ARCHIVE%\" \"%DIR%\" %FILENAMES%\r\n";
        if (!programPath.empty())
            text += L"ModuleType=Executable\r\nExecutablePath=" + programPath + L"\r\n";
        Define(L"bare", text);
        const std::wstring path = Path(Format(L"a%d.sar", ++run));
        PutArchive(path, {L"top.txt"});
        const auto archive = OpenArchive(path);
        EXPECT_EQ(Paths(*archive), (Texts{L"top.txt"}));
        if (programPath.empty()) continue;
        const std::wstring out = Path(Format(L"out%d", run));
        EXPECT_EQ(archive->Decompress(nullptr, Bstr(out).get(), nullptr, 0), S_OK);
        EXPECT_TRUE(PathExists(JoinPath(out, L"top.txt")));
    }
}

// Explorer calls on several threads at once.
TEST_F(Opening, CallsIntoOneArchiverComeOneAtATimeAndWaitForItToBeBound) {
    // The check of each opening takes a while, and the Validate section's copy takes a while to
    // load.
    PutFile(ModulePath(L"SlowArchiver.dll"), GetFile(ModulePath(L"ScriptArchiver.dll")));
    DefineArchiver(false,
                   L"[.Validate]\r\nLibraryPath=" + ModulePath(L"SlowArchiver.dll") + L"\r\n");
    PutArchive(Path(L"a.sar"), {L"slow"});
    PutArchive(Path(L"b.sar"), {L"slow"});
    const ComPtr<IArchive> archive = OpenArchive(Path(L"a.sar"));
    const ComPtr<IArchive> other = OpenArchive(Path(L"b.sar"));

    HRESULT validated = E_FAIL;
    VARIANT_BOOL sound = VARIANT_FALSE;
    std::thread validating([&] { validated = archive->Validate(0, &sound); });
    EXPECT_TRUE(WaitUntil([&] { return std::ranges::count(LogLines(), L"loading") == 1; }));
    VARIANT_BOOL alsoSound = VARIANT_FALSE, otherSound = VARIANT_FALSE;
    EXPECT_EQ(archive->Validate(0, &alsoSound), S_OK);
    EXPECT_EQ(other->Validate(0, &otherSound), S_OK);
    validating.join();
    EXPECT_EQ(validated, S_OK);
    EXPECT_EQ(sound, VARIANT_TRUE);
    EXPECT_EQ(alsoSound, VARIANT_TRUE);
    EXPECT_EQ(otherSound, VARIANT_TRUE);

    const Texts log = LogLines();
    EXPECT_EQ(std::ranges::count_if(
                  log, [](const std::wstring& line) { return line.starts_with(L"check|"); }),
              5);
    EXPECT_EQ(std::ranges::count(log, L"overlap"), 0);
}

class ListingCache : public Listing {
protected:
    int Opens() {
        return std::ranges::count_if(LogLines(),
                                     [](const std::wstring& l) { return l.starts_with(L"open|"); });
    }

    // Until the plug-in has written every cache file.
    void AwaitCacheWrites() { ASSERT_TRUE(AwaitPluginUnloadable()); }
};

TEST_F(ListingCache, HoldsTheListingAndSparesTheArchiverInAnotherProcess) {
    // The test archiver extracts a file holding its name: 7 bytes, as listed.
    PutArchive(path_, {L"d/a.txt|7|5|0x1234"});
    PutFile(JoinPath(GetTempFolder(), L"PKB\\fic\\000\\old.fic"), "old");
    PutFile(JoinPath(GetTempFolder(), L"PKB\\fic\\stray"), "stray");
    EXPECT_EQ(Paths(*OpenArchive(path_)), (Texts{L"d", L"d\\a.txt"}));
    EXPECT_EQ(Opens(), 1);
    AwaitCacheWrites();
    EXPECT_EQ(ListFolder(JoinPath(GetTempFolder(), L"PKB\\fic")).size(), 1u);

    const std::string bytes = GetFile(CacheFile());
    ASSERT_EQ(bytes.size(), 1048u + 2 * 1728u);
    // The path in the code page, the size, a reserved 0, the time and the count, little-endian.
    std::string header = ToMultiByte(path_).value();
    header.resize(1024, '\0');
    const auto number = [&](uint64_t value, int size) {
        for (int at = 0; at < size; ++at) header += static_cast<char>(value >> (8 * at));
    };
    {
        const File archive = File::OpenForReading(path_, FILE_SHARE_READ);
        number(archive.Size(), 8);
        number(0, 4);
        number(archive.LastWriteTime(), 8);
    }
    number(2, 4);
    EXPECT_EQ(bytes.substr(0, 1048), header);
    // The file's record, and then the folder made for it.
    ByteReader record(std::string_view(bytes).substr(1048));
    EXPECT_EQ(record.WideText(520), L"d/a.txt");
    EXPECT_EQ(record.WideText(520), L"d\\a.txt");
    EXPECT_EQ(record.WideText(520), L"a.txt");
    EXPECT_EQ(record.WideText(128), L"");
    EXPECT_EQ(record.Number<uint32_t>(), 0x800u);
    EXPECT_EQ(record.Number<int32_t>(), 7);
    EXPECT_EQ(record.Number<int32_t>(), 5);
    EXPECT_EQ(record.Number<uint32_t>(), 0x1234u);
    EXPECT_EQ(record.Number<float>(), 0.0f);
    record.Bytes(4 + 8);
    EXPECT_EQ(record.Number<uint32_t>(), HashPath(L"d\\a.txt"));

    // The helper process of an operation lists from the cache file, also while another process
    // reads it.
    const File otherReader = File::OpenForReading(CacheFile(), FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(otherReader);
    const auto archiveObject = OpenArchive(path_);
    EXPECT_EQ(archiveObject->Decompress(nullptr, Bstr(Path(L"out")).get(),
                                        MakeList(Texts{L"d\\a.txt"}).get(), 0),
              S_OK);
    EXPECT_EQ(Opens(), 1);
    const Texts runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    // The helper process runs in the module's folder.
    EXPECT_TRUE(runs[0].starts_with(L"dll|" + RemoveBackslash(ModulePath()) + L"|")) << runs[0];
}

// Every value of every entry, in the order of the list.
Texts Entries(IArchive& archive) {
    SafeArray entries;
    Check(archive.Enumerate(Bstr(L"").get(), 0, entries.put()));
    Texts values;
    for (const auto& entry : ListObjects<ICompressedFileInfo>(entries.get())) {
        Bstr path, name, method;
        LONG size = 0, compressed = 0, crc = 0, attributes = 0;
        float ratio = 0;
        DATE time = 0;
        Check(entry->get_Path(path.put()));
        Check(entry->get_name(name.put()));
        Check(entry->get_Method(method.put()));
        Check(entry->get_OriginalSize(&size));
        Check(entry->get_CompressedSize(&compressed));
        Check(entry->get_CRC(&crc));
        Check(entry->get_Attributes(&attributes));
        Check(entry->get_Ratio(&ratio));
        Check(entry->get_CompressedTime(&time));
        values.push_back(Format(L"%s|%s|%s|%d|%d|%x|%x|%g|%g", path.str().c_str(),
                                name.str().c_str(), method.str().c_str(), size, compressed, crc,
                                attributes, ratio, time));
    }
    return values;
}

// Names that share their beginnings, a folder reported after the one made for its entries, folders
// made for their entries and methods that change from entry to entry come back alike.
TEST_F(ListingCache, GivesBackEveryEntryOfTheListingInItsOrder) {
    PutArchive(path_, {L"docs/a.txt|200|100|0x1234|0|0x5A21|0x6000|ra|lh5",
                       L"docs/ab.txt|1|1|0|0|0x5A21|0x6000||lh5",
                       L"docs/abc/d.txt|3|3|0|0|0x5A22|0x6000||m2", L"docs/B.TXT|7|7|0|0|0|0||lh5",
                       L"docs|0|0|0|0|0|0|d", L"x\\y.bin|5|4|0|0|0|0|a|lh5"});
    const Texts listed = Entries(*OpenArchive(path_));
    Texts paths;
    for (const std::wstring& entry : listed) paths.push_back(entry.substr(0, entry.find(L'|')));
    EXPECT_EQ(paths, (Texts{L"docs\\a.txt", L"docs", L"docs\\ab.txt", L"docs\\abc\\d.txt",
                            L"docs\\abc", L"docs\\B.TXT", L"x\\y.bin", L"x"}));
    EXPECT_TRUE(listed[5].starts_with(L"docs\\B.TXT|B.TXT|lh5|7|7|0|")) << listed[5];
    EXPECT_TRUE(listed[3].starts_with(L"docs\\abc\\d.txt|d.txt|m2|3|3|0|800|")) << listed[3];
    EXPECT_TRUE(listed[4].starts_with(L"docs\\abc|abc|folder|0|0|0|10|1|")) << listed[4];
    EXPECT_EQ(Opens(), 1);
    AwaitCacheWrites();

    EXPECT_EQ(Entries(*OpenArchive(path_)), listed);
    EXPECT_EQ(Opens(), 1);
}

TEST_F(ListingCache, ADamagedOrStaleFileIsOnlyAMiss) {
    PutArchive(path_, {L"a.txt", L"b.txt"});
    const auto listed = [&] {
        const size_t count = Paths(*OpenArchive(path_)).size();
        AwaitCacheWrites();
        return count;
    };
    EXPECT_EQ(listed(), 2u);
    const std::string good = GetFile(CacheFile());
    const auto damage = [&](size_t offset, std::string bytes) {
        std::string damaged = good;
        damaged.replace(offset, bytes.size(), bytes);
        PutFile(CacheFile(), damaged);
    };
    const int before = Opens();
    damage(1044, std::string("\xFF\xFF\xFF\x0F", 4));
    EXPECT_EQ(listed(), 2u);
    // A count smaller than the records would read back part of the listing.
    damage(1044, std::string("\x01\0\0\0", 4));
    EXPECT_EQ(listed(), 2u);
    damage(1048, std::string(520, 'x'));
    EXPECT_EQ(listed(), 2u);
    damage(1032, std::string("\x01", 1));
    EXPECT_EQ(listed(), 2u);
    PutFile(CacheFile(), good.substr(0, good.size() - 1));
    EXPECT_EQ(listed(), 2u);
    EXPECT_EQ(Opens(), before + 5);
    // Rewritten each time: the last listing is read back.
    EXPECT_EQ(GetFile(CacheFile()), good);
    EXPECT_EQ(listed(), 2u);
    EXPECT_EQ(Opens(), before + 5);
}

// The user waits for the listing only: its cache file is written afterwards by another thread,
// under a name of its own until it is whole.
TEST_F(ListingCache, IsWrittenAfterTheListingIsReturnedAndAppearsOnlyWhole) {
    PutArchive(path_, {L"a.txt", L"b.txt"});
    const std::wstring day = CacheFile().substr(0, CacheFile().rfind(L'\\'));
    {
        const auto archive = OpenArchive(path_);
        const LoaderHeld held;
        EXPECT_EQ(Paths(*archive), (Texts{L"a.txt", L"b.txt"}));
        EXPECT_FALSE(PathExists(CacheFile()));
    }
    AwaitCacheWrites();
    const std::string bytes = GetFile(CacheFile());
    EXPECT_EQ(bytes.size(), 1048u + 2 * 1728u);
    // Nothing but the file itself is left in the day's folder.
    const auto left = ListFolder(day);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, CacheFile().substr(day.size() + 1));
    const int opens = Opens();
    EXPECT_EQ(Paths(*OpenArchive(path_)).size(), 2u);
    EXPECT_EQ(Opens(), opens);
}

// An archiver may keep the archive's size and time through a change, and the listing before it
// then still matches the archive. The change runs in the helper process: the object here that
// listed the archive before lists it anew, the change deletes the cache file, and no write of a
// listing from before the change puts it back.
TEST_F(ListingCache, AChangeThatKeepsTheArchivesSizeAndTimeIsListedAnew) {
    DefineArchiver(false,
                   L"[sar.Rename]\r\nCommandLine=rt \"%ARCHIVE%\" \"%OLDNAME%\" \"%NEWNAME%\"\r\n");
    PutArchive(path_, {L"a.txt", L"b.txt"});
    const auto stamp = [&] {
        const File file = File::OpenForReading(path_, FILE_SHARE_READ);
        return std::pair(file.Size(), file.LastWriteTime());
    };
    const auto before = stamp();
    ComPtr<IArchive> archive = OpenArchive(path_);
    EXPECT_EQ(Paths(*archive), (Texts{L"a.txt", L"b.txt"}));
    // The module cannot unload while the object lives.
    ASSERT_TRUE(WaitUntil([&] { return PathExists(CacheFile()); }, 30'000));

    EXPECT_EQ(archive->Rename(Bstr(L"").get(), Bstr(L"a.txt").get(), Bstr(L"c.txt").get(), 0),
              S_OK);
    EXPECT_EQ(stamp(), before);
    EXPECT_EQ(Paths(*archive), (Texts{L"b.txt", L"c.txt"}));
    archive.reset();
    AwaitCacheWrites();
    EXPECT_EQ(Paths(*OpenArchive(path_)), (Texts{L"b.txt", L"c.txt"}));
    AwaitCacheWrites();
    EXPECT_EQ(Paths(*OpenArchive(path_)), (Texts{L"b.txt", L"c.txt"}));
}

// A listing is written for the archive as it was listed, and only then: one that the archive
// left behind before its file was written is not written as the archive's.
TEST_F(ListingCache, AListingOfAnArchiveThatChangedSinceIsNotWritten) {
    PutArchive(path_, {L"a.txt"});
    {
        const auto archive = OpenArchive(path_);
        const LoaderHeld held;
        EXPECT_EQ(Paths(*archive), (Texts{L"a.txt"}));
        RewriteLater(path_, {L"a.txt", L"b.txt"});
    }
    AwaitCacheWrites();
    EXPECT_FALSE(PathExists(CacheFile()));
    // Two listings waiting: only the one of the archive as it stands is written.
    {
        const auto archive = OpenArchive(path_);
        const LoaderHeld held;
        EXPECT_EQ(Paths(*archive), (Texts{L"a.txt", L"b.txt"}));
        RewriteLater(path_, {L"c.txt"});
        EXPECT_EQ(Paths(*archive), (Texts{L"c.txt"}));
    }
    AwaitCacheWrites();
    const std::string bytes = GetFile(CacheFile());
    ASSERT_EQ(bytes.size(), 1048u + 1728u);
    ByteReader record(std::string_view(bytes).substr(1048 + 520));
    EXPECT_EQ(record.WideText(520), L"c.txt");
}

}  // namespace
}  // namespace quillbox

namespace quillbox {
namespace {

class PluginModule : public BridgeTest {};

TEST_F(PluginModule, AFormatPageNeedsARectangleAndAWindow) {
    Define(L"one", L"[Global]\r\nAvailableFormats=one\r\n");
    const auto page = MakeCom<FormatPropertyPage>(ModulePath(L"pbd\\one.pbd"), L"one");
    RECT rect{0, 0, 100, 100};
    EXPECT_EQ(page->Move(nullptr), E_UNEXPECTED);
    EXPECT_EQ(page->Move(&rect), E_UNEXPECTED);
    EXPECT_EQ(page->Activate(GetDesktopWindow(), nullptr, TRUE), E_POINTER);
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(page->Deactivate(), S_OK);
}

TEST_F(PluginModule, HandsOutOneObjectAndRegistersItsClass) {
    const std::wstring path = ModulePath(L"PackerBridge.qbp");
    const Library library(LoadLibraryW(path.c_str()));
    ASSERT_TRUE(library);
    const auto create =
        FindExport<CreatePluginInstanceFunction>(library.get(), "CreatePluginInstance");
    ASSERT_TRUE(create);
    IPlugin *first = nullptr, *second = nullptr;
    ASSERT_EQ(create(&first), S_OK);
    ASSERT_EQ(create(&second), S_OK);
    EXPECT_EQ(first, second);
    for (int i = 0; i < 3; ++i) first->Release();
    EXPECT_EQ(create(nullptr), E_POINTER);
    Bstr name, modulePath;
    LONG version = 0;
    EXPECT_EQ(first->get_name(name.put()), S_OK);
    EXPECT_EQ(name.str(), L"PackerBridge");
    first->get_Path(modulePath.put());
    EXPECT_EQ(modulePath.str(), path);
    first->get_Version(&version);
    EXPECT_EQ(version, 0x01000000);
    SafeArray formats, pages;
    EXPECT_EQ(first->get_AvailableFormats(formats.put()), S_OK);
    EXPECT_TRUE(formats && ListElements(formats.get()).empty());
    EXPECT_EQ(first->get_PropertyPages(pages.put()), S_OK);
    // Without definition files only the about page, which holds the module while it lives.
    EXPECT_EQ(ListElements(pages.get()).size(), 1u);
    pages.reset();
    const auto call = [&](const char* name) {
        return FindExport<HRESULT WINAPI()>(library.get(), name)();
    };
    EXPECT_EQ(call("DllCanUnloadNow"), S_OK);

    ASSERT_EQ(call("DllRegisterServer"), S_OK);
    const RegistryKey root = RegistryKey::ClassesRoot();
    EXPECT_EQ(root.Open(L"Quillbox.PackerBridgePlugin\\CLSID").GetString(),
              L"{2292E152-EB1B-4f4b-9463-985F906E4660}");
    EXPECT_EQ(root.Open(L"AppID\\PackerBridge.qpb").GetString(L"AppID"),
              L"{E90F96B5-5DEC-48cd-BC73-50F65716448C}");
    const RegistryKey server = root.Open(L"CLSID\\{2292E152-EB1B-4F4B-9463-985F906E4660}");
    EXPECT_EQ(server.Open(L"InprocServer32").GetString(), path);
    EXPECT_EQ(server.Open(L"InprocServer32").GetString(L"ThreadingModel"), L"Apartment");
    EXPECT_TRUE(server.Open(L"Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
    {
        const auto created = CreateInstance<IPlugin>(CLSID_PackerBridgePlugin);
        EXPECT_NE(created.get(), first);
        EXPECT_EQ(call("DllCanUnloadNow"), S_FALSE);
        // Late-bound, through the type library of the host.
        DISPID id = 0;
        LPOLESTR member = const_cast<LPOLESTR>(L"name");
        EXPECT_EQ(created->GetIDsOfNames(IID_NULL, &member, 1, 0, &id), S_OK);
        EXPECT_EQ(id, 3);
    }
    EXPECT_EQ(call("DllCanUnloadNow"), S_OK);
    ASSERT_EQ(call("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(root.Open(L"Quillbox.PackerBridgePlugin"));
    EXPECT_FALSE(root.Open(L"CLSID\\{2292E152-EB1B-4F4B-9463-985F906E4660}"));
    EXPECT_FALSE(root.Open(L"AppID\\PackerBridge.qpb"));
}

}  // namespace
}  // namespace quillbox

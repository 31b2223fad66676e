#include <shlobj.h>

#include <bit>

#include "common/cache_files.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "folder/cache_file.h"
#include "host/invoke_request.h"
#include "module/archive_folder.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/owners.h"
#include "platform/variant.h"
#include "support/installation.h"
#include "support/programs.h"
#include "support/wait.h"

namespace quillbox {
namespace {

class Lifetime : public InstalledTest {
protected:
    std::wstring MakeZip() {
        PutFile(Path(L"src\\a.txt"), "text");
        Unix(L"zip -q ../a.zip a.txt", Path(L"src"));
        return Path(L"a.zip");
    }

    // Of empty files, whose listing makes cache files of some megabytes.
    std::wstring MakeTar(int entries) {
        Unix(Format(L"{ echo '#mtree'; seq -f 'f%%g type=file size=0' %d; } >list && "
                    L"bsdtar -cf many.tar @list",
                    entries),
             Path());
        return Path(L"many.tar");
    }

    // The writer thread holds the module, so it answers S_OK only once every file is written.
    void AwaitCacheWrites() {
        ASSERT_TRUE(WaitUntil([&] { return CallExport("DllCanUnloadNow") == S_OK; }, 30'000));
    }

    // The cache files of the folders, or of the plug-in, with "PKB".
    static std::vector<std::wstring> CacheFiles(const wchar_t* owner = L"QW") {
        std::vector<std::wstring> files;
        const std::wstring cache = JoinPath(JoinPath(GetTempFolder(), owner), L"fic");
        if (!PathExists(cache)) return files;
        for (const FolderEntry& day : ListFolder(cache)) {
            for (const FolderEntry& file : ListFolder(JoinPath(cache, day.name))) {
                files.push_back(JoinPath(JoinPath(cache, day.name), file.name));
            }
        }
        return files;
    }

    static void DeleteCacheFiles() {
        for (const wchar_t* cache : {L"QW", L"PKB"}) {
            const std::wstring folder = JoinPath(GetTempFolder(), cache);
            if (PathExists(folder)) {
                ASSERT_HRESULT_SUCCEEDED(ShellDelete(folder, false));
            }
        }
    }
};

// Waits for the program's end, or ends it after the time-out and answers WAIT_TIMEOUT.
DWORD AwaitExit(const Handle& process, DWORD timeoutMilliseconds) {
    DWORD exitCode = WAIT_TIMEOUT;
    if (WaitForSingleObject(process.get(), timeoutMilliseconds) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.get(), &exitCode);
    } else {
        TerminateProcess(process.get(), WAIT_TIMEOUT);
        WaitForSingleObject(process.get(), 10'000);
    }
    return exitCode;
}

// Runs a program to its end, or ends it after the time-out and answers WAIT_TIMEOUT.
ProgramResult RunWithin(const std::wstring& commandLine, DWORD timeoutMilliseconds,
                        const std::wstring& outputPath) {
    const DWORD exitCode = AwaitExit(StartProgram(commandLine, outputPath), timeoutMilliseconds);
    return {exitCode, GetFile(outputPath)};
}

// Explorer has COM free idle modules all day, and a process has 1,088 TLS slots in all.
TEST_F(Lifetime, ModulesLoadedUsedAndFreedTwoThousandTimesGiveBackTheirThreadSlots) {
    const ProgramResult result = RunProgram(QuoteSpaces(TestBuildPath(L"module_cycler.exe")) +
                                            L" " + QuoteSpaces(MakeZip()) + L" 2000");
    EXPECT_EQ(result.exitCode, 0u) << result.output;
}

// A script or a program's file dialog lists an archive folder and ends at once; the folder's and
// the plug-in's cache files are being written then.
TEST_F(Lifetime, AProcessThatEndsWhileItsCacheFilesAreWrittenEnds) {
    const std::wstring command =
        QuoteSpaces(TestBuildPath(L"exit_during_write.exe")) + L" " + QuoteSpaces(MakeTar(5000));
    int caught = 0;
    for (int run = 0; run < 12; ++run) {
        DeleteCacheFiles();
        const ProgramResult result = RunWithin(command, 30'000, Path(L"output"));
        ASSERT_EQ(result.exitCode, 0u) << "run " << run << ": " << result.output;
        caught += result.output.starts_with("writing");
    }
    std::printf("%d of 12 runs ended in the middle of a write\n", caught);
    // Each run ended in the middle of a write, but for one or two that came too late.
    EXPECT_GE(caught, 10);
}

// The writers stop with an error then, and the 32-bit unwinder holds a lock of its own meanwhile.
TEST_F(Lifetime, AProcessThatEndsAsSoonAsItHasTheListingEnds) {
    PutFile(Path(L"src\\a.txt"), "text");
    Unix(L"bsdtar -cf ../small.tar a.txt", Path(L"src"));
    const std::wstring command = QuoteSpaces(TestBuildPath(L"exit_during_write.exe")) + L" " +
                                 QuoteSpaces(Path(L"small.tar")) + L" at-once";
    for (int run = 0; run < 100; ++run) {
        DeleteCacheFiles();
        const ProgramResult result = RunWithin(command, 30'000, Path(L"output"));
        ASSERT_EQ(result.exitCode, 0u) << "run " << run << ": " << result.output;
    }
}

// The helper process of a command ends as soon as its command is done, and its plug-in has just
// listed the archive anew then: the process waits until the listing's cache file is written.
TEST_F(Lifetime, TheHelperProcessEndsOnceItsCacheFilesAreWritten) {
    Unix(L"mkdir -p src && cd src && seq -f 'f%g' 5000 | xargs touch && zip -q ../many.zip f*",
         Path());
    const std::wstring archive = Path(L"many.zip");
    const std::wstring request = Path(L"request");
    DeleteCacheFiles();
    const InvokeRequest rename{.archivePath = archive,
                               .operation = OperationRename,
                               .currentName = L"f1",
                               .newName = L"F1",
                               .flags = 1};
    PutFile(request, rename.Serialize());
    RunProgram(L"rundll32.exe Quillbox.qbx,RunDllMain InvokeNewProcess" + request, ModulePath());
    ASSERT_EQ(ParseAnswer(GetFile(request)).result, S_OK);
    EXPECT_EQ(Unix(L"unzip -Z1 many.zip F1", Path()), "F1\n");
    const std::vector<std::wstring> files = CacheFiles(L"PKB");
    std::wstring names;
    for (const std::wstring& file : files) names += GetFileName(file) + L" ";
    ASSERT_EQ(files.size(), 1u) << ToMultiByteLossy(names);
    EXPECT_TRUE(files[0].ends_with(L".fic")) << ToMultiByteLossy(names);
    EXPECT_EQ(File::OpenForReading(files[0], kCacheReaderSharing).Size(),
              1048 + 5000 * uint64_t{1728});
}

// A reader takes a cache file only while the archive is older than the file. The file bears the
// time at which its listing began, not that of its write, which may come after a change.
TEST_F(Lifetime, ACacheFileBearsTheTimeItsListingBegan) {
    const std::wstring archive = MakeTar(5000);
    DeleteCacheFiles();
    const auto now = [] {
        FILETIME time;
        GetSystemTimeAsFileTime(&time);
        return std::bit_cast<uint64_t>(time);
    };
    const auto timeOf = [](const std::vector<std::wstring>& files) {
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? 0
                             : File::OpenForReading(files[0], kCacheReaderSharing).LastWriteTime();
    };
    const uint64_t beforePlugin = now();
    {
        const ComPtr<IArchive> opened = OpenArchive(archive);
        ComPtr<ICompressedFileInfo> info;
        ASSERT_HRESULT_SUCCEEDED(
            opened->get_FileInfo(Bstr(L"").get(), Bstr(L"f1").get(), info.put()));
    }
    // The file of so large a listing takes a while longer.
    const uint64_t pluginListed = now();
    ASSERT_TRUE(AwaitPluginUnloadable(30'000));
    const uint64_t pluginFile = timeOf(CacheFiles(L"PKB"));
    EXPECT_GE(pluginFile, beforePlugin);
    EXPECT_LE(pluginFile, pluginListed);

    const uint64_t beforeFolder = now();
    EnumerateArchiveFolder(archive);
    const uint64_t folderListed = now();
    AwaitCacheWrites();
    const uint64_t folderFile = timeOf(CacheFiles());
    EXPECT_GE(folderFile, beforeFolder);
    EXPECT_LE(folderFile, folderListed);
}

// Explorer's other window, or another process, may be reading the cache file just then.
TEST_F(Lifetime, ANewerListingReplacesACacheFileThatAReaderHolds) {
    const std::wstring archive = MakeZip();
    ListArchiveFolder(archive);
    AwaitCacheWrites();
    const auto files = CacheFiles();
    const auto pluginFiles = CacheFiles(L"PKB");
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(pluginFiles.size(), 1u);

    PutFile(Path(L"src\\b.txt"), "more");
    Unix(L"zip -q ../a.zip b.txt", Path(L"src"));
    {
        const File reader = File::OpenForReading(files[0], kCacheReaderSharing);
        const File pluginReader = File::OpenForReading(pluginFiles[0], kCacheReaderSharing);
        ASSERT_TRUE(reader && pluginReader);
        ListArchiveFolder(archive);
        AwaitCacheWrites();
        ASSERT_TRUE(AwaitPluginUnloadable(30'000));
        // What was open is still read whole.
        EXPECT_EQ(reader.Size(), kListingHeaderSize + kListingRecordSize);
    }
    EXPECT_EQ(CacheFiles(), files);
    EXPECT_EQ(CacheFiles(L"PKB"), pluginFiles);
    // The folder's file holds its names in the code page, the plug-in's in UTF-16.
    ASSERT_TRUE(PathExists(files[0]) && PathExists(pluginFiles[0]));
    EXPECT_NE(GetFile(files[0]).find("b.txt"), std::string::npos);
    EXPECT_NE(GetFile(pluginFiles[0]).find(std::string("b\0.\0t\0x\0t\0", 10)), std::string::npos);
}

// Another process listed the archive just before a change that kept the archive's size and time,
// as an archiver may, or a drive that keeps times to two seconds; its files come only after it.
TEST_F(Lifetime, AnotherProcesssListingFromBeforeAChangeIsNotWrittenAfterIt) {
    // As the archiver writes it, with the fields that it adds to each entry.
    PutFile(Path(L"src\\x.txt"), "text");
    Unix(L"zip -q ../a.zip x.txt", Path(L"src"));
    const std::wstring archive = Path(L"a.zip");
    ASSERT_EQ(OpenArchive(archive)->Rename(Bstr(L"").get(), Bstr(L"x.txt").get(),
                                           Bstr(L"a.txt").get(), 0),
              S_OK);
    DeleteCacheFiles();
    const ArchiveStamp before = ArchiveStamp::OfFile(archive);
    const std::wstring event = Format(L"Local\\QuillboxTest.LateWrite.%lu", GetCurrentProcessId());
    const Handle go(CreateEventW(nullptr, TRUE, FALSE, event.c_str()));
    ASSERT_TRUE(go);
    const std::wstring output = Path(L"output");
    const Handle writer = StartProgram(
        QuoteSpaces(TestBuildPath(L"late_writer.exe")) + L" " + QuoteSpaces(archive) + L" " + event,
        output);
    const bool listed = WaitUntil([&] { return GetFile(output).starts_with("listed"); }, 30'000);
    if (!listed) SetEvent(go.get());
    ASSERT_TRUE(listed) << GetFile(output);

    // In the helper process, and the archive then gets its time back; a name of the same length
    // keeps its size.
    const HRESULT renamed = OpenArchive(archive)->Rename(Bstr(L"").get(), Bstr(L"a.txt").get(),
                                                         Bstr(L"c.txt").get(), 0);
    {
        const Handle file(CreateFileW(archive.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        const auto time = std::bit_cast<FILETIME>(before.lastWriteTime);
        EXPECT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &time));
    }
    SetEvent(go.get());
    EXPECT_EQ(AwaitExit(writer, 60'000), 0u) << GetFile(output);
    ASSERT_EQ(renamed, S_OK);
    ASSERT_EQ(ArchiveStamp::OfFile(archive), before);

    // Neither the folder's file nor the plug-in's holds the names from before the change.
    EXPECT_EQ(CacheFiles(), std::vector<std::wstring>());
    for (const std::wstring& file : CacheFiles(L"PKB"))
        EXPECT_EQ(GetFile(file).find(std::string("a\0.\0t\0x\0t\0", 10)), std::string::npos);
    ComPtr<ICompressedFileInfo> info;
    const ComPtr<IArchive> opened = OpenArchive(archive);
    EXPECT_HRESULT_SUCCEEDED(
        opened->get_FileInfo(Bstr(L"").get(), Bstr(L"c.txt").get(), info.put()));
    EXPECT_HRESULT_FAILED(opened->get_FileInfo(Bstr(L"").get(), Bstr(L"a.txt").get(), info.put()));
}

// A process ended in the middle of its writes, and a later one has its identifier.
TEST_F(Lifetime, WritesRemoveTheUnfinishedFilesOfEndedProcessesAndKeepTheirOwn) {
    const std::wstring archive = MakeZip();
    ListArchiveFolder(archive);
    AwaitCacheWrites();
    ASSERT_TRUE(AwaitPluginUnloadable(30'000));
    const std::vector<std::wstring> files = {CacheFiles().at(0), CacheFiles(L"PKB").at(0)};

    std::vector<std::wstring> leftovers;
    for (const std::wstring& file : files) {
        for (const DWORD process : {GetCurrentProcessId(), DWORD{0xFFFFFFF0}}) {
            for (int write = 1; write <= 4; ++write) {
                leftovers.push_back(Format(L"%s.%lu-%d.tmp", file, process, write));
                PutFile(leftovers.back(), std::string(5000, 'x'));
            }
        }
    }
    PutFile(Path(L"src\\b.txt"), "more");
    Unix(L"zip -q ../a.zip b.txt", Path(L"src"));
    ListArchiveFolder(archive);
    AwaitCacheWrites();
    ASSERT_TRUE(AwaitPluginUnloadable(30'000));

    for (const std::wstring& leftover : leftovers) EXPECT_FALSE(PathExists(leftover)) << leftover;
    EXPECT_EQ(CacheFiles(), std::vector{files[0]});
    EXPECT_EQ(CacheFiles(L"PKB"), std::vector{files[1]});
    ASSERT_TRUE(PathExists(files[0]) && PathExists(files[1]));
    EXPECT_NE(GetFile(files[0]).find("b.txt"), std::string::npos);
    EXPECT_NE(GetFile(files[1]).find(std::string("b\0.\0t\0x\0t\0", 10)), std::string::npos);
}

// The user's next commands run while the files are written: a program that holds the archive open
// for writing or deleting, and shares it, stops neither writer.
TEST_F(Lifetime, ProgramsThatHoldTheArchiveAndShareItDoNotStopTheWrites) {
    const std::wstring archive = MakeZip();
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Handle writer, deleter;
    {
        // The writer threads start only once the archive is held.
        const LoaderHeld held;
        ListArchiveFolder(archive);
        for (auto [handle, access] : {std::pair{&writer, GENERIC_WRITE}, {&deleter, DELETE}}) {
            *handle = Handle(
                CreateFileW(archive.c_str(), access, kAll, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_NE(handle->get(), INVALID_HANDLE_VALUE);
        }
    }
    AwaitCacheWrites();
    ASSERT_TRUE(AwaitPluginUnloadable(30'000));
    EXPECT_EQ(CacheFiles().size(), 1u);
    EXPECT_EQ(CacheFiles(L"PKB").size(), 1u);
}

}  // namespace
}  // namespace quillbox

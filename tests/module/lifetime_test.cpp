#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/owners.h"
#include "support/installation.h"
#include "support/programs.h"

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

    static void DeleteCacheFiles() {
        for (const wchar_t* cache : {L"QW", L"PKB"}) {
            const std::wstring folder = JoinPath(GetTempFolder(), cache);
            if (PathExists(folder)) {
                ASSERT_HRESULT_SUCCEEDED(ShellDelete(folder, false));
            }
        }
    }
};

// Runs a program to its end, or ends it after the time-out and answers WAIT_TIMEOUT.
ProgramResult RunWithin(const std::wstring& commandLine, DWORD timeoutMilliseconds,
                        const std::wstring& outputPath) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const Handle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    &inheritable, CREATE_ALWAYS, 0, nullptr));
    STARTUPINFOW startup{.cb = sizeof startup,
                         .dwFlags = STARTF_USESTDHANDLES,
                         .hStdOutput = output.get(),
                         .hStdError = output.get()};
    PROCESS_INFORMATION started{};
    Require(CreateProcessW(nullptr, std::wstring(commandLine).data(), nullptr, nullptr, TRUE,
                           DETACHED_PROCESS, nullptr, nullptr, &startup, &started));
    const Handle thread(started.hThread), process(started.hProcess);
    DWORD exitCode = WAIT_TIMEOUT;
    if (WaitForSingleObject(process.get(), timeoutMilliseconds) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.get(), &exitCode);
    } else {
        TerminateProcess(process.get(), WAIT_TIMEOUT);
        WaitForSingleObject(process.get(), 10'000);
    }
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

TEST_F(Lifetime, AProcessThatEndsAsSoonAsItHasTheListingEnds) {
    PutFile(Path(L"src\\a.txt"), "text");
    Unix(L"bsdtar -cf ../small.tar a.txt", Path(L"src"));
    const std::wstring command = QuoteSpaces(TestBuildPath(L"exit_during_write.exe")) + L" " +
                                 QuoteSpaces(Path(L"small.tar")) + L" at-once";
    for (int run = 0; run < 30; ++run) {
        DeleteCacheFiles();
        const ProgramResult result = RunWithin(command, 30'000, Path(L"output"));
        ASSERT_EQ(result.exitCode, 0u) << "run " << run << ": " << result.output;
    }
}

}  // namespace
}  // namespace quillbox

/*
 * Runs Windows programs and Unix shell commands for tests and gives back their exit code and
 * output. A Windows program writes into a file in a fresh work folder, which is read after the
 * process has ended. A shell command gets such a folder too, and its status and output are passed
 * on in the same form.
 */
#include "support/programs.h"

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/process.h"
#include "support/scratch.h"
#include "support/unix_shell.h"
#include "support/wait.h"

namespace quillbox {
namespace {

// Not in the temporary folder, where tests look for what was left behind.
std::wstring MakeWorkFolder() {
    // The counter keeps two calls within the same clock tick of one process apart.
    static std::atomic<int> runs;
    const std::wstring folder = Format(L"C:\\scratch\\programs\\%llX-%lX-%d", GetTickCount64(),
                                       GetCurrentProcessId(), ++runs);
    Require(CreateDirectories(folder));
    return folder;
}

}  // namespace

Handle StartProgram(const std::wstring& commandLine, const std::wstring& outputPath,
                    const std::wstring& folder) {
    // The child can write to the file only if the handle is inheritable and CreateProcessW is told
    // to pass handles on.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const Handle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    &inheritable, CREATE_ALWAYS, 0, nullptr));
    STARTUPINFOW startup{.cb = sizeof startup,
                         .dwFlags = STARTF_USESTDHANDLES,
                         .hStdOutput = output.get(),
                         .hStdError = output.get()};
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, hence the copy.
    Require(CreateProcessW(nullptr, std::wstring(commandLine).data(), nullptr, nullptr, TRUE,
                           DETACHED_PROCESS, nullptr, folder.empty() ? nullptr : folder.c_str(),
                           &startup, &started));
    CloseHandle(started.hThread);
    return Handle(started.hProcess);
}

ProgramResult RunProgram(const std::wstring& commandLine, const std::wstring& folder) {
    const std::wstring outputPath = JoinPath(MakeWorkFolder(), L"output");
    const DWORD exitCode = WaitForProcess(StartProgram(commandLine, outputPath, folder));
    return {exitCode, GetFile(outputPath)};
}

ProgramResult RunUnixCommand(const std::wstring& command, const std::wstring& folder) {
    const ShellRun run = RunShellScript(command, folder, MakeWorkFolder());
    return {run.status, run.output};
}

std::string Unix(const std::wstring& command, const std::wstring& folder) {
    const ProgramResult result = RunUnixCommand(command, folder);
    // EXPECT_EQ records the failure but does not stop the test, so the output is returned in
    // either case.
    EXPECT_EQ(result.exitCode, 0u) << ToMultiByteLossy(command, CP_UTF8) << "\n" << result.output;
    return result.output;
}

}  // namespace quillbox

#include "support/programs.h"

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/process.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace quillbox {
namespace {

// Not in the temporary folder, where tests look for what was left behind.
std::wstring MakeWorkFolder() {
    static std::atomic<int> runs;
    const std::wstring folder = Format(L"C:\\scratch\\programs\\%llX-%lX-%d", GetTickCount64(),
                                       GetCurrentProcessId(), ++runs);
    Require(CreateDirectories(folder));
    return folder;
}

}  // namespace

ProgramResult RunProgram(const std::wstring& commandLine, const std::wstring& folder) {
    const std::wstring outputPath = JoinPath(MakeWorkFolder(), L"output");
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const Handle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    &inheritable, CREATE_NEW, 0, nullptr));
    STARTUPINFOW startup{.cb = sizeof startup,
                         .dwFlags = STARTF_USESTDHANDLES,
                         .hStdOutput = output.get(),
                         .hStdError = output.get()};
    PROCESS_INFORMATION started{};
    Require(CreateProcessW(nullptr, std::wstring(commandLine).data(), nullptr, nullptr, TRUE,
                           DETACHED_PROCESS, nullptr, folder.empty() ? nullptr : folder.c_str(),
                           &startup, &started));
    const Handle thread(started.hThread);
    const DWORD exitCode = WaitForProcess(Handle(started.hProcess));
    return {exitCode, GetFile(outputPath)};
}

// Wine starts Unix programs but cannot wait for them, so the script reports through files.
ProgramResult RunUnixCommand(const std::wstring& command, const std::wstring& folder) {
    const std::wstring work = MakeWorkFolder();
    const std::wstring script = JoinPath(work, L"script");
    PutFile(script, ToMultiByteLossy(Format(L"export LC_ALL=C.UTF-8 PATH=/usr/bin:/bin\n"
                                            L"unset TMP TEMP\n"
                                            L"cd \"%s\"\n"
                                            L"(set -e; cd \"%s\"\n%s\n) >output 2>&1 </dev/null\n"
                                            L"echo $? >status; mv status done\n",
                                            UnixPath(work), UnixPath(folder), command),
                                     CP_UTF8));
    StartProcess({.program = L"Z:\\bin\\sh",
                  .commandLine = Format(L"sh \"%s\"", UnixPath(script)),
                  .creationFlags = DETACHED_PROCESS});

    const std::wstring done = JoinPath(work, L"done");
    Require(WaitUntil([&] { return PathExists(done); }, 150'000));
    return {std::stoul(GetFile(done)), GetFile(JoinPath(work, L"output"))};
}

std::string Unix(const std::wstring& command, const std::wstring& folder) {
    const ProgramResult result = RunUnixCommand(command, folder);
    EXPECT_EQ(result.exitCode, 0u) << ToMultiByteLossy(command, CP_UTF8) << "\n" << result.output;
    return result.output;
}

std::wstring UnixPath(const std::wstring& path) {
    auto* convert = FindExport<char * CDECL(const wchar_t*)>(GetModuleHandleW(L"kernel32"),
                                                             "wine_get_unix_file_name");
    char* converted = convert(path.c_str());
    Require(converted);
    const ScopeExit free([&] { HeapFree(GetProcessHeap(), 0, converted); });
    return FromMultiByte(converted, CP_UTF8);
}

}  // namespace quillbox

#include "support/unix_shell.h"

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"

namespace quillbox {

std::wstring UnixPath(const std::wstring& path) {
    auto* convert = FindExport<char * CDECL(const wchar_t*)>(GetModuleHandleW(L"kernel32"),
                                                             "wine_get_unix_file_name");
    char* converted = convert(path.c_str());
    Require(converted);
    const ScopeExit free([&] { HeapFree(GetProcessHeap(), 0, converted); });
    return FromMultiByte(converted, CP_UTF8);
}

std::wstring ShellQuote(std::wstring_view text) {
    std::wstring quoted = L"'";
    for (const wchar_t unit : text) quoted += unit == L'\'' ? L"'\\''" : std::wstring(1, unit);
    return quoted + L"'";
}

std::wstring ShellQuoteAll(const std::vector<std::wstring>& names) {
    std::wstring quoted;
    for (const std::wstring& name : names) quoted += L" " + ShellQuote(name);
    return quoted;
}

ShellRun RunShellScript(const std::wstring& commands, const std::wstring& folder,
                        const std::wstring& work) {
    const std::wstring script = JoinPath(work, L"script");
    // The temporary folder of a Windows process is no place for Unix programs' own files.
    File::Create(script).Write(ToMultiByteLossy(
        Format(L"export LC_ALL=C.UTF-8 PATH=/usr/bin:/bin\nunset TMP TEMP\ncd %s\n"
               L"(set -e; cd %s\n%s\n) >output 2>&1 </dev/null\necho $? >status; mv status done\n",
               ShellQuote(UnixPath(work)), ShellQuote(UnixPath(folder)), commands),
        CP_UTF8));
    // Wine runs a Unix program without making a Windows process for it, and hands back no
    // handles: the 32-bit build finds in them whatever its stack held, so closing them would close
    // handles of this process's own, such as its thread's message queue. They are left alone.
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION unowned{};
    std::wstring commandLine = L"sh \"" + UnixPath(script) + L"\"";
    Require(CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE,
                           DETACHED_PROCESS, nullptr, nullptr, &startup, &unowned));
    const std::wstring done = JoinPath(work, L"done");
    for (const ULONGLONG end = GetTickCount64() + 150'000; !PathExists(done); Sleep(10)) {
        Require(GetTickCount64() < end);
    }
    return {static_cast<DWORD>(std::stoul(File::OpenForReading(done).ReadAll())),
            File::OpenForReading(JoinPath(work, L"output")).ReadAll()};
}

ShellRun RunShellInTemporaryFolder(const std::wstring& commands) {
    static std::atomic<int> runs;
    const std::wstring work = JoinPath(
        GetTempFolder(),
        Format(L"unix-shell-%lX-%llX-%d", GetCurrentProcessId(), GetTickCount64(), ++runs));
    Require(CreateDirectories(work));
    const ScopeExit remove([&] { ShellDelete(work, false); });
    return RunShellScript(commands, work, work);
}

}  // namespace quillbox

// An archiver of the common archiver interface, as a DLL (prefixes "Script" with every entry and
// "Bare" with only the few that a listing needs) and as a program, that records what it is given.
//
// Each call adds a line to "archiver.log" beside the module, in UTF-8: "dll|<current folder>|
// <command line>" and "exe|..." for runs, "open|<path>" and "check|<path>|<mode>" for the
// archive's entries. An archive is a text file in code page 932 with one entry a line,
// "name|original|compressed|crc|ratio|date|time|attributes|method", all but the name optional.
// Its first line may script the archive instead: "refuse" (OpenArchive answers 0), "crash-open",
// "handled-open" (a fault that the archiver handles itself), "handled-throw" (a C++ exception that
// it catches itself), "bad" (CheckArchive answers 0), "slow" (CheckArchive takes 300 ms),
// "crash-check". An entry whose attributes are "crash" makes the FindNext after it crash.
// A call of the main entry, CheckArchive or OpenArchive that begins while another one runs logs
// "overlap". A copy of the DLL whose file name starts with "Slow" logs "loading" and then takes
// 500 ms to load.
//
// A run's first word is its verb: "ok", "fail" (result 1), "crash", "x archive dir names..."
// (extracts: each name, or what a mask covers, becomes a file holding its name), "a archive dir
// names..." (adds the names, files of dir), "d archive names...", "r archive old new", and
// "s archive dir" (makes dir\<archive's stem>.exe); the DLL also takes "say words..." (fails with
// the words, a line each, as its output). The program also takes "owned <run>": as an
// archiver that is handed no window does, it gives its progress window the foreground window for
// its owner and disables that owner while it runs, which sends to the owner's thread and waits for
// the answers.

#include <windows.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/guarded_call.h"
#include "platform/module.h"

using namespace quillbox;

namespace {

void Log(const std::wstring& line) {
    std::ofstream(JoinPath(GetModuleFolder(), L"archiver.log").c_str(),
                  std::ios::app | std::ios::binary)
        << ToMultiByteLossy(line + L"\n", CP_UTF8);
}

std::string ReadBytes(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    CreateDirectories(RemoveFileSpec(path));
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << bytes;
}

[[noreturn]] void Crash() {
    *static_cast<volatile int*>(nullptr) = 1;
    ExitProcess(99);
}

std::vector<std::wstring> Lines(const std::wstring& path) {
    std::vector<std::wstring> lines;
    for (std::wstring& line : SplitString(FromMultiByte(ReadBytes(path)), L"\r\n"))
        lines.push_back(std::move(line));
    return lines;
}

void WriteLines(const std::wstring& path, const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += line + L"\r\n";
    WriteBytes(path, ToMultiByteLossy(text));
}

// With backslashes, as names are compared.
std::wstring NameOf(const std::wstring& line) {
    std::wstring name = line.substr(0, line.find(L'|'));
    std::ranges::replace(name, L'/', L'\\');
    return name;
}

[[maybe_unused]] [[gnu::noinline]] void Throw() {
    throw std::runtime_error("thrown");
}

[[maybe_unused]] std::wstring FirstLine(const std::wstring& path) {
    const auto lines = Lines(path);
    return lines.empty() ? L"" : lines[0];
}

// Words separated by blanks; double quotes group.
std::vector<std::wstring> Words(std::wstring_view text) {
    std::vector<std::wstring> words;
    std::wstring word;
    bool quoted = false, any = false;
    for (const wchar_t unit : text) {
        if (unit == L'"') {
            quoted = !quoted;
            any = true;
        } else if (unit == L' ' && !quoted) {
            if (any) words.push_back(std::exchange(word, {}));
            any = false;
        } else {
            word += unit;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

int RunCommand(const std::wstring& kind, const std::wstring& commandLine) {
    wchar_t folder[MAX_PATH * 4];
    GetCurrentDirectoryW(std::size(folder), folder);
    Log(kind + L"|" + folder + L"|" + commandLine);
    const std::vector<std::wstring> words = Words(commandLine);
    if (words.empty()) return 2;
    const std::wstring& verb = words[0];
    const auto at = [&](size_t index) { return index < words.size() ? words[index] : L""; };
    if (verb == L"ok") return 0;
    if (verb == L"fail") return 1;
    if (verb == L"crash") Crash();
    const std::wstring archive = at(1);
    std::vector<std::wstring> lines =
        PathExists(archive) ? Lines(archive) : std::vector<std::wstring>();
    if (verb == L"x") {
        for (size_t index = 3; index < words.size(); ++index) {
            const std::wstring name = NameOf(words[index]);
            const size_t star = name.find(L'*');
            for (const std::wstring& line : lines) {
                const std::wstring entry = NameOf(line);
                const bool covered =
                    star == name.npos ? entry == name : entry.starts_with(name.substr(0, star));
                if (!covered) continue;
                const std::wstring target = JoinPath(at(2), entry);
                if (line.find(L"|d") != line.npos || entry.ends_with(L'\\')) {
                    CreateDirectories(target);
                } else {
                    WriteBytes(target, ToMultiByteLossy(line.substr(0, line.find(L'|'))));
                }
            }
        }
        return 0;
    }
    if (verb == L"a") {
        for (size_t index = 3; index < words.size(); ++index) {
            const std::wstring& name = words[index];
            if (name.find(L'*') != name.npos) continue;
            std::erase_if(lines, [&](const std::wstring& line) { return NameOf(line) == name; });
            const std::wstring source = JoinPath(at(2), name);
            lines.push_back(IsFolder(source)
                                ? name + L"|0|0|0|0|0|0|d|folder"
                                : name + L"|" + std::to_wstring(ReadBytes(source).size()));
        }
        WriteLines(archive, lines);
        return 0;
    }
    if (verb == L"d") {
        for (size_t index = 2; index < words.size(); ++index) {
            std::erase_if(lines, [&](const std::wstring& line) {
                return NameOf(line) == NameOf(words[index]);
            });
        }
        WriteLines(archive, lines);
        return 0;
    }
    // "rt" keeps the archive's last-write time, as some archivers do.
    if (verb == L"r" || verb == L"rt") {
        FILETIME kept{};
        if (verb == L"rt") {
            const HANDLE file = CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return 4;
            const BOOL read = GetFileTime(file, nullptr, nullptr, &kept);
            CloseHandle(file);
            if (!read) return 4;
        }
        for (std::wstring& line : lines) {
            if (NameOf(line) == NameOf(at(2)))
                line = at(3) +
                       line.substr(line.find(L'|') == line.npos ? line.size() : line.find(L'|'));
        }
        WriteLines(archive, lines);
        if (verb == L"rt") {
            const HANDLE file = CreateFileW(archive.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return 4;
            const BOOL set = SetFileTime(file, nullptr, nullptr, &kept);
            CloseHandle(file);
            if (!set) return 4;
        }
        return 0;
    }
    if (verb == L"s") {
        WriteBytes(JoinPath(at(2), RemoveExtension(GetFileName(archive)) + L".exe"), "sfx");
        return 0;
    }
    return 3;
}

struct ListedEntry {
    std::string name;
    std::vector<std::string> fields;
};

struct OpenedArchive {
    std::vector<ListedEntry> entries;
    size_t next = 0;
    const ListedEntry* current = nullptr;
};

std::string FieldOf(const ListedEntry& entry, size_t index) {
    return index < entry.fields.size() ? entry.fields[index] : "";
}

DWORD NumberOf(const ListedEntry& entry, size_t index) {
    return std::strtoul(FieldOf(entry, index).c_str(), nullptr, 0);
}

[[maybe_unused]] bool Next(OpenedArchive* archive, char* record) {
    if (archive->next >= archive->entries.size()) return false;
    const ListedEntry& entry = archive->entries[archive->next++];
    archive->current = &entry;
    std::memset(record, 0, 558);
    const DWORD numbers[] = {NumberOf(entry, 0), NumberOf(entry, 1), NumberOf(entry, 2)};
    std::memcpy(record, numbers, sizeof numbers);
    const WORD words[] = {static_cast<WORD>(NumberOf(entry, 3)),
                          static_cast<WORD>(NumberOf(entry, 4)),
                          static_cast<WORD>(NumberOf(entry, 5))};
    std::memcpy(record + 20, words, sizeof words);
    std::strncpy(record + 26, entry.name.c_str(), 512);
    std::strncpy(record + 542, FieldOf(entry, 6).c_str(), 7);
    std::strncpy(record + 550, FieldOf(entry, 7).c_str(), 7);
    return true;
}

[[maybe_unused]] int CopyText(const std::string& text, char* buffer, int size) {
    if (static_cast<int>(text.size()) >= size) return 1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace

#ifdef SCRIPT_ARCHIVER_PROGRAM

namespace {

int RunOwned(const std::wstring& commandLine) {
    const HWND owner = GetForegroundWindow();
    const HWND progress = CreateWindowExW(0, L"STATIC", L"progress", WS_POPUP | WS_CAPTION, 0, 0,
                                          200, 80, owner, nullptr, nullptr, nullptr);
    // As a modal dialog does: the owner's thread is sent WM_CANCELMODE and WM_ENABLE each time.
    EnableWindow(owner, FALSE);
    const int result = RunCommand(L"exe", commandLine);
    EnableWindow(owner, TRUE);
    DestroyWindow(progress);
    return result;
}

}  // namespace

int wmain() {
    std::wstring_view line = GetCommandLineW();
    // The program's own name, quoted or not.
    if (line.starts_with(L'"')) {
        line.remove_prefix(std::min(line.size(), line.find(L'"', 1) + 1));
    } else {
        line.remove_prefix(std::min(line.size(), line.find(L' ')));
    }
    if (line.starts_with(L' ')) line.remove_prefix(1);
    if (line.starts_with(L"owned ")) return RunOwned(std::wstring(line.substr(6)));
    return RunCommand(L"exe", std::wstring(line));
}

#else

namespace {

std::atomic<int> running = 0;

class Running {
public:
    Running() {
        if (++running > 1) Log(L"overlap");
    }
    ~Running() { --running; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t name[MAX_PATH];
        if (GetModuleFileNameW(module, name, MAX_PATH) && GetFileName(name).starts_with(L"Slow")) {
            Log(L"loading");
            Sleep(500);
        }
    }
    return TRUE;
}

int WINAPI Script(HWND, const char* commandLine, char* output, DWORD size) {
    const Running running;
    if (output && size) output[0] = 0;
    // "say words...": fails, with each word a line of the output, as an archiver names the files
    // that it did not make.
    if (const std::string_view line = commandLine; line.starts_with("say ") && output && size) {
        std::string said;
        for (const std::wstring& word : Words(FromMultiByte(line.substr(4))))
            said += ToMultiByteLossy(word) + "\r\n";
        said.resize(std::min<size_t>(said.size(), size - 1));
        std::memcpy(output, said.c_str(), said.size() + 1);
        Log(L"dll||" + FromMultiByte(commandLine));
        return 1;
    }
    return RunCommand(L"dll", FromMultiByte(commandLine));
}

BOOL WINAPI ScriptSetCursorMode(BOOL) {
    return TRUE;
}

BOOL WINAPI ScriptCheckArchive(const char* path, int mode) {
    const Running running;
    const std::wstring archive = FromMultiByte(path);
    Log(Format(L"check|%s|%d", archive, mode));
    const std::wstring first = FirstLine(archive);
    if (first == L"crash-check") Crash();
    if (first == L"slow") Sleep(300);
    return first != L"bad";
}

HANDLE WINAPI ScriptOpenArchive(HWND, const char* path, DWORD) {
    const Running running;
    const std::wstring archive = FromMultiByte(path);
    Log(L"open|" + archive);
    const std::wstring first = FirstLine(archive);
    if (first == L"refuse") return nullptr;
    if (first == L"crash-open") Crash();
    if (first == L"handled-open" && CallGuarded([] { Crash(); })) return nullptr;
    if (first == L"handled-throw") {
        try {
            Throw();
            return nullptr;
        } catch (const std::runtime_error&) {
        }
    }
    auto* opened = new OpenedArchive;
    const std::string bytes = ReadBytes(archive);
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find_first_of("\r\n", start);
        if (end == bytes.npos) end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.starts_with("handled-")) continue;
        ListedEntry entry;
        size_t field = line.find('|');
        entry.name = line.substr(0, field);
        while (field != line.npos) {
            const size_t next = line.find('|', field + 1);
            entry.fields.push_back(
                line.substr(field + 1, next == line.npos ? next : next - field - 1));
            field = next;
        }
        opened->entries.push_back(std::move(entry));
    }
    return opened;
}

int WINAPI ScriptCloseArchive(HANDLE archive) {
    delete static_cast<OpenedArchive*>(archive);
    return 0;
}

int WINAPI ScriptFindFirst(HANDLE archive, const char*, char* record) {
    auto* opened = static_cast<OpenedArchive*>(archive);
    opened->next = 0;
    return Next(opened, record) ? 0 : -1;
}

int WINAPI ScriptFindNext(HANDLE archive, char* record) {
    auto* opened = static_cast<OpenedArchive*>(archive);
    if (opened->current && FieldOf(*opened->current, 6) == "crash") Crash();
    return Next(opened, record) ? 0 : -1;
}

int WINAPI ScriptGetFileName(HANDLE archive, char* buffer, int size) {
    return CopyText(static_cast<OpenedArchive*>(archive)->current->name, buffer, size);
}

int WINAPI ScriptGetMethod(HANDLE archive, char* buffer, int size) {
    return CopyText(FieldOf(*static_cast<OpenedArchive*>(archive)->current, 7), buffer, size);
}

DWORD WINAPI ScriptGetOriginalSize(HANDLE archive) {
    return NumberOf(*static_cast<OpenedArchive*>(archive)->current, 0);
}

DWORD WINAPI ScriptGetCompressedSize(HANDLE archive) {
    return NumberOf(*static_cast<OpenedArchive*>(archive)->current, 1);
}

DWORD WINAPI ScriptGetCRC(HANDLE archive) {
    return NumberOf(*static_cast<OpenedArchive*>(archive)->current, 2);
}

WORD WINAPI ScriptGetRatio(HANDLE archive) {
    return NumberOf(*static_cast<OpenedArchive*>(archive)->current, 3);
}

WORD WINAPI ScriptGetDate(HANDLE archive) {
    return NumberOf(*static_cast<OpenedArchive*>(archive)->current, 4);
}

WORD WINAPI ScriptGetTime(HANDLE archive) {
    return NumberOf(*static_cast<OpenedArchive*>(archive)->current, 5);
}

int WINAPI ScriptGetAttribute(HANDLE archive) {
    int attributes = 0;
    for (const char letter : FieldOf(*static_cast<OpenedArchive*>(archive)->current, 6)) {
        if (letter == 'd') attributes |= FILE_ATTRIBUTE_DIRECTORY;
        if (letter == 'r') attributes |= FILE_ATTRIBUTE_READONLY;
        if (letter == 'a') attributes |= FILE_ATTRIBUTE_ARCHIVE;
    }
    return attributes;
}

}  // extern "C"

#endif

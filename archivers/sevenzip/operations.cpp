#include "sevenzip/operations.h"

#include <shlobj.h>

#include <map>
#include <set>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/com_ptr.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/owners.h"
#include "sevenzip/archiver_interface.h"
#include "sevenzip/engine.h"
#include "sevenzip/listing.h"

namespace sevenarc {
namespace {

using quillbox::Format;
using quillbox::Handle;

// How a change is handed to 7z.exe.
struct EngineRun {
    std::vector<std::wstring> arguments;
    // Names, one a line, handed over in a file: a command line holds only 32,767 characters.
    std::vector<std::wstring> names;
    std::wstring folder;
    const wchar_t* title;
};

class Failure {
public:
    explicit Failure(int result, std::wstring output = {})
        : result(result), output(std::move(output)) {}
    int result;
    // For the caller's output buffer.
    std::wstring output;
};

// The formats that 7z.exe writes, by the engine's name and by extension.
constexpr std::pair<const wchar_t*, const wchar_t*> kWritableFormats[] = {
    {L"7z", L".7z"}, {L"zip", L".zip"}, {L"tar", L".tar"}};

// The same format as the archive holds now, whatever its extension; a new one by its extension.
std::wstring WritableFormat(const std::wstring& archive) {
    const quillbox::File file = quillbox::File::OpenForReading(archive, FILE_SHARE_READ);
    if (file && file.Size() > 0) {
        const auto opened = EngineArchive::Open(archive);
        if (!opened) throw Failure(kErrorNotArchive);
        for (const auto& [format, extension] : kWritableFormats) {
            if (opened->format() == format) return format;
        }
        throw Failure(kErrorFailed);
    }
    const std::wstring extension = quillbox::ToLowerAscii(quillbox::GetExtension(archive));
    for (const auto& [format, known] : kWritableFormats) {
        if (extension == known) return format;
    }
    throw Failure(kErrorCommandLine);
}

struct OpenedListing {
    std::unique_ptr<EngineArchive> archive;
    Listing listing;
};

OpenedListing OpenListing(const std::wstring& path) {
    auto archive = EngineArchive::Open(path);
    if (!archive) throw Failure(kErrorNotArchive);
    Listing listing(archive->Items());
    return {std::move(archive), std::move(listing)};
}

std::wstring TruePath(const Listing& listing, const std::string& name) {
    const auto path = listing.TruePath(name);
    if (!path) throw Failure(kErrorFailed);
    return *path;
}

bool IsAtOrUnder(const std::wstring& path, const std::wstring& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                              path[folder.size()] == L'\\');
}

const std::vector<std::wstring> kListSwitches = {L"-ssc", L"-spd", L"-scsUTF-8"};

// Whether an item is one that the paths name or lies below one; no paths name everything.
bool IsSelected(const Item& item, const std::vector<std::wstring>& paths) {
    return paths.empty() || std::any_of(paths.begin(), paths.end(), [&](const std::wstring& path) {
               return IsAtOrUnder(item.path, path);
           });
}

EngineRun PlanExtract(const Command& command, const OpenedListing& opened) {
    std::vector<std::wstring> paths;
    for (const std::string& name : command.names) paths.push_back(TruePath(opened.listing, name));

    // Nobody could be asked for a password, so an encrypted item fails before anything is written.
    for (const ListedItem& listed : opened.listing.items()) {
        if (IsSelected(listed.item, paths) && listed.item.encrypted) throw Failure(kErrorFailed);
    }
    // 7z.exe drops a ".." component, so such an item would be made under another name than the
    // one it is listed as, where it may meet another item: it fails before anything is written.
    std::wstring unmade;
    for (const ListedItem& listed : opened.listing.items()) {
        const std::wstring bounded = L"\\" + listed.item.path + L"\\";
        if (IsSelected(listed.item, paths) && bounded.find(L"\\..\\") != bounded.npos) {
            unmade += L"cannot be made as listed: " + quillbox::FromMultiByte(listed.name) + L"\n";
        }
    }
    if (!unmade.empty()) throw Failure(kErrorFailed, unmade);

    const wchar_t* existing = command.existing == Command::Existing::Skip      ? L"-aos"
                              : command.existing == Command::Existing::Replace ? L"-aoa"
                                                                               : L"-aou";
    std::wstring destination = quillbox::RemoveBackslash(command.folder);
    EngineRun run{{L"x", existing, L"-o" + destination}, paths, {}, L"展開しています"};
    run.arguments.insert(run.arguments.end(), kListSwitches.begin(), kListSwitches.end());
    return run;
}

// The files that an extraction writes, known before it runs: the item's own name in the
// destination, or the name that keeping both gives it when that one is taken. After a failure,
// what 7z.exe reported broken and what a cancel cut short are removed, and nothing that was there
// before.
//
// A file that is to be replaced is first put aside under a name of its own in the same folder.
// When the work is over, it is deleted if the item's file took its place (whole, when the work
// failed), and otherwise put back: a failed or cancelled extraction never costs the file that was
// there.
class ExtractedFiles {
public:
    ExtractedFiles(const Command& command, const Listing& listing,
                   const std::vector<std::wstring>& paths) {
        const std::wstring destination = quillbox::RemoveBackslash(command.folder);
        for (const ListedItem& listed : listing.items()) {
            const Item& item = listed.item;
            if (item.isFolder || !IsSelected(item, paths)) continue;
            std::wstring target = quillbox::JoinPath(destination, item.path);
            if (quillbox::PathExists(target)) {
                if (command.existing == Command::Existing::Skip) continue;
                if (command.existing == Command::Existing::KeepBoth) target = Renamed(target);
            }
            files_.emplace(item.path, Written{target, item.size});
        }
        if (command.existing != Command::Existing::Replace) return;

        // No name of the archive may become that of a file put aside.
        std::set<std::wstring, quillbox::LessIgnoringCase> planned;
        for (const ListedItem& listed : listing.items()) {
            planned.insert(quillbox::JoinPath(destination, listed.item.path));
        }
        for (const auto& [path, written] : files_) {
            const DWORD attributes = GetFileAttributesW(written.path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || attributes & FILE_ATTRIBUTE_DIRECTORY) {
                continue;
            }
            std::wstring aside;
            for (int number = 1;
                 aside.empty() || quillbox::PathExists(aside) || planned.contains(aside);
                 ++number) {
                aside = written.path + L".replaced-" + std::to_wstring(number);
            }
            // One that cannot be moved is left to 7z.exe, as it would be without this.
            if (MoveFileExW(written.path.c_str(), aside.c_str(), 0)) {
                asides_.push_back({written.path, std::move(aside), written.size});
            }
        }
    }

    ~ExtractedFiles() {
        for (const Aside& put : asides_) {
            // After a failure only a whole file counts: an error such as a full disk may leave
            // one cut short that nobody reported.
            const bool arrived = failed_ ? quillbox::FileSize(put.target) == put.size
                                         : quillbox::PathExists(put.target);
            if (arrived && !removed_.contains(put.target)) {
                Remove(put.aside);
            } else {
                // Over what could not be removed yet, too.
                SetFileAttributesW(put.target.c_str(), FILE_ATTRIBUTE_NORMAL);
                MoveFileExW(put.aside.c_str(), put.target.c_str(), MOVEFILE_REPLACE_EXISTING);
            }
        }
    }
    ExtractedFiles(const ExtractedFiles&) = delete;
    ExtractedFiles& operator=(const ExtractedFiles&) = delete;

    void RemoveBroken(const std::wstring& output, bool cancelled) {
        failed_ = true;
        for (const std::wstring& path : ReportedBroken(output)) {
            if (const auto found = files_.find(path); found != files_.end()) {
                Remove(found->second.path);
            }
        }
        if (!cancelled) return;
        for (const auto& [path, written] : files_) {
            const auto size = quillbox::FileSize(written.path);
            if (size && *size != written.size) Remove(written.path);
        }
    }

private:
    struct Written {
        std::wstring path;
        uint64_t size;
    };

    // The first free name of the form "name_1.ext", "name_2.ext" ..., as 7z.exe picks it.
    static std::wstring Renamed(const std::wstring& path) {
        const std::wstring extension = quillbox::GetExtension(quillbox::GetFileName(path));
        const std::wstring stem = path.substr(0, path.size() - extension.size());
        for (int number = 1;; ++number) {
            std::wstring candidate = stem + L"_" + std::to_wstring(number) + extension;
            if (!quillbox::PathExists(candidate)) return candidate;
        }
    }

    // The items of the messages "ERROR: <what> : <item>" that 7z.exe prints for each item whose
    // data it could not extract sound, each on a line of its own after what progress it showed.
    static std::vector<std::wstring> ReportedBroken(const std::wstring& output) {
        std::vector<std::wstring> items;
        for (const std::wstring& line : quillbox::SplitString(output, L"\n")) {
            const size_t error = line.find(L"ERROR: ");
            const size_t separator = line.find(L" : ", error);
            if (error != std::wstring::npos && separator != std::wstring::npos) {
                items.push_back(line.substr(separator + 3));
            }
        }
        return items;
    }

    void Remove(const std::wstring& path) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
        removed_.insert(path);
    }

    std::map<std::wstring, Written, quillbox::LessIgnoringCase> files_;
    // A file to be replaced, the path where it waits, and the size of the item that replaces it.
    struct Aside {
        std::wstring target;
        std::wstring aside;
        uint64_t size;
    };
    std::vector<Aside> asides_;
    bool failed_ = false;
    // What was found broken or cut short, removed or not.
    std::set<std::wstring, quillbox::LessIgnoringCase> removed_;
};

EngineRun PlanAdd(const Command& command) {
    const std::wstring format = WritableFormat(command.archive);
    EngineRun run{{L"a", L"-t" + format}, {}, command.folder, L"圧縮しています"};
    if (command.level && format != L"tar") {
        run.arguments.push_back(L"-mx" + std::to_wstring(*command.level));
    }
    if (command.names.empty()) {
        // The whole folder.
        run.arguments.insert(run.arguments.end(), {L"-ssc", L"-scsUTF-8"});
        run.names.push_back(L"*");
        return run;
    }
    run.arguments.insert(run.arguments.end(), kListSwitches.begin(), kListSwitches.end());
    for (const std::string& name : command.names) {
        std::wstring path = quillbox::FromMultiByte(name);
        std::replace(path.begin(), path.end(), L'/', L'\\');
        run.names.push_back(path);
    }
    return run;
}

EngineRun PlanRemove(const Command& command) {
    const std::wstring format = WritableFormat(command.archive);
    const OpenedListing opened = OpenListing(command.archive);
    EngineRun run{
        {L"d", L"-t" + format}, {}, quillbox::RemoveFileSpec(command.archive), L"削除しています"};
    run.arguments.insert(run.arguments.end(), kListSwitches.begin(), kListSwitches.end());
    // The names are the archive's own and are matched as they stand: otherwise 7z.exe drops a
    // "." component of a name ("./a.txt" in a tar of ".") and then finds nothing to remove.
    run.arguments.push_back(L"-spf");
    for (const std::string& name : command.names)
        run.names.push_back(TruePath(opened.listing, name));
    if (command.names.empty()) {
        // Everything: each top-level name once.
        for (const ListedItem& listed : opened.listing.items()) {
            const std::wstring top = listed.item.path.substr(0, listed.item.path.find(L'\\'));
            if (std::find(run.names.begin(), run.names.end(), top) == run.names.end()) {
                run.names.push_back(top);
            }
        }
    }
    return run;
}

EngineRun PlanRename(const Command& command) {
    const std::wstring format = WritableFormat(command.archive);
    const OpenedListing opened = OpenListing(command.archive);
    const std::wstring old = TruePath(opened.listing, command.names[0]);

    // The new name's folders that exist already are written as the archive writes them.
    std::wstring newName = quillbox::FromMultiByte(command.names[1]);
    std::replace(newName.begin(), newName.end(), L'/', L'\\');
    const size_t split = newName.rfind(L'\\');
    const auto parent = split == std::wstring::npos
                            ? std::nullopt
                            : quillbox::ToMultiByte(newName.substr(0, split));
    if (const auto known = parent ? opened.listing.TruePath(*parent) : std::nullopt) {
        newName = *known + newName.substr(split);
    }
    if (newName.empty() || newName == old) throw Failure(kErrorCommandLine);
    EngineRun run{{L"rn", L"-t" + format},
                  {old, newName},
                  quillbox::RemoveFileSpec(command.archive),
                  L"名前を変更しています"};
    run.arguments.insert(run.arguments.end(), kListSwitches.begin(), kListSwitches.end());
    return run;
}

// The self-extractor followed by the archive's bytes, under the archive's name with ".exe".
Outcome MakeSelfExtracting(const Command& command) {
    const auto opened = EngineArchive::Open(command.archive);
    if (!opened || opened->format() != L"7z") return {kErrorNotArchive, {}};
    std::string archive =
        quillbox::File::OpenForReading(command.archive, FILE_SHARE_READ).ReadAll();
    // One that is a program already would carry two self-extractors.
    if (!archive.starts_with("7z\xBC\xAF\x27\x1C")) return {kErrorNotArchive, {}};
    quillbox::File module =
        quillbox::File::OpenForReading(EngineFile(L"7zCon.sfx"), FILE_SHARE_READ);
    if (!module) return {kErrorCannotRun, {}};

    const std::wstring name = quillbox::RemoveExtension(quillbox::GetFileName(command.archive));
    const std::wstring made = quillbox::JoinPath(command.folder, name + L".exe");
    if (quillbox::EqualsIgnoringCase(made, quillbox::GetFullPath(command.archive))) {
        return {kErrorCommandLine, {}};
    }
    const std::wstring partial = quillbox::MakeUniquePath(made + L".part", false);
    quillbox::CreateDirectories(command.folder);
    const bool written = quillbox::Try([&] {
                             quillbox::File file = quillbox::File::Create(partial);
                             quillbox::Require(file);
                             file.Write(module.ReadAll());
                             file.Write(archive);
                         }) == S_OK;
    if (!written || !MoveFileExW(partial.c_str(), made.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(partial.c_str());
        return {kErrorFailed, {}};
    }
    return {0, {}};
}

// The last "NN%" that 7z.exe printed, or nothing.
std::optional<int> LastPercentage(std::string_view output) {
    for (size_t end = output.size(); end > 0;) {
        const size_t at = output.rfind('%', end - 1);
        if (at == std::string_view::npos) break;
        size_t start = at;
        while (start > 0 && at - start < 3 && output[start - 1] >= '0' &&
               output[start - 1] <= '9') {
            --start;
        }
        if (start < at) return std::stoi(std::string(output.substr(start, at - start)));
        end = at;
    }
    return std::nullopt;
}

class ProgressWindow {
public:
    ProgressWindow(bool wanted, const wchar_t* title) : wanted_(wanted), title_(title) {
        const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        initialised_ = SUCCEEDED(initialised);
    }
    ~ProgressWindow() {
        if (dialog_) dialog_->StopProgressDialog();
        dialog_.reset();
        if (initialised_) CoUninitialize();
    }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Shows the window once the work has taken half a second.
    void Update(ULONGLONG elapsed, std::optional<int> percentage) {
        if (!wanted_) return;
        if (!dialog_ && elapsed >= 500 && !tried_) {
            tried_ = true;
            if (SUCCEEDED(CoCreateInstance(CLSID_ProgressDialog, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IProgressDialog,
                                           reinterpret_cast<void**>(dialog_.put())))) {
                dialog_->SetTitle(L"7-Zip");
                dialog_->SetLine(1, title_, FALSE, nullptr);
                if (FAILED(dialog_->StartProgressDialog(
                        nullptr, nullptr, PROGDLG_NORMAL | PROGDLG_NOMINIMIZE, nullptr))) {
                    dialog_.reset();
                }
            }
        }
        if (dialog_ && percentage) dialog_->SetProgress(*percentage, 100);
    }

    bool Cancelled() const { return dialog_ && dialog_->HasUserCancelled(); }

private:
    bool wanted_;
    const wchar_t* title_;
    bool initialised_ = false;
    bool tried_ = false;
    quillbox::ComPtr<IProgressDialog> dialog_;
};

// Deletes the list file when the run is over.
class ListFile {
public:
    explicit ListFile(const std::vector<std::wstring>& names) {
        if (names.empty()) return;
        std::wstring text;
        for (const std::wstring& name : names) {
            // A line end inside a name would make two names of it.
            if (name.find_first_of(L"\r\n") != std::wstring::npos) throw Failure(kErrorFailed);
            text += name + L"\n";
        }
        const auto bytes = quillbox::ToMultiByte(text, CP_UTF8);
        wchar_t path[MAX_PATH];
        if (!bytes || !GetTempFileNameW(quillbox::GetTempFolder().c_str(), L"szl", 0, path)) {
            throw Failure(kErrorFailed);
        }
        path_ = path;
        try {
            quillbox::File file = quillbox::File::Create(path_);
            if (!file) throw Failure(kErrorFailed);
            file.Write(*bytes);
        } catch (...) {
            DeleteFileW(path_.c_str());
            throw;
        }
    }
    ~ListFile() {
        if (!path_.empty()) DeleteFileW(path_.c_str());
    }
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// Runs 7z.exe without a window of its own and without anything to read from, while the progress
// window shows how far it got. Cancel ends it.
Outcome RunEngine(const EngineRun& run, const std::wstring& archive, bool progress) {
    const std::wstring program = EngineFile(L"7z.exe");
    if (!quillbox::PathExists(program)) return {kErrorCannotRun, {}};
    const ListFile list(run.names);

    std::wstring commandLine = QuoteArgument(program);
    for (const std::wstring& argument : run.arguments)
        commandLine += L" " + QuoteArgument(argument);
    // The archive is a full path and the list file's name starts with "@", so neither is read as
    // a switch; the names inside the list never are.
    commandLine +=
        L" -y -bb0 -bso1 -bse1 -bsp1 -sccUTF-8 " + QuoteArgument(quillbox::GetFullPath(archive));
    if (!list.path().empty()) commandLine += L" " + QuoteArgument(L"@" + list.path());

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return {kErrorCannotRun, {}};
    Handle reader(readEnd), writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    Handle input(quillbox::NullIfInvalid(CreateFileW(L"NUL", GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                     &inheritable, OPEN_EXISTING, 0, nullptr)));

    if (!input) return {kErrorCannotRun, {}};

    // 7z.exe inherits these two handles and no other that this process holds.
    HANDLE inherited[] = {input.get(), writer.get()};
    SIZE_T attributesSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
    std::vector<char> attributes(attributesSize);
    auto* handles = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(handles, 1, 0, &attributesSize)) {
        return {kErrorCannotRun, {}};
    }
    const quillbox::ScopeExit deleteList([&] { DeleteProcThreadAttributeList(handles); });
    if (!UpdateProcThreadAttribute(handles, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        return {kErrorCannotRun, {}};
    }

    STARTUPINFOEXW startup{{.cb = sizeof startup,
                            .dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW,
                            .wShowWindow = SW_HIDE,
                            .hStdInput = input.get(),
                            .hStdOutput = writer.get(),
                            .hStdError = writer.get()},
                           handles};
    PROCESS_INFORMATION started{};
    const std::wstring folder = run.folder.empty() ? quillbox::GetTempFolder() : run.folder;
    if (!CreateProcessW(
            program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
            folder.c_str(), &startup.StartupInfo, &started)) {
        return {kErrorCannotRun, {}};
    }
    const Handle process(started.hProcess), thread(started.hThread);
    writer.reset();

    std::string output;
    const auto drain = [&] {
        DWORD available = 0;
        while (PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) && available) {
            char buffer[4096];
            DWORD read = 0;
            if (!ReadFile(reader.get(), buffer, std::min<DWORD>(available, sizeof buffer), &read,
                          nullptr) ||
                read == 0) {
                break;
            }
            output.append(buffer, read);
        }
        // Only the end is of use: the last percentage and the last messages.
        if (output.size() > (1 << 20)) output.erase(0, output.size() - (1 << 19));
    };

    ProgressWindow window(progress, run.title);
    const ULONGLONG start = GetTickCount64();
    bool cancelled = false;
    while (WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) {
        drain();
        window.Update(GetTickCount64() - start, LastPercentage(output));
        if (window.Cancelled()) {
            TerminateProcess(process.get(), 255);
            WaitForSingleObject(process.get(), INFINITE);
            cancelled = true;
            break;
        }
    }
    drain();
    DWORD exitCode = 1;
    GetExitCodeProcess(process.get(), &exitCode);

    // Without the progress that it printed over and over.
    std::erase_if(output, [](char c) { return c == '\b' || c == '\r'; });
    Outcome outcome{0, quillbox::FromMultiByte(output, CP_UTF8)};
    // Exit code 1 is a warning, for example a file that could not be read and was left out.
    if (cancelled) {
        outcome.result = kErrorCancelled;
    } else if (exitCode != 0) {
        outcome.result = kErrorFailed;
    }
    return outcome;
}

// 7z.exe changes a copy, which replaces the archive only when all went well: a warning, a
// failure or a cancel leaves the archive as it was, and no half-made new one.
Outcome RunOnCopy(const EngineRun& run, const Command& command) {
    const std::wstring archive = quillbox::GetFullPath(command.archive);
    const std::wstring work = quillbox::MakeUniquePath(archive + L".part", false);
    const bool exists = [&] {
        const quillbox::File file = quillbox::File::OpenForReading(archive, FILE_SHARE_READ);
        return file && file.Size() > 0;
    }();
    if (exists && !CopyFileW(archive.c_str(), work.c_str(), TRUE)) return {kErrorFailed, {}};
    Outcome outcome = RunEngine(run, work, command.progress);
    if (outcome.result == 0 &&
        !MoveFileExW(work.c_str(), archive.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        outcome.result = kErrorFailed;
    }
    if (outcome.result != 0) {
        DeleteFileW(work.c_str());
        // What 7z.exe had begun to write when it was stopped, named after our unique name.
        for (const auto& entry : quillbox::ListFolder(quillbox::RemoveFileSpec(work),
                                                      quillbox::GetFileName(work) + L".tmp*")) {
            DeleteFileW(quillbox::JoinPath(quillbox::RemoveFileSpec(work), entry.name).c_str());
        }
    }
    return outcome;
}

}  // namespace

Outcome RunCommand(const Command& command) {
    try {
        switch (command.kind) {
            case Command::Kind::Extract: {
                // Open while 7z.exe reads what it unpacked from a compressed tar archive.
                const OpenedListing opened = OpenListing(command.archive);
                const EngineRun run = PlanExtract(command, opened);
                ExtractedFiles files(command, opened.listing, run.names);
                Outcome outcome = RunEngine(run, opened.archive->itemsPath(), command.progress);
                if (outcome.result != 0) {
                    files.RemoveBroken(outcome.output, outcome.result == kErrorCancelled);
                }
                return outcome;
            }
            case Command::Kind::Add:
                return RunOnCopy(PlanAdd(command), command);
            case Command::Kind::Remove:
                return RunOnCopy(PlanRemove(command), command);
            case Command::Kind::Rename:
                return RunOnCopy(PlanRename(command), command);
            case Command::Kind::MakeSelfExtracting:
                return MakeSelfExtracting(command);
        }
    } catch (const Failure& failure) {
        return {failure.result, failure.output};
    } catch (...) {
    }
    return {kErrorFailed, {}};
}

}  // namespace sevenarc

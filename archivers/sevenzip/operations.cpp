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
    // Paths of the archive that the changed copy must no longer hold, nor anything below them.
    std::vector<std::wstring> gone = {};
    // A path that it must hold.
    std::wstring arrived = {};
};

// Whether no item of the archive lies at or below one of the paths.
bool AllGone(const std::wstring& archive, const std::vector<std::wstring>& paths) {
    const auto opened = EngineArchive::Open(archive);
    if (!opened) return false;
    const std::set<std::wstring, std::less<>> gone(paths.begin(), paths.end());
    for (size_t index = 0, count = opened->ItemCount(); index < count; ++index) {
        const std::wstring path = opened->ItemAt(index).path;
        for (size_t end = path.size(); end != std::wstring::npos && end > 0;
             end = path.rfind(L'\\', end - 1)) {
            if (gone.contains(std::wstring_view(path).substr(0, end))) return false;
        }
    }
    return true;
}

// Whether an item of the archive lies at or below the path.
bool Arrived(const std::wstring& archive, const std::wstring& path) {
    const auto opened = EngineArchive::Open(archive);
    if (!opened) return false;
    for (size_t index = 0, count = opened->ItemCount(); index < count; ++index) {
        const std::wstring item = opened->ItemAt(index).path;
        if (item == path || (item.starts_with(path) && item[path.size()] == L'\\')) return true;
    }
    return false;
}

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

// 7z.exe files a name below a folder under that folder's name as given. A folder that is listed
// under a stand-in ("Caf_" for "Café", "a~2" for the second "A") is no folder of that name in the
// archive, so a name below it would make a new folder beside it: such names are refused.
void RefuseStandIns(const std::wstring& archive, const std::vector<std::wstring>& names) {
    if (std::none_of(names.begin(), names.end(),
                     [](const std::wstring& name) { return name.find(L'\\') != name.npos; }) ||
        !quillbox::PathExists(archive)) {
        return;
    }
    const OpenedListing opened = OpenListing(archive);
    for (const std::wstring& name : names) {
        for (size_t split = name.find(L'\\'); split != name.npos;
             split = name.find(L'\\', split + 1)) {
            const std::wstring folder = name.substr(0, split);
            const auto listed = quillbox::ToMultiByte(folder);
            const auto known = listed ? opened.listing.TruePath(*listed) : std::nullopt;
            if (known && !quillbox::EqualsIgnoringCase(*known, folder)) {
                throw Failure(kErrorFailed, L"cannot be added below a stand-in: " + folder + L"\n");
            }
        }
    }
}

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
        // 7z.exe would open the device and wait on it for good.
        for (const std::wstring& component : quillbox::SplitString(path, L"\\")) {
            if (IsDeviceName(component))
                throw Failure(kErrorFailed, L"cannot be added: " + path + L"\n");
        }
        run.names.push_back(path);
    }
    RefuseStandIns(command.archive, run.names);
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
    run.gone = run.names;
    if (command.names.empty()) {
        // Everything: each top-level name once.
        for (const ListedItem& listed : opened.listing.items()) {
            const std::wstring top = listed.item.path.substr(0, listed.item.path.find(L'\\'));
            if (std::find(run.names.begin(), run.names.end(), top) == run.names.end()) {
                run.names.push_back(top);
            }
        }
        run.gone = run.names;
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
    EngineRun run{
        {L"rn", L"-t" + format}, {old, newName}, quillbox::RemoveFileSpec(command.archive),
        L"名前を変更しています", {old},          newName};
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

// The long form of a full path, which the system takes as it stands: never as a device, no dot or
// blank cut off its end, and no limit of 260 characters.
std::wstring LongForm(const std::wstring& full) {
    if (full.starts_with(L"\\\\?\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool IsFolderAt(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && attributes & FILE_ATTRIBUTE_DIRECTORY;
}

// A drive's root too, so that a backslash and a name can follow.
std::wstring WithoutBackslash(std::wstring path) {
    while (path.ends_with(L'\\')) path.pop_back();
    return path;
}

// An extraction in this process that puts each item at the path that its listed name gives in
// the destination, so that what the listing shows is what is made. Every item has its path before
// anything is written; one that no path can hold, such as two that meet on disk ignoring case or a
// file where another item needs a folder, fails the whole extraction. Within one run no item
// replaces another: a file is made only where nothing is, and replacing, skipping and keeping both
// apply to the files that were there before.
//
// A file to be replaced waits beside itself as "<name>.replaced-<n>" until its item has arrived
// sound, and is put back otherwise. After a failure or a cancel only whole files remain of what
// the run made: an item whose data proved broken, or that was cut short, is removed.
class Extraction final : public ExtractTarget {
public:
    Extraction(const Command& command, const Listing& listing,
               const std::vector<std::wstring>& paths)
        : listing_(listing),
          existing_(command.existing),
          folder_(quillbox::GetFullPath(quillbox::RemoveBackslash(command.folder))),
          destination_(WithoutBackslash(LongForm(folder_))),
          window_(command.progress, L"展開しています"),
          start_(GetTickCount64()) {
        // What each path of the run is claimed for: a file of an item, or a folder.
        std::map<std::wstring, const ListedItem*, quillbox::LessIgnoringCase> claimed;
        const ListedItem* const folder = nullptr;
        std::set<std::string> unmade;
        const auto claim = [&](const std::wstring& path, const ListedItem* owner,
                               const ListedItem& listed) {
            const auto [found, added] = claimed.emplace(path, owner);
            if (added || (!owner && !found->second)) return;
            unmade.insert(listed.name);
            if (found->second) unmade.insert(found->second->name);
        };
        const auto& items = listing.items();
        planOf_.assign(items.size(), npos);
        for (size_t index = 0; index < items.size(); ++index) {
            const ListedItem& listed = items[index];
            // An item listed under the empty name, such as a tar's "./", stands for the root.
            if (listed.name.empty() || !IsSelected(listed.item, paths)) continue;
            if (listed.item.encrypted)
                throw Failure(kErrorFailed, L"needs a password: " + Wide(listed.name) + L"\n");
            // A ".." is listed as "_", which might pass for a folder of that name: such an item
            // steps out of its folder and is made nowhere.
            if ((L"\\" + listed.item.path + L"\\").find(L"\\..\\") != std::wstring::npos) {
                unmade.insert(listed.name);
            }
            const std::wstring relative = Wide(listed.name);
            std::wstring target = destination_;
            for (const std::wstring& component : quillbox::SplitString(relative, L"\\")) {
                // The file systems' limit of one name.
                if (component.size() > 255) unmade.insert(listed.name);
                target += L"\\" + component;
                if (target.size() < destination_.size() + 1 + relative.size()) {
                    claim(target, folder, listed);
                }
            }
            claim(target, listed.item.isFolder ? folder : &listed, listed);
            if (!listed.item.isFolder && IsFolderAt(target) &&
                existing_ != Command::Existing::Skip) {
                unmade.insert(listed.name);
            }
            planOf_[index] = plans_.size();
            plans_.push_back({index, std::move(target)});
        }
        if (!unmade.empty()) {
            std::wstring output;
            for (const std::string& name : unmade) {
                output += L"cannot be made as listed: " + Wide(name) + L"\n";
            }
            throw Failure(kErrorFailed, output);
        }

        // Files that were there before.
        for (Plan& plan : plans_) {
            if (items[plan.index].item.isFolder) continue;
            const DWORD attributes = GetFileAttributesW(plan.target.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) continue;
            if (existing_ == Command::Existing::Skip) {
                planOf_[plan.index] = npos;
                plan.skipped = true;
            } else if (existing_ == Command::Existing::KeepBoth) {
                plan.target = FreeName(plan.target, L"_", claimed, true);
            } else {
                plan.aside = FreeName(plan.target, L".replaced-", claimed, false);
            }
        }
    }

    ~Extraction() {
        for (const Plan& plan : plans_) {
            if (plan.aside.empty() || !plan.setAside) continue;
            if (plan.made) {
                SetFileAttributesW(plan.aside.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(plan.aside.c_str());
            } else {
                SetFileAttributesW(plan.target.c_str(), FILE_ATTRIBUTE_NORMAL);
                MoveFileExW(plan.aside.c_str(), plan.target.c_str(), MOVEFILE_REPLACE_EXISTING);
            }
        }
    }
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    Outcome Run(const EngineArchive& archive) {
        std::vector<uint32_t> indices;
        for (Plan& plan : plans_) {
            if (plan.skipped) continue;
            indices.push_back(static_cast<uint32_t>(plan.index));
            if (plan.aside.empty()) continue;
            if (!MoveFileExW(plan.target.c_str(), plan.aside.c_str(), 0)) {
                return {kErrorFailed, L"cannot replace: " + Name(plan) + L"\n"};
            }
            plan.setAside = true;
        }
        const bool extracted = archive.Extract(indices, *this);
        if (cancelled_) return {kErrorCancelled, errors_};
        if (!extracted || !errors_.empty()) return {kErrorFailed, errors_};
        return {0, {}};
    }

    HANDLE Begin(size_t index) override {
        if (index >= planOf_.size() || planOf_[index] == npos) return nullptr;
        Plan& plan = plans_[planOf_[index]];
        const Item& item = listing_.items()[index].item;
        const std::wstring folder =
            item.isFolder ? plan.target : plan.target.substr(0, plan.target.rfind(L'\\'));
        if (!MakeFolders(folder)) Fail(L"cannot write: ", plan);
        if (item.isFolder) return nullptr;
        file_ = Handle(
            quillbox::NullIfInvalid(CreateFileW(plan.target.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (!file_) Fail(L"cannot write: ", plan);
        return file_.get();
    }

    void End(size_t index, bool sound) override {
        if (index >= planOf_.size() || planOf_[index] == npos || !file_) return;
        Plan& plan = plans_[planOf_[index]];
        const Item& item = listing_.items()[index].item;
        if (item.modified) SetFileTime(file_.get(), nullptr, nullptr, &*item.modified);
        file_.reset();
        if (sound) {
            plan.made = true;
            const DWORD kept = item.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                  FILE_ATTRIBUTE_SYSTEM);
            if (kept) SetFileAttributesW(plan.target.c_str(), kept);
        } else {
            DeleteFileW(plan.target.c_str());
            if (!cancelled_) errors_ += L"damaged or cut short: " + Name(plan) + L"\n";
        }
    }

    bool Progress(uint64_t completed, uint64_t total) override {
        window_.Update(
            GetTickCount64() - start_,
            total ? std::optional(static_cast<int>(completed * 100 / total)) : std::nullopt);
        if (window_.Cancelled()) cancelled_ = true;
        return !cancelled_;
    }

private:
    static constexpr size_t npos = static_cast<size_t>(-1);

    struct Plan {
        size_t index;
        std::wstring target;
        // Where the file that was there waits while its item is extracted.
        std::wstring aside;
        bool setAside = false;
        bool skipped = false;
        bool made = false;
    };

    static std::wstring Wide(const std::string& listed) { return quillbox::FromMultiByte(listed); }

    std::wstring Name(const Plan& plan) const { return Wide(listing_.items()[plan.index].name); }

    // Stops the engine.
    [[noreturn]] void Fail(const wchar_t* what, const Plan& plan) {
        errors_ += what + Name(plan) + L"\n";
        throw Failure(kErrorFailed);
    }

    // Makes the folder and those above it, down to the destination, which is made as given.
    bool MakeFolders(const std::wstring& path) const {
        if (IsFolderAt(path)) return true;
        if (path.size() <= destination_.size()) return quillbox::CreateDirectories(folder_);
        const size_t split = path.rfind(L'\\');
        if (split == std::wstring::npos || split < destination_.size() ||
            !MakeFolders(path.substr(0, split))) {
            return false;
        }
        return CreateDirectoryW(path.c_str(), nullptr) || IsFolderAt(path);
    }

    // The first name of the form "name<mark>1.ext" or, with `extension` false, "name.ext<mark>1"
    // that is neither on disk nor claimed by the run; it is claimed for it.
    static std::wstring FreeName(
        const std::wstring& path, const wchar_t* mark,
        std::map<std::wstring, const ListedItem*, quillbox::LessIgnoringCase>& claimed,
        bool extension) {
        const std::wstring name = path.substr(path.rfind(L'\\') + 1);
        const size_t dot = extension ? name.rfind(L'.') : std::wstring::npos;
        const size_t split =
            dot == std::wstring::npos || dot == 0 ? path.size() : path.size() - name.size() + dot;
        for (int number = 1;; ++number) {
            std::wstring candidate =
                path.substr(0, split) + mark + std::to_wstring(number) + path.substr(split);
            if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES &&
                claimed.emplace(candidate, nullptr).second) {
                return candidate;
            }
        }
    }

    const Listing& listing_;
    Command::Existing existing_;
    std::wstring folder_;
    // The folder in its long form, under which every path of the run lies.
    std::wstring destination_;
    std::vector<Plan> plans_;
    // The plan of each item of the listing, or npos.
    std::vector<size_t> planOf_;
    Handle file_;
    ProgressWindow window_;
    ULONGLONG start_;
    bool cancelled_ = false;
    std::wstring errors_;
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
    // The list file drops blanks at the ends of a line, so such names go on the command line,
    // as do both of a rename's, which must stay a pair.
    std::vector<std::wstring> listed, loose;
    for (const std::wstring& name : run.names) {
        const bool edge = !name.empty() && (name.front() == L' ' || name.front() == L'\t' ||
                                            name.back() == L' ' || name.back() == L'\t');
        (edge || run.arguments.front() == L"rn" ? loose : listed).push_back(name);
    }
    const ListFile list(listed);

    std::wstring commandLine = QuoteArgument(program);
    for (const std::wstring& argument : run.arguments)
        commandLine += L" " + QuoteArgument(argument);
    // The archive is a full path and the list file's name starts with "@", so neither is read as
    // a switch; the names inside the list never are.
    commandLine +=
        L" -y -bb0 -bso1 -bse1 -bsp1 -sccUTF-8 " + QuoteArgument(quillbox::GetFullPath(archive));
    if (!list.path().empty()) commandLine += L" " + QuoteArgument(L"@" + list.path());
    if (!loose.empty()) commandLine += L" --";
    for (const std::wstring& name : loose) commandLine += L" " + QuoteArgument(name);
    if (commandLine.size() >= 32767) return {kErrorFailed, {}};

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

// What tells one file from another that took its name or its place: where it lies, its size and
// its last write. Nothing for a path where no file is.
std::optional<std::tuple<DWORD, uint64_t, uint64_t, uint64_t>> Identity(const std::wstring& path) {
    const Handle file(quillbox::NullIfInvalid(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
    const auto join = [](DWORD high, DWORD low) { return uint64_t{high} << 32 | low; };
    return std::tuple(information.dwVolumeSerialNumber,
                      join(information.nFileIndexHigh, information.nFileIndexLow),
                      join(information.nFileSizeHigh, information.nFileSizeLow),
                      join(information.ftLastWriteTime.dwHighDateTime,
                           information.ftLastWriteTime.dwLowDateTime));
}

// 7z.exe changes a copy, which replaces the archive only when all went well: a warning, a
// failure or a cancel leaves the archive as it was, and no half-made new one. Nor does the copy
// replace an archive that is no longer the file that it was made from, or that someone made
// meanwhile: that change would be lost.
Outcome RunOnCopy(const EngineRun& run, const Command& command) {
    const std::wstring archive = quillbox::GetFullPath(command.archive);
    const std::wstring work = quillbox::MakeUniquePath(archive + L".part", false);
    const auto original = Identity(archive);
    const bool exists = [&] {
        const quillbox::File file = quillbox::File::OpenForReading(archive, FILE_SHARE_READ);
        return file && file.Size() > 0;
    }();
    if (exists &&
        (!CopyFileW(archive.c_str(), work.c_str(), TRUE) || Identity(archive) != original)) {
        DeleteFileW(work.c_str());
        return {kErrorFailed, {}};
    }
    Outcome outcome = RunEngine(run, work, command.progress);
    if (outcome.result == 0 && !run.gone.empty() && !AllGone(work, run.gone)) {
        outcome.result = kErrorFailed;
        outcome.output += L"\nthe changed archive still holds what was to be removed\n";
    }
    if (outcome.result == 0 && !run.arrived.empty() && !Arrived(work, run.arrived)) {
        outcome.result = kErrorFailed;
        outcome.output += L"\nnot renamed: " + run.arrived + L"\n";
    }
    if (outcome.result == 0 && Identity(archive) != original) {
        outcome.result = kErrorFailed;
        outcome.output += L"\nthe archive changed meanwhile: " + archive + L"\n";
    }
    if (outcome.result == 0 &&
        !MoveFileExW(work.c_str(), archive.c_str(), original ? MOVEFILE_REPLACE_EXISTING : 0)) {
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
                const OpenedListing opened = OpenListing(command.archive);
                std::vector<std::wstring> paths;
                for (const std::string& name : command.names) {
                    paths.push_back(TruePath(opened.listing, name));
                }
                Extraction extraction(command, opened.listing, paths);
                return extraction.Run(*opened.archive);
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

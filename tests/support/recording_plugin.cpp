// A plug-in for the formats "rec" and "log2" that only records what it is asked to do.
//
// Each Open adds a line to "opens" beside the plug-in, and each operation one to "<archive>.log".
// It refuses files whose name holds "refuse". An archive's content scripts the operations: "crash"
// ends the process, "send" posts WM_APP + 2 and then sends WM_APP + 1 to the window of class
// "QuillboxCaller" (the result says whether that answered within 5 s), a hexadecimal number is
// their result, and words after a failing one are the names that the failure reports, a line each
// of the thread's error information. An archive "folder <path>" lists one folder of that path,
// whatever it is. A copy of the plug-in with "broken" in its name fails to bind, and one with
// "empty" binds to nothing. A copy beside which a text file of its name with ".formats" lies offers
// the formats of its lines instead.
//
// An archive that starts with the line "made" or "listed" lists the files of its further lines,
// "path|size" each; Decompress of a "made" one writes them, each that many bytes, and of a "listed"
// one writes nothing. Compress into an archive whose name holds "made" writes such an archive of
// the files it is given. Compress of a name that holds "unpackable" fails.

#include <fstream>
#include <sstream>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "interfaces/contract.h"
#include "platform/code_page.h"
#include "platform/dual_object.h"
#include "platform/file.h"
#include "platform/variant.h"
#include "support/test_plugin.h"

using namespace quillbox;

namespace {

void AppendLine(const std::wstring& path, const std::wstring& line) {
    std::ofstream(path.c_str(), std::ios::app | std::ios::binary)
        << ToMultiByteLossy(line + L"\n", CP_UTF8);
}

bool NameHolds(const std::wstring& path, std::wstring_view word) {
    return GetFileName(path).find(word) != std::wstring::npos;
}

// Only what a listing of one folder needs.
Variant FolderEntry(const std::wstring& path) {
    return Variant(
        MakeCom<TestEntry>(path, GetFileName(path), kFolderMethod, LONG{FILE_ATTRIBUTE_DIRECTORY})
            ->AsUnknown());
}

struct MadeFile {
    std::wstring path;
    LONG size;
};

// The files of a "made" or "listed" archive, or nothing for another.
std::vector<MadeFile> MadeFiles(const std::string& script) {
    std::vector<MadeFile> files;
    if (!script.starts_with("made\n") && !script.starts_with("listed\n")) return files;
    std::wistringstream lines(FromMultiByte(script, CP_UTF8));
    std::wstring line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const size_t bar = line.find(L'|');
        if (bar == line.npos) continue;
        files.push_back({line.substr(0, bar), std::stol(line.substr(bar + 1))});
    }
    return files;
}

// Every file below a folder, as "path|size" lines.
void AddMadeLines(const std::wstring& folder, const std::wstring& below, std::string& lines) {
    const std::wstring full = below.empty() ? folder : JoinPath(folder, below);
    if (!IsFolder(full)) {
        lines +=
            ToMultiByteLossy(below + L"|" + std::to_wstring(FileSize(full).value_or(0)), CP_UTF8) +
            "\n";
        return;
    }
    for (const auto& entry : ListFolder(full)) {
        AddMadeLines(folder, below.empty() ? entry.name : below + L"\\" + entry.name, lines);
    }
}

class RecordingArchive final : public DualObject<IArchive> {
public:
    explicit RecordingArchive(std::wstring path) : path_(std::move(path)) {}

    STDMETHODIMP get_Path(BSTR* value) override {
        return Try(value, [&] { return Bstr(path_); });
    }
    STDMETHODIMP get_format(BSTR* value) override {
        return Try(value, [] { return Bstr(L"rec"); });
    }
    STDMETHODIMP get_Plugin(IPlugin**) override { return E_NOTIMPL; }
    STDMETHODIMP get_Support(LONG, LONG, LONG*, VARIANT_BOOL* value) override {
        return Try(value, [] { return VARIANT_TRUE; });
    }
    STDMETHODIMP get_FileInfo(BSTR, BSTR, ICompressedFileInfo**) override { return E_FAIL; }
    STDMETHODIMP Enumerate(BSTR, LONG, SAFEARRAY** result) override {
        return Try(result, [&] {
            std::vector<Variant> elements;
            const std::string script =
                PathExists(path_) ? File::OpenForReading(path_, FILE_SHARE_READ).ReadAll() : "";
            if (script.starts_with("folder ")) {
                elements.emplace_back(FolderEntry(FromMultiByte(script.substr(7), CP_UTF8)));
            }
            for (const MadeFile& file : MadeFiles(script)) {
                elements.emplace_back(MakeCom<TestEntry>(file.path, GetFileName(file.path),
                                                         L"stored", LONG{0}, file.size)
                                          ->AsUnknown());
            }
            return MakeList(std::move(elements));
        });
    }
    STDMETHODIMP Decompress(BSTR inFolder, BSTR outFolder, SAFEARRAY* files, LONG flags) override {
        const HRESULT result = Record(L"Decompress", {inFolder, outFolder}, files, flags);
        if (FAILED(result) || !PathExists(path_)) return result;
        return Try([&] {
            const std::string script = File::OpenForReading(path_, FILE_SHARE_READ).ReadAll();
            if (!script.starts_with("made\n")) return;
            for (const MadeFile& file : MadeFiles(script)) {
                const std::wstring target = JoinPath(ToString(outFolder), file.path);
                CreateDirectories(RemoveFileSpec(target));
                std::ofstream(target.c_str(), std::ios::binary) << std::string(file.size, 'x');
            }
        });
    }
    STDMETHODIMP Compress(BSTR inFolder, BSTR outFolder, SAFEARRAY* files, LONG flags) override {
        const HRESULT result = Record(L"Compress", {inFolder, outFolder}, files, flags);
        if (files && std::ranges::any_of(ListFileNames(files), [](const std::wstring& name) {
                return name.find(L"unpackable") != name.npos;
            })) {
            return E_FAIL;
        }
        if (FAILED(result) || !NameHolds(path_, L"made")) return result;
        return Try([&] {
            // Added to what the archive holds, unless it is made anew.
            std::string lines = "made\n";
            if (!(flags & CompressNewArchive) && PathExists(path_)) {
                lines = File::OpenForReading(path_, FILE_SHARE_READ).ReadAll();
                if (!lines.starts_with("made\n")) lines = "made\n";
            }
            std::vector<std::wstring> names =
                files ? ListFileNames(files) : std::vector<std::wstring>();
            if (names.empty()) names.emplace_back();
            for (const std::wstring& name : names) AddMadeLines(ToString(outFolder), name, lines);
            std::ofstream(path_.c_str(), std::ios::binary | std::ios::trunc) << lines;
        });
    }
    STDMETHODIMP Remove(BSTR inFolder, SAFEARRAY* files, LONG flags) override {
        return Record(L"Remove", {inFolder}, files, flags);
    }
    STDMETHODIMP Rename(BSTR inFolder, BSTR currentName, BSTR newName, LONG flags) override {
        return Record(L"Rename", {inFolder, currentName, newName}, nullptr, flags);
    }
    STDMETHODIMP Validate(LONG flags, VARIANT_BOOL* result) override {
        *result = VARIANT_TRUE;
        return Record(L"Validate", {}, nullptr, flags);
    }
    STDMETHODIMP Reconstruct(BSTR destPath, LONG flags) override {
        return Record(L"Reconstruct", {destPath}, nullptr, flags);
    }
    STDMETHODIMP MakeSFX(BSTR destPath, LONG flags) override {
        return Record(L"MakeSFX", {destPath}, nullptr, flags);
    }

private:
    // As "program: Operation|text|text|[name,name]|flags".
    HRESULT Record(const wchar_t* operation, std::initializer_list<BSTR> texts, SAFEARRAY* files,
                   LONG flags) {
        return Try([&] {
            std::wstring line = GetFileName(GetModulePath(nullptr)) + L": " + operation;
            for (const BSTR text : texts) line += L"|" + ToString(text);
            if (files) line += L"|[" + JoinStrings(ListFileNames(files), L",") + L"]";
            AppendLine(path_ + L".log", line + Format(L"|%lX", flags));

            if (!PathExists(path_)) return S_OK;
            const std::string script = File::OpenForReading(path_, FILE_SHARE_READ).ReadAll();
            if (script == "crash") TerminateProcess(GetCurrentProcess(), STATUS_ACCESS_VIOLATION);
            if (script == "send") {
                const HWND caller = FindWindowW(L"QuillboxCaller", nullptr);
                Require(caller);
                PostMessageW(caller, WM_APP + 2, 0, 0);
                DWORD_PTR answer = 0;
                return SendMessageTimeoutW(caller, WM_APP + 1, 0, 0, SMTO_NORMAL, 5000, &answer)
                           ? S_OK
                           : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
            }
            if (script.starts_with("folder ")) return S_OK;
            char* end = nullptr;
            const auto result = static_cast<HRESULT>(std::strtoul(script.c_str(), &end, 16));
            if (FAILED(result) && *end == ' ') {
                std::wstring names = FromMultiByte(end + 1, CP_UTF8);
                std::ranges::replace(names, L' ', L'\n');
                ComPtr<ICreateErrorInfo> created;
                if (SUCCEEDED(CreateErrorInfo(created.put()))) {
                    created->SetDescription(names.data());
                    if (const auto info = Query<IErrorInfo>(created)) SetErrorInfo(0, info.get());
                }
            }
            return result;
        });
    }

    std::wstring path_;
};

std::vector<std::wstring> Formats() {
    const std::wstring list = RemoveExtension(GetModulePath()) + L".formats";
    if (!PathExists(list)) return {L"rec", L"log2"};
    std::vector<std::wstring> formats;
    std::wistringstream lines(
        FromMultiByte(File::OpenForReading(list, FILE_SHARE_READ).ReadAll(), CP_UTF8));
    for (std::wstring line; std::getline(lines, line);) {
        if (!line.empty()) formats.push_back(line);
    }
    return formats;
}

}  // namespace

STDAPI CreatePluginInstance(IPlugin** plugin) {
    return Try(plugin, []() -> ComPtr<TestPlugin> {
        Require(!NameHolds(GetModulePath(), L"broken"));
        if (NameHolds(GetModulePath(), L"empty")) return nullptr;
        return MakeCom<TestPlugin>(TestPluginTraits{
            // Copies under other names are other plug-ins.
            .name = RemoveExtension(GetFileName(GetModulePath())),
            .formats = Formats(),
            .formatsAsTexts = NameHolds(GetModulePath(), L"texts"),
            .nullFormat = NameHolds(GetModulePath(), L"nulls"),
            .open = [](const std::wstring& path) -> ComPtr<IArchive> {
                AppendLine(JoinPath(GetModuleFolder(), L"opens"), GetFileName(path));
                Require(!NameHolds(path, L"refuse"), E_NOTIMPL);
                return MakeCom<RecordingArchive>(path);
            }});
    });
}

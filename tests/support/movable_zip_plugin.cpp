// A plug-in for zip archives named "*.qzp" that the system's zip and unzip read and change, with
// all that entries need to move between archives: listing, extracting, adding and removing at the
// top of an archive. A file "fail-<Operation>" beside the plug-in makes that operation fail.

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "interfaces/contract.h"
#include "platform/code_page.h"
#include "platform/dual_object.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/variant.h"

using namespace quillbox;

namespace {

std::wstring UnixPath(const std::wstring& path) {
    auto* convert = FindExport<char * CDECL(const wchar_t*)>(GetModuleHandleW(L"kernel32"),
                                                             "wine_get_unix_file_name");
    char* converted = convert(path.c_str());
    Require(converted);
    const ScopeExit free([&] { HeapFree(GetProcessHeap(), 0, converted); });
    return FromMultiByte(converted, CP_UTF8);
}

std::wstring Quote(const std::wstring& text) {
    std::wstring quoted = L"'";
    for (const wchar_t unit : text) quoted += unit == L'\'' ? L"'\\''" : std::wstring(1, unit);
    return quoted + L"'";
}

std::wstring QuoteAll(const std::vector<std::wstring>& names) {
    std::wstring quoted;
    for (const std::wstring& name : names) quoted += L" " + Quote(name);
    return quoted;
}

// Wine starts Unix programs but cannot wait for them, so the script reports through files.
std::string RunShell(const std::wstring& command) {
    static std::atomic<int> runs;
    const std::wstring work = JoinPath(
        GetTempFolder(),
        Format(L"movable-zip-%lX-%llX-%d", GetCurrentProcessId(), GetTickCount64(), ++runs));
    Require(CreateDirectories(work));
    const ScopeExit remove([&] { ShellDelete(work, false); });
    const std::wstring script = JoinPath(work, L"script");
    File::Create(script).Write(ToMultiByteLossy(
        Format(L"export LC_ALL=C.UTF-8 PATH=/usr/bin:/bin\ncd %s\n"
               L"(set -e\n%s\n) >output 2>&1 </dev/null\necho $? >status; mv status done\n",
               Quote(UnixPath(work)), command),
        CP_UTF8));
    StartProcess({.program = L"Z:\\bin\\sh",
                  .commandLine = L"sh \"" + UnixPath(script) + L"\"",
                  .creationFlags = DETACHED_PROCESS});
    const std::wstring done = JoinPath(work, L"done");
    for (const ULONGLONG end = GetTickCount64() + 120'000; !PathExists(done); Sleep(10)) {
        Require(GetTickCount64() < end);
    }
    Require(std::atoi(File::OpenForReading(done).ReadAll().c_str()) == 0);
    return File::OpenForReading(JoinPath(work, L"output")).ReadAll();
}

void RequireNoFailure(const wchar_t* operation) {
    Require(!PathExists(JoinPath(GetModuleFolder(), std::wstring(L"fail-") + operation)));
}

class TopEntry final : public DualObject<ICompressedFileInfo> {
public:
    explicit TopEntry(std::wstring name) : name_(std::move(name)) {}

    STDMETHODIMP get_Path(BSTR* value) override {
        return Try(value, [&] { return Bstr(name_); });
    }
    STDMETHODIMP get_name(BSTR* value) override {
        return Try(value, [&] { return Bstr(name_); });
    }
    STDMETHODIMP get_OriginalSize(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_CompressedSize(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_CRC(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Ratio(float*) override { return E_NOTIMPL; }
    STDMETHODIMP get_CompressedTime(DATE*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Method(BSTR* value) override {
        return Try(value, [] { return Bstr(L"deflate"); });
    }
    STDMETHODIMP get_Attributes(LONG*) override { return E_NOTIMPL; }

private:
    std::wstring name_;
};

class MovableZip final : public DualObject<IArchive> {
public:
    explicit MovableZip(std::wstring path) : path_(std::move(path)) {}

    STDMETHODIMP get_Path(BSTR* value) override {
        return Try(value, [&] { return Bstr(path_); });
    }
    STDMETHODIMP get_format(BSTR* value) override {
        return Try(value, [] { return Bstr(L"qzp"); });
    }
    STDMETHODIMP get_Plugin(IPlugin**) override { return E_NOTIMPL; }
    STDMETHODIMP get_Support(LONG operation, LONG, LONG*, VARIANT_BOOL* value) override {
        return Try(value, [&] {
            return ToVariantBool(operation == OperationEnumerate ||
                                 operation == OperationDecompress ||
                                 operation == OperationCompress || operation == OperationRemove);
        });
    }
    STDMETHODIMP get_FileInfo(BSTR, BSTR, ICompressedFileInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP Enumerate(BSTR, LONG, SAFEARRAY** result) override {
        return Try(result, [&] {
            std::vector<Variant> entries;
            for (const std::wstring& name : SplitString(
                     FromMultiByte(RunShell(L"zipinfo -1 " + Archive()), CP_UTF8), L"\r\n")) {
                entries.emplace_back(MakeCom<TopEntry>(name)->AsUnknown());
            }
            return MakeList(std::move(entries));
        });
    }
    STDMETHODIMP Decompress(BSTR inFolder, BSTR outFolder, SAFEARRAY* files, LONG) override {
        return Try([&] {
            RequireNoFailure(L"Decompress");
            Require(ToString(inFolder).empty(), E_NOTIMPL);
            RunShell(L"unzip -q -o " + Archive() + QuoteAll(ListFileNames(files)) + L" -d " +
                     Quote(UnixPath(ToString(outFolder))));
        });
    }
    STDMETHODIMP Compress(BSTR inFolder, BSTR sourceFolder, SAFEARRAY* files, LONG) override {
        return Try([&] {
            RequireNoFailure(L"Compress");
            Require(ToString(inFolder).empty(), E_NOTIMPL);
            RunShell(L"cd " + Quote(UnixPath(ToString(sourceFolder))) + L"\nzip -q -r " +
                     Archive() + QuoteAll(ListFileNames(files)));
        });
    }
    STDMETHODIMP Remove(BSTR inFolder, SAFEARRAY* files, LONG) override {
        return Try([&] {
            RequireNoFailure(L"Remove");
            Require(ToString(inFolder).empty(), E_NOTIMPL);
            const std::vector<std::wstring> names = ListFileNames(files);
            Require(!names.empty());
            RunShell(L"zip -q -d " + Archive() + QuoteAll(names));
        });
    }
    STDMETHODIMP Rename(BSTR, BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Validate(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconstruct(BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP MakeSFX(BSTR, LONG) override { return E_NOTIMPL; }

private:
    std::wstring Archive() const { return Quote(UnixPath(path_)); }

    std::wstring path_;
};

class MovableZipPlugin final : public DualObject<IPlugin> {
public:
    STDMETHODIMP get_Path(BSTR* value) override {
        return Try(value, [] { return Bstr(GetModulePath()); });
    }
    STDMETHODIMP get_Version(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_AvailableFormats(SAFEARRAY** value) override {
        return Try(value, [] { return MakeList(std::vector<std::wstring>{L"qzp"}); });
    }
    STDMETHODIMP get_name(BSTR* value) override {
        return Try(value, [] { return Bstr(L"MovableZip"); });
    }
    STDMETHODIMP get_Author(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_SupportURL(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_PropertyPages(SAFEARRAY**) override { return E_NOTIMPL; }
    STDMETHODIMP Open(BSTR fileName, IArchive** result) override {
        return Try(result, [&] {
            const std::wstring path = ToString(fileName);
            Require(EqualsIgnoringAsciiCase(GetExtension(path), L".qzp"), E_NOTIMPL);
            return MakeCom<MovableZip>(path);
        });
    }
};

}  // namespace

STDAPI CreatePluginInstance(IPlugin** plugin) {
    return Try(plugin, [] { return MakeCom<MovableZipPlugin>(); });
}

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
#include "support/test_plugin.h"
#include "support/unix_shell.h"

using namespace quillbox;

namespace {

// Fails unless every command succeeded.
std::string RunShell(const std::wstring& command) {
    const ShellRun run = RunShellInTemporaryFolder(command);
    Require(run.status == 0);
    return run.output;
}

// Looks for the file at every call, so a test can switch a failure on and off while the plug-in is
// loaded. The operations call this before they run a command, so a failure asked for this way
// leaves the archive unchanged.
void RequireNoFailure(const wchar_t* operation) {
    Require(!PathExists(JoinPath(GetModuleFolder(), std::wstring(L"fail-") + operation)));
}

// Keeps only the path and leaves the work to the command-line tools, each operation running a
// command of its own on the file. What those commands change is therefore seen by the next
// listing.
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
            // These are the operations that have an implementation below. The list has to be kept
            // in step with the methods that return E_NOTIMPL.
            return ToVariantBool(operation == OperationEnumerate ||
                                 operation == OperationDecompress ||
                                 operation == OperationCompress || operation == OperationRemove);
        });
    }
    STDMETHODIMP get_FileInfo(BSTR, BSTR, ICompressedFileInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP Enumerate(BSTR, LONG, SAFEARRAY** result) override {
        return Try(result, [&] {
            std::vector<Variant> entries;
            // With -1, zipinfo prints bare names, one per line and without header or totals, so
            // each piece is an entry.
            for (const std::wstring& name : SplitString(
                     FromMultiByte(RunShell(L"zipinfo -1 " + Archive()), CP_UTF8), L"\r\n")) {
                entries.emplace_back(MakeCom<TestEntry>(name, name, L"deflate")->AsUnknown());
            }
            return MakeList(std::move(entries));
        });
    }
    STDMETHODIMP Decompress(BSTR inFolder, BSTR outFolder, SAFEARRAY* files, LONG) override {
        return Try([&] {
            RequireNoFailure(L"Decompress");
            Require(ToString(inFolder).empty(), E_NOTIMPL);
            // The option -o overwrites existing files without asking; a question would have nobody
            // to answer it. ShellQuoteAll has to begin with a space, as nothing else separates the
            // archive from the first name.
            RunShell(L"unzip -q -o " + Archive() + ShellQuoteAll(ListFileNames(files)) + L" -d " +
                     ShellQuote(UnixPath(ToString(outFolder))));
        });
    }
    STDMETHODIMP Compress(BSTR inFolder, BSTR sourceFolder, SAFEARRAY* files, LONG) override {
        return Try([&] {
            RequireNoFailure(L"Compress");
            Require(ToString(inFolder).empty(), E_NOTIMPL);
            // The shell changes to the source folder first, so that names are stored relative to
            // it: "a.txt" goes in as "a.txt", without the folder it came from. The option -r takes
            // in what a named folder holds.
            RunShell(L"cd " + ShellQuote(UnixPath(ToString(sourceFolder))) + L"\nzip -q -r " +
                     Archive() + ShellQuoteAll(ListFileNames(files)));
        });
    }
    STDMETHODIMP Remove(BSTR inFolder, SAFEARRAY* files, LONG) override {
        return Try([&] {
            RequireNoFailure(L"Remove");
            Require(ToString(inFolder).empty(), E_NOTIMPL);
            const std::vector<std::wstring> names = ListFileNames(files);
            // An empty list is refused before zip is started, as there would be nothing to delete.
            Require(!names.empty());
            RunShell(L"zip -q -d " + Archive() + ShellQuoteAll(names));
        });
    }
    STDMETHODIMP Rename(BSTR, BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Validate(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconstruct(BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP MakeSFX(BSTR, LONG) override { return E_NOTIMPL; }

private:
    // Quoted as one word of the shell, so that blanks and quotation marks in the path do not split
    // the command.
    std::wstring Archive() const { return ShellQuote(UnixPath(path_)); }

    std::wstring path_;
};

}  // namespace

STDAPI CreatePluginInstance(IPlugin** plugin) {
    return Try(plugin, [] {
        return MakeCom<TestPlugin>(TestPluginTraits{
            .name = L"MovableZip",
            .formats = {L"qzp"},
            .open = [](const std::wstring& path) -> ComPtr<IArchive> {
                // Decided by the extension alone, in either letter case. Whether the file is a
                // readable zip archive shows when a command first uses it.
                Require(EqualsIgnoringAsciiCase(GetExtension(path), L".qzp"), E_NOTIMPL);
                return MakeCom<MovableZip>(path);
            }});
    });
}

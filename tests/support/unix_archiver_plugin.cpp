// A plug-in for zip, tar and lzh archives that leaves the work to the system's own archivers, so
// that the commands' results can be checked by tools that we did not write: bsdtar reads all three
// formats and writes tar, zip writes zip. Archives of lzh can only be read.
//
// A file "fail-<Operation>" beside the plug-in makes that operation fail without touching a file.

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

// Written without the dot, because HasExtensionOf strips it from the path's extension before
// comparing.
const std::vector<std::wstring> kFormats{L"zip", L"tar", L"lzh"};

// Whether every command succeeded.
bool Succeeds(const std::wstring& command) {
    // The script runs under set -e, so the first command that fails ends it and gives the status.
    // A script that cannot be started or does not finish in time throws instead of returning
    // false.
    return RunShellInTemporaryFolder(command).status == 0;
}

// Looks for the file again on each call, so a test can add or remove it between two operations on
// the same archive.
bool Fails(const wchar_t* operation) {
    return PathExists(JoinPath(GetModuleFolder(), std::wstring(L"fail-") + operation));
}

class UnixArchive final : public DualObject<IArchive> {
public:
    // path_ must stay declared before format_, which is computed from it. An empty extension would
    // make substr(1) throw; the check in Open rules that out. "A.ZIP" gives "zip", the lower case
    // that the comparisons below rely on.
    explicit UnixArchive(std::wstring path)
        : path_(std::move(path)), format_(ToLowerAscii(GetExtension(path_).substr(1))) {}

    STDMETHODIMP get_Path(BSTR* value) override {
        return Try(value, [&] { return Bstr(path_); });
    }
    STDMETHODIMP get_format(BSTR* value) override {
        return Try(value, [&] { return Bstr(format_); });
    }
    STDMETHODIMP get_Plugin(IPlugin**) override { return E_NOTIMPL; }
    STDMETHODIMP get_Support(LONG operation, LONG, LONG*, VARIANT_BOOL* value) override {
        return Try(value, [&] {
            const bool writes = format_ != L"lzh";
            switch (operation) {
                case OperationCompress:
                    return ToVariantBool(writes);
                case OperationEnumerate:
                case OperationDecompress:
                case OperationValidate:
                    return VARIANT_TRUE;
                default:
                    return VARIANT_FALSE;
            }
        });
    }
    STDMETHODIMP get_FileInfo(BSTR, BSTR, ICompressedFileInfo**) override { return E_NOTIMPL; }

    // Only the entries at the top, which is what the menus ask for.
    STDMETHODIMP Enumerate(BSTR, LONG, SAFEARRAY** result) override {
        return Try(result, [&] {
            const ShellRun listed =
                RunShellInTemporaryFolder(L"bsdtar -tf " + ShellQuote(UnixPath(path_)));
            Require(listed.status == 0);
            // Name and whether it is a folder, in the order of first appearance. The lines
            // "docs/a.txt", "docs/b.txt" and "readme" become docs (folder) and readme (no folder).
            std::vector<std::pair<std::wstring, bool>> top;
            for (const std::wstring& line :
                 SplitString(FromMultiByte(listed.output, CP_UTF8), L"\r\n")) {
                const size_t slash = line.find(L'/');
                const std::wstring name = line.substr(0, slash);
                const bool folder = slash != std::wstring::npos;
                const auto known =
                    std::ranges::find(top, name, &std::pair<std::wstring, bool>::first);
                if (known == top.end()) {
                    top.emplace_back(name, folder);
                } else {
                    // An entry may be listed first without a slash and later as the parent of
                    // another, so one line with a slash is enough to make it a folder.
                    known->second |= folder;
                }
            }
            std::vector<Variant> entries;
            for (const auto& [name, folder] : top) {
                entries.emplace_back(
                    MakeCom<TestEntry>(name, GetFileName(name), folder ? L"folder" : L"stored")
                        ->AsUnknown());
            }
            return MakeList(std::move(entries));
        });
    }

    STDMETHODIMP Decompress(BSTR, BSTR outFolder, SAFEARRAY* files, LONG) override {
        return Try([&] {
            // Comes before the folder is created, so that a forced failure leaves nothing behind.
            Require(!Fails(L"Decompress"));
            const std::wstring out = ToString(outFolder);
            Require(CreateDirectories(out));
            const std::vector<std::wstring> names =
                files ? ListFileNames(files) : std::vector<std::wstring>();
            // With no names the command ends after the folder, and bsdtar then extracts the whole
            // archive.
            Require(Succeeds(L"bsdtar -xf " + ShellQuote(UnixPath(path_)) + L" -C " +
                             ShellQuote(UnixPath(out)) + ShellQuoteAll(names)));
        });
    }

    STDMETHODIMP Compress(BSTR, BSTR outFolder, SAFEARRAY* files, LONG flags) override {
        return Try([&] {
            Require(format_ != L"lzh" && !Fails(L"Compress"));
            const std::wstring folder = ToString(outFolder);
            std::vector<std::wstring> names =
                files ? ListFileNames(files) : std::vector<std::wstring>();
            // A missing list and an empty one both mean everything directly in the folder; zip and
            // bsdtar descend into subfolders themselves.
            if (names.empty()) {
                for (const FolderEntry& entry : ListFolder(folder)) names.push_back(entry.name);
            }
            const std::wstring archive = ShellQuote(UnixPath(path_));
            // The names are relative to this folder and are stored that way. If cd fails, set -e
            // stops the script before rm can delete the archive.
            std::wstring command = L"cd " + ShellQuote(UnixPath(folder)) + L"\n";
            // zip adds to an archive that exists, so without this the old entries would survive in
            // a new one.
            if (flags & CompressNewArchive) command += L"rm -f " + archive + L"\n";
            // PathExists is asked while the command is being built, before rm has run, so the flag
            // has to be tested as well. For an existing tar without the flag, -rf appends and
            // keeps older entries of the same name.
            command += format_ == L"zip" ? L"zip -q -r " + archive
                       : (flags & CompressNewArchive) || !PathExists(path_)
                           ? L"bsdtar -cf " + archive
                           : L"bsdtar -rf " + archive;
            Require(Succeeds(command + ShellQuoteAll(names)));
        });
    }

    STDMETHODIMP Remove(BSTR, SAFEARRAY*, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Rename(BSTR, BSTR, BSTR, LONG) override { return E_NOTIMPL; }

    // Reads every entry's data, so that a damaged one is found.
    STDMETHODIMP Validate(LONG, VARIANT_BOOL* result) override {
        return Try(result, [&] {
            // A forced failure is an error code, whereas a damaged archive is a successful call
            // that answers VARIANT_FALSE.
            Require(!Fails(L"Validate"), E_NOTIMPL);
            // -O sends the data to standard output instead of to files, and discarding it there
            // keeps it out of the script's output file.
            return ToVariantBool(
                Succeeds(L"bsdtar -xOf " + ShellQuote(UnixPath(path_)) + L" >/dev/null"));
        });
    }
    STDMETHODIMP Reconstruct(BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP MakeSFX(BSTR, LONG) override { return E_NOTIMPL; }

private:
    std::wstring path_;
    std::wstring format_;
};

}  // namespace

STDAPI CreatePluginInstance(IPlugin** plugin) {
    return Try(plugin, [] {
        return MakeCom<TestPlugin>(
            TestPluginTraits{.name = L"UnixArchiver",
                             .formats = kFormats,
                             .open = [](const std::wstring& path) -> ComPtr<IArchive> {
                                 // Only the extension is checked, not that the file exists, so an
                                 // archive that Compress has yet to create can be opened.
                                 Require(HasExtensionOf(path, kFormats));
                                 return MakeCom<UnixArchive>(path);
                             }});
    });
}

/*
 * Carries out archive operations as an archiver definition describes them. OpenPath must come
 * first, since it stores the definition and the path that the rest works with. get_Support
 * compares the wanted flags with what the definition offers. Run turns flags into options, has the
 * definition build the command line and hands it to RunOperation, which starts a program or calls
 * a library in this process. Library entries come from BindEntries, which keeps them per section
 * under a mutex; a caller has to expect both a throw and null entries from it, and holds what
 * Serialise returns across its calls.
 */
#include "packerbridge/archive.h"

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

constexpr HRESULT kEndOfFile = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);

std::string ToArchiverText(std::wstring_view text) {
    auto bytes = ToMultiByte(text);
    Require(bytes);
    return std::move(*bytes);
}

// True for a 0-byte file that nobody else holds open.
bool IsEmptyFile(const std::wstring& path) {
    if (!PathExists(path) || IsFolder(path)) return false;
    const File file = File::OpenForReading(path);
    uint64_t size = 1;
    return file && SUCCEEDED(Try([&] { size = file.Size(); })) && size == 0;
}

// A name with a blank in double quotes. A folder's trailing backslash is left out: the C runtime
// reads "my docs\" as an open quote, and an archiver that reads quotes as toggles does not match
// "my docs\\". A name holds no quote of its own (see CheckNames).
std::wstring QuoteName(std::wstring name) {
    if (name.find(L' ') == name.npos) return name;
    while (name.ends_with(L'\\')) name.pop_back();
    return L'"' + name + L'"';
}

// A quote would break out of QuoteName's quoting, and a wildcard could name more files than the
// one meant.
bool IsControlOrWildcard(wchar_t unit) {
    return unit < 0x20 || unit == 0x7F || unit == L'"' || unit == L'*' || unit == L'?';
}

}  // namespace

void FailNaming(const std::vector<std::wstring>& names) {
    // The error information belongs to this thread, so it has to be read here. E_FAIL is thrown
    // even when it cannot be set.
    ComPtr<ICreateErrorInfo> created;
    if (SUCCEEDED(CreateErrorInfo(created.put()))) {
        created->SetDescription(const_cast<LPOLESTR>(JoinStrings(names, L"\r\n").c_str()));
        if (const auto info = Query<IErrorInfo>(created)) SetErrorInfo(0, info.get());
    }
    Throw(E_FAIL);
}

std::wstring CreateWorkFolder(const std::wstring& path) {
    // For C:\x\a.zip this tries C:\x\a.zip_tmp, then C:\x\a.zip_tmp_tmp, until one is new.
    std::wstring work = path + L"_tmp";
    Require(CreateDirectories(RemoveFileSpec(work)));
    // Taken only by creating it, so that two operations never share one: the first to finish
    // would delete it under the other.
    while (!CreateDirectoryW(work.c_str(), nullptr)) {
        Require(GetLastError() == ERROR_ALREADY_EXISTS);
        work += L"_tmp";
    }
    return work;
}

// S_OK says that the file may be handled with this definition, which includes a path that does not
// exist yet and a 0-byte file. A header that differs is no refusal: the archiver's own check then
// decides, and where that cannot be bound the file is accepted.
HRESULT Archive::OpenPath(const ArchiverDefinition& definition, const std::wstring& path) {
    return Try([&] {
        definition_ = definition;
        path_ = path;
        if (IsFolder(path)) return E_FAIL;
        if (!PathExists(path)) return S_OK;
        // Shared with other readers: a listing or a cache write of another process that reads the
        // archive just then must not make it look unreadable, and another format be tried.
        File file = File::OpenForReading(path, FILE_SHARE_READ);
        if (!file) return HRESULT_FROM_WIN32(GetLastError());
        if (file.Size() == 0) return S_OK;

        std::wstring header;
        {
            const DefinitionOnly definitionOnly(definition_);
            header = definition_.GetFormatString(L"Header", L"");
        }
        if (const auto bytes = ToMultiByte(header); bytes && !bytes->empty()) {
            std::string start(bytes->size(), '\0');
            DWORD read = 0;
            if (!ReadFile(file.get(), start.data(), start.size(), &read, nullptr))
                return HRESULT_FROM_WIN32(GetLastError());
            // A file shorter than the header is turned away here: 3 bytes against a header of 4 do
            // not reach the archiver's check.
            if (read < start.size()) return kEndOfFile;
            if (std::string_view(start.c_str()) == *bytes) return S_OK;
        }
        // The handle shares reading only, so an archiver that opens the file for writing too would
        // fail while it is held.
        file = File();

        ArchiverEntries entries;
        if (FAILED(Try([&] { entries = BindEntries(L"Enumerate"); }))) return S_OK;
        const auto serialised = entries.Serialise();
        if (entries.setCursorMode) CallArchiver([&] { return entries.setCursorMode(FALSE); });
        if (!entries.checkArchive) return S_OK;
        const std::string ansiPath = ToArchiverText(path_);
        const BOOL sound = CallArchiver([&] { return entries.checkArchive(ansiPath.c_str(), 0); });
        return sound ? S_OK : E_FAIL;
    });
}

STDMETHODIMP Archive::get_Path(BSTR* value) {
    return Try(value, [&] { return Bstr(path_); });
}

STDMETHODIMP Archive::get_format(BSTR* value) {
    return Try(value, [&] { return Bstr(definition_.format()); });
}

STDMETHODIMP Archive::get_Plugin(IPlugin** value) {
    return Try(value, [&] {
        Require(owner_);
        return owner_;
    });
}

bool Archive::IsSupported(LONG operation, LONG flags) {
    VARIANT_BOOL supported = VARIANT_FALSE;
    Check(get_Support(operation, flags, nullptr, &supported));
    return supported != VARIANT_FALSE;
}

STDMETHODIMP Archive::get_Support(LONG operation, LONG flags, LONG* availableFlags,
                                  VARIANT_BOOL* value) {
    return Entry(value, [&] {
        // The user's configuration cannot widen what the definition offers.
        ArchiverDefinition definition = definition_;
        const DefinitionOnly definitionOnly(definition);
        NameSet operations;
        definition.ReadList(L"AvailableOperations", L"", operations);
        const std::wstring section = OperationSection(operation);
        // A 0-byte file counts as a new archive. If RequiredFlags holds 0x10000 and the caller
        // passes 0, a file with content gives 0x10000 and thus VARIANT_FALSE, while for an empty
        // one the bit is waived and 0 stays 0.
        const LONG waived =
            operation == OperationCompress && IsEmptyFile(path_) ? LONG{CompressNewArchive} : 0;

        if (section.empty() || !operations.Contains(section)) {
            // Flags returned unchanged beside VARIANT_FALSE mean that the operation itself is not
            // offered.
            if (availableFlags) *availableFlags = flags;
            return VARIANT_FALSE;
        }
        // The last step wins: a bit in both RequiredFlags and NotAvailableFlags ends up cleared.
        // Without an AvailableFlags value nothing is masked out first.
        LONG effective = flags;
        if (!definition.format().empty() &&
            definition.HasValue(L"AvailableFlags", section, definition.format(), false)) {
            effective &= definition.GetFormatInteger(L"AvailableFlags", section);
        }
        effective |= definition.GetFormatInteger(L"RequiredFlags", section) & ~waived;
        effective &= ~definition.GetFormatInteger(L"NotAvailableFlags", section);
        if (effective == flags) return VARIANT_TRUE;
        if (availableFlags) *availableFlags = effective;
        return VARIANT_FALSE;
    });
}

ArchiverEntries Archive::BindEntries(const std::wstring& section) {
    // Held while the library loads: another thread that binds the section meanwhile waits for its
    // entries rather than taking the empty record of a bind under way.
    const std::lock_guard lock(sectionsMutex_);
    if (const auto found = sections_.find(section); found != sections_.end()) {
        return found->second;
    }
    // A section whose library does not load is not tried again: its entries stay null.
    sections_.emplace(section, ArchiverEntries());
    // If this or a later step throws, the empty record entered above stays, so the first call for
    // the section fails and later ones return null entries without a failure.
    const HMODULE library = LoadArchiverLibrary(ResolveArchiverFile(
        definition_.definitionPath(), definition_.GetFormatString(L"LibraryPath", section)));
    Require(library);
    const auto prefix = ToMultiByte(definition_.GetFormatString(L"LibraryPrefix", section));
    Require(prefix);
    const ArchiverEntries entries = ArchiverEntries::Bind(library, *prefix);
    sections_[section] = entries;
    return entries;
}

void Archive::RunOperation(const std::wstring& section, const std::wstring& commandLine,
                           const std::wstring& folder) {
    if (EqualsIgnoringCase(definition_.GetFormatString(L"ModuleType", section, L"Library"),
                           L"Executable")) {
        const std::wstring program = FindArchiverProgram(
            definition_.definitionPath(), definition_.GetFormatString(L"ExecutablePath", section));
        Require(!program.empty() && PathExists(program) && !IsFolder(program));
        // The program stands in the command line too, because the C runtime takes the first word
        // for the program's own name.
        const Handle process = StartProcess({
            .program = program,
            .commandLine = QuoteSpaces(program) + L" " + commandLine,
            .currentFolder = folder,
        });
        Require(WaitForProcess(process) == 0);
        return;
    }

    ArchiverEntries entries;
    Check(Try([&] { entries = BindEntries(section); }) == S_OK ? S_OK : E_NOTIMPL);
    Require(entries.main, E_NOTIMPL);
    const std::string command = ToArchiverText(commandLine);
    const auto serialised = entries.Serialise();
    if (entries.setCursorMode) CallArchiver([&] { return entries.setCursorMode(FALSE); });
    std::string output(kArchiverOutputSize, '\0');
    const int result = CallArchiver(
        [&] { return entries.main(nullptr, command.c_str(), output.data(), kArchiverOutputSize); });
    if (result == 0) return;
    // What the archiver says of its failure, such as the names that it did not make, is the
    // user's to read.
    output.resize(std::min(output.find('\0'), output.size()));
    std::vector<std::wstring> said;
    for (std::wstring& line : SplitString(FromMultiByte(output), L"\r\n")) {
        if (!line.empty()) said.push_back(std::move(line));
    }
    if (said.empty()) Throw(E_FAIL);
    FailNaming(said);
}

void Archive::Run(const std::wstring& section, CommandValues values, LONG flags,
                  const std::wstring& folder) {
    OptionValues options;
    // A field of 0 or 3 sets no option here. Flags 0x9 are ProgressOff and ConfirmationOn, which
    // gives Progress 0 and Confirmation 1.
    if ((flags & ProgressMask) == ProgressOff) options.Set(L"Progress", L"0");
    if ((flags & ProgressMask) == ProgressOn) options.Set(L"Progress", L"1");
    if ((flags & ConfirmationMask) == ConfirmationOff) options.Set(L"Confirmation", L"0");
    if ((flags & ConfirmationMask) == ConfirmationOn) options.Set(L"Confirmation", L"1");
    values.Set(L"OPTIONS", definition_.GetOptions(section, options));
    RunOperation(section, definition_.GetCommandLine(section, values, options), folder);
}

void Archive::CheckNames(const std::wstring& section, const std::wstring& placeholder,
                         const std::vector<std::wstring>& names) const {
    // After a "--" argument the archiver takes nothing for an option.
    const std::wstring command = definition_.GetFormatString(L"CommandLine", section);
    // For the command x -- %FILES% the words before the placeholder are x and --, so the name -v
    // passes; for x %FILES% it fails. Without the placeholder the whole command is searched.
    const size_t at = command.find(L"%" + placeholder + L"%");
    const auto before = SplitString(std::wstring_view(command).substr(0, at), L" \t");
    const bool optionsEnded = std::ranges::find(before, L"--") != before.end();
    for (const std::wstring& name : names) {
        Require(!std::ranges::any_of(name, IsControlOrWildcard));
        Require(optionsEnded || name.empty() ||
                (name[0] != L'-' && name[0] != L'/' && name[0] != L'@'));
    }
}

STDMETHODIMP Archive::Validate(LONG flags, VARIANT_BOOL* result) {
    return Entry(result, [&] {
        if (!IsSupported(OperationValidate, flags)) Throw(E_NOTIMPL);
        ArchiverEntries entries;
        if (FAILED(Try([&] { entries = BindEntries(L"Validate"); })) || !entries.checkArchive)
            Throw(E_NOTIMPL);
        const auto serialised = entries.Serialise();
        if (entries.setCursorMode) CallArchiver([&] { return entries.setCursorMode(FALSE); });
        const LONG kind = flags & ValidateMask;
        // ValidateFull (0) gives 2, ValidateBasic (0x10000) gives 1, and ValidateRapid (0x20000)
        // gives 0, as do both bits together.
        const int mode = kind == 0 ? 2 : kind == ValidateBasic ? 1 : 0;
        const std::string path = ToArchiverText(path_);
        return ToVariantBool(
            CallArchiver([&] { return entries.checkArchive(path.c_str(), mode); }));
    });
}

STDMETHODIMP Archive::Reconstruct(BSTR, LONG flags) {
    return Entry([&] {
        IsSupported(OperationReconstruct, flags);
        return E_NOTIMPL;
    });
}

void Archive::FileList::Add(std::wstring name, bool mask) {
    (mask ? masks : names).push_back(std::move(name));
    // Names and masks lie apart, so isMask keeps the order in which they were added; each of its
    // entries needs exactly one element in one of the two lists.
    isMask.push_back(mask);
}

std::wstring Archive::FileList::Text() const {
    std::vector<std::wstring> quoted;
    size_t name = 0, mask = 0;
    // Adding a.txt, the mask *.c and b gives the names a.txt and b, one mask, and isMask false,
    // true, false; the two counters walk them back into a.txt *.c b.
    for (const bool isOneMask : isMask) {
        const std::wstring& text = isOneMask ? masks[mask++] : names[name++];
        quoted.push_back(QuoteName(text));
    }
    return JoinStrings(quoted, L" ");
}

}  // namespace quillbox

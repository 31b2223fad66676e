/*
 * Loads 7-Zip's 7z.dll and drives its COM interfaces to open, list, test and extract archives.
 * EngineArchive::Open tries the served formats on a file stream, in an order led by the file's
 * extension; a split archive is then opened again from its joined parts, and a compressed tar, on
 * request, from a temporary file. The engine reads, asks and writes through the stream and
 * callback objects defined here. During an extraction the ExtractTarget gets Begin before an
 * item's data and End after it. An archive has to be closed before the parts or the temporary file
 * that it reads from.
 */
#include "sevenzip/engine.h"

#include <propidl.h>

#include <cstring>

#include "common/paths.h"
#include "common/text.h"
#include "platform/com_object.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/owners.h"
#include "sevenzip/engine_interfaces.h"

namespace sevenarc {

using quillbox::ComObject;
using quillbox::ComPtr;

namespace {

// The formats that this archiver serves, in the order in which they are tried, by the engine's
// names. Of the rest of the engine's formats, a program or a disk image must not pass for an
// archive.
struct FormatRow {
    // Compared with the names that the engine reports, without regard to ASCII case. The code
    // below also compares the reported name exactly, as with "Split", "tar" and "gzip".
    const wchar_t* name;
    // Also found behind a self-extracting program.
    bool searched;
    // Extensions, with dots, that name the format first.
    const wchar_t* extensions;
};

constexpr FormatRow kFormats[] = {
    {L"7z", true, L".7z.exe."},
    {L"zip", true, L".zip.exe."},
    {L"Rar5", true, L".rar.exe."},
    {L"Rar", true, L".rar.exe."},
    {L"Lzh", false, L".lzh.lha."},
    {L"Cab", false, L".cab."},
    {L"gzip", false, L".gz.tgz."},
    {L"bzip2", false, L".bz2.tbz.tbz2."},
    {L"xz", false, L".xz.txz."},
    {L"tar", false, L".tar."},
    {L"Iso", false, L".iso."},
    // The first part of an archive cut into files of a given size, the others beside it.
    {L"Split", false, L".001."},
};

// How far a self-extracting program's archive may lie behind its start.
constexpr UINT64 kLongestProgram = 8 << 20;

// Owns one PROPVARIANT and whatever it holds, such as a string. Copying is deleted because two
// copies would both free the same string.
class PropertyValue {
public:
    PropertyValue() { PropVariantInit(&value_); }
    ~PropertyValue() { PropVariantClear(&value_); }
    PropertyValue(const PropertyValue&) = delete;
    PropertyValue& operator=(const PropertyValue&) = delete;

    // Clears first, so an object can be filled again without leaking the previous string.
    PROPVARIANT* put() {
        PropVariantClear(&value_);
        return &value_;
    }
    const PROPVARIANT& operator*() const { return value_; }

    // Empty for a property that is absent or of another type, so callers cannot tell these from an
    // empty string.
    std::wstring Text() const {
        return value_.vt == VT_BSTR && value_.bstrVal ? std::wstring(value_.bstrVal) : L"";
    }
    // Signed values keep their bits: a VT_I4 of -1 gives 4294967295, not a 64-bit number with all
    // bits set. An absent property or another type gives nothing, which lets ItemAt tell a missing
    // checksum from one that is 0.
    std::optional<uint64_t> Number() const {
        switch (value_.vt) {
            case VT_UI1:
                return value_.bVal;
            case VT_UI2:
                return value_.uiVal;
            case VT_UI4:
                return value_.ulVal;
            case VT_UI8:
                return value_.uhVal.QuadPart;
            case VT_I4:
                return static_cast<uint32_t>(value_.lVal);
            case VT_I8:
                return static_cast<uint64_t>(value_.hVal.QuadPart);
            default:
                return std::nullopt;
        }
    }
    bool Flag() const { return value_.vt == VT_BOOL && value_.boolVal != VARIANT_FALSE; }

private:
    PROPVARIANT value_;
};

// The loaded library and the formats found in it, shared by the whole module through Get. The
// formats are fixed once the constructor is done, so pointers to them, as FormatsFor returns, stay
// valid.
class Engine {
public:
    static const Engine& Get() {
        static const Engine engine;
        return engine;
    }

    struct Format {
        std::wstring name;
        GUID handler;
        const FormatRow* row;
    };

    // False when the library, one of its three exports or the format count could not be had; the
    // constructor then returns before it sets createObject_. Create calls through that pointer
    // without a test, so this has to be checked first, as EngineArchive::Open does.
    explicit operator bool() const { return createObject_ != nullptr; }
    const std::vector<Format>& formats() const { return formats_; }

    // A new handler for each attempt to open; null when the engine refuses to make one, and OpenAs
    // then goes on to the next format.
    ComPtr<IInArchive> Create(const Format& format) const {
        ComPtr<IInArchive> archive;
        if (FAILED(createObject_(&format.handler, &__uuidof(IInArchive),
                                 reinterpret_cast<void**>(archive.put())))) {
            return nullptr;
        }
        return archive;
    }

private:
    // Loaded by its full path and never freed: handlers of its own may outlive any one caller.
    Engine() {
        // With a full path, this flag makes Windows look for the library's own dependencies in its
        // folder instead of the program's.
        const HMODULE library =
            LoadLibraryExW(EngineFile(L"7z.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!library) return;
        auto* create = quillbox::FindExport<CreateObjectFunction>(library, "CreateObject");
        auto* count =
            quillbox::FindExport<GetNumberOfFormatsFunction>(library, "GetNumberOfFormats");
        auto* property =
            quillbox::FindExport<GetHandlerPropertyFunction>(library, "GetHandlerProperty2");
        UINT32 formats = 0;
        if (!create || !count || !property || FAILED(count(&formats))) return;

        // The rows form the outer loop, so formats_ follows the order of kFormats whatever the
        // engine's numbering. A row that the engine does not know adds nothing.
        for (const FormatRow& row : kFormats) {
            for (UINT32 index = 0; index < formats; ++index) {
                PropertyValue name, handler;
                if (FAILED(property(index, kHandlerName, name.put())) ||
                    !quillbox::EqualsIgnoringAsciiCase(name.Text(), row.name) ||
                    FAILED(property(index, kHandlerClass, handler.put())) ||
                    (*handler).vt != VT_BSTR ||
                    SysStringByteLen((*handler).bstrVal) != sizeof(GUID)) {
                    continue;
                }
                Format format{name.Text(), {}, &row};
                // The class identifier comes as the raw bytes of a GUID inside a BSTR, not as
                // text; that is why its byte length is checked above and the bytes are copied.
                std::memcpy(&format.handler, (*handler).bstrVal, sizeof(GUID));
                formats_.push_back(format);
                break;
            }
        }
        // Set last, since a non-null pointer is what marks the engine as usable.
        createObject_ = create;
    }

    CreateObjectFunction* createObject_ = nullptr;
    std::vector<Format> formats_;
};

// The archive file as the engine reads it. The stream owns the file, which stays open until the
// last reference to the stream is released.
class FileStream final : public ComObject<IInStream, IStreamGetSize> {
public:
    static ComPtr<FileStream> Open(const std::wstring& path) {
        // Others may read the file meanwhile, but an open for writing fails as long as this handle
        // exists, and this open fails if somebody is already writing.
        quillbox::File file = quillbox::File::OpenForReading(path, FILE_SHARE_READ);
        if (!file) return nullptr;
        return quillbox::MakeCom<FileStream>(std::move(file));
    }

    explicit FileStream(quillbox::File file) : file_(std::move(file)) {}

    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override {
        DWORD read = 0;
        // At the end of the file ReadFile succeeds with 0 bytes read, so the engine sees S_OK with
        // nothing processed, which is how such a stream reports its end.
        const BOOL done = ReadFile(file_.get(), data, size, &read, nullptr);
        if (processed) *processed = read;
        return done ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }

    STDMETHODIMP Seek(INT64 offset, UINT32 origin, UINT64* position) override {
        LARGE_INTEGER distance{.QuadPart = offset}, reached{};
        // The origin passes through unchanged: the engine counts start, current position and end
        // as 0, 1 and 2, just as Windows does.
        if (!SetFilePointerEx(file_.get(), distance, &reached, origin)) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        if (position) *position = reached.QuadPart;
        return S_OK;
    }

    STDMETHODIMP GetSize(UINT64* size) override {
        return quillbox::Try([&] { *size = file_.Size(); });
    }

private:
    void* FindInterface(REFIID iid) override {
        // ISequentialInStream is the base of IInStream, so the same pointer serves for both. The
        // base class answers for the other interfaces.
        if (iid == __uuidof(ISequentialInStream)) return static_cast<IInStream*>(this);
        return ComObject::FindInterface(iid);
    }

    quillbox::File file_;
};

// Answers the engine's questions while an archive opens: the other parts of a split archive come
// from the archive's own folder only, and a password is never given.
class OpenCallback final
    : public ComObject<IArchiveOpenCallback, IArchiveOpenVolumeCallback, ICryptoGetTextPassword> {
public:
    explicit OpenCallback(std::wstring path) : path_(std::move(path)) {}

    bool askedForPassword() const { return askedForPassword_; }
    // Whether the engine asked for a part that is not there.
    bool missedPart() const { return missedPart_; }

    STDMETHODIMP SetTotal(const UINT64*, const UINT64*) override { return S_OK; }
    STDMETHODIMP SetCompleted(const UINT64*, const UINT64*) override { return S_OK; }

    STDMETHODIMP GetProperty(PROPID property, PROPVARIANT* value) override {
        PropVariantInit(value);
        // Other properties stay VT_EMPTY with S_OK, which tells the engine that there is no value.
        if (property != 4) return S_OK;  // the name of the first part
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(quillbox::GetFileName(path_).c_str());
        return value->bstrVal ? S_OK : E_OUTOFMEMORY;
    }

    STDMETHODIMP GetStream(const wchar_t* name, IInStream** stream) override {
        *stream = nullptr;
        return quillbox::Try([&]() -> HRESULT {
            // Cut down to the bare file name, so a part named ..\other\a.r01 is looked for as
            // a.r01 beside the archive. The test below turns away names that would mean a folder.
            const std::wstring part = quillbox::GetFileName(name);
            ComPtr<FileStream> file;
            if (!part.empty() && part != L"." && part != L"..") {
                file = FileStream::Open(quillbox::JoinPath(quillbox::RemoveFileSpec(path_), part));
            }
            if (!file) {
                // S_FALSE reports a part that is not there without failing the call; the flag
                // keeps the fact for HasErrors after the opening has succeeded.
                missedPart_ = true;
                return S_FALSE;
            }
            *stream = file.release();
            return S_OK;
        });
    }

    STDMETHODIMP CryptoGetTextPassword(BSTR* password) override {
        *password = nullptr;
        // The flag lets OpenAs tell an encrypted archive from data of another format, since Open
        // fails in both cases.
        askedForPassword_ = true;
        return E_ABORT;
    }

private:
    std::wstring path_;
    bool askedForPassword_ = false;
    bool missedPart_ = false;
};

// Owns its file, unlike HandleOutStream: releasing the last reference closes it, and OpenInnerTar
// depends on that before it reads the file back.
class FileOutStream final : public ComObject<ISequentialOutStream> {
public:
    explicit FileOutStream(quillbox::File file) : file_(std::move(file)) {}

    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override {
        DWORD written = 0;
        const BOOL done = WriteFile(file_.get(), data, size, &written, nullptr);
        if (processed) *processed = written;
        return done ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }

private:
    quillbox::File file_;
};

// What a test and an extraction share: an item that fails, or a password that is asked for,
// fails the run.
class ItemCallback : public ComObject<IArchiveExtractCallback, ICryptoGetTextPassword> {
public:
    bool failed() const { return failed_; }

    STDMETHODIMP PrepareOperation(INT32) override { return S_OK; }
    STDMETHODIMP CryptoGetTextPassword(BSTR* password) override {
        *password = nullptr;
        failed_ = true;
        return E_ABORT;
    }

protected:
    ItemCallback() = default;

    void* FindInterface(REFIID iid) override {
        // IProgress is a base of IArchiveExtractCallback, so a request for it is answered with
        // that interface.
        if (iid == __uuidof(IProgress)) return static_cast<IArchiveExtractCallback*>(this);
        return ComObject::FindInterface(iid);
    }

    bool failed_ = false;
};

// Tests the items, or with an output, extracts their data into it.
class TestCallback final : public ItemCallback {
public:
    TestCallback() = default;
    explicit TestCallback(ComPtr<ISequentialOutStream> output) : output_(std::move(output)) {}

    STDMETHODIMP SetTotal(UINT64) override { return S_OK; }
    STDMETHODIMP SetCompleted(const UINT64*) override { return S_OK; }
    STDMETHODIMP GetStream(UINT32, ISequentialOutStream** stream, INT32 mode) override {
        *stream = nullptr;
        // The temporary copy adds the reference that release hands to the engine, while output_
        // keeps its own. Without an output, or in another mode, the stream stays null and no data
        // is written anywhere.
        if (mode == kExtract && output_) *stream = ComPtr(output_).release();
        return S_OK;
    }
    STDMETHODIMP SetOperationResult(INT32 result) override {
        if (result != kOperationOk) failed_ = true;
        return S_OK;
    }

private:
    ComPtr<ISequentialOutStream> output_;
};

// Writes to a handle that the target owns, until the item's end cuts it off.
class HandleOutStream final : public ComObject<ISequentialOutStream> {
public:
    explicit HandleOutStream(HANDLE handle) : handle_(handle) {}

    // The engine may still hold a reference after the item has ended, when the target may have
    // closed the handle. From here on Write fails instead of touching a handle that may by then
    // belong to something else.
    void CutOff() { handle_ = nullptr; }

    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override {
        if (processed) *processed = 0;
        if (!handle_) return E_FAIL;
        DWORD written = 0;
        const BOOL done = WriteFile(handle_, data, size, &written, nullptr);
        if (processed) *processed = written;
        // A short write counts as a failure here, as on a full disk, so the item does not go on
        // with a gap in its data.
        return done && written == size ? S_OK : E_FAIL;
    }

private:
    HANDLE handle_;
};

// Passes the engine's calls on to the target, one item at a time. Begin opens an item, and End
// follows from SetOperationResult, or from EndOpen if no result came. The target is held by
// reference and has to outlive the run.
class ExtractCallback final : public ItemCallback {
public:
    explicit ExtractCallback(ExtractTarget& target) : target_(target) {}

    // The end of an item whose data the engine began and did not finish.
    void EndOpen() {
        if (!open_) return;
        // Cleared before End is called, so that End does not come twice for one item even if it
        // throws.
        open_ = false;
        if (stream_) stream_->CutOff();
        stream_.reset();
        target_.End(current_, false);
    }

    STDMETHODIMP SetTotal(UINT64 total) override {
        total_ = total;
        return S_OK;
    }
    STDMETHODIMP SetCompleted(const UINT64* completed) override {
        return quillbox::Try([&]() -> HRESULT {
            // A target that returns false stops the run: E_ABORT makes the engine give up, and
            // Extract then returns false.
            return target_.Progress(completed ? *completed : 0, total_) ? S_OK : E_ABORT;
        });
    }
    STDMETHODIMP GetStream(UINT32 index, ISequentialOutStream** stream, INT32 mode) override {
        *stream = nullptr;
        if (mode != kExtract) return S_OK;
        return quillbox::Try([&]() -> HRESULT {
            // An item still open at this point got no result, so it ends as failed before the next
            // one begins.
            EndOpen();
            const HANDLE handle = target_.Begin(index);
            current_ = index;
            // Set after Begin has returned: if Begin throws, the item does not count as open and
            // gets no End. A null handle still opens the item; the engine just gets no stream for
            // it, and End follows as usual.
            open_ = true;
            if (handle) {
                stream_ = quillbox::MakeCom<HandleOutStream>(handle);
                *stream = ComPtr<ISequentialOutStream>(stream_.get()).release();
            }
            return S_OK;
        });
    }
    STDMETHODIMP SetOperationResult(INT32 result) override {
        if (result != kOperationOk) failed_ = true;
        // Results also arrive for items that were passed over in another mode; those had no Begin
        // and so get no End.
        if (!open_) return S_OK;
        return quillbox::Try([&] {
            open_ = false;
            if (stream_) stream_->CutOff();
            stream_.reset();
            target_.End(current_, result == kOperationOk);
        });
    }

private:
    ExtractTarget& target_;
    ComPtr<HandleOutStream> stream_;
    UINT64 total_ = 0;
    UINT32 current_ = 0;
    bool open_ = false;
    bool failed_ = false;
};

// Gives a.tar for a.tgz and a.txt for a.txt.gz. The .tar ending matters: OpenInnerTar looks for it
// to decide whether to unpack. A name without an extension gets a tilde, so that the item is not
// named like the archive itself.
std::wstring DefaultItemName(const std::wstring& archive) {
    const std::wstring name = quillbox::GetFileName(archive);
    const std::wstring extension = quillbox::ToLowerAscii(quillbox::GetExtension(name));
    const std::wstring stem = quillbox::RemoveExtension(name);
    if (extension == L".tgz" || extension == L".tbz" || extension == L".tbz2" ||
        extension == L".txz") {
        return stem + L".tar";
    }
    return stem.empty() || stem == name ? name + L"~" : stem;
}

// Gives ".zip." for Photo.ZIP, to be looked up in FormatRow::extensions. Without an extension the
// result is a lone dot, which would match any row, so FormatsFor leaves out keys of length 1.
std::wstring ExtensionKey(const std::wstring& path) {
    return quillbox::ToLowerAscii(quillbox::GetExtension(path)) + L".";
}

struct Opening {
    std::wstring format;
    ComPtr<IInArchive> archive;
    // A part that the archive spans and that is not there.
    bool missedPart = false;
    // For a split archive, the parts as one: `archive` is opened from its data.
    ComPtr<IInArchive> parts;
};

// The formats by the engine's name, those that `path`'s extension names first.
std::vector<const Engine::Format*> FormatsFor(const std::wstring& path) {
    std::vector<const Engine::Format*> order;
    const std::wstring extension = ExtensionKey(path);
    for (const auto& format : Engine::Get().formats()) {
        if (extension.size() > 1 &&
            std::wstring_view(format.row->extensions).find(extension) != std::wstring_view::npos) {
            order.push_back(&format);
        }
    }
    // The remaining formats follow in table order, so a wrong extension costs time but does not
    // keep an archive from opening. For setup.exe the order starts with 7z, zip, Rar5 and Rar, and
    // Lzh and the rest come after them.
    for (const auto& format : Engine::Get().formats()) {
        if (std::find(order.begin(), order.end(), &format) == order.end()) order.push_back(&format);
    }
    return order;
}

// The first of the formats that opens the stream. `path` names it, and its other parts lie
// beside it.
std::optional<Opening> OpenAs(const ComPtr<IInStream>& stream, const std::wstring& path,
                              const std::vector<const Engine::Format*>& formats) {
    for (const Engine::Format* format : formats) {
        ComPtr<IInArchive> archive = Engine::Get().Create(*format);
        // The format tried before has moved the stream's position, so each attempt starts again
        // from the beginning.
        if (!archive || FAILED(stream->Seek(0, FILE_BEGIN, nullptr))) continue;
        const auto callback = quillbox::MakeCom<OpenCallback>(path);
        const UINT64 limit = kLongestProgram;
        const HRESULT opened =
            archive->Open(stream.get(), format->row->searched ? &limit : nullptr, callback.get());
        // S_FALSE is the engine's answer for data that is not of this format. It is a success
        // code, so testing with SUCCEEDED would accept the wrong format.
        if (opened == S_OK) {
            return Opening{format->name, std::move(archive), callback->missedPart()};
        }
        archive->Close();
        // Encrypted names: the archive is of this format, and cannot be read without a password.
        if (callback->askedForPassword()) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Opening> OpenAs(const std::wstring& path,
                              const std::vector<const Engine::Format*>& formats) {
    const ComPtr<FileStream> stream = FileStream::Open(path);
    if (!stream) return std::nullopt;
    return OpenAs(ComPtr<IInStream>(stream.get()), path, formats);
}

// The archive that a split archive's parts make together. The engine asks for the parts until one
// is missing, so whether all were there shows only in the archive that they hold: one that lacks
// its end does not open, or opens with errors.
std::optional<Opening> OpenParts(Opening split) {
    UINT32 count = 0;
    ComPtr<IInArchiveGetStream> items;
    ComPtr<ISequentialInStream> data;
    ComPtr<IInStream> whole;
    // The split handler presents the joined parts as a single item. Its data is needed as an
    // IInStream, because OpenAs and the formats behind it have to seek.
    if (FAILED(split.archive->GetNumberOfItems(&count)) || count != 1 ||
        FAILED(split.archive->QueryInterface(__uuidof(IInArchiveGetStream),
                                             reinterpret_cast<void**>(items.put()))) ||
        items->GetStream(0, data.put()) != S_OK || !data ||
        FAILED(data->QueryInterface(__uuidof(IInStream), reinterpret_cast<void**>(whole.put())))) {
        return std::nullopt;
    }
    PropertyValue name;
    if (FAILED(split.archive->GetProperty(0, kPath, name.put()))) return std::nullopt;
    std::vector<const Engine::Format*> formats = FormatsFor(name.Text());
    // Without Split in the list, the joined data cannot be taken for yet another split archive.
    std::erase_if(formats, [](const Engine::Format* format) { return format->name == L"Split"; });
    std::optional<Opening> inner = OpenAs(whole, name.Text(), formats);
    if (!inner) return std::nullopt;
    // The result still reports Split as its format. missedPart stays that of the inner opening:
    // the split handler's own flag is set even for a complete set, since it asks until a part is
    // missing.
    inner->format = split.format;
    // The inner archive reads through this one, so it has to stay open as long as the inner one is
    // in use.
    inner->parts = std::move(split.archive);
    return inner;
}

bool IsCompressedSingleFile(const std::wstring& format) {
    return format == L"gzip" || format == L"bzip2" || format == L"xz";
}

}  // namespace

// The class holds this type through a unique_ptr. Destroying it needs the full definition, so the
// constructor and the destructor are defined below this point.
struct EngineArchive::Opened {
    ComPtr<IInArchive> archive;
    bool missedPart = false;
    // What `archive` reads from, closed after it.
    ComPtr<IInArchive> parts;
};

EngineArchive::EngineArchive(std::wstring format, std::wstring path, std::unique_ptr<Opened> opened)
    : format_(std::move(format)), path_(std::move(path)), opened_(std::move(opened)) {}

EngineArchive::~EngineArchive() {
    // The order matters. The archive is closed before the parts that it reads from, and the
    // references are dropped before the file is deleted, because an open stream does not share
    // deletion and DeleteFileW would fail.
    if (opened_ && opened_->archive) opened_->archive->Close();
    if (opened_ && opened_->parts) opened_->parts->Close();
    opened_.reset();
    if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
}

// Null when the engine is not usable, no format opens the file, the archive wants a password to
// open, or a split archive's joined data does not open.
std::unique_ptr<EngineArchive> EngineArchive::Open(const std::wstring& path, bool unpackTar) {
    const Engine& engine = Engine::Get();
    if (!engine) return nullptr;

    std::optional<Opening> opening = OpenAs(path, FormatsFor(path));
    if (opening && opening->format == L"Split") opening = OpenParts(std::move(*opening));
    if (!opening) return nullptr;
    std::unique_ptr<EngineArchive> opened(new EngineArchive(
        opening->format, path,
        std::make_unique<Opened>(
            Opened{std::move(opening->archive), opening->missedPart, std::move(opening->parts)})));
    return unpackTar && IsCompressedSingleFile(opened->format_) ? OpenInnerTar(std::move(opened))
                                                                : std::move(opened);
}

// A compressed tar archive is unpacked into a temporary file, and that is opened: 7-Zip lists a
// compressed file's content only as one item. When that fails, the outer archive stands.
std::unique_ptr<EngineArchive> EngineArchive::OpenInnerTar(std::unique_ptr<EngineArchive> outer) {
    const std::vector<Item> items = outer->Items();
    // The item's name decides, stored or made by DefaultItemName: data.tgz without a stored name
    // passes as data.tar, while notes.txt.gz stays an ordinary compressed file.
    if (items.size() != 1 ||
        !quillbox::EqualsIgnoringAsciiCase(quillbox::GetExtension(items[0].path), L".tar")) {
        return outer;
    }
    const auto& formats = Engine::Get().formats();
    const auto tar = std::find_if(formats.begin(), formats.end(), [](const Engine::Format& format) {
        return format.name == L"tar";
    });
    wchar_t temporary[MAX_PATH];
    // GetTempFileNameW with 0 also creates the file, so from here on a failure has to delete it.
    // The test for the tar format comes first, so nothing is created when the engine lacks it.
    if (tar == formats.end() ||
        !GetTempFileNameW(quillbox::GetTempFolder().c_str(), L"szt", 0, temporary)) {
        return outer;
    }
    bool unpacked = false;
    {
        // The block ends the lives of the stream and the callback, and with them the open file.
        // FileStream::Open below does not share writing, so it would fail while this handle were
        // still open.
        quillbox::File file = quillbox::File::Create(temporary);
        if (file) {
            const auto output = quillbox::MakeCom<FileOutStream>(std::move(file));
            const auto callback = quillbox::MakeCom<TestCallback>(output);
            const UINT32 first = 0;
            unpacked =
                outer->opened_->archive->Extract(&first, 1, kExtract, callback.get()) == S_OK &&
                !callback->failed();
        }
    }
    std::optional<Opening> opening;
    // Tar is the one format tried, so other data under a .tar name leaves the outer archive as the
    // result.
    if (unpacked) opening = OpenAs(temporary, {&*tar});
    if (!opening) {
        DeleteFileW(temporary);
        return outer;
    }
    // Keeps the outer archive's format and path, so a .tar.gz is still known as gzip and by its
    // own name while its items come from the tar. The outer archive is closed on return.
    std::unique_ptr<EngineArchive> inner(
        new EngineArchive(outer->format_, outer->path_,
                          std::make_unique<Opened>(Opened{std::move(opening->archive)})));
    // From here the destructor deletes the temporary file.
    inner->temporary_ = temporary;
    return inner;
}

// A missing part counts even if the engine reports nothing. When the engine cannot supply the
// error flags, or supplies no number, the archive counts as having no errors.
bool EngineArchive::HasErrors() const {
    if (opened_->missedPart) return true;
    PropertyValue flags;
    if (FAILED(opened_->archive->GetArchiveProperty(kErrorFlags, flags.put()))) return false;
    return flags.Number().value_or(0) != 0;
}

size_t EngineArchive::ItemCount() const {
    UINT32 count = 0;
    quillbox::Check(opened_->archive->GetNumberOfItems(&count));
    return count;
}

std::vector<Item> EngineArchive::Items() const {
    const size_t count = ItemCount();
    std::vector<Item> items;
    items.reserve(count);
    for (size_t index = 0; index < count; ++index) items.push_back(ItemAt(index));
    return items;
}

// Reads the properties one by one and translates them into an Item. The position has to be below
// ItemCount; it is not compared with the count here.
Item EngineArchive::ItemAt(size_t at) const {
    IInArchive& archive = *opened_->archive;
    const auto index = static_cast<UINT32>(at);
    {
        const auto get = [&](PROPID id, PropertyValue& value) {
            quillbox::Check(archive.GetProperty(index, id, value.put()));
        };
        PropertyValue path, folder, size, packed, attributes, posix, modified, encrypted, crc,
            method;
        get(kPath, path);
        get(kIsFolder, folder);
        get(kSize, size);
        get(kPackedSize, packed);
        get(kAttributes, attributes);
        get(kPosixAttributes, posix);
        get(kModified, modified);
        get(kEncrypted, encrypted);
        get(kCrc, crc);
        get(kMethod, method);

        Item item;
        item.path = path.Text();
        // A compressed single file need not store its name: it is the archive's, less the
        // extension.
        if (item.path.empty()) item.path = DefaultItemName(path_);
        std::replace(item.path.begin(), item.path.end(), L'/', L'\\');
        item.isFolder = folder.Flag();
        // A size that the archive does not store becomes 0, so 0 does not prove that an item is
        // empty. The checksum stays unset instead.
        item.size = size.Number().value_or(0);
        item.packedSize = packed.Number().value_or(0);
        if (const auto value = crc.Number()) item.crc = static_cast<uint32_t>(*value);
        // The high half may hold Unix permissions.
        // What Unix made has its permissions, in the high half of the attributes or alone: without
        // a write bit, a file is read-only.
        const uint64_t raw = attributes.Number().value_or(0);
        // Bit 0x8000 marks a high half with Unix permissions. From 0x81A48000 comes 0x81A4, octal
        // 100644, which has a write bit; 0x81240000 with the bit set gives octal 100444, which has
        // none and makes the item read-only. Windows attributes without the bit rule out
        // permissions, and the separate property counts only when there are no attributes.
        const std::optional<uint64_t> permissions = raw & 0x8000          ? std::optional(raw >> 16)
                                                    : attributes.Number() ? std::nullopt
                                                                          : posix.Number();
        // Drops the marker bit and the permissions, leaving the low 15 bits for the Windows
        // attributes.
        item.attributes = static_cast<uint32_t>(raw) & 0x7FFF;
        if (permissions && !(*permissions & 0222)) item.attributes |= FILE_ATTRIBUTE_READONLY;
        // Some formats report a folder without the attribute, so it is set from the folder
        // property.
        if (item.isFolder) item.attributes |= FILE_ATTRIBUTE_DIRECTORY;
        if ((*modified).vt == VT_FILETIME) item.modified = (*modified).filetime;
        item.method = method.Text();
        item.encrypted = encrypted.Flag();
        return item;
    }
}

// The null list with a count of -1 stands for all items, and the 1 after it asks for test mode, so
// the callback hands out no stream. One bad item makes the result false.
bool EngineArchive::TestAll() const {
    const auto callback = quillbox::MakeCom<TestCallback>();
    const HRESULT tested =
        opened_->archive->Extract(nullptr, static_cast<UINT32>(-1), 1, callback.get());
    return tested == S_OK && !callback->failed();
}

// The engine gets the indices as given, and 7-Zip expects them in ascending order. An empty list
// succeeds without a call to the engine.
bool EngineArchive::Extract(const std::vector<uint32_t>& indices, ExtractTarget& target) const {
    const auto callback = quillbox::MakeCom<ExtractCallback>(target);
    HRESULT extracted = S_OK;
    if (!indices.empty()) {
        extracted = opened_->archive->Extract(indices.data(), static_cast<UINT32>(indices.size()),
                                              kExtract, callback.get());
    }
    // An aborted run can leave an item begun without a result; this gives the target its End,
    // marked as failed, before the callback goes away.
    callback->EndOpen();
    return extracted == S_OK && !callback->failed();
}

// Builds the path from the module's folder, so that the loader does not search other places for
// the file. It does not check that the file exists.
std::wstring EngineFile(const wchar_t* name) {
    return quillbox::JoinPath(quillbox::GetModuleFolder(), name);
}

}  // namespace sevenarc

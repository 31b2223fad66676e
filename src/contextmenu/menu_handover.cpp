#include "contextmenu/menu_handover.h"

#include "common/bytes.h"
#include "common/paths.h"
#include "host/helper_process.h"
#include "platform/error.h"

namespace quillbox {
namespace {

constexpr size_t kFixedSize = 4108;

// A file that no process has taken for this long belongs to a process that never read it.
constexpr ULONGLONG kStaleAfterMilliseconds = 10'000;
// How long a writer waits for the file of an earlier command to be taken.
constexpr ULONGLONG kLongestWaitMilliseconds = 15'000;

ULONGLONG Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ULARGE_INTEGER{{now.dwLowDateTime, now.dwHighDateTime}}.QuadPart;
}

// Deletes the file when it is stale. The open without sharing keeps another writer from replacing
// it meanwhile, and the time is read through the same handle, so a fresh file is never deleted.
void DeleteIfStale(const std::wstring& path) {
    const Handle file(NullIfInvalid(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                                                nullptr, OPEN_EXISTING, 0, nullptr)));
    FILETIME written;
    if (!file || !GetFileTime(file.get(), nullptr, nullptr, &written)) return;
    const ULONGLONG now = Now();
    const ULONGLONG time = ULARGE_INTEGER{{written.dwLowDateTime, written.dwHighDateTime}}.QuadPart;
    // A time ahead of the clock is no sign of age.
    if (time > now || (now - time) / 10'000 < kStaleAfterMilliseconds) return;
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

Handle CreateHandoverFile(const std::wstring& path) {
    const ULONGLONG end = GetTickCount64() + kLongestWaitMilliseconds;
    for (;;) {
        Handle file(NullIfInvalid(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (file) return file;
        const DWORD error = GetLastError();
        // A file that is being deleted answers "access denied" for a moment.
        Require(error == ERROR_FILE_EXISTS || error == ERROR_ACCESS_DENIED);
        Require(GetTickCount64() < end);
        DeleteIfStale(path);
        Sleep(10);
    }
}

void WriteAll(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    Require(WriteFile(file, bytes.data(), bytes.size(), &written, nullptr) &&
            written == bytes.size());
}

void PutFlag(ByteWriter& writer, bool flag) {
    writer.Number<uint8_t>(flag ? 1 : 0);
}

bool TakeFlag(ByteReader& reader) {
    const auto flag = reader.Number<uint8_t>();
    Require(flag <= 1);
    return flag;
}

// A field without its terminator was not written by us.
std::wstring TakeText(ByteReader& reader) {
    std::wstring text = reader.WideText();
    Require(text.size() < kTextSlotSize / sizeof(wchar_t));
    return text;
}

}  // namespace

std::string Handover::Serialize() const {
    ByteWriter writer;
    writer.WideText(selection.folder);
    PutFlag(writer, selection.hasFolder);
    PutFlag(writer, selection.hasArchive);
    PutFlag(writer, selection.hasOther);
    PutFlag(writer, selection.isContextMenu);
    writer.Number<uint32_t>(selection.keyState);
    writer.Number<uint32_t>(selection.paths.size());
    for (const std::wstring& path : selection.paths) writer.WideText(path);
    writer.WideText(verb);
    return writer.bytes();
}

Handover Handover::Parse(std::string_view bytes) {
    ByteReader reader(bytes);
    Handover handover;
    MenuSelection& selection = handover.selection;
    selection.folder = TakeText(reader);
    selection.hasFolder = TakeFlag(reader);
    selection.hasArchive = TakeFlag(reader);
    selection.hasOther = TakeFlag(reader);
    selection.isContextMenu = TakeFlag(reader);
    selection.keyState = reader.Number<uint32_t>();
    const auto count = reader.Number<uint32_t>();
    Require(bytes.size() == kFixedSize + kTextSlotSize * size_t{count});
    for (uint32_t i = 0; i < count; ++i) selection.paths.push_back(TakeText(reader));
    handover.verb = TakeText(reader);
    return handover;
}

std::wstring GetHandoverPath() {
    return JoinPath(GetModuleFolder(), L"ShellContextMenuTempFile.tmp");
}

void HandOver(const Handover& handover) {
    const std::string bytes = handover.Serialize();
    const std::wstring path = GetHandoverPath();
    bool handedOver = false;
    {
        Handle file = CreateHandoverFile(path);
        const ScopeExit removeUnlessTaken([&] {
            if (!handedOver) {
                FILE_DISPOSITION_INFO dispose{TRUE};
                SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose,
                                           sizeof dispose);
            }
        });
        WriteAll(file.get(), bytes);
        handedOver = true;
    }
    try {
        StartRunDll(kInvokeMenuCommandWord);
    } catch (...) {
        // No other process takes the file: only the process of a file takes it.
        DeleteFileW(path.c_str());
        throw;
    }
}

Handover TakeHandover() {
    const std::wstring path = GetHandoverPath();
    // A writer that looks at the file's age holds it for a moment.
    Handle file;
    for (int attempt = 0; attempt < 500; ++attempt) {
        file.reset(NullIfInvalid(CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
        if (file || GetLastError() != ERROR_SHARING_VIOLATION) break;
        Sleep(10);
    }
    Require(file);
    LARGE_INTEGER size;
    Require(GetFileSizeEx(file.get(), &size) && size.QuadPart < (1 << 26));
    std::string bytes(size.QuadPart, '\0');
    DWORD read = 0;
    Require(ReadFile(file.get(), bytes.data(), bytes.size(), &read, nullptr) &&
            read == bytes.size());
    file.reset();
    return Handover::Parse(bytes);
}

}  // namespace quillbox

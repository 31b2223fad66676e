#include "contextmenu/menu_handover.h"

#include "common/bytes.h"
#include "common/paths.h"
#include "host/helper_process.h"
#include "platform/error.h"

namespace quillbox {
namespace {

constexpr size_t kFixedSize = 4108;

constexpr std::wstring_view kHandoverStem = L"ShellContextMenuTempFile";
constexpr std::wstring_view kHandoverExtension = L".tmp";
// Names tried before the folder is taken to be unusable.
constexpr int kMostPendingFiles = 1000;

std::wstring HandoverName(int number) {
    std::wstring name(kHandoverStem);
    if (number > 1) name += L" (" + std::to_wstring(number) + L")";
    return name + std::wstring(kHandoverExtension);
}

// What holds a name that could not be created.
enum class NameHolder {
    // A file of an earlier command that its process has not taken yet, or that a process is taking.
    PendingFile,
    // Nothing any more: the process of an earlier command took its file meanwhile.
    Nothing,
    // Something that is not ours, or a folder that is not ours to write to.
    Other,
};

NameHolder HolderOf(const std::wstring& path, DWORD error) {
    if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) return NameHolder::Other;
    // A file that is being deleted answers "access denied" to every open. A folder by the name is
    // nothing of ours, and says that the folder is not ours to write to either.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        switch (GetLastError()) {
            case ERROR_ACCESS_DENIED:
                return NameHolder::PendingFile;
            case ERROR_FILE_NOT_FOUND:
                return NameHolder::Nothing;
            default:
                return NameHolder::Other;
        }
    }
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? NameHolder::Other : NameHolder::PendingFile;
}

// Each command has a file of its own, named on its process's command line, so a command never waits
// for an earlier one and no process takes another's file.
std::pair<std::wstring, Handle> CreateHandoverFile() {
    const std::wstring folder = GetModuleFolder();
    // A name that comes free as it is tried is tried again, as often as there are names.
    int freedNames = 0;
    for (int number = 1; number <= kMostPendingFiles; ++number) {
        std::wstring name = HandoverName(number);
        const std::wstring path = JoinPath(folder, name);
        Handle file(NullIfInvalid(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (file) return {std::move(name), std::move(file)};
        const NameHolder holder = HolderOf(path, GetLastError());
        if (holder == NameHolder::Nothing && ++freedNames <= kMostPendingFiles) {
            --number;
            continue;
        }
        if (holder != NameHolder::PendingFile) break;
    }
    Throw(E_FAIL);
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
    Require(selection.paths.size() <= kMostHandedOverPaths);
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

std::wstring GetHandoverPath(std::wstring_view name) {
    if (name.empty()) return JoinPath(GetModuleFolder(), HandoverName(1));
    // Only a file of ours in the module's folder, whatever a command line says.
    Require(name.starts_with(kHandoverStem) && name.ends_with(kHandoverExtension) &&
            name.find_first_of(L"\\/:") == name.npos);
    return JoinPath(GetModuleFolder(), std::wstring(name));
}

void HandOver(const Handover& handover) {
    const std::string bytes = handover.Serialize();
    std::wstring name;
    {
        auto [created, file] = CreateHandoverFile();
        name = std::move(created);
        bool written = false;
        const ScopeExit removeUnlessWritten([&] {
            if (written) return;
            FILE_DISPOSITION_INFO dispose{TRUE};
            SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
        });
        WriteAll(file.get(), bytes);
        written = true;
    }
    try {
        StartRunDll(std::wstring(kInvokeMenuCommandWord) + L" " + name);
    } catch (...) {
        // No other process takes the file: only the process named with it does.
        DeleteFileW(GetHandoverPath(name).c_str());
        throw;
    }
}

Handover TakeHandover(std::wstring_view name) {
    const std::wstring path = GetHandoverPath(name);
    const Handle file(
        NullIfInvalid(CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
    Require(file);
    LARGE_INTEGER size;
    // Whatever the writer accepts, the reader takes.
    Require(GetFileSizeEx(file.get(), &size) &&
            static_cast<uint64_t>(size.QuadPart) <=
                kFixedSize + kTextSlotSize * uint64_t{kMostHandedOverPaths});
    std::string bytes(size.QuadPart, '\0');
    DWORD read = 0;
    Require(ReadFile(file.get(), bytes.data(), bytes.size(), &read, nullptr) &&
            read == bytes.size());
    return Handover::Parse(bytes);
}

}  // namespace quillbox

#include "contextmenu/menu_handover.h"

#include <objbase.h>

#include "common/bytes.h"
#include "common/files.h"
#include "common/paths.h"
#include "host/helper_process.h"
#include "platform/error.h"
#include "platform/registry.h"

namespace quillbox {
namespace {

constexpr size_t kFixedSize = 4108;
// The folder, the four flags, the key state and the number of paths.
constexpr size_t kHeaderSize = 2060;
// Paths are written and read this many at a time, so the largest selection never lies in memory as
// one block of its file, which a 32-bit process may not find room for.
constexpr size_t kPathsPerBlock = 64;

constexpr std::wstring_view kHandoverStem = L"ShellContextMenuTempFile";
constexpr std::wstring_view kHandoverExtension = L".tmp";
// Names tried before the folder is taken to be unusable.
constexpr int kMostPendingFiles = 1000;

std::wstring HandoverName(int number) {
    std::wstring name(kHandoverStem);
    if (number > 1) name += L" (" + std::to_wstring(number) + L")";
    return name + std::wstring(kHandoverExtension);
}

bool IsHandoverName(std::wstring_view name) {
    return name.starts_with(kHandoverStem) && name.ends_with(kHandoverExtension) &&
           name.find_first_of(L"\\/:") == name.npos;
}

// What holds a name that could not be created.
enum class NameHolder {
    // A file of an earlier command that its process has not taken yet, or that a process is taking.
    PendingFile,
    // Nothing any more: the process of an earlier command took its file meanwhile, or the folder
    // lets nobody create a file in it.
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

// Whether a file of a name that nobody else uses can be made in the folder: "access denied" on a
// name that is not there means just that, or that another file of the name was being deleted.
bool FolderTakesNewFiles(const std::wstring& folder) {
    GUID unique;
    if (FAILED(CoCreateGuid(&unique))) return false;
    const std::wstring probe =
        JoinPath(folder, std::wstring(kHandoverStem) + L" " + GuidText(unique) +
                             std::wstring(kHandoverExtension));
    return Handle(NullIfInvalid(CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                            CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr)))
        .get();
}

// Each command has a file of its own, named on its process's command line, so a command never waits
// for an earlier one and no process takes another's file.
std::pair<std::wstring, Handle> CreateHandoverFile() {
    const std::wstring folder = GetModuleFolder();
    // Files of commands whose processes were killed, blocked for good or ended with the session.
    RemoveAbandonedFiles(folder, kHandoverStem, kHandoverExtension, IsHandoverName);
    // A name that comes free as it is tried is tried again, as often as there are names.
    int freedNames = 0;
    for (int number = 1; number <= kMostPendingFiles; ++number) {
        std::wstring name = HandoverName(number);
        const std::wstring path = JoinPath(folder, name);
        Handle file(NullIfInvalid(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (file) return {std::move(name), std::move(file)};
        const DWORD error = GetLastError();
        const NameHolder holder = HolderOf(path, error);
        if (holder == NameHolder::Nothing) {
            if (error == ERROR_ACCESS_DENIED && !FolderTakesNewFiles(folder)) break;
            if (++freedNames <= kMostPendingFiles) {
                --number;
                continue;
            }
        }
        if (holder != NameHolder::PendingFile) break;
    }
    Throw(E_FAIL);
}

void WriteAll(HANDLE file, std::string_view bytes) {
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

// Hands `put` the file's bytes, one block after the other.
template <class Put>
void WriteFields(const Handover& handover, Put&& put) {
    const MenuSelection& selection = handover.selection;
    Require(selection.paths.size() <= kMostHandedOverPaths);
    ByteWriter writer;
    writer.WideText(selection.folder);
    PutFlag(writer, selection.hasFolder);
    PutFlag(writer, selection.hasArchive);
    PutFlag(writer, selection.hasOther);
    PutFlag(writer, selection.isContextMenu);
    writer.Number<uint32_t>(selection.keyState);
    writer.Number<uint32_t>(selection.paths.size());
    for (size_t i = 0; i < selection.paths.size(); ++i) {
        if (i % kPathsPerBlock == 0) {
            put(std::string_view(writer.bytes()));
            writer.clear();
        }
        writer.WideText(selection.paths[i]);
    }
    writer.WideText(handover.verb);
    put(std::string_view(writer.bytes()));
}

// `take` gives the next bytes of a file of `size` bytes, as many as asked for, and throws E_FAIL
// past its end.
template <class Take>
Handover ReadFields(uint64_t size, Take&& take) {
    Handover handover;
    MenuSelection& selection = handover.selection;
    ByteReader header(take(kHeaderSize));
    selection.folder = TakeText(header);
    selection.hasFolder = TakeFlag(header);
    selection.hasArchive = TakeFlag(header);
    selection.hasOther = TakeFlag(header);
    selection.isContextMenu = TakeFlag(header);
    selection.keyState = header.Number<uint32_t>();
    const auto count = header.Number<uint32_t>();
    Require(size == kFixedSize + kTextSlotSize * uint64_t{count});
    selection.paths.reserve(count);
    for (size_t done = 0; done < count; done += kPathsPerBlock) {
        const size_t paths = std::min<size_t>(count - done, kPathsPerBlock);
        ByteReader block(take(paths * kTextSlotSize));
        for (size_t i = 0; i < paths; ++i) selection.paths.push_back(TakeText(block));
    }
    ByteReader verb(take(kTextSlotSize));
    handover.verb = TakeText(verb);
    return handover;
}

}  // namespace

std::string Handover::Serialize() const {
    Require(selection.paths.size() <= kMostHandedOverPaths);
    std::string bytes;
    bytes.reserve(kFixedSize + kTextSlotSize * selection.paths.size());
    WriteFields(*this, [&](std::string_view block) { bytes += block; });
    return bytes;
}

Handover Handover::Parse(std::string_view bytes) {
    const uint64_t size = bytes.size();
    return ReadFields(size, [&](size_t count) {
        Require(count <= bytes.size());
        const std::string_view taken = bytes.substr(0, count);
        bytes.remove_prefix(count);
        return taken;
    });
}

std::wstring GetHandoverPath(std::wstring_view name) {
    if (name.empty()) return JoinPath(GetModuleFolder(), HandoverName(1));
    // Only a file of ours in the module's folder, whatever a command line says.
    Require(IsHandoverName(name));
    return JoinPath(GetModuleFolder(), std::wstring(name));
}

void HandOver(const Handover& handover) {
    Require(handover.selection.paths.size() <= kMostHandedOverPaths);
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
        WriteFields(handover, [&](std::string_view block) { WriteAll(file.get(), block); });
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
    // The name itself, never what a link there points to: taking the file deletes what was opened.
    const Handle file(
        NullIfInvalid(CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    Require(file);
    BY_HANDLE_FILE_INFORMATION information;
    Require(GetFileInformationByHandle(file.get(), &information) &&
            !(information.dwFileAttributes &
              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)));
    FILE_DISPOSITION_INFO dispose{TRUE};
    Require(SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose));
    const uint64_t size = uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    // Whatever the writer accepts, the reader takes.
    Require(size <= kFixedSize + kTextSlotSize * uint64_t{kMostHandedOverPaths});
    std::string buffer;
    return ReadFields(size, [&](size_t count) {
        buffer.resize(count);
        DWORD read = 0;
        Require(ReadFile(file.get(), buffer.data(), count, &read, nullptr) && read == count);
        return std::string_view(buffer);
    });
}

}  // namespace quillbox

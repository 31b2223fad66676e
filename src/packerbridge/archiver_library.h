// The entries of an archiver DLL of the common archiver interface, and the DLLs loaded for them.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <type_traits>

#include "platform/error.h"
#include "platform/guarded_call.h"

namespace quillbox {

using ArchiveHandle = HANDLE;

// The size of the buffer that the main entry may write its report into.
inline constexpr DWORD kArchiverOutputSize = 16384;
// OpenArchive's mode: recovery on, no messages, no drive letters, names only, no ini file.
inline constexpr DWORD kOpenArchiveMode = 0x08802202;
// The archiver's per-entry record: the offsets and sizes of the texts that are read.
inline constexpr size_t kEntryNameOffset = 26;
inline constexpr size_t kEntryNameSize = 513;
inline constexpr size_t kEntryAttributeOffset = 542;
inline constexpr size_t kEntryAttributeSize = 8;
inline constexpr size_t kEntryMethodOffset = 550;
inline constexpr size_t kEntryMethodSize = 8;

// Every entry uses the Windows calling convention, and every text is multi-byte.
struct ArchiverEntries {
    using SetCursorMode = BOOL WINAPI(BOOL mode);
    using Main = int WINAPI(HWND window, const char* commandLine, char* output, DWORD size);
    using CheckArchive = BOOL WINAPI(const char* path, int mode);
    using OpenArchive = ArchiveHandle WINAPI(HWND window, const char* path, DWORD mode);
    using CloseArchive = int WINAPI(ArchiveHandle archive);
    using FindFirst = int WINAPI(ArchiveHandle archive, const char* wildcard, void* record);
    using FindNext = int WINAPI(ArchiveHandle archive, void* record);
    using GetText = int WINAPI(ArchiveHandle archive, char* buffer, int size);
    using GetNumber = DWORD WINAPI(ArchiveHandle archive);
    using GetShort = WORD WINAPI(ArchiveHandle archive);
    using GetInteger = int WINAPI(ArchiveHandle archive);
    using Unused = void WINAPI();

    SetCursorMode* setCursorMode = nullptr;
    Main* main = nullptr;
    CheckArchive* checkArchive = nullptr;
    OpenArchive* openArchive = nullptr;
    CloseArchive* closeArchive = nullptr;
    FindFirst* findFirst = nullptr;
    FindNext* findNext = nullptr;
    Unused* isSFXFile = nullptr;
    GetText* getFileName = nullptr;
    GetText* getMethod = nullptr;
    GetNumber* getOriginalSize = nullptr;
    GetNumber* getCompressedSize = nullptr;
    GetShort* getRatio = nullptr;
    GetShort* getDate = nullptr;
    GetShort* getTime = nullptr;
    Unused* getWriteTime = nullptr;
    Unused* getCreateTime = nullptr;
    Unused* getAccessTime = nullptr;
    GetNumber* getCRC = nullptr;
    GetInteger* getAttribute = nullptr;
    // The library's lock; null when nothing is bound.
    std::recursive_mutex* lock = nullptr;

    // Held while the library is called: archiver DLLs keep state of their own, so one library is
    // called by one thread at a time, whichever archive the call is for. A thread that calls again
    // from inside a call, as a window's messages may, is not kept waiting for itself.
    std::unique_lock<std::recursive_mutex> Serialise() const {
        return lock ? std::unique_lock(*lock) : std::unique_lock<std::recursive_mutex>();
    }

    // The exports of `prefix` + each name, and the prefix alone as the main entry. What is
    // missing stays null.
    static ArchiverEntries Bind(HMODULE library, const std::string& prefix);
};

// Where a file that the definition at `definitionPath` names lies. A bare name is the file beside
// the definition when there is one, and stays bare otherwise; a relative path with folders is
// taken under the definition's folder; a full path stands. A name without an extension is that of
// a file with ".dll", as the system loads it.
std::wstring ResolveArchiverFile(const std::wstring& definitionPath, const std::wstring& path);
// The full path of a program that a definition names, as above, a bare name not beside the
// definition found as a library's is below, ".exe" added to a name without an extension. Empty
// when there is none.
std::wstring FindArchiverProgram(const std::wstring& definitionPath, const std::wstring& path);

// The DLLs of every definition, loaded once for the process by the path as the definition gives
// it (ignoring the case of ASCII letters), and freed when this module is unloaded. A path that
// did not load is not tried again. Null when it did not load. A bare name is looked for in the
// system folders, the Windows folder and the folders of the search path, the same in every
// process: never in the folder of the process's program, nor in the current one.
HMODULE LoadArchiverLibrary(const std::wstring& path);

// Calls into an archiver: what it raises and does not handle itself throws E_FAIL. The call must
// not throw.
template <class Call>
auto CallArchiver(Call call) {
    using Result = decltype(call());
    if constexpr (std::is_void_v<Result>) {
        Require(CallGuarded([&] { call(); }));
    } else {
        Result result{};
        Require(CallGuarded([&] { result = call(); }));
        return result;
    }
}

}  // namespace quillbox

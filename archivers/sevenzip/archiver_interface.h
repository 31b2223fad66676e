// The common archiver DLL interface as this DLL offers it: the entry record that FindFirst and
// FindNext fill, and the results. All text is multi-byte, in code page 932.
#pragma once

#include <windows.h>

#include <cstddef>

namespace sevenarc {

// The longest name that the record holds, without its terminator.
inline constexpr size_t kRecordNameLength = 512;

#pragma pack(push, 1)
struct EntryRecord {
    DWORD originalSize;
    DWORD compressedSize;
    DWORD crc;
    UINT flags;
    UINT systemType;
    // Compressed size to original size, in thousandths.
    WORD ratio;
    WORD date;
    WORD time;
    char name[kRecordNameLength + 1];
    char reserved[3];
    // Letters of the attributes set, as "-da-r-" would be shown.
    char attributes[8];
    char method[8];
};
#pragma pack(pop)

static_assert(offsetof(EntryRecord, ratio) == 20);
static_assert(offsetof(EntryRecord, date) == 22);
static_assert(offsetof(EntryRecord, time) == 24);
static_assert(offsetof(EntryRecord, name) == 26);
static_assert(offsetof(EntryRecord, attributes) == 542);
static_assert(offsetof(EntryRecord, method) == 550);
static_assert(sizeof(EntryRecord) == 558);

// Results of FindFirst and FindNext besides 0, an entry found.
inline constexpr int kNoMoreEntries = -1;
// Results of the main entry and of the finders, after the interface's own numbering.
inline constexpr int kErrorNotOpened = 0x8018;
inline constexpr int kErrorCommandLine = 0x8012;
inline constexpr int kErrorNotArchive = 0x8010;
inline constexpr int kErrorCannotRun = 0x801C;
inline constexpr int kErrorFailed = 0x8020;
inline constexpr int kErrorCancelled = 0x802D;

// The handle that OpenArchive hands out.
using ArchiveHandle = HANDLE;

// The exports after the prefix, all with the Windows calling convention (the callee removes the
// arguments) and undecorated names on x86 too.
using MainFunction = int WINAPI(HWND window, LPCSTR commandLine, LPSTR output, DWORD size);
using SetCursorModeFunction = BOOL WINAPI(BOOL mode);
using CheckArchiveFunction = BOOL WINAPI(LPCSTR path, int mode);
using OpenArchiveFunction = ArchiveHandle WINAPI(HWND window, LPCSTR path, DWORD mode);
using CloseArchiveFunction = int WINAPI(ArchiveHandle archive);
using FindFirstFunction = int WINAPI(ArchiveHandle archive, LPCSTR pattern, EntryRecord* record);
using FindNextFunction = int WINAPI(ArchiveHandle archive, EntryRecord* record);
// GetFileName and GetMethod: 0 when the text and its terminator fit the buffer.
using GetTextFunction = int WINAPI(ArchiveHandle archive, LPSTR buffer, int size);
// GetOriginalSize, GetCompressedSize and GetCRC.
using GetNumberFunction = DWORD WINAPI(ArchiveHandle archive);
// GetRatio, GetDate and GetTime.
using GetWordFunction = WORD WINAPI(ArchiveHandle archive);
using GetAttributeFunction = int WINAPI(ArchiveHandle archive);

}  // namespace sevenarc

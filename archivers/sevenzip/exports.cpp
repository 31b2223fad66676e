// The exports of the common archiver DLL interface, under the prefix "SevenArc". Listing,
// checking and extracting run in this process through 7z.dll; changes go through 7z.exe.

#include <cstring>
#include <mutex>
#include <set>
#include <type_traits>

#include "common/paths.h"
#include "platform/code_page.h"
#include "sevenzip/archiver_interface.h"
#include "sevenzip/command.h"
#include "sevenzip/engine.h"
#include "sevenzip/listing.h"
#include "sevenzip/operations.h"

namespace sevenarc {
namespace {

// What OpenArchive hands out: a listing made when it opened, and the position of the finders.
struct OpenedArchive {
    Listing listing;
    std::wstring pattern;
    size_t next = 0;
    const ListedItem* current = nullptr;
    // The current item's local date and time, worked out once for the record and both getters.
    std::pair<WORD, WORD> currentTime;
    // The last method converted, which the next item most often has too.
    std::wstring method;
    std::string methodText;
};

const std::string& MethodText(OpenedArchive& archive, const Item& item) {
    if (archive.methodText.empty() || item.method != archive.method) {
        archive.methodText = quillbox::ToMultiByteLossy(item.method);
        archive.method = item.method;
    }
    return archive.methodText;
}

// Handles are checked against this table, so a stale one fails rather than crashes.
std::mutex openedLock;
std::set<OpenedArchive*> opened;

template <class Body, class Result>
Result Guarded(HANDLE handle, Result failure, Body&& body) {
    try {
        const std::lock_guard lock(openedLock);
        const auto found = opened.find(static_cast<OpenedArchive*>(handle));
        if (found == opened.end()) return failure;
        return body(**found);
    } catch (...) {
        return failure;
    }
}

// Of the current item; `failure` when there is none.
template <class Body, class Result>
Result OfCurrent(HANDLE handle, Result failure, Body&& body) {
    return Guarded(handle, failure, [&](OpenedArchive& archive) {
        return archive.current ? body(archive.current->item) : failure;
    });
}

bool Matches(const OpenedArchive& archive, const ListedItem& item) {
    if (archive.pattern.empty() || archive.pattern == L"*" || archive.pattern == L"*.*")
        return true;
    return PathMatchSpecW(quillbox::FromMultiByte(item.name).c_str(), archive.pattern.c_str());
}

DWORD Clamped(uint64_t size) {
    return static_cast<DWORD>(std::min<uint64_t>(size, 0xFFFFFFFF));
}

WORD Ratio(const Item& item) {
    if (item.size == 0 || item.isFolder) return 1000;
    return static_cast<WORD>(std::min<uint64_t>(item.packedSize * 1000 / item.size, 0xFFFF));
}

std::pair<WORD, WORD> DosTime(const Item& item) {
    FILETIME local;
    WORD date = 0, time = 0;
    if (item.modified && FileTimeToLocalFileTime(&*item.modified, &local)) {
        FileTimeToDosDateTime(&local, &date, &time);
    }
    return {date, time};
}

void CopyText(std::string_view text, char* buffer, size_t size) {
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = 0;
}

void Fill(const ListedItem& listed, std::pair<WORD, WORD> dosTime, const std::string& method,
          EntryRecord& record) {
    const Item& item = listed.item;
    record = {};
    record.originalSize = Clamped(item.size);
    record.compressedSize = Clamped(item.packedSize);
    record.crc = item.crc.value_or(0);
    record.ratio = Ratio(item);
    std::tie(record.date, record.time) = dosTime;
    CopyText(listed.name, record.name, sizeof record.name);
    std::string letters;
    const std::pair<DWORD, char> kLetters[] = {{FILE_ATTRIBUTE_READONLY, 'r'},
                                               {FILE_ATTRIBUTE_HIDDEN, 'h'},
                                               {FILE_ATTRIBUTE_SYSTEM, 's'},
                                               {FILE_ATTRIBUTE_ARCHIVE, 'a'},
                                               {FILE_ATTRIBUTE_DIRECTORY, 'd'}};
    for (const auto& [bit, letter] : kLetters) {
        if (item.attributes & bit) letters += letter;
    }
    CopyText(letters, record.attributes, sizeof record.attributes);
    CopyText(method, record.method, sizeof record.method);
}

int FindFrom(OpenedArchive& archive, EntryRecord* record) {
    const auto& items = archive.listing.items();
    while (archive.next < items.size()) {
        const ListedItem& item = items[archive.next++];
        // An item listed under the empty name, such as a tar's "./", stands for the root.
        if (item.name.empty() || !Matches(archive, item)) continue;
        archive.current = &item;
        archive.currentTime = DosTime(item.item);
        if (record) Fill(item, archive.currentTime, MethodText(archive, item.item), *record);
        return 0;
    }
    archive.current = nullptr;
    return kNoMoreEntries;
}

// A text cut short could name another item, so one that does not fit leaves the buffer empty.
int CopyOut(std::string_view text, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return kErrorFailed;
    if (text.size() >= static_cast<size_t>(size)) {
        buffer[0] = 0;
        return kErrorFailed;
    }
    CopyText(text, buffer, size);
    return 0;
}

}  // namespace
}  // namespace sevenarc

using namespace sevenarc;

extern "C" {

// The DLL shows no cursor of its own, so there is nothing to set.
BOOL WINAPI SevenArcSetCursorMode(BOOL) {
    return TRUE;
}

// Mode 0 opens the archive, 1 also reads every item's header, 2 also tests every item's data.
BOOL WINAPI SevenArcCheckArchive(LPCSTR path, int mode) {
    try {
        if (!path) return FALSE;
        // Opening only need not unpack a compressed tar archive.
        const auto archive = EngineArchive::Open(quillbox::FromMultiByte(path), mode > 0);
        if (!archive || archive->HasErrors()) return FALSE;
        if (mode >= 1) archive->Items();
        return mode < 2 || archive->TestAll();
    } catch (...) {
        return FALSE;
    }
}

HANDLE WINAPI SevenArcOpenArchive(HWND, LPCSTR path, DWORD) {
    try {
        if (!path) return nullptr;
        const auto archive = EngineArchive::Open(quillbox::FromMultiByte(path));
        if (!archive) return nullptr;
        auto listed = std::make_unique<OpenedArchive>(OpenedArchive{Listing(*archive)});
        const std::lock_guard lock(openedLock);
        opened.insert(listed.get());
        return listed.release();
    } catch (...) {
        return nullptr;
    }
}

int WINAPI SevenArcCloseArchive(HANDLE handle) {
    const std::lock_guard lock(openedLock);
    const auto found = opened.find(static_cast<OpenedArchive*>(handle));
    if (found == opened.end()) return kErrorNotOpened;
    delete *found;
    opened.erase(found);
    return 0;
}

int WINAPI SevenArcFindFirst(HANDLE handle, LPCSTR pattern, EntryRecord* record) {
    return Guarded(handle, kErrorNotOpened, [&](OpenedArchive& archive) {
        archive.pattern = pattern ? quillbox::FromMultiByte(pattern) : L"";
        archive.next = 0;
        return FindFrom(archive, record);
    });
}

int WINAPI SevenArcFindNext(HANDLE handle, EntryRecord* record) {
    return Guarded(handle, kErrorNotOpened,
                   [&](OpenedArchive& archive) { return FindFrom(archive, record); });
}

int WINAPI SevenArcGetFileName(HANDLE handle, LPSTR buffer, int size) {
    return Guarded(handle, kErrorNotOpened, [&](OpenedArchive& archive) {
        return archive.current ? CopyOut(archive.current->name, buffer, size) : kErrorFailed;
    });
}

int WINAPI SevenArcGetMethod(HANDLE handle, LPSTR buffer, int size) {
    return Guarded(handle, kErrorNotOpened, [&](OpenedArchive& archive) {
        return archive.current ? CopyOut(MethodText(archive, archive.current->item), buffer, size)
                               : kErrorNotOpened;
    });
}

// Sizes from 4 GiB up are given as the largest value.
DWORD WINAPI SevenArcGetOriginalSize(HANDLE handle) {
    return OfCurrent(handle, DWORD(-1), [](const Item& item) { return Clamped(item.size); });
}

DWORD WINAPI SevenArcGetCompressedSize(HANDLE handle) {
    return OfCurrent(handle, DWORD(-1), [](const Item& item) { return Clamped(item.packedSize); });
}

WORD WINAPI SevenArcGetRatio(HANDLE handle) {
    return OfCurrent(handle, WORD(-1), [](const Item& item) { return Ratio(item); });
}

WORD WINAPI SevenArcGetDate(HANDLE handle) {
    return Guarded(handle, WORD(-1), [](const OpenedArchive& archive) {
        return archive.current ? archive.currentTime.first : WORD(-1);
    });
}

WORD WINAPI SevenArcGetTime(HANDLE handle) {
    return Guarded(handle, WORD(-1), [](const OpenedArchive& archive) {
        return archive.current ? archive.currentTime.second : WORD(-1);
    });
}

DWORD WINAPI SevenArcGetCRC(HANDLE handle) {
    return OfCurrent(handle, DWORD(-1), [](const Item& item) { return item.crc.value_or(0); });
}

int WINAPI SevenArcGetAttribute(HANDLE handle) {
    return OfCurrent(handle, -1,
                     [](const Item& item) { return static_cast<int>(item.attributes); });
}

// The main entry. It asks nothing: what would need an answer fails.
int WINAPI SevenArc(HWND, LPCSTR commandLine, LPSTR output, DWORD size) {
    try {
        if (output && size) output[0] = 0;
        const auto command = commandLine ? ParseCommand(commandLine) : std::nullopt;
        if (!command) return kErrorCommandLine;
        const Outcome outcome = RunCommand(*command);
        if (output && size) {
            // The end says what went wrong.
            const std::string text = quillbox::ToMultiByteLossy(outcome.output);
            CopyText(std::string_view(text).substr(text.size() -
                                                   std::min<size_t>(text.size(), size - 1)),
                     output, size);
        }
        return outcome.result;
    } catch (...) {
        return kErrorFailed;
    }
}

}  // extern "C"

// The exports are of the interface's types, calling convention included.
static_assert(std::is_same_v<decltype(SevenArc), MainFunction>);
static_assert(std::is_same_v<decltype(SevenArcSetCursorMode), SetCursorModeFunction>);
static_assert(std::is_same_v<decltype(SevenArcCheckArchive), CheckArchiveFunction>);
static_assert(std::is_same_v<decltype(SevenArcOpenArchive), OpenArchiveFunction>);
static_assert(std::is_same_v<decltype(SevenArcCloseArchive), CloseArchiveFunction>);
static_assert(std::is_same_v<decltype(SevenArcFindFirst), FindFirstFunction>);
static_assert(std::is_same_v<decltype(SevenArcFindNext), FindNextFunction>);
static_assert(std::is_same_v<decltype(SevenArcGetFileName), GetTextFunction>);
static_assert(std::is_same_v<decltype(SevenArcGetMethod), GetTextFunction>);
static_assert(std::is_same_v<decltype(SevenArcGetOriginalSize), GetNumberFunction>);
static_assert(std::is_same_v<decltype(SevenArcGetCompressedSize), GetNumberFunction>);
static_assert(std::is_same_v<decltype(SevenArcGetCRC), GetNumberFunction>);
static_assert(std::is_same_v<decltype(SevenArcGetRatio), GetWordFunction>);
static_assert(std::is_same_v<decltype(SevenArcGetDate), GetWordFunction>);
static_assert(std::is_same_v<decltype(SevenArcGetTime), GetWordFunction>);
static_assert(std::is_same_v<decltype(SevenArcGetAttribute), GetAttributeFunction>);

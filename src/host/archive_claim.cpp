#include "host/archive_claim.h"

#include <cstdint>

#include "common/paths.h"
#include "common/text.h"
#include "platform/error.h"

namespace quillbox {
namespace {

// The long form of an existing file, so that its short name meets the same claim.
std::wstring LongForm(const std::wstring& path) {
    std::wstring buffer(path.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetLongPathNameW(path.c_str(), buffer.data(), buffer.size());
        if (size == 0) return path;
        if (size < buffer.size()) return buffer.substr(0, size);
        buffer.resize(size);
    }
}

// As the file system compares names: by the simple upper case of each unit, whatever the locale.
std::wstring FoldCase(const std::wstring& text) {
    if (text.empty()) return text;
    std::wstring folded(text.size(), L'\0');
    const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(),
                                   static_cast<int>(text.size()), folded.data(),
                                   static_cast<int>(folded.size()), nullptr, nullptr, 0);
    Require(size == static_cast<int>(text.size()));
    return folded;
}

}  // namespace

std::wstring ArchiveClaimName(const std::wstring& path) {
    const std::wstring key = FoldCase(LongForm(NormalizePath(GetFullPath(path))));
    // A path does not fit an object's name, so its hash stands for it. Two archives of one hash
    // only wait for each other; nothing is held across two claims, so none can wait for ever.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const wchar_t unit : key) {
        hash = (hash ^ (unit & 0xFF)) * 0x100000001B3ull;
        hash = (hash ^ (unit >> 8)) * 0x100000001B3ull;
    }
    return Format(L"Local\\Quillbox.ArchiveChange.%08lX%08lX.%lu",
                  static_cast<unsigned long>(hash >> 32), static_cast<unsigned long>(hash),
                  static_cast<unsigned long>(key.size()));
}

ArchiveClaim::ArchiveClaim(const std::wstring& path)
    : mutex_(CreateMutexW(nullptr, FALSE, ArchiveClaimName(path).c_str())) {
    Require(mutex_);
    const HANDLE handles[] = {mutex_.get()};
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjectsEx(1, handles, INFINITE, QS_SENDMESSAGE, 0);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_ABANDONED_0) return;
        Require(woken == WAIT_OBJECT_0 + 1);
        // Peeking delivers the messages sent to this thread and takes nothing from its queue.
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

ArchiveClaim::~ArchiveClaim() {
    ReleaseMutex(mutex_.get());
}

}  // namespace quillbox

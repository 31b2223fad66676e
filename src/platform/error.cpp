#include "platform/error.h"

#include <new>

namespace quillbox {

void Throw(HRESULT result) {
    throw ComError(result);
}

HRESULT CurrentExceptionResult() noexcept {
    try {
        throw;
    } catch (const ComError& error) {
        return error.result();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

bool IsWindowsNT() {
    static const bool isNT = [] {
        OSVERSIONINFOW version{sizeof version};
        return GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    }();
    return isNT;
}

ThreadLocaleGuard::ThreadLocaleGuard() : saved_(GetThreadLocale()) {
    constexpr LCID kJapan =
        MAKELCID(MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), SORT_DEFAULT);
    // A thread that is Japanese already is left as it is: the shell enters for every cell.
    if (!IsWindowsNT() || saved_ == LANG_JAPANESE || saved_ == kJapan) return;
    restore_ = true;
    // The documentation asks for a locale with its country, which the neutral one lacks.
    if (!SetThreadLocale(LANG_JAPANESE)) SetThreadLocale(kJapan);
}

ThreadLocaleGuard::~ThreadLocaleGuard() {
    if (restore_) SetThreadLocale(saved_);
}

}  // namespace quillbox

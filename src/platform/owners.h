// Owner types for the handles and blocks of memory that Windows hands out.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <string_view>
#include <utility>

namespace quillbox {

// Owns a T whose empty value is null, and ends it with Close.
template <class T, auto Close>
class Owner {
public:
    Owner() = default;
    explicit Owner(T value) : value_(value) {}
    Owner(Owner&& other) noexcept : value_(other.release()) {}
    ~Owner() { reset(); }

    Owner& operator=(Owner&& other) noexcept {
        reset(other.release());
        return *this;
    }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }

    void reset(T value = nullptr) {
        if (T old = std::exchange(value_, value)) Close(old);
    }
    [[nodiscard]] T release() { return std::exchange(value_, nullptr); }

    // For out parameters.
    T* put() {
        reset();
        return &value_;
    }

private:
    T value_ = nullptr;
};

using Handle = Owner<HANDLE, CloseHandle>;
using FindHandle = Owner<HANDLE, FindClose>;
using Library = Owner<HMODULE, FreeLibrary>;
using Menu = Owner<HMENU, DestroyMenu>;
using Icon = Owner<HICON, DestroyIcon>;
using GlobalMemory = Owner<HGLOBAL, GlobalFree>;
using IdList = Owner<LPITEMIDLIST, CoTaskMemFree>;
using TaskString = Owner<wchar_t*, CoTaskMemFree>;

// For the functions that report a failure as INVALID_HANDLE_VALUE.
inline HANDLE NullIfInvalid(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// A copy of the text in COM task memory.
TaskString CoTaskDupWide(std::wstring_view text);

// Runs an action when the scope ends. The action must not throw.
template <class Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ~ScopeExit() { action_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action action_;
};

}  // namespace quillbox

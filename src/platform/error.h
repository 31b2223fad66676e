// Failures as exceptions inside, and the wrappers that turn them into HRESULTs at the edge.
#pragma once

#include <windows.h>

#include <exception>
#include <type_traits>

namespace quillbox {

class ComError : public std::exception {
public:
    explicit ComError(HRESULT result) : result_(result) {}
    HRESULT result() const { return result_; }
    const char* what() const noexcept override { return "COM error"; }

private:
    HRESULT result_;
};

[[noreturn]] void Throw(HRESULT result);

// Throws a failure and hands a success code on.
inline HRESULT Check(HRESULT result) {
    if (FAILED(result)) Throw(result);
    return result;
}

// Throws a registry function's error number.
inline void CheckStatus(LSTATUS status) {
    Check(HRESULT_FROM_WIN32(status));
}

template <class Condition>
void Require(const Condition& condition, HRESULT otherwise = E_FAIL) {
    if (!condition) Throw(otherwise);
}

// The HRESULT for the exception that is being handled.
HRESULT CurrentExceptionResult() noexcept;

// Checks and clears an out parameter. Call it before any work that could throw.
template <class T>
T& Out(T* out) {
    Require(out, E_POINTER);
    return *out = T{};
}

bool IsWindowsNT();

// Makes the calling thread's locale Japanese while it lives.
class ThreadLocaleGuard {
public:
    ThreadLocaleGuard();
    ~ThreadLocaleGuard();
    ThreadLocaleGuard(const ThreadLocaleGuard&) = delete;
    ThreadLocaleGuard& operator=(const ThreadLocaleGuard&) = delete;

private:
    LCID saved_;
    bool restore_ = false;
};

// Runs a body that returns an HRESULT or nothing, and lets no exception out.
template <class Body>
HRESULT Try(Body&& body) noexcept {
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return S_OK;
        } else {
            static_assert(std::is_same_v<decltype(body()), HRESULT>);
            return body();
        }
    } catch (...) {
        return CurrentExceptionResult();
    }
}

// The same for a method with one result. `out` is checked and cleared first; the body returns the
// value, or an owner (ComPtr, Bstr, IdList, ...) whose content passes to the caller.
template <class T, class Body>
HRESULT Try(T* out, Body&& body) noexcept {
    return Try([&] {
        T& result = Out(out);
        auto value = body();
        if constexpr (requires { value.release(); }) {
            result = value.release();
        } else {
            result = value;
        }
    });
}

// Try under a ThreadLocaleGuard: the bracket of an entry point.
template <class... Arguments>
HRESULT Entry(Arguments&&... arguments) noexcept {
    ThreadLocaleGuard locale;
    return Try(arguments...);
}

}  // namespace quillbox

// An owned reference to a COM object.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <concepts>
#include <utility>

#include "platform/error.h"

namespace quillbox {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a reference of its own.
    ComPtr(T* object) : object_(object) {
        if (object_) object_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
    ComPtr(ComPtr&& other) noexcept : object_(other.release()) {}
    template <std::derived_from<T> Derived>
    ComPtr(ComPtr<Derived> other) : object_(other.release()) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    // Takes over a reference that the caller holds.
    static ComPtr Adopt(T* object) {
        ComPtr result;
        result.object_ = object;
        return result;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const ComPtr&) const = default;

    void reset() {
        if (T* object = release()) object->Release();
    }
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

    // For out parameters: IID_PPV_ARGS(pointer.put()) and the like.
    T** put() {
        reset();
        return &object_;
    }

private:
    T* object_ = nullptr;
};

// The object's interface I; null when there is no object or it does not answer.
template <class I, class T>
ComPtr<I> Query(T* object) {
    void* result = nullptr;
    if (!object || FAILED(object->QueryInterface(__uuidof(I), &result))) return nullptr;
    return ComPtr<I>::Adopt(static_cast<I*>(result));
}

template <class I, class T>
ComPtr<I> Query(const ComPtr<T>& object) {
    return Query<I>(object.get());
}

// For methods that are asked for an interface by identifier: the result for their void** parameter.
template <class T>
void* QueryForCaller(const ComPtr<T>& object, REFIID iid) {
    void* result = nullptr;
    Check(object->QueryInterface(iid, &result));
    return result;
}

// Creates a registered class; throws when that fails.
template <class I>
ComPtr<I> CreateInstance(REFCLSID clsid, DWORD context = CLSCTX_INPROC_SERVER) {
    ComPtr<I> result;
    Check(CoCreateInstance(clsid, nullptr, context, IID_PPV_ARGS(result.put())));
    return result;
}

// Keeps OLE initialised on the calling thread while it lives.
class OleScope {
public:
    OleScope() : initialized_(SUCCEEDED(OleInitialize(nullptr))) {}
    ~OleScope() {
        if (initialized_) OleUninitialize();
    }
    OleScope(const OleScope&) = delete;
    OleScope& operator=(const OleScope&) = delete;

private:
    bool initialized_;
};

}  // namespace quillbox

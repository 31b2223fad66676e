// IUnknown, written once: a class names its interfaces and gets QueryInterface and counting.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <tuple>
#include <type_traits>

#include "platform/com_ptr.h"
#include "platform/module.h"

namespace quillbox {
namespace detail {

// The interfaces that others derive from. An object answers each one that it inherits.
using InheritedInterfaces =
    std::tuple<IDispatch*, IPersist*, IPersistFolder*, IPersistFolder2*, IShellFolder*,
               IContextMenu*, IContextMenu2*, IOleWindow*, IOleInPlaceUIWindow*, IOleInPlaceSite*,
               IOleInPlaceObject*, IParseDisplayName*>;

template <class Wanted, class I>
void* MatchInterface(I* object, REFIID iid) {
    if constexpr (std::is_base_of_v<Wanted, I>) {
        if (iid == __uuidof(Wanted)) return static_cast<Wanted*>(object);
    }
    return nullptr;
}

template <class I, class... Inherited>
void* MatchInterfaces(I* object, REFIID iid, std::tuple<Inherited*...>) {
    void* found = MatchInterface<I>(object, iid);
    ((found = found ? found : MatchInterface<Inherited>(object, iid)), ...);
    return found;
}

}  // namespace detail

// An object starts with one reference (see MakeCom) and locks the module while it lives.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = FindInterface(iid);
        if (!*out) return E_NOINTERFACE;
        static_cast<IUnknown*>(*out)->AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // AddRef for tables that hold no reference: fails once the object's destruction has begun.
    virtual bool TryAddRef() {
        ULONG count = references_;
        while (count != 0 && !references_.compare_exchange_weak(count, count + 1)) continue;
        return count != 0;
    }

    IUnknown* AsUnknown() { return static_cast<First*>(this); }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

    // The interface without a new reference, or null. Overridden to answer further identifiers.
    virtual void* FindInterface(REFIID iid) {
        if (iid == IID_IUnknown) return AsUnknown();
        constexpr detail::InheritedInterfaces inherited;
        void* found = detail::MatchInterfaces<First>(this, iid, inherited);
        ((found = found ? found : detail::MatchInterfaces<Rest>(this, iid, inherited)), ...);
        return found;
    }

private:
    std::atomic<ULONG> references_ = 1;
    ModuleLock moduleLock_;
};

template <class T, class... Arguments>
ComPtr<T> MakeCom(Arguments&&... arguments) {
    return ComPtr<T>::Adopt(new T(std::forward<Arguments>(arguments)...));
}

// A new reference to an object found in a table that holds none; null when it is being destroyed.
// The table's lock must be held, and the object's destructor must take it to leave the table.
template <class T>
ComPtr<T> TryShare(T* object) {
    return object && object->TryAddRef() ? ComPtr<T>::Adopt(object) : nullptr;
}

// A T with static lifetime: references neither keep it alive nor lock the module.
template <class T>
class StaticObject final : public T {
public:
    StaticObject() { UnlockModule(); }
    ~StaticObject() override { LockModule(); }

    STDMETHODIMP_(ULONG) AddRef() override { return 0; }
    STDMETHODIMP_(ULONG) Release() override { return 0; }
};

// A T inside another object: this is the inner IUnknown, and T's interfaces defer to the outer one.
template <class T>
class Aggregated final : public ComObject<IUnknown> {
public:
    explicit Aggregated(IUnknown* outer) : inner_(outer) {}

private:
    class Inner final : public T {
    public:
        explicit Inner(IUnknown* outer) : outer_(outer) {}
        using T::FindInterface;

        STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
            return outer_->QueryInterface(iid, out);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }

        // The outer count is not ours to examine; only its own thread knows that it still lives.
        bool TryAddRef() override {
            if (GetCurrentThreadId() != thread_) return false;
            outer_->AddRef();
            return true;
        }

    private:
        IUnknown* outer_;
        DWORD thread_ = GetCurrentThreadId();
    };

    void* FindInterface(REFIID iid) override {
        return iid == IID_IUnknown ? AsUnknown() : inner_.FindInterface(iid);
    }

    Inner inner_;
};

}  // namespace quillbox

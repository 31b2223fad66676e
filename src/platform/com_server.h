// What the exports of an in-process COM server do, driven by a table of its classes.
#pragma once

#include <span>

#include "platform/com_object.h"

namespace quillbox {

// Makes an object and returns its own IUnknown; `outer` is set when it is being aggregated.
using ObjectCreator = ComPtr<IUnknown> (*)(IUnknown* outer);

template <class T>
ComPtr<IUnknown> CreateStandalone(IUnknown* outer) {
    Require(!outer, CLASS_E_NOAGGREGATION);
    return MakeCom<T>()->AsUnknown();
}

template <class T>
ComPtr<IUnknown> CreateAggregatable(IUnknown* outer) {
    if (outer) return MakeCom<Aggregated<T>>(outer);
    return CreateStandalone<T>(nullptr);
}

struct ServerClass {
    const CLSID& clsid;
    ObjectCreator create;
    // A resource of type REGISTRY, in UTF-8.
    UINT script;
    bool safeForScripting = false;
};

struct ComServer {
    const wchar_t* appId;
    UINT appIdScript;
    std::span<const ServerClass> classes;
    // False when the type library describes only classes, whose interfaces another module's library
    // defines and registers: its own registration then leaves those interfaces alone.
    bool libraryRegistersInterfaces = true;

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const;
    static HRESULT CanUnloadNow() { return IsModuleLocked() ? S_FALSE : S_OK; }

    // The scripts and the module's type library. Both throw at the first failure.
    void Register() const;
    void Unregister() const;
};

}  // namespace quillbox

#include "platform/com_server.h"

#include <algorithm>

#include "platform/code_page.h"
#include "platform/owners.h"
#include "platform/registrar.h"
#include "platform/registry.h"

namespace quillbox {
namespace {

constexpr wchar_t kSafeForScriptingKey[] =
    L"Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}";

class ClassFactory final : public ComObject<IClassFactory> {
public:
    explicit ClassFactory(ObjectCreator create) : create_(create) {}

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        return Try(out, [&] {
            Require(!outer || iid == IID_IUnknown, CLASS_E_NOAGGREGATION);
            return QueryForCaller(create_(outer), iid);
        });
    }

    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? LockModule() : UnlockModule();
        return S_OK;
    }

private:
    ObjectCreator create_;
};

std::wstring LoadScript(UINT id) {
    return FromMultiByte(LoadResourceBytes(L"REGISTRY", id), CP_UTF8);
}

ScriptVariables VariablesOf(const ComServer& server) {
    return {{L"MODULE", GetModulePath()}, {L"APPID", server.appId}};
}

void UnregisterTypeLibrary() {
    const ComPtr<ITypeLib> library = LoadModuleTypeLibrary();
    TLIBATTR* attributes = nullptr;
    Check(library->GetLibAttr(&attributes));
    const TLIBATTR identity = *attributes;
    library->ReleaseTLibAttr(attributes);

    // Unregistering a library that is not registered would count as a failure.
    if (!RegistryKey::ClassesRoot().Open(L"TypeLib\\" + GuidText(identity.guid))) return;
    Check(UnRegisterTypeLib(identity.guid, identity.wMajorVerNum, identity.wMinorVerNum,
                            identity.lcid, identity.syskind));
}

}  // namespace

HRESULT ComServer::GetClassObject(REFCLSID clsid, REFIID iid, void** out) const {
    return Try(out, [&] {
        const auto found = std::ranges::find_if(
            classes, [&](const ServerClass& candidate) { return candidate.clsid == clsid; });
        Require(found != classes.end(), CLASS_E_CLASSNOTAVAILABLE);
        return QueryForCaller(MakeCom<ClassFactory>(found->create), iid);
    });
}

void ComServer::Register() const {
    const ScriptVariables variables = VariablesOf(*this);
    RegisterScript(LoadScript(appIdScript), variables);
    for (const ServerClass& served : classes) {
        RegisterScript(LoadScript(served.script), variables);
        if (served.safeForScripting) {
            RegistryKey::ClassesRoot()
                .Create(L"CLSID\\" + GuidText(served.clsid))
                .Create(kSafeForScriptingKey);
        }
    }
    Check(RegisterTypeLib(LoadModuleTypeLibrary().get(), GetModulePath().data(), nullptr));
}

void ComServer::Unregister() const {
    const ScriptVariables variables = VariablesOf(*this);
    for (const ServerClass& served : classes)
        UnregisterScript(LoadScript(served.script), variables);
    UnregisterTypeLibrary();
    UnregisterScript(LoadScript(appIdScript), variables);
}

}  // namespace quillbox

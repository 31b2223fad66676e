#include "platform/com_server.h"

#include <algorithm>

#include "platform/code_page.h"
#include "platform/owners.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/variant.h"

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

TLIBATTR IdentityOf(ITypeLib& library) {
    TLIBATTR* attributes = nullptr;
    Check(library.GetLibAttr(&attributes));
    const TLIBATTR identity = *attributes;
    library.ReleaseTLibAttr(attributes);
    return identity;
}

std::wstring LibraryKeyOf(const TLIBATTR& identity) {
    return L"TypeLib\\" + GuidText(identity.guid);
}

std::wstring VersionKeyOf(const TLIBATTR& identity) {
    return LibraryKeyOf(identity) + L"\\" + std::to_wstring(identity.wMajorVerNum) + L"." +
           std::to_wstring(identity.wMinorVerNum);
}

std::wstring LocaleKeyOf(const TLIBATTR& identity) {
    wchar_t locale[16];
    swprintf(locale, std::size(locale), L"%lx", identity.lcid);
    return locale;
}

// Below the version key: the module of one architecture.
std::wstring PlatformKeyOf(const TLIBATTR& identity) {
    return LocaleKeyOf(identity) + (identity.syskind == SYS_WIN64 ? L"\\win64" : L"\\win32");
}

// The keys that RegisterTypeLib writes for the library itself, and none for its interfaces.
void RegisterLibraryAlone(ITypeLib& library) {
    const TLIBATTR identity = IdentityOf(library);
    Bstr name, documentation;
    Check(library.GetDocumentation(-1, name.put(), documentation.put(), nullptr, nullptr));
    const RegistryKey version = RegistryKey::ClassesRoot().Create(VersionKeyOf(identity));
    version.SetDefault(documentation.str().empty() ? name.str() : documentation.str());
    version.Create(PlatformKeyOf(identity)).SetDefault(GetModulePath());
    version.Create(L"FLAGS").SetDefault(std::to_wstring(identity.wLibFlags));
    const std::wstring module = GetModulePath();
    version.Create(L"HELPDIR").SetDefault(module.substr(0, module.find_last_of(L'\\')));
}

void UnregisterTypeLibrary(bool withInterfaces) {
    const ComPtr<ITypeLib> library = LoadModuleTypeLibrary();
    const TLIBATTR identity = IdentityOf(*library);
    const RegistryKey root = RegistryKey::ClassesRoot();
    // Unregistering a library that is not registered would count as a failure.
    if (!root.Open(LibraryKeyOf(identity))) return;
    if (withInterfaces) {
        Check(UnRegisterTypeLib(identity.guid, identity.wMajorVerNum, identity.wMinorVerNum,
                                identity.lcid, identity.syskind));
        return;
    }
    // Both registry views see one TypeLib key, where the module of the other architecture may stand
    // beside this one's: the keys that they share go with the last of them.
    const std::wstring version = VersionKeyOf(identity);
    const std::wstring locale = version + L"\\" + LocaleKeyOf(identity);
    root.DeleteTree(version + L"\\" + PlatformKeyOf(identity));
    if (root.Open(locale).SubkeyNames().empty()) root.DeleteTree(locale);
    const auto isShared = [](const std::wstring& name) {
        return _wcsicmp(name.c_str(), L"FLAGS") == 0 || _wcsicmp(name.c_str(), L"HELPDIR") == 0;
    };
    if (std::ranges::all_of(root.Open(version).SubkeyNames(), isShared)) root.DeleteTree(version);
    if (root.Open(LibraryKeyOf(identity)).SubkeyNames().empty()) {
        root.DeleteTree(LibraryKeyOf(identity));
    }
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
    const ComPtr<ITypeLib> library = LoadModuleTypeLibrary();
    if (libraryRegistersInterfaces) {
        Check(RegisterTypeLib(library.get(), GetModulePath().data(), nullptr));
    } else {
        RegisterLibraryAlone(*library);
    }
}

void ComServer::Unregister() const {
    const ScriptVariables variables = VariablesOf(*this);
    for (const ServerClass& served : classes)
        UnregisterScript(LoadScript(served.script), variables);
    UnregisterTypeLibrary(libraryRegistersInterfaces);
    UnregisterScript(LoadScript(appIdScript), variables);
}

}  // namespace quillbox

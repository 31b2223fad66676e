#include "module/uninstall.h"

#include "common/archives.h"
#include "common/files.h"
#include "common/paths.h"
#include "host/associations.h"
#include "host/manager.h"
#include "platform/registry.h"

namespace quillbox {
namespace {

// A format that does not convert to text ends the uninstall with that failure, as a failed
// association does, so the registration stays for another try.
void RemoveAssociations() {
    const ComPtr<IManager> manager = GetManager();
    SafeArray formats;
    Check(manager->get_AvailableFormats(formats.put()));
    Require(formats);
    for (const wchar_t* target : kShellTargets) manager->put_AssociatedWith(Bstr(target).get(), 0);
    for (const VARIANT& element : ListElements(formats.get())) {
        Variant format;
        Check(VariantChangeType(&format, const_cast<VARIANT*>(&element), 0, VT_BSTR));
        Check(manager->put_AssociatedWith(format.bstrVal, 0));
    }
}

}  // namespace

void RemoveAssociationsAndSettings() {
    RemoveAssociations();
    for (const wchar_t* key : {L"Quillbox.Plugin", L"Quillbox"}) {
        RegistryKey::ClassesRoot().DeleteTree(key);
    }
    // One by one, because the shell gives up at the first that does not exist.
    for (const wchar_t* folder : {L"libget", L"pbd"}) {
        ShellDelete(JoinPath(GetModuleFolder(), folder), true);
    }
}

}  // namespace quillbox

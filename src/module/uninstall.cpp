#include "module/uninstall.h"

#include "common/archives.h"
#include "common/files.h"
#include "common/paths.h"
#include "host/associations.h"
#include "host/manager.h"
#include "platform/registry.h"

namespace quillbox {
namespace {

void RemoveAssociations() {
    const ComPtr<IManager> manager = GetManager();
    const std::vector<std::wstring> formats = AvailableFormats(*manager);
    for (const wchar_t* target : kShellTargets) manager->put_AssociatedWith(Bstr(target).get(), 0);
    for (const auto& format : formats) Check(manager->put_AssociatedWith(Bstr(format).get(), 0));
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

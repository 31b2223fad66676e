// Chooses a command of the menu for this program's own file, as Explorer does, but without any
// window, and prints the result in hexadecimal. The menu's code is linked into the program, so the
// command is handed over in the program's own folder:
//   handover_invoke VERB
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "contextmenu/shell_context_menu.h"
#include "platform/com_ptr.h"
#include "platform/owners.h"

namespace quillbox {
namespace {

HRESULT Invoke(const std::wstring& verb) {
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return E_FAIL;
    PIDLIST_ABSOLUTE parsed = nullptr;
    if (const HRESULT result = SHParseDisplayName(self, nullptr, &parsed, 0, nullptr);
        FAILED(result)) {
        return result;
    }
    const IdList item(parsed);
    ComPtr<IShellFolder> parent;
    PCUITEMID_CHILD child = nullptr;
    HRESULT result = SHBindToParent(item.get(), IID_PPV_ARGS(parent.put()), &child);
    ComPtr<IDataObject> data;
    if (SUCCEEDED(result)) {
        result = parent->GetUIObjectOf(nullptr, 1, &child, IID_IDataObject, nullptr,
                                       reinterpret_cast<void**>(data.put()));
    }
    if (FAILED(result)) return result;
    const auto menu = MakeCom<ShellContextMenu>();
    if (const HRESULT init = menu->Initialize(nullptr, data.get(), nullptr); FAILED(init)) {
        return init;
    }
    const std::string ansiVerb(verb.begin(), verb.end());
    CMINVOKECOMMANDINFO info{
        .cbSize = sizeof info, .fMask = CMIC_MASK_FLAG_NO_UI, .lpVerb = ansiVerb.c_str()};
    return menu->InvokeCommand(&info);
}

}  // namespace
}  // namespace quillbox

int wmain(int count, wchar_t** arguments) {
    if (count != 2) return 2;
    const quillbox::OleScope ole;
    std::printf("%08lX\n", static_cast<unsigned long>(quillbox::Invoke(arguments[1])));
    return 0;
}

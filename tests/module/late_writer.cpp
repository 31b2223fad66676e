// A process whose cache files come late, after what another process did meanwhile: it lists an
// archive folder while the loader's lock keeps its writer threads from starting, says "listed",
// and lets them go once the named event is set. It ends when both modules can unload, every file
// written, and says "written".
//   late_writer <archive> <event>

#include <cstdio>

#include "module/archive_folder.h"
#include "platform/module.h"
#include "platform/owners.h"
#include "support/wait.h"

namespace quillbox {
namespace {

bool Unloadable(const wchar_t* module) {
    const HMODULE loaded = GetModuleHandleW(module);
    return !loaded || FindExport<HRESULT WINAPI()>(loaded, "DllCanUnloadNow")() == S_OK;
}

void Say(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

}  // namespace
}  // namespace quillbox

int wmain(int argc, wchar_t** argv) {
    using namespace quillbox;
    if (argc < 3) return 2;
    const OleScope ole;
    const Handle go(OpenEventW(SYNCHRONIZE, FALSE, argv[2]));
    if (!go) return 3;
    const HRESULT result = Try([&] {
        {
            const LoaderHeld held;
            ListArchiveFolder(argv[1]);
            Say("listed");
            Require(WaitForSingleObject(go.get(), 60'000) == WAIT_OBJECT_0);
        }
        Require(WaitUntil(
            [] { return Unloadable(L"Quillbox.qbx") && Unloadable(L"PackerBridge.qbp"); }, 30'000));
    });
    Say(FAILED(result) ? "failed" : "written");
    return FAILED(result) ? 1 : 0;
}

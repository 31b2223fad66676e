// A client that does what Explorer has COM do all day: it creates the Manager, opens and lists an
// archive, lets go of everything and has COM free the idle modules, round after round.
//   module_cycler <archive> <rounds>
// It ends with 0 when every round unloaded every module and the process's free TLS slots did not
// grow fewer after the first round, and says how many there were.

#include <cstdio>
#include <vector>

#include "interfaces/contract.h"
#include "platform/com_ptr.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

constexpr const wchar_t* kModules[] = {L"Quillbox.qbx", L"PackerBridge.qbp", L"SevenArc.dll"};

// Takes every free slot, then gives them all back.
size_t CountFreeTlsSlots() {
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(slot);
    for (const DWORD slot : taken) TlsFree(slot);
    return taken.size();
}

const wchar_t* LoadedModule() {
    for (const wchar_t* module : kModules) {
        if (GetModuleHandleW(module)) return module;
    }
    return nullptr;
}

// A module that writes a cache file stays until the write is done.
bool FreeModules() {
    const ULONGLONG end = GetTickCount64() + 30'000;
    for (;;) {
        CoFreeUnusedLibrariesEx(0, 0);
        if (!LoadedModule()) return true;
        if (GetTickCount64() > end) return false;
        Sleep(1);
    }
}

int Cycle(const wchar_t* path, int rounds) {
    size_t first = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            const auto manager = CreateInstance<IManager>(CLSID_Manager);
            ComPtr<IArchive> archive;
            Check(manager->Open(Bstr(path).get(), archive.put()));
            SafeArray entries;
            Check(archive->Enumerate(Bstr(L"").get(), 0, entries.put()));
            if (!entries || entries.get()->rgsabound[0].cElements == 0) {
                std::printf("round %d listed nothing\n", round);
                return 2;
            }
        }
        if (!FreeModules()) {
            std::printf("round %d: %ls stays loaded\n", round, LoadedModule());
            return 2;
        }
        if (round == 0) first = CountFreeTlsSlots();
    }
    const size_t last = CountFreeTlsSlots();
    std::printf("free TLS slots after the first round %zu, after round %d %zu\n", first, rounds,
                last);
    return last >= first ? 0 : 1;
}

}  // namespace
}  // namespace quillbox

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const quillbox::OleScope ole;
    int result = 2;
    const HRESULT failure =
        quillbox::Try([&] { result = quillbox::Cycle(argv[1], _wtoi(argv[2])); });
    if (FAILED(failure)) std::printf("failed with 0x%08lX\n", failure);
    std::fflush(stdout);
    return result;
}

// A short-lived program, such as a script or a program's file dialog: it lists an archive folder
// and ends at once, while the listing's cache files are still being written.
//   exit_during_write <archive> [at-once]
// It waits until it sees a cache file being written, and then says "writing". With "at-once" it
// holds the archive, which each writer then fails to open, and ends as soon as it has the listing.

#include <cstdio>

#include "common/files.h"
#include "common/paths.h"
#include "module/archive_folder.h"
#include "platform/owners.h"

namespace quillbox {
namespace {

bool IsCacheFileBeingWritten() {
    for (const wchar_t* cache : {L"QW\\fic", L"PKB\\fic"}) {
        const std::wstring folder = JoinPath(GetTempFolder(), cache);
        for (const FolderEntry& day : ListFolder(folder)) {
            if (!ListFolder(JoinPath(folder, day.name), L"*.tmp").empty()) return true;
        }
    }
    return false;
}

bool ListFolderAndCatchTheWrite(const std::wstring& archive, bool atOnce) {
    const ComPtr<IEnumIDList> items = EnumerateArchiveFolder(archive);
    IdList item;
    Check(items->Next(1, item.put(), nullptr));
    if (atOnce) {
        // Each writer finds the archive held, and stops with an error.
        static const Handle held(
            CreateFileW(archive.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        return false;
    }
    // The listing is there; its files follow on the modules' own threads.
    const ULONGLONG end = GetTickCount64() + 10'000;
    while (GetTickCount64() < end) {
        if (IsCacheFileBeingWritten()) return true;
    }
    return false;
}

}  // namespace
}  // namespace quillbox

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const bool atOnce = argc > 2 && std::wstring_view(argv[2]) == L"at-once";
    const quillbox::OleScope ole;
    bool writing = false;
    const HRESULT result =
        quillbox::Try([&] { writing = quillbox::ListFolderAndCatchTheWrite(argv[1], atOnce); });
    std::printf("%s\n", FAILED(result) ? "failed" : writing ? "writing" : "written");
    std::fflush(stdout);
    return FAILED(result) ? 1 : 0;
}

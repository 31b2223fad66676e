// Times a copy of entries out of an archive folder: the drop list asked of the data object of every
// entry at the archive's root, which extracts them all, against one start of the helper process
// that the extraction runs in.
//
//     copy_bench ARCHIVE MODULE [ROUNDS]   prints "entries N files N copy S helper S", medians in
//                                          seconds of ROUNDS rounds (3)

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com_object.h"
#include "platform/owners.h"
#include "platform/process.h"
#include "platform/storage_medium.h"
#include "timing.h"

using namespace quillbox;

namespace {

// The archive folder's own class, which the data object comes from.
constexpr CLSID kCompressedFolder = {
    0x17AD9C98, 0xED47, 0x407B, {0xBE, 0x36, 0x9B, 0xD5, 0x44, 0x78, 0x4B, 0x05}};

// The selection of every entry at the root, as Explorer has it for Ctrl+A and Ctrl+C.
ComPtr<IDataObject> SelectAll(const std::wstring& archive, size_t& count) {
    IdList archiveList;
    Check(SHParseDisplayName(archive.c_str(), nullptr, archiveList.put(), 0, nullptr));
    const auto folder = CreateInstance<IShellFolder>(kCompressedFolder);
    Check(Query<IPersistFolder>(folder)->Initialize(archiveList.get()));
    ComPtr<IEnumIDList> items;
    Check(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.put()));
    std::vector<IdList> lists;
    for (IdList item; items->Next(1, item.put(), nullptr) == S_OK;)
        lists.emplace_back(item.release());
    std::vector<LPCITEMIDLIST> children;
    for (const IdList& list : lists) children.push_back(list.get());
    count = children.size();
    ComPtr<IDataObject> data;
    Check(folder->GetUIObjectOf(nullptr, children.size(), children.data(), IID_IDataObject, nullptr,
                                reinterpret_cast<void**>(data.put())));
    return data;
}

// The paste: the drop list, after which every file must be there.
size_t Copy(IDataObject& data) {
    auto medium = GetGlobalData(data, CF_HDROP);
    Require(medium.has_value());
    const auto drop = static_cast<HDROP>(medium->hGlobal);
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    size_t files = 0;
    for (UINT index = 0; index < count; ++index) {
        wchar_t path[MAX_PATH * 4];
        if (DragQueryFileW(drop, index, path, std::size(path)) &&
            GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
            ++files;
        }
    }
    return files;
}

// rundll32 with the module and no command: what every operation of the helper process costs first.
void StartHelper(const std::wstring& module) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const size_t slash = module.find_last_of(L'\\');
    WaitForProcess(StartProcess({
        .program = std::wstring(system) + L"\\rundll32.exe",
        .commandLine = L"rundll32.exe " + module.substr(slash + 1) + L",RunDllMain ",
        .currentFolder = module.substr(0, slash),
    }));
}

void Run(const std::wstring& archive, const std::wstring& module, int rounds) {
    std::vector<double> copies, helpers;
    size_t entries = 0, files = 0;
    for (int round = 0; round < rounds; ++round) {
        // A new selection each time, as each copy has its own temporary folder.
        const ComPtr<IDataObject> data = SelectAll(archive, entries);
        copies.push_back(SecondsOf([&] { files = Copy(*data); }));
        helpers.push_back(SecondsOf([&] { StartHelper(module); }));
    }
    wchar_t line[200];
    swprintf(line, std::size(line), L"entries %zu files %zu copy %.6f helper %.6f\n", entries,
             files, Median(copies), Median(helpers));
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes.data(), size, nullptr, nullptr);
    std::fputs(bytes.c_str(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const OleScope ole;
    const int rounds = argc == 4 ? _wtoi(argv[3]) : 3;
    if (argc < 3 || argc > 4 || rounds < 1) {
        std::fputs("usage: copy_bench ARCHIVE MODULE [ROUNDS]\n", stderr);
        return 2;
    }
    const HRESULT result = Entry([&] { Run(argv[1], argv[2], rounds); });
    if (FAILED(result)) std::fprintf(stderr, "copy_bench: failed with 0x%08lX\n", result);
    return FAILED(result) ? 1 : 0;
}

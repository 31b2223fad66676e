// What the lifetime tests and their programs do as Explorer or a file dialog would.
#pragma once

#include <shlobj.h>

#include <string>

#include "interfaces/contract.h"
#include "platform/com_ptr.h"
#include "platform/owners.h"

namespace quillbox {

// The items of the archive's root, in a folder of its own.
inline ComPtr<IEnumIDList> EnumerateArchiveFolder(const std::wstring& archive) {
    const auto folder = CreateInstance<IShellFolder>(CLSID_CompressedFolder);
    IdList pidl;
    Check(SHParseDisplayName(archive.c_str(), nullptr, pidl.put(), 0, nullptr));
    Check(Query<IPersistFolder>(folder)->Initialize(pidl.get()));
    ComPtr<IEnumIDList> items;
    Check(folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.put()));
    return items;
}

// Lists the archive in a folder of its own, and lets go of it.
inline void ListArchiveFolder(const std::wstring& archive) {
    const ComPtr<IEnumIDList> items = EnumerateArchiveFolder(archive);
    for (IdList item; items->Next(1, item.put(), nullptr) == S_OK;) item.reset();
}

}  // namespace quillbox

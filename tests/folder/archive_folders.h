// An archive folder as Explorer reaches it: by the archive's ID list, and its objects for a
// selection of entries named by their paths relative to the folder.
#pragma once

#include <shlobj.h>

#include <string>
#include <vector>

#include "folder/compressed_folder.h"
#include "folder/entry_ids.h"
#include "platform/com_ptr.h"
#include "platform/owners.h"

namespace quillbox {

inline IdList PidlOf(const std::wstring& path) {
    IdList list;
    Check(SHParseDisplayName(path.c_str(), nullptr, list.put(), 0, nullptr));
    return list;
}

// The folder of the archive, or of a folder inside it.
inline ComPtr<IShellFolder2> OpenFolder(const std::wstring& archive,
                                        const std::wstring& inner = {}) {
    const auto folder = CreateInstance<IShellFolder2>(CLSID_CompressedFolder);
    Check(Query<IPersistFolder>(folder)->Initialize(PidlOf(archive).get()));
    if (inner.empty()) return folder;
    ComPtr<IShellFolder2> child;
    Check(folder->BindToObject(PathToPidl(inner).get(), nullptr, IID_PPV_ARGS(child.put())));
    return child;
}

template <class I>
ComPtr<I> UIObject(IShellFolder& folder, const std::vector<std::wstring>& names) {
    std::vector<IdList> owned;
    std::vector<LPCITEMIDLIST> lists;
    for (const std::wstring& name : names) {
        owned.push_back(PathToPidl(name));
        lists.push_back(owned.back().get());
    }
    ComPtr<I> object;
    Check(folder.GetUIObjectOf(nullptr, lists.size(), lists.data(), __uuidof(I), nullptr,
                               reinterpret_cast<void**>(object.put())));
    return object;
}

}  // namespace quillbox

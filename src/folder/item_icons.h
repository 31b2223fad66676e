// The icon and the info tip of an entry, as if it were a file or folder of that name on disk.
#pragma once

#include "folder/compressed_folder.h"

namespace quillbox {

// Asks the shell about an entry as about a file or folder of its name that need not exist: by its
// extension and the attributes alone, since a whole name too long for the shell gets no answer.
// SHGFI_USEFILEATTRIBUTES is added to `query`; false when the shell found nothing.
bool EntryFileInfo(std::wstring_view name, DWORD attributes, UINT query, SHFILEINFOW& information);

class ItemExtractIcon : public ComObject<IExtractIconW, IExtractIconA>, public FolderItemObject {
public:
    STDMETHODIMP GetIconLocation(UINT flags, LPWSTR file, UINT size, int* index,
                                 UINT* flagsOut) override;
    STDMETHODIMP Extract(LPCWSTR file, UINT index, HICON* large, HICON* small, UINT sizes) override;
    STDMETHODIMP GetIconLocation(UINT flags, LPSTR file, UINT size, int* index,
                                 UINT* flagsOut) override;
    STDMETHODIMP Extract(LPCSTR file, UINT index, HICON* large, HICON* small, UINT sizes) override;

private:
    // The entry's name relative to the folder, and the attribute for the shell's lookups.
    std::pair<std::wstring, DWORD> Entry() const;
};

class ItemQueryInfo : public ComObject<IQueryInfo>, public FolderItemObject {
public:
    STDMETHODIMP GetInfoTip(DWORD flags, LPWSTR* text) override;
    STDMETHODIMP GetInfoFlags(DWORD* flags) override;
};

// The nine texts of a record in the lines of the info tip.
std::wstring FormatInfoTip(const EntryRecord& record);

}  // namespace quillbox

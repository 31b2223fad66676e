// Files dropped on an archive folder: packed into the folder shown or into a folder entry, or
// handed to a program entry as its arguments.
#pragma once

#include <string>
#include <vector>

#include "folder/compressed_folder.h"

namespace quillbox {

// The effect of dragging these paths over the target path, before the archive is asked: none when
// one of them lies inside the other, else a copy, or a move with Shift, Ctrl or Alt.
DWORD DragEffect(const std::vector<std::wstring>& sources, const std::wstring& target,
                 DWORD keyState);

// Dropped paths grouped by their folder, in the order of each folder's first path.
struct SourceFolder {
    std::wstring folder;
    std::vector<std::wstring> names;
};
std::vector<SourceFolder> GroupBySourceFolder(const std::vector<std::wstring>& paths);

// The paths whose name another one has too, ignoring case as the file system does: in one folder of
// the archive they would be one entry.
std::vector<std::wstring> PathsOfOneName(const std::vector<std::wstring>& paths);

// What is handed to a program: each path after a blank, in quotes when it holds one.
std::wstring ProgramParameters(const std::vector<std::wstring>& paths);

class FolderDropTarget final : public ComObject<IDropTarget>, public FolderItemObject {
public:
    STDMETHODIMP DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
    STDMETHODIMP DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
    STDMETHODIMP DragLeave() override;
    STDMETHODIMP Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;

private:
    HRESULT Over(DWORD keyState, DWORD& effect);
    bool IsExecutableTarget();
    // The target entry's path relative to the folder; empty for the folder itself.
    std::wstring TargetEntry() const;
    std::wstring TargetPath() const;
    HRESULT StartProgram(const std::vector<std::wstring>& paths);
    // S_FALSE when the user chose to keep the entries that the files would replace.
    HRESULT Compress(const std::vector<std::wstring>& paths, DWORD effect);
    // Whether the listing holds the dropped file or folder, with all that it holds, at the entry.
    bool Holds(const Listing& listing, const std::wstring& entry, const std::wstring& path,
               bool replaced) const;
    HWND OwnerWindow();
    void ReportEffect(DWORD effect);

    ComPtr<IDataObject> data_;
    std::vector<std::wstring> sources_;
};

}  // namespace quillbox

// The entries of a selection as the shell takes them: on the clipboard, in a drag, and as files in
// a temporary folder once someone really asks for files.
#pragma once

#include <string>
#include <vector>

#include "folder/compressed_folder.h"
#include "folder/data_object_base.h"

namespace quillbox {

// Where entries are extracted to, under the temporary folder.
inline constexpr wchar_t kExtractionFolder[] = L"QW\\temp";
// The format that names the entries by their path through the archive file.
inline constexpr wchar_t kSourceFilesFormat[] = L"Quillbox.CompressedFolder.SourceFiles";

CLIPFORMAT RegisteredFormat(const wchar_t* name);

// The name of the folder of an hour: day of the year and hour, "%03d%02d".
std::wstring HourFolderName(const SYSTEMTIME& time);
// Whether a purge at that time keeps the entry of that name: only the folders of this hour and the
// last one stay.
bool IsKeptByPurge(const std::wstring& name, const SYSTEMTIME& now);

// A new folder of its own below `parent`, named by the tick count in eight hexadecimal digits,
// counting on from it while the name is taken. Throws when none can be made.
std::wstring MakeTickFolder(const std::wstring& parent);
// The same name, chosen while nothing of that name exists, and left for the caller to create; by
// then another process may have taken it.
std::wstring NameTickFolder(const std::wstring& parent);

// The path of an entry extracted into `folder`; throws when the name would lead out of it.
std::wstring PathInside(const std::wstring& folder, const std::wstring& name);

// Names for a message, one a line; beyond the first few, an ellipsis.
std::wstring NameLines(const std::vector<std::wstring>& names);

// The OperationFlags of an extraction: quiet for a small total, progress as the plug-in decides for
// a large one or one holding a folder (a total of -1).
LONG ExtractionFlags(int64_t total);

class ItemDataObject final : public DataObjectBase, public FolderItemObject {
public:
    ItemDataObject();

    void SetFolder(CompressedFolder* folder) override;
    void AddItem(LPCITEMIDLIST list) override;

    STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;

    // An object made for a menu command extracts even while a mouse button is down.
    void SetCommand() { command_ = true; }
    const std::wstring& GetTempFolder() const { return tempFolder_; }
    const std::vector<std::wstring>& GetNames() const { return names_; }

protected:
    HRESULT EnsureFormats() override;
    HRESULT OnGetData(const FORMATETC& format) override;

private:
    void RenderFormats();
    std::string MakeIdListArray() const;
    std::string MakeFileDescriptors() const;
    HRESULT ExtractToTemp();
    // CF_HDROP: the entries' paths in the temp folder.
    void StoreTempPaths(POINT point);
    // The selected names, or the entries within them, that the extraction made whole.
    std::vector<std::wstring> SeenExtracted(const Listing& listing) const;
    void MoveOut();

    std::wstring tempFolder_;
    std::vector<std::wstring> names_;
    bool extracted_ = false;
    // What a move may take out of the archive.
    std::vector<std::wstring> seen_;
    // The temp folder is made by the first extraction; until then it is only a name.
    bool tempCreated_ = false;
    bool command_ = false;
    bool rendered_ = false;
};

// Sends the entries of the temporary folders that no longer count to the recycle bin.
void PurgeTempFolders();

// The paths of the entries that the data object has on disk, extracting them when needed.
std::vector<std::wstring> GetExtractedPaths(IDataObject& data);

}  // namespace quillbox

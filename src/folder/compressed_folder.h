// The shell folder of an archive: its root or any folder inside it.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "folder/archive_cache.h"
#include "folder/shell_interfaces.h"
#include "interfaces/contract.h"
#include "platform/com_object.h"
#include "platform/owners.h"

namespace quillbox {

class FolderView;

class CompressedFolder : public ComObject<IPersistFolder3, IShellFolder2, IShellIcon> {
public:
    CompressedFolder() = default;
    ~CompressedFolder() override;

    // IPersistFolder3
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE list) override;
    STDMETHODIMP GetCurFolder(PIDLIST_ABSOLUTE* out) override;
    STDMETHODIMP InitializeEx(IBindCtx* context, PCIDLIST_ABSOLUTE root,
                              const PERSIST_FOLDER_TARGET_INFO* target) override;
    STDMETHODIMP GetFolderTargetInfo(PERSIST_FOLDER_TARGET_INFO* out) override;

    // IShellFolder2
    STDMETHODIMP ParseDisplayName(HWND window, IBindCtx* context, LPWSTR name, ULONG* eaten,
                                  PIDLIST_RELATIVE* out, ULONG* attributes) override;
    STDMETHODIMP EnumObjects(HWND window, SHCONTF flags, IEnumIDList** out) override;
    STDMETHODIMP BindToObject(PCUIDLIST_RELATIVE list, IBindCtx* context, REFIID iid,
                              void** out) override;
    STDMETHODIMP BindToStorage(PCUIDLIST_RELATIVE list, IBindCtx* context, REFIID iid,
                               void** out) override;
    STDMETHODIMP CompareIDs(LPARAM parameter, PCUIDLIST_RELATIVE first,
                            PCUIDLIST_RELATIVE second) override;
    STDMETHODIMP CreateViewObject(HWND owner, REFIID iid, void** out) override;
    STDMETHODIMP GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY lists,
                                 SFGAOF* attributes) override;
    STDMETHODIMP GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY lists, REFIID iid,
                               UINT* reserved, void** out) override;
    STDMETHODIMP GetDisplayNameOf(PCUITEMID_CHILD list, SHGDNF flags, STRRET* out) override;
    STDMETHODIMP SetNameOf(HWND window, PCUITEMID_CHILD list, LPCWSTR name, SHGDNF flags,
                           PITEMID_CHILD* out) override;
    STDMETHODIMP GetDefaultSearchGUID(GUID* out) override;
    STDMETHODIMP EnumSearches(IEnumExtraSearch** out) override;
    STDMETHODIMP GetDefaultColumn(DWORD reserved, ULONG* sort, ULONG* display) override;
    STDMETHODIMP GetDefaultColumnState(UINT column, SHCOLSTATEF* out) override;
    STDMETHODIMP GetDetailsEx(PCUITEMID_CHILD list, const SHCOLUMNID* key, VARIANT* out) override;
    STDMETHODIMP GetDetailsOf(PCUITEMID_CHILD list, UINT column, SHELLDETAILS* out) override;
    STDMETHODIMP MapColumnToSCID(UINT column, SHCOLUMNID* out) override;

    // IShellIcon
    STDMETHODIMP GetIconOf(PCUITEMID_CHILD list, UINT flags, int* index) override;

    // For the objects that the folder hands out. GetArchive is never null: an archive that no
    // plug-in opens answers every call with E_FAIL, and is asked again next time.
    ComPtr<IArchive> GetArchive();
    std::wstring GetInnerPath() const { return innerPath_; }
    std::wstring GetArchivePath() const { return archivePath_; }
    std::wstring GetFullPath() const;
    IdList GetFullPidl() const;
    void InvalidateListing();
    std::shared_ptr<const Listing> GetListing(bool retryFailed = false) const;
    // The record of a path or list relative to this folder; the empty record when it is unknown.
    const EntryRecord& FindEntryRecord(const Listing& listing, const std::wstring& path) const;
    const EntryRecord& FindEntryRecordForPidl(const Listing& listing, LPCITEMIDLIST list) const;
    // The same for the listing that the caller holds, answered from the last two items asked
    // about while they are the same lists in the same listing.
    const EntryRecord& FindEntryRecordForPidl(const std::shared_ptr<const Listing>& listing,
                                              LPCITEMIDLIST list) const;

    // The view holds the folder; the folder only knows the view while it lives.
    void SetView(FolderView* view);
    void ForgetView(FolderView* view);
    HRESULT RefreshView();
    // Null while the folder has no view.
    ComPtr<FolderView> GetView();

private:
    // The last items asked about: the shell asks for every column of one item before the next,
    // and sorts by comparing one item with several others in a row.
    struct LastItems {
        struct Item {
            // The list's bytes with its terminator; none when empty.
            std::array<BYTE, 256> id;
            size_t idSize = 0;
            const EntryRecord* record = nullptr;
        };
        // Taken by the thread that reads or writes the rest; another one meanwhile looks up.
        std::atomic_flag busy;
        // The listing that every item was found in. Weak, so that a discarded listing is not kept;
        // its control block is, so that no later listing can take its place unnoticed.
        std::weak_ptr<const Listing> listing;
        std::array<Item, 2> items;
        // The item to be replaced next: the one that was not used last.
        size_t older = 0;
    };

    void InitializeFrom(LPCITEMIDLIST list);
    void SetInnerPath(std::wstring_view innerPath);
    std::wstring JoinInner(const std::wstring& relative) const;
    void ForgetLastItems() const;

    IdList archivePidl_;
    std::wstring archivePath_;
    std::wstring innerPath_;
    ComPtr<IManager> manager_;
    std::mutex archiveMutex_;
    ComPtr<IArchive> archive_;
    std::shared_ptr<ArchiveCache> cache_;
    std::mutex viewMutex_;
    FolderView* view_ = nullptr;
    mutable LastItems lastItems_;
};

// The base of the objects that the folder hands out for a selection of its children.
class FolderItemObject {
public:
    virtual ~FolderItemObject() = default;

    virtual void SetFolder(CompressedFolder* folder) { folder_ = folder; }
    virtual void AddItem(LPCITEMIDLIST list);

protected:
    ComPtr<CompressedFolder> folder_;
    std::vector<IdList> items_;
};

}  // namespace quillbox

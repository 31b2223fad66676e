// An archive read and changed through one archiver definition: its DLL or its program.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/cache_files.h"
#include "interfaces/contract.h"
#include "packerbridge/archiver_library.h"
#include "packerbridge/definition.h"
#include "packerbridge/file_info.h"
#include "platform/dual_object.h"

namespace quillbox {

class CacheFileChanges;

// One listing of the archive. It does not change once made, so that a reader keeps the one it
// has while another thread loads the next.
struct Listing {
    // Paths that differ only in case are one, as they are on disk.
    struct PathHash {
        size_t operator()(std::wstring_view path) const;
    };
    struct PathEqual {
        bool operator()(std::wstring_view left, std::wstring_view right) const;
    };
    // Its keys are the entries' own Paths and parts of them, which live as long as the listing.
    template <class Value>
    using PathMap = std::unordered_map<std::wstring_view, Value, PathHash, PathEqual>;

    // Entries whose raw names would write outside the destination, or anywhere but their
    // Path: those kept, those that a later entry of the same Path replaced, and those that stand
    // for the root (Path ""). The raw name has backslashes and no trailing one.
    struct UnsafeName {
        std::wstring path;
        std::wstring rawName;
        // Only the beginning of the raw name is known: the archiver did not give the rest.
        bool cut = false;
    };

    // In the order of the list. An entry handed out holds them, not the listing.
    std::shared_ptr<const EntryStore> entries;
    // Whether unsafe names beside those of the entries were lost, which a record cannot carry.
    bool unsafeBeyondEntries = false;
    // Entries left out because their names do not fit a record or do not convert: the best
    // form of their paths. An operation that covers one cannot name it, and fails.
    std::vector<std::wstring> unnamed;

    // `lost`: unsafe names beside those of the entries.
    static std::shared_ptr<const Listing> Make(EntryStore entries,
                                               std::vector<std::wstring> unnamed = {},
                                               std::vector<UnsafeName> lost = {});

    size_t size() const { return entries->size(); }
    // The entry's object for the host.
    ComPtr<CompressedFileInfo> Entry(size_t index) const;
    // The index of the entry at `path`, or PathIndex::npos.
    size_t Find(std::wstring_view path) const;
    // The entries directly inside a folder ("" is the root), or null when it has none.
    const std::vector<size_t>* Children(std::wstring_view folder) const;
    // The depth of the deepest entry below a folder, 1 for its direct children, 0 for none.
    size_t Depth(std::wstring_view folder) const;
    // Whether an unsafe or unnamed entry is the entry at `path` or lies below it.
    bool CoversUnsafe(std::wstring_view path) const;
    // Whether an archiver told `name` (a name or a mask of a file list) may reach an unsafe
    // entry through its raw name: the name itself, or one below the folder part of a mask.
    bool NamesUnsafe(std::wstring_view name) const;
    bool CoversUnnamed(std::wstring_view path) const;

private:
    // What only a lookup or an operation needs, made at its first use: an open that only
    // enumerates never pays for it.
    struct Index {
        PathIndex byPath;
        PathMap<std::vector<size_t>> children;
        PathMap<size_t> depth;
        std::vector<UnsafeName> unsafe;
        // The raw names of `unsafe` in the form that names sent to the archiver are compared in.
        std::vector<std::wstring> unsafeForms;
    };
    const Index& index() const;

    std::vector<UnsafeName> lost_;
    mutable std::mutex indexMutex_;
    mutable std::unique_ptr<const Index> index_;
};

// Fails with E_FAIL, and leaves the names for the caller in the thread's error information: what a
// command asked for and cannot be seen to have got.
[[noreturn]] void FailNaming(const std::vector<std::wstring>& names);

// Creates the folder of the path with a trailing "_tmp", repeated while the name is taken, and
// returns its path.
std::wstring CreateWorkFolder(const std::wstring& path);

class Archive final : public DualObject<IArchive> {
public:
    // S_OK when the definition accepts the file, which need not exist yet.
    HRESULT OpenPath(const ArchiverDefinition& definition, const std::wstring& path);
    void SetOwner(IPlugin* owner) { owner_ = owner; }

    STDMETHODIMP get_Path(BSTR* value) override;
    STDMETHODIMP get_format(BSTR* value) override;
    STDMETHODIMP get_Plugin(IPlugin** value) override;
    STDMETHODIMP get_Support(LONG operation, LONG flags, LONG* availableFlags,
                             VARIANT_BOOL* value) override;
    STDMETHODIMP get_FileInfo(BSTR parentFolder, BSTR file, ICompressedFileInfo** value) override;
    STDMETHODIMP Enumerate(BSTR parentFolder, LONG flags, SAFEARRAY** result) override;
    STDMETHODIMP Decompress(BSTR inFolder, BSTR outFolder, SAFEARRAY* files, LONG flags) override;
    STDMETHODIMP Compress(BSTR inFolder, BSTR outFolder, SAFEARRAY* files, LONG flags) override;
    STDMETHODIMP Remove(BSTR inFolder, SAFEARRAY* files, LONG flags) override;
    STDMETHODIMP Rename(BSTR inFolder, BSTR currentName, BSTR newName, LONG flags) override;
    STDMETHODIMP Validate(LONG flags, VARIANT_BOOL* result) override;
    STDMETHODIMP Reconstruct(BSTR destPath, LONG flags) override;
    STDMETHODIMP MakeSFX(BSTR destPath, LONG flags) override;

private:
    struct FileList {
        std::vector<std::wstring> names;
        // The wildcard masks that stand for the levels below a folder, which is named itself.
        std::vector<std::wstring> masks;
        // Names and masks in the order of the list.
        std::vector<bool> isMask;
        void Add(std::wstring name, bool mask = false);
        std::wstring Text() const;
    };

    // What the definition offers: false when Support refuses the operation with these flags.
    bool IsSupported(LONG operation, LONG flags);

    // Throws E_FAIL when the section's library does not load.
    ArchiverEntries BindEntries(const std::wstring& section);

    std::shared_ptr<const Listing> LoadEntries();
    std::shared_ptr<const Listing> EnumerateEntries();
    // After a change to the archive: the listing goes, and its cache file with it, which may still
    // show the archive's size and time.
    void DiscardEntries();
    // Only the listing in memory.
    void ForgetEntries();
    std::wstring MakeCacheFileName() const;
    std::shared_ptr<const Listing> ReadListingCache(const std::wstring& cacheFile) const;
    // `since` was taken as the listing began.
    static void WriteListingCache(const std::wstring& cacheFile, const Listing& listing,
                                  const std::optional<ArchiveStamp>& listed,
                                  uint64_t listingStarted, const CacheFileChanges& since) noexcept;

    // Throws the failure of the run.
    void RunOperation(const std::wstring& section, const std::wstring& commandLine,
                      const std::wstring& folder);
    // Expands the section's command line and runs it.
    void Run(const std::wstring& section, CommandValues values, LONG flags,
             const std::wstring& folder);

    FileList PrepareFileList(const std::wstring& section, const std::wstring& base,
                             SAFEARRAY* files, const std::wstring& workFolder);
    void ListArchiveFiles(const Listing& listing, const std::wstring& name, bool autoRecursive,
                          bool useWildCard, FileList& list) const;
    void ListDiskFiles(const Listing& listing, const std::wstring& workFolder,
                       const std::wstring& name, bool autoRecursive, bool useWildCard,
                       FileList& list) const;
    static void AddMasks(FileList& list, const std::wstring& folder, size_t levels);
    // `onDisk`: the name of a file below the folder the archiver runs in.
    std::wstring ToArchiveName(const Listing& listing, std::wstring path,
                               bool onDisk = false) const;
    // Throws E_FAIL for a name that could change what the command does.
    void CheckNames(const std::wstring& section, const std::wstring& placeholder,
                    const std::vector<std::wstring>& names) const;
    void CheckNames(const std::wstring& section, const FileList& list) const {
        CheckNames(section, L"FILENAMES", list.names);
    }

    std::wstring path_;
    ArchiverDefinition definition_;
    ComPtr<IPlugin> owner_;

    // Held while a listing is loaded, so that two threads do not list at once.
    std::mutex listingMutex_;
    std::shared_ptr<const Listing> listing_;
    // The changes of the archive's cache file as `listing_` was begun.
    std::shared_ptr<const CacheFileChanges> listingSince_;
    uint64_t loadStamp_ = 0;
    std::mutex sectionsMutex_;
    std::map<std::wstring, ArchiverEntries> sections_;
};

}  // namespace quillbox

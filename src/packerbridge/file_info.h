// The entries of an archive as the archiver reported them, and the object through which the host
// reads one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "interfaces/contract.h"
#include "platform/dual_object.h"

namespace quillbox {

// What a record holds beside its texts.
struct FileInfoFields {
    uint32_t attributes = 0;
    int32_t originalSize = 0;
    int32_t compressedSize = 0;
    uint32_t crc = 0;
    float ratio = 0;
    double compressedTime = 0;
};

// The records of one listing, in the order of the list. All their texts share one buffer, and a
// raw name equal to the Path, or a method equal to the one before, is not stored again.
class EntryStore {
public:
    // The size of a record in the listing cache file.
    static constexpr size_t kRecordSize = 1728;
    // The longest texts that the record's fields hold, without their terminator.
    static constexpr size_t kMaxNameLength = 259;
    static constexpr size_t kMaxMethodLength = 63;

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void reserve(size_t count) { entryChunks_.reserve(count / kEntriesPerChunk + 1); }

    // The raw name is as the archiver reported it, with its own separators; the Path is inside the
    // archive: backslashes, no leading or trailing one. Throws E_FAIL for a text that does not fit
    // its field.
    size_t Add(std::wstring_view rawName, std::wstring_view path, std::wstring_view method,
               const FileInfoFields& fields);
    void Replace(size_t index, std::wstring_view rawName, std::wstring_view path,
                 std::wstring_view method, const FileInfoFields& fields);

    std::wstring_view RawName(size_t index) const {
        const Entry& entry = At(index);
        return {Text(entry.rawName), entry.rawNameLength};
    }
    std::wstring_view Path(size_t index) const {
        const Entry& entry = At(index);
        return {Text(entry.path), entry.pathLength};
    }
    // The last component of the Path.
    std::wstring_view Name(size_t index) const {
        const Entry& entry = At(index);
        return {Text(entry.name), entry.nameLength};
    }
    std::wstring_view Method(size_t index) const {
        const Entry& entry = At(index);
        return {Text(entry.method), entry.methodLength};
    }
    bool IsFolder(size_t index) const { return Method(index) == kFolderMethod; }
    const FileInfoFields& Fields(size_t index) const { return At(index).fields; }
    uint32_t PathHash(size_t index) const { return At(index).pathHash; }

    // The record of the listing cache file.
    void Write(size_t index, ByteWriter& writer) const;
    // Adds the record that the bytes hold; throws E_FAIL for a field without its terminator.
    void Read(std::string_view record);

private:
    // Entries and texts are kept in chunks, which never move: a large listing grows without a
    // second copy of itself while it is made, and views of its texts stay valid.
    static constexpr size_t kEntriesPerChunk = 4096;
    static constexpr size_t kTextChunk = 65536;

    struct Entry {
        FileInfoFields fields;
        uint32_t pathHash = 0;
        // Offsets into the texts, and lengths.
        uint32_t rawName = 0;
        uint32_t path = 0;
        uint32_t name = 0;
        uint32_t method = 0;
        uint16_t rawNameLength = 0;
        uint16_t pathLength = 0;
        uint16_t nameLength = 0;
        uint8_t methodLength = 0;
    };

    // The name is the last component of the Path unless one is given.
    Entry Make(std::wstring_view rawName, std::wstring_view path, std::wstring_view method,
               const FileInfoFields& fields, const std::wstring_view* name = nullptr);
    uint32_t Store(std::wstring_view text);

    Entry& At(size_t index) {
        return entryChunks_[index / kEntriesPerChunk][index % kEntriesPerChunk];
    }
    const Entry& At(size_t index) const {
        return entryChunks_[index / kEntriesPerChunk][index % kEntriesPerChunk];
    }
    const wchar_t* Text(uint32_t offset) const {
        return textChunks_[offset / kTextChunk].get() + offset % kTextChunk;
    }
    void Append(const Entry& entry);

    std::vector<std::unique_ptr<Entry[]>> entryChunks_;
    size_t count_ = 0;
    std::vector<std::unique_ptr<wchar_t[]>> textChunks_;
    // The units used of the last text chunk.
    size_t textUsed_ = 0;
    // The last method stored, which the next entry most often has too.
    uint32_t lastMethod_ = 0;
    uint8_t lastMethodLength_ = 0;
    bool hasLastMethod_ = false;
};

// A UTF-16 unit in the case that the file system compares names in: Windows' upper-casing of each
// unit, which is also what CompareStringOrdinal ignores.
wchar_t FoldCase(wchar_t unit);
// Whether two paths name one file on disk, as far as their case goes.
bool PathsMeet(std::wstring_view left, std::wstring_view right);
// A hash of the path in that case, under a key drawn for the process: names of an archive cannot
// be chosen to share one, as they can share a PathHash.
uint64_t FoldedHash(std::wstring_view path);

// The entries of a store by Path, in the case of the file system: for each Path the first one
// added.
class PathIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    static uint32_t Hash(std::wstring_view path) { return static_cast<uint32_t>(FoldedHash(path)); }

    // Room for `count` entries of the store without growing again.
    void Reserve(size_t count);
    // `hash` is the Path's Hash.
    size_t Find(const EntryStore& store, std::wstring_view path, uint32_t hash) const;
    size_t Find(const EntryStore& store, std::wstring_view path) const {
        return Find(store, path, Hash(path));
    }
    // Adds the entry unless one of its Path is there already.
    void Add(const EntryStore& store, size_t index, uint32_t hash);
    void Add(const EntryStore& store, size_t index) { Add(store, index, Hash(store.Path(index))); }

private:
    struct Slot {
        // Entry index + 1; 0 is a free slot.
        uint32_t entry = 0;
        uint32_t hash = 0;
    };
    size_t FreeSlot(uint32_t hash) const;

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// One entry of a listing. It holds the listing's records, so that it outlives the listing.
class CompressedFileInfo final : public DualObject<ICompressedFileInfo> {
public:
    CompressedFileInfo(std::shared_ptr<const EntryStore> store, size_t index)
        : store_(std::move(store)), index_(index) {}

    STDMETHODIMP get_Path(BSTR* value) override;
    STDMETHODIMP get_name(BSTR* value) override;
    STDMETHODIMP get_OriginalSize(LONG* value) override;
    STDMETHODIMP get_CompressedSize(LONG* value) override;
    STDMETHODIMP get_CRC(LONG* value) override;
    STDMETHODIMP get_Ratio(float* value) override;
    STDMETHODIMP get_CompressedTime(DATE* value) override;
    STDMETHODIMP get_Method(BSTR* value) override;
    STDMETHODIMP get_Attributes(LONG* value) override;

private:
    const FileInfoFields& fields() const { return store_->Fields(index_); }

    const std::shared_ptr<const EntryStore> store_;
    const size_t index_;
};

}  // namespace quillbox

// The listing of one archive: a record per entry with its values and the nine texts that the
// folder shows, and the lookups by path and of a folder's children.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interfaces/contract.h"

namespace quillbox {

enum Column : int {
    ColumnName,
    ColumnOriginalSize,
    ColumnType,
    ColumnDate,
    ColumnCompressedSize,
    ColumnRatio,
    ColumnMethod,
    ColumnAttributes,
    ColumnCrc,
    kColumnCount,
};

// The values of one entry. Its texts lie in the text store of the listing that holds it.
class EntryRecord {
public:
    // A new record: empty texts, the current local time, ratio 1.
    EntryRecord();

    const std::wstring_view Cell(int column) const;
    const std::wstring_view Path() const;

    bool IsFolder() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }

    uint32_t originalSize = 0;
    double compressedTime;   // an OLE date, local time
    int32_t timeStatus = 0;  // 0 when the time is valid
    uint32_t compressedSize = 0;
    float ratio = 1.0f;
    uint32_t attributes = 0;
    uint32_t crc = 0;

private:
    friend class Listing;

    // The nine cells and then the path, one behind the other.
    const wchar_t* texts_ = nullptr;
    std::array<uint32_t, kColumnCount + 1> ends_ = {};
};

// The nine cells and the path of one record while they are made, in a buffer that the next record
// reuses: cells are appended to `text` in column order, each closed by `EndCell`, the path last.
class RecordTexts {
public:
    std::wstring text;

    void EndCell() { ends_[count_++] = static_cast<uint32_t>(text.size()); }
    void Clear() {
        text.clear();
        count_ = 0;
    }
    std::wstring_view Cell(int column) const;

private:
    friend class Listing;

    std::array<uint32_t, kColumnCount + 1> ends_ = {};
    int count_ = 0;
};

// What an unknown path is answered with.
const EntryRecord& EmptyEntryRecord();

// Appends the nine cells of the values to `texts`; the type name comes from the shell.
void FormatCells(const EntryRecord& record, std::wstring_view name, std::wstring_view method,
                 RecordTexts& texts);
std::wstring FormatAttributes(uint32_t attributes);

// A snapshot that does not change once it is made; readers keep it while the next one loads.
class Listing {
public:
    Listing() = default;
    // Its records point into its own text store.
    Listing(const Listing&) = delete;
    Listing(Listing&&) = default;
    Listing& operator=(const Listing&) = delete;
    Listing& operator=(Listing&&) = default;

    std::vector<EntryRecord> records;
    bool canRename = false;
    bool canRemove = false;
    bool canCompress = false;
    // Made from no answer of the plug-in: the next enumeration tries again.
    bool failed = false;

    // Keeps the nine cells and the path, all closed, as the texts of a record of this listing.
    void SetTexts(EntryRecord& record, const RecordTexts& texts);

    // Call once the records are complete.
    void BuildIndex();

    // The first record of exactly this path, or the empty record.
    const EntryRecord& Find(std::wstring_view path) const;
    // The direct children of a folder in listing order; the folder's path ignores ASCII case.
    std::span<const uint32_t> Children(std::wstring_view folder) const;

private:
    struct FoldedHash {
        size_t operator()(std::wstring_view text) const;
    };
    struct FoldedEqual {
        bool operator()(std::wstring_view left, std::wstring_view right) const;
    };
    struct Span {
        uint32_t start = 0;
        uint32_t size = 0;
    };

    // Blocks that never move once filled, so that no record has an allocation of its own.
    std::vector<std::unique_ptr<wchar_t[]>> textBlocks_;
    size_t blockUsed_ = 0;
    size_t blockSize_ = 0;
    // Open addressing: a record's index plus one (0 for a free slot) beside its path's hash.
    struct PathSlot {
        uint32_t record = 0;
        uint32_t hash = 0;
    };
    std::vector<PathSlot> byPath_;
    // The children of every folder, grouped by folder, each group in listing order.
    std::vector<uint32_t> children_;
    std::unordered_map<std::wstring_view, Span, FoldedHash, FoldedEqual> folders_;
};

// Fills a listing through the plug-in's Enumerate. Throws when the plug-in gives none; `listing`
// then keeps the capabilities that were learnt before the failure.
void EnumerateArchive(IArchive& archive, Listing& listing);

}  // namespace quillbox

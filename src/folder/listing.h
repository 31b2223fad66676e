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

// The values of one entry. The texts and the path lie in one block, as a listing holds many.
class EntryRecord {
public:
    // A new record: empty texts, the current local time, ratio 1.
    EntryRecord();

    const std::wstring_view Cell(int column) const;
    const std::wstring_view Path() const;
    void SetTexts(const std::array<std::wstring, kColumnCount>& cells, std::wstring_view path);
    // The same from the multi-byte texts of a cache file.
    void SetMultiByteTexts(const std::array<std::string_view, kColumnCount>& cells,
                           std::string_view path);

    bool IsFolder() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }

    uint32_t originalSize = 0;
    double compressedTime;   // an OLE date, local time
    int32_t timeStatus = 0;  // 0 when the time is valid
    uint32_t compressedSize = 0;
    float ratio = 1.0f;
    uint32_t attributes = 0;
    uint32_t crc = 0;

private:
    std::wstring texts_;
    std::array<uint32_t, kColumnCount + 1> starts_ = {};
};

// What an unknown path is answered with.
const EntryRecord& EmptyEntryRecord();

// The texts of the columns from the values; the type name comes from the shell.
std::array<std::wstring, kColumnCount> FormatCells(const EntryRecord& record, std::wstring name,
                                                   std::wstring method);
std::wstring FormatAttributes(uint32_t attributes);

// A snapshot that does not change once it is made; readers keep it while the next one loads.
class Listing {
public:
    std::vector<EntryRecord> records;
    bool canRename = false;
    bool canRemove = false;
    bool canCompress = false;
    // Made from no answer of the plug-in: the next enumeration tries again.
    bool failed = false;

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

    std::unordered_map<std::wstring_view, uint32_t> byPath_;
    std::unordered_map<std::wstring_view, std::vector<uint32_t>, FoldedHash, FoldedEqual> children_;
};

// Fills a listing through the plug-in's Enumerate. Throws when the plug-in gives none; `listing`
// then keeps the capabilities that were learnt before the failure.
void EnumerateArchive(IArchive& archive, Listing& listing);

}  // namespace quillbox

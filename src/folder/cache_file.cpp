/*
 * Turns a listing into a file of fixed-size records and back. Saving writes the archive's stamp,
 * three flags and a record count, then the records in blocks through one buffer. Loading checks
 * the stamp and the count against the archive and the file's size, reads the records block by
 * block and builds the lookup index last. The functions that write and read a record must keep the
 * same fields in the same order, since nothing in the file describes its layout. A load that fails
 * gives nothing, while a save that fails throws.
 */
#include "folder/cache_file.h"

#include <algorithm>

#include "folder/entry_ids.h"
#include "folder/str_ret_cell.h"
#include "platform/code_page.h"
#include "platform/file.h"

namespace quillbox {
namespace {

constexpr size_t kCellSize = 264;
constexpr size_t kCellTextSize = 260;
constexpr size_t kPathFieldSize = 1024;
// Records are read and written this many at a time, as a large listing is hundreds of megabytes.
constexpr size_t kRecordsPerBlock = 64;

static_assert(kListingHeaderSize == ArchiveStamp::kSize + 4 * 4);
// A cell is a four-byte type and 260 bytes of text, so a record is 9 * 264 + 1024 + 40 = 3440
// bytes. The 40 are the numbers from the original size to the CRC, 32 bytes, and two hashes.
static_assert(kListingRecordSize == kColumnCount * kCellSize + kPathFieldSize + 40);

std::string ExactMultiByte(std::wstring_view text) {
    auto bytes = ToMultiByte(text);
    Require(bytes);
    return std::move(*bytes);
}

std::wstring_view ParentOf(std::wstring_view path) {
    const size_t separator = path.rfind(L'\\');
    return separator == path.npos ? std::wstring_view() : path.substr(0, separator);
}

// A text of a field in the file's code page; most are ASCII, and are narrowed without a string of
// their own.
class FieldText {
public:
    explicit FieldText(std::wstring_view text) {
        if (IsAscii(text) && text.size() <= std::size(ascii_)) {
            std::ranges::copy(text, ascii_);
            text_ = {ascii_, text.size()};
        } else {
            converted_ = ExactMultiByte(text);
            text_ = converted_;
        }
    }
    // text_ points into this object's own buffer or string, so a copied view would still point
    // into the object it came from.
    FieldText(const FieldText&) = delete;
    FieldText& operator=(const FieldText&) = delete;
    std::string_view get() const { return text_; }

private:
    char ascii_[kPathFieldSize];
    std::string converted_;
    std::string_view text_;
};

void WriteRecord(ByteWriter& writer, const EntryRecord& record) {
    for (int column = 0; column < kColumnCount; ++column) {
        const FieldText text(record.Cell(column));
        // Fails instead of cutting the text short, since a reader could not tell a cut name from a
        // whole one.
        Require(text.get().size() < kInPlaceTextLimit);
        writer.Number<uint32_t>(STRRET_CSTR);
        writer.Text(text.get(), kCellTextSize);
    }
    const FieldText path(record.Path());
    writer.Text(path.get(), kPathFieldSize);
    writer.Number<uint32_t>(record.originalSize);
    writer.Number<double>(record.compressedTime);
    writer.Number<int32_t>(record.timeStatus);
    writer.Number<uint32_t>(record.compressedSize);
    writer.Number<float>(record.ratio);
    writer.Number<uint32_t>(record.attributes);
    writer.Number<uint32_t>(record.crc);
    writer.Number<uint32_t>(HashPath(path.get()));
    // The parent of "a\b.txt" is "a"; that of "b.txt" is empty, and the hash is then taken of an
    // empty text.
    writer.Number<uint32_t>(HashPath(FieldText(ParentOf(record.Path())).get()));
}

void ReadRecord(ByteReader& reader, Listing& listing, RecordTexts& texts) {
    EntryRecord& record = listing.records.emplace_back();
    texts.Clear();
    for (int column = 0; column < kColumnCount; ++column) {
        Require(reader.Number<uint32_t>() == STRRET_CSTR);
        AppendFromMultiByte(texts.text, reader.Text(kCellTextSize));
        texts.EndCell();
    }
    AppendFromMultiByte(texts.text, reader.Text(kPathFieldSize));
    texts.EndCell();
    listing.SetTexts(record, texts);
    record.originalSize = reader.Number<uint32_t>();
    record.compressedTime = reader.Number<double>();
    record.timeStatus = reader.Number<int32_t>();
    record.compressedSize = reader.Number<uint32_t>();
    record.ratio = reader.Number<float>();
    record.attributes = reader.Number<uint32_t>();
    record.crc = reader.Number<uint32_t>();
    reader.Bytes(8);  // the hashes: the lookups have an index of their own
}

// The next `size` bytes of the file into the front of `buffer`.
std::string_view ReadExactly(const File& file, std::string& buffer, size_t size) {
    DWORD read = 0;
    // ReadFile also succeeds when the file ends early, so the number of bytes read is compared as
    // well.
    Require(size <= buffer.size() &&
            ReadFile(file.get(), buffer.data(), static_cast<DWORD>(size), &read, nullptr) &&
            read == size);
    return {buffer.data(), size};
}

}  // namespace

std::wstring ListingCacheFileName(const std::wstring& archivePath) {
    return MakeCacheFilePath(kListingCacheFolder, archivePath);
}

std::optional<Listing> LoadCacheFile(const std::wstring& cacheFile, const ArchiveStamp& archive) {
    std::optional<Listing> result;
    Try([&] {
        File file = File::OpenForReading(cacheFile, kCacheReaderSharing);
        Require(file);
        // Equal times are refused too: the archive may have changed again within the same tick
        // after the file was written.
        Require(archive.lastWriteTime < file.LastWriteTime());
        const uint64_t fileSize = file.Size();
        Require(fileSize >= kListingHeaderSize);

        const std::string header = file.Read(kListingHeaderSize);
        ByteReader reader(header);
        Require(ArchiveStamp::Read(reader, kListingCacheVersion) == archive);
        Listing listing;
        listing.canRename = reader.Number<uint32_t>() != 0;
        listing.canRemove = reader.Number<uint32_t>() != 0;
        listing.canCompress = reader.Number<uint32_t>() != 0;
        // Checked by division, which cannot overflow. A file of 7940 bytes has 6880 after the
        // header, room for two records, so a count of 3 is refused.
        const uint32_t count = reader.Number<uint32_t>();
        // A count that the file cannot hold is no reason to reserve memory for it.
        Require((fileSize - kListingHeaderSize) / kListingRecordSize >= count);

        listing.records.reserve(count);
        // One buffer for every block: a fresh one each time costs its pages again.
        std::string bytes(std::min<size_t>(count, kRecordsPerBlock) * kListingRecordSize, '\0');
        RecordTexts texts;
        for (size_t left = count; left != 0;) {
            const size_t block = std::min(left, kRecordsPerBlock);
            const std::string_view read = ReadExactly(file, bytes, block * kListingRecordSize);
            ByteReader records(read);
            for (size_t index = 0; index < block; ++index) {
                ReadRecord(records, listing, texts);
            }
            left -= block;
        }
        listing.BuildIndex();
        // Assigned only when every record was read and indexed, so a failure at any step above
        // leaves the result empty.
        result = std::move(listing);
    });
    return result;
}

void SaveCacheFile(const std::wstring& cacheFile, const ArchiveStamp& archive,
                   const Listing& listing) {
    ByteWriter writer;
    PurgeCacheDays(kListingCacheFolder);
    File file = File::Create(cacheFile);
    Require(file);
    archive.Write(writer, kListingCacheVersion);
    writer.Number<uint32_t>(listing.canRename);
    writer.Number<uint32_t>(listing.canRemove);
    writer.Number<uint32_t>(listing.canCompress);
    // The full count goes out ahead of the records, which gives an interrupted save away: with 100
    // announced and one block of 64 written, LoadCacheFile finds room for only 64 and refuses the
    // file.
    writer.Number<uint32_t>(static_cast<uint32_t>(listing.records.size()));
    for (size_t index = 0; index < listing.records.size(); ++index) {
        WriteRecord(writer, listing.records[index]);
        // A block is 64 * 3440 = 220160 bytes. The first also carries the header, yet 63 records
        // with it make only 217780, so it too is written after the 64th record.
        if (writer.bytes().size() >= kRecordsPerBlock * kListingRecordSize) {
            file.Write(writer.bytes());
            writer.clear();
        }
    }
    file.Write(writer.bytes());
}

}  // namespace quillbox

#include "packerbridge/file_info.h"

#include "platform/variant.h"

namespace quillbox {
namespace {

constexpr size_t kNameField = (FileInfoRecord::kMaxNameLength + 1) * sizeof(wchar_t);
constexpr size_t kMethodField = (FileInfoRecord::kMaxMethodLength + 1) * sizeof(wchar_t);
static_assert(3 * kNameField + kMethodField == 1688);
static_assert(1688 + 5 * 4 + 4 + 8 + 4 + 4 == FileInfoRecord::kSize);

}  // namespace

void FileInfoRecord::Write(ByteWriter& writer) const {
    writer.WideText(rawName, kNameField);
    writer.WideText(path, kNameField);
    writer.WideText(name, kNameField);
    writer.WideText(method, kMethodField);
    writer.Number<uint32_t>(attributes);
    writer.Number<int32_t>(originalSize);
    writer.Number<int32_t>(compressedSize);
    writer.Number<uint32_t>(crc);
    writer.Number<float>(ratio);
    writer.Number<uint32_t>(0);
    writer.Number<double>(compressedTime);
    writer.Number<uint32_t>(pathHash);
    writer.Number<uint32_t>(0);
}

FileInfoRecord FileInfoRecord::Read(ByteReader& reader) {
    FileInfoRecord record;
    record.rawName = reader.WideText(kNameField);
    record.path = reader.WideText(kNameField);
    record.name = reader.WideText(kNameField);
    record.method = reader.WideText(kMethodField);
    record.attributes = reader.Number<uint32_t>();
    record.originalSize = reader.Number<int32_t>();
    record.compressedSize = reader.Number<int32_t>();
    record.crc = reader.Number<uint32_t>();
    record.ratio = reader.Number<float>();
    reader.Number<uint32_t>();
    record.compressedTime = reader.Number<double>();
    record.pathHash = reader.Number<uint32_t>();
    reader.Number<uint32_t>();
    return record;
}

STDMETHODIMP CompressedFileInfo::get_Path(BSTR* value) {
    return Try(value, [&] { return Bstr(record_.path); });
}

STDMETHODIMP CompressedFileInfo::get_name(BSTR* value) {
    return Try(value, [&] { return Bstr(record_.name); });
}

STDMETHODIMP CompressedFileInfo::get_OriginalSize(LONG* value) {
    return Try(value, [&] { return static_cast<LONG>(record_.originalSize); });
}

STDMETHODIMP CompressedFileInfo::get_CompressedSize(LONG* value) {
    return Try(value, [&] { return static_cast<LONG>(record_.compressedSize); });
}

STDMETHODIMP CompressedFileInfo::get_CRC(LONG* value) {
    return Try(value, [&] { return static_cast<LONG>(record_.crc); });
}

STDMETHODIMP CompressedFileInfo::get_Ratio(float* value) {
    return Try(value, [&] { return record_.ratio; });
}

STDMETHODIMP CompressedFileInfo::get_CompressedTime(DATE* value) {
    return Try(value, [&] { return record_.compressedTime; });
}

STDMETHODIMP CompressedFileInfo::get_Method(BSTR* value) {
    return Try(value, [&] { return Bstr(record_.method); });
}

STDMETHODIMP CompressedFileInfo::get_Attributes(LONG* value) {
    return Try(value, [&] { return static_cast<LONG>(record_.attributes); });
}

}  // namespace quillbox

// One entry of an archive as the archiver reported it, and the object through which the host
// reads it.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "interfaces/contract.h"
#include "platform/dual_object.h"

namespace quillbox {

struct FileInfoRecord {
    // The size of a record in the listing cache file.
    static constexpr size_t kSize = 1728;
    // The longest texts that the record's fields hold, without their terminator.
    static constexpr size_t kMaxNameLength = 259;
    static constexpr size_t kMaxMethodLength = 63;

    // As the archiver reported it, with its own separators.
    std::wstring rawName;
    // Inside the archive: backslashes, no leading or trailing one.
    std::wstring path;
    std::wstring name;
    std::wstring method;
    uint32_t attributes = 0;
    int32_t originalSize = 0;
    int32_t compressedSize = 0;
    uint32_t crc = 0;
    float ratio = 0;
    double compressedTime = 0;
    uint32_t pathHash = 0;

    bool IsFolder() const { return method == kFolderMethod; }

    // Writing throws E_FAIL for a text that does not fit its field; reading for a field without
    // its terminator.
    void Write(ByteWriter& writer) const;
    static FileInfoRecord Read(ByteReader& reader);
};

class CompressedFileInfo final : public DualObject<ICompressedFileInfo> {
public:
    explicit CompressedFileInfo(FileInfoRecord record) : record_(std::move(record)) {}

    const FileInfoRecord& record() const { return record_; }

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
    const FileInfoRecord record_;
};

}  // namespace quillbox

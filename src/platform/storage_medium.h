// The blocks of global memory in which data objects carry their formats.
#pragma once

#include <windows.h>

#include <objidl.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/owners.h"

namespace quillbox {

class StorageMedium : public STGMEDIUM {
public:
    StorageMedium() : STGMEDIUM{} {}
    // A TYMED_HGLOBAL medium holding a copy of the bytes.
    explicit StorageMedium(std::string_view bytes);
    StorageMedium(StorageMedium&& other) noexcept : STGMEDIUM(other.release()) {}
    ~StorageMedium() { ReleaseStgMedium(this); }

    [[nodiscard]] STGMEDIUM release() { return std::exchange<STGMEDIUM>(*this, {}); }
};

inline FORMATETC GlobalFormat(CLIPFORMAT format) {
    return {format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// A copy of the whole block, which may be larger than what was put into it.
std::string ReadGlobal(HGLOBAL memory);

// Nothing when the object does not deliver the format in global memory.
std::optional<StorageMedium> GetGlobalData(IDataObject& data, CLIPFORMAT format);

}  // namespace quillbox

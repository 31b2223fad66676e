#include "platform/storage_medium.h"

#include "platform/error.h"

namespace quillbox {

StorageMedium::StorageMedium(std::string_view bytes) : StorageMedium() {
    GlobalMemory memory(GlobalAlloc(GMEM_MOVEABLE, bytes.size()));
    void* block = memory ? GlobalLock(memory.get()) : nullptr;
    Require(block, E_OUTOFMEMORY);
    bytes.copy(static_cast<char*>(block), bytes.size());
    GlobalUnlock(memory.get());
    tymed = TYMED_HGLOBAL;
    hGlobal = memory.release();
}

std::string ReadGlobal(HGLOBAL memory) {
    const void* block = GlobalLock(memory);
    if (!block) return {};
    const ScopeExit unlock([&] { GlobalUnlock(memory); });
    return {static_cast<const char*>(block), GlobalSize(memory)};
}

std::optional<StorageMedium> GetGlobalData(IDataObject& data, CLIPFORMAT format) {
    FORMATETC request = GlobalFormat(format);
    StorageMedium medium;
    if (FAILED(data.GetData(&request, &medium)) || medium.tymed != TYMED_HGLOBAL) return {};
    return medium;
}

}  // namespace quillbox

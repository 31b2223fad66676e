#include "platform/owners.h"

#include "platform/error.h"

namespace quillbox {

TaskString CoTaskDupWide(std::wstring_view text) {
    TaskString copy(static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t))));
    Require(copy, E_OUTOFMEMORY);
    copy.get()[text.copy(copy.get(), text.size())] = L'\0';
    return copy;
}

}  // namespace quillbox

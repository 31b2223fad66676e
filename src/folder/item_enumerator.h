// The list of child item IDs that a folder enumerates for the shell.
#pragma once

#include <vector>

#include "platform/com_object.h"
#include "platform/owners.h"

namespace quillbox {

class ItemEnumerator : public ComObject<IEnumIDList> {
public:
    // Keeps a copy.
    void Add(LPCITEMIDLIST list);
    // Keeps the list itself.
    void Add(IdList list);

    STDMETHODIMP Next(ULONG count, LPITEMIDLIST* lists, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumIDList** out) override;

private:
    std::vector<IdList> lists_;
    size_t position_ = 0;
};

}  // namespace quillbox

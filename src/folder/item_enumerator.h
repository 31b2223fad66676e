// The list of child item IDs that a folder enumerates for the shell.
#pragma once

#include <string_view>
#include <vector>

#include "platform/com_object.h"
#include "platform/owners.h"

namespace quillbox {

class ItemEnumerator : public ComObject<IEnumIDList> {
public:
    // Keeps a copy.
    void Add(LPCITEMIDLIST list);
    // Keeps the list that names the path (see PathToPidl).
    void AddPath(std::wstring_view path);

    STDMETHODIMP Next(ULONG count, LPITEMIDLIST* lists, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumIDList** out) override;

private:
    // Every list's bytes one behind the other, so that a folder of many children costs no block of
    // its own for each while it is enumerated; the caller gets a copy of each.
    std::vector<BYTE> bytes_;
    std::vector<size_t> starts_;
    size_t position_ = 0;
};

}  // namespace quillbox

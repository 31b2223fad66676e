/*
 * Keeps the child ID lists packed in one buffer and hands out copies of them in order. Adding a
 * list appends its bytes and records where they begin, so a list ends where the next one starts.
 * Next copies from the current position and moves it on, and Clone duplicates the buffer together
 * with the position.
 */
#include "folder/item_enumerator.h"

#include <cstring>

#include "common/id_lists.h"
#include "folder/entry_ids.h"

namespace quillbox {

void ItemEnumerator::Add(LPCITEMIDLIST list) {
    const UINT size = ILGetSize(list);
    starts_.push_back(bytes_.size());
    const auto* bytes = reinterpret_cast<const BYTE*>(list);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

void ItemEnumerator::AddPath(std::wstring_view path) {
    const size_t size = PidlSizeOfPath(path);
    const size_t start = bytes_.size();
    bytes_.resize(start + size);
    WritePidlOfPath(path, bytes_.data() + start);
    starts_.push_back(start);
}

STDMETHODIMP ItemEnumerator::Next(ULONG count, LPITEMIDLIST* lists, ULONG* fetched) {
    return Try([&] {
        Require(fetched || count == 1, E_INVALIDARG);
        Require(lists || count == 0, E_POINTER);
        ULONG given = 0;
        for (; given < count; ++given) {
            if (position_ >= starts_.size()) {
                // Running out still reports how many lists were copied: 5 asked for with 2 left
                // gives 2 and S_FALSE.
                if (fetched) *fetched = given;
                return S_FALSE;
            }
            const size_t start = starts_[position_];
            // The last list has no following start and ends with the buffer: starts 0 and 20 in 50
            // bytes give lists of 20 and 30 bytes.
            const size_t end =
                position_ + 1 < starts_.size() ? starts_[position_ + 1] : bytes_.size();
            auto* list = static_cast<BYTE*>(CoTaskMemAlloc(end - start));
            Require(list, E_OUTOFMEMORY);
            std::memcpy(list, bytes_.data() + start, end - start);
            lists[given] = reinterpret_cast<LPITEMIDLIST>(list);
            ++position_;
        }
        if (fetched) *fetched = given;
        return S_OK;
    });
}

STDMETHODIMP ItemEnumerator::Skip(ULONG count) {
    // Compared with what is left instead of added first, so that a huge count cannot wrap the
    // position.
    if (count > starts_.size() - std::min(position_, starts_.size())) {
        position_ = starts_.size();
        return S_FALSE;
    }
    position_ += count;
    return S_OK;
}

STDMETHODIMP ItemEnumerator::Reset() {
    position_ = 0;
    return S_OK;
}

STDMETHODIMP ItemEnumerator::Clone(IEnumIDList** out) {
    return Try(out, [&] {
        const auto clone = MakeCom<ItemEnumerator>();
        clone->bytes_ = bytes_;
        clone->starts_ = starts_;
        clone->position_ = position_;
        return ComPtr<IEnumIDList>(clone);
    });
}

}  // namespace quillbox

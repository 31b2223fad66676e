#include "folder/item_enumerator.h"

#include "common/id_lists.h"

namespace quillbox {

void ItemEnumerator::Add(LPCITEMIDLIST list) {
    lists_.push_back(CloneIdList(list));
}

void ItemEnumerator::Add(IdList list) {
    lists_.push_back(std::move(list));
}

STDMETHODIMP ItemEnumerator::Next(ULONG count, LPITEMIDLIST* lists, ULONG* fetched) {
    return Try([&] {
        Require(fetched || count == 1, E_INVALIDARG);
        Require(lists || count == 0, E_POINTER);
        ULONG given = 0;
        for (; given < count; ++given) {
            if (position_ >= lists_.size()) {
                if (fetched) *fetched = given;
                return S_FALSE;
            }
            lists[given] = CloneIdList(lists_[position_].get()).release();
            ++position_;
        }
        if (fetched) *fetched = given;
        return S_OK;
    });
}

STDMETHODIMP ItemEnumerator::Skip(ULONG count) {
    if (count > lists_.size() - std::min(position_, lists_.size())) {
        position_ = lists_.size();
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
        for (const IdList& list : lists_) clone->Add(list.get());
        clone->position_ = position_;
        return ComPtr<IEnumIDList>(clone);
    });
}

}  // namespace quillbox

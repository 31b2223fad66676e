#include "platform/variant.h"

namespace quillbox {
namespace {

std::optional<Variant> TryChangeType(const VARIANT& value, VARTYPE type) {
    Variant converted;
    if (FAILED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, type))) return {};
    return converted;
}

}  // namespace

Bstr::Bstr(std::wstring_view text) : Owner(SysAllocStringLen(text.data(), text.size())) {
    Require(get(), E_OUTOFMEMORY);
}

Variant::Variant(const VARIANT& other) : Variant() {
    Check(VariantCopy(this, const_cast<VARIANT*>(&other)));
}

Variant::Variant(LONG value) : Variant() {
    vt = VT_I4;
    lVal = value;
}

Variant::Variant(std::wstring_view text) : Variant() {
    bstrVal = Bstr(text).release();
    vt = VT_BSTR;
}

Variant::Variant(IUnknown* object) : Variant() {
    vt = VT_UNKNOWN;
    punkVal = ComPtr(object).release();
}

Variant::Variant(IDispatch* object) : Variant() {
    vt = VT_DISPATCH;
    pdispVal = ComPtr(object).release();
}

Variant ChangeType(const VARIANT& value, VARTYPE type) {
    Variant converted;
    Check(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, type));
    return converted;
}

std::optional<std::wstring> AsString(const VARIANT& value) {
    if (value.vt == VT_BSTR) return ToString(value.bstrVal);
    if (const auto converted = TryChangeType(value, VT_BSTR)) return ToString(converted->bstrVal);
    return {};
}

std::optional<LONG> AsInteger(const VARIANT& value) {
    if (const auto converted = TryChangeType(value, VT_I4)) return converted->lVal;
    return {};
}

ComPtr<IUnknown> AsObject(const VARIANT& value) {
    if (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) return value.punkVal;
    const auto converted = TryChangeType(value, VT_UNKNOWN);
    return converted ? converted->punkVal : nullptr;
}

SafeArray MakeList(std::vector<Variant> elements) {
    SAFEARRAYBOUND bounds{static_cast<ULONG>(elements.size()), 0};
    SafeArray list(SafeArrayCreate(VT_VARIANT, 1, &bounds));
    Require(list, E_OUTOFMEMORY);
    auto* slot = static_cast<VARIANT*>(list.get()->pvData);
    for (Variant& element : elements) *slot++ = element.release();
    return list;
}

SafeArray MakeList(std::span<const std::wstring> texts) {
    return MakeList(std::vector<Variant>(texts.begin(), texts.end()));
}

std::span<const VARIANT> ListElements(const SAFEARRAY* list) {
    if (!list) return {};
    Require(list->cDims == 1 && (list->fFeatures & FADF_VARIANT), E_INVALIDARG);
    return {static_cast<const VARIANT*>(list->pvData), list->rgsabound[0].cElements};
}

std::vector<std::wstring> ListStrings(const SAFEARRAY* list) {
    std::vector<std::wstring> texts;
    for (const VARIANT& element : ListElements(list)) {
        if (auto text = AsString(element)) texts.push_back(std::move(*text));
    }
    return texts;
}

std::vector<std::wstring> ListFileNames(const SAFEARRAY* list) {
    std::vector<std::wstring> names = ListStrings(list);
    Require(names.size() == ListElements(list).size());
    return names;
}

}  // namespace quillbox

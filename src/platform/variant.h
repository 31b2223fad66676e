// Automation values: strings, variants, and the lists (arrays of VARIANT) that cross interfaces.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/owners.h"

namespace quillbox {

// The text of a BSTR up to its first zero; a null BSTR is the empty text.
inline std::wstring ToString(const wchar_t* text) {
    return text ? text : L"";
}

inline VARIANT_BOOL ToVariantBool(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

class Bstr : public Owner<BSTR, SysFreeString> {
public:
    Bstr() = default;
    explicit Bstr(std::wstring_view text);
    std::wstring str() const { return ToString(get()); }
};

class Variant : public VARIANT {
public:
    Variant() : VARIANT{} {}
    explicit Variant(const VARIANT& other);
    explicit Variant(LONG value);
    explicit Variant(std::wstring_view text);
    explicit Variant(IUnknown* object);
    explicit Variant(IDispatch* object);
    Variant(const Variant& other) : Variant(static_cast<const VARIANT&>(other)) {}
    Variant(Variant&& other) noexcept : VARIANT(other.release()) {}
    ~Variant() { VariantClear(this); }

    Variant& operator=(Variant other) noexcept {
        std::swap<VARIANT>(*this, other);
        return *this;
    }

    [[nodiscard]] VARIANT release() { return std::exchange<VARIANT>(*this, {}); }

    // For out parameters.
    VARIANT* put() {
        VariantClear(this);
        return this;
    }
};

// Throws the conversion's failure.
Variant ChangeType(const VARIANT& value, VARTYPE type);

// Nothing when the value does not convert.
std::optional<std::wstring> AsString(const VARIANT& value);
std::optional<LONG> AsInteger(const VARIANT& value);
ComPtr<IUnknown> AsObject(const VARIANT& value);

using SafeArray = Owner<SAFEARRAY*, SafeArrayDestroy>;

SafeArray MakeList(std::vector<Variant> elements);
SafeArray MakeList(std::span<const std::wstring> texts);

// A null list is empty; an array that is not a list of VARIANT throws E_INVALIDARG.
std::span<const VARIANT> ListElements(const SAFEARRAY* list);

// The elements that convert to text.
std::vector<std::wstring> ListStrings(const SAFEARRAY* list);

// The `files` argument of an operation. An empty list means "everything", so an element that is no
// name is not skipped: it throws E_FAIL.
std::vector<std::wstring> ListFileNames(const SAFEARRAY* list);

// The elements that answer I.
template <class I>
std::vector<ComPtr<I>> ListObjects(const SAFEARRAY* list) {
    std::vector<ComPtr<I>> objects;
    for (const VARIANT& element : ListElements(list)) {
        if (auto object = Query<I>(AsObject(element))) objects.push_back(std::move(object));
    }
    return objects;
}

}  // namespace quillbox

#include "host/configuration.h"

#include "common/bytes.h"
#include "platform/registry.h"

namespace quillbox {
namespace {

// In units, with the terminator.
constexpr size_t kLongestText = 16384;

struct Location {
    std::wstring key;
    std::wstring value;
};

Location Locate(const std::wstring& name) {
    std::wstring full = L"Quillbox\\Configurations\\" + name;
    if (const size_t dot = full.find(L'.'); dot != full.npos) full[dot] = L'\\';
    const size_t last = full.rfind(L'\\');
    return {full.substr(0, last), full.substr(last + 1)};
}

std::wstring ExpandEnvironment(const std::wstring& text) {
    std::wstring expanded(ExpandEnvironmentStringsW(text.c_str(), nullptr, 0), L'\0');
    const DWORD size = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), expanded.size());
    Require(size > 0 && size <= expanded.size(), E_ACCESSDENIED);
    return expanded.c_str();
}

Variant MultiStringToVariant(const std::wstring& block) {
    std::vector<std::wstring> texts;
    for (size_t at = 0; at < block.size() && block[at]; at += texts.back().size() + 1) {
        texts.emplace_back(&block[at]);
    }
    Variant list;
    list.parray = MakeList(texts).release();
    list.vt = VT_ARRAY | VT_VARIANT;
    return list;
}

std::optional<Variant> TextToVariant(const RegistryKey::Value& value) {
    const std::wstring block = RegistryText(value);
    if (block.size() > kLongestText || (!block.empty() && block.back() != L'\0')) return {};
    if (value.type == REG_MULTI_SZ) return MultiStringToVariant(block);
    const std::wstring text = block.c_str();
    return Variant(value.type == REG_EXPAND_SZ ? ExpandEnvironment(text) : text);
}

std::optional<Variant> ToVariant(const RegistryKey::Value& value) {
    switch (value.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
        case REG_MULTI_SZ:
            return TextToVariant(value);
        case REG_DWORD:
            if (value.bytes.size() != sizeof(LONG)) return {};
            return Variant(ByteReader(value.bytes).Number<LONG>());
        case REG_QWORD: {
            if (value.bytes.size() != sizeof(LONGLONG)) return {};
            Variant number;
            number.vt = VT_I8;
            number.llVal = ByteReader(value.bytes).Number<LONGLONG>();
            return number;
        }
        case REG_DWORD_BIG_ENDIAN:
            return {};
        default:
            Throw(E_FAIL);
    }
}

}  // namespace

std::optional<Variant> ReadConfiguration(const std::wstring& name) {
    const Location location = Locate(name);
    const auto value = RegistryKey::ClassesRoot().Open(location.key).GetValue(location.value);
    return value ? ToVariant(*value) : std::nullopt;
}

HRESULT WriteConfiguration(const std::wstring& name, const VARIANT& value) {
    const Location location = Locate(name);
    RegistryKey key;
    Try([&] { key = RegistryKey::ClassesRoot().Create(location.key); });
    Require(key, E_ACCESSDENIED);

    switch (value.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return key.DeleteValue(location.value) ? S_OK : ERROR_FILE_NOT_FOUND;
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_BOOL:
            key.SetDword(location.value, ChangeType(value, VT_UI4).ulVal);
            return S_OK;
        case VT_I8:
        case VT_UI8:
        case VT_HRESULT: {
            ByteWriter number;
            number.Number<ULONGLONG>(ChangeType(value, VT_UI8).ullVal);
            key.SetValue(location.value, {REG_QWORD, number.bytes()});
            return S_OK;
        }
        default:
            key.SetString(location.value, ToString(ChangeType(value, VT_BSTR).bstrVal));
            return S_OK;
    }
}

}  // namespace quillbox

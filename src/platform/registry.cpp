#include "platform/registry.h"

#include <shlwapi.h>

#include "platform/error.h"

namespace quillbox {
namespace {

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

// False for "not found"; any other error throws.
bool CheckFound(LSTATUS status) {
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return false;
    CheckStatus(status);
    return true;
}

}  // namespace

RegistryKey RegistryKey::Open(const std::wstring& path) const {
    HKEY key = nullptr;
    if (!key_ || RegOpenKeyExW(key_, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    return RegistryKey(OwnedKey(key));
}

RegistryKey RegistryKey::OpenForWriting(const std::wstring& path) const {
    HKEY key = nullptr;
    if (!key_ || !CheckFound(RegOpenKeyExW(key_, path.c_str(), 0, kReadWrite, &key))) return {};
    return RegistryKey(OwnedKey(key));
}

RegistryKey RegistryKey::Create(const std::wstring& path) const {
    HKEY key = nullptr;
    CheckStatus(
        RegCreateKeyExW(key_, path.c_str(), 0, nullptr, 0, kReadWrite, nullptr, &key, nullptr));
    return RegistryKey(OwnedKey(key));
}

void RegistryKey::DeleteTree(const std::wstring& path) const {
    // The empty path would name this key itself.
    Require(!path.empty(), E_INVALIDARG);
    if (key_) CheckFound(SHDeleteKeyW(key_, path.c_str()));
}

std::vector<std::wstring> RegistryKey::SubkeyNames() const {
    std::vector<std::wstring> names;
    wchar_t name[256];
    while (key_ && RegEnumKeyW(key_, names.size(), name, std::size(name)) == ERROR_SUCCESS) {
        names.push_back(name);
    }
    return names;
}

std::optional<RegistryKey::Value> RegistryKey::GetValue(const std::wstring& name) const {
    if (!key_) return {};
    Value value{REG_NONE, std::string(256, '\0')};
    LSTATUS status;
    do {
        DWORD size = value.bytes.size();
        status = RegQueryValueExW(key_, name.c_str(), nullptr, &value.type,
                                  reinterpret_cast<BYTE*>(value.bytes.data()), &size);
        value.bytes.resize(size);
    } while (status == ERROR_MORE_DATA);
    if (status != ERROR_SUCCESS) return {};
    return value;
}

std::optional<std::wstring> RegistryKey::GetString(const std::wstring& name) const {
    const auto value = GetValue(name);
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return {};
    return RegistryText(*value).c_str();
}

void RegistryKey::SetValue(const std::wstring& name, const Value& value) const {
    // For a text whose last character is not a terminator, RegSetValueExW looks one character
    // past the data and stores that too when it reads as a terminator. Other programs' values
    // are put back byte for byte, so what follows them here never reads as one.
    std::string bytes = value.bytes;
    bytes.append(sizeof(wchar_t), '\xFF');
    CheckStatus(RegSetValueExW(key_, name.c_str(), 0, value.type,
                               reinterpret_cast<const BYTE*>(bytes.data()), value.bytes.size()));
}

void RegistryKey::SetString(const std::wstring& name, const std::wstring& text) const {
    const size_t size = (text.size() + 1) * sizeof(wchar_t);
    SetValue(name, {REG_SZ, {reinterpret_cast<const char*>(text.c_str()), size}});
}

void RegistryKey::SetDword(const std::wstring& name, DWORD number) const {
    SetValue(name, {REG_DWORD, {reinterpret_cast<const char*>(&number), sizeof number}});
}

bool RegistryKey::DeleteValue(const std::wstring& name) const {
    return key_ && CheckFound(RegDeleteValueW(key_, name.c_str()));
}

std::wstring RegistryText(const RegistryKey::Value& value) {
    std::wstring text(value.bytes.size() / sizeof(wchar_t), L'\0');
    value.bytes.copy(reinterpret_cast<char*>(text.data()), text.size() * sizeof(wchar_t));
    return text;
}

std::wstring GuidText(REFGUID guid) {
    wchar_t text[39];
    StringFromGUID2(guid, text, std::size(text));
    return text;
}

}  // namespace quillbox

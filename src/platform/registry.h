// Registry keys.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/owners.h"

namespace quillbox {

// Reading a key that did not open finds nothing, so lookups can be chained. Changes throw when they
// fail; deleting what is absent does not.
class RegistryKey {
public:
    struct Value {
        DWORD type;
        std::string bytes;
    };

    RegistryKey() = default;
    // One of the predefined keys.
    explicit RegistryKey(HKEY root) : key_(root) {}
    static RegistryKey ClassesRoot() { return RegistryKey(HKEY_CLASSES_ROOT); }

    explicit operator bool() const { return key_ != nullptr; }

    // False when the key is absent or may not be read.
    RegistryKey Open(const std::wstring& path) const;
    // False when the key is absent; throws when it may not be changed.
    RegistryKey OpenForWriting(const std::wstring& path) const;
    RegistryKey Create(const std::wstring& path) const;
    // Deletes a subkey with all that it holds.
    void DeleteTree(const std::wstring& path) const;
    std::vector<std::wstring> SubkeyNames() const;

    // The empty name is the key's default value.
    std::optional<Value> GetValue(const std::wstring& name) const;
    // A REG_SZ or REG_EXPAND_SZ value, not expanded.
    std::optional<std::wstring> GetString(const std::wstring& name = {}) const;

    void SetValue(const std::wstring& name, const Value& value) const;
    void SetString(const std::wstring& name, const std::wstring& text) const;
    void SetDefault(const std::wstring& text) const { SetString({}, text); }
    void SetDword(const std::wstring& name, DWORD number) const;
    // False when there was no such value.
    bool DeleteValue(const std::wstring& name) const;

private:
    using OwnedKey = Owner<HKEY, RegCloseKey>;
    explicit RegistryKey(OwnedKey key) : key_(key.get()), owned_(std::move(key)) {}

    HKEY key_ = nullptr;
    OwnedKey owned_;
};

// The text in a string value's bytes, with any terminators and what follows them.
std::wstring RegistryText(const RegistryKey::Value& value);

// A GUID as the registry spells it: in braces, in upper case.
std::wstring GuidText(REFGUID guid);

}  // namespace quillbox

// The DLL that this code is linked into: its handle, lock count, path, version and resources.
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <string>
#include <string_view>

#include "platform/com_ptr.h"

namespace quillbox {

// The longest path that the helpers and the file formats carry.
inline constexpr size_t kMaxPathLength = 1023;
inline constexpr HRESULT kPathTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

HMODULE ThisModule();
std::wstring GetModulePath(HMODULE module = ThisModule());

// The product version, one byte per part from major down to revision; 0 when there is none.
LONG GetModuleVersion(HMODULE module = ThisModule());

void LockModule();
void UnlockModule();
bool IsModuleLocked();

// Keeps DllCanUnloadNow answering S_FALSE while it lives.
class ModuleLock {
public:
    ModuleLock() { LockModule(); }
    ~ModuleLock() { UnlockModule(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

// Empty when the string table has no such entry.
std::wstring LoadResourceString(UINT id);

// Throws when there is no such resource.
std::string_view LoadResourceBytes(const wchar_t* type, UINT id);

ComPtr<ITypeLib> LoadModuleTypeLibrary();

// An export by name or ordinal, or null.
template <class Function>
Function* FindExport(HMODULE module, const char* name) {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace quillbox

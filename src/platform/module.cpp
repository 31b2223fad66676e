#include "platform/module.h"

#include <atomic>
#include <vector>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace quillbox {
namespace {

std::atomic<long> moduleLocks;

}  // namespace

HMODULE ThisModule() {
    return reinterpret_cast<HMODULE>(&__ImageBase);
}

std::wstring GetModulePath(HMODULE module) {
    wchar_t path[kMaxPathLength + 1];
    const DWORD length = GetModuleFileNameW(module, path, std::size(path));
    Require(length > 0);
    Require(length <= kMaxPathLength, kPathTooLong);
    return {path, length};
}

LONG GetModuleVersion(HMODULE module) {
    const std::wstring path = GetModulePath(module);
    std::vector<BYTE> block(GetFileVersionInfoSizeW(path.c_str(), nullptr));
    void* value = nullptr;
    UINT size = 0;
    if (block.empty() || !GetFileVersionInfoW(path.c_str(), 0, block.size(), block.data()) ||
        !VerQueryValueW(block.data(), L"\\", &value, &size) || size < sizeof(VS_FIXEDFILEINFO)) {
        return 0;
    }
    const auto& info = *static_cast<const VS_FIXEDFILEINFO*>(value);
    const auto pack = [](DWORD half) { return MAKEWORD(LOWORD(half), HIWORD(half)); };
    return MAKELONG(pack(info.dwProductVersionLS), pack(info.dwProductVersionMS));
}

void LockModule() {
    ++moduleLocks;
}

void UnlockModule() {
    --moduleLocks;
}

bool IsModuleLocked() {
    return moduleLocks != 0;
}

std::wstring LoadResourceString(UINT id) {
    // Without a buffer size, LoadString hands out a pointer into the resource.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(ThisModule(), id, reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 ? std::wstring(text, length) : std::wstring();
}

std::string_view LoadResourceBytes(const wchar_t* type, UINT id) {
    const HRSRC resource = FindResourceW(ThisModule(), MAKEINTRESOURCEW(id), type);
    Require(resource, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
    const void* bytes = LockResource(LoadResource(ThisModule(), resource));
    Require(bytes);
    return {static_cast<const char*>(bytes), SizeofResource(ThisModule(), resource)};
}

ComPtr<ITypeLib> LoadModuleTypeLibrary() {
    ComPtr<ITypeLib> library;
    Check(LoadTypeLibEx(GetModulePath().c_str(), REGKIND_NONE, library.put()));
    return library;
}

}  // namespace quillbox

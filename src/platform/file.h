// An open file on disk.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/owners.h"

namespace quillbox {

// A File that did not open is false and leaves the reason in GetLastError. Every method throws
// E_FAIL unless it does all that was asked.
class File {
public:
    File() = default;
    static File OpenForReading(const std::wstring& path, DWORD sharing = 0);
    // Replaces an existing file.
    static File Create(const std::wstring& path);
    // Fails when the name is taken.
    static File CreateNew(const std::wstring& path);

    explicit operator bool() const { return static_cast<bool>(handle_); }
    HANDLE get() const { return handle_.get(); }

    uint64_t Size() const;
    // As a FILETIME counts: 100 ns since 1601, UTC.
    uint64_t LastWriteTime() const;

    std::string Read(size_t size);
    // The whole of a file from which nothing was read yet.
    std::string ReadAll();
    void Write(std::string_view bytes);

private:
    File(const std::wstring& path, DWORD access, DWORD sharing, DWORD disposition);

    Handle handle_;
};

}  // namespace quillbox

#include "platform/file.h"

#include <bit>

#include "platform/error.h"

namespace quillbox {

File::File(const std::wstring& path, DWORD access, DWORD sharing, DWORD disposition)
    : handle_(NullIfInvalid(CreateFileW(path.c_str(), access, sharing, nullptr, disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr))) {}

File File::OpenForReading(const std::wstring& path, DWORD sharing) {
    return {path, GENERIC_READ, sharing, OPEN_EXISTING};
}

File File::Create(const std::wstring& path) {
    return {path, GENERIC_WRITE, 0, CREATE_ALWAYS};
}

File File::CreateNew(const std::wstring& path) {
    return {path, GENERIC_WRITE, 0, CREATE_NEW};
}

uint64_t File::Size() const {
    LARGE_INTEGER size;
    Require(GetFileSizeEx(get(), &size));
    return size.QuadPart;
}

uint64_t File::LastWriteTime() const {
    FILETIME time;
    Require(GetFileTime(get(), nullptr, nullptr, &time));
    return std::bit_cast<uint64_t>(time);
}

std::string File::Read(size_t size) {
    std::string bytes(size, '\0');
    DWORD read = 0;
    Require(ReadFile(get(), bytes.data(), size, &read, nullptr) && read == size);
    return bytes;
}

std::string File::ReadAll() {
    const uint64_t size = Size();
    Require(size <= MAXLONG);
    return Read(size);
}

void File::Write(std::string_view bytes) {
    DWORD written = 0;
    Require(WriteFile(get(), bytes.data(), bytes.size(), &written, nullptr) &&
            written == bytes.size());
}

}  // namespace quillbox

// Writing and reading the fields of binary formats: little-endian, without gaps.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/module.h"

namespace quillbox {

// The size of the UTF-16 text fields in the files that pass between our processes.
inline constexpr size_t kTextSlotSize = (kMaxPathLength + 1) * sizeof(wchar_t);

class ByteWriter {
public:
    template <class T>
    void Number(std::type_identity_t<T> value) {
        static_assert(std::is_arithmetic_v<T>);
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }

    // Zero-padded fields of `size` bytes. A text that does not fit with its terminator, or that
    // holds a zero, throws E_FAIL.
    void Text(std::string_view text, size_t size);
    void WideText(std::wstring_view text, size_t size = kTextSlotSize);

    const std::string& bytes() const { return bytes_; }
    void clear() { bytes_.clear(); }

private:
    std::string bytes_;
};

// Throws E_FAIL at the end of the bytes, and for a text field without a terminator.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : rest_(bytes) {}

    template <class T>
    T Number() {
        static_assert(std::is_arithmetic_v<T>);
        T value;
        std::memcpy(&value, Bytes(sizeof value).data(), sizeof value);
        return value;
    }

    std::string_view Bytes(size_t size);
    std::string_view Text(size_t size);
    std::wstring WideText(size_t size = kTextSlotSize);

    size_t remaining() const { return rest_.size(); }

private:
    std::string_view rest_;
};

}  // namespace quillbox

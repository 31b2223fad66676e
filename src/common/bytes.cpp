/*
 * Packs text into fixed-size, zero-padded fields and takes it out again, each read moving the
 * reader past the whole field whatever the length of its text.
 */
#include "common/bytes.h"

#include "platform/error.h"

namespace quillbox {
namespace {

template <class Unit>
void AppendField(std::string& bytes, std::basic_string_view<Unit> text, size_t size) {
    const size_t used = text.size() * sizeof(Unit);
    // Room for the terminator is part of the test: a field of 1024 bytes takes at most 1023 chars.
    Require(used + sizeof(Unit) <= size && text.find(Unit{}) == text.npos);
    bytes.append(reinterpret_cast<const char*>(text.data()), used).append(size - used, '\0');
}

}  // namespace

void ByteWriter::Text(std::string_view text, size_t size) {
    AppendField(bytes_, text, size);
}

void ByteWriter::WideText(std::wstring_view text, size_t size) {
    AppendField(bytes_, text, size);
}

std::string_view ByteReader::Bytes(size_t size) {
    Require(size <= rest_.size());
    const std::string_view bytes = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return bytes;
}

std::string_view ByteReader::Text(size_t size) {
    const std::string_view field = Bytes(size);
    const size_t length = field.find('\0');
    Require(length != field.npos);
    return field.substr(0, length);
}

std::wstring ByteReader::WideText(size_t size) {
    ByteReader field(Bytes(size));
    // A missing terminator makes Number run out of the field's bytes and throw.
    std::wstring text;
    while (const auto unit = field.Number<wchar_t>()) text += unit;
    return text;
}

}  // namespace quillbox

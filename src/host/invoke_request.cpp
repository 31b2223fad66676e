#include "host/invoke_request.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "common/bytes.h"

namespace quillbox {
namespace {

constexpr std::wstring InvokeRequest::*kTextFields[] = {
    &InvokeRequest::inFolder, &InvokeRequest::outFolder, &InvokeRequest::currentName,
    &InvokeRequest::newName,  &InvokeRequest::destPath,
};

constexpr size_t kNamesOffset = 12300;
static_assert(kNamesOffset == (1 + std::size(kTextFields)) * kTextSlotSize + 3 * sizeof(int32_t));

// A text of any length that its count bounds: the number of units, then the units.
void WriteCountedText(ByteWriter& writer, std::wstring_view text) {
    writer.Number<uint32_t>(text.size());
    for (const wchar_t unit : text) writer.Number<uint16_t>(unit);
}

// Nothing when the count exceeds `most` or the bytes that are left.
std::optional<std::wstring> ReadCountedText(ByteReader& reader, size_t most) {
    if (reader.remaining() < sizeof(uint32_t)) return std::nullopt;
    const uint32_t count = reader.Number<uint32_t>();
    if (count > most || count > reader.remaining() / sizeof(uint16_t)) return std::nullopt;
    const std::string_view bytes = reader.Bytes(count * sizeof(uint16_t));
    std::wstring text(count, L'\0');
    std::memcpy(text.data(), bytes.data(), bytes.size());
    return text;
}

// At most `most` units: the whole lines that fit, and "…" for the rest.
std::wstring Bounded(std::wstring_view text, size_t most) {
    if (text.size() <= most) return std::wstring(text);
    const size_t lineEnd = text.rfind(L'\n', most - 2);
    return std::wstring(text.substr(0, lineEnd == text.npos ? 0 : lineEnd + 1)) + L"…";
}

}  // namespace

std::string InvokeRequest::Serialize() const {
    ByteWriter writer;
    writer.WideText(archivePath);
    writer.Number<int32_t>(operation);
    for (const auto field : kTextFields) writer.WideText(this->*field);
    writer.Number<int32_t>(flags);
    writer.Number<uint32_t>(files.size());
    for (const std::wstring& name : files) writer.WideText(name);
    return writer.bytes();
}

InvokeRequest InvokeRequest::Parse(std::string_view bytes) {
    ByteReader reader(bytes);
    InvokeRequest request;
    request.archivePath = reader.WideText();
    request.operation = reader.Number<int32_t>();
    for (const auto field : kTextFields) request.*field = reader.WideText();
    request.flags = reader.Number<int32_t>();
    for (auto count = reader.Number<uint32_t>(); count > 0; --count) {
        request.files.push_back(reader.WideText());
    }
    return request;
}

std::string SerializeAnswer(const InvokeAnswer& answer) {
    ByteWriter writer;
    writer.Number<int32_t>(answer.result);
    if (FAILED(answer.result) && !(answer.source.empty() && answer.description.empty())) {
        WriteCountedText(writer, Bounded(answer.source, kMostSourceUnits));
        WriteCountedText(writer, Bounded(answer.description, kMostDescriptionUnits));
    }
    return writer.bytes();
}

InvokeAnswer ParseAnswer(std::string_view bytes) {
    if (bytes.size() < sizeof(int32_t) || bytes.size() > kMostAnswerSize) return {};
    ByteReader reader(bytes);
    InvokeAnswer answer{.result = reader.Number<int32_t>()};
    if (reader.remaining() == 0) return answer;
    if (SUCCEEDED(answer.result)) return {};
    auto source = ReadCountedText(reader, kMostSourceUnits);
    auto description = source ? ReadCountedText(reader, kMostDescriptionUnits) : std::nullopt;
    if (!description || reader.remaining() != 0) return {};
    answer.source = std::move(*source);
    answer.description = std::move(*description);
    return answer;
}

}  // namespace quillbox

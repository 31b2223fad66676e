#include "host/invoke_request.h"

#include <cstdint>

#include "common/bytes.h"

namespace quillbox {
namespace {

constexpr std::wstring InvokeRequest::*kTextFields[] = {
    &InvokeRequest::inFolder, &InvokeRequest::outFolder, &InvokeRequest::currentName,
    &InvokeRequest::newName,  &InvokeRequest::destPath,
};

constexpr size_t kNamesOffset = 12300;
static_assert(kNamesOffset == (1 + std::size(kTextFields)) * kTextSlotSize + 3 * sizeof(int32_t));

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

std::string SerializeAnswer(HRESULT result) {
    ByteWriter writer;
    writer.Number<int32_t>(result);
    return writer.bytes();
}

HRESULT ParseAnswer(std::string_view bytes) {
    return bytes.size() == sizeof(int32_t) ? ByteReader(bytes).Number<int32_t>() : E_FAIL;
}

}  // namespace quillbox

#include "platform/code_page.h"

namespace quillbox {

std::wstring FromMultiByte(std::string_view text, UINT codePage) {
    std::wstring wide;
    AppendFromMultiByte(wide, text, codePage);
    return wide;
}

void AppendFromMultiByte(std::wstring& wide, std::string_view text, UINT codePage) {
    // ASCII, which most texts are, is widened in one pass; anything else is converted.
    const size_t start = wide.size();
    wide.resize(start + text.size());
    wchar_t* out = wide.data() + start;
    bool ascii = true;
    for (const char byte : text) {
        ascii &= (byte & 0x80) == 0;
        *out++ = static_cast<unsigned char>(byte);
    }
    if (ascii) return;
    const int size = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()),
                                         wide.data() + start, static_cast<int>(text.size()));
    wide.resize(start + size);
}

std::optional<std::string> ToMultiByte(std::wstring_view text, UINT codePage) {
    std::string bytes = ToMultiByteLossy(text, codePage);
    if (!IsAscii(text) && FromMultiByte(bytes, codePage) != text) return {};
    return bytes;
}

std::string ToMultiByteLossy(std::wstring_view text, UINT codePage) {
    if (IsAscii(text)) return {text.begin(), text.end()};
    if (codePage == CP_ACP) codePage = GetACP();
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    std::string bytes(text.size() * 4, '\0');
    bytes.resize(WideCharToMultiByte(codePage, flags, text.data(), text.size(), bytes.data(),
                                     bytes.size(), nullptr, nullptr));
    bytes.shrink_to_fit();
    return bytes;
}

}  // namespace quillbox

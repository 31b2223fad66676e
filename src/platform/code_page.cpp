#include "platform/code_page.h"

#include <algorithm>

namespace quillbox {
namespace {

template <class Text>
bool IsAscii(Text text) {
    return std::ranges::all_of(text, [](auto unit) { return (unit & ~0x7F) == 0; });
}

}  // namespace

std::wstring FromMultiByte(std::string_view text, UINT codePage) {
    if (IsAscii(text)) return {text.begin(), text.end()};
    std::wstring wide(text.size(), L'\0');
    wide.resize(
        MultiByteToWideChar(codePage, 0, text.data(), text.size(), wide.data(), wide.size()));
    return wide;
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

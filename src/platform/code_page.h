// Multi-byte text, for the file formats, archiver DLLs and shell structures that require it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox {

// The code page of our files and of the archiver interface, whatever the system's is.
inline constexpr UINT kJapaneseCodePage = 932;

// ASCII, which reads the same in every code page.
inline bool IsAscii(std::wstring_view text) {
    return std::ranges::all_of(text, [](wchar_t unit) { return unit < 0x80; });
}
inline bool IsAscii(std::string_view text) {
    return std::ranges::all_of(text, [](char byte) { return (byte & 0x80) == 0; });
}

std::wstring FromMultiByte(std::string_view text, UINT codePage = kJapaneseCodePage);
// The same, onto the end of `wide`, without a string of its own.
void AppendFromMultiByte(std::wstring& wide, std::string_view text,
                         UINT codePage = kJapaneseCodePage);

// Nothing when the bytes would not read back as the same text.
std::optional<std::string> ToMultiByte(std::wstring_view text, UINT codePage = kJapaneseCodePage);

// What does not fit becomes "?". The result may be shown, but never acted on.
std::string ToMultiByteLossy(std::wstring_view text, UINT codePage = kJapaneseCodePage);

}  // namespace quillbox

// Multi-byte text, for the file formats, archiver DLLs and shell structures that require it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillbox {

// The code page of our files and of the archiver interface, whatever the system's is.
inline constexpr UINT kJapaneseCodePage = 932;

std::wstring FromMultiByte(std::string_view text, UINT codePage = kJapaneseCodePage);

// Nothing when the bytes would not read back as the same text.
std::optional<std::string> ToMultiByte(std::wstring_view text, UINT codePage = kJapaneseCodePage);

// What does not fit becomes "?". The result may be shown, but never acted on.
std::string ToMultiByteLossy(std::wstring_view text, UINT codePage = kJapaneseCodePage);

}  // namespace quillbox

// Definition and configuration files: INI text in the Japanese code page, whatever the system's
// code page is, so that the values read the same on every Windows, or UTF-16 text that starts
// with its byte-order mark, as the profile functions read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbox {

// The value of a key, without the blanks around it and one pair of enclosing quotes. Sections and
// keys are matched ignoring case, and the first match counts. Nothing for an absent key, or a
// file that is missing or cannot be read.
std::optional<std::wstring> ReadProfileValue(const std::wstring& path, std::wstring_view section,
                                             std::wstring_view key);

// Replaces the key's value or adds it, with the section when that is missing. False when the file
// cannot be read or written, or the text has no form in the code page.
bool WriteProfileValue(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                       std::wstring_view value);

}  // namespace quillbox

// Comparing, splitting and formatting text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillbox {

// Case as the file system and the registry see it.
int CompareIgnoringCase(std::wstring_view left, std::wstring_view right);
bool EqualsIgnoringCase(std::wstring_view left, std::wstring_view right);

struct LessIgnoringCase {
    using is_transparent = void;
    bool operator()(std::wstring_view left, std::wstring_view right) const {
        return CompareIgnoringCase(left, right) < 0;
    }
};

// Case of the letters A to Z only, as formats and the paths inside archives are folded.
std::wstring ToUpperAscii(std::wstring_view text);
std::wstring ToLowerAscii(std::wstring_view text);
bool EqualsIgnoringAsciiCase(std::wstring_view left, std::wstring_view right);

// h = h * 33 + unit over the ASCII-upper-cased text. Cache files store it and are named by it.
uint32_t HashPath(std::wstring_view path);

// The non-empty pieces between any of the delimiter characters.
std::vector<std::wstring> SplitString(std::wstring_view text, std::wstring_view delimiters);
std::wstring JoinStrings(std::span<const std::wstring> pieces, std::wstring_view separator);

// 1234567 as "1,234,567". A negative value is not grouped.
std::wstring FormatThousands(int64_t value);

namespace detail {

std::wstring FormatArguments(const wchar_t* format, ...);

inline const wchar_t* FormatArgument(const std::wstring& text) {
    return text.c_str();
}

template <class T, class = std::enable_if_t<std::is_scalar_v<T>>>
T FormatArgument(T value) {
    return value;
}

}  // namespace detail

// printf with Windows' conventions: %s takes wide text, here also a std::wstring.
template <class... Arguments>
std::wstring Format(const std::wstring& format, const Arguments&... arguments) {
    return detail::FormatArguments(format.c_str(), detail::FormatArgument(arguments)...);
}

}  // namespace quillbox

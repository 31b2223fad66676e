/*
 * Compares text under two case rules: the system's ordinal one, which also folds letters beyond
 * ASCII, and an A-to-Z one whose unit mapper serves conversion, equality and the path hash alike.
 * The rest splits, joins, groups digits and formats, building new strings and keeping no state
 * between calls.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>

#include "platform/error.h"

namespace quillbox {
namespace {

wchar_t UpperAscii(wchar_t unit) {
    return unit >= L'a' && unit <= L'z' ? unit - L'a' + L'A' : unit;
}

wchar_t LowerAscii(wchar_t unit) {
    return unit >= L'A' && unit <= L'Z' ? unit - L'A' + L'a' : unit;
}

std::wstring Transform(std::wstring_view text, wchar_t (*change)(wchar_t)) {
    std::wstring changed(text);
    for (wchar_t& unit : changed) unit = change(unit);
    return changed;
}

}  // namespace

int CompareIgnoringCase(std::wstring_view left, std::wstring_view right) {
    // An empty view may have a null pointer, which Windows refuses.
    if (left.empty() || right.empty()) return left.compare(right);
    // The API's 1, 2 or 3 becomes -1, 0 or 1.
    return CompareStringOrdinal(left.data(), left.size(), right.data(), right.size(), TRUE) -
           CSTR_EQUAL;
}

bool EqualsIgnoringCase(std::wstring_view left, std::wstring_view right) {
    return left.size() == right.size() && CompareIgnoringCase(left, right) == 0;
}

std::wstring ToUpperAscii(std::wstring_view text) {
    return Transform(text, UpperAscii);
}

std::wstring ToLowerAscii(std::wstring_view text) {
    return Transform(text, LowerAscii);
}

bool EqualsIgnoringAsciiCase(std::wstring_view left, std::wstring_view right) {
    return std::ranges::equal(left, right, {}, UpperAscii, UpperAscii);
}

uint32_t HashPath(std::wstring_view path) {
    uint32_t hash = 0;
    for (const wchar_t unit : path) hash = hash * 33 + UpperAscii(unit);
    return hash;
}

std::vector<std::wstring> SplitString(std::wstring_view text, std::wstring_view delimiters) {
    std::vector<std::wstring> pieces;
    // Runs of delimiters yield no empty piece: "a;;b" gives "a" and "b". For the last piece the
    // count derives from npos, and substr clamps it to the end.
    for (size_t start = 0; (start = text.find_first_not_of(delimiters, start)) != text.npos;) {
        pieces.emplace_back(text.substr(start, text.find_first_of(delimiters, start) - start));
        start += pieces.back().size();
    }
    return pieces;
}

std::wstring JoinStrings(std::span<const std::wstring> pieces, std::wstring_view separator) {
    std::wstring joined;
    for (const std::wstring& piece : pieces) {
        // Compares addresses, not text, so an empty first piece is still followed by a separator.
        if (&piece != pieces.data()) joined += separator;
        joined += piece;
    }
    return joined;
}

std::wstring FormatThousands(int64_t value) {
    const std::string digits = std::to_string(value);
    std::wstring text(digits.begin(), digits.end());
    // Works from the right, so positions still to come stay valid: 1234567 takes commas at 4, then
    // 1.
    for (size_t end = text.size(); value > 0 && end > 3; end -= 3) text.insert(end - 3, L",");
    return text;
}

std::wstring detail::FormatArguments(const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = _vscwprintf(format, arguments);
    va_end(arguments);
    Require(length >= 0);

    std::wstring text(length, L'\0');
    // Measuring consumed the list, so it must be started again before writing.
    va_start(arguments, format);
    _vsnwprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace quillbox

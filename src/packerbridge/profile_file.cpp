/*
 * Reads and writes single values of an INI-style profile file. Both directions split the whole
 * file into parsed lines that keep their original text, and match sections and keys without regard
 * to case. A write changes or adds one line in that list, then stores the whole list again in the
 * encoding the file had, so comments and unrelated lines survive.
 */
#include "packerbridge/profile_file.h"

#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/error.h"
#include "platform/file.h"

namespace quillbox {
namespace {

constexpr std::wstring_view kBlanks = L" \t";

std::wstring_view Trim(std::wstring_view text) {
    const size_t start = text.find_first_not_of(kBlanks);
    if (start == text.npos) return {};
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

struct Line {
    std::wstring text;
    // The name between brackets for a section line.
    std::optional<std::wstring> section;
    // The key of a value line.
    std::optional<std::wstring> key;
};

// A line gets a section, a key or neither, the last for blank lines and those starting with a
// semicolon. For "[Zip]" the bracket is found at 4, so 3 characters are taken; without a closing
// bracket the rest of the line is the name. A line without an equals sign is a key as a whole.
Line ParseLine(std::wstring text) {
    Line line{std::move(text)};
    const std::wstring_view content = Trim(line.text);
    if (content.starts_with(L'[')) {
        const size_t end = content.find(L']');
        line.section = std::wstring(Trim(content.substr(1, end == content.npos ? end : end - 1)));
    } else if (!content.empty() && content[0] != L';') {
        line.key = std::wstring(Trim(content.substr(0, content.find(L'='))));
    }
    return line;
}

// How a file's text is stored. The profile functions take a file that starts with a UTF-16
// byte-order mark for UTF-16 text, and every other one for text in the code page.
enum class Encoding { CodePage, Utf16, Utf16BigEndian };

constexpr std::string_view kUtf16Mark = "\xFF\xFE", kUtf16BigEndianMark = "\xFE\xFF";

// Reading starts at 2 to skip the mark, and an odd last byte is dropped. The bytes 41 00 after a
// little-endian mark give 0x41, the letter A.
std::wstring Decode(std::string_view bytes, Encoding& encoding) {
    encoding = bytes.starts_with(kUtf16Mark)            ? Encoding::Utf16
               : bytes.starts_with(kUtf16BigEndianMark) ? Encoding::Utf16BigEndian
                                                        : Encoding::CodePage;
    if (encoding == Encoding::CodePage) return FromMultiByte(bytes);
    std::wstring text;
    for (size_t at = 2; at + 1 < bytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        text += static_cast<wchar_t>(encoding == Encoding::Utf16 ? first | second << 8
                                                                 : first << 8 | second);
    }
    return text;
}

std::optional<std::string> Encode(std::wstring_view text, Encoding encoding) {
    if (encoding == Encoding::CodePage) return ToMultiByte(text);
    std::string bytes(encoding == Encoding::Utf16 ? kUtf16Mark : kUtf16BigEndianMark);
    for (const wchar_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += encoding == Encoding::Utf16 ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

// An empty result means that the file could not be opened or read, while an empty file gives an
// empty list. A final line break adds no extra line, so repeated writes don't lengthen the file.
// The encoding is set only on success.
std::optional<std::vector<Line>> ReadLines(const std::wstring& path, Encoding* encoding = nullptr) {
    File file = File::OpenForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!file) return {};
    std::string bytes;
    if (!SUCCEEDED(Try([&] { bytes = file.ReadAll(); }))) return {};
    Encoding found;
    const std::wstring text = Decode(bytes, found);
    if (encoding) *encoding = found;
    std::vector<Line> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(L'\n', start);
        if (end == text.npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (line.ends_with(L'\r')) line.pop_back();
        lines.push_back(ParseLine(std::move(line)));
        start = end + 1;
    }
    return lines;
}

bool IsSection(const Line& line, std::wstring_view section) {
    return line.section && EqualsIgnoringCase(*line.section, section);
}

bool IsKey(const Line& line, std::wstring_view key) {
    return line.key && EqualsIgnoringCase(*line.key, key);
}

}  // namespace

std::optional<std::wstring> ReadProfileValue(const std::wstring& path, std::wstring_view section,
                                             std::wstring_view key) {
    const auto lines = ReadLines(path);
    if (!lines) return {};
    bool inside = false;
    for (const Line& line : *lines) {
        if (line.section) {
            // Recomputed at each section line, so a section that appears twice is searched in both
            // places and the first matching key wins.
            inside = IsSection(line, section);
        } else if (inside && IsKey(line, key)) {
            // Only the first equals sign separates, so "a=b=c" has the value "b=c". A key without
            // one yields an empty value, which differs from the empty result for a missing key.
            const size_t equals = line.text.find(L'=');
            std::wstring_view value;
            if (equals != line.text.npos)
                value = Trim(std::wstring_view(line.text).substr(equals + 1));
            // One matching pair of quotes is removed. The size check keeps a lone quote from
            // counting as both ends.
            if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') &&
                value.back() == value[0]) {
                value = value.substr(1, value.size() - 2);
            }
            return std::wstring(value);
        }
    }
    return {};
}

bool WriteProfileValue(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                       std::wstring_view value) {
    std::vector<Line> lines;
    // The file keeps the encoding that it has.
    Encoding encoding = Encoding::CodePage;
    if (PathExists(path)) {
        auto read = ReadLines(path, &encoding);
        // An existing file that can't be read must stop the write; going on with no lines would
        // replace its contents with this one value.
        if (!read) return false;
        lines = std::move(*read);
    }
    const std::wstring written = std::wstring(key) + L"=" + std::wstring(value);

    const auto sectionLine =
        std::ranges::find_if(lines, [&](const Line& l) { return IsSection(l, section); });
    if (sectionLine == lines.end()) {
        if (!lines.empty() && !Trim(lines.back().text).empty()) lines.push_back({});
        lines.push_back({L"[" + std::wstring(section) + L"]"});
        lines.push_back({written});
    } else {
        auto end = std::find_if(sectionLine + 1, lines.end(),
                                [](const Line& l) { return l.section.has_value(); });
        const auto existing =
            std::find_if(sectionLine + 1, end, [&](const Line& l) { return IsKey(l, key); });
        if (existing != end) {
            // Only the text is updated here and in added lines, because the parsed section and key
            // are not used again before the file is written.
            existing->text = written;
        } else {
            // A new key goes before the blank lines that end the section. With "[a]", "x=1", ""
            // and "[b]", it lands right after "x=1". The search stops below the section line, so
            // the key can't end up above its heading.
            auto last = end;
            while (last != sectionLine + 1 && Trim((last - 1)->text).empty()) --last;
            lines.insert(last, Line{written});
        }
    }

    std::wstring text;
    for (const Line& line : lines) text += line.text + L"\r\n";
    // Converting comes before the file is created, so text that can't be encoded leaves the old
    // file untouched.
    const auto bytes = Encode(text, encoding);
    if (!bytes) return false;
    return SUCCEEDED(Try([&] {
        File file = File::Create(path);
        Require(file);
        file.Write(*bytes);
    }));
}

}  // namespace quillbox

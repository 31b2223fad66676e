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

std::optional<std::vector<Line>> ReadLines(const std::wstring& path) {
    File file = File::OpenForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!file) return {};
    std::string bytes;
    if (!SUCCEEDED(Try([&] { bytes = file.ReadAll(); }))) return {};
    const std::wstring text = FromMultiByte(bytes);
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
            inside = IsSection(line, section);
        } else if (inside && IsKey(line, key)) {
            const size_t equals = line.text.find(L'=');
            std::wstring_view value;
            if (equals != line.text.npos)
                value = Trim(std::wstring_view(line.text).substr(equals + 1));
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
    if (PathExists(path)) {
        auto read = ReadLines(path);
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
            existing->text = written;
        } else {
            auto last = end;
            while (last != sectionLine + 1 && Trim((last - 1)->text).empty()) --last;
            lines.insert(last, Line{written});
        }
    }

    std::wstring text;
    for (const Line& line : lines) text += line.text + L"\r\n";
    const auto bytes = ToMultiByte(text);
    if (!bytes) return false;
    return SUCCEEDED(Try([&] {
        File file = File::Create(path);
        Require(file);
        file.Write(*bytes);
    }));
}

}  // namespace quillbox

#include "packerbridge/definition.h"

#include <cwchar>
#include <vector>

#include "common/paths.h"
#include "common/text.h"
#include "packerbridge/profile_file.h"

namespace quillbox {
namespace {

// A stored value of exactly this text counts as absent, as it always has.
constexpr std::wstring_view kMissingValue = L"There is no value.";

std::optional<std::wstring> ReadPresent(const std::wstring& path, const std::wstring& section,
                                        std::wstring_view key) {
    auto value = ReadProfileValue(path, section, key);
    if (value && *value == kMissingValue) return {};
    return value;
}

void ReplaceAll(std::wstring& text, std::wstring_view what, std::wstring_view with) {
    for (size_t at = 0; (at = text.find(what, at)) != text.npos; at += with.size()) {
        text.replace(at, what.size(), with);
    }
}

// A command line being expanded: pieces of template, which later placeholders are looked for in,
// and inserted names, which are never searched again.
class CommandPieces {
public:
    explicit CommandPieces(std::wstring command) { pieces_.push_back({std::move(command), true}); }

    void Replace(const std::wstring& placeholder, const std::wstring& text, bool searchable) {
        std::vector<Piece> replaced;
        for (Piece& piece : pieces_) {
            if (!piece.searchable) {
                replaced.push_back(std::move(piece));
                continue;
            }
            size_t start = 0;
            for (size_t at; (at = piece.text.find(placeholder, start)) != piece.text.npos;) {
                replaced.push_back({piece.text.substr(start, at - start), true});
                replaced.push_back({text, searchable});
                start = at + placeholder.size();
            }
            replaced.push_back({piece.text.substr(start), true});
        }
        pieces_ = std::move(replaced);
    }

    std::wstring Join() const {
        std::wstring command;
        for (const Piece& piece : pieces_) command += piece.text;
        return command;
    }

private:
    struct Piece {
        std::wstring text;
        bool searchable;
    };
    std::vector<Piece> pieces_;
};

}  // namespace

std::wstring OperationSection(long operation) {
    switch (operation) {
        case 0x81:
            return L"Enumerate";
        case 0x82:
            return L"Decompress";
        case 0x83:
            return L"Compress";
        case 0x84:
            return L"Remove";
        case 0x85:
            return L"Rename";
        case 0x86:
            return L"Validate";
        case 0x87:
            return L"Reconstruct";
        case 0x88:
            return L"MakeSFX";
        default:
            return {};
    }
}

void ArchiverDefinition::OpenDefinition(const std::wstring& path, const std::wstring& format) {
    definitionPath_ = path;
    format_ = format;
    // Only the last extension is replaced: my.old.pbd has my.old.pbk.
    configurationPath_ = RemoveExtension(path) + L".pbk";
}

std::wstring ArchiverDefinition::MakeSectionName(std::wstring_view operation,
                                                 std::wstring_view format) {
    if (!operation.empty() && !format.empty())
        return std::wstring(format) + L"." + std::wstring(operation);
    if (!format.empty()) return std::wstring(format);
    if (!operation.empty()) return L"." + std::wstring(operation);
    return L"Global";
}

bool ArchiverDefinition::IsPresentAt(std::wstring_view key, const std::wstring& section) const {
    return (useConfiguration && ReadPresent(configurationPath_, section, key)) ||
           ReadPresent(definitionPath_, section, key);
}

bool ArchiverDefinition::HasValue(std::wstring_view key, std::wstring_view operation,
                                  std::wstring_view format, bool fallback) const {
    if (IsPresentAt(key, MakeSectionName(operation, format))) return true;
    if (!fallback) return false;
    if (!operation.empty() && !format.empty()) {
        return IsPresentAt(key, MakeSectionName(operation, L"")) ||
               IsPresentAt(key, MakeSectionName(L"", format)) ||
               IsPresentAt(key, MakeSectionName(L"", L""));
    }
    if (!operation.empty() || !format.empty()) return IsPresentAt(key, MakeSectionName(L"", L""));
    return false;
}

std::wstring ArchiverDefinition::GetString(std::wstring_view key, std::wstring_view operation,
                                           std::wstring_view format, std::wstring_view defaultText,
                                           bool fallback) const {
    std::wstring section;
    const auto tryLevel = [&](std::wstring_view o, std::wstring_view f) {
        std::wstring name = MakeSectionName(o, f);
        if (IsPresentAt(key, name)) section = std::move(name);
        return !section.empty() || fallback;
    };
    if (!operation.empty() && !format.empty() && !tryLevel(operation, format))
        return std::wstring(defaultText);
    if (section.empty() && !format.empty() && !tryLevel(L"", format))
        return std::wstring(defaultText);
    if (section.empty() && !operation.empty() && !tryLevel(operation, L""))
        return std::wstring(defaultText);
    if (section.empty()) section = L"Global";

    if (useConfiguration) {
        if (auto value = ReadPresent(configurationPath_, section, key)) return *value;
    }
    return ReadProfileValue(definitionPath_, section, key).value_or(std::wstring(defaultText));
}

long ArchiverDefinition::GetInteger(std::wstring_view key, std::wstring_view operation,
                                    std::wstring_view format, long defaultValue,
                                    bool fallback) const {
    const std::wstring text = GetString(key, operation, format, L"", fallback);
    if (text.empty()) return defaultValue;
    int base = 10;
    const wchar_t* digits = text.c_str();
    if (text.size() > 2 && text[0] == L'0') {
        switch (text[1]) {
            case L'x':
            case L'X':
                base = 16;
                break;
            case L'd':
            case L'D':
                base = 10;
                break;
            case L'o':
            case L'O':
                base = 8;
                break;
            case L'b':
            case L'B':
                base = 2;
                break;
            default:
                base = 0;
                break;
        }
        if (base != 0)
            digits += 2;
        else
            base = 10;
    }
    return std::wcstol(digits, nullptr, base);
}

void ArchiverDefinition::MergeList(std::wstring_view key, std::wstring_view operation,
                                   std::wstring_view format, NameSet& set) const {
    std::wstring text = GetString(key, L"", L"", L"", false) + L";";
    if (!operation.empty()) text += GetString(key, operation, L"", L"", false) + L";";
    if (!format.empty()) text += GetString(key, L"", format, L"", false) + L";";
    if (!operation.empty() && !format.empty())
        text += GetString(key, operation, format, L"", false);
    for (const std::wstring& piece : SplitString(text, L";")) {
        if (piece.starts_with(L'-')) {
            set.Remove(std::wstring_view(piece).substr(1));
        } else {
            set.Add(piece);
        }
    }
}

std::wstring ArchiverDefinition::GetOptionFragment(std::wstring_view operation,
                                                   std::wstring_view format,
                                                   std::wstring_view option,
                                                   const OptionValues& values) const {
    const auto get = [&](const std::wstring& key, std::wstring_view defaultText) {
        return GetString(key, operation, format, defaultText, true);
    };
    const std::wstring name(option);
    std::wstring value;
    if (const std::wstring* given = values.Find(option)) {
        value = *given;
    } else {
        value = get(name, get(name + L".Default", L""));
    }
    const std::wstring text = get(name + L"." + value, value);
    std::wstring fragment =
        get(name + L"." + value + L".Command", get(name + L".Command", L"%VALUE%"));
    ReplaceAll(fragment, L"%VALUE%", text);
    return fragment;
}

std::wstring ArchiverDefinition::BuildOptions(std::wstring_view operation, std::wstring_view format,
                                              const OptionValues& values) const {
    NameSet available, explicitOptions;
    MergeList(L"AvailableOptions", operation, format, available);
    MergeList(L"ExplicitOptions", operation, format, explicitOptions);
    for (const std::wstring& name : explicitOptions.Keys()) available.Remove(name);
    std::wstring result;
    for (const std::wstring& name : available.Keys()) {
        const std::wstring fragment = GetOptionFragment(operation, format, name, values);
        if (!fragment.empty()) result += fragment + L" ";
    }
    return result;
}

std::wstring ArchiverDefinition::ExpandCommandLine(std::wstring_view operation,
                                                   std::wstring_view format,
                                                   const CommandValues& commandValues,
                                                   const OptionValues& optionValues) const {
    std::wstring command = GetString(L"CommandLine", operation, format, L"", true);
    if (command.empty()) return {};
    CommandPieces pieces(std::move(command));
    NameSet explicitOptions;
    MergeList(L"ExplicitOptions", operation, format, explicitOptions);
    for (const std::wstring& name : explicitOptions.Keys()) {
        pieces.Replace(L"%" + name + L"%", GetOptionFragment(operation, format, name, optionValues),
                       true);
    }
    commandValues.ForEach([&](const std::wstring& name, const std::wstring& text) {
        pieces.Replace(L"%" + name + L"%", text, name == L"OPTIONS");
    });
    return pieces.Join();
}

bool ArchiverDefinition::WriteValue(std::wstring_view key, std::wstring_view operation,
                                    std::wstring_view format, std::wstring_view value) const {
    return WriteProfileValue(configurationPath_, MakeSectionName(operation, format), key,
                             L"\"" + std::wstring(value) + L"\"");
}

bool ArchiverDefinition::WriteOverrides(std::wstring_view key, std::wstring_view operation,
                                        std::wstring_view format, std::wstring_view value) const {
    bool written = true;
    const auto testAndWrite = [&](std::wstring_view o, std::wstring_view f) {
        if (HasValue(key, o, f, false) && !WriteValue(key, o, f, value)) written = false;
    };
    testAndWrite(operation, format);
    if (!operation.empty() && !format.empty()) return written;
    if (!format.empty()) {
        testAndWrite(L"", format);
        for (const wchar_t* name : kOperationSections) testAndWrite(name, format);
        return written;
    }
    NameSet formats;
    ReadList(L"AvailableFormats", L"", formats);
    const std::vector<std::wstring> formatList = formats.Keys();
    if (!operation.empty()) {
        for (const std::wstring& f : formatList) testAndWrite(operation, f);
        return written;
    }
    for (const std::wstring& f : formatList) testAndWrite(L"", f);
    for (const wchar_t* name : kOperationSections) {
        for (const std::wstring& f : formatList) testAndWrite(name, f);
    }
    return written;
}

}  // namespace quillbox

// An archiver definition (.pbd) with the user's configuration (.pbk) beside it: every key that
// says how a format is listed, changed and run, looked up over sections from the most specific.
#pragma once

#include <string>
#include <string_view>

#include "packerbridge/keyed_table.h"

namespace quillbox {

// The section names of the operations, in the order in which settings fan out.
inline constexpr const wchar_t* kOperationSections[] = {
    L"Enumerate", L"Compress", L"Decompress",  L"Remove",
    L"Rename",    L"Validate", L"Reconstruct", L"MakeSFX",
};

// Empty for a code that has no section.
std::wstring OperationSection(long operation);

class ArchiverDefinition {
public:
    ArchiverDefinition() = default;
    ArchiverDefinition(const std::wstring& path, const std::wstring& format) {
        OpenDefinition(path, format);
    }
    virtual ~ArchiverDefinition() = default;
    ArchiverDefinition(const ArchiverDefinition&) = default;
    ArchiverDefinition& operator=(const ArchiverDefinition&) = default;

    void OpenDefinition(const std::wstring& path, const std::wstring& format);

    const std::wstring& definitionPath() const { return definitionPath_; }
    const std::wstring& format() const { return format_; }
    const std::wstring& configurationPath() const { return configurationPath_; }

    static std::wstring MakeSectionName(std::wstring_view operation, std::wstring_view format);

    bool HasValue(std::wstring_view key, std::wstring_view operation, std::wstring_view format,
                  bool fallback) const;
    std::wstring GetString(std::wstring_view key, std::wstring_view operation,
                           std::wstring_view format, std::wstring_view defaultText,
                           bool fallback) const;
    long GetInteger(std::wstring_view key, std::wstring_view operation, std::wstring_view format,
                    long defaultValue, bool fallback) const;
    void MergeList(std::wstring_view key, std::wstring_view operation, std::wstring_view format,
                   NameSet& set) const;

    // The same with the instance's format, and with fallback unless asked otherwise.
    void ReadList(std::wstring_view key, std::wstring_view operation, NameSet& set) const {
        MergeList(key, operation, format_, set);
    }
    std::wstring GetFormatString(std::wstring_view key, std::wstring_view operation,
                                 std::wstring_view defaultText = {}, bool fallback = true) const {
        return GetString(key, operation, format_, defaultText, fallback);
    }
    long GetFormatInteger(std::wstring_view key, std::wstring_view operation, long defaultValue = 0,
                          bool fallback = true) const {
        return GetInteger(key, operation, format_, defaultValue, fallback);
    }
    bool HasFormatValue(std::wstring_view key, std::wstring_view operation,
                        bool fallback = true) const {
        return HasValue(key, operation, format_, fallback);
    }

    // The piece of command line of one option for its current value.
    std::wstring GetOptionFragment(std::wstring_view operation, std::wstring_view format,
                                   std::wstring_view option, const OptionValues& values) const;
    // The fragments of the options that %OPTIONS% stands for, each followed by a blank.
    std::wstring BuildOptions(std::wstring_view operation, std::wstring_view format,
                              const OptionValues& values) const;
    // The operation's CommandLine with its placeholders replaced. A text of `commandValues` is
    // searched for later placeholders only when it is the options text: names are put in as they
    // stand, whatever they hold.
    std::wstring ExpandCommandLine(std::wstring_view operation, std::wstring_view format,
                                   const CommandValues& commandValues,
                                   const OptionValues& optionValues) const;
    std::wstring GetOptions(std::wstring_view operation, const OptionValues& values) const {
        return BuildOptions(operation, format_, values);
    }
    std::wstring GetCommandLine(std::wstring_view operation, const CommandValues& commandValues,
                                const OptionValues& optionValues) const {
        return ExpandCommandLine(operation, format_, commandValues, optionValues);
    }

    // Settings go into the configuration file, in double quotes so that they read back whole.
    bool WriteValue(std::wstring_view key, std::wstring_view operation, std::wstring_view format,
                    std::wstring_view value) const;
    // Also writes every more specific level that already holds the key, so that the new value is
    // not hidden behind it. False when one of those writes failed.
    bool WriteOverrides(std::wstring_view key, std::wstring_view operation,
                        std::wstring_view format, std::wstring_view value) const;

    // When false, only the definition file is read.
    bool useConfiguration = true;

private:
    bool IsPresentAt(std::wstring_view key, const std::wstring& section) const;

    std::wstring definitionPath_;
    std::wstring format_;
    std::wstring configurationPath_;
};

// Reads a definition without its configuration while it lives.
class DefinitionOnly {
public:
    explicit DefinitionOnly(ArchiverDefinition& definition) : definition_(definition) {
        definition_.useConfiguration = false;
    }
    ~DefinitionOnly() { definition_.useConfiguration = true; }
    DefinitionOnly(const DefinitionOnly&) = delete;
    DefinitionOnly& operator=(const DefinitionOnly&) = delete;

private:
    ArchiverDefinition& definition_;
};

}  // namespace quillbox

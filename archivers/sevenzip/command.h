// The main entry's command line, and what carries it out.
//
//   x  [switches] archive folder [--] [names...]   extract with inner paths, all without names
//   a  [switches] archive folder [--] [names...]   add the names, relative to the folder; all of it
//   d  [switches] archive [--] [names...]          remove, everything when no name is given
//   rn [switches] archive [--] old new             rename an item or a folder
//   s  [switches] archive folder              make a self-extracting program of a 7z archive
//
// Switches: -aou keep both (extract), -aos skip, -aoa replace, -yes replace whatever was chosen,
// -mx0 to -mx9 the compression level (add), -hide no progress window. Words are separated by
// blanks; double quotes enclose blanks and are removed; a backslash is an ordinary character.
// Everything after the archive (and the folder) is a name, whatever it starts with; a first "--"
// there is dropped, so that callers who check names can see that none is taken for a switch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sevenarc {

struct Command {
    enum class Kind { Extract, Add, Remove, Rename, MakeSelfExtracting };
    enum class Existing { KeepBoth, Skip, Replace };

    Kind kind{};
    std::wstring archive;
    std::wstring folder;
    // As given: code page 932, names of the archive's listing or of files in the folder.
    std::vector<std::string> names;
    Existing existing = Existing::KeepBoth;
    std::optional<int> level;
    bool progress = true;
};

// Nothing when the line is not a command of the grammar above.
std::optional<Command> ParseCommand(std::string_view line);

// One argument as Windows programs read their command lines.
std::wstring QuoteArgument(std::wstring_view argument);

}  // namespace sevenarc

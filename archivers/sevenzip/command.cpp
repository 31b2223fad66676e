/*
 * Turns one command line into a Command, and quotes arguments for the command lines of other
 * programs. ParseCommand splits the line into words, looks the first one up in kKinds, lets
 * ApplySwitch take the switches, and reads the archive, the folder if the row has one, and the
 * names, in that order. A word that does not fit gives no command at all.
 */
#include "sevenzip/command.h"

#include "platform/code_page.h"

namespace sevenarc {
namespace {

// A quote starts a word as well as toggling quoting, so "" yields an empty word and "a b"c yields
// the single word a bc. A quote left open runs to the end of the line without an error.
std::vector<std::string> SplitWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t' || c == '\r' || c == '\n') && !quoted) {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

struct KindRow {
    const char* word;
    Command::Kind kind;
    bool hasFolder;
};

constexpr KindRow kKinds[] = {
    {"x", Command::Kind::Extract, true},
    {"a", Command::Kind::Add, true},
    {"d", Command::Kind::Remove, false},
    {"rn", Command::Kind::Rename, false},
    {"s", Command::Kind::MakeSelfExtracting, true},
};

// False for an unknown switch, which makes ParseCommand refuse the line. A switch is not checked
// against the kind of command.
bool ApplySwitch(const std::string& word, Command& command, bool& replace) {
    if (word == "-aou") {
        command.existing = Command::Existing::KeepBoth;
    } else if (word == "-aos") {
        command.existing = Command::Existing::Skip;
    } else if (word == "-aoa") {
        command.existing = Command::Existing::Replace;
    } else if (word == "-yes") {
        replace = true;
    } else if (word == "-hide") {
        // The size test admits exactly one digit: -mx7 gives 7, while -mx and -mx10 are refused.
        command.progress = false;
    } else if (word.size() == 4 && word.starts_with("-mx") && word[3] >= '0' && word[3] <= '9') {
        command.level = word[3] - '0';
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::optional<Command> ParseCommand(std::string_view line) {
    const std::vector<std::string> words = SplitWords(line);
    if (words.empty()) return std::nullopt;
    const auto row = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const KindRow& kind) { return words[0] == kind.word; });
    if (row == std::end(kKinds)) return std::nullopt;

    Command command;
    command.kind = row->kind;
    bool replace = false;
    size_t at = 1;
    // Quotes are gone by now, so a quoted word that starts with a hyphen is still read as a switch
    // here.
    for (; at < words.size() && words[at].starts_with('-'); ++at) {
        if (!ApplySwitch(words[at], command, replace)) return std::nullopt;
    }
    // Applied after the loop so that -yes wins in either order: both "-yes -aos" and "-aos -yes"
    // end as Replace.
    if (replace) command.existing = Command::Existing::Replace;

    if (at == words.size() || words[at].empty()) return std::nullopt;
    command.archive = quillbox::FromMultiByte(words[at++]);
    if (row->hasFolder) {
        if (at == words.size() || words[at].empty()) return std::nullopt;
        command.folder = quillbox::FromMultiByte(words[at++]);
    }
    // The first "--" there only says that no switch follows.
    if (at < words.size() && words[at] == "--") ++at;
    command.names.assign(words.begin() + at, words.end());
    if (command.kind == Command::Kind::Rename && command.names.size() != 2) return std::nullopt;
    if (command.kind == Command::Kind::MakeSelfExtracting && !command.names.empty()) {
        return std::nullopt;
    }
    return command;
}

// A backslash matters to the reader of the command line just before a quote, so runs are counted
// and written once the next character is known. One backslash followed by a quote becomes three
// backslashes and the quote.
std::wstring QuoteArgument(std::wstring_view argument) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

}  // namespace sevenarc

// A plug-in for the format "lst": an archive is a UTF-8 text file with one entry per line,
//     path <tab> original size <tab> compressed size <tab> attributes <tab> CRC <tab> method
//     <tab> date
// where everything behind the path may be left out (numbers in hexadecimal for attributes and
// CRC, the date as "YYYY-MM-DD hh:mm:ss"). Folders that are only implied become entries of their
// own. An archive whose first line is "fail" cannot be listed, and one whose name holds
// "readonly" supports no change. Every Enumerate adds a line to "<archive>.log"; Rename and Remove
// rewrite the file. While "<archive>.hold" exists, an Enumerate that has read the archive waits.

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/paths.h"
#include "common/text.h"
#include "interfaces/contract.h"
#include "platform/code_page.h"
#include "platform/dual_object.h"
#include "platform/variant.h"
#include "support/test_plugin.h"

using namespace quillbox;

namespace {

// The initial values are what an entry reports for fields that its line leaves out. Sizes,
// attributes and CRC are LONG because the getters of EntryInfo hand them out as such, so a value
// from 0x80000000 on is held as a negative number.
struct Entry {
    std::wstring path;
    LONG originalSize = 0;
    LONG compressedSize = 0;
    LONG attributes = FILE_ATTRIBUTE_ARCHIVE;
    LONG crc = 0;
    std::wstring method = L"stored";
    DATE date = 0;
    std::wstring line;
};

// The file is read as bytes and decoded as a whole before it is split. Empty lines are dropped
// here, so ParseEntry gets at least one character, and a Remove or Rename that writes the lines
// back loses them too. Throws when the file cannot be opened.
std::vector<std::wstring> ReadLines(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    Require(file.is_open());
    std::stringstream bytes;
    bytes << file.rdbuf();
    std::vector<std::wstring> lines;
    std::wistringstream text(FromMultiByte(bytes.str(), CP_UTF8));
    for (std::wstring line; std::getline(text, line);) {
        // Binary mode leaves the CR of a CRLF in place. Without this it would end up in the last
        // field, or in the path of a line that has nothing else.
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Replaces the whole file, with a single LF behind each line whatever stood there before. No lines
// make an empty file, which Enumerate lists as an archive without entries. The stream is a
// temporary, so the file is closed again when this returns.
void WriteLines(const std::wstring& path, const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += line + L"\n";
    std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc)
        << ToMultiByteLossy(text, CP_UTF8);
}

// A DATE counts days, with the time of day as the fraction: "2024-05-06 07:08:09" becomes about
// 45418.297. The %hu conversions match the 16-bit fields of SYSTEMTIME.
DATE ParseDate(const std::wstring& text) {
    SYSTEMTIME time = {};
    swscanf(text.c_str(), L"%hu-%hu-%hu %hu:%hu:%hu", &time.wYear, &time.wMonth, &time.wDay,
            &time.wHour, &time.wMinute, &time.wSecond);
    DATE date = 0;
    SystemTimeToVariantTime(&time, &date);
    return date;
}

// Splits at tabs and fills in what is left out. The line "a.txt<tab>100" gives an original size of
// 100, a compressed size of 50, the archive attribute, CRC 0, the method "stored" and the fixed
// date. The line must not be empty, since at(0) throws when there is no field.
Entry ParseEntry(const std::wstring& line) {
    std::vector<std::wstring> fields;
    std::wistringstream stream(line);
    for (std::wstring field; std::getline(stream, field, L'\t');) fields.push_back(field);
    Entry entry;
    entry.line = line;
    entry.path = fields.at(0);
    // An index behind the last field gives an empty text, so a short line and an empty field
    // between two tabs are treated alike.
    const auto field = [&](size_t index) { return index < fields.size() ? fields[index] : L""; };
    if (!field(1).empty()) entry.originalSize = std::wcstoul(field(1).c_str(), nullptr, 10);
    // Depends on the original size having been set just before: half of it, rounded down, stands
    // in for a missing field, so 5 gives 2.
    entry.compressedSize =
        field(2).empty() ? entry.originalSize / 2 : std::wcstoul(field(2).c_str(), nullptr, 10);
    if (!field(3).empty()) entry.attributes = std::wcstoul(field(3).c_str(), nullptr, 16);
    if (!field(4).empty()) entry.crc = std::wcstoul(field(4).c_str(), nullptr, 16);
    if (!field(5).empty()) entry.method = field(5);
    // The date for a missing field is a constant and not the current time, so that listings are
    // the same in every run.
    entry.date = ParseDate(field(6).empty() ? L"2024-05-06 07:08:09" : field(6));
    // Comes after the method field was read, so that a folder has the folder method even if its
    // line names another.
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) entry.method = kFolderMethod;
    return entry;
}

// Holds its own copy of the entry, so it goes on answering after the archive object is gone or its
// file was rewritten.
class EntryInfo final : public DualObject<ICompressedFileInfo> {
public:
    explicit EntryInfo(Entry entry) : entry_(std::move(entry)) {}

    STDMETHODIMP get_Path(BSTR* value) override {
        return Try(value, [&] { return Bstr(entry_.path); });
    }
    STDMETHODIMP get_name(BSTR* value) override {
        return Try(value, [&] { return Bstr(GetFileName(entry_.path)); });
    }
    STDMETHODIMP get_OriginalSize(LONG* value) override {
        return Try(value, [&] { return entry_.originalSize; });
    }
    STDMETHODIMP get_CompressedSize(LONG* value) override {
        return Try(value, [&] { return entry_.compressedSize; });
    }
    STDMETHODIMP get_CRC(LONG* value) override {
        return Try(value, [&] { return entry_.crc; });
    }
    STDMETHODIMP get_Ratio(float* value) override {
        return Try(value, [&] {
            // Compared as unsigned numbers, since a size of 2 GiB or more is negative as a LONG.
            // Sizes of 100 and 50 give 0.5; an empty file gives 1 instead of a division by zero.
            const auto original = static_cast<uint32_t>(entry_.originalSize);
            return original ? static_cast<uint32_t>(entry_.compressedSize) / float(original) : 1.0f;
        });
    }
    STDMETHODIMP get_CompressedTime(DATE* value) override {
        return Try(value, [&] { return entry_.date; });
    }
    STDMETHODIMP get_Method(BSTR* value) override {
        return Try(value, [&] { return Bstr(entry_.method); });
    }
    STDMETHODIMP get_Attributes(LONG* value) override {
        return Try(value, [&] { return entry_.attributes; });
    }

private:
    Entry entry_;
};

// An empty folder stands for the top of the archive, where the name is already the whole path.
// Otherwise "sub" and "a.txt" give "sub\a.txt".
std::wstring InnerPath(BSTR folder, const std::wstring& name) {
    const std::wstring inner = ToString(folder);
    return inner.empty() ? name : inner + L"\\" + name;
}

// The backslash behind the top keeps siblings apart: "a\b.txt" is below "a", but "ab.txt" is not.
// Letter case counts.
bool IsAtOrBelow(const std::wstring& path, const std::wstring& top) {
    return path == top || path.starts_with(top + L"\\");
}

// Keeps nothing but the path. Each operation reads the file again, so one that a test has
// rewritten in between is seen as it is now.
class ListingArchive final : public DualObject<IArchive> {
public:
    explicit ListingArchive(std::wstring path) : path_(std::move(path)) {}

    STDMETHODIMP get_Path(BSTR* value) override {
        return Try(value, [&] { return Bstr(path_); });
    }
    STDMETHODIMP get_format(BSTR* value) override {
        return Try(value, [] { return Bstr(L"lst"); });
    }
    STDMETHODIMP get_Plugin(IPlugin**) override { return E_NOTIMPL; }
    STDMETHODIMP get_Support(LONG operation, LONG, LONG*, VARIANT_BOOL* value) override {
        return Try(value, [&] {
            // Whatever is not one of these three operations counts as a change, so an operation
            // added later is refused for a "readonly" archive as well. Only the file name is
            // searched, not the folders above it.
            const bool changes = operation != OperationEnumerate &&
                                 operation != OperationValidate && operation != OperationDecompress;
            return ToVariantBool(!changes || GetFileName(path_).find(L"readonly") == path_.npos);
        });
    }
    STDMETHODIMP get_FileInfo(BSTR, BSTR, ICompressedFileInfo**) override { return E_NOTIMPL; }
    // Lists the entire archive, whatever folder is asked for. The order of the steps matters: the
    // log line comes first, so that attempts that fail are counted too, then the file is read,
    // then the hold is waited out.
    STDMETHODIMP Enumerate(BSTR, LONG, SAFEARRAY** result) override {
        return Try(result, [&] {
            std::ofstream((path_ + L".log").c_str(), std::ios::app | std::ios::binary)
                << "Enumerate\n";
            const std::vector<std::wstring> lines = ReadLines(path_);
            // The lines are already in memory, so a change to the archive during the wait does not
            // show in this listing. There is no time-out: the call returns only after the ".hold"
            // file is gone.
            while (GetFileAttributesW((path_ + L".hold").c_str()) != INVALID_FILE_ATTRIBUTES) {
                Sleep(10);
            }
            Require(lines.empty() || lines.front() != L"fail");
            std::vector<Variant> elements;
            std::set<std::wstring> listed;
            std::vector<Entry> entries;
            // All paths are collected before any folder is implied. Otherwise a folder whose own
            // line comes after its files would be listed twice.
            for (const std::wstring& line : lines) {
                entries.push_back(ParseEntry(line));
                listed.insert(entries.back().path);
            }
            for (const Entry& entry : entries) {
                // Climbs from the entry to the top. For "a\b\c.txt" alone this adds "a\b", then
                // "a", and then the file itself.
                for (std::wstring folder = RemoveFileSpec(entry.path); !folder.empty();
                     folder = RemoveFileSpec(folder)) {
                    // A known folder ends the climb, because its parents are taken care of: an
                    // implied one had them added along with it, and one with its own line adds
                    // them at its own turn.
                    if (!listed.insert(folder).second) break;
                    // Hexadecimal 10 is FILE_ATTRIBUTE_DIRECTORY, from which ParseEntry derives
                    // the folder method.
                    Entry implied = ParseEntry(folder + L"\t0\t0\t10");
                    elements.emplace_back(MakeCom<EntryInfo>(implied)->AsUnknown());
                }
                elements.emplace_back(MakeCom<EntryInfo>(entry)->AsUnknown());
            }
            return MakeList(std::move(elements));
        });
    }
    STDMETHODIMP Decompress(BSTR, BSTR, SAFEARRAY*, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Compress(BSTR, BSTR, SAFEARRAY*, LONG) override { return E_NOTIMPL; }
    // Removing a folder takes everything below it, and works for an implied folder too, since the
    // lines below it match. Names that match nothing are passed over without an error, and the
    // remaining lines keep their text.
    STDMETHODIMP Remove(BSTR folder, SAFEARRAY* files, LONG) override {
        return Try([&] {
            const std::vector<std::wstring> names = ListFileNames(files);
            std::vector<std::wstring> kept;
            for (const std::wstring& line : ReadLines(path_)) {
                const std::wstring path = ParseEntry(line).path;
                const bool removed = std::ranges::any_of(names, [&](const std::wstring& name) {
                    return IsAtOrBelow(path, InnerPath(folder, name));
                });
                if (!removed) kept.push_back(line);
            }
            WriteLines(path_, kept);
        });
    }
    STDMETHODIMP Rename(BSTR folder, BSTR currentName, BSTR newName, LONG) override {
        return Try([&] {
            const std::wstring from = InnerPath(folder, ToString(currentName));
            const std::wstring to = InnerPath(folder, ToString(newName));
            std::vector<std::wstring> lines = ReadLines(path_);
            bool found = false;
            for (std::wstring& line : lines) {
                if (IsAtOrBelow(ParseEntry(line).path, from)) {
                    // The path stands at the start of the line, so replacing that many characters
                    // leaves the other fields alone. Renaming "a" to "x" turns "a\b.txt<tab>5"
                    // into "x\b.txt<tab>5".
                    line = to + line.substr(from.size());
                    found = true;
                }
            }
            // Checked before anything is written, so a name that is not in the archive leaves the
            // file untouched.
            Require(found);
            WriteLines(path_, lines);
        });
    }
    STDMETHODIMP Validate(LONG, VARIANT_BOOL* result) override {
        return Try(result, [] { return VARIANT_TRUE; });
    }
    STDMETHODIMP Reconstruct(BSTR, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP MakeSFX(BSTR, LONG) override { return E_NOTIMPL; }

private:
    std::wstring path_;
};

}  // namespace

STDAPI CreatePluginInstance(IPlugin** plugin) {
    return Try(plugin, [] {
        return MakeCom<TestPlugin>(TestPluginTraits{
            .name = L"Listing",
            .formats = {L"lst"},
            .open = [](const std::wstring& path) -> ComPtr<IArchive> {
                // Looks at the extension alone and does not touch the file, so a missing archive
                // fails at the first operation that reads it.
                Require(EqualsIgnoringAsciiCase(GetExtension(path), L".lst"), E_NOTIMPL);
                return MakeCom<ListingArchive>(path);
            }});
    });
}

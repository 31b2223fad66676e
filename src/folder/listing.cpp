#include "folder/listing.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>

#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

double CurrentLocalTime() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    double date = 0;
    SystemTimeToVariantTime(&now, &date);
    return date;
}

// The digits of a number, at least `width` of them; a listing formats several per entry, and
// printf's two passes over its format cost more than the rest of the record.
void AppendNumber(std::wstring& text, int64_t value, int base = 10, int width = 0) {
    char digits[24];
    const auto end = std::to_chars(digits, std::end(digits), value, base).ptr;
    const bool negative = value < 0;
    if (negative) text.push_back(L'-');
    const char* first = digits + negative;
    for (auto count = end - first; count < width; ++count) text.push_back(L'0');
    for (const char* digit = first; digit != end; ++digit) {
        text.push_back(static_cast<wchar_t>(*digit >= 'a' ? *digit - 'a' + 'A' : *digit));
    }
}

std::wstring FormatDate(double date) {
    SYSTEMTIME time;
    if (!VariantTimeToSystemTime(date, &time)) return {};
    std::wstring text;
    text.reserve(19);
    const std::pair<WORD, int> fields[] = {{time.wYear, 4}, {time.wMonth, 2},  {time.wDay, 2},
                                           {time.wHour, 2}, {time.wMinute, 2}, {time.wSecond, 2}};
    constexpr wchar_t kSeparators[] = L"// ::";
    for (size_t index = 0; index < std::size(fields); ++index) {
        if (index > 0) text.push_back(kSeparators[index - 1]);
        AppendNumber(text, fields[index].first, 10, fields[index].second);
    }
    return text;
}

// The whole percent of a ratio, truncated toward zero; one outside the range of an int is held at
// its end rather than converted into an undefined number.
std::wstring FormatRatio(float ratio) {
    // In single precision, as the ratio is held.
    const double percent = std::trunc(ratio * 100.0f);
    std::wstring text;
    if (std::isnan(percent)) {
        AppendNumber(text, 0);
    } else {
        AppendNumber(text, static_cast<int64_t>(std::clamp<double>(percent, INT_MIN, INT_MAX)));
    }
    text.push_back(L'%');
    return text;
}

// Asked once for each extension, since the shell takes its time over it.
std::wstring TypeName(const std::wstring& name, bool isFolder) {
    static std::mutex mutex;
    static std::map<std::wstring, std::wstring> names;
    const std::wstring extension = GetExtension(name);
    const std::wstring key = (isFolder ? L"\\" : L"") + ToUpperAscii(extension);
    {
        const std::lock_guard lock(mutex);
        if (const auto known = names.find(key); known != names.end()) return known->second;
    }
    SHFILEINFOW information = {};
    const std::wstring probe = L"x" + extension;
    const DWORD attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    const bool found = SHGetFileInfoW(probe.c_str(), attributes, &information, sizeof information,
                                      SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
    // An answer that failed is asked for again next time.
    if (!found) return L"";
    const std::lock_guard lock(mutex);
    return names.emplace(key, information.szTypeName).first->second;
}

template <class Value, class Getter>
void Get(ICompressedFileInfo& entry, Getter getter, Value& field) {
    Value value{};
    if (SUCCEEDED((entry.*getter)(&value))) field = value;
}

std::wstring GetText(ICompressedFileInfo& entry,
                     HRESULT (STDMETHODCALLTYPE ICompressedFileInfo::*getter)(BSTR*)) {
    Bstr text;
    return SUCCEEDED((entry.*getter)(text.put())) ? text.str() : L"";
}

// The folder part of a path and its last component.
std::pair<std::wstring_view, std::wstring_view> SplitLast(std::wstring_view path) {
    const size_t separator = path.rfind(L'\\');
    if (separator == path.npos) return {{}, path};
    return {path.substr(0, separator), path.substr(separator + 1)};
}

// A question that fails ends the listing.
bool AskSupport(IArchive& archive, ArchiveOperation operation) {
    VARIANT_BOOL supported = VARIANT_FALSE;
    Check(archive.get_Support(operation, 0, nullptr, &supported));
    return supported;
}

}  // namespace

EntryRecord::EntryRecord() : compressedTime(CurrentLocalTime()) {}

const std::wstring_view EntryRecord::Cell(int column) const {
    if (texts_.empty()) return {};
    return std::wstring_view(texts_).substr(starts_[column],
                                            starts_[column + 1] - starts_[column] - 1);
}

const std::wstring_view EntryRecord::Path() const {
    if (texts_.empty()) return {};
    return std::wstring_view(texts_).substr(starts_[kColumnCount]);
}

void EntryRecord::SetTexts(const std::array<std::wstring, kColumnCount>& cells,
                           std::wstring_view path) {
    texts_.clear();
    for (int column = 0; column < kColumnCount; ++column) {
        starts_[column] = static_cast<uint32_t>(texts_.size());
        texts_.append(cells[column]).push_back(L'\0');
    }
    starts_[kColumnCount] = static_cast<uint32_t>(texts_.size());
    texts_.append(path);
    texts_.shrink_to_fit();
}

void EntryRecord::SetMultiByteTexts(const std::array<std::string_view, kColumnCount>& cells,
                                    std::string_view path) {
    const auto append = [&](std::string_view text) {
        if (std::ranges::all_of(text, [](char byte) { return (byte & 0x80) == 0; })) {
            texts_.append(text.begin(), text.end());
        } else {
            texts_.append(FromMultiByte(text));
        }
    };
    size_t size = path.size();
    for (const std::string_view cell : cells) size += cell.size() + 1;
    texts_.clear();
    texts_.reserve(size);
    for (int column = 0; column < kColumnCount; ++column) {
        starts_[column] = static_cast<uint32_t>(texts_.size());
        append(cells[column]);
        texts_.push_back(L'\0');
    }
    starts_[kColumnCount] = static_cast<uint32_t>(texts_.size());
    append(path);
    texts_.shrink_to_fit();
}

const EntryRecord& EmptyEntryRecord() {
    static const EntryRecord empty;
    return empty;
}

std::wstring FormatAttributes(uint32_t attributes) {
    constexpr std::pair<wchar_t, uint32_t> kLetters[] = {
        {L'R', FILE_ATTRIBUTE_READONLY},
        {L'H', FILE_ATTRIBUTE_HIDDEN},
        {L'S', FILE_ATTRIBUTE_SYSTEM},
        {L'D', FILE_ATTRIBUTE_DIRECTORY},
        {L'a', FILE_ATTRIBUTE_ARCHIVE},
        {L'C', FILE_ATTRIBUTE_COMPRESSED},
        // The letter of encryption has always been shown for this bit, and not for 0x4000.
        {L'E', 0x400},
    };
    std::wstring text;
    for (const auto& [letter, bit] : kLetters) {
        if (attributes & bit) text += letter;
    }
    return text;
}

std::array<std::wstring, kColumnCount> FormatCells(const EntryRecord& record, std::wstring name,
                                                   std::wstring method) {
    std::array<std::wstring, kColumnCount> cells;
    cells[ColumnType] = TypeName(name, record.IsFolder());
    cells[ColumnName] = std::move(name);
    // Sizes from 2 GiB up are the unsigned numbers that they are.
    cells[ColumnOriginalSize] = FormatThousands(int64_t{record.originalSize});
    cells[ColumnDate] = FormatDate(record.compressedTime);
    cells[ColumnCompressedSize] = FormatThousands(int64_t{record.compressedSize});
    cells[ColumnRatio] = FormatRatio(record.ratio);
    cells[ColumnMethod] = std::move(method);
    cells[ColumnAttributes] = FormatAttributes(record.attributes);
    AppendNumber(cells[ColumnCrc], record.crc, 16, 8);
    return cells;
}

size_t Listing::FoldedHash::operator()(std::wstring_view text) const {
    return HashPath(text);
}

bool Listing::FoldedEqual::operator()(std::wstring_view left, std::wstring_view right) const {
    return EqualsIgnoringAsciiCase(left, right);
}

void Listing::BuildIndex() {
    byPath_.clear();
    children_.clear();
    byPath_.reserve(records.size());
    for (uint32_t index = 0; index < records.size(); ++index) {
        const std::wstring_view path = records[index].Path();
        byPath_.emplace(path, index);
        const auto [folder, name] = SplitLast(path);
        if (name.find(L':') == name.npos) children_[folder].push_back(index);
    }
}

const EntryRecord& Listing::Find(std::wstring_view path) const {
    const auto found = byPath_.find(path);
    return found == byPath_.end() ? EmptyEntryRecord() : records[found->second];
}

std::span<const uint32_t> Listing::Children(std::wstring_view folder) const {
    const auto found = children_.find(folder);
    if (found == children_.end()) return {};
    return found->second;
}

void EnumerateArchive(IArchive& archive, Listing& listing) {
    listing.canRename = AskSupport(archive, OperationRename);
    listing.canRemove = AskSupport(archive, OperationRemove);
    listing.canCompress = AskSupport(archive, OperationCompress);

    SafeArray entries;
    Check(archive.Enumerate(Bstr(L"").get(), EnumerateAll, entries.put()));
    Require(entries);
    const std::span<const VARIANT> elements = ListElements(entries.get());
    listing.records.reserve(elements.size());
    for (const VARIANT& element : elements) {
        const auto entry = Query<ICompressedFileInfo>(AsObject(element));
        if (!entry) continue;
        EntryRecord& record = listing.records.emplace_back();
        LONG number = 0;
        if (SUCCEEDED(entry->get_CompressedSize(&number))) record.compressedSize = number;
        Get(*entry, &ICompressedFileInfo::get_CompressedTime, record.compressedTime);
        if (SUCCEEDED(entry->get_OriginalSize(&number))) record.originalSize = number;
        if (SUCCEEDED(entry->get_Attributes(&number))) record.attributes = number;
        Get(*entry, &ICompressedFileInfo::get_Ratio, record.ratio);
        if (SUCCEEDED(entry->get_CRC(&number))) record.crc = number;
        const std::wstring path = GetText(*entry, &ICompressedFileInfo::get_Path);
        record.SetTexts(FormatCells(record, GetText(*entry, &ICompressedFileInfo::get_name),
                                    GetText(*entry, &ICompressedFileInfo::get_Method)),
                        path);
    }
    listing.records.shrink_to_fit();
}

}  // namespace quillbox

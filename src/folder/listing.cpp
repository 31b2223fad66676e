#include "folder/listing.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>

#include "common/keyed_hash.h"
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

// 1234567 as "1,234,567".
void AppendThousands(std::wstring& text, uint32_t value) {
    char digits[16];
    const auto end = std::to_chars(digits, std::end(digits), value).ptr;
    const auto count = end - digits;
    for (auto index = 0; index < count; ++index) {
        if (index > 0 && (count - index) % 3 == 0) text.push_back(L',');
        text.push_back(static_cast<wchar_t>(digits[index]));
    }
}

void AppendDate(std::wstring& text, double date) {
    SYSTEMTIME time;
    if (!VariantTimeToSystemTime(date, &time)) return;
    const std::pair<WORD, int> fields[] = {{time.wYear, 4}, {time.wMonth, 2},  {time.wDay, 2},
                                           {time.wHour, 2}, {time.wMinute, 2}, {time.wSecond, 2}};
    constexpr wchar_t kSeparators[] = L"// ::";
    for (size_t index = 0; index < std::size(fields); ++index) {
        if (index > 0) text.push_back(kSeparators[index - 1]);
        AppendNumber(text, fields[index].first, 10, fields[index].second);
    }
}

// The whole percent of a ratio, truncated toward zero; one outside the range of an int is held at
// its end rather than converted into an undefined number.
void AppendRatio(std::wstring& text, float ratio) {
    // In single precision, as the ratio is held.
    const double percent = std::trunc(ratio * 100.0f);
    if (std::isnan(percent)) {
        AppendNumber(text, 0);
    } else {
        AppendNumber(text, static_cast<int64_t>(std::clamp<double>(percent, INT_MIN, INT_MAX)));
    }
    text.push_back(L'%');
}

// Asked once for each extension, since the shell takes its time over it. The names are kept for
// the process, so the text answered stays valid.
std::wstring_view TypeName(std::wstring_view name, bool isFolder) {
    static std::mutex mutex;
    static std::map<std::wstring, std::wstring, std::less<>> names;
    const std::wstring extension = GetExtension(name);
    std::wstring key;
    if (isFolder) key.push_back(L'\\');
    key.append(ToUpperAscii(extension));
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

// The text of a getter, which `text` holds; empty when the getter fails.
std::wstring_view GetText(ICompressedFileInfo& entry,
                          HRESULT (STDMETHODCALLTYPE ICompressedFileInfo::*getter)(BSTR*),
                          Bstr& text) {
    if (FAILED((entry.*getter)(text.put())) || !text.get()) return {};
    return text.get();
}

// Keyed, so that no archive's names can be chosen to share one and make every lookup a scan.
uint32_t ExactHash(std::wstring_view text) {
    return static_cast<uint32_t>(KeyedHash(text));
}

// A table of open addressing for `count` keys, at most half full.
size_t TableSize(size_t count) {
    return std::bit_ceil(std::max<size_t>(count * 2, 16));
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
    const uint32_t start = column == 0 ? 0 : ends_[column - 1];
    return {texts_ + start, ends_[column] - start};
}

const std::wstring_view EntryRecord::Path() const {
    return {texts_ + ends_[kColumnCount - 1], ends_[kColumnCount] - ends_[kColumnCount - 1]};
}

std::wstring_view RecordTexts::Cell(int column) const {
    const uint32_t start = column == 0 ? 0 : ends_[column - 1];
    return std::wstring_view(text).substr(start, ends_[column] - start);
}

void Listing::SetTexts(EntryRecord& record, const RecordTexts& texts) {
    Require(texts.count_ == kColumnCount + 1);
    // Most records take a few hundred bytes; a block holds hundreds of them.
    constexpr size_t kBlockSize = 32768;
    const size_t size = texts.text.size();
    if (blockSize_ - blockUsed_ < size) {
        blockSize_ = std::max(size, kBlockSize);
        textBlocks_.push_back(std::make_unique_for_overwrite<wchar_t[]>(blockSize_));
        blockUsed_ = 0;
    }
    wchar_t* const kept = textBlocks_.empty() ? nullptr : textBlocks_.back().get() + blockUsed_;
    std::ranges::copy(texts.text, kept);
    blockUsed_ += size;
    record.texts_ = kept;
    record.ends_ = texts.ends_;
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

void FormatCells(const EntryRecord& record, std::wstring_view name, std::wstring_view method,
                 RecordTexts& texts) {
    std::wstring& text = texts.text;
    text.append(name);
    texts.EndCell();
    // Sizes from 2 GiB up are the unsigned numbers that they are.
    AppendThousands(text, record.originalSize);
    texts.EndCell();
    text.append(TypeName(name, record.IsFolder()));
    texts.EndCell();
    AppendDate(text, record.compressedTime);
    texts.EndCell();
    AppendThousands(text, record.compressedSize);
    texts.EndCell();
    AppendRatio(text, record.ratio);
    texts.EndCell();
    text.append(method);
    texts.EndCell();
    text.append(FormatAttributes(record.attributes));
    texts.EndCell();
    AppendNumber(text, record.crc, 16, 8);
    texts.EndCell();
}

// Not the PathHash of the records, which anyone can compute: names that share that one would
// all fall into one bucket of the folders.
size_t Listing::FoldedHash::operator()(std::wstring_view text) const {
    return static_cast<size_t>(KeyedHash(text, [](wchar_t unit) {
        return unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - (L'a' - L'A')) : unit;
    }));
}

bool Listing::FoldedEqual::operator()(std::wstring_view left, std::wstring_view right) const {
    return EqualsIgnoringAsciiCase(left, right);
}

void Listing::BuildIndex() {
    const size_t count = records.size();
    Require(count < UINT32_MAX);
    const size_t mask = TableSize(count) - 1;
    byPath_.assign(mask + 1, {});
    for (uint32_t index = 0; index < count; ++index) {
        const std::wstring_view path = records[index].Path();
        const uint32_t hash = ExactHash(path);
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            PathSlot& taken = byPath_[slot];
            if (taken.record == 0) {
                taken = {index + 1, hash};
                break;
            }
            // The first record of a path keeps it.
            if (taken.hash == hash && records[taken.record - 1].Path() == path) break;
        }
    }

    // The folder of each record, then each folder's children in one array.
    folders_.clear();
    children_.clear();
    constexpr uint32_t kNoFolder = UINT32_MAX;
    std::vector<uint32_t> folderOf(count, kNoFolder);
    for (uint32_t index = 0; index < count; ++index) {
        const auto [folder, name] = SplitLast(records[index].Path());
        if (name.find(L':') != name.npos) continue;
        Span& children = folders_[folder];
        folderOf[index] = children.size++;
    }
    uint32_t start = 0;
    for (auto& [folder, children] : folders_) {
        children.start = start;
        start += children.size;
    }
    children_.resize(start);
    for (uint32_t index = 0; index < count; ++index) {
        if (folderOf[index] == kNoFolder) continue;
        const std::wstring_view folder = SplitLast(records[index].Path()).first;
        children_[folders_.find(folder)->second.start + folderOf[index]] = index;
    }
}

const EntryRecord& Listing::Find(std::wstring_view path) const {
    if (byPath_.empty()) return EmptyEntryRecord();
    const size_t mask = byPath_.size() - 1;
    const uint32_t hash = ExactHash(path);
    for (size_t slot = hash & mask; byPath_[slot].record != 0; slot = (slot + 1) & mask) {
        if (byPath_[slot].hash != hash) continue;
        const EntryRecord& record = records[byPath_[slot].record - 1];
        if (record.Path() == path) return record;
    }
    return EmptyEntryRecord();
}

std::span<const uint32_t> Listing::Children(std::wstring_view folder) const {
    const auto found = folders_.find(folder);
    if (found == folders_.end()) return {};
    return std::span(children_).subspan(found->second.start, found->second.size);
}

void EnumerateArchive(IArchive& archive, Listing& listing) {
    listing.canRename = AskSupport(archive, OperationRename);
    listing.canRemove = AskSupport(archive, OperationRemove);
    listing.canCompress = AskSupport(archive, OperationCompress);

    SafeArray entries;
    Check(archive.Enumerate(Bstr(L"").get(), EnumerateAll, entries.put()));
    Require(entries);
    // The array is ours: each element is released once it is read, so that the entries of the
    // plug-in go while the listing grows.
    const std::span<const VARIANT> elements = ListElements(entries.get());
    listing.records.reserve(elements.size());
    RecordTexts texts;
    Bstr path, name, method;
    for (const VARIANT& element : elements) {
        const ScopeExit release([&] { VariantClear(const_cast<VARIANT*>(&element)); });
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
        const std::wstring_view pathText = GetText(*entry, &ICompressedFileInfo::get_Path, path);
        texts.Clear();
        FormatCells(record, GetText(*entry, &ICompressedFileInfo::get_name, name),
                    GetText(*entry, &ICompressedFileInfo::get_Method, method), texts);
        texts.text.append(pathText);
        texts.EndCell();
        listing.SetTexts(record, texts);
    }
    listing.records.shrink_to_fit();
}

}  // namespace quillbox

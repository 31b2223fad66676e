#include "packerbridge/file_info.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "common/keyed_hash.h"
#include "common/text.h"
#include "platform/error.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

constexpr size_t kNameField = (EntryStore::kMaxNameLength + 1) * sizeof(wchar_t);
constexpr size_t kMethodField = (EntryStore::kMaxMethodLength + 1) * sizeof(wchar_t);
static_assert(3 * kNameField + kMethodField == 1688);
static_assert(1688 + 5 * 4 + 4 + 8 + 4 + 4 == EntryStore::kRecordSize);

// The text of a UTF-16 field up to its terminator, which it must have.
std::wstring_view FieldText(std::wstring_view field) {
    const size_t end = field.find(L'\0');
    Require(end != field.npos);
    return field.substr(0, end);
}

template <class T>
T NumberAt(std::string_view bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Each unit in the file system's case. Windows upper-cases unit by unit, surrogates as they stand.
const wchar_t* CaseTable() {
    static const std::unique_ptr<wchar_t[]> table = [] {
        constexpr size_t kUnits = 0x10000;
        auto units = std::make_unique<wchar_t[]>(kUnits);
        for (size_t unit = 0; unit < kUnits; ++unit) units[unit] = static_cast<wchar_t>(unit);
        for (wchar_t unit = L'a'; unit <= L'z'; ++unit) units[unit] = unit - (L'a' - L'A');
        const auto upper = [&](size_t first, size_t end) {
            std::wstring mapped(units.get() + first, units.get() + end);
            const int size = static_cast<int>(mapped.size());
            if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, units.get() + first, size,
                              mapped.data(), size, nullptr, nullptr, 0) == size) {
                std::ranges::copy(mapped, units.get() + first);
            }
        };
        upper(0x80, 0xD800);
        upper(0xE000, kUnits);
        return units;
    }();
    return table.get();
}

wchar_t Fold(const wchar_t* table, wchar_t unit) {
    if (unit >= 0x80) return table[unit];
    return unit >= L'a' && unit <= L'z' ? unit - (L'a' - L'A') : unit;
}

}  // namespace

wchar_t FoldCase(wchar_t unit) {
    return Fold(CaseTable(), unit);
}

bool PathsMeet(std::wstring_view left, std::wstring_view right) {
    if (left.size() != right.size()) return false;
    const wchar_t* table = CaseTable();
    for (size_t at = 0; at < left.size(); ++at) {
        if (left[at] != right[at] && Fold(table, left[at]) != Fold(table, right[at])) return false;
    }
    return true;
}

uint64_t FoldedHash(std::wstring_view path) {
    const wchar_t* table = CaseTable();
    return KeyedHash(path, [table](wchar_t unit) { return Fold(table, unit); });
}

uint32_t EntryStore::Store(std::wstring_view text) {
    static_assert(kMaxNameLength < kTextChunk);
    // An empty text too needs a unit of its own chunk to point to: after a chunk filled to its
    // end, it starts the next one.
    if (textChunks_.empty() || textUsed_ + std::max<size_t>(text.size(), 1) > kTextChunk) {
        Require(textChunks_.size() < std::numeric_limits<uint32_t>::max() / kTextChunk);
        textChunks_.emplace_back(new wchar_t[kTextChunk]);
        textUsed_ = 0;
    }
    const auto offset = static_cast<uint32_t>((textChunks_.size() - 1) * kTextChunk + textUsed_);
    std::copy(text.begin(), text.end(), textChunks_.back().get() + textUsed_);
    textUsed_ += text.size();
    return offset;
}

void EntryStore::Append(const Entry& entry) {
    if (count_ == entryChunks_.size() * kEntriesPerChunk) {
        entryChunks_.emplace_back(new Entry[kEntriesPerChunk]);
    }
    At(count_++) = entry;
}

EntryStore::Entry EntryStore::Make(std::wstring_view rawName, std::wstring_view path,
                                   std::wstring_view method, const FileInfoFields& fields,
                                   const std::wstring_view* name) {
    Require(rawName.size() <= kMaxNameLength && path.size() <= kMaxNameLength &&
            method.size() <= kMaxMethodLength && (!name || name->size() <= kMaxNameLength));
    Require(rawName.find(L'\0') == rawName.npos && path.find(L'\0') == path.npos &&
            method.find(L'\0') == method.npos && (!name || name->find(L'\0') == name->npos));
    Entry entry;
    entry.fields = fields;
    entry.pathHash = HashPath(path);
    entry.path = Store(path);
    entry.pathLength = static_cast<uint16_t>(path.size());
    entry.rawName = rawName == path ? entry.path : Store(rawName);
    entry.rawNameLength = static_cast<uint16_t>(rawName.size());
    const size_t separator = path.rfind(L'\\');
    const size_t nameStart = separator == path.npos ? 0 : separator + 1;
    if (!name || *name == path.substr(nameStart)) {
        entry.name = entry.path + static_cast<uint32_t>(nameStart);
        entry.nameLength = static_cast<uint16_t>(path.size() - nameStart);
    } else {
        entry.name = Store(*name);
        entry.nameLength = static_cast<uint16_t>(name->size());
    }
    if (!hasLastMethod_ || method != std::wstring_view(Text(lastMethod_), lastMethodLength_)) {
        lastMethod_ = Store(method);
        lastMethodLength_ = static_cast<uint8_t>(method.size());
        hasLastMethod_ = true;
    }
    entry.method = lastMethod_;
    entry.methodLength = lastMethodLength_;
    return entry;
}

size_t EntryStore::Add(std::wstring_view rawName, std::wstring_view path, std::wstring_view method,
                       const FileInfoFields& fields) {
    Append(Make(rawName, path, method, fields));
    return count_ - 1;
}

void EntryStore::Replace(size_t index, std::wstring_view rawName, std::wstring_view path,
                         std::wstring_view method, const FileInfoFields& fields) {
    At(index) = Make(rawName, path, method, fields);
}

void EntryStore::Write(size_t index, ByteWriter& writer) const {
    const FileInfoFields& field = Fields(index);
    writer.WideText(RawName(index), kNameField);
    writer.WideText(Path(index), kNameField);
    writer.WideText(Name(index), kNameField);
    writer.WideText(Method(index), kMethodField);
    writer.Number<uint32_t>(field.attributes);
    writer.Number<int32_t>(field.originalSize);
    writer.Number<int32_t>(field.compressedSize);
    writer.Number<uint32_t>(field.crc);
    writer.Number<float>(field.ratio);
    writer.Number<uint32_t>(0);
    writer.Number<double>(field.compressedTime);
    writer.Number<uint32_t>(PathHash(index));
    writer.Number<uint32_t>(0);
}

void EntryStore::Read(std::string_view record) {
    Require(record.size() == kRecordSize);
    constexpr size_t numbers = 3 * kNameField + kMethodField;
    constexpr size_t nameUnits = kNameField / sizeof(wchar_t);
    std::array<wchar_t, numbers / sizeof(wchar_t)> texts;
    std::memcpy(texts.data(), record.data(), numbers);
    const std::wstring_view all(texts.data(), texts.size());
    const std::wstring_view rawName = FieldText(all.substr(0, nameUnits));
    const std::wstring_view path = FieldText(all.substr(nameUnits, nameUnits));
    const std::wstring_view name = FieldText(all.substr(2 * nameUnits, nameUnits));
    const std::wstring_view method = FieldText(all.substr(3 * nameUnits));
    FileInfoFields fields;
    fields.attributes = NumberAt<uint32_t>(record, numbers);
    fields.originalSize = NumberAt<int32_t>(record, numbers + 4);
    fields.compressedSize = NumberAt<int32_t>(record, numbers + 8);
    fields.crc = NumberAt<uint32_t>(record, numbers + 12);
    fields.ratio = NumberAt<float>(record, numbers + 16);
    fields.compressedTime = NumberAt<double>(record, numbers + 24);
    // The name is the Path's last component wherever this module wrote the record; another is
    // kept as it stands.
    Append(Make(rawName, path, method, fields, &name));
}

void PathIndex::Reserve(size_t count) {
    // At most half full, so that a search ends after a few slots.
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    if (size <= slots_.size()) return;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    for (const Slot& slot : old) {
        if (slot.entry != 0) slots_[FreeSlot(slot.hash)] = slot;
    }
}

size_t PathIndex::FreeSlot(uint32_t hash) const {
    size_t slot = hash & (slots_.size() - 1);
    while (slots_[slot].entry != 0) slot = (slot + 1) & (slots_.size() - 1);
    return slot;
}

size_t PathIndex::Find(const EntryStore& store, std::wstring_view path, uint32_t hash) const {
    if (slots_.empty()) return npos;
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask; slots_[slot].entry != 0; slot = (slot + 1) & mask) {
        const size_t index = slots_[slot].entry - 1;
        if (slots_[slot].hash == hash && PathsMeet(store.Path(index), path)) return index;
    }
    return npos;
}

void PathIndex::Add(const EntryStore& store, size_t index, uint32_t hash) {
    Require(index < std::numeric_limits<uint32_t>::max());
    if (Find(store, store.Path(index), hash) != npos) return;
    // Growing doubles the table, so that adding stays linear.
    if (2 * (count_ + 1) > slots_.size()) Reserve(2 * (count_ + 1));
    slots_[FreeSlot(hash)] = {static_cast<uint32_t>(index + 1), hash};
    ++count_;
}

STDMETHODIMP CompressedFileInfo::get_Path(BSTR* value) {
    return Try(value, [&] { return Bstr(store_->Path(index_)); });
}

STDMETHODIMP CompressedFileInfo::get_name(BSTR* value) {
    return Try(value, [&] { return Bstr(store_->Name(index_)); });
}

STDMETHODIMP CompressedFileInfo::get_OriginalSize(LONG* value) {
    return Try(value, [&] { return static_cast<LONG>(fields().originalSize); });
}

STDMETHODIMP CompressedFileInfo::get_CompressedSize(LONG* value) {
    return Try(value, [&] { return static_cast<LONG>(fields().compressedSize); });
}

STDMETHODIMP CompressedFileInfo::get_CRC(LONG* value) {
    return Try(value, [&] { return static_cast<LONG>(fields().crc); });
}

STDMETHODIMP CompressedFileInfo::get_Ratio(float* value) {
    return Try(value, [&] { return fields().ratio; });
}

STDMETHODIMP CompressedFileInfo::get_CompressedTime(DATE* value) {
    return Try(value, [&] { return fields().compressedTime; });
}

STDMETHODIMP CompressedFileInfo::get_Method(BSTR* value) {
    return Try(value, [&] { return Bstr(store_->Method(index_)); });
}

STDMETHODIMP CompressedFileInfo::get_Attributes(LONG* value) {
    return Try(value, [&] { return static_cast<LONG>(fields().attributes); });
}

}  // namespace quillbox

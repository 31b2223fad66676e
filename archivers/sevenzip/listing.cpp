#include "sevenzip/listing.h"

#include "common/keyed_hash.h"
#include "common/paths.h"
#include "platform/code_page.h"

namespace sevenarc {
namespace {

using quillbox::FromMultiByte;
using quillbox::IsAscii;
using quillbox::ToMultiByte;

}  // namespace

bool IsDeviceName(std::wstring_view component) {
    std::wstring_view stem = component.substr(0, component.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
    const auto is = [&](std::wstring_view name) {
        return stem.size() == name.size() && quillbox::EqualsIgnoringAsciiCase(stem, name);
    };
    if (is(L"CON") || is(L"PRN") || is(L"AUX") || is(L"NUL") || is(L"CONIN$") || is(L"CONOUT$")) {
        return true;
    }
    if (stem.size() != 4) return false;
    const std::wstring_view prefix = stem.substr(0, 3);
    const wchar_t digit = stem[3];
    return (quillbox::EqualsIgnoringAsciiCase(prefix, L"COM") ||
            quillbox::EqualsIgnoringAsciiCase(prefix, L"LPT")) &&
           ((digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
            digit == L'\u00B3');
}

namespace {

bool IsReserved(wchar_t c) {
    return c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' ||
           c == L'*';
}

// The component as Windows holds it: what it reserves becomes "_", as does each dot or blank at
// the end, which the path functions would cut; a device name gets "_" before it. `buffer` holds
// the result when it is not the component itself.
std::wstring_view WindowsComponent(std::wstring_view component, std::wstring& buffer) {
    if (component.empty() || component == L"..") return L"_";
    const bool plain = std::none_of(component.begin(), component.end(), IsReserved) &&
                       component.back() != L'.' && component.back() != L' ' &&
                       !IsDeviceName(component);
    if (plain) return component;
    buffer.assign(component);
    std::replace_if(buffer.begin(), buffer.end(), IsReserved, L'_');
    for (auto end = buffer.rbegin(); end != buffer.rend() && (*end == L'.' || *end == L' ');
         ++end) {
        *end = L'_';
    }
    if (IsDeviceName(buffer)) buffer.insert(0, 1, L'_');
    return buffer;
}

// The component in code page 932, as Windows holds it: what has no form there (such as "¥",
// which would become a separator) becomes "_" too. A "." is no component and never comes here.
std::string ListComponent(std::wstring_view raw) {
    std::wstring buffer;
    const std::wstring_view component = WindowsComponent(raw, buffer);
    // ASCII is itself in the code page.
    if (std::all_of(component.begin(), component.end(), [](wchar_t c) { return c < 0x80; })) {
        return std::string(component.begin(), component.end());
    }
    // Most names fit whole; then each character has its own form.
    if (auto whole = ToMultiByte(component)) return std::move(*whole);
    std::string listed;
    for (size_t at = 0; at < component.size();) {
        const size_t length = IS_HIGH_SURROGATE(component[at]) && at + 1 < component.size() ? 2 : 1;
        const std::wstring_view character = component.substr(at, length);
        at += length;
        const auto bytes = ToMultiByte(character);
        listed += bytes ? *bytes : "_";
    }
    return listed;
}

std::string WithNumber(const std::string& component, int number) {
    const std::wstring wide = FromMultiByte(component);
    const std::wstring extension = quillbox::GetExtension(wide);
    const std::wstring stem = wide.substr(0, wide.size() - extension.size());
    return *ToMultiByte(stem + L"~" + std::to_wstring(number) + extension);
}

// The key under which a listed path is found ignoring case: the system's upper case of each
// character, as its comparisons ignoring case use.
void MakeKey(std::string_view listed, std::wstring& key) {
    // ASCII is itself in the interface's code page.
    if (IsAscii(listed)) {
        key.assign(listed.begin(), listed.end());
    } else {
        key = FromMultiByte(listed);
    }
    if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
}

// Keyed, so that no archive's names can be chosen to share one and make every lookup a scan.
uint32_t HashKey(std::wstring_view key) {
    return static_cast<uint32_t>(quillbox::KeyedHash(key));
}

}  // namespace

Listing::Listing(std::vector<Item> items) {
    // The known paths view the items' texts, so the items never move.
    items_.reserve(items.size());
    known_.reserve(items.size());
    for (Item& item : items) Add(std::move(item));
}

Listing::Listing(const EngineArchive& archive) {
    const size_t count = archive.ItemCount();
    items_.reserve(count);
    known_.reserve(count);
    for (size_t index = 0; index < count; ++index) Add(archive.ItemAt(index));
}

void Listing::Add(Item item) {
    // Never beyond the room reserved: the known paths view the items' texts.
    quillbox::Require(items_.size() < items_.capacity());
    items_.push_back({{}, std::move(item)});
    ListedItem& listed = items_.back();
    listed.name = List(listed.item.path);
    if (pending_) Add(listed.name, listed.item.path, pendingHash_);
}

size_t Listing::Find(std::wstring_view key, uint32_t hash) const {
    if (slots_.empty()) return npos;
    const size_t mask = slots_.size() - 1;
    std::wstring other;
    for (size_t slot = (hash * 0x9E3779B97F4A7C15ull) >> 40 & mask; slots_[slot] != 0;
         slot = (slot + 1) & mask) {
        const Known& known = known_[slots_[slot] - 1];
        if (known.hash != hash) continue;
        MakeKey(known.listed, other);
        if (other == key) return slots_[slot] - 1;
    }
    return npos;
}

void Listing::Add(std::string_view listed, std::wstring_view truePath, uint32_t hash) {
    if (2 * (known_.size() + 1) > slots_.size()) {
        // Doubled, so that adding stays linear; at most half full, so that searches are short.
        slots_.assign(std::max<size_t>(64, 2 * slots_.size()), 0);
        const size_t mask = slots_.size() - 1;
        for (size_t index = 0; index < known_.size(); ++index) {
            size_t slot = (known_[index].hash * 0x9E3779B97F4A7C15ull) >> 40 & mask;
            while (slots_[slot] != 0) slot = (slot + 1) & mask;
            slots_[slot] = static_cast<uint32_t>(index + 1);
        }
    }
    const size_t mask = slots_.size() - 1;
    size_t slot = (hash * 0x9E3779B97F4A7C15ull) >> 40 & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    known_.push_back({listed, truePath, hash});
    slots_[slot] = static_cast<uint32_t>(known_.size());
}

std::string Listing::ListBelow(const std::string& listedParent, std::wstring_view component,
                               std::wstring_view truePath, bool keep) {
    const std::string listed = ListComponent(component);
    const std::string parent = listedParent.empty() ? "" : listedParent + "\\";
    std::string candidate = parent + listed;
    for (int number = 2;; ++number) {
        MakeKey(candidate, key_);
        const uint32_t hash = HashKey(key_);
        const size_t found = Find(key_, hash);
        if (found == npos) {
            if (keep) {
                folderNames_.push_back(candidate);
                folderPaths_.emplace_back(truePath);
                Add(folderNames_.back(), folderPaths_.back(), hash);
            } else {
                // Added by the caller once the item holds the name.
                pendingHash_ = hash;
                pending_ = true;
            }
            return candidate;
        }
        if (known_[found].truePath == truePath) return candidate;
        candidate = parent + WithNumber(listed, number);
    }
}

std::string Listing::List(std::wstring_view path) {
    pending_ = false;
    components_.clear();
    size_t length = 0;
    for (size_t start = 0; start < path.size();) {
        const size_t end = std::min(path.find(L'\\', start), path.size());
        if (end > start) {
            components_.push_back(path.substr(start, end - start));
            length += end - start;
        }
        start = end + 1;
    }
    if (components_.empty()) return {};
    // The true path: the components one backslash apart, most often the item's path itself.
    length += components_.size() - 1;
    const bool own = length == path.size();
    std::wstring joined;
    if (!own) {
        for (size_t index = 0; index < components_.size(); ++index) {
            if (index > 0) joined += L'\\';
            joined += components_[index];
        }
    }
    const std::wstring_view full = own ? path : std::wstring_view(joined);
    const size_t last = components_.size() - 1;
    const size_t parentLength = last == 0 ? 0 : full.size() - components_[last].size() - 1;
    const std::wstring_view parentPath = full.substr(0, parentLength);

    std::string listedPrefix;
    size_t first = 0;
    size_t end = 0;
    // The items of one folder mostly follow each other.
    if (hasLastFolder_ && parentPath == lastFolder_) {
        listedPrefix = lastListedFolder_;
        first = last;
        end = parentLength;
    }
    for (size_t index = first; index < components_.size(); ++index) {
        const std::wstring_view component = components_[index];
        end = index == 0 ? component.size() : end + 1 + component.size();
        if (index == last) {
            lastFolder_.assign(parentPath);
            lastListedFolder_ = listedPrefix;
            hasLastFolder_ = true;
        }
        // "./a.txt" is "a.txt": the folder stays the one above, under the longer true path.
        if (component == L".") continue;
        // The item's own path needs no copy when it is the true path as it stands.
        listedPrefix =
            ListBelow(listedPrefix, component, full.substr(0, end), !(index == last && own));
    }
    return listedPrefix;
}

std::optional<std::wstring> Listing::TruePath(std::string_view listedName) const {
    std::wstring key = FromMultiByte(listedName);
    std::replace(key.begin(), key.end(), L'/', L'\\');
    while (!key.empty() && key.back() == L'\\') key.pop_back();
    while (!key.empty() && key.front() == L'\\') key.erase(0, 1);
    if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    const size_t found = Find(key, HashKey(key));
    if (found == npos) return std::nullopt;
    return std::wstring(known_[found].truePath);
}

}  // namespace sevenarc

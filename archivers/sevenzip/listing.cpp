#include "sevenzip/listing.h"

#include "common/paths.h"
#include "platform/code_page.h"

namespace sevenarc {
namespace {

using quillbox::FromMultiByte;
using quillbox::ToMultiByte;

// The component in code page 932: what has no form there (such as "¥", which would become a
// separator), and what would step out of the folder or name a drive, becomes "_". A "." is no
// component and never comes here.
std::string ListComponent(std::wstring_view component) {
    if (component.empty() || component == L"..") return "_";
    // Most names fit whole; then each character has its own form.
    if (component.find(L':') == component.npos) {
        if (auto whole = ToMultiByte(component)) return std::move(*whole);
    }
    std::string listed;
    for (size_t at = 0; at < component.size();) {
        const size_t length = IS_HIGH_SURROGATE(component[at]) && at + 1 < component.size() ? 2 : 1;
        const std::wstring_view character = component.substr(at, length);
        at += length;
        const auto bytes = character == L":" ? std::nullopt : ToMultiByte(character);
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
std::wstring CaseKey(std::wstring key) {
    if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    return key;
}

}  // namespace

Listing::Listing(std::vector<Item> items) {
    items_.reserve(items.size());
    // Every item and every folder above one is a key of both; reserving for the items spares
    // most of the growing.
    truePaths_.reserve(items.size());
    listedNames_.reserve(items.size());
    for (Item& item : items) {
        std::string name = List(item.path);
        items_.push_back({std::move(name), std::move(item)});
    }
}

std::string Listing::List(const std::wstring& path) {
    std::wstring truePrefix;
    std::string listedPrefix;
    for (const std::wstring& component : quillbox::SplitString(path, L"\\")) {
        truePrefix += truePrefix.empty() ? component : L"\\" + component;
        // "./a.txt" is "a.txt": the folder stays the one above, under the longer true path.
        if (component == L".") {
            listedNames_.emplace(truePrefix, listedPrefix);
            continue;
        }
        if (const auto known = listedNames_.find(truePrefix); known != listedNames_.end()) {
            listedPrefix = known->second;
            continue;
        }
        const std::string listed = ListComponent(component);
        const std::string parent = listedPrefix.empty() ? "" : listedPrefix + "\\";
        std::string candidate = parent + listed;
        std::wstring key = CaseKey(FromMultiByte(candidate));
        for (int number = 2; truePaths_.contains(key); ++number) {
            candidate = parent + WithNumber(listed, number);
            key = CaseKey(FromMultiByte(candidate));
        }
        truePaths_.emplace(std::move(key), truePrefix);
        listedNames_.emplace(truePrefix, candidate);
        listedPrefix = candidate;
    }
    return listedPrefix;
}

std::optional<std::wstring> Listing::TruePath(std::string_view listedName) const {
    std::wstring name = FromMultiByte(listedName);
    std::replace(name.begin(), name.end(), L'/', L'\\');
    while (!name.empty() && name.back() == L'\\') name.pop_back();
    while (!name.empty() && name.front() == L'\\') name.erase(0, 1);
    const auto found = truePaths_.find(CaseKey(std::move(name)));
    if (found == truePaths_.end()) return std::nullopt;
    return found->second;
}

}  // namespace sevenarc

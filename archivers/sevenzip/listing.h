// The names under which an archive's items are listed through the interface, and back.
//
// The interface carries code page 932. A name that does not fit is listed with "_" for each
// character that has no form there, and a name that would then equal another one, ignoring case,
// gets "~2", "~3" ... before its extension. A "." component is left out, so that "./a.txt" is
// listed as "a.txt" and "./" as the empty name, which is no entry. Every listed name, and each
// folder above one, leads back to exactly one path of the archive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "sevenzip/engine.h"

namespace sevenarc {

struct ListedItem {
    // Code page 932, components separated by backslashes.
    std::string name;
    Item item;
};

class Listing {
public:
    explicit Listing(std::vector<Item> items);

    const std::vector<ListedItem>& items() const { return items_; }

    // The archive's path for a listed name of an item or of a folder above one, or nothing.
    std::optional<std::wstring> TruePath(std::string_view listedName) const;

private:
    std::string List(const std::wstring& path);

    std::vector<ListedItem> items_;
    // Listed paths as UTF-16 in upper case, so that they are found ignoring case, to the
    // archive's paths.
    std::unordered_map<std::wstring, std::wstring> truePaths_;
    // The archive's paths to their listed names.
    std::unordered_map<std::wstring, std::string> listedNames_;
};

}  // namespace sevenarc

// The names under which an archive's items are listed through the interface, and back.
//
// A name is listed as Windows can hold it, and extraction makes exactly that. The interface
// carries code page 932. A name that does not fit is listed with "_" for each character that has
// no form there, as are the characters that Windows reserves and a dot or blank at the end of a
// component; a device name gets "_" before it. A name that would then equal another one, ignoring
// case, gets "~2", "~3" ... before its extension. A "." component is left out, so that "./a.txt" is
// listed as "a.txt" and "./" as the empty name, which is no entry. Every listed name, and each
// folder above one, leads back to exactly one path of the archive.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "sevenzip/engine.h"

namespace sevenarc {

// Whether Windows takes a name for a device, whatever its extension: "con.txt" and "aux .c" open
// the console and the auxiliary port, not a file.
bool IsDeviceName(std::wstring_view component);

struct ListedItem {
    // Code page 932, components separated by backslashes.
    std::string name;
    Item item;
};

class Listing {
public:
    explicit Listing(std::vector<Item> items);
    // Every item of the archive, read one at a time, so that no second list of them is made.
    explicit Listing(const EngineArchive& archive);
    // A move keeps the texts where they are; a copy would view those of the original.
    Listing(Listing&&) = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    const std::vector<ListedItem>& items() const { return items_; }

    // The archive's path for a listed name of an item or of a folder above one, or nothing.
    std::optional<std::wstring> TruePath(std::string_view listedName) const;

private:
    static constexpr size_t npos = static_cast<size_t>(-1);

    // A listed path of an item or of a folder above one, and the archive's path that it stands
    // for. Both are views of the items' texts or of `folders_`.
    struct Known {
        std::string_view listed;
        std::wstring_view truePath;
        uint32_t hash;
    };

    void Add(Item item);
    std::string List(std::wstring_view path);
    // The listed name of a true path whose parent is listed as `listedParent`, claimed for it
    // when it has none yet.
    std::string ListBelow(const std::string& listedParent, std::wstring_view component,
                          std::wstring_view truePath, bool keep);
    // The known path whose listed form has this key, or npos.
    size_t Find(std::wstring_view key, uint32_t hash) const;
    void Add(std::string_view listed, std::wstring_view truePath, uint32_t hash);

    std::vector<ListedItem> items_;
    std::vector<Known> known_;
    // Index + 1 into `known_` by the hash of the key, 0 for a free slot.
    std::vector<uint32_t> slots_;
    // The texts of folders above items that are no item themselves.
    std::deque<std::string> folderNames_;
    std::deque<std::wstring> folderPaths_;
    // The folder of the item before, whose items mostly follow each other.
    std::wstring lastFolder_;
    std::string lastListedFolder_;
    bool hasLastFolder_ = false;
    // Kept for their buffers.
    std::wstring key_;
    std::vector<std::wstring_view> components_;
    // The hash of the item's listed name when it is new, to be added once the item holds it.
    uint32_t pendingHash_ = 0;
    bool pending_ = false;
};

}  // namespace sevenarc

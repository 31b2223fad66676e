// The keyed tables of definitions and command lines, whose order of enumeration is fixed: option
// fragments, placeholders and format lists are visited in it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

// A hash table of buckets, enumerated by increasing bucket and each bucket from its head, where a
// new key goes. Keys are compared exactly.
template <class Value>
class KeyedTable {
public:
    static uint32_t Hash(std::wstring_view key) {
        uint32_t hash = 0;
        for (const wchar_t unit : key) hash = hash * 33 + static_cast<uint16_t>(unit);
        return hash;
    }

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    bool Contains(std::wstring_view key) const { return Find(key) != nullptr; }

    const Value* Find(std::wstring_view key) const {
        for (const Node& node : buckets_[Hash(key) % buckets_.size()]) {
            if (node.key == key) return &node.value;
        }
        return nullptr;
    }

    // A key that is present keeps its place and takes the new value.
    void Set(std::wstring_view key, Value value = {}) {
        auto& bucket = buckets_[Hash(key) % buckets_.size()];
        for (Node& node : bucket) {
            if (node.key == key) {
                node.value = std::move(value);
                return;
            }
        }
        bucket.insert(bucket.begin(), Node{std::wstring(key), std::move(value)});
        if (++count_ > Threshold(buckets_.size())) Grow();
    }

    bool Remove(std::wstring_view key) {
        auto& bucket = buckets_[Hash(key) % buckets_.size()];
        const auto found = std::ranges::find(bucket, key, &Node::key);
        if (found == bucket.end()) return false;
        bucket.erase(found);
        --count_;
        return true;
    }

    // Calls visit(key, value) in the table's order.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (const auto& bucket : buckets_) {
            for (const Node& node : bucket) visit(node.key, node.value);
        }
    }

    std::vector<std::wstring> Keys() const {
        std::vector<std::wstring> keys;
        keys.reserve(count_);
        ForEach([&](const std::wstring& key, const Value&) { keys.push_back(key); });
        return keys;
    }

private:
    struct Node {
        std::wstring key;
        Value value;
    };

    static constexpr std::array<size_t, 22> kSizes = {
        17,  23,  29,  37,  41,  53,  67,  83,   103,  131,  163,
        211, 257, 331, 409, 521, 647, 821, 1031, 1291, 1627, 2053,
    };

    static size_t Threshold(size_t buckets) { return buckets * 9 / 4; }

    void Grow() {
        const size_t wanted = count_ * 4 / 3;
        const auto size = std::ranges::find_if(kSizes, [&](size_t s) { return s >= wanted; });
        if (size == kSizes.end() || *size <= buckets_.size()) return;
        std::vector<std::vector<Node>> old = std::exchange(buckets_, {});
        buckets_.resize(*size);
        for (auto& bucket : old) {
            for (Node& node : bucket) {
                auto& target = buckets_[Hash(node.key) % buckets_.size()];
                target.insert(target.begin(), std::move(node));
            }
        }
    }

    std::vector<std::vector<Node>> buckets_ = std::vector<std::vector<Node>>(kSizes[0]);
    size_t count_ = 0;
};

struct NoValue {};

// A set of names, as lists of a definition are read.
class NameSet : public KeyedTable<NoValue> {
public:
    void Add(std::wstring_view name) { Set(name); }
};

// Option name to value, placeholder name to text, format to definition path.
using TextTable = KeyedTable<std::wstring>;
using OptionValues = TextTable;
using CommandValues = TextTable;

}  // namespace quillbox

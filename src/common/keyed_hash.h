// A hash of UTF-16 text for tables in memory, keyed once per process from the system's random
// numbers: names cannot be chosen to share one, as they can for a hash that anyone can compute.
// Never stored: the next process hashes otherwise.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

namespace quillbox {

struct HashKey {
    uint64_t k0 = 0, k1 = 0;
};

// Drawn at the first call.
const HashKey& ProcessHashKey();

// SipHash-1-3 of the units, each passed through `fold` first, four to a word.
template <class Fold>
uint64_t KeyedHash(std::wstring_view text, Fold fold) {
    const HashKey& key = ProcessHashKey();
    uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull, v1 = key.k1 ^ 0x646f72616e646f6dull,
             v2 = key.k0 ^ 0x6c7967656e657261ull, v3 = key.k1 ^ 0x7465646279746573ull;
    const auto round = [&] {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    };
    const auto unit = [&](size_t at) {
        return static_cast<uint64_t>(static_cast<uint16_t>(fold(text[at])));
    };
    size_t at = 0;
    for (; at + 4 <= text.size(); at += 4) {
        const uint64_t word =
            unit(at) | unit(at + 1) << 16 | unit(at + 2) << 32 | unit(at + 3) << 48;
        v3 ^= word;
        round();
        v0 ^= word;
    }
    uint64_t last = static_cast<uint64_t>(text.size() * sizeof(wchar_t)) << 56;
    for (int shift = 0; at < text.size(); ++at, shift += 16) last |= unit(at) << shift;
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

inline uint64_t KeyedHash(std::wstring_view text) {
    return KeyedHash(text, [](wchar_t unit) { return unit; });
}

}  // namespace quillbox

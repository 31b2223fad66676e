/*
 * Draws two 64-bit key halves on the first call; the static's initialization runs once even when
 * threads race.
 */
#include "common/keyed_hash.h"

#include <random>

namespace quillbox {

const HashKey& ProcessHashKey() {
    static const HashKey key = [] {
        std::random_device device;
        const auto word = [&] { return (static_cast<uint64_t>(device()) << 32) ^ device(); };
        const uint64_t k0 = word();
        return HashKey{k0, word()};
    }();
    return key;
}

}  // namespace quillbox

// The stand-in browser's generated interface slots (see stand_in_slots.cpp).
#pragma once

#include <guiddef.h>

#include <cstddef>

namespace quillbox {

struct GeneratedSlots {
    void* const* slots = nullptr;
    size_t count = 0;
};

// Every slot of that interface, in order, each answering E_NOTIMPL; empty for an interface that
// the stand-in does not know.
GeneratedSlots GeneratedSlotsOf(const IID& iid);

}  // namespace quillbox

// The generated slots of the stand-in browser's interface tables. Each slot gets a stub of that
// method's own signature, which answers E_NOTIMPL: in 32-bit code a COM method removes its own
// arguments from the stack, so one stub for every slot would leave the caller's stack wrong. The
// signatures come from the C form of the interface declarations, whose tables are structures of
// typed function pointers; this file alone sees that form.
#define CINTERFACE
#include <windows.h>

#include <exdisp.h>
#include <mshtmhst.h>
#include <mshtml.h>
#include <ocidl.h>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "support/stand_in_slots.h"

namespace quillbox {
namespace {

template <class Pointer>
struct Stub;

template <class Result, class... Arguments>
struct Stub<Result(STDMETHODCALLTYPE*)(Arguments...)> {
    static Result STDMETHODCALLTYPE Call(Arguments...) {
        if constexpr (std::is_same_v<Result, HRESULT>) {
            return E_NOTIMPL;
        } else {
            return Result();
        }
    }
};

// Becomes whatever function pointer a member of a table structure is, so that a braced list of
// these fills every member with the stub of its own type.
struct AnyStub {
    template <class Pointer>
    operator Pointer() const {
        return &Stub<Pointer>::Call;
    }
};

template <class Vtbl, size_t... Index>
Vtbl Fill(std::index_sequence<Index...>) {
    return Vtbl{(void(Index), AnyStub{})...};
}

template <class Vtbl>
GeneratedSlots Generate() {
    static_assert(sizeof(Vtbl) % sizeof(void*) == 0);
    constexpr size_t count = sizeof(Vtbl) / sizeof(void*);
    static const Vtbl table = Fill<Vtbl>(std::make_index_sequence<count>());
    return {reinterpret_cast<void* const*>(&table), count};
}

struct Known {
    const IID& iid;
    GeneratedSlots (*generate)();
};

#define QUILLBOX_GENERATED(name)              \
    Known {                                   \
        __uuidof(name), &Generate<name##Vtbl> \
    }

const Known kKnown[] = {
    QUILLBOX_GENERATED(IConnectionPoint),
    QUILLBOX_GENERATED(IConnectionPointContainer),
    QUILLBOX_GENERATED(ICustomDoc),
    QUILLBOX_GENERATED(IHTMLDocument2),
    QUILLBOX_GENERATED(IHTMLElement),
    QUILLBOX_GENERATED(IHTMLElement2),
    QUILLBOX_GENERATED(IHTMLElementCollection),
    QUILLBOX_GENERATED(IHTMLEventObj),
    QUILLBOX_GENERATED(IHTMLInputElement),
    QUILLBOX_GENERATED(IHTMLObjectElement),
    QUILLBOX_GENERATED(IHTMLOptionButtonElement),
    QUILLBOX_GENERATED(IHTMLOptionElement),
    QUILLBOX_GENERATED(IHTMLSelectElement),
    QUILLBOX_GENERATED(IHTMLStyle),
    QUILLBOX_GENERATED(IHTMLWindow2),
    QUILLBOX_GENERATED(IOleInPlaceObject),
    QUILLBOX_GENERATED(IOleObject),
    QUILLBOX_GENERATED(IPersistStreamInit),
    QUILLBOX_GENERATED(IProvideClassInfo),
    QUILLBOX_GENERATED(IWebBrowser2),
};

}  // namespace

GeneratedSlots GeneratedSlotsOf(const IID& iid) {
    for (const Known& known : kKnown) {
        if (IsEqualIID(known.iid, iid)) return known.generate();
    }
    return {};
}

}  // namespace quillbox

// Calls into other people's code, where a hardware exception must end the call and not the host.
#pragma once

#include <type_traits>

namespace quillbox {

// Runs `function(context)`. False when an exception that the called code did not handle itself
// was raised inside it: the frames below are unwound and the call ends there. The function must
// not throw a C++ exception.
bool CallGuarded(void (*function)(void* context), void* context) noexcept;

// The same for a lambda, which must not throw.
template <class Body>
bool CallGuarded(Body&& body) noexcept {
    using Stored = std::remove_reference_t<Body>;
    return CallGuarded([](void* context) { (*static_cast<Stored*>(context))(); },
                       const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace quillbox

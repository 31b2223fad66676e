#include "platform/guarded_call.h"

#include <windows.h>

namespace quillbox {

#if defined(_WIN64)

// The table-based handling of x64: the guard's frame names a handler, which the system asks only
// after every frame below it has declined. The handler unwinds those frames and resumes at the
// landing in the guard, which then returns 1.
extern "C" {
int quillbox_CallGuardedFrame(void (*function)(void*), void* context);
void quillbox_GuardLanding();

EXCEPTION_DISPOSITION quillbox_GuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                            DISPATCHER_CONTEXT* dispatch) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    RtlUnwindEx(frame, reinterpret_cast<void*>(quillbox_GuardLanding), record,
                reinterpret_cast<void*>(1), context, dispatch->HistoryTable);
    return ExceptionContinueSearch;
}
}

asm(R"(
    .text
    .globl quillbox_CallGuardedFrame
    .globl quillbox_GuardLanding
    .def quillbox_CallGuardedFrame; .scl 2; .type 32; .endef
    .seh_proc quillbox_CallGuardedFrame
quillbox_CallGuardedFrame:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    .seh_handler quillbox_GuardHandler, @except
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    xorl %eax, %eax
quillbox_GuardLanding:
    addq $40, %rsp
    ret
    .seh_endproc
)");

bool CallGuarded(void (*function)(void*), void* context) noexcept {
    return quillbox_CallGuardedFrame(function, context) == 0;
}

#else

// The frame-based handling of x86: a registration on the thread's chain, whose handler the system
// asks only after the handlers registered below it have declined.
namespace {

struct GuardFrame {
    // First, since the system hands the handler its address.
    EXCEPTION_REGISTRATION_RECORD registration;
    void* jump[5];
};

extern "C" EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void* frame,
                                                      CONTEXT*, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    // RtlUnwind need not keep the registers, so the frame is read back from memory.
    void* volatile guard = frame;
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(static_cast<GuardFrame*>(guard)->jump, 1);
}

}  // namespace

bool CallGuarded(void (*function)(void*), void* context) noexcept {
    const auto chain = [] { return &reinterpret_cast<NT_TIB*>(NtCurrentTeb())->ExceptionList; };
    GuardFrame guard{};
    guard.registration.Next = *chain();
    guard.registration.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(GuardHandler);
    volatile bool raised = false;
    if (__builtin_setjmp(guard.jump) == 0) {
        *chain() = &guard.registration;
        function(context);
    } else {
        raised = true;
    }
    *chain() = guard.registration.Next;
    return !raised;
}

#endif

}  // namespace quillbox

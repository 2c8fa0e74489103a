#pragma once

#include <cstdint>

namespace platform
{
/** Runs a function so that a hardware fault inside it (invalid memory access, illegal
    instruction, integer division by zero) or an exception thrown out of it abandons that one
    call instead of ending the process.

    Faults are caught with process-wide handlers for SIGSEGV, SIGBUS, SIGILL and SIGFPE that
    jump back to the innermost guarded call of the faulting thread. A fault on a thread that is
    not inside a guarded call, a fault of a kind that is not handled (stack overflow,
    floating-point traps) and a signal sent by kill() go on to the handlers that were installed
    before ours, or take the default action, so that the host application's own crash handling
    still sees them.

    What a caller could get wrong: the abandoned code is not unwound. Its destructors do not
    run, so any lock it held stays held and any half-written state stays half written; treat
    whatever the faulting call touched as unusable from then on.

    Each thread that enters a guarded call gets an alternate signal stack (so that the handler
    can run after a stack overflow) and a slot in a fixed registry. prepareThread() does that
    work; a thread that never called it (a host's audio thread) does it on its first guarded
    call instead, taking a stack from a pool mapped ahead of time: that first call makes a few
    system calls (signal mask, sigaltstack) but no allocation and no mapping. The pool is
    filled by prepareThread() and refillStackPool(); when it is empty, that thread goes
    without an alternate stack (faults are still caught) until a later guarded call of it finds
    one there. */
class FaultGuard
{
public:
    /** The codes a fault is reported with, the same values as the Windows exception codes. */
    struct Codes
    {
        static constexpr uint32_t accessViolation = 0xC0000005u;
        static constexpr uint32_t inPageError = 0xC0000006u;
        static constexpr uint32_t illegalInstruction = 0xC000001Du;
        static constexpr uint32_t arrayBoundsExceeded = 0xC000008Cu;
        static constexpr uint32_t intDivideByZero = 0xC0000094u;
        static constexpr uint32_t intOverflow = 0xC0000095u;
        static constexpr uint32_t privilegedInstruction = 0xC0000096u;
        static constexpr uint32_t datatypeMisalignment = 0x80000002u;
        static constexpr uint32_t cppException = 0xE06D7363u;
    };

    enum class Outcome
    {
        returned, // the function returned normally
        faulted,  // a handled fault abandoned it; the code says which
        threw     // an exception escaped from it; the code is Codes::cppException
    };

    using Function = void (*) (void* context);

    /** Installs the signal handlers, once per process; later calls do nothing.
        [any thread] Thread-safe; makes system calls. */
    static void installHandlers();

    /** Installs the handlers, fills the stack pool and sets up the calling thread: alternate
        signal stack, registry slot, fault signals unblocked. Idempotent. Returns false when the
        registry is full, in which case the thread's guarded calls still catch exceptions but
        not faults.
        [any thread] Maps memory and makes system calls: call it off the audio thread. */
    static bool prepareThread();

    /** Maps alternate stacks into the pool until it is full again; cheap when it is full.
        [message thread, or any thread but the audio thread] Maps memory. */
    static void refillStackPool();

    /** How many alternate stacks have been mapped since the process began (a thread's first
        guarded call must map none). [any thread] */
    static uint64_t getStacksMapped() noexcept;

    /** Runs function (context). Reentrant: guarded calls nest, and an inner fault returns to
        the inner call. code is written unless the outcome is Outcome::returned.
        [any thread] No allocation and no lock. After the thread is prepared, or from its second
        call on, no system call either. */
    static Outcome call (Function function, void* context, uint32_t& code);

    /** The same for any callable; the callable must outlive the call. */
    template <typename Callable>
    static Outcome call (Callable& callable, uint32_t& code)
    {
        return call ([] (void* c)
            { (*static_cast<Callable*> (c))(); },
            &callable, code);
    }

    /** The code a fault signal with this si_code is reported with, or 0 when that fault is not
        handled (floating-point traps, machine-check errors, other signals). [any thread] */
    static uint32_t codeForSignal (int signalNumber, int signalCode) noexcept;

    /** A fixed English name for a code ("EXCEPTION_ACCESS_VIOLATION"), for logs and test output.
        [any thread] No allocation. */
    static const char* nameOf (uint32_t code) noexcept;

    /** Registry capacity: the number of threads that can be prepared at the same time. */
    static constexpr int maxThreads = 256;

    FaultGuard() = delete;
};
} // namespace platform

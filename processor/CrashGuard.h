#pragma once

#include <cstdint>
#include <cxxabi.h>
#include <memory>
#include <type_traits>

/** Every call into a hosted plug-in, or into an editor component one created, goes through
    here, so that a fault inside code of another maker abandons that one call instead of taking
    the host application down. The guard holds no state.

    A fault leaves the hosted object as the fault left it: locks it (or JUCE's wrapper around
    it) held stay held. An instance that faulted must never be called again, deleted included. */

/** The context of one guarded call; it lives on the caller's stack. */
struct GuardedCall
{
    void* closure = nullptr; // the instance or component, the call's arguments, where a result goes
    bool thrown = false;     // set by the invoker's catch-all
};

/** A plain function whose body makes exactly one call into hosted code, inside a catch-all
    that sets call.thrown and returns. */
using GuardedInvoker = void (*) (GuardedCall& call);

/** [any thread] Runs invoker (call) inside the fault guard. Returns true when the invoker
    returned, false when a handled fault (access violation, in-page error, illegal or privileged
    instruction, array bounds, integer division by zero or overflow, misalignment) ended it.
    The call has faulted when this returns false or call.thrown is set; exceptionCode then holds
    the fault's code (0xE06D7363 for a thrown exception) and is left alone otherwise.
    Stack overflows, floating-point traps and faults of other kinds are not handled: they reach
    the host's own handlers. Reentrant. No allocation, no lock, no mapping; no system call
    either, except the signal mask and alternate stack of a thread's first guarded call when
    platform::FaultGuard::prepareThread() was not called on it. */
bool runGuarded (GuardedInvoker invoker, GuardedCall& call, uint32_t& exceptionCode);

/** [any thread] Runs body() as one guarded call, with the invoker's catch-all; true when it
    neither faulted nor threw. On a fault, *exceptionCode (when given) receives the code. */
template <typename Body>
bool callGuarded (Body&& body, uint32_t* exceptionCode = nullptr)
{
    using BodyType = std::remove_reference_t<Body>;

    GuardedCall call;
    call.closure = const_cast<void*> (static_cast<const void*> (std::addressof (body)));

    const auto invoker = [] (GuardedCall& c)
    {
        try
        {
            (*static_cast<BodyType*> (c.closure))();
        }
        catch (abi::__forced_unwind&)
        {
            throw; // thread cancellation must go on unwinding
        }
        catch (...)
        {
            c.thrown = true;
        }
    };

    uint32_t code = 0;
    const bool ok = runGuarded (invoker, call, code) && ! call.thrown;
    if (! ok && exceptionCode != nullptr)
        *exceptionCode = code;
    return ok;
}

/*
 * Runs one hosted call through the platform's fault guard and reduces its end to a bool: false for
 * a fault, true for a return or an exception, which call.thrown then marks.
 */
#include "processor/CrashGuard.h"

#include "common/platform/FaultGuard.h"

namespace
{
struct InvokerContext
{
    GuardedInvoker invoker;
    GuardedCall* call;
};

void runInvoker (void* context)
{
    auto& c = *static_cast<InvokerContext*> (context);
    c.invoker (*c.call);
}
} // namespace

bool runGuarded (GuardedInvoker invoker, GuardedCall& call, uint32_t& exceptionCode)
{
    InvokerContext context{invoker, &call};
    uint32_t code = 0;

    switch (platform::FaultGuard::call (runInvoker, &context, code))
    {
        case platform::FaultGuard::Outcome::faulted:
            exceptionCode = code;
            return false;

        case platform::FaultGuard::Outcome::threw:
            // An invoker without its own catch-all: the exception is taken here instead.
            call.thrown = true;
            exceptionCode = code;
            return true;

        case platform::FaultGuard::Outcome::returned:
            break;
    }

    // An invoker that caught the exception itself returns normally, so only the flag tells it from
    // success and the code is set here.
    if (call.thrown)
        exceptionCode = platform::FaultGuard::Codes::cppException;
    return true;
}

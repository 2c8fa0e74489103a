#include "common/platform/FaultGuard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cxxabi.h>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

namespace platform
{
namespace
{
constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int numFaultSignals = (int) (sizeof (faultSignals) / sizeof (faultSignals[0]));

// Big enough for a host's own crash handler that we chain to (they often walk the stack).
constexpr size_t altStackBytes = 256 * 1024;

// A fault this far below a thread's stack, or in its lowest page, is taken as a stack overflow.
constexpr uintptr_t stackOverflowReach = 1024 * 1024;

struct FpState
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int csr;
    static FpState save() noexcept
    {
        return {_mm_getcsr()};
    }
    void restore() const noexcept
    {
        _mm_setcsr (csr);
    }
#else
    std::fenv_t env;
    static FpState save() noexcept
    {
        FpState state;
        std::fegetenv (&state.env);
        return state;
    }
    void restore() const noexcept
    {
        std::fesetenv (&env);
    }
#endif
};

struct Slot;

/** One guarded call. Everything the call needs after sigsetjmp returns lives here, in memory,
    so that nothing is left in a register the jump could have clobbered. */
struct Frame
{
    sigjmp_buf jump;
    Frame* outer = nullptr;
    Slot* slot = nullptr;
    uint32_t* codeOut = nullptr;
    FpState fpState;
    volatile uint32_t code = 0;
};

struct Slot
{
    std::atomic<uintptr_t> owner{0};        // pthread_self() of the thread using it, 0 when free
    std::atomic<Frame*> innermost{nullptr}; // written by the owner, read by its own handler
    uintptr_t stackLow = 0;                 // written by the owner before its first guarded call
};

// The handler looks threads up here rather than through thread_local storage: in a shared
// library loaded with dlopen, a thread's first touch of a TLS variable may call malloc, which
// a signal handler must never do.
Slot slots[FaultGuard::maxThreads];

struct sigaction previousActions[numFaultSignals];
std::once_flag installOnce;
uintptr_t pageSize = 4096;

thread_local Slot* currentSlot = nullptr; // trivial type: no TLS initialiser on the hot path
thread_local bool preparationFailed = false;
thread_local bool threadEnding = false;

/** What a prepared thread holds, given back when the thread ends. */
struct ThreadResources
{
    Slot* slot = nullptr;
    char* altStack = nullptr; // the mapping, guard page included
    size_t altStackMapped = 0;

    ~ThreadResources()
    {
        threadEnding = true;
        currentSlot = nullptr;

        if (slot != nullptr)
        {
            slot->innermost.store (nullptr, std::memory_order_relaxed);
            slot->owner.store (0, std::memory_order_release);
        }

        if (altStack != nullptr)
        {
            stack_t current{};
            if (sigaltstack (nullptr, &current) == 0 && current.ss_sp == altStack + pageSize)
            {
                stack_t off{};
                off.ss_flags = SS_DISABLE;
                if (sigaltstack (&off, nullptr) != 0)
                    return; // still in use: leaking it is the only safe choice
            }
            munmap (altStack, altStackMapped);
        }
    }
};

thread_local ThreadResources threadResources;

uintptr_t currentThreadId() noexcept
{
    static_assert (sizeof (pthread_t) <= sizeof (uintptr_t), "pthread_t must fit a word");
    return (uintptr_t) pthread_self();
}

Slot* findSlot (uintptr_t thread) noexcept
{
    for (auto& slot : slots)
        if (slot.owner.load (std::memory_order_acquire) == thread)
            return &slot;

    return nullptr;
}

bool isStackOverflow (const Slot& slot, const void* faultAddress) noexcept
{
    const auto address = (uintptr_t) faultAddress;
    return slot.stackLow != 0 && address < slot.stackLow + pageSize && address + stackOverflowReach >= slot.stackLow;
}

int indexOfSignal (int signalNumber) noexcept
{
    for (int i = 0; i < numFaultSignals; ++i)
        if (faultSignals[i] == signalNumber)
            return i;

    return -1;
}

void resetToDefault (int signalNumber) noexcept
{
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    sigaction (signalNumber, &action, nullptr);
}

/** Hands a signal we do not handle to whoever had it before us, as the kernel would have. */
void passOn (int signalNumber, siginfo_t* info, void* context) noexcept
{
    const int index = indexOfSignal (signalNumber);
    if (index < 0)
        return;

    auto& previous = previousActions[index];
    const bool fromKernel = info != nullptr && info->si_code > 0;
    const bool hasInfoHandler = (previous.sa_flags & SA_SIGINFO) != 0;

    if (! hasInfoHandler && (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN))
    {
        // A hardware fault cannot be ignored: returning re-runs the faulting instruction, which
        // then meets the default action with the faulting context intact (core dump, exit code).
        if (previous.sa_handler == SIG_DFL || fromKernel)
        {
            resetToDefault (signalNumber);
            if (! fromKernel)
                raise (signalNumber);
        }
        return;
    }

    sigset_t mask = previous.sa_mask;
    if ((previous.sa_flags & SA_NODEFER) == 0)
        sigaddset (&mask, signalNumber);

    const auto handler = previous;
    if ((previous.sa_flags & SA_RESETHAND) != 0)
    {
        previous.sa_handler = SIG_DFL;
        previous.sa_flags = 0;
    }

    sigset_t saved;
    pthread_sigmask (SIG_BLOCK, &mask, &saved);

    if (hasInfoHandler)
        handler.sa_sigaction (signalNumber, info, context);
    else
        handler.sa_handler (signalNumber);

    pthread_sigmask (SIG_SETMASK, &saved, nullptr);
}

void onFaultSignal (int signalNumber, siginfo_t* info, void* context)
{
    const int savedErrno = errno;

    if (info != nullptr && info->si_code > 0)
    {
        if (auto* slot = findSlot (currentThreadId()))
        {
            if (auto* frame = slot->innermost.load (std::memory_order_relaxed))
            {
                auto code = FaultGuard::codeForSignal (signalNumber, info->si_code);

                if (signalNumber == SIGSEGV && isStackOverflow (*slot, info->si_addr))
                    code = 0;

                if (code != 0)
                {
                    frame->code = code;
                    slot->innermost.store (frame->outer, std::memory_order_relaxed);
                    siglongjmp (frame->jump, 1);
                }
            }
        }
    }

    errno = savedErrno;
    passOn (signalNumber, info, context);
}

// The handlers stay installed for the life of the process, so the code they point to must stay
// mapped even when the host unloads the plug-in that contains it.
void pinThisModule()
{
    Dl_info info{};
    if (dladdr (reinterpret_cast<void*> (&onFaultSignal), &info) != 0 && info.dli_fname != nullptr)
        (void) dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // never closed, on purpose
}

void installNow()
{
    pageSize = (uintptr_t) sysconf (_SC_PAGESIZE);
    pinThisModule();

    struct sigaction ours
    {
    };
    ours.sa_sigaction = onFaultSignal;
    sigemptyset (&ours.sa_mask);
    // SA_NODEFER keeps the signal unblocked inside the handler, so the jump out of it leaves
    // the thread's mask as it was and sigsetjmp need not save the mask (a system call).
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;

    for (int i = 0; i < numFaultSignals; ++i)
    {
        // Read the old action before ours can run, so that passOn never sees it half written.
        sigaction (faultSignals[i], nullptr, &previousActions[i]);
        sigaction (faultSignals[i], &ours, nullptr);
    }
}

void addAlternateStack (ThreadResources& resources)
{
    stack_t current{};
    if (sigaltstack (nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0)
        return; // the thread already has one (its owner's): keep it

    const size_t mapped = altStackBytes + pageSize;
    auto* memory = static_cast<char*> (mmap (nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (memory == MAP_FAILED)
        return;

    mprotect (memory, pageSize, PROT_NONE); // an overflow of the handler faults instead of writing below

    stack_t stack{};
    stack.ss_sp = memory + pageSize;
    stack.ss_size = altStackBytes;
    if (sigaltstack (&stack, nullptr) != 0)
    {
        munmap (memory, mapped);
        return;
    }

    resources.altStack = memory;
    resources.altStackMapped = mapped;
}

uintptr_t lowestStackAddress()
{
    uintptr_t low = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np (pthread_self(), &attributes) == 0)
    {
        void* address = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack (&attributes, &address, &size) == 0)
            low = (uintptr_t) address;
        pthread_attr_destroy (&attributes);
    }
    return low;
}

Slot* claimSlot()
{
    const auto self = currentThreadId();

    // A slot still carrying our id belonged to an ended thread whose id was reused.
    for (auto& slot : slots)
    {
        if (slot.owner.load (std::memory_order_relaxed) == self)
        {
            slot.innermost.store (nullptr, std::memory_order_relaxed);
            slot.owner.store (0, std::memory_order_release);
        }
    }

    for (auto& slot : slots)
    {
        uintptr_t expected = 0;
        if (slot.owner.load (std::memory_order_relaxed) == 0 && slot.owner.compare_exchange_strong (expected, self, std::memory_order_acq_rel))
            return &slot;
    }

    return nullptr;
}

FaultGuard::Outcome callCatchingExceptions (FaultGuard::Function function, void* context, uint32_t& code)
{
    try
    {
        function (context);
        return FaultGuard::Outcome::returned;
    }
    catch (abi::__forced_unwind&)
    {
        throw; // thread cancellation must go on unwinding
    }
    catch (...)
    {
        code = FaultGuard::Codes::cppException;
        return FaultGuard::Outcome::threw;
    }
}

FaultGuard::Outcome runInFrame (Frame& frame, FaultGuard::Function function, void* context)
{
    frame.slot->innermost.store (&frame, std::memory_order_relaxed);
    std::atomic_signal_fence (std::memory_order_seq_cst);

    auto outcome = FaultGuard::Outcome::returned;
    try
    {
        function (context);
    }
    catch (abi::__forced_unwind&)
    {
        frame.slot->innermost.store (frame.outer, std::memory_order_relaxed);
        throw;
    }
    catch (...)
    {
        *frame.codeOut = FaultGuard::Codes::cppException;
        outcome = FaultGuard::Outcome::threw;
    }

    std::atomic_signal_fence (std::memory_order_seq_cst);
    frame.slot->innermost.store (frame.outer, std::memory_order_relaxed);
    return outcome;
}

FaultGuard::Outcome callInFrame (Slot& slot, FaultGuard::Function function, void* context, uint32_t& code)
{
    Frame frame;
    frame.slot = &slot;
    frame.codeOut = &code;
    frame.outer = slot.innermost.load (std::memory_order_relaxed);
    frame.fpState = FpState::save();

    if (sigsetjmp (frame.jump, 0) != 0)
    {
        // Back from the handler, which has already unlinked this frame. The abandoned code
        // may have changed the rounding and denormal modes: the caller gets its own back.
        frame.fpState.restore();
        *frame.codeOut = frame.code;
        return FaultGuard::Outcome::faulted;
    }

    return runInFrame (frame, function, context);
}
} // namespace

void FaultGuard::installHandlers()
{
    std::call_once (installOnce, installNow);
}

bool FaultGuard::prepareThread()
{
    installHandlers();

    if (currentSlot != nullptr)
        return true;

    if (preparationFailed || threadEnding)
        return false;

    // With a fault signal blocked the kernel would kill the process on a fault instead of
    // calling any handler; some hosts block every signal on their audio threads.
    sigset_t faults;
    sigemptyset (&faults);
    for (auto signalNumber : faultSignals)
        sigaddset (&faults, signalNumber);
    pthread_sigmask (SIG_UNBLOCK, &faults, nullptr);

    auto& resources = threadResources;
    addAlternateStack (resources);

    auto* slot = claimSlot();
    if (slot == nullptr)
    {
        preparationFailed = true;
        return false;
    }

    slot->stackLow = lowestStackAddress();
    resources.slot = slot;
    currentSlot = slot;
    return true;
}

FaultGuard::Outcome FaultGuard::call (Function function, void* context, uint32_t& code)
{
    Slot* slot = currentSlot;
    if (slot == nullptr && prepareThread())
        slot = currentSlot;

    if (slot == nullptr)
        return callCatchingExceptions (function, context, code);

    return callInFrame (*slot, function, context, code);
}

uint32_t FaultGuard::codeForSignal (int signalNumber, int signalCode) noexcept
{
    if (signalCode <= 0) // sent by kill(), raise() or sigqueue(): not a fault of the running code
        return 0;

    switch (signalNumber)
    {
        case SIGSEGV:
#ifdef SEGV_BNDERR
            if (signalCode == SEGV_BNDERR)
                return Codes::arrayBoundsExceeded;
#endif
            return Codes::accessViolation;

        case SIGBUS:
            if (signalCode == BUS_ADRALN)
                return Codes::datatypeMisalignment;
            if (signalCode == BUS_ADRERR || signalCode == BUS_OBJERR)
                return Codes::inPageError;
            return 0; // machine-check memory errors

        case SIGILL:
            if (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG)
                return Codes::privilegedInstruction;
            return Codes::illegalInstruction;

        case SIGFPE:
            if (signalCode == FPE_INTDIV)
                return Codes::intDivideByZero;
            if (signalCode == FPE_INTOVF)
                return Codes::intOverflow;
            return 0; // floating-point traps

        default:
            return 0;
    }
}

const char* FaultGuard::nameOf (uint32_t code) noexcept
{
    switch (code)
    {
        case Codes::accessViolation:
            return "EXCEPTION_ACCESS_VIOLATION";
        case Codes::inPageError:
            return "EXCEPTION_IN_PAGE_ERROR";
        case Codes::illegalInstruction:
            return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case Codes::arrayBoundsExceeded:
            return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        case Codes::intDivideByZero:
            return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case Codes::intOverflow:
            return "EXCEPTION_INT_OVERFLOW";
        case Codes::privilegedInstruction:
            return "EXCEPTION_PRIV_INSTRUCTION";
        case Codes::datatypeMisalignment:
            return "EXCEPTION_DATATYPE_MISALIGNMENT";
        case Codes::cppException:
            return "C++ exception";
        default:
            return "unknown";
    }
}
} // namespace platform

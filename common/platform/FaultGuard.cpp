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
#include <ucontext.h>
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

// A fault this close to the faulting thread's stack pointer is taken as a stack overflow: above
// it (a frame that jumped the guard page) or just below it (a push, the red zone, a probe).
constexpr uintptr_t stackOverflowReach = 1024 * 1024;
constexpr uintptr_t stackOverflowReachBelow = 64 * 1024;

// Alternate stacks mapped ahead of time off the audio thread, so that a thread's first guarded
// call only takes one: a host's audio thread cannot be known before its first block.
constexpr int stackPoolSize = 8;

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
    char* altStack = nullptr;               // the mapping we gave the owner (guard page included)
    bool awaitsStack = false;               // the owner has none yet: it takes one when the pool has one
};

// Every thread that makes guarded calls has a slot here, found by its id: by the handler, and
// by a new thread that takes over the slot of an ended one with the same id.
Slot slots[FaultGuard::maxThreads];

struct sigaction previousActions[numFaultSignals];
std::once_flag installOnce;
uintptr_t pageSize = 4096;

// A thread finds its slot in initial-exec TLS: it sits in the block the C library gives every
// thread when it starts, so reading or writing it never allocates, even in a shared library
// loaded with dlopen (the default model there allocates on a thread's first touch).
thread_local Slot* currentSlot __attribute__ ((tls_model ("initial-exec"))) = nullptr;

// A key whose destructor gives a thread's slot and stack back when the thread ends. glibc
// keeps a thread's first 32 keys in the thread itself and allocates a block on a thread's
// first use of any later one: in a host that made many keys before us, a thread that must not
// allocate goes without it, and its slot is taken back when a new thread reuses its id.
pthread_key_t threadKey;
std::atomic<bool> haveThreadKey{false};
constexpr pthread_key_t keysHeldInTheThread = 32;

// The slot of a thread that found the registry full: it is not tried again.
Slot registryFullMarker;

std::atomic<char*> readyStacks[stackPoolSize];
std::atomic<uint64_t> stacksMapped{0};

size_t stackMappingBytes() noexcept
{
    return altStackBytes + pageSize;
}

char* mapStack() noexcept
{
    auto* memory = static_cast<char*> (mmap (nullptr, stackMappingBytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (memory == MAP_FAILED)
        return nullptr;

    mprotect (memory, pageSize, PROT_NONE); // an overflow of the handler faults instead of writing below
    stacksMapped.fetch_add (1, std::memory_order_relaxed);
    return memory;
}

char* takeReadyStack() noexcept
{
    for (auto& entry : readyStacks)
        if (entry.load (std::memory_order_relaxed) != nullptr)
            if (auto* stack = entry.exchange (nullptr, std::memory_order_acq_rel))
                return stack;

    return nullptr;
}

/** Puts a stack no thread uses back in the pool, or unmaps it when the pool is full. */
void giveBackStack (char* stack) noexcept
{
    for (auto& entry : readyStacks)
    {
        char* expected = nullptr;
        if (entry.compare_exchange_strong (expected, stack, std::memory_order_acq_rel))
            return;
    }

    munmap (stack, stackMappingBytes());
}

/** Takes the calling thread off the alternate stack it got from us; false when it is running
    on it (leaking it is then the only safe choice). */
bool leaveAlternateStack (char* stack) noexcept
{
    stack_t current{};
    if (sigaltstack (nullptr, &current) != 0)
        return false;
    if (current.ss_sp != stack + pageSize)
        return true; // someone else's by now: ours is free

    if ((current.ss_flags & SS_ONSTACK) != 0)
        return false;

    stack_t off{};
    off.ss_flags = SS_DISABLE;
    return sigaltstack (&off, nullptr) == 0;
}

/** Frees a slot whose thread has ended, or is ending, and gives its stack back. */
void freeSlot (Slot& slot) noexcept
{
    char* stack = slot.altStack;
    slot.altStack = nullptr;
    slot.awaitsStack = false;
    slot.innermost.store (nullptr, std::memory_order_relaxed);
    slot.owner.store (0, std::memory_order_release);

    if (stack != nullptr && leaveAlternateStack (stack))
        giveBackStack (stack);
}

/** The key's destructor: the thread ends, its slot and its stack go back. */
void releaseThread (void* value) noexcept
{
    currentSlot = nullptr;
    auto* slot = static_cast<Slot*> (value);
    if (slot != nullptr && slot != &registryFullMarker)
        freeSlot (*slot);
}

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

uintptr_t stackPointerOf (const void* context) noexcept
{
    if (context == nullptr)
        return 0;

    const auto* uc = static_cast<const ucontext_t*> (context);
#if defined(__x86_64__)
    return (uintptr_t) uc->uc_mcontext.gregs[REG_RSP];
#elif defined(__i386__)
    return (uintptr_t) uc->uc_mcontext.gregs[REG_ESP];
#elif defined(__aarch64__)
    return (uintptr_t) uc->uc_mcontext.sp;
#else
    return 0;
#endif
}

/** A thread's own stack is mapped right up from its stack pointer, so a fault next to the
    stack pointer is one in the guard page below the stack, or beyond it. */
bool isStackOverflow (const void* faultAddress, const void* context) noexcept
{
    const auto sp = stackPointerOf (context);
    if (sp == 0)
        return false;

    const auto address = (uintptr_t) faultAddress;
    return address + stackOverflowReachBelow >= sp && address < sp + stackOverflowReach;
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

                if (signalNumber == SIGSEGV && isStackOverflow (info->si_addr, context))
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

void refillPool() noexcept
{
    for (auto& entry : readyStacks)
    {
        if (entry.load (std::memory_order_relaxed) != nullptr)
            continue;

        auto* stack = mapStack();
        if (stack == nullptr)
            return;

        char* expected = nullptr;
        if (! entry.compare_exchange_strong (expected, stack, std::memory_order_acq_rel))
            munmap (stack, stackMappingBytes());
    }
}

void installNow()
{
    pageSize = (uintptr_t) sysconf (_SC_PAGESIZE);
    pinThisModule();

    if (pthread_key_create (&threadKey, releaseThread) == 0)
        haveThreadKey.store (true, std::memory_order_release);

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

/** A slot still carrying the caller's id belonged to an ended thread whose id was reused
    and that ended without its key's destructor: nobody runs on its stack any more. */
void freeSlotsOfEndedNamesake() noexcept
{
    const auto self = currentThreadId();
    for (auto& slot : slots)
        if (slot.owner.load (std::memory_order_acquire) == self)
            freeSlot (slot);
}

Slot* claimSlot() noexcept
{
    const auto self = currentThreadId();
    for (auto& slot : slots)
    {
        uintptr_t expected = 0;
        if (slot.owner.load (std::memory_order_relaxed) == 0 && slot.owner.compare_exchange_strong (expected, self, std::memory_order_acq_rel))
            return &slot;
    }

    return nullptr;
}

/** Remembers the calling thread's slot, and has it given back at the thread's end when that
    costs no allocation or when the thread may allocate. */
void rememberSlot (Slot* slot, bool mayAllocate) noexcept
{
    currentSlot = slot;
    if (haveThreadKey.load (std::memory_order_acquire) && (mayAllocate || threadKey < keysHeldInTheThread))
        pthread_setspecific (threadKey, slot);
}

/** Makes a stack from the pool (or, when mayMap, a new one) the calling thread's alternate
    signal stack; nullptr when there is none. No system call when the pool is empty. */
char* installReadyStack (bool mayMap) noexcept
{
    auto* ourStack = takeReadyStack();
    if (ourStack == nullptr && mayMap)
        ourStack = mapStack();
    if (ourStack == nullptr)
        return nullptr;

    stack_t stack{};
    stack.ss_sp = ourStack + pageSize;
    stack.ss_size = altStackBytes;
    if (sigaltstack (&stack, nullptr) != 0)
    {
        giveBackStack (ourStack);
        return nullptr;
    }
    return ourStack;
}

/** Sets the calling thread up for guarded calls: fault signals unblocked, an alternate signal
    stack (from the pool; mapped here only when mayMap), a registry slot. A few system calls;
    no allocation and no mapping unless mayMap. */
Slot* attachThread (bool mayMap) noexcept
{
    // With a fault signal blocked the kernel would kill the process on a fault instead of
    // calling any handler; some hosts block every signal on their audio threads.
    sigset_t faults;
    sigemptyset (&faults);
    for (auto signalNumber : faultSignals)
        sigaddset (&faults, signalNumber);
    pthread_sigmask (SIG_UNBLOCK, &faults, nullptr);

    // First, so that the stack of an ended thread of the same id is ready for this one.
    freeSlotsOfEndedNamesake();

    char* ourStack = nullptr;
    bool awaitsStack = false;
    stack_t current{};
    if (sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0)
    {
        // Without one (empty pool on a thread that may not map) ordinary faults are still
        // caught; only a stack overflow would end the process without the host's handler
        // until a later call finds a stack in the pool.
        ourStack = installReadyStack (mayMap);
        awaitsStack = ourStack == nullptr;
    } // else the thread already has one (its owner's): keep it

    auto* slot = claimSlot();
    if (slot == nullptr)
    {
        if (ourStack != nullptr && leaveAlternateStack (ourStack))
            giveBackStack (ourStack);
        rememberSlot (&registryFullMarker, mayMap);
        return nullptr;
    }

    slot->altStack = ourStack;
    slot->awaitsStack = awaitsStack;
    rememberSlot (slot, mayMap);
    return slot;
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

void FaultGuard::refillStackPool()
{
    installHandlers();
    refillPool();
}

uint64_t FaultGuard::getStacksMapped() noexcept
{
    return stacksMapped.load (std::memory_order_relaxed);
}

bool FaultGuard::prepareThread()
{
    installHandlers();
    refillPool();

    if (auto* slot = currentSlot)
    {
        rememberSlot (slot, true); // a first call that could not afford the key has it now
        if (slot != &registryFullMarker && slot->awaitsStack)
            if (auto* stack = installReadyStack (true))
            {
                slot->altStack = stack;
                slot->awaitsStack = false;
            }
        return slot != &registryFullMarker;
    }

    return attachThread (true) != nullptr;
}

FaultGuard::Outcome FaultGuard::call (Function function, void* context, uint32_t& code)
{
    Slot* slot = currentSlot;
    if (slot == nullptr)
    {
        installHandlers(); // done long before by whoever made the caller; a flag test here
        slot = attachThread (false);
    }

    if (slot == nullptr || slot == &registryFullMarker)
        return callCatchingExceptions (function, context, code);

    // More new threads than ready stacks between two refills: the later ones take theirs now.
    if (slot->awaitsStack)
        if (auto* stack = installReadyStack (false))
        {
            slot->altStack = stack;
            slot->awaitsStack = false;
        }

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

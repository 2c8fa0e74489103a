#include "common/platform/FaultGuard.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

using platform::FaultGuard;
using Codes = FaultGuard::Codes;
using Outcome = FaultGuard::Outcome;

namespace
{
// Volatile all the way, so that the compiler can neither drop the store nor see the null.
volatile uintptr_t nullAddress = 0;

[[gnu::noinline]] void writeThroughNull()
{
    *reinterpret_cast<volatile int*> (nullAddress) = 1;
}

[[gnu::noinline]] void divideByZero()
{
    volatile int numerator = 1;
    volatile int zero = 0;
    volatile int quotient = numerator / zero;
    (void) quotient;
}

[[gnu::noinline]] void executeTrap()
{
    __builtin_trap();
}

[[gnu::noinline]] void throwError()
{
    throw std::runtime_error ("thrown by the guarded code");
}

void doNothing() {}

Outcome runGuardedFunction (void (*function)(), uint32_t& code)
{
    auto body = [function]
    { function(); };
    return FaultGuard::call (body, code);
}

struct FaultCase
{
    const char* name;
    void (*fault)();
    Outcome outcome;
    uint32_t code;
};

const FaultCase faultCases[] = {
    {"null write", writeThroughNull, Outcome::faulted, Codes::accessViolation},
    {"integer division by zero", divideByZero, Outcome::faulted, Codes::intDivideByZero},
    {"illegal instruction", executeTrap, Outcome::faulted, Codes::illegalInstruction},
    {"thrown exception", throwError, Outcome::threw, Codes::cppException},
};

/** Counts the guarded faults that did not come back as expected. */
int runEveryCase (int repetitions)
{
    int wrong = 0;
    for (int r = 0; r < repetitions; ++r)
    {
        for (const auto& c : faultCases)
        {
            uint32_t code = 0;
            if (runGuardedFunction (c.fault, code) != c.outcome || code != c.code)
                ++wrong;
        }
    }
    return wrong;
}
} // namespace

TEST (FaultGuard, EachFaultIsCaughtWithItsCodeAndTheProcessGoesOn)
{
    for (const auto& c : faultCases)
    {
        SCOPED_TRACE (c.name);
        for (int repetition = 0; repetition < 50; ++repetition)
        {
            uint32_t code = 0;
            ASSERT_EQ (runGuardedFunction (c.fault, code), c.outcome);
            ASSERT_EQ (code, c.code) << FaultGuard::nameOf (code);

            // The thread is left usable: its next guarded call runs and returns normally.
            uint32_t untouched = 0x1234;
            ASSERT_EQ (runGuardedFunction (doNothing, untouched), Outcome::returned);
            EXPECT_EQ (untouched, 0x1234u);
        }
    }
}

TEST (FaultGuard, AFaultLeavesTheFaultSignalsUnblocked)
{
    uint32_t code = 0;
    ASSERT_EQ (runGuardedFunction (writeThroughNull, code), Outcome::faulted);

    sigset_t mask;
    ASSERT_EQ (pthread_sigmask (SIG_BLOCK, nullptr, &mask), 0);
    for (int signalNumber : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        EXPECT_FALSE (sigismember (&mask, signalNumber)) << signalNumber;
}

TEST (FaultGuard, AccessPastTheEndOfAMappedFileIsAnInPageError)
{
    char path[] = "/tmp/qv-faultguard-XXXXXX";
    const int fd = mkstemp (path);
    ASSERT_GE (fd, 0);
    unlink (path);

    const auto page = (size_t) sysconf (_SC_PAGESIZE);
    ASSERT_EQ (ftruncate (fd, (off_t) page), 0);
    auto* mapped = static_cast<char*> (mmap (nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0));
    close (fd);
    ASSERT_NE (mapped, MAP_FAILED);

    auto readSecondPage = [mapped, page]
    {
        volatile char value = mapped[page];
        (void) value;
    };
    uint32_t code = 0;
    EXPECT_EQ (FaultGuard::call (readSecondPage, code), Outcome::faulted);
    EXPECT_EQ (code, Codes::inPageError) << FaultGuard::nameOf (code);
    munmap (mapped, 2 * page);
}

TEST (FaultGuard, SignalsMapToTheirCodes)
{
    struct MappingCase
    {
        int signalNumber, signalCode;
        uint32_t code;
    };
    const MappingCase cases[] = {
        {SIGSEGV, SEGV_MAPERR, Codes::accessViolation},
        {SIGSEGV, SEGV_ACCERR, Codes::accessViolation},
        {SIGSEGV, 0x80 /* SI_KERNEL: general protection */, Codes::accessViolation},
        {SIGBUS, BUS_ADRERR, Codes::inPageError},
        {SIGBUS, BUS_OBJERR, Codes::inPageError},
        {SIGBUS, BUS_ADRALN, Codes::datatypeMisalignment},
        {SIGILL, ILL_ILLOPN, Codes::illegalInstruction},
        {SIGILL, ILL_ILLOPC, Codes::illegalInstruction},
        {SIGILL, ILL_PRVOPC, Codes::privilegedInstruction},
        {SIGILL, ILL_PRVREG, Codes::privilegedInstruction},
        {SIGFPE, FPE_INTDIV, Codes::intDivideByZero},
        {SIGFPE, FPE_INTOVF, Codes::intOverflow},
        // Not handled: floating-point traps, signals sent by a process, other signals.
        {SIGFPE, FPE_FLTDIV, 0},
        {SIGFPE, FPE_FLTINV, 0},
        {SIGSEGV, SI_USER, 0},
        {SIGSEGV, SI_TKILL, 0},
        {SIGSEGV, SI_QUEUE, 0},
        {SIGABRT, SI_TKILL, 0},
        {SIGTRAP, 1, 0},
    };

    for (const auto& c : cases)
        EXPECT_EQ (FaultGuard::codeForSignal (c.signalNumber, c.signalCode), c.code)
            << "signal " << c.signalNumber << " code " << c.signalCode;
}

TEST (FaultGuard, NestedGuardsEachCatchTheirOwnFault)
{
    uint32_t innerCode = 0, outerCode = 0;
    Outcome innerOutcome = Outcome::returned;
    bool outerWentOn = false;

    // The inner fault returns to the inner guard; a later fault of the outer body still
    // returns to the outer one.
    auto outer = [&]
    {
        innerOutcome = runGuardedFunction (divideByZero, innerCode);
        outerWentOn = true;
        writeThroughNull();
    };
    EXPECT_EQ (FaultGuard::call (outer, outerCode), Outcome::faulted);
    EXPECT_EQ (innerOutcome, Outcome::faulted);
    EXPECT_EQ (innerCode, Codes::intDivideByZero);
    EXPECT_TRUE (outerWentOn);
    EXPECT_EQ (outerCode, Codes::accessViolation);

    // An exception thrown by the inner body stays inside the inner guard.
    auto outerAroundThrow = [&]
    { innerOutcome = runGuardedFunction (throwError, innerCode); };
    EXPECT_EQ (FaultGuard::call (outerAroundThrow, outerCode), Outcome::returned);
    EXPECT_EQ (innerOutcome, Outcome::threw);
}

TEST (FaultGuard, FaultsOnSeveralThreadsAtOnce)
{
    constexpr int numThreads = 8;
    std::atomic<int> ready{0}, wrong{0};
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back ([&, t]
            {
            if (t % 2 == 0)
                FaultGuard::prepareThread(); // the other half is prepared by its first call
            ++ready;
            while (ready.load() < numThreads)
                std::this_thread::yield();
            wrong += runEveryCase (200); });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (wrong.load(), 0);
}

TEST (FaultGuard, ThreadsThatEndGiveTheirSlotBack)
{
    // More threads than the registry holds, one after the other: each must find a free slot.
    int caught = 0;
    for (int t = 0; t < FaultGuard::maxThreads + 40; ++t)
    {
        bool ok = false;
        std::thread ([&ok]
            {
            uint32_t code = 0;
            ok = runGuardedFunction (writeThroughNull, code) == Outcome::faulted && code == Codes::accessViolation; })
            .join();
        caught += ok ? 1 : 0;
    }
    EXPECT_EQ (caught, FaultGuard::maxThreads + 40);
}

TEST (FaultGuard, PreparedThreadHasAnAlternateSignalStack)
{
    std::thread ([]
        {
        EXPECT_TRUE (FaultGuard::prepareThread());
        EXPECT_TRUE (FaultGuard::prepareThread()); // idempotent

        stack_t current {};
        ASSERT_EQ (sigaltstack (nullptr, &current), 0);
        EXPECT_EQ (current.ss_flags & SS_DISABLE, 0);
        EXPECT_GE (current.ss_size, (size_t) 64 * 1024); })
        .join();

    // A thread that already has one of its own keeps it.
    std::thread ([]
        {
        static char ownStack[128 * 1024];
        stack_t own {};
        own.ss_sp = ownStack;
        own.ss_size = sizeof (ownStack);
        ASSERT_EQ (sigaltstack (&own, nullptr), 0);

        EXPECT_TRUE (FaultGuard::prepareThread());
        stack_t current {};
        ASSERT_EQ (sigaltstack (nullptr, &current), 0);
        EXPECT_EQ (current.ss_sp, (void*) ownStack);

        uint32_t code = 0;
        EXPECT_EQ (runGuardedFunction (writeThroughNull, code), Outcome::faulted);

        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack (&off, nullptr); })
        .join();
}

// A thread that was never prepared (a host's audio thread) takes an alternate stack mapped
// ahead of time on its first guarded call: no mapping, no allocation there. Once the ready
// stacks are all taken, later threads go without one and still have their faults caught, and
// they take one on a later call once the pool has been filled again.
TEST (FaultGuard, AThreadsFirstCallTakesAReadyStack)
{
    FaultGuard::refillStackPool();
    constexpr int threads = 12; // more than the ready stacks
    struct Calls
    {
        Outcome outcome = Outcome::returned;
        int64_t allocations = -1;
        uint64_t mapped = 1;
        bool hasStack = false;
        bool hasStackAfterRefill = false;
    };
    Calls results[threads];
    std::atomic<int> arrived { 0 };
    std::atomic<bool> refilled { false };
    std::vector<std::thread> running;

    const auto hasAlternateStack = []
    {
        stack_t current {};
        return sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
    };

    for (int t = 0; t < threads; ++t)
    {
        running.emplace_back ([&, t]
            {
            auto& r = results[t];
            const auto mappedBefore = FaultGuard::getStacksMapped();
            uint32_t code = 0;
            {
                testsupport::AllocationGuard guard;
                r.outcome = runGuardedFunction (writeThroughNull, code);
                r.allocations = guard.getCount() + guard.getCLibraryCount();
            }
            r.mapped = FaultGuard::getStacksMapped() - mappedBefore;
            r.hasStack = hasAlternateStack();
            // Stay alive until every thread has made its first call, so none gives its stack back early.
            arrived.fetch_add (1);
            while (! refilled.load())
                std::this_thread::yield();
            runGuardedFunction (doNothing, code);
            r.hasStackAfterRefill = hasAlternateStack(); });
    }
    while (arrived.load() < threads)
        std::this_thread::yield();
    FaultGuard::refillStackPool(); // the processor's timer
    refilled = true;
    for (auto& t : running)
        t.join();

    int withStack = 0;
    for (const auto& r : results)
    {
        EXPECT_EQ (r.outcome, Outcome::faulted);
        EXPECT_EQ (r.allocations, 0);
        EXPECT_EQ (r.mapped, 0u);
        EXPECT_TRUE (r.hasStackAfterRefill);
        withStack += r.hasStack ? 1 : 0;
    }
    EXPECT_GE (withStack, 1);
    EXPECT_LT (withStack, threads);

    // The ended threads gave theirs back: the next one finds a stack again.
    bool hasStack = false;
    std::thread ([&]
        {
        uint32_t code = 0;
        runGuardedFunction (writeThroughNull, code);
        stack_t current {};
        hasStack = sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0; })
        .join();
    EXPECT_TRUE (hasStack);
}

#if defined(__x86_64__) || defined(__i386__)
TEST (FaultGuard, AFaultGivesTheCallerItsFloatingPointModeBack)
{
    const auto before = _mm_getcsr();
    auto flushThenFault = []
    {
        _mm_setcsr (_mm_getcsr() | 0x8040u | 0x6000u); // flush-to-zero, denormals-are-zero, round toward zero
        writeThroughNull();
    };
    uint32_t code = 0;
    ASSERT_EQ (FaultGuard::call (flushThenFault, code), Outcome::faulted);
    EXPECT_EQ (_mm_getcsr(), before);
}
#endif

TEST (FaultGuard, ABlockedFaultSignalIsUnblockedWhenTheThreadIsPrepared)
{
    std::thread ([]
        {
        sigset_t all;
        sigfillset (&all);
        pthread_sigmask (SIG_BLOCK, &all, nullptr); // as some hosts do on their audio threads

        uint32_t code = 0;
        EXPECT_EQ (runGuardedFunction (writeThroughNull, code), Outcome::faulted);
        EXPECT_EQ (code, Codes::accessViolation); })
        .join();
}

//==============================================================================
// What the guard must let through runs in a child process: a fresh one (the "threadsafe"
// style re-executes the test binary), so that no handler of an earlier test is installed.
namespace
{
constexpr int exitBase = 100; // a handler of "the host" ends the child with 100 + signal

void exitWithSignalNumber (int signalNumber, siginfo_t*, void*)
{
    _exit (exitBase + signalNumber);
}

enum class Previous
{
    hostHandler,
    defaultAction,
    ignored
};

void setPreviousDisposition (Previous previous)
{
    for (int signalNumber : {SIGSEGV, SIGFPE})
    {
        struct sigaction action
        {
        };
        sigemptyset (&action.sa_mask);
        if (previous == Previous::hostHandler)
        {
            action.sa_sigaction = exitWithSignalNumber;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        }
        else
        {
            action.sa_handler = previous == Previous::ignored ? SIG_IGN : SIG_DFL;
        }
        sigaction (signalNumber, &action, nullptr);
    }
}

volatile bool keepRecursing = true;

[[gnu::noinline]] int recurseWithoutEnd (int depth)
{
    if (! keepRecursing)
        return 0;
    volatile char frame[512];
    frame[depth % 512] = (char) depth;
    return recurseWithoutEnd (depth + 1) + frame[0];
}

void* recurseInsideGuard (void*)
{
    auto recurse = []
    { recurseWithoutEnd (0); };
    uint32_t code = 0;
    FaultGuard::call (recurse, code);
    _exit (3); // reached only if the overflow was caught
}

void overflowAGuardedThreadStack()
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, 256 * 1024);
    pthread_t thread;
    pthread_create (&thread, &attributes, recurseInsideGuard, nullptr);
    pthread_join (thread, nullptr);
}

void faultOnAnotherThreadWhileGuarded()
{
    auto body = []
    { std::thread (writeThroughNull).join(); };
    uint32_t code = 0;
    FaultGuard::call (body, code);
}

void trapFloatingPointDivision()
{
    auto body = []
    {
        feenableexcept (FE_DIVBYZERO);
        volatile double one = 1.0, zero = 0.0;
        volatile double quotient = one / zero;
        (void) quotient;
    };
    uint32_t code = 0;
    FaultGuard::call (body, code);
}

void raiseInsideGuard()
{
    auto body = []
    { raise (SIGSEGV); };
    uint32_t code = 0;
    FaultGuard::call (body, code);
}

[[noreturn]] void runChild (Previous previous, void (*scenario)())
{
    alarm (30);
    setPreviousDisposition (previous);

    // The guard is live in this process: a guarded fault is caught as usual...
    FaultGuard::prepareThread();
    uint32_t code = 0;
    if (runGuardedFunction (writeThroughNull, code) != Outcome::faulted)
        _exit (2);

    // ...and what the scenario does must reach whatever was there before.
    scenario();
    _exit (1);
}

// A host's libraries (its toolkit among them) make thread keys before ours: the C library
// keeps only a thread's first 32 in the thread itself. A host audio thread's first guarded call
// must still allocate and map nothing. Exit code 0 when it did not.
[[noreturn]] void firstCallInAProcessFullOfThreadKeys()
{
    alarm (30);
    pthread_key_t key {};
    do
    {
        if (pthread_key_create (&key, nullptr) != 0)
            _exit (9);
    } while (key < 40);

    FaultGuard::prepareThread(); // the message thread, ahead of the audio thread
    int64_t allocations = -1;
    uint64_t mapped = 1;
    Outcome outcome = Outcome::returned;
    std::thread ([&]
        {
        const auto mappedBefore = FaultGuard::getStacksMapped();
        uint32_t code = 0;
        {
            testsupport::AllocationGuard guard;
            outcome = runGuardedFunction (writeThroughNull, code);
            allocations = guard.getCount() + guard.getCLibraryCount();
        }
        mapped = FaultGuard::getStacksMapped() - mappedBefore; })
        .join();

    if (outcome != Outcome::faulted)
        _exit (3);
    if (allocations != 0)
        _exit (1);
    _exit (mapped != 0 ? 2 : 0);
}

class FaultGuardDeathTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};
} // namespace

TEST_F (FaultGuardDeathTest, WhatTheGuardDoesNotHandleReachesThePreviousHandler)
{
    struct PassCase
    {
        const char* name;
        void (*scenario)();
        int signalNumber;
    };
    const PassCase cases[] = {
        {"fault outside any guard", writeThroughNull, SIGSEGV},
        {"fault on an unguarded thread while another is guarded", faultOnAnotherThreadWhileGuarded, SIGSEGV},
        {"stack overflow inside a guard", overflowAGuardedThreadStack, SIGSEGV},
        {"floating-point trap inside a guard", trapFloatingPointDivision, SIGFPE},
        {"signal raised inside a guard", raiseInsideGuard, SIGSEGV},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EXIT (runChild (Previous::hostHandler, c.scenario), ::testing::ExitedWithCode (exitBase + c.signalNumber), "");
    }
}

TEST_F (FaultGuardDeathTest, WithoutAPreviousHandlerTheDefaultActionEndsTheProcess)
{
    EXPECT_EXIT (runChild (Previous::defaultAction, writeThroughNull), ::testing::KilledBySignal (SIGSEGV), "");
    EXPECT_EXIT (runChild (Previous::defaultAction, overflowAGuardedThreadStack), ::testing::KilledBySignal (SIGSEGV), "");
    EXPECT_EXIT (runChild (Previous::defaultAction, raiseInsideGuard), ::testing::KilledBySignal (SIGSEGV), "");

    // A hardware fault cannot be ignored: the kernel would end the process, and so do we.
    EXPECT_EXIT (runChild (Previous::ignored, writeThroughNull), ::testing::KilledBySignal (SIGSEGV), "");
}

TEST_F (FaultGuardDeathTest, AFirstCallAllocatesNothingWhenTheHostMadeManyThreadKeys)
{
    // A process of its own, so that the keys are there before the guard makes its own.
    EXPECT_EXIT (firstCallInAProcessFullOfThreadKeys(), ::testing::ExitedWithCode (0), "");
}

#include "processor/CrashGuard.h"

#include "common/platform/FaultGuard.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::PluginHost;
using Codes = platform::FaultGuard::Codes;

namespace
{
constexpr uint32_t untouched = 0x5a5a5a5au;
volatile uintptr_t nullAddress = 0; // opaque to the compiler, so the null write really happens

/** An invoker as the processor writes them: one call inside a catch-all. The "hosted call"
    here sums the closure's values, reading through its pointer, or throws on request. */
struct SumClosure
{
    const int* values = nullptr;
    int count = 0;
    bool throwInside = false;
    int result = -1; // written only when the call completes
};

[[gnu::noinline]] int sumOf (const SumClosure& c)
{
    if (c.throwInside)
        throw std::runtime_error ("hosted code threw");

    int sum = 0;
    for (int i = 0; i < c.count; ++i)
        sum += c.values[i];
    return sum;
}

void guardedSum (GuardedCall& call)
{
    auto& c = *static_cast<SumClosure*> (call.closure);
    try
    {
        c.result = sumOf (c);
    }
    catch (...)
    {
        call.thrown = true;
    }
}

// An invoker that forgot its catch-all: the guard must still keep the exception in.
void unprotectedSum (GuardedCall& call)
{
    auto& c = *static_cast<SumClosure*> (call.closure);
    c.result = sumOf (c);
}

/** The audio thread's invoker for a hosted processBlock. */
struct ProcessClosure
{
    juce::AudioPluginInstance* instance = nullptr;
    juce::AudioBuffer<float>* buffer = nullptr;
    juce::MidiBuffer* midi = nullptr;
};

void guardedProcess (GuardedCall& call)
{
    auto& c = *static_cast<ProcessClosure*> (call.closure);
    try
    {
        c.instance->processBlock (*c.buffer, *c.midi);
    }
    catch (...)
    {
        call.thrown = true;
    }
}

struct GuardedResult
{
    bool returned;
    bool thrown;
    uint32_t code;
};

GuardedResult processGuarded (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    ProcessClosure closure{&instance, &buffer, &midi};
    GuardedCall call;
    call.closure = &closure;
    uint32_t code = untouched;
    const bool returned = runGuarded (guardedProcess, call, code);
    return {returned, call.thrown, code};
}

std::unique_ptr<juce::AudioPluginInstance> loadCrasher()
{
    juce::String error;
    auto instance = PluginHost::load (QVTESTCRASH_BUNDLE, error, 44100.0, 256);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** The parameters reach a VST3 processor with its next block; where="getState" etc. keeps
    that block harmless. */
void setCrasherParameters (juce::AudioPluginInstance& instance, std::initializer_list<std::pair<const char*, float>> values)
{
    for (const auto& [name, value] : values)
        ASSERT_TRUE (PluginHost::setParameter (instance, name, value)) << name;

    auto buffer = PluginHost::makeSine (2, 256, 440.0, 44100.0);
    PluginHost::process (instance, buffer, 256);
}

// A faulted instance is abandoned, never deleted: the fault skipped the unlocking in JUCE's
// hosting wrapper, and its destructor would wait on that lock for ever.
void abandon (std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    (void) instance.release();
}

// "getState", the third of the crasher's five "where" choices, as a normalised value.
constexpr float whereGetState = 2.0f / 4.0f;
} // namespace

TEST (CrashGuard, InvokerOutcomes)
{
    const int values[] = {1, 2, 3, 4};

    struct Case
    {
        const char* name;
        GuardedInvoker invoker;
        const int* values;
        bool throwInside;
        bool returned, thrown;
        uint32_t code;
        int result;
    };
    const Case cases[] = {
        {"completes", guardedSum, values, false, true, false, untouched, 10},
        {"reads through a null pointer", guardedSum, nullptr, false, false, false, Codes::accessViolation, -1},
        {"throws into its catch-all", guardedSum, values, true, true, true, Codes::cppException, -1},
        {"throws without a catch-all", unprotectedSum, values, true, true, true, Codes::cppException, -1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SumClosure closure;
        closure.values = c.values;
        closure.count = 4;
        closure.throwInside = c.throwInside;

        GuardedCall call;
        call.closure = &closure;
        uint32_t code = untouched;

        EXPECT_EQ (runGuarded (c.invoker, call, code), c.returned);
        EXPECT_EQ (call.thrown, c.thrown);
        EXPECT_EQ (code, c.code);
        EXPECT_EQ (closure.result, c.result); // a result is there only when nothing faulted
    }
}

TEST (CrashGuard, CallGuardedReportsAnyFaultAsFalse)
{
    int value = 0;
    EXPECT_TRUE (callGuarded ([&]
        { value = 7; }));
    EXPECT_EQ (value, 7);

    uint32_t code = untouched;
    EXPECT_FALSE (callGuarded ([]
        { *reinterpret_cast<volatile int*> (nullAddress) = 1; },
        &code));
    EXPECT_EQ (code, Codes::accessViolation);

    code = untouched;
    EXPECT_FALSE (callGuarded ([]
        { throw 42; },
        &code));
    EXPECT_EQ (code, Codes::cppException);

    const auto constBody = [&]
    { value = 8; };
    EXPECT_TRUE (callGuarded (constBody));
    EXPECT_EQ (value, 8);
}

TEST (CrashGuard, AFaultingHostedProcessBlockIsAbandonedAndTheHostGoesOn)
{
    struct FaultCase
    {
        const char* parameter;
        uint32_t code;
    };
    const FaultCase cases[] = {
        {"crash", Codes::accessViolation},
        {"divzero", Codes::intDivideByZero},
        {"trap", Codes::illegalInstruction},
    };

    for (int round = 0; round < 2; ++round) // faults keep being caught, instance after instance
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.parameter);
            auto instance = loadCrasher();
            ASSERT_NE (instance, nullptr);
            ASSERT_TRUE (PluginHost::setParameter (*instance, c.parameter, 1.0f));

            auto buffer = PluginHost::makeSine (2, 256, 440.0, 44100.0);
            const auto result = processGuarded (*instance, buffer);
            EXPECT_FALSE (result.returned);
            EXPECT_FALSE (result.thrown);
            EXPECT_EQ (result.code, c.code) << platform::FaultGuard::nameOf (result.code);
            abandon (instance);
        }
    }

    // A healthy instance of the same module still works afterwards (it passes audio through).
    auto healthy = loadCrasher();
    ASSERT_NE (healthy, nullptr);
    auto buffer = PluginHost::makeSine (2, 256, 440.0, 44100.0);
    const auto reference = buffer;
    const auto result = processGuarded (*healthy, buffer);
    EXPECT_TRUE (result.returned);
    EXPECT_FALSE (result.thrown);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (1, i), reference.getSample (1, i));
}

TEST (CrashGuard, AThrowingHostedProcessBlockUnwindsAndTheInstanceStaysUsable)
{
    auto instance = loadCrasher();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (PluginHost::setParameter (*instance, "throw", 1.0f));

    auto buffer = PluginHost::makeSine (2, 256, 440.0, 44100.0);
    auto result = processGuarded (*instance, buffer);
    EXPECT_TRUE (result.returned);
    EXPECT_TRUE (result.thrown);
    EXPECT_EQ (result.code, Codes::cppException);

    // The exception ran the destructors on its way out, so the hosting wrapper's locks are
    // free: the instance processes again and can be deleted.
    ASSERT_TRUE (PluginHost::setParameter (*instance, "throw", 0.0f));
    result = processGuarded (*instance, buffer);
    EXPECT_TRUE (result.returned);
    EXPECT_FALSE (result.thrown);
    instance.reset();
}

TEST (CrashGuard, FaultsInMessageThreadCallsOfAHostedPlugin)
{
    // getStateInformation that throws or crashes.
    for (const auto& [misdeed, code] : {std::pair{"throw", Codes::cppException}, std::pair{"crash", Codes::accessViolation}})
    {
        SCOPED_TRACE (misdeed);
        auto instance = loadCrasher();
        ASSERT_NE (instance, nullptr);
        setCrasherParameters (*instance, {{"where", whereGetState}, {misdeed, 1.0f}});

        juce::MemoryBlock state;
        uint32_t faultCode = untouched;
        EXPECT_FALSE (callGuarded ([&]
            { instance->getStateInformation (state); },
            &faultCode));
        EXPECT_EQ (faultCode, code);
        abandon (instance);
    }

    // setStateInformation of a state that asks for a division by zero while it is applied.
    auto source = loadCrasher();
    ASSERT_NE (source, nullptr);
    auto xml = PluginHost::getStateXml (*source);
    ASSERT_NE (xml, nullptr);
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        if (param->getStringAttribute ("id") == "where")
            param->setAttribute ("value", 3); // "setState"
        if (param->getStringAttribute ("id") == "divzero")
            param->setAttribute ("value", 1);
    }

    auto target = loadCrasher();
    ASSERT_NE (target, nullptr);
    uint32_t faultCode = untouched;
    EXPECT_FALSE (callGuarded ([&]
        { PluginHost::setStateXml (*target, *xml); },
        &faultCode));
    EXPECT_EQ (faultCode, Codes::intDivideByZero);
    abandon (target);
}

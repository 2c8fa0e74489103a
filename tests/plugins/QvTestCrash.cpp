#include "TestPluginBase.h"

#include <cstdlib>
#include <stdexcept>

namespace
{
// Each fault is a real one, made where the compiler cannot see it coming: a volatile store
// to an address it must reload, a division whose operands it must reload.
volatile uintptr_t nullAddress = 0;

[[gnu::noinline]] void writeThroughNull()
{
    *reinterpret_cast<volatile int*> (nullAddress) = 0x5eed;
}

[[gnu::noinline]] void divideByZero()
{
    volatile int numerator = 1;
    volatile int zero = 0;
    volatile int quotient = numerator / zero;
    juce::ignoreUnused (quotient);
}

[[gnu::noinline]] void executeIllegalInstruction()
{
    __builtin_trap();
}

bool constructorShouldCrash()
{
    if (const char* flag = std::getenv ("QVTEST_CRASH_IN_CONSTRUCTOR"); flag != nullptr && juce::String (flag) == "1")
        return true;

    if (const char* marker = std::getenv ("QVTEST_CRASH_MARKER"); marker != nullptr && *marker != 0)
        return juce::File::isAbsolutePath (marker) && juce::File (marker).existsAsFile();

    return false;
}

/** Misbehaves on request. Parameters "crash" (null write, SIGSEGV), "divzero" (integer
    division by zero, SIGFPE), "trap" (illegal instruction, SIGILL) and "throw" (a C++
    exception) pick the misdeed, highest first in that order; "where" picks the call it happens
    in (processBlock by default). The constructor writes through a null pointer when
    QVTEST_CRASH_IN_CONSTRUCTOR is "1" or when the file named by QVTEST_CRASH_MARKER exists.
    "crashInDestructor" makes the destructor write through a null pointer; a destructor that
    ends normally appends a line to the file named by QVTEST_DESTROYED_LOG, when set. */
class CrashPlugin final : public TestPluginBase
{
public:
    enum Where
    {
        inProcessBlock,
        inPrepareToPlay,
        inGetState,
        inSetState,
        inReleaseResources
    };

    CrashPlugin()
        : TestPluginBase (stereoBuses(), createLayout())
    {
        if (constructorShouldCrash())
            writeThroughNull();
    }

    // A thrown exception could not leave it: the plug-in's own wrapper deletes it from
    // destructors that are noexcept, and the C++ runtime would end the process right there.
    ~CrashPlugin() override
    {
        if (valueOf ("crashInDestructor") > 0.5f)
            writeThroughNull();

        if (const char* log = std::getenv ("QVTEST_DESTROYED_LOG"); log != nullptr && juce::File::isAbsolutePath (log))
            juce::File (log).appendText ("destroyed\n");
    }

    void prepareToPlay (double, int) override { misbehaveIfAsked (inPrepareToPlay); }
    void releaseResources() override { misbehaveIfAsked (inReleaseResources); }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        clearUnusedOutputs (buffer);
        misbehaveIfAsked (inProcessBlock);
    }

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        misbehaveIfAsked (inGetState);
        TestPluginBase::getStateInformation (destData);
    }

private:
    static Layout createLayout()
    {
        Layout layout;
        for (auto* id : {"crash", "throw", "divzero", "trap"})
            layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id, 1}, id, false));
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{"where", 1}, "where",
            juce::StringArray{"processBlock", "prepareToPlay", "getState", "setState", "releaseResources"}, 0));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{"crashInDestructor", 1}, "crashInDestructor", false));
        return layout;
    }

    // The state is applied first, so that a state asking for a fault in setState gets one.
    void stateRestored() override { misbehaveIfAsked (inSetState); }

    void misbehaveIfAsked (Where here)
    {
        if (juce::roundToInt (valueOf ("where")) != here)
            return;

        if (valueOf ("crash") > 0.5f)
            writeThroughNull();
        else if (valueOf ("divzero") > 0.5f)
            divideByZero();
        else if (valueOf ("trap") > 0.5f)
            executeIllegalInstruction();
        else if (valueOf ("throw") > 0.5f)
            throw std::runtime_error ("QvTestCrash: exception thrown on request");
    }
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CrashPlugin();
}

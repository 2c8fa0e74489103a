/*
 * Checks that the test plug-ins behave as their names and parameters promise, using PluginHost to
 * load, control and run them. A typical test obtains an instance from loadOrFail, sets it up by a
 * normalised parameter or by editing its state XML, processes a generated sine or impulse in place
 * and compares the result with the expected samples. Latency changes on a prepared instance may
 * arrive later, so those checks pump messages until the value appears or a timeout ends the wait.
 * Crashes during construction are provoked in child processes, whose exit status carries the
 * result.
 */
#include "support/MessagePump.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <unistd.h>

using testsupport::PluginHost;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;

struct BundleCase
{
    const char* bundle;
    const char* name;
    int channels;           // in and out
    bool outputStaysFinite; // with the default parameters
};

const BundleCase bundles[] = {
    {QVTESTGAIN_BUNDLE, "QvTestGain", 2, true},
    {QVTESTLATENCY_BUNDLE, "QvTestLatency", 2, true},
    {QVTESTCRASH_BUNDLE, "QvTestCrash", 2, true},
    {QVTESTHANG_BUNDLE, "QvTestHang", 2, true},
    {QVTESTNAN_BUNDLE, "QvTestNan", 2, false},
    {QVTESTMONO_BUNDLE, "QvTestMono", 1, true},
};

// Records a failure but still returns the null pointer, because a fatal assertion cannot be used
// in a function that returns a value; callers assert again. Pass false for prepare when the layout
// or state must be set before prepareToPlay.
std::unique_ptr<juce::AudioPluginInstance> loadOrFail (const char* bundle, bool prepare = true)
{
    juce::String error;
    auto instance = PluginHost::load (bundle, error, sampleRate, blockSize, prepare);
    EXPECT_NE (instance, nullptr) << bundle << ": " << error;
    return instance;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

// For an impulse placed at sample 0 the result is the delay in samples. A silent channel gives -1,
// which no valid latency can match.
int firstNonZero (const juce::AudioBuffer<float>& buffer, int channel)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (channel, i) != 0.0f)
            return i;
    return -1;
}

// Takes the value in the parameter's own units, such as 77 samples or -12.5 dB, unlike
// PluginHost::setParameter, which takes 0 to 1. An id that isn't found changes nothing and reports
// nothing.
void setParamInState (juce::XmlElement& state, const juce::String& id, double value)
{
    for (auto* param : state.getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == id)
            param->setAttribute ("value", value);
}

// An empty result means that no direct PARAM child has this id, or that it has no value.
juce::String paramInState (const juce::XmlElement& state, const juce::String& id)
{
    for (auto* param : state.getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == id)
            return param->getStringAttribute ("value");
    return {};
}

// Counts only the change notices that carry the latency flag, so other processor changes don't
// raise the number.
struct LatencyWatcher final : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++changes;
    }
};

/** Sets the latency plug-in's delay through its state, as a restored project does. */
void setLatencyThroughState (juce::AudioPluginInstance& instance, int samples)
{
    auto state = PluginHost::getStateXml (instance);
    // A fatal assertion leaves this helper only; the calling test carries on and has to notice
    // through its own latency checks.
    ASSERT_NE (state, nullptr);
    setParamInState (*state, "latency", samples);
    PluginHost::setStateXml (instance, *state);
}
} // namespace

TEST (TestPlugins, EveryBundleLoadsAndProcesses)
{
    for (const auto& b : bundles)
    {
        SCOPED_TRACE (b.name);
        juce::String error;
        const auto description = PluginHost::describe (b.bundle, error);
        ASSERT_TRUE (description.has_value()) << error;
        EXPECT_EQ (description->name, b.name);
        EXPECT_EQ (description->pluginFormatName, "VST3");
        EXPECT_FALSE (description->isInstrument);

        auto instance = loadOrFail (b.bundle);
        ASSERT_NE (instance, nullptr);
        EXPECT_EQ (instance->getName(), b.name);
        EXPECT_EQ (instance->getTotalNumInputChannels(), b.channels);
        EXPECT_EQ (instance->getTotalNumOutputChannels(), b.channels);
        EXPECT_FALSE (instance->hasEditor());

        auto buffer = PluginHost::makeSine (b.channels, 4 * blockSize, 440.0, sampleRate);
        PluginHost::process (*instance, buffer, blockSize);
        // Compared for equality, so a false entry in the table demands that non-finite samples
        // really appear.
        EXPECT_EQ (allFinite (buffer), b.outputStaysFinite);
    }
}

TEST (TestPlugins, GainAppliesItsParameterInDecibels)
{
    for (auto* bundle : {QVTESTGAIN_BUNDLE, QVTESTMONO_BUNDLE})
    {
        for (const float gainDb : {0.0f, -6.0f, 12.0f, -60.0f, 24.0f})
        {
            SCOPED_TRACE (juce::String (bundle) + " at " + juce::String (gainDb) + " dB");
            auto instance = loadOrFail (bundle);
            ASSERT_NE (instance, nullptr);
            // Maps -60..+24 dB onto 0..1: -6 dB becomes 54 / 84, about 0.643, and the list above
            // includes both ends of the range.
            ASSERT_TRUE (PluginHost::setParameter (*instance, "gain", (gainDb + 60.0f) / 84.0f));

            const int channels = instance->getTotalNumOutputChannels();
            auto buffer = PluginHost::makeSine (channels, 2 * blockSize, 1000.0, sampleRate);
            const auto input = buffer;
            PluginHost::process (*instance, buffer, blockSize);

            const float gain = juce::Decibels::decibelsToGain (gainDb);
            // The tolerance grows with the gain, since rounding error does too: at -60 dB (gain
            // 0.001) it is about 1.1e-7, at +24 dB (gain about 15.8) about 1.6e-4. The constant
            // part keeps it from vanishing for small gains.
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_NEAR (buffer.getSample (ch, i), input.getSample (ch, i) * gain, 1.0e-5f * gain + 1.0e-7f) << ch << ":" << i;
        }
    }
}

TEST (TestPlugins, LatencyPluginDelaysByExactlyWhatItDeclares)
{
    for (const int latency : {0, 1, 300, 4096, 65536})
    {
        SCOPED_TRACE (latency);
        // Loaded unprepared so that the state is in place before prepareToPlay; the latency is
        // then read directly, with no message pumping.
        auto instance = loadOrFail (QVTESTLATENCY_BUNDLE, false);
        ASSERT_NE (instance, nullptr);
        setLatencyThroughState (*instance, latency);
        instance->prepareToPlay (sampleRate, blockSize);
        EXPECT_EQ (instance->getLatencySamples(), latency);

        // Three blocks beyond the latency leave room for the delayed impulse. With a latency of
        // 300 the buffer has 1068 samples and the impulse must appear at index 300, in the second
        // block.
        auto buffer = PluginHost::makeImpulse (2, latency + 3 * blockSize, 0, 0.75f);
        PluginHost::process (*instance, buffer, blockSize);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (firstNonZero (buffer, ch), latency);
            EXPECT_EQ (buffer.getSample (ch, latency), 0.75f);
        }
    }
}

TEST (TestPlugins, LatencyChangeIsReportedToTheHost)
{
    auto instance = loadOrFail (QVTESTLATENCY_BUNDLE);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getLatencySamples(), 256); // the default

    LatencyWatcher watcher;
    instance->addListener (&watcher);

    // By the parameter, as automation would.
    ASSERT_TRUE (PluginHost::setParameter (*instance, "latency", 1000.0f / 65536.0f));
    // VST3 hands parameter changes to the processor along with a process call, so a block has to
    // run to deliver the new value. The normalised 1000 / 65536 stands for 1000 samples.
    auto buffer = PluginHost::makeImpulse (2, blockSize);
    PluginHost::process (*instance, buffer, blockSize);
    EXPECT_TRUE (testsupport::pumpUntil ([&]
        { return instance->getLatencySamples() == 1000; },
        5000));
    // The number of notices per change is left open; at least one must arrive.
    EXPECT_GE (watcher.changes, 1);

    // By a restored state, while prepared.
    const int before = watcher.changes;
    setLatencyThroughState (*instance, 77);
    EXPECT_TRUE (testsupport::pumpUntil ([&]
        { return instance->getLatencySamples() == 77; },
        5000));
    EXPECT_GT (watcher.changes, before);

    // Processes without preparing again, to show that the actual delay follows the restored state
    // and not just the reported figure.
    auto impulse = PluginHost::makeImpulse (2, 4 * blockSize, 0);
    PluginHost::process (*instance, impulse, blockSize);
    EXPECT_EQ (firstNonZero (impulse, 0), 77);

    // The watcher is declared after the instance and so is destroyed first; without this call the
    // instance would keep a dangling pointer.
    instance->removeListener (&watcher);
}

TEST (TestPlugins, NanPluginWritesNonFiniteSamplesAndPassesTheRest)
{
    auto instance = loadOrFail (QVTESTNAN_BUNDLE);
    ASSERT_NE (instance, nullptr);

    auto buffer = PluginHost::makeSine (2, blockSize, 440.0, sampleRate);
    const auto input = buffer;
    PluginHost::process (*instance, buffer, blockSize);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const float out = buffer.getSample (ch, i);
            // The pattern repeats every 16 samples, with three bad values in each group: sample 21
            // gives 21 % 16 = 5 and must be positive infinity. A block of 256 therefore holds 48
            // non-finite samples per channel. NaN needs isnan because it compares unequal even to
            // itself.
            switch (i % 16)
            {
                case 0:
                    ASSERT_TRUE (std::isnan (out)) << i;
                    break;
                case 5:
                    ASSERT_TRUE (std::isinf (out) && out > 0) << i;
                    break;
                case 10:
                    ASSERT_TRUE (std::isinf (out) && out < 0) << i;
                    break;
                default:
                    ASSERT_EQ (out, input.getSample (ch, i)) << i;
                    break;
            }
        }
    }

    // Switched off, it passes everything.
    ASSERT_TRUE (PluginHost::setParameter (*instance, "nan", 0.0f));
    // The first pass overwrote the buffer with non-finite values, so the clean sine has to be put
    // back.
    buffer = input;
    PluginHost::process (*instance, buffer, blockSize);
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i));
}

TEST (TestPlugins, MonoPluginRefusesStereoAndGainPluginTakesBoth)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    auto layoutOf = [] (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return layout;
    };

    // Left unprepared because bus layouts are to be changed before prepareToPlay.
    auto monoOnly = loadOrFail (QVTESTMONO_BUNDLE, false);
    ASSERT_NE (monoOnly, nullptr);
    EXPECT_EQ (monoOnly->getBusesLayout(), layoutOf (mono));
    EXPECT_FALSE (monoOnly->checkBusesLayoutSupported (layoutOf (stereo)));
    EXPECT_FALSE (monoOnly->setBusesLayout (layoutOf (stereo)));
    // A refused layout must leave the earlier one in force.
    EXPECT_EQ (monoOnly->getTotalNumInputChannels(), 1);
    EXPECT_TRUE (monoOnly->setBusesLayout (layoutOf (mono)));

    auto gain = loadOrFail (QVTESTGAIN_BUNDLE, false);
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getBusesLayout(), layoutOf (stereo));
    ASSERT_TRUE (gain->setBusesLayout (layoutOf (mono)));
    EXPECT_EQ (gain->getTotalNumOutputChannels(), 1);

    // Prepared only now, so the plug-in sets itself up for the mono layout just chosen.
    gain->prepareToPlay (sampleRate, blockSize);
    ASSERT_TRUE (PluginHost::setParameter (*gain, "gain", 54.0f / 84.0f)); // -6 dB
    auto buffer = PluginHost::makeSine (1, blockSize, 440.0, sampleRate);
    const auto input = buffer;
    PluginHost::process (*gain, buffer, blockSize);
    EXPECT_NEAR (buffer.getSample (0, 10), input.getSample (0, 10) * juce::Decibels::decibelsToGain (-6.0f), 1.0e-5f);
}

TEST (TestPlugins, StateRoundTripsIntoAFreshInstance)
{
    struct StateCase
    {
        const char* bundle;
        const char* parameter;
        double value;
    };
    const StateCase cases[] = {
        {QVTESTGAIN_BUNDLE, "gain", -12.5},
        {QVTESTLATENCY_BUNDLE, "latency", 1234},
        {QVTESTCRASH_BUNDLE, "where", 4}, // releaseResources, with no misdeed chosen: harmless
        {QVTESTHANG_BUNDLE, "hangMs", 25},
        {QVTESTNAN_BUNDLE, "nan", 0},
        {QVTESTMONO_BUNDLE, "gain", 6},
    };
    // Markup characters, quotes and a two-byte UTF-8 letter make the tag fail if escaping or text
    // encoding goes wrong on the way.
    const juce::String tag = juce::String::fromUTF8 ("opaque <tag> & \"quotes\" \xc3\xa9");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        auto first = loadOrFail (c.bundle);
        ASSERT_NE (first, nullptr);
        auto state = PluginHost::getStateXml (*first);
        ASSERT_NE (state, nullptr);
        // Proves that the id exists, since setParamInState would skip an unknown one silently.
        ASSERT_TRUE (paramInState (*state, c.parameter).isNotEmpty());

        state->setAttribute ("tag", tag);
        setParamInState (*state, c.parameter, c.value);
        PluginHost::setStateXml (*first, *state);

        // What the first instance gives back is what a second one restores and gives back.
        auto written = PluginHost::getStateXml (*first);
        ASSERT_NE (written, nullptr);
        EXPECT_EQ (written->getStringAttribute ("tag"), tag);
        EXPECT_DOUBLE_EQ (paramInState (*written, c.parameter).getDoubleValue(), c.value);

        auto second = loadOrFail (c.bundle);
        ASSERT_NE (second, nullptr);
        PluginHost::setStateXml (*second, *written);
        auto restored = PluginHost::getStateXml (*second);
        ASSERT_NE (restored, nullptr);
        // Passing false makes the order of attributes count as well as their values.
        EXPECT_TRUE (restored->isEquivalentTo (written.get(), false));
    }
}

TEST (TestPlugins, HangPluginSleepsInProcessBlock)
{
    auto instance = loadOrFail (QVTESTHANG_BUNDLE);
    ASSERT_NE (instance, nullptr);
    // The parameter spans 0..2000 ms, so 40 / 2000 asks for 40 ms.
    ASSERT_TRUE (PluginHost::setParameter (*instance, "hangMs", 40.0f / 2000.0f));

    auto buffer = PluginHost::makeSine (2, blockSize, 440.0, sampleRate);
    const auto input = buffer;
    const auto start = std::chrono::steady_clock::now();
    PluginHost::process (*instance, buffer, blockSize);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    // The bound sits 5 ms under the requested sleep to allow for timing tolerance. There is no
    // upper bound, so a busy machine doesn't fail the test.
    EXPECT_GE (elapsed, std::chrono::milliseconds (35));
    EXPECT_EQ (buffer.getSample (0, 100), input.getSample (0, 100));
}

//==============================================================================
// A crash while the plug-in is constructed cannot be guarded: it happens in a child process.
namespace
{
// Runs as the body of a death test, in the child process. The variable is set before the load
// because the plug-in's constructor reacts to it, and the change stays in the child's environment.
// Exit code 0 means the plug-in loaded, 1 that loading returned null.
[[noreturn]] void loadCrasherWith (const char* variable, const char* value)
{
    // A load that hangs ends in SIGALRM after 60 seconds, which matches neither of the outcomes
    // expected below.
    alarm (60);
    setenv (variable, value, 1);
    juce::String error;
    auto instance = PluginHost::load (QVTESTCRASH_BUNDLE, error);
    // Ends the process at once, without running destructors or exit handlers, so unloading the
    // plug-in can't alter the result.
    std::_Exit (instance != nullptr ? 0 : 1);
}

class TestPluginsDeathTest : public ::testing::Test
{
protected:
    // The threadsafe style starts the test binary afresh for the child instead of continuing from
    // a bare fork, which matters when other threads may be running.
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};
} // namespace

TEST_F (TestPluginsDeathTest, CrasherDiesInItsConstructorWhenAsked)
{
    EXPECT_EXIT (loadCrasherWith ("QVTEST_CRASH_IN_CONSTRUCTOR", "1"), ::testing::KilledBySignal (SIGSEGV), "");

    // createTempFile only picks an unused name; create makes the file. In the threadsafe style
    // each child runs this body again up to its own death test, so it makes its own marker and,
    // for the later cases, deletes it before loading.
    const auto marker = juce::File::createTempFile (".marker");
    ASSERT_TRUE (marker.create());
    const auto markerPath = marker.getFullPathName();
    EXPECT_EXIT (loadCrasherWith ("QVTEST_CRASH_MARKER", markerPath.toRawUTF8()), ::testing::KilledBySignal (SIGSEGV), "");
    marker.deleteFile();

    // No marker file, or the variable at another value: it loads.
    EXPECT_EXIT (loadCrasherWith ("QVTEST_CRASH_MARKER", markerPath.toRawUTF8()), ::testing::ExitedWithCode (0), "");
    EXPECT_EXIT (loadCrasherWith ("QVTEST_CRASH_IN_CONSTRUCTOR", "0"), ::testing::ExitedWithCode (0), "");
}

#include "hosting/IsolationTestSupport.h"
#include "support/AllocationGuard.h"
#include "support/ThreadSched.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <string>
#include <thread>

using isotest::createRemote;
using isotest::describe;
using isotest::ScopedHostOverride;
using isotest::ScopedStandIn;
using testsupport::PluginHost;

namespace
{
juce::MemoryBlock stateOf (juce::AudioProcessor& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    return state;
}

/** The state of an in-process instance of bundle with one parameter set. */
juce::MemoryBlock stateWithParameter (const char* bundle, const char* parameter, float normalisedValue)
{
    juce::String error;
    auto plugin = PluginHost::load (bundle, error, 48000.0, 512, false);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin == nullptr)
        return {};

    EXPECT_TRUE (PluginHost::setParameter (*plugin, parameter, normalisedValue));
    return stateOf (*plugin);
}

juce::AudioBuffer<float> constant (int numChannels, int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, numSamples);
    return buffer;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

void processOnce (juce::AudioProcessor& plugin, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
}

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST (RemotePluginInstance, GainIsolatedMatchesInProcessSampleForSample)
{
    ScopedHostOverride host;

    // A low rate gives every chunk a long time-out, so that a busy machine cannot make one
    // late (a late chunk is dry, and would be a different result for a good reason).
    constexpr double rate = 200.0;
    constexpr int largestBlock = 20000;

    juce::String error;
    auto local = PluginHost::load (QVTESTGAIN_BUNDLE, error, rate, largestBlock);
    ASSERT_NE (local, nullptr) << error;
    ASSERT_TRUE (PluginHost::setParameter (*local, "gain", 0.4f)); // about -26 dB

    auto remote = createRemote (describe (QVTESTGAIN_BUNDLE), rate, largestBlock);
    ASSERT_NE (remote, nullptr);
    const auto state = stateOf (*local);
    remote->setStateInformation (state.getData(), (int) state.getSize());

    for (int blockSize : {7, 32, 64, 480, 8192, 8193, largestBlock})
    {
        SCOPED_TRACE (blockSize);
        const auto signal = PluginHost::makeSine (2, 3 * blockSize + 5, 3.0, rate, 0.8f);

        auto expected = signal;
        PluginHost::process (*local, expected, blockSize);

        auto isolated = signal;
        PluginHost::process (*remote, isolated, blockSize);

        EXPECT_TRUE (sameSamples (expected, isolated));
        EXPECT_FALSE (sameSamples (signal, isolated)); // the gain did act
    }

    EXPECT_EQ (remote->getLateBlocks(), 0);
    EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::running);
}

TEST (RemotePluginInstance, ProcessingAllocatesNothing)
{
    ScopedHostOverride host;
    constexpr double rate = 10.0; // long chunk time-outs: nothing comes back late
    auto remote = createRemote (isotest::selfTestDescription(), rate, 20000);
    ASSERT_NE (remote, nullptr);
    juce::MidiBuffer midi;

    for (int blockSize : {1, 63, 512, 8192, 8193, 20000})
    {
        SCOPED_TRACE (blockSize);
        auto buffer = constant (2, blockSize, 1.0f);
        int64_t allocations = 0;
        {
            testsupport::AllocationGuard guard;
            remote->processBlock (buffer, midi);
            remote->reset();
            allocations = guard.getCount();
        }
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (buffer.getSample (1, blockSize - 1), 0.5f);
    }

    EXPECT_EQ (remote->getLateBlocks(), 0);
}

TEST (RemotePluginInstance, SelfTestPluginThroughTheInstance)
{
    ScopedHostOverride host;
    auto remote = createRemote (isotest::selfTestDescription(), 1000.0, 256);
    ASSERT_NE (remote, nullptr);
    EXPECT_EQ (remote->getLatencySamples(), 64);
    EXPECT_EQ (remote->getName(), "SelfTest");

    auto buffer = constant (3, 256, 1.0f);
    processOnce (*remote, buffer);
    EXPECT_EQ (buffer.getSample (0, 0), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 255), 0.5f);
    EXPECT_EQ (buffer.getSample (2, 0), 1.0f); // only two channels travel

    remote->reset();
    buffer = constant (2, 256, 1.0f);
    processOnce (*remote, buffer);
    EXPECT_EQ (buffer.getSample (0, 0), 0.75f);
    EXPECT_EQ (buffer.getSample (0, 1), 0.5f);

    // A mono buffer is not exchanged at all.
    auto mono = constant (1, 256, 1.0f);
    processOnce (*remote, mono);
    EXPECT_EQ (mono.getSample (0, 0), 1.0f);

    EXPECT_EQ (remote->getIsolationStatusText(), utf8 ("en marche \xe2\x80\x94 blocs en retard : 0"));
}

TEST (RemotePluginInstance, StateTravelsIntoAndOutOfIsolation)
{
    ScopedHostOverride host;

    juce::String error;
    auto before = PluginHost::load (QVTESTGAIN_BUNDLE, error);
    ASSERT_NE (before, nullptr) << error;
    ASSERT_TRUE (PluginHost::setParameter (*before, "gain", 0.25f));
    auto xml = PluginHost::getStateXml (*before);
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("tag", "kept across isolation");
    PluginHost::setStateXml (*before, *xml);
    const auto original = stateOf (*before);

    // Into isolation...
    auto remote = createRemote (describe (QVTESTGAIN_BUNDLE));
    ASSERT_NE (remote, nullptr);
    remote->setStateInformation (original.getData(), (int) original.getSize());
    const auto isolated = stateOf (*remote);
    EXPECT_FALSE (isolated.isEmpty());

    // ...and back.
    auto after = PluginHost::load (QVTESTGAIN_BUNDLE, error);
    ASSERT_NE (after, nullptr) << error;
    after->setStateInformation (isolated.getData(), (int) isolated.getSize());

    const auto restored = PluginHost::getStateXml (*after);
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getStringAttribute ("tag"), "kept across isolation");
    EXPECT_FLOAT_EQ (PluginHost::findParameter (*after, "gain")->getValue(), 0.25f);
}

TEST (RemotePluginInstance, CrashedPluginLeavesTheHostApplicationRunning)
{
    ScopedHostOverride host;
    const auto crashing = stateWithParameter (QVTESTCRASH_BUNDLE, "crash", 1.0f);

    // In real time the blocks come at the audio device's pace; an offline render asks for
    // them back to back, as fast as they are answered. Either way a crash reads as a crash.
    for (const bool offline : {false, true})
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        auto remote = createRemote (describe (QVTESTCRASH_BUNDLE));
        ASSERT_NE (remote, nullptr);
        remote->setNonRealtime (offline);
        remote->setStateInformation (crashing.getData(), (int) crashing.getSize());
        const int hostPid = remote->getHostProcessId();

        auto buffer = PluginHost::makeSine (2, 512, 440.0, 48000.0);
        const auto dry = buffer;

        // The first chunk makes the plug-in crash. On a loaded machine its host may take longer
        // to end than 100 real-time chunks, which rightly read as a hang: once it has ended,
        // the next chunk reads it as a crash. Every chunk stays dry.
        processOnce (*remote, buffer);
        EXPECT_TRUE (sameSamples (buffer, dry));
        ASSERT_TRUE (isotest::waitForExitUnreaped (hostPid, 10000));
        processOnce (*remote, buffer);
        EXPECT_TRUE (sameSamples (buffer, dry));

        EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::crashed);
        EXPECT_EQ (remote->getIsolationStatusText(), utf8 ("INTERROMPU : le plug-in a plant\xc3\xa9, signal sec (h\xc3\xb4te intact)"));

        // From then on: dry audio, the cached state, no waiting.
        for (int i = 0; i < 10; ++i)
            processOnce (*remote, buffer);
        EXPECT_TRUE (sameSamples (buffer, dry));
        EXPECT_EQ (stateOf (*remote), crashing);
        EXPECT_FALSE (remote->pollLatency());
        EXPECT_FALSE (remote->showEditor (true));
        remote->prepareToPlay (44100.0, 256);

        remote.reset();
        EXPECT_TRUE (isotest::waitForPidToEnd (hostPid, 5000));
    }
}

TEST (RemotePluginInstance, KilledHostTurnsTheInstanceCrashed)
{
    ScopedHostOverride host;

    // Seen by the audio exchange...
    {
        auto remote = createRemote (isotest::selfTestDescription());
        ASSERT_NE (remote, nullptr);
        const std::string known = "last known state";
        remote->setStateInformation (known.data(), (int) known.size());
        ASSERT_EQ (stateOf (*remote).toString(), juce::String (known));

        const int hostPid = remote->getHostProcessId();
        ASSERT_EQ (kill (hostPid, SIGKILL), 0);
        ASSERT_TRUE (isotest::waitForExitUnreaped (hostPid, 10000)); // a host slow to end reads as a hang

        auto buffer = constant (2, 512, 1.0f);
        processOnce (*remote, buffer);
        EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::crashed);
        EXPECT_EQ (stateOf (*remote).toString(), juce::String (known));
    }

    // ...and by the next command.
    {
        auto remote = createRemote (isotest::selfTestDescription());
        ASSERT_NE (remote, nullptr);
        const int hostPid = remote->getHostProcessId();
        ASSERT_EQ (kill (hostPid, SIGKILL), 0);
        juce::Thread::sleep (200);

        EXPECT_FALSE (remote->pollLatency());
        EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::crashed);
    }
}

TEST (RemotePluginInstance, HungPluginBecomesNotRespondingAndIsEndedOnDelete)
{
    ScopedHostOverride host;
    auto remote = createRemote (describe (QVTESTHANG_BUNDLE));
    ASSERT_NE (remote, nullptr);

    const auto hanging = stateWithParameter (QVTESTHANG_BUNDLE, "hangMs", 0.25f); // 500 ms a block
    remote->setStateInformation (hanging.getData(), (int) hanging.getSize());

    auto buffer = PluginHost::makeSine (2, 512, 440.0, 48000.0);
    const auto dry = buffer;

    for (int i = 0; i < 99; ++i)
        processOnce (*remote, buffer);

    EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::running);
    EXPECT_EQ (remote->getLateBlocks(), 99);

    processOnce (*remote, buffer);
    EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::notResponding);
    EXPECT_EQ (remote->getLateBlocks(), 100);
    EXPECT_TRUE (sameSamples (buffer, dry));
    EXPECT_EQ (remote->getIsolationStatusText(), utf8 ("INTERROMPU : le plug-in ne r\xc3\xa9pond plus, signal sec"));

    // Final: an answer arriving later changes nothing.
    juce::Thread::sleep (600);
    processOnce (*remote, buffer);
    EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::notResponding);

    const int hostPid = remote->getHostProcessId();
    remote.reset();
    EXPECT_TRUE (isotest::waitForPidToEnd (hostPid, 5000));
}

TEST (RemotePluginInstance, LateChunksAreCountedAndAnAnsweredOneClearsTheRun)
{
    ScopedHostOverride host;
    auto remote = createRemote (describe (QVTESTHANG_BUNDLE));
    ASSERT_NE (remote, nullptr);

    const auto slow = stateWithParameter (QVTESTHANG_BUNDLE, "hangMs", 0.05f); // 100 ms a block
    remote->setStateInformation (slow.getData(), (int) slow.getSize());

    auto buffer = constant (2, 512, 0.25f);
    for (int i = 0; i < 20; ++i)
    {
        processOnce (*remote, buffer);
        juce::Thread::sleep (20);
    }

    const auto late = remote->getLateBlocks();
    EXPECT_GE (late, 5);
    EXPECT_LT (late, 100);

    const auto quick = stateWithParameter (QVTESTHANG_BUNDLE, "hangMs", 0.0f);
    remote->setStateInformation (quick.getData(), (int) quick.getSize());
    juce::Thread::sleep (300); // the last slow block's answer is in by now

    // Once answered chunks come back, the run of late chunks is over: far more than 100 more
    // blocks leave the instance running.
    for (int i = 0; i < 300; ++i)
        processOnce (*remote, buffer);

    EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::running);
    EXPECT_EQ (remote->getIsolationStatusText(), utf8 ("en marche \xe2\x80\x94 blocs en retard : ") + juce::String (remote->getLateBlocks()));
}

TEST (RemotePluginInstance, LateReplyOfATimedOutCommandIsNotTakenForTheNext)
{
    ScopedHostOverride host;
    auto remote = createRemote (isotest::selfTestDescription());
    ASSERT_NE (remote, nullptr);

    const std::string state = "the plug-in's own state";
    remote->setStateInformation (state.data(), (int) state.size());

    // The host stops answering for a while: the latency command times out, and its reply
    // (four bytes) arrives once the host runs again.
    ASSERT_EQ (kill (remote->getHostProcessId(), SIGSTOP), 0);
    EXPECT_FALSE (remote->pollLatency());
    ASSERT_EQ (kill (remote->getHostProcessId(), SIGCONT), 0);
    juce::Thread::sleep (300);

    EXPECT_EQ (stateOf (*remote).toString(), juce::String (state));
    EXPECT_EQ (stateOf (*remote).toString(), juce::String (state));
    EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::running);
}

TEST (RemotePluginInstance, LatencyChangesReachTheHostApplication)
{
    ScopedHostOverride host;
    auto remote = createRemote (describe (QVTESTLATENCY_BUNDLE));
    ASSERT_NE (remote, nullptr);
    EXPECT_EQ (remote->getLatencySamples(), 256);
    EXPECT_FALSE (remote->pollLatency());

    const auto changed = stateWithParameter (QVTESTLATENCY_BUNDLE, "latency", 77.0f / 65536.0f);
    remote->setStateInformation (changed.getData(), (int) changed.getSize());

    bool reported = false;
    for (int i = 0; i < 100 && ! reported; ++i)
    {
        reported = remote->pollLatency();
        juce::Thread::sleep (20);
    }

    EXPECT_TRUE (reported);
    EXPECT_EQ (remote->getLatencySamples(), 77);
}

TEST (RemotePluginInstance, AnAbsurdLatencyFromTheHostIsBounded)
{
    ScopedHostOverride host;
    auto remote = createRemote (describe (QVTESTLATENCY_BUNDLE));
    ASSERT_NE (remote, nullptr);

    // What the isolated plug-in declares, and what the instance takes from its host.
    const struct
    {
        juce::int64 declared;
        int taken;
    } cases[] = {{2147483647, 1048576}, {1048577, 1048576}, {1048576, 1048576}, {300, 300}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.declared);
        juce::String error;
        auto local = PluginHost::load (QVTESTLATENCY_BUNDLE, error);
        ASSERT_NE (local, nullptr) << error;
        auto xml = PluginHost::getStateXml (*local);
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("tag", "declare=" + juce::String (c.declared));
        PluginHost::setStateXml (*local, *xml);
        const auto state = stateOf (*local);
        remote->setStateInformation (state.getData(), (int) state.getSize());

        for (int i = 0; i < 100 && remote->getLatencySamples() != c.taken; ++i)
        {
            remote->pollLatency();
            juce::Thread::sleep (20);
        }
        EXPECT_EQ (remote->getLatencySamples(), c.taken);

        // A prepare reports the latency too.
        remote->prepareToPlay (48000.0, 512);
        EXPECT_EQ (remote->getLatencySamples(), c.taken);
    }
}

TEST (RemotePluginInstance, APluginStateAboveSixtyFourMebibytesTravelsIntoAndOutOfIsolation)
{
    ScopedHostOverride host;
    auto remote = createRemote (describe (QVTESTGAIN_BUNDLE));
    ASSERT_NE (remote, nullptr);

    const auto blob = PluginHost::makeOpaqueBytes ((size_t) 52 << 20);
    const auto state = PluginHost::envelopeFor (blob);
    ASSERT_GT (state.getSize(), (size_t) 64 << 20);
    remote->setStateInformation (state.getData(), (int) state.getSize());

    // The isolated plug-in's own answer, not the copy the instance keeps (JUCE's hosting
    // answers with more than the envelope given): a state the host never received would come
    // back as the plug-in's small default one.
    const auto isolated = stateOf (*remote);
    EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::running);
    EXPECT_FALSE (isolated == state);
    const auto own = PluginHost::componentBytesOf (isolated);
    ASSERT_GE (own.getSize(), blob.getSize());
    EXPECT_EQ (std::memcmp (own.getData(), blob.getData(), blob.getSize()), 0);

    // And the state the isolated plug-in gave restores an in-process one.
    juce::String error;
    auto local = PluginHost::load (QVTESTGAIN_BUNDLE, error);
    ASSERT_NE (local, nullptr) << error;
    local->setStateInformation (isolated.getData(), (int) isolated.getSize());
    EXPECT_TRUE (stateOf (*local) == isolated);
}

namespace
{
/** Runs one block through the instance on a thread of the given scheduling (normal: nice 0). */
bool processOnThreadOf (hx::RemotePluginInstance& remote, int policy, int priority)
{
    bool scheduled = false;
    std::thread audio ([&]
        {
            sched_param param{};
            param.sched_priority = priority;
            scheduled = pthread_setschedparam (pthread_self(), policy, &param) == 0;
            if (! scheduled)
                return;
            auto buffer = constant (2, 64, 0.5f);
            processOnce (remote, buffer); });
    audio.join();
    return scheduled;
}

std::optional<testsupport::ThreadSched> hostAudioThreadOf (hx::RemotePluginInstance& remote)
{
    const int pid = remote.getHostProcessId();
    const int tid = testsupport::findThreadNamed (pid, "iso audio");
    if (tid == 0)
        return std::nullopt;
    return testsupport::readThreadSched (pid, tid);
}

/** Waits until the host says its audio thread runs as wanted. */
bool hostAudioPriorityBecomes (hx::RemotePluginInstance& remote, const platform::ThreadPriority& wanted)
{
    for (int i = 0; i < 200; ++i)
    {
        if (remote.getHostAudioPriority() == wanted)
            return true;
        juce::Thread::sleep (10);
    }
    ADD_FAILURE() << "the host says " << remote.getHostAudioPriority().value_or (platform::ThreadPriority{}).pack();
    return false;
}

/** The lowest nice value a process started by this one may take. */
int lowestNiceForChildren()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto effective = status.fromFirstOccurrenceOf ("CapEff:", false, false).trim().upToFirstOccurrenceOf ("\n", false, false);
    const bool mayNice = (effective.getHexValue64() & (1LL << 23)) != 0; // CAP_SYS_NICE
    return mayNice ? -20 : platform::lowestNiceByLimit();
}
} // namespace

TEST (RemotePluginInstance, TheHostsAudioThreadTakesOnTheCallingAudioThreadsClass)
{
    ScopedHostOverride host;
    constexpr double rate = 1000.0; // long chunk time-outs
    auto remote = createRemote (isotest::selfTestDescription(), rate, 64);
    ASSERT_NE (remote, nullptr);

    const struct
    {
        int policy, priority;
    } cases[] = {{SCHED_FIFO, 20}, {SCHED_RR, 35}, {SCHED_OTHER, 0}, {SCHED_FIFO, 70}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.policy) + " " + juce::String (c.priority));
        remote->prepareToPlay (rate, 64); // the next block tells its thread's class
        if (! processOnThreadOf (*remote, c.policy, c.priority))
            GTEST_SKIP() << "this user may not use real-time scheduling";

        // The host's threads start at the lowest nice value they may take, and keep it.
        platform::ThreadPriority expected;
        expected.policy = c.policy == SCHED_FIFO ? platform::ThreadPriority::fifo : c.policy == SCHED_RR ? platform::ThreadPriority::roundRobin
                                                                                                         : platform::ThreadPriority::normal;
        expected.priority = c.priority;
        expected.nice = lowestNiceForChildren();

        EXPECT_TRUE (hostAudioPriorityBecomes (*remote, expected));
        const auto seen = hostAudioThreadOf (*remote);
        ASSERT_TRUE (seen.has_value());
        EXPECT_EQ (seen->policy, c.policy);
        EXPECT_EQ (seen->rtPriority, c.priority);
        EXPECT_EQ (seen->nice, expected.nice);
    }
}

namespace
{
/** Whether this process may give a child these limits (raising a hard limit needs a privilege). */
bool childMayHaveLimits (const juce::String& prlimit, int rtprio, int nice)
{
    juce::ChildProcess probe;
    return probe.start (juce::StringArray{prlimit, "--rtprio=" + juce::String (rtprio), "--nice=" + juce::String (nice), "--", "/bin/true"})
        && probe.waitForProcessToFinish (5000) && probe.getExitCode() == 0;
}
} // namespace

TEST (RemotePluginInstance, WithoutPrivilegeTheHostsAudioThreadGetsWhatTheUsersLimitsAllow)
{
    const juce::File setpriv ("/usr/bin/setpriv"), prlimit ("/usr/bin/prlimit");
    if (! setpriv.existsAsFile() || ! prlimit.existsAsFile())
        GTEST_SKIP() << "needs setpriv and prlimit";

    // The host as a user without CAP_SYS_NICE runs it, started at nice 5, under the user's
    // RLIMIT_RTPRIO and RLIMIT_NICE, for a plug-in audio thread at SCHED_FIFO callerPriority.
    const struct
    {
        const char* user;
        int rtprio, niceLimit, callerPriority;
        platform::ThreadPriority expected;
    } cases[] = {
        {"ordinary", 0, 0, 20, {platform::ThreadPriority::normal, 0, 5}}, // never a higher nice
        {"nice limit 27", 0, 27, 20, {platform::ThreadPriority::normal, 0, -7}},
        {"audio group", 95, 0, 70, {platform::ThreadPriority::fifo, 70, 5}},
        {"audio group, caller above it", 95, 0, 99, {platform::ThreadPriority::fifo, 95, 5}},
    };

    const auto folder = juce::File::createTempFile ("qv-rtprio");
    ASSERT_TRUE (folder.createDirectory());
    const auto realHost = juce::File (QUORVANE_BUNDLE).getChildFile ("Contents/x86_64-linux/VelmorQuil_isohost").getFullPathName();
    juce::StringArray notSettable;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.user);
        if (! childMayHaveLimits (prlimit.getFullPathName(), c.rtprio, c.niceLimit))
        {
            notSettable.add (c.user);
            continue;
        }

        const auto wrapper = folder.getChildFile ("VelmorQuil_isohost");
        ASSERT_TRUE (wrapper.replaceWithText ("#!/bin/sh\nrenice -n 5 -p $$ > /dev/null\nexec " + setpriv.getFullPathName() + " --inh-caps=-sys_nice --bounding-set=-sys_nice -- " + prlimit.getFullPathName() + " --rtprio=" + juce::String (c.rtprio) + " --nice=" + juce::String (c.niceLimit) + " -- '" + realHost + "' \"$@\"\n", false, false, "\n"));
        ASSERT_TRUE (wrapper.setExecutePermission (true));

        ScopedHostOverride host (wrapper.getFullPathName());
        constexpr double rate = 1000.0; // long chunk time-outs
        auto remote = createRemote (isotest::selfTestDescription(), rate, 64);
        ASSERT_NE (remote, nullptr);

        if (! processOnThreadOf (*remote, SCHED_FIFO, c.callerPriority))
            GTEST_SKIP() << "this test may not use real-time scheduling";

        EXPECT_TRUE (hostAudioPriorityBecomes (*remote, c.expected));
        const auto seen = hostAudioThreadOf (*remote);
        ASSERT_TRUE (seen.has_value());
        EXPECT_EQ (seen->policy, c.expected.isRealtime() ? SCHED_FIFO : SCHED_OTHER);
        EXPECT_EQ (seen->rtPriority, c.expected.priority);
        EXPECT_EQ (seen->nice, c.expected.nice);

        // The chunk was still answered, in time.
        EXPECT_EQ (remote->getLateBlocks(), 0);
    }
    folder.deleteRecursively();

    if (! notSettable.isEmpty())
        GTEST_SKIP() << "this machine cannot give a child these limits: " << notSettable.joinIntoString (", ");
}

TEST (RemotePluginInstance, CreateReportsWhyItFailed)
{
    const auto nowhere = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto notExecutable = juce::File::createTempFile (".txt");
    notExecutable.replaceWithText ("not a program");

    struct Case
    {
        juce::String host;
        juce::String plugin;
        juce::String expected;
    };

    const auto bundled = juce::File (QUORVANE_BUNDLE).getChildFile ("Contents/x86_64-linux/VelmorQuil_isohost").getFullPathName();
    const Case cases[] = {
        {nowhere.getFullPathName(), QVTESTGAIN_BUNDLE, "processus d'isolation introuvable : " + nowhere.getFullPathName()},
        {"/nonexistent/VelmorQuil_isohost", QVTESTGAIN_BUNDLE, "processus d'isolation introuvable : /nonexistent/VelmorQuil_isohost"},
        {notExecutable.getFullPathName(), QVTESTGAIN_BUNDLE, "lancement impossible (code 13)"},
        {"/bin/false", QVTESTGAIN_BUNDLE, "le processus d'isolation s'est arrete au demarrage"},
        {bundled, "/nonexistent/Missing.vst3", "aucun plug-in trouve dans /nonexistent/Missing.vst3"},
        {bundled, QVTESTMONO_BUNDLE, "canaux non pris en charge en mode isole (stereo requis)"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected.toStdString());
        ScopedHostOverride host (c.host);

        juce::PluginDescription description;
        description.name = "Under test";
        description.fileOrIdentifier = c.plugin;

        juce::String error;
        EXPECT_EQ (hx::RemotePluginInstance::create (description, 48000.0, 512, error), nullptr);
        EXPECT_EQ (error, c.expected);
    }

    notExecutable.deleteFile();

    // Nothing of the failed attempts is left in the shared-memory namespace.
    const auto leftovers = juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "hx_isohost_" + juce::String ((int) getpid()) + "_*");
    EXPECT_TRUE (leftovers.isEmpty());
}

TEST (RemotePluginInstance, AChunkWaitEndsByItsDeadlineWhateverTheHostSignals)
{
    // The stand-in misbehaves on the first chunk for two seconds; the chunk's own time-out is
    // 8 ms (512 samples at 48 kHz).
    struct Case
    {
        const char* mode;
        hx::RemotePluginInstance::State after;
    };
    const Case cases[] = {
        {"outsideDone", hx::RemotePluginInstance::notResponding}, // "done" holds 2
        {"staleDone", hx::RemotePluginInstance::running},         // "done" every 0.5 ms, wrong chunk number
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        ScopedStandIn standIn (c.mode, 2000);
        auto remote = createRemote (isotest::selfTestDescription());
        ASSERT_NE (remote, nullptr);

        auto buffer = constant (2, 512, 1.0f);
        const auto start = std::chrono::steady_clock::now();
        processOnce (*remote, buffer);

        EXPECT_LT (millisecondsSince (start), 1000.0);
        EXPECT_EQ (buffer.getSample (0, 0), 1.0f); // dry
        EXPECT_EQ (remote->getLateBlocks(), 1);
        EXPECT_EQ (remote->getState(), c.after);

        if (c.after == hx::RemotePluginInstance::notResponding)
        {
            EXPECT_EQ (remote->getIsolationStatusText(), utf8 ("INTERROMPU : le plug-in ne r\xc3\xa9pond plus, signal sec"));
            continue;
        }

        // Once the stale replies stop, the chunks are answered again.
        juce::Thread::sleep (2200);
        bool answered = false;
        for (int i = 0; i < 50 && ! answered; ++i)
        {
            buffer = constant (2, 512, 1.0f);
            processOnce (*remote, buffer);
            answered = buffer.getSample (1, 511) == 0.5f;
            juce::Thread::sleep (10);
        }
        EXPECT_TRUE (answered);
        EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::running);
    }
}

TEST (RemotePluginInstance, ASlowCommandReplyLeavesTheAudioRunning)
{
    // The host keeps a latency request for 2.5 s, as a plug-in busy loading a large library
    // keeps its message thread, while its audio is answered on time. The slow-reply limit is
    // shortened to 1 s so that the whole story fits in a few seconds.
    const isotest::ScopedSlowReplyLimit shortLimit (1000);

    ScopedStandIn standIn ("slowCommand", 2500, IsoCommand::getLatency);
    constexpr double rate = 1000.0; // 409 ms per chunk: a busy machine cannot make one late
    auto remote = createRemote (isotest::selfTestDescription(), rate, 512);
    ASSERT_NE (remote, nullptr);
    const std::string state = "known state";
    remote->setStateInformation (state.data(), (int) state.size());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (remote->pollLatency()); // its reply is owed from now on

    bool sawSlowText = false, latencyArrived = false;
    while (millisecondsSince (start) < 8000.0 && ! latencyArrived)
    {
        auto buffer = constant (2, 512, 1.0f);
        processOnce (*remote, buffer);
        ASSERT_EQ (buffer.getSample (0, 511), 0.5f); // every chunk answered
        ASSERT_EQ (remote->getState(), hx::RemotePluginInstance::running);

        const auto text = remote->getIsolationStatusText();
        if (text.contains (utf8 ("r\xc3\xa9ponse attendue depuis")))
        {
            EXPECT_TRUE (text.startsWith (utf8 ("en marche \xe2\x80\x94 blocs en retard : 0"))) << text;
            EXPECT_TRUE (text.contains ("(lecture de la latence)")) << text;
            sawSlowText = true;
        }

        // Past the limit, a command does not wait again for the owed reply: the state comes
        // from the cache at once, rather than after the state command's 5 s time-out.
        if (millisecondsSince (start) > 1300.0 && millisecondsSince (start) < 2000.0)
        {
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_EQ (stateOf (*remote).toString(), juce::String (state));
            EXPECT_LT (millisecondsSince (asked), 1000.0);
        }

        latencyArrived = remote->pollLatency();
        juce::Thread::sleep (30);
    }

    EXPECT_TRUE (sawSlowText);
    EXPECT_TRUE (latencyArrived); // the command channel works again once the reply has come
    EXPECT_GT (millisecondsSince (start), 2400.0);
    EXPECT_EQ (remote->getLatencySamples(), 32);
    EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::running);
    EXPECT_EQ (remote->getIsolationStatusText(), utf8 ("en marche \xe2\x80\x94 blocs en retard : 0"));
}

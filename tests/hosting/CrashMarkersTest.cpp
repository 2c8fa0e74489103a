/*
 * Checks how a plug-in load that never finished is remembered. A marker file carries the loading
 * process's id in its name and the plug-in's suspect key as its content. Constructing a
 * PluginProcessor turns the markers of dead processes into suspects, so a test has to write its
 * markers before it builds the processor. The suspect and isolation lists live in a settings file
 * that several processors share. The tests go from hand-written markers through retries and shared
 * lists to a real crash in a child process.
 */
#include "processor/ChainTestSupport.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace chaintest;

namespace
{
/** The id of a process that has ended and been reaped. */
int deadProcessId()
{
    // The child leaves through _exit, so it neither runs the exit handlers nor flushes the output
    // buffers it inherited from the test program.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (0);
    // Until it is waited for, an ended child stays a zombie and its id still belongs to an
    // existing process.
    int status = 0;
    ::waitpid (child, &status, 0);
    return (int) child;
}

// The process id is taken from the name, so its position matters: pid 1234 with counter 0 gives
// loading_1234_5eed_0.pedal.
juce::File writeMarker (int pid, int counter, const juce::String& content)
{
    auto f = getAppDataFolder().getChildFile ("loading_" + juce::String (pid) + "_5eed_" + juce::String (counter) + ".pedal");
    f.replaceWithText (content);
    return f;
}

/** The lists as the settings file on disk holds them. */
juce::String storedList (const juce::String& key)
{
    // Reads the file itself and not a processor's memory, to prove that a list was saved. An
    // unreadable file, an absent entry and an empty list all give the same empty string.
    auto xml = juce::parseXML (getAppDataFolder().getChildFile ("Quorvane.settings"));
    if (xml != nullptr)
        for (auto* v : xml->getChildWithTagNameIterator ("VALUE"))
            if (v->getStringAttribute ("name") == key)
                return v->getStringAttribute ("val");
    return {};
}

// Clears the folder before each test as well, because a run that was broken off leaves markers and
// settings that the next processor would pick up.
class CrashMarkers : public ::testing::Test
{
protected:
    void SetUp() override { clearDataFolder(); }
    void TearDown() override { clearDataFolder(); }
};
} // namespace

// Both markers hold the same key, one with a line break after it. The break must be trimmed and
// the key listed once, in memory and on disk.
TEST_F (CrashMarkers, AMarkerLeftByADeadProcessMakesItsPluginASuspect)
{
    const auto desc = missingPlugin ("Nom");
    const auto key = PluginProcessor::makeSuspectKey (desc);
    const auto marker = writeMarker (deadProcessId(), 0, key);
    const auto duplicate = writeMarker (deadProcessId(), 3, key + "\r\n");

    PluginProcessor p;
    EXPECT_FALSE (marker.exists());
    EXPECT_FALSE (duplicate.exists());
    EXPECT_EQ (p.getSuspects(), juce::StringArray (key));
    EXPECT_TRUE (p.isAutoIsolated (desc));
    EXPECT_EQ (storedList ("suspects"), key);
    EXPECT_EQ (storedList ("autoIsolate"), desc.createIdentifierString());
    EXPECT_EQ (p.getStatusMessage(), juce::String::fromUTF8 ("Plug-in suspect (a interrompu un chargement) : Nom — non rechargé. Menu ⋯ → Réessayer les plug-ins suspects."));
}

// The parent's id shows that any living process protects its marker, not just the one running the
// processor. A marker holding only white space is deleted without adding a suspect.
TEST_F (CrashMarkers, MarkersOfRunningProcessesStayAndBadOnesAreOnlyDeleted)
{
    const auto own = writeMarker ((int) ::getpid(), 0, "VST3-A-1|A");
    const auto parent = writeMarker ((int) ::getppid(), 0, "VST3-B-2|B");
    const auto empty = writeMarker (deadProcessId(), 1, "  \n");
    const auto noPid = getAppDataFolder().getChildFile ("loading_x_1_0.pedal");
    noPid.replaceWithText ("VST3-C-3|C");

    PluginProcessor p;
    EXPECT_TRUE (own.exists());
    EXPECT_TRUE (parent.exists());
    EXPECT_FALSE (empty.exists());
    EXPECT_FALSE (noPid.exists()); // an id that cannot be read counts as a dead process
    EXPECT_EQ (p.getSuspects(), juce::StringArray ("VST3-C-3|C"));
}

// The name is what follows the first bar: "VST3-Y-1|Deux|Barres" gives "Deux|Barres". A key
// without a bar has an empty name but still counts, hence the gap between the commas in the
// message.
TEST_F (CrashMarkers, OldSuspectsAreAnnouncedAtEveryStart)
{
    {
        PluginProcessor first;
        first.setSuspects ({"VST3-X-9|Ancien", "sans-barre", "VST3-Y-1|Deux|Barres"});
    }
    PluginProcessor p;
    EXPECT_EQ (p.getSuspectNames(), juce::StringArray ({"Ancien", "", "Deux|Barres"}));
    EXPECT_EQ (p.getNumSuspects(), 3);
    EXPECT_TRUE (p.getStatusMessage().contains ("Ancien, , Deux|Barres"));
}

// Three units stand for the cases: 0 is an idle placeholder, 1 is a placeholder already loading, 2
// is no placeholder. Only unit 0 may start a load.
TEST_F (CrashMarkers, RetriesReloadOnlyIdlePlaceholders)
{
    PluginProcessor p;
    const auto desc = describe (QVTESTGAIN_BUNDLE);
    const auto state = makePluginState (QVTESTGAIN_BUNDLE, {}, "retried");

    auto& waiting = p.getUnit ({0, -1, 0});
    waiting.placeholder = true;
    waiting.keptDescription = desc;
    waiting.keptState = state;

    auto& busy = p.getUnit ({1, -1, 0});
    busy.placeholder = true;
    busy.keptDescription = desc;
    busy.loading.store (true);

    p.retryPlaceholderAt ({1, -1, 0});
    p.retryPlaceholderAt ({2, -1, 0}); // not a placeholder
    EXPECT_EQ (countMarkers(), 0);

    p.retryPlaceholderAt ({0, -1, 0});
    EXPECT_TRUE (waiting.loading.load());
    // The busy state was set by hand and no load will ever end it, so it has to be cleared before
    // waiting for all loads.
    busy.loading.store (false);
    busy.placeholder = false;
    ASSERT_TRUE (waitForLoads (p));
    ASSERT_NE (waiting.instance, nullptr);
    // The tag comes from keptState, so this shows that the retry restored the state and did not
    // just create the plug-in.
    EXPECT_EQ (tagOf (*waiting.instance), "retried");

    p.retryPlaceholderAt ({0, -1, 0}); // holds a plug-in now
    EXPECT_FALSE (waiting.loading.load());
}

// Being a suspect blocks the load, being on the isolation list decides how it runs. The retry
// clears only the first, so the unit starts loading again with isolated set.
TEST_F (CrashMarkers, RetryingSuspectsEmptiesTheListAndReloadsThemIsolated)
{
    PluginProcessor p;
    const auto desc = describe (QVTESTGAIN_BUNDLE);
    p.setSuspects ({PluginProcessor::makeSuspectKey (desc)});
    p.addToAutoIsolate (desc);
    p.loadPluginAt ({3, -1, 0}, desc, {}, true, false);
    ASSERT_TRUE (p.getUnit ({3, -1, 0}).placeholder);

    p.retrySuspects();
    EXPECT_TRUE (p.getSuspects().isEmpty());
    EXPECT_EQ (storedList ("suspects"), "");
    auto& u = p.getUnit ({3, -1, 0});
    EXPECT_TRUE (u.loading.load());
    EXPECT_TRUE (u.isolated);
    EXPECT_EQ (p.getStatusMessage(), "Plug-ins suspects : nouvelle tentative de chargement.");

    ASSERT_TRUE (waitForLoads (p));
    EXPECT_TRUE (u.placeholder); // no isolated host to run it yet
}

// Each write has to start from what the file holds now. If the second processor saved its own
// older copy when adding c, the suspect written from outside would be lost.
TEST_F (CrashMarkers, TheListsKeepWhatOtherInstancesAndProcessesWrote)
{
    const auto a = missingPlugin ("A"), b = missingPlugin ("B"), c = missingPlugin ("C");
    PluginProcessor first, second;
    first.addToAutoIsolate (a);
    second.addToAutoIsolate (b);
    first.setSuspects ({"VST3-S-1|S"});

    // Another process adds a suspect behind this one's back.
    const auto file = getAppDataFolder().getChildFile ("Quorvane.settings");
    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    for (auto* v : xml->getChildWithTagNameIterator ("VALUE"))
        if (v->getStringAttribute ("name") == "suspects")
            v->setAttribute ("val", "VST3-S-1|S\nVST3-T-2|T");
    ASSERT_TRUE (xml->writeTo (file));

    second.addToAutoIsolate (c);
    EXPECT_EQ (storedList ("autoIsolate"), a.createIdentifierString() + "\n" + b.createIdentifierString() + "\n" + c.createIdentifierString());
    EXPECT_EQ (storedList ("suspects"), "VST3-S-1|S\nVST3-T-2|T");
    EXPECT_EQ (first.getNumSuspects(), 2);

    first.removeFromAutoIsolate (b);
    EXPECT_FALSE (second.isAutoIsolated (b));
    EXPECT_TRUE (second.isAutoIsolated (c));
}

//==============================================================================
// A plug-in that crashes in its constructor takes its process down before any guard can
// act: the load runs in a child process, and the parent plays the next start.
namespace
{
// Runs only in the death test's child, so the crash variable never reaches the parent's
// environment. If nothing crashes, the pump gives up after 30 seconds, before the 60-second alarm,
// and exit code 3 fails the check for a death by signal.
[[noreturn]] void loadCrasherInChild (const juce::PluginDescription& crasher)
{
    alarm (60);
    PluginProcessor p;
    setenv ("QVTEST_CRASH_IN_CONSTRUCTOR", "1", 1);
    p.loadPlugin ({0, -1, 0}, crasher);
    testsupport::pumpUntil ([&]
        { return ! anyLoading (p); },
        30000);
    std::_Exit (3);
}

class CrashMarkersDeathTest : public CrashMarkers
{
protected:
    void SetUp() override
    {
        CrashMarkers::SetUp();
        // This style runs the test program anew for the child, where a plain fork would carry over
        // only the calling thread. The child therefore goes through SetUp and clears the folder
        // too, before it writes its marker.
        GTEST_FLAG_SET (death_test_style, "threadsafe");
    }
};
} // namespace

TEST_F (CrashMarkersDeathTest, ACrashWhileLoadingMakesASuspectAtTheNextStart)
{
    const auto crasher = describe (QVTESTCRASH_BUNDLE);
    EXPECT_EXIT (
        loadCrasherInChild (crasher), [] (int status)
        { return WIFSIGNALED (status); },
        "");

    // Has to be an ASSERT: the next line takes element 0 of the search result.
    ASSERT_EQ (countMarkers(), 1);
    const auto leftover = getAppDataFolder().findChildFiles (juce::File::findFiles, false, "loading_*.pedal")[0];
    EXPECT_EQ (leftover.loadFileAsString(), PluginProcessor::makeSuspectKey (crasher));

    PluginProcessor next;
    EXPECT_EQ (countMarkers(), 0);
    EXPECT_TRUE (next.getSuspects().contains (PluginProcessor::makeSuspectKey (crasher)));
    EXPECT_TRUE (next.isAutoIsolated (crasher));
    EXPECT_TRUE (next.getStatusMessage().contains ("QvTestCrash"));

    // Its next load is refused with a placeholder; no instance is created, no marker written.
    next.loadPlugin ({0, -1, 0}, crasher);
    EXPECT_EQ (countMarkers(), 0);
    EXPECT_TRUE (next.getUnit ({0, -1, 0}).placeholder);
}

/*
 * Talks to a running isolated host over its command channel and checks replies, error texts,
 * framing and the editor window. A request is a header with a code and a payload size, followed by
 * the payload; the reply carries a status and a body. The fixture tests send whole commands, the
 * frame tests write raw bytes to split or break the stream, and the editor test watches the host
 * process's top-level windows from outside. State such as the loaded plug-in lives in the host, so
 * the order of commands within a test matters.
 */
#include "isohost/IsoRawClient.h"

#include "common/DataFolder.h"
#include "support/ScopedEnvironment.h"
#include "support/ScratchFolder.h"
#include "support/TopLevelWindows.h"
#include "support/XTestWindows.h"

#include "common/platform/XErrorTrap.h"

#include <X11/keysym.h>

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using isotest::RawClient;

namespace
{
// Copies the characters without a terminating zero, so "ignored" becomes 7 bytes.
std::vector<uint8_t> bytes (const std::string& text)
{
    return {text.begin(), text.end()};
}

// The text must match in full, so rewording a message in the host breaks these tests. A failed
// ASSERT leaves this helper but not the calling test.
void expectError (const isotest::Reply& reply, const std::string& text)
{
    ASSERT_TRUE (reply.received);
    EXPECT_EQ (reply.status, (uint32_t) IsoStatus::error);
    EXPECT_EQ (reply.text(), text);
}

// The size is checked before reading, so the reader stays within the body: {64, 2, 2} must be
// exactly 12 bytes. After a load the first number is the latency, the same one getLatency and
// prepare answer with.
void expectOkInts (const isotest::Reply& reply, std::vector<int32_t> expected)
{
    ASSERT_TRUE (reply.isOk()) << reply.text();
    ASSERT_EQ (reply.body.size(), expected.size() * 4);
    IsoPayloadReader reader (reply.body.data(), reply.body.size());
    for (auto value : expected)
        EXPECT_EQ (reader.read<int32_t>(), value);
}

class IsoHostCommands : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (client.start().wasOk()); }

    // Sends quit after each test and expects a normal exit, so a crash during the test shows up
    // here as well.
    void TearDown() override
    {
        client.send (IsoCommand::quit);
        EXPECT_EQ (client.waitForExitCode(), (int) IsoHostExitCode::normal);
    }

    RawClient client;
};
} // namespace

// Without a plug-in, commands that need one are refused with a message, while asking for state or
// latency succeeds with an empty body. Setting a state and closing an editor are accepted and have
// no effect to report.
TEST_F (IsoHostCommands, BeforeAnyLoad)
{
    expectError (client.send (IsoCommand::prepare, RawClient::fields (48000.0, (int32_t) 512)), "pas de plug-in");

    const auto state = client.send (IsoCommand::getState);
    EXPECT_TRUE (state.isOk());
    EXPECT_TRUE (state.body.empty());

    const auto latency = client.send (IsoCommand::getLatency);
    EXPECT_TRUE (latency.isOk());
    EXPECT_TRUE (latency.body.empty());

    EXPECT_TRUE (client.send (IsoCommand::setState, bytes ("ignored")).isOk());
    expectError (client.send (IsoCommand::selfTest, RawClient::fields ((uint32_t) 3, (int32_t) 10)), "pas de plug-in de test");
    expectError (client.send (IsoCommand::showEditor), "pas d'editeur");
    EXPECT_TRUE (client.send (IsoCommand::closeEditor).isOk());
}

TEST_F (IsoHostCommands, OptionsAndUnknownCodes)
{
    EXPECT_TRUE (client.send (IsoCommand::hostOption, RawClient::fields ((uint32_t) IsoHostOption::spaceToHost, (int32_t) 0)).isOk());
    EXPECT_TRUE (client.send (IsoCommand::hostOption, RawClient::fields ((uint32_t) IsoHostOption::targetMonitor, (int32_t) 7)).isOk());
    // An option number the host does not know is accepted, unlike an unknown command code, which
    // is an error.
    EXPECT_TRUE (client.send (IsoCommand::hostOption, RawClient::fields ((uint32_t) 77, (int32_t) 1, (int32_t) 2)).isOk());
    EXPECT_TRUE (client.send (IsoCommand::hostOption).isOk()); // every field reads as 0

    for (uint32_t code : {0u, 11u, 12345u, 0xffffffffu})
    {
        SCOPED_TRACE (code);
        expectError (client.send (code, bytes ("payload")), "commande inconnue");
    }
}

TEST_F (IsoHostCommands, SelfTestPluginRoundTrip)
{
    expectOkInts (client.loadSelfTest (44100.0, 256), {64, 2, 2});
    expectOkInts (client.send (IsoCommand::prepare, RawClient::fields (48000.0, (int32_t) 128)), {64});
    expectOkInts (client.send (IsoCommand::getLatency), {64});

    // A zero byte and 0xff in the middle show that the state travels as raw bytes with a length;
    // handled as a C string it would come back as the single byte 'a'.
    const std::vector<uint8_t> state{'a', 0, 'b', 0xff, 1};
    const auto set = client.send (IsoCommand::setState, state);
    EXPECT_TRUE (set.isOk());
    EXPECT_TRUE (set.body.empty());

    const auto got = client.send (IsoCommand::getState);
    ASSERT_TRUE (got.isOk());
    EXPECT_EQ (got.body, state);

    // 333 differs from the plug-in's initial 64, so the next two replies prove that the change is
    // reported and that a later prepare does not put it back.
    EXPECT_TRUE (client.send (IsoCommand::selfTest, RawClient::fields ((uint32_t) IsoSelfTestOp::setLatency, (int32_t) 333)).isOk());
    expectOkInts (client.send (IsoCommand::getLatency), {333});
    expectOkInts (client.send (IsoCommand::prepare, RawClient::fields (48000.0, (int32_t) 128)), {333});

    EXPECT_TRUE (client.send (IsoCommand::selfTest, RawClient::fields ((uint32_t) 99, (int32_t) 1)).isOk()); // ignored op
    EXPECT_TRUE (client.send (IsoCommand::showEditor).isOk());                                               // its generic editor
}

TEST_F (IsoHostCommands, LoadRefusesMalformedRequests)
{
    // The load payload is a double for the sample rate, then int32 block size, type id and path
    // length, then the path itself. Here the length is -1, which must not be taken as a huge
    // unsigned size.
    auto negativeLength = RawClient::fields (48000.0, (int32_t) 512, (int32_t) 0, (int32_t) -1);
    // Announces 100 path bytes of which 4 follow, so trusting the length would read past the
    // payload.
    auto tooLong = RawClient::fields (48000.0, (int32_t) 512, (int32_t) 0, (int32_t) 100);
    tooLong.insert (tooLong.end(), {'s', 'e', 'l', 'f'});
    // Stops after the block size, 12 bytes in, with neither id nor length.
    const auto truncated = RawClient::fields (48000.0, (int32_t) 512);

    // The last four cases are well formed but out of range. NaN needs its own case because a test
    // such as rate <= 0 is false for it.
    const std::vector<uint8_t> cases[] = {
        negativeLength,
        tooLong,
        truncated,
        {},
        RawClient::loadPayload (0.0, 512, 0, "selftest"),
        RawClient::loadPayload (std::numeric_limits<double>::quiet_NaN(), 512, 0, "selftest"),
        RawClient::loadPayload (48000.0, 0, 0, "selftest"),
        RawClient::loadPayload (48000.0, 1 << 30, 0, "selftest"),
    };

    for (const auto& payload : cases)
        expectError (client.send (IsoCommand::load, payload), "requete invalide");

    // The same checks guard prepare, whose fields a garbled frame reads as zeros.
    expectOkInts (client.loadSelfTest(), {64, 2, 2});
    // An empty payload reads as rate 0 and block size 0, which is refused even though a plug-in is
    // loaded.
    expectError (client.send (IsoCommand::prepare), "requete invalide");

    // Bytes beyond the fields are ignored.
    auto padded = RawClient::loadPayload (48000.0, 512, 0, "selftest");
    padded.insert (padded.end(), 20, 0xee);
    expectOkInts (client.send (IsoCommand::load, padded), {64, 2, 2});
}

// A new plug-in takes over only once its load has succeeded. The three failures cover a missing
// path, a bare file name and a bundle whose channels are not stereo; after them the old plug-in
// must still take commands and process audio.
TEST_F (IsoHostCommands, LoadingErrorsKeepThePreviousPlugin)
{
    expectOkInts (client.loadSelfTest(), {64, 2, 2});

    const std::string missing = "/nonexistent/Nothing.vst3";
    expectError (client.send (IsoCommand::load, RawClient::loadPayload (48000.0, 512, 0, missing)), "aucun plug-in trouve dans " + missing);
    expectError (client.send (IsoCommand::load, RawClient::loadPayload (48000.0, 512, 0, "QvTestGain.vst3")),
        "aucun plug-in trouve dans QvTestGain.vst3");
    expectError (client.send (IsoCommand::load, RawClient::loadPayload (48000.0, 512, 0, QVTESTMONO_BUNDLE)),
        "canaux non pris en charge en mode isole (stereo requis)");

    // Still the self-test plug-in: it answers its own commands and halves the signal.
    EXPECT_TRUE (client.send (IsoCommand::selfTest, RawClient::fields ((uint32_t) IsoSelfTestOp::setLatency, (int32_t) 5)).isOk());
    client.fillInput (1.0f, 32);
    ASSERT_TRUE (client.exchange (32, 1));
    EXPECT_EQ (client.link.getBlock().output[0][0], 0.5f);
}

TEST_F (IsoHostCommands, Vst3PluginReplacesTheSelfTestOne)
{
    expectOkInts (client.loadSelfTest(), {64, 2, 2});

    // A unique id that matches no type loads the first type.
    expectOkInts (client.send (IsoCommand::load, RawClient::loadPayload (48000.0, 512, 12345, QVTESTLATENCY_BUNDLE)), {256, 2, 2});
    // The self-test command is refused again, which shows that the first plug-in is really gone
    // and not merely hidden behind the new one.
    expectError (client.send (IsoCommand::selfTest, RawClient::fields ((uint32_t) IsoSelfTestOp::setLatency, (int32_t) 5)),
        "pas de plug-in de test");

    const auto state = client.send (IsoCommand::getState);
    ASSERT_TRUE (state.isOk());
    EXPECT_FALSE (state.body.empty());
    EXPECT_TRUE (client.send (IsoCommand::setState, state.body).isOk());
    expectOkInts (client.send (IsoCommand::prepare, RawClient::fields (96000.0, (int32_t) 64)), {256});
}

TEST (IsoHostFrames, HeaderInTwoPartsIsOneRequest)
{
    RawClient client;
    ASSERT_TRUE (client.start().wasOk());

    const IsoFrameHeader header{(uint32_t) IsoCommand::getLatency, 0};
    const auto* raw = reinterpret_cast<const uint8_t*> (&header);
    // The 8-byte header goes out as 3 and then 5 bytes. The payload size is 0, so the request is
    // complete as soon as the header is.
    ASSERT_TRUE (client.writeRaw (raw, 3));
    // The pause keeps the two writes from arriving together, so the host has to hold on to a
    // partial header.
    juce::Thread::sleep (300);
    ASSERT_TRUE (client.writeRaw (raw + 3, 5));

    EXPECT_TRUE (client.readReply().isOk());
    // A second request shows that the split header left no stray bytes in the stream.
    EXPECT_TRUE (client.send (IsoCommand::getLatency).isOk());
}

// These frames cannot be resynchronised: the bytes that were announced never come. The host must
// then end by itself with its normal exit code, with a plug-in loaded and without being told to
// quit.
TEST (IsoHostFrames, BadFramesEndTheConnectionWithoutACrash)
{
    enum Kind
    {
        oversized,
        tornHeader,
        shortPayload
    };

    for (const auto kind : {oversized, tornHeader, shortPayload})
    {
        SCOPED_TRACE ((int) kind);
        RawClient client;
        ASSERT_TRUE (client.start().wasOk());
        ASSERT_TRUE (client.loadSelfTest().isOk());

        if (kind == oversized)
        {
            // One byte over the limit, and no payload behind it. The refusal has to come from the
            // header alone, since waiting for the data would never end.
            const IsoFrameHeader header{(uint32_t) IsoCommand::setState, isoMaxFrameBytes + 1};
            ASSERT_TRUE (client.writeRaw (&header, sizeof (header)));
            expectError (client.readReply(), "requete invalide");
        }
        else if (kind == tornHeader)
        {
            const uint8_t half[] = {4, 0, 0};
            ASSERT_TRUE (client.writeRaw (half, sizeof (half)));
        }
        else
        {
            // Promises 1000 bytes and delivers 3, so the host is left in the middle of a payload.
            const IsoFrameHeader header{(uint32_t) IsoCommand::setState, 1000};
            ASSERT_TRUE (client.writeRaw (&header, sizeof (header)));
            ASSERT_TRUE (client.writeRaw ("abc", 3));
        }

        EXPECT_EQ (client.waitForExitCode (10000), (int) IsoHostExitCode::normal);
    }
}

TEST (IsoHostFrames, WellFramedBadRequestsAreAnsweredAndDropped)
{
    RawClient client;
    ASSERT_TRUE (client.start().wasOk());
    ASSERT_TRUE (client.loadSelfTest().isOk());
    // 33 serves as a mark: a freshly loaded self-test plug-in would report 64, so reading 33 after
    // each bad request proves the same instance is still there.
    ASSERT_TRUE (client.send (IsoCommand::selfTest, RawClient::fields ((uint32_t) IsoSelfTestOp::setLatency, (int32_t) 33)).isOk());

    struct Case
    {
        const char* what;
        uint32_t code;
        size_t payloadSize;
        const char* expected;
    };

    // Unlike the broken frames, these send as many bytes as their header announces. The host has
    // to read and discard even the payload over the limit, or its remaining bytes would be taken
    // for the next header.
    const Case cases[] = {
        {"unknown command", 99, 16, "commande inconnue"},
        {"payload over the limit", (uint32_t) IsoCommand::setState, (size_t) isoMaxFrameBytes + 1, "requete invalide"},
        {"load without its path", (uint32_t) IsoCommand::load, 8, "requete invalide"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // The whole frame goes out as announced; the reply is read afterwards, as a plug-in
        // side that writes before it reads would do.
        const std::vector<uint8_t> payload (c.payloadSize, 0x5a);
        const IsoFrameHeader header{c.code, (uint32_t) payload.size()};
        ASSERT_TRUE (client.writeRaw (&header, sizeof (header)));
        ASSERT_TRUE (client.writeRaw (payload.data(), payload.size(), 60000));
        expectError (client.readReply(), c.expected);

        // The stream is still in step: the next request is served, by the same plug-in.
        expectOkInts (client.send (IsoCommand::getLatency), {33});
    }

    client.send (IsoCommand::quit);
    EXPECT_EQ (client.waitForExitCode(), (int) IsoHostExitCode::normal);
}

namespace
{
/** The isolated host's top-level windows once they match, or what they last were. */
std::vector<testsupport::TopLevelWindow> windowsOnceThey (int pid, const std::function<bool (const std::vector<testsupport::TopLevelWindow>&)>& match)
{
    std::vector<testsupport::TopLevelWindow> windows;
    for (int waited = 0; waited <= 3000; waited += 20)
    {
        // If the windows cannot be listed this time, the previous list is kept instead of being
        // replaced by an empty one, which could wrongly satisfy a wait for no windows.
        windows = testsupport::topLevelWindowsOf (pid).value_or (windows);
        if (match (windows))
            break;
        juce::Thread::sleep (20);
    }
    // Reached on a match and on running out of time alike, so callers have to check the result
    // again.
    return windows;
}

// Returns a pointer into the caller's vector, valid as long as that vector lives, or null if no
// window is viewable. Callers that dereference it check the count first or rely on an earlier
// check.
const testsupport::TopLevelWindow* firstViewable (const std::vector<testsupport::TopLevelWindow>& windows)
{
    for (const auto& w : windows)
        if (w.viewable)
            return &w;
    return nullptr;
}
} // namespace

// Follows one host through the life of its editor window: opening at a saved position, the space
// key grab, hiding and showing again, closing, repeated rounds to catch leftover windows,
// replacing the plug-in under an open editor, and centring on a named monitor. Later steps depend
// on the earlier ones, such as the baseline window count taken after the first close.
TEST (IsoHostEditor, OpensClosesAndReopensInAWindowOfTheHost)
{
    // Before the host starts: its toolkit knows only the window-manager atoms that exist then.
    ASSERT_TRUE (testsupport::internWindowManagerAtoms()) << "no display";
    // Positions of its own: other tests' hosts save theirs.
    const auto config = testsupport::scratchFolder().getNonexistentChildFile ("editor-positions", "");
    ASSERT_TRUE (config.createDirectory());
    // Must be set before the host starts, because a child process gets its environment at launch.
    const testsupport::ScopedEnvironment configHome ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8());
    RawClient client;
    ASSERT_TRUE (client.start().wasOk());
    {
        // Where the user left the last window of this plug-in, in an earlier run.
        juce::PropertiesFile positions (computeAppDataFolder (config).getChildFile ("IsoEditorPos.settings"), {});
        // Written before the plug-in's editor is first shown, in the form of x, a blank and y; the
        // window is expected at exactly this corner.
        positions.setValue ("wpos_QvTestEditor", "120 80");
        ASSERT_TRUE (positions.save());
    }
    const auto loadEditorPlugin = [&]
    { expectOkInts (client.send (IsoCommand::load, RawClient::loadPayload (48000.0, 512, 0, QVTESTEDITOR_BUNDLE)), {0, 2, 2}); };
    loadEditorPlugin();
    const int pid = (int) client.link.getProcess().getPid();
    const auto oneShown = [] (const auto& w)
    { return testsupport::countViewable (w) == 1; };
    const auto noneShown = [] (const auto& w)
    { return testsupport::countViewable (w) == 0; };

    ASSERT_TRUE (client.send (IsoCommand::showEditor).isOk());
    const auto shown = windowsOnceThey (pid, oneShown);
    ASSERT_EQ (testsupport::countViewable (shown), 1);
    // A copy, so its id and bounds stay at hand for the comparisons after the window has been
    // hidden and shown.
    const auto window = *firstViewable (shown);
    EXPECT_EQ (window.bounds.getPosition(), juce::Point<int> (120, 80));

    {
        // While spaceToHost is on the window takes the space key, also from the plug-in's own
        // X window when that has the focus: a grab another client holds is refused to us.
        testsupport::XTestWindows x;
        ASSERT_NE (x.display, nullptr);
        const auto space = XKeysymToKeycode (x.display, XK_space);
        const auto takenByTheHost = [&] {
            // The trap turns the X error of a refused grab into a count instead of letting it end
            // the test. If the grab goes through, the key is free, and it must be released at once
            // so that the host can take it again. Ungrabbing after a refusal leaves the host's
            // grab alone, as X releases a client's own grabs.
            platform::XErrorTrap trap (x.display);
            XGrabKey (x.display, space, 0, (Window) window.id, False, GrabModeAsync, GrabModeAsync);
            const bool refused = trap.sync() > 0;
            XUngrabKey (x.display, space, 0, (Window) window.id);
            XSync (x.display, False);
            return refused;
        };
        EXPECT_TRUE (takenByTheHost());
        // The host looks at the flag four times a second.
        const auto eventually = [] (const std::function<bool()>& condition) {
            for (int waited = 0; waited < 3000; waited += 20, juce::Thread::sleep (20))
                if (condition())
                    return true;
            return false;
        };
        const auto setSpaceToHost = [&] (int on) {
            return client.send (IsoCommand::hostOption, RawClient::fields ((uint32_t) IsoHostOption::spaceToHost, (int32_t) on, (int32_t) 0)).isOk();
        };
        ASSERT_TRUE (setSpaceToHost (0));
        // Polled because the option reply comes back before the host has acted on the new value.
        EXPECT_TRUE (eventually ([&] { return ! takenByTheHost(); }));
        ASSERT_TRUE (setSpaceToHost (1));
        EXPECT_TRUE (eventually (takenByTheHost));
    }

    // Its close button hides it; asked again, the same window comes back where it was.
    ASSERT_TRUE (testsupport::askToClose (window.id));
    const auto hidden = windowsOnceThey (pid, noneShown);
    EXPECT_EQ (testsupport::countViewable (hidden), 0);
    // An equal number of windows means that the close button unmapped the window and did not
    // destroy it; the unchanged id below confirms it.
    EXPECT_EQ (hidden.size(), shown.size());
    ASSERT_TRUE (client.send (IsoCommand::showEditor).isOk());
    const auto again = windowsOnceThey (pid, oneShown);
    ASSERT_EQ (testsupport::countViewable (again), 1);
    EXPECT_EQ (firstViewable (again)->id, window.id);
    EXPECT_EQ (firstViewable (again)->bounds, window.bounds);

    // Closing deletes it. The first editor leaves the windows its toolkit keeps for the
    // process: what counts is that no later round adds any.
    ASSERT_TRUE (client.send (IsoCommand::closeEditor).isOk());
    const auto baseline = windowsOnceThey (pid, noneShown);
    ASSERT_EQ (testsupport::countViewable (baseline), 0);
    // Fewer windows than while it was shown: closeEditor destroys the window, where the close
    // button kept it.
    EXPECT_LT (baseline.size(), shown.size());

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (client.send (IsoCommand::showEditor).isOk());
        const auto open = windowsOnceThey (pid, oneShown);
        ASSERT_EQ (testsupport::countViewable (open), 1);
        ASSERT_TRUE (client.send (IsoCommand::showEditor).isOk()); // the same window, to the front
        // The list returned here is a temporary that lives to the end of the statement, long
        // enough for the pointer into it to be read.
        EXPECT_EQ (firstViewable (windowsOnceThey (pid, oneShown))->id, firstViewable (open)->id);
        ASSERT_TRUE (client.send (IsoCommand::closeEditor).isOk());
        // Waits for the total count, hidden windows included, to return to the baseline. A round
        // that left even one window behind would time out and fail the comparison.
        EXPECT_EQ (windowsOnceThey (pid, [&] (const auto& w)
                       { return w.size() == baseline.size(); })
                       .size(),
            baseline.size());
    }

    // Loading another plug-in takes the window away with its editor; the host lives on,
    // whatever its plug-in's editor was doing at that moment.
    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (client.send (IsoCommand::showEditor).isOk());
        ASSERT_EQ (testsupport::countViewable (windowsOnceThey (pid, oneShown)), 1);
        // No closeEditor is sent first: the load itself has to take down the open editor before
        // its plug-in goes away.
        expectOkInts (client.loadSelfTest(), {64, 2, 2});
        EXPECT_EQ (testsupport::countViewable (windowsOnceThey (pid, noneShown)), 0);
        loadEditorPlugin();
    }

    // A plug-in without a saved position comes up centred on the monitor the plug-in names
    // (by a point on it); the host quits with its window open.
    const auto target = RawClient::fields ((uint32_t) IsoHostOption::targetMonitor, (int32_t) 800, (int32_t) 600);
    // The payload gives x before y. The option is set before the editor is shown, as the corner is
    // chosen from it.
    ASSERT_TRUE (client.send (IsoCommand::hostOption, target).isOk());
    expectOkInts (client.loadSelfTest(), {64, 2, 2});
    ASSERT_TRUE (client.send (IsoCommand::showEditor).isOk());
    const auto centred = windowsOnceThey (pid, oneShown);
    ASSERT_EQ (testsupport::countViewable (centred), 1);
    const auto centre = firstViewable (centred)->bounds.getCentre();
    // The point that names the monitor is also the expected centre, so this relies on a display
    // whose usable area is centred on (800, 600). One pixel of tolerance covers halving an odd
    // width or height.
    EXPECT_NEAR (centre.x, 800, 1);
    EXPECT_NEAR (centre.y, 600, 1);

    client.send (IsoCommand::quit);
    EXPECT_EQ (client.waitForExitCode(), (int) IsoHostExitCode::normal);
}

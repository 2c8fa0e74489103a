/*
 * Tests the choice of a process's main window and the sending of a space key to it. The choice is
 * checked on plain lists of window records, with no display needed. Sending is checked twice: with
 * no window manager, where it must report false, and on a private display with openbox and a
 * listener process that exits once the key arrives.
 */
#include "common/platform/SpaceKeyForwarding.h"

#include <gtest/gtest.h>

#include "support/PrivateDisplay.h"
#include "support/ScopedEnvironment.h"

namespace
{
using platform::TopLevelWindow;

using testsupport::findProgram;
using testsupport::PrivateDisplay;
using testsupport::waitFor;

// Leaves transient and tool at their defaults, so tests set only the flag that should rule a
// window out.
TopLevelWindow window (uint64_t id, uint32_t pid, int w, int h)
{
    TopLevelWindow t;
    t.id = id;
    t.processId = pid;
    t.visible = true;
    t.width = w;
    t.height = h;
    return t;
}

TEST (SpaceKeyForwarding, PicksTheLargestPlainVisibleWindowOfTheProcess)
{
    // The windows to skip are all 3000 x 3000, far larger than the 200 x 100 candidate, so a
    // missing filter would change the result.
    auto hidden = window (5, 42, 3000, 3000);
    hidden.visible = false;
    auto dialog = window (6, 42, 3000, 3000);
    dialog.transient = true;
    auto tool = window (7, 42, 3000, 3000);
    tool.tool = true;
    const auto otherProcess = window (8, 43, 3000, 3000);
    const auto excluded = window (9, 42, 3000, 3000);

    struct Case
    {
        const char* name;
        std::vector<TopLevelWindow> windows;
        uint64_t expected;
    };
    // An expected 0 means no window. 400 x 300 and 300 x 400 tie at 120000, so the first listed
    // wins. 70000 x 70000 is 4900000000, which would wrap to 605032704 in 32 bits and lose to
    // 3600000000.
    const Case cases[] = {
        { "nothing listed", {}, 0 },
        { "largest wins", { window (1, 42, 100, 100), window (2, 42, 1600, 900), window (3, 42, 800, 600) }, 2 },
        { "equal areas keep the earlier", { window (1, 42, 400, 300), window (2, 42, 300, 400) }, 1 },
        { "skips hidden, transient, tool, other process and excluded",
          { window (1, 42, 200, 100), hidden, dialog, tool, otherProcess, excluded }, 1 },
        { "only skipped ones", { hidden, dialog, tool, otherProcess, excluded }, 0 },
        { "the area does not overflow", { window (1, 42, 70000, 70000), window (2, 42, 60000, 60000) }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (platform::pickMainWindow (c.windows, 42, 9), c.expected) << c.name;
}

TEST (SpaceKeyForwarding, WithoutAWindowManagerNothingIsSent)
{
    // The test runs under a bare display server: no window manager lists any client.
    if (! platform::listManagedWindows().empty())
        GTEST_SKIP() << "a window manager runs here";
    EXPECT_FALSE (platform::forwardSpaceKey (0, 0, true));
}
} // namespace

namespace
{
TEST (SpaceKeyForwarding, ReachesTheMainWindowOfAnotherProcessUnderAWindowManager)
{
    const auto windowManager = findProgram ("openbox");
    if (! windowManager.existsAsFile())
        GTEST_SKIP() << "openbox is not installed (scripts/install-deps.sh installs it)";
    PrivateDisplay display;
    ASSERT_TRUE (display.name.isNotEmpty()) << "no display server of the test's own could be started";
    // Set before anything starts, as the window manager, the listener and the calls below have to
    // meet on this display.
    testsupport::ScopedEnvironment onIt ("DISPLAY", display.name.toRawUTF8());

    platform::Process manager, listener;
    ASSERT_EQ (manager.start (windowManager, { "--sm-disable" }), 0);
    ASSERT_EQ (listener.start (juce::File (QV_SPACE_LISTENER), {}), 0);
    const auto pid = (uint32_t) listener.getPid();
    // Sending depends on the window manager's list, so the key must wait until the listener's
    // window is in it and visible.
    const auto listed = [pid] {
        for (const auto& w : platform::listManagedWindows())
            if (w.processId == pid && w.visible)
                return true;
        return false;
    };
    ASSERT_TRUE (waitFor (listed, 10000)) << "the window manager never listed the other process's window";

    EXPECT_TRUE (platform::forwardSpaceKey (pid, 0, true));
    ASSERT_TRUE (listener.waitForExit (5000)) << "the space press never arrived";
    const auto status = listener.getExitStatus();
    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (status->exited && status->code == 0) << status->code;
    // The processes are killed as they go out of scope: listener, window manager, server.
}
} // namespace

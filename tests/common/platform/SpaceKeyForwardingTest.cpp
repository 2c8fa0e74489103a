#include "common/platform/SpaceKeyForwarding.h"

#include <gtest/gtest.h>

namespace
{
using platform::TopLevelWindow;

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

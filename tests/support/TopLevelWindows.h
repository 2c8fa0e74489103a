#pragma once

namespace testsupport
{
/** The windows at the top of the display, whoever made them; -1 without a display. */
int countTopLevelWindows();
} // namespace testsupport

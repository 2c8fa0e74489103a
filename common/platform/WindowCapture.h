#pragma once

#include <cstdint>
#include <vector>

namespace platform
{
/** The pixels a native window shows now, as 0xAARRGGBB (alpha opaque), rows one after the
    other. False when the window is gone, not mapped, or cannot be read; the window may vanish
    at any moment, and its errors are expected. [message thread] */
bool captureWindow (uint64_t window, int& width, int& height, std::vector<uint32_t>& argb);
} // namespace platform

#include "common/platform/ThreadPriority.h"

#include <gtest/gtest.h>

using platform::ThreadPriority;

TEST (ThreadPriority, APackedWordComesBackAndNoOtherWordIsTaken)
{
    const ThreadPriority kept[] = {
        {ThreadPriority::normal, 0, 0},
        {ThreadPriority::normal, 0, -20},
        {ThreadPriority::normal, 0, 19},
        {ThreadPriority::fifo, 1, -11},
        {ThreadPriority::fifo, 99, 0},
        {ThreadPriority::roundRobin, 40, 5},
    };
    for (const auto& p : kept)
    {
        SCOPED_TRACE (p.pack());
        EXPECT_NE (p.pack(), 0u);
        EXPECT_EQ (ThreadPriority::unpack (p.pack()), p);
    }

    // The host reads the word from memory the plug-in's process writes: anything pack() never
    // writes is refused, rather than taken for a class or a priority.
    const uint32_t refused[] = {
        0u,                                                               // nothing said yet
        0x7fffffffu,                                                      // no mark
        ThreadPriority{ThreadPriority::fifo, 0, 0}.pack(),                // real-time without a priority
        0x80000000u | (20u << 16) | (50u << 8),                           // a priority in the normal class
        0x80000000u | (20u << 16) | 3u,                                   // no such class
        0x80000000u | (20u << 16) | (100u << 8) | 1u,                     // priority above 99
        0x80000000u | (40u << 16),                                        // nice 20
        0x80000000u | (20u << 16) | 0x40u,                                // a stray bit
        ThreadPriority{ThreadPriority::normal, 0, 0}.pack() | (1u << 30), // another one
    };
    for (const auto word : refused)
    {
        SCOPED_TRACE (word);
        EXPECT_FALSE (ThreadPriority::unpack (word).has_value());
    }
}

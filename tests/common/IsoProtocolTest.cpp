/*
 * Pins down the values that isolation code on both sides of a process boundary relies on: instance
 * ids with the names built from them, the chunk time-out, and payload fields. Ids are checked in
 * both directions, made and then validated. The payload test appends fields to a byte vector and
 * reads them back in the same order through one reader, whose position carries over from check to
 * check.
 */
#include "common/IsoProtocol.h"
#include "common/IsoPayload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (IsoProtocol, InstanceIdsAndObjectNames)
{
    const auto id = makeIsoInstanceId (4711, 0, 123456789, 42);
    EXPECT_EQ (id, "4711_0_123456789_42");
    EXPECT_EQ (buildIsoObjectName (id, "mem"), "/hx_isohost_4711_0_123456789_42_mem");
    EXPECT_EQ (buildIsoPipeName (id, "cmd"), "hx_isohost_4711_0_123456789_42_cmd");

    EXPECT_TRUE (isValidIsoInstanceId (id));

    // The longest id a process can make still passes the host's check.
    EXPECT_TRUE (isValidIsoInstanceId (makeIsoInstanceId (0x7fffffff, std::numeric_limits<int>::max(), UINT64_MAX, UINT64_MAX)));
    for (const char* bad : {"", "--scan", "../x", "1 2", "12/3", "1_2\n", "abc"})
        EXPECT_FALSE (isValidIsoInstanceId (bad)) << bad;
    // The longest id above has 10 + 10 + 20 + 20 digits and three underscores, 63 characters, so
    // any length limit must leave room for that.
    EXPECT_FALSE (isValidIsoInstanceId (std::string (65, '1')));
}

TEST (IsoProtocol, ChunkTimeOutIsEightyPercentOfTheChunkAndAtLeastOneMillisecond)
{
    struct Case
    {
        int samples;
        double rate;
        int expectedMs;
    };

    // 512 samples at 48000 Hz last 10.67 ms, 80% is 8.53, truncated to 8. One sample truncates to
    // 0 and is raised to 1, where a zero or NaN rate also ends up.
    const Case cases[] = {
        {8192, 48000.0, 136}, // 136.53 truncated
        {512, 48000.0, 8},
        {64, 48000.0, 1},
        {1, 44100.0, 1},
        {4800, 96000.0, 40},
        {512, 0.0, 1},
        {512, std::numeric_limits<double>::quiet_NaN(), 1},
    };

    for (const auto& c : cases)
        EXPECT_EQ (isoChunkTimeoutMs (c.samples, c.rate), c.expectedMs) << c.samples << " at " << c.rate;
}

TEST (IsoPayload, FieldsThatDoNotFitReadAsZeroAndLeaveThePosition)
{
    std::vector<uint8_t> payload;
    appendIsoField (payload, (uint32_t) 2);
    appendIsoField (payload, (int32_t) -7);
    payload.push_back (0xaa); // half of nothing

    IsoPayloadReader reader (payload.data(), payload.size());
    EXPECT_EQ (reader.read<uint32_t>(), 2u);
    EXPECT_EQ (reader.read<int32_t>(), -7);
    EXPECT_TRUE (reader.fitted());

    // Zero is also a legal value, so only fitted() tells a failed read apart.
    EXPECT_EQ (reader.read<int32_t>(), 0); // one byte left
    EXPECT_FALSE (reader.fitted());
    EXPECT_EQ (reader.remaining(), 1u);
    EXPECT_EQ (reader.readBytes (2), nullptr);
    ASSERT_NE (reader.readBytes (1), nullptr);
    EXPECT_EQ (reader.remaining(), 0u);

    IsoPayloadReader empty (nullptr, 100); // a null payload is empty whatever its size says
    EXPECT_EQ (empty.read<double>(), 0.0);
    EXPECT_EQ (empty.remaining(), 0u);

    int32_t first = 0;
    EXPECT_TRUE (readIsoInt32 ({1, 0, 0, 0, 9}, first));
    EXPECT_EQ (first, 1);
    EXPECT_FALSE (readIsoInt32 ({1, 0, 0}, first));
}

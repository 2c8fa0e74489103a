/*
 * Runs known signals through a CrossfadeDelay and compares the output sample by sample with the
 * input shifted by the expected delay. The delay works in place on a ring with a power-of-two
 * length, and its longest delay is one sample less than that length. A new target is taken up at a
 * block start and faded in over 240 samples, except on a delay that has not run yet or was just
 * reset, which starts straight at the target. Further tests exchange the ring or the whole delay
 * object while audio runs and require that the output does not show it.
 */
#include "processor/dsp/CrossfadeDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
/** Runs a mono-identical stereo signal through the delay in blocks; returns channel 0 and
    checks that channel 1 saw the same. */
std::vector<float> runDelay (CrossfadeDelay& delay, const std::vector<float>& input, int blockSize,
    const std::function<void (int64_t)>& beforeBlock = {})
{
    std::vector<float> output;
    juce::AudioBuffer<float> block (2, blockSize);

    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        // The last block may be shorter than blockSize; only its n valid samples are written,
        // processed and read back.
        const auto n = (int) std::min<size_t> ((size_t) blockSize, input.size() - start);

        for (int i = 0; i < n; ++i)
        {
            block.setSample (0, i, input[start + (size_t) i]);
            block.setSample (1, i, input[start + (size_t) i]);
        }

        // The callback gets the block's start within this input, not within the life of the delay,
        // so a second run on the same delay counts from 0 again.
        if (beforeBlock)
            beforeBlock ((int64_t) start);

        delay.process (block, n);

        for (int i = 0; i < n; ++i)
        {
            output.push_back (block.getSample (0, i));
            EXPECT_EQ (block.getSample (1, i), block.getSample (0, i));
        }
    }

    return output;
}

// Values lie in [-1, 1) and depend only on the seed. Neighbouring samples are unrelated, so a
// delay that is off by even one sample fails an exact comparison.
std::vector<float> noise (size_t length, int seed)
{
    juce::Random random (seed);
    std::vector<float> v (length);

    for (auto& x : v)
        x = random.nextFloat() * 2.0f - 1.0f;

    return v;
}

std::vector<float> ramp (size_t length, float slope)
{
    std::vector<float> v (length);

    for (size_t i = 0; i < length; ++i)
        v[i] = slope * (float) i;

    return v;
}

// The reference for a settled delay that began with a silent ring. The comparison comes first
// because index - delay would wrap around in size_t for the first samples.
float delayed (const std::vector<float>& input, size_t index, int delay)
{
    return index >= (size_t) delay ? input[index - (size_t) delay] : 0.0f;
}
} // namespace

TEST (CrossfadeDelay, WithoutStoragePassesAudioThrough)
{
    CrossfadeDelay delay;
    EXPECT_EQ (delay.getMaxDelay(), 0);
    EXPECT_EQ (delay.getNumChannels(), 0);
    // With no ring the longest delay is 0, so the target is limited to 0 rather than remembered
    // for later.
    delay.setTargetDelay (100);
    EXPECT_EQ (delay.getTargetDelay(), 0);

    const auto input = noise (1000, 1);
    EXPECT_EQ (runDelay (delay, input, 64), input);
}

TEST (CrossfadeDelay, RingLengthIsThePowerOfTwoAboveTheDelay)
{
    struct Case
    {
        int delay, floor, expected;
    };

    // The result is the first power of two strictly above both values, up to 65536. 8191 still
    // fits in 8192, but 8192 needs 16384 because a ring holds delays only up to its length minus
    // one; 70000 stays at 65536.
    for (const auto& c : {Case{0, 4096, 8192}, Case{4095, 4096, 8192}, Case{4096, 4096, 8192}, Case{5000, 4096, 8192},
             Case{8191, 4096, 8192}, Case{8192, 4096, 16384}, Case{0, 8192, 16384}, Case{40000, 8192, 65536},
             Case{65535, 4096, 65536}, Case{70000, 4096, 65536}, Case{-5, 4096, 8192}})
    {
        SCOPED_TRACE (juce::String (c.delay) + " over " + juce::String (c.floor));
        EXPECT_EQ (CrossfadeDelay::ringLengthFor (c.delay, c.floor), c.expected);
    }
}

TEST (CrossfadeDelay, DelaysExactlyAtAnyBlockSize)
{
    // 20000 samples wrap the 8192 ring more than twice, and blocks of 12000 are longer than the
    // ring itself.
    const auto input = noise (20000, 2);

    for (int target : {0, 1, 17, 240, 4095, 8191})
    {
        for (int blockSize : {1, 7, 64, 512, 12000})
        {
            SCOPED_TRACE (juce::String (target) + " samples in blocks of " + juce::String (blockSize));
            CrossfadeDelay delay;
            delay.allocate (8192);
            delay.setTargetDelay (target);
            const auto output = runDelay (delay, input, blockSize);

            // Checked from sample 0: the target was set before any audio ran, so a fade from 0 at
            // the start would fail here.
            for (size_t i = 0; i < output.size(); ++i)
                ASSERT_EQ (output[i], delayed (input, i, target)) << i;
        }
    }
}

TEST (CrossfadeDelay, TargetIsLimitedToTheRing)
{
    CrossfadeDelay delay;
    delay.allocate (8192);
    delay.setTargetDelay (100000);
    EXPECT_EQ (delay.getTargetDelay(), 8191);
    delay.setTargetDelay (-3);
    EXPECT_EQ (delay.getTargetDelay(), 0);
}

TEST (CrossfadeDelay, DelayChangeIsCrossfadedOver240Samples)
{
    // On a ramp, the old and new delays differ by a constant, so any jump shows as a step
    // larger than the ramp's own slope plus the share of that difference one fade step adds.
    constexpr float slope = 1.0e-3f;
    const auto input = ramp (6000, slope);

    for (int blockSize : {1, 100, 512})
    {
        for (auto [from, to] : {std::pair{64, 128}, std::pair{128, 64}, std::pair{0, 500}})
        {
            SCOPED_TRACE (juce::String (from) + " -> " + juce::String (to) + " in blocks of " + juce::String (blockSize));
            CrossfadeDelay delay;
            delay.allocate (8192);
            delay.setTargetDelay (from);
            // The change happens at the first block start at or after this sample: 2048 for blocks
            // of 1 and 512, but 2100 for blocks of 100.
            constexpr int changeAt = 2048;
            int64_t changedAtBlock = -1;

            const auto output = runDelay (delay, input, blockSize, [&] (int64_t start)
                {
                    // The second condition makes the change happen once and keeps the block at
                    // which the fade began.
                    if (start >= changeAt && changedAtBlock < 0)
                    {
                        delay.setTargetDelay (to);
                        changedAtBlock = start;
                    } });

            const auto fadeStart = (size_t) changedAtBlock;
            const auto fadeEnd = fadeStart + CrossfadeDelay::defaultFadeLength;
            // For 64 -> 128 this is 0.001 * (1 + 64 / 240) plus the rounding margin, about
            // 0.00128. A hard switch would step by 0.001 * (1 - 64) = -0.063 and fail clearly.
            const auto maxStep = slope * (1.0f + std::abs ((float) (to - from)) / CrossfadeDelay::defaultFadeLength) + 1.0e-5f;

            for (size_t i = 1; i < output.size(); ++i)
            {
                if (i < fadeStart)
                {
                    ASSERT_EQ (output[i], delayed (input, i, from)) << i;
                }
                else if (i >= fadeEnd)
                {
                    ASSERT_EQ (output[i], delayed (input, i, to)) << i;
                }
                else if (i > (size_t) std::max (from, to))
                {
                    ASSERT_LE (std::abs (output[i] - output[i - 1]), maxStep) << i;
                }
            }

            EXPECT_EQ (delay.getCurrentDelay(), to);
        }
    }
}

TEST (CrossfadeDelay, TargetMovedDuringAFadeWaitsForItsEnd)
{
    const auto input = noise (4000, 3);
    CrossfadeDelay delay;
    delay.allocate (8192);
    delay.setTargetDelay (10);

    // The second change comes mid-fade: it is taken up at the first block after 1240.
    const auto output = runDelay (delay, input, 100, [&] (int64_t start)
        {
            // Both samples are block starts for blocks of 100; a value between two starts would
            // never match.
            if (start == 1000 || start == 1100)
            {
                delay.setTargetDelay (start == 1000 ? 50 : 90);
            } });

    EXPECT_EQ (delay.getCurrentDelay(), 90);

    // The first fade covers 1000 to 1239. The next block starts at 1300, so 1240 to 1299 must be
    // at exactly 50, although the target has been 90 since 1100.
    for (size_t i = 1240; i < 1300; ++i)
        ASSERT_EQ (output[i], delayed (input, i, 50)) << i;

    // The second fade runs from 1300 to 1539, and from 1540 on only the delay of 90 is heard.
    for (size_t i = 1540; i < output.size(); ++i)
        ASSERT_EQ (output[i], delayed (input, i, 90)) << i;
}

TEST (CrossfadeDelay, AGrownRingKeepsItsHistoryAndTheFirstStartsSilent)
{
    const auto input = noise (100000, 4);
    CrossfadeDelay delay;
    delay.setTargetDelay (5000); // no ring yet: stays 0
    EXPECT_EQ (delay.getTargetDelay(), 0);

    // First growth, as for a unit whose plug-in reports 5000 samples: silent, straight at 5000.
    auto storage = CrossfadeDelay::makeStorage (CrossfadeDelay::ringLengthFor (5000, 4096));
    // The swap exchanges the rings through the reference: the delay takes the new one and the
    // caller gets the old one, so freeing it is left to the caller.
    ASSERT_TRUE (delay.swapStorage (storage, 8192));
    EXPECT_TRUE (storage.empty()); // the old (absent) ring comes back to be freed
    EXPECT_EQ (delay.getRingLength(), 8192);
    EXPECT_EQ (delay.getMaxDelay(), 8191);
    EXPECT_EQ (delay.getNumChannels(), 2);
    delay.setTargetDelay (5000);

    std::vector<float> first (input.begin(), input.begin() + 30000);
    const auto out1 = runDelay (delay, first, 512);
    for (size_t i = 0; i < out1.size(); ++i)
        ASSERT_EQ (out1[i], delayed (first, i, 5000)) << i;

    // Grown while running, the latency now 6000: exactly what a delay that had the large ring
    // from the start gives, with no gap at the growth.
    CrossfadeDelay reference;
    // Has the final ring length from the start and gets the same audio and targets, so any
    // difference later comes from the swap.
    reference.allocate (65536);
    reference.setTargetDelay (5000);
    runDelay (reference, first, 512);

    storage = CrossfadeDelay::makeStorage (CrossfadeDelay::ringLengthFor (70000, 4096));
    ASSERT_TRUE (delay.swapStorage (storage, 65536));
    // Storage holds both channels: the old ring of 8192 samples, twice.
    EXPECT_EQ (storage.size(), 8192u * 2u);
    // Both get the new target at the same point, so their fades from 5000 to 6000 line up. The
    // first outputs after it reach up to 6000 samples back, into audio written before the swap.
    for (auto* d : {&delay, &reference})
        d->setTargetDelay (6000);

    std::vector<float> second (input.begin() + 30000, input.end());
    const auto out2 = runDelay (delay, second, 512);
    const auto expected = runDelay (reference, second, 512);
    for (size_t i = 0; i < out2.size(); ++i)
        ASSERT_EQ (out2[i], expected[i]) << i;

    // Beyond what any ring holds the target is clamped.
    delay.setTargetDelay (70000);
    EXPECT_EQ (delay.getTargetDelay(), 65535);
}

TEST (CrossfadeDelay, SwapRefusesStorageThatDoesNotFit)
{
    CrossfadeDelay delay;
    delay.allocate (8192);
    delay.setTargetDelay (100);

    struct Case
    {
        size_t frames;
        int length;
    };

    // In turn: a length that is no power of two, storage for only half the stated length, a length
    // above the 65536 maximum, and nothing at all.
    for (const auto& c : {Case{1000, 1000}, Case{4096, 8192}, Case{131072, 131072}, Case{0, 0}})
    {
        CrossfadeDelay::Storage storage (c.frames * 2, 0.0f);
        EXPECT_FALSE (delay.swapStorage (storage, c.length));
        // A refused swap leaves the caller's storage as it was, and the delay keeps its ring and
        // target.
        EXPECT_EQ (storage.size(), c.frames * 2);
    }

    EXPECT_EQ (delay.getRingLength(), 8192);
    EXPECT_EQ (delay.getTargetDelay(), 100);
}

TEST (CrossfadeDelay, SwapToASmallerRingKeepsTheTargetInside)
{
    CrossfadeDelay delay;
    delay.allocate (65536);
    delay.setTargetDelay (30000);
    auto storage = CrossfadeDelay::makeStorage (8192);
    ASSERT_TRUE (delay.swapStorage (storage, 8192));
    // 30000 does not fit in a ring of 8192, so the swap itself must pull the target down to 8191;
    // a read further back than the ring is long would wrap onto newer samples.
    EXPECT_EQ (delay.getTargetDelay(), 8191);

    const auto input = noise (20000, 5);
    const auto output = runDelay (delay, input, 256);

    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ (output[i], delayed (input, i, 8191)) << i;
}

TEST (CrossfadeDelay, ResetSilencesTheRingAndJumpsWithoutAFade)
{
    const auto input = noise (6000, 6);
    CrossfadeDelay delay;
    delay.allocate (8192);
    delay.setTargetDelay (300);
    runDelay (delay, input, 512);

    // Without the reset this would start a fade from 300 to 700 over the noise left in the ring.
    // After it, the output is 700 silent samples and then the input.
    delay.setTargetDelay (700);
    delay.reset();
    const auto output = runDelay (delay, input, 512);

    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ (output[i], delayed (input, i, 700)) << i;
}

TEST (CrossfadeDelay, DelaysOnlyTheFirstTwoChannels)
{
    CrossfadeDelay delay;
    delay.allocate (8192);
    delay.setTargetDelay (3);
    juce::AudioBuffer<float> block (3, 8);

    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 8; ++i)
            block.setSample (ch, i, (float) (ch * 100 + i + 1));

    delay.process (block, 8);

    // With a delay of 3, sample i shows what was written at i - 3, which is ch * 100 + (i - 3) +
    // 1. For channel 1 and i = 3 that is 101.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (block.getSample (ch, i), i < 3 ? 0.0f : (float) (ch * 100 + i - 2));

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (block.getSample (2, i), (float) (200 + i + 1));

    // A mono block only moves channel 0.
    juce::AudioBuffer<float> mono (1, 4);
    mono.clear();
    delay.process (mono, 4);
    // Eight samples are in the ring, so the next one reads index 8 - 3 = 5, where channel 0 held
    // 6.
    EXPECT_EQ (mono.getSample (0, 0), 6.0f);
}

TEST (CrossfadeDelay, AReplacementContinuesExactlyWhereTheOldDelayStood)
{
    // The old delay runs on; at the switch a fresh one takes its place. Whether the old one was
    // settled, in the middle of a fade or never run, the output must not change at all.
    struct Case
    {
        const char* what;
        int before;   // samples the old delay ran before the switch
        int retarget; // sample at which the old delay's target moved to 300 (-1: never)
    };
    // 4032 is a multiple of the 64-sample block, as the exact match in step needs. The old delay
    // then runs 64 of the 240 fade samples before the switch at 4096, leaving 176 for the fresh
    // one.
    const Case cases[] = {{"settled", 4096, -1}, {"mid-fade", 4096, 4032}, {"never run", 0, -1}};
    const auto input = noise (8192, 11);
    // The fresh delay copies the old one's ring, or takes it over (with a ring of another
    // length, taking over copies as well).
    enum class Way
    {
        copies,
        takesOver,
        takesOverAnotherLength
    };
    for (const auto way : {Way::copies, Way::takesOver, Way::takesOverAnotherLength})
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.what) + ", way " + juce::String ((int) way));
        CrossfadeDelay reference, old, fresh;
        for (auto* d : {&reference, &old, &fresh})
        {
            // The largest target is 300, so both lengths hold it and differ only in where the ring
            // wraps.
            d->allocate (d == &fresh && way == Way::takesOverAnotherLength ? 2048 : 1024);
            d->setTargetDelay (100);
        }
        // Shared by the reference and the old delay, so both move their target at the same sample.
        // With retarget at -1 no block start matches.
        const auto step = [&] (CrossfadeDelay& d, int64_t start)
        {
            if (start == c.retarget)
                d.setTargetDelay (300);
        };
        // For the case that never ran, head is empty and tail is the whole input.
        const std::vector<float> head (input.begin(), input.begin() + c.before), tail (input.begin() + c.before, input.end());
        const auto expected = runDelay (reference, input, 64, [&] (int64_t start) { step (reference, start); });
        runDelay (old, head, 64, [&] (int64_t start) { step (old, start); });
        // The fresh delay is given the target the old one is heading for. How far the fade has
        // come must be carried over from the old delay, or the mid-fade case would jump.
        fresh.setTargetDelay (c.retarget >= 0 ? 300 : 100);
        if (way == Way::copies)
            fresh.continueFrom (old);
        else
            fresh.takeOver (old);
        // The switch falls on a multiple of 64, so these blocks line up with those of the
        // reference.
        const auto got = runDelay (fresh, tail, 64);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ (got[i], expected[(size_t) c.before + i]) << "sample " << i << " after the switch";
    }
}

// The rack's input spectrum: what the graph gets from the samples that entered the rack.
#include "views/RackSpectrum.h"

#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
/** A ring as the audio thread leaves it after `written` samples of gen (n). */
std::vector<float> makeRing (uint64_t written, const std::function<float (uint64_t)>& gen)
{
    // Slots that no sample has reached yet stay at 0, as when written is below ringSize.
    std::vector<float> ring ((size_t) RackSpectrum::ringSize, 0.0f);
    // The ring holds the last ringSize samples, so older ones are skipped. Sample n lands at n &
    // (ringSize - 1), which equals n modulo the size just as long as ringSize is a power of two.
    for (uint64_t n = written > (uint64_t) RackSpectrum::ringSize ? written - RackSpectrum::ringSize : 0; n < written; ++n)
        ring[(size_t) (n & (RackSpectrum::ringSize - 1))] = gen (n);
    return ring;
}

// The expected last point is 0.45 times the sample rate, capped at 20 kHz: 32000 gives 14400 and
// 44100 gives 19845, while 48000 would give 21600 and is held at 20000.
TEST (RackSpectrum, DisplayPointsEndAtTheRateOrTwentyKilohertz)
{
    const struct
    {
        double rate;
        float lastHz;
    } cases[] = {{32000.0, 14400.0f}, {44100.0, 19845.0f}, {48000.0, 20000.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        RackSpectrum spectrum;
        const auto ring = makeRing (8192, [] (uint64_t n) { return 0.1f * (float) std::sin (0.05 * (double) n); });
        ASSERT_TRUE (spectrum.update (ring.data(), 8192, c.rate));
        EXPECT_NEAR (spectrum.getFrequencies().front(), 20.0f, 0.01f);
        EXPECT_NEAR (spectrum.getFrequencies().back(), c.lastHz, c.lastHz * 1e-4f);
    }
}

TEST (RackSpectrum, FullScaleSineOnABinReadsZeroDecibelsAtItsPoint)
{
    // The tone sits exactly on a multiple of the bin width, so its level does not depend on how a
    // tone between two bins would be shared out.
    const double rate = 48000.0, bin = rate / RackSpectrum::frameSize;
    for (const int k : {34, 150})
    {
        SCOPED_TRACE (k);
        const double hz = k * bin;
        RackSpectrum spectrum;
        const auto ring = makeRing (8192, [&] (uint64_t n) { return (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) n / rate); });
        ASSERT_TRUE (spectrum.update (ring.data(), 8192, rate));
        ASSERT_TRUE (spectrum.isDrawable());
        const auto& levels = spectrum.getLevels();
        const auto peak = (size_t) (std::max_element (levels.begin(), levels.end()) - levels.begin());
        // Neighbouring points differ by a constant ratio: 240 points from 20 Hz to 20 kHz make 239
        // steps over a factor of 1000, about 1.029 each. The peak must lie within one step of the
        // tone, compared as logarithms.
        const double step = std::pow (1000.0, 1.0 / 239.0);
        EXPECT_LT (std::abs (std::log (spectrum.getFrequencies()[peak] / hz)), std::log (step));
        // The limit is looser for the higher tone because one step spans about 1 bin at bin 34 (34
        // x 0.029) but about 4.4 bins at bin 150.
        EXPECT_GT (levels[peak], k < 100 ? -6.0f : -30.0f); // smoothed over neighbouring points
        EXPECT_LT (levels[10], levels[peak] - 60.0f);      // 26 Hz, far from the tone
    }
}

TEST (RackSpectrum, AnalysesOnlyAfter2048NewSamples)
{
    RackSpectrum spectrum;
    auto gen = [] (uint64_t n) { return 0.2f * (float) std::sin (0.01 * (double) n); };
    EXPECT_FALSE (spectrum.update (makeRing (8191, gen).data(), 8191, 48000.0));
    ASSERT_TRUE (spectrum.update (makeRing (8192, gen).data(), 8192, 48000.0));
    // The new samples are counted from the last analysis, not from the last call: after this
    // refusal at 10239, a single further sample is enough for the next line to succeed.
    EXPECT_FALSE (spectrum.update (makeRing (8192 + 2047, gen).data(), 8192 + 2047, 48000.0));
    EXPECT_TRUE (spectrum.update (makeRing (8192 + 2048, gen).data(), 8192 + 2048, 48000.0));
}

TEST (RackSpectrum, FourSilentFramesHideTheCurveTheFifthClearsIt)
{
    RackSpectrum spectrum;
    uint64_t written = 8192;
    auto tone = [] (uint64_t n) { return 0.3f * (float) std::sin (0.07 * (double) n); };
    ASSERT_TRUE (spectrum.update (makeRing (written, tone).data(), written, 48000.0));
    // A copy, so that the later updates of the spectrum cannot change what the loop compares with.
    const auto sounding = spectrum.getLevels();

    for (int frame = 1; frame <= 5; ++frame)
    {
        SCOPED_TRACE (frame);
        // Each step is well past the 2048 new samples an analysis needs, and the whole ring is
        // zero, so no part of the tone is left in the frame.
        written += 8192;
        const auto silence = makeRing (written, [] (uint64_t) { return 0.0f; });
        ASSERT_TRUE (spectrum.update (silence.data(), written, 48000.0));
        EXPECT_TRUE (spectrum.isSilent());
        EXPECT_FALSE (spectrum.isDrawable());
        if (frame < 5)
        {
            // Silence hides the curve at once, yet the old levels are kept for four frames. The
            // fifth drops them to the -200 dB floor.
            EXPECT_TRUE (spectrum.isValid());
            EXPECT_EQ (spectrum.getLevels(), sounding);
        }
        else
        {
            EXPECT_FALSE (spectrum.isValid());
            EXPECT_TRUE (std::all_of (spectrum.getLevels().begin(), spectrum.getLevels().end(), [] (float l) { return l == -200.0f; }));
        }
    }
}

TEST (RackSpectrum, AudioThreadFeedsOnlyStereoBlocks)
{
    PluginProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.setStageType (0, (int) StageType::multiband);
    for (int i = 0; i < 20; ++i)
        processor.onTimerTick(); // the splitter is built on the processor's timer
    auto& st = processor.getStages()[0];
    // The ring gets its size here, before the first block is processed.
    RackSpectrum::setFeed (st, true);
    ASSERT_EQ (st.spectrumRing.size(), (size_t) RackSpectrum::ringSize);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> stereo (2, 256), mono (1, 256);
    stereo.clear();
    mono.clear();
    processor.processBlock (stereo, midi);
    const auto afterStereo = st.spectrumWritePos.load();
    // The position counts sample frames, not channels: one stereo block of 256 adds 256.
    EXPECT_EQ (afterStereo, 256u);
    processor.processBlock (mono, midi);
    EXPECT_EQ (st.spectrumWritePos.load(), afterStereo);

    RackSpectrum::setFeed (st, false);
    processor.processBlock (stereo, midi);
    // Switching the feed off stops the writing but leaves the position where it was.
    EXPECT_EQ (st.spectrumWritePos.load(), afterStereo);
    processor.releaseResources();
}
} // namespace

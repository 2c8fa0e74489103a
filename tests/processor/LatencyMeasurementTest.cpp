/*
 * Checks latency measurement from the arithmetic up to the user's decision. The first tests cover
 * the search length, the cross-correlation that finds a lag, and a measurement run directly on
 * loaded plug-ins. The fixture tests then go through the processor, which answers through a
 * callback while the test pumps messages. The last ones follow a measured value once it is
 * accepted: into the units that hold the plug-in, into the settings, and back out when it is
 * removed.
 */
#include "processor/LatencyMeasurement.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

using namespace latencymeasure;

TEST (LatencyMeasurement, SearchLengthFollowsTheReportedLatencyWithinItsBounds)
{
    struct Case
    {
        int reported, current, expected;
    };
    // The expected values fit three times the larger latency plus 8192, held between 16384 and
    // 262144. For 5000 that is 15000 + 8192 = 23192; for 2000 it is 14192, raised to the lower
    // bound; for 100000 it is 308192, cut to the upper one.
    for (const auto& c : {Case{0, 0, 16384}, Case{2000, 0, 16384}, Case{0, 5000, 23192}, Case{100000, 0, 262144}, Case{-5, 0, 16384}})
        EXPECT_EQ (searchLength (c.reported, c.current), c.expected) << c.reported << "," << c.current;
}

TEST (LatencyMeasurement, TheLagIsTheEarliestStrongPeak)
{
    const auto x = makePinkNoise (4800);
    const auto delayed = [&] (int lag, float gain)
    {
        // The 2048 extra samples hold the shifted tail, so lag must lie between 0 and 2048 for the
        // writes to stay inside y.
        std::vector<float> y (x.size() + 2048, 0.0f);
        for (size_t i = 0; i < x.size(); ++i)
            y[i + (size_t) lag] += gain * x[i];
        return y;
    };

    EXPECT_EQ (findLagByCrossCorrelation (x, delayed (0, 1.0f), 2000), 0);
    EXPECT_EQ (findLagByCrossCorrelation (x, delayed (37, -0.5f), 2000), 37); // polarity does not matter
    EXPECT_EQ (findLagByCrossCorrelation (x, std::vector<float> (6000, 0.0f), 2000), -1); // silence

    // An echo just as strong later on: the earlier one is the latency.
    auto echo = delayed (100, 1.0f);
    const auto later = delayed (900, 1.0f);
    // Both signals come from the same helper and have the same length, so one index serves both.
    for (size_t i = 0; i < echo.size(); ++i)
        echo[i] += later[i];
    EXPECT_EQ (findLagByCrossCorrelation (x, echo, 2000), 100);

    // An empty reference or a negative search range gives -1 and not 0, because 0 is a real
    // answer: no delay.
    EXPECT_EQ (findLagByCrossCorrelation ({}, x, 10), -1);
    EXPECT_EQ (findLagByCrossCorrelation (x, x, -1), -1);
}

TEST (LatencyMeasurement, RealPluginsMeasureTheirOwnDelay)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::String error;

    auto gain = testsupport::PluginHost::load (QVTESTGAIN_BUNDLE, error, rate, block);
    ASSERT_NE (gain, nullptr) << error;
    EXPECT_EQ (measureLatency (*gain, rate, block, searchLength (0, 0), {}), 0);

    auto delay = testsupport::PluginHost::load (QVTESTLATENCY_BUNDLE, error, rate, block);
    ASSERT_NE (delay, nullptr) << error;
    const int declared = delay->getLatencySamples();
    // Without this, a plug-in that declared and added no delay would pass the comparison below
    // with 0 on both sides.
    ASSERT_GT (declared, 0);
    EXPECT_EQ (measureLatency (*delay, rate, block, searchLength (declared, declared), {}), declared);

    // A stop request ends the measurement without a result.
    int blocks = 0;
    // The callback says no three times and yes on the fourth call. The same measurement succeeded
    // just above, so the -1 comes from the stop.
    EXPECT_EQ (measureLatency (*delay, rate, block, searchLength (declared, declared), [&] { return ++blocks > 3; }), -1);
}

#include "editor/LatencyResultDialog.h"
#include "hosting/IsolationTestSupport.h"
#include "support/MessagePump.h"
#include "support/ProcessorRig.h"

namespace
{
// The -99 start values differ from both 0 and -1, which are possible answers, so a field that was
// never written shows up.
struct Result
{
    bool called = false;
    int reported = -99, measured = -99;
};

class LatencyAtAUnit : public testsupport::ProcessorRig
{
protected:
    // The returned callback keeps a reference to r, so the Result must outlive the request it is
    // given to.
    std::function<void (int, int)> into (Result& r)
    {
        return [&r] (int reported, int measured) { r = {true, reported, measured}; };
    }
};
} // namespace

TEST_F (LatencyAtAUnit, ASecondInstanceMeasuresAndTheInstalledOneIsLeftAlone)
{
    install (QVTESTGAIN_BUNDLE, {0, -1, 0});
    auto* delay = install (QVTESTLATENCY_BUNDLE, {1, -1, 0});
    const int declared = delay->getLatencySamples();

    Result gain, delayed;
    processor.measureLatencyAt ({0, -1, 0}, into (gain));
    // The first answer is awaited before the second request is made, since a request during a
    // running measurement is dropped.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return gain.called; }, 20000));
    EXPECT_EQ (gain.reported, 0);
    EXPECT_EQ (gain.measured, 0);

    processor.measureLatencyAt ({1, -1, 0}, into (delayed));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return delayed.called; }, 20000));
    EXPECT_EQ (delayed.reported, declared);
    EXPECT_EQ (delayed.measured, declared);
    // The same pointer as at installation: the measurement did not swap the instance in the chain.
    EXPECT_EQ (processor.getStages()[1].unit.instance.get(), delay);
    EXPECT_FALSE (processor.getStages()[1].unit.faulted.load());

    // Nothing to measure: told at once.
    for (const PluginLocation loc : {PluginLocation{5, -1, 0}, PluginLocation{200, -1, 0}, PluginLocation{0, 5, 0}})
    {
        Result none;
        // The answer must come before this call returns: no messages are pumped, and none dies at
        // the end of the round.
        processor.measureLatencyAt (loc, into (none));
        EXPECT_TRUE (none.called);
        EXPECT_EQ (none.reported, 0);
        EXPECT_EQ (none.measured, -1);
    }
}

TEST_F (LatencyAtAUnit, ARequestWhileOneRunsIsDropped)
{
    auto* delay = install (QVTESTLATENCY_BUNDLE, {0, -1, 0});
    // The longest delay makes the longest search, so that the measurement is seen running.
    ASSERT_TRUE (testsupport::PluginHost::setParameter (*delay, "latency", 1.0f));
    Result first, second;
    processor.measureLatencyAt ({0, -1, 0}, into (first));
    // Also stops when the measurement has already finished, so that a very quick run fails on the
    // next line with its own message instead of waiting out the limit.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return processor.isMeasuringLatency() || first.called; }, 20000));
    ASSERT_TRUE (processor.isMeasuringLatency()) << "the measurement ended before it was seen running";
    processor.measureLatencyAt ({0, -1, 0}, into (second));
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return first.called; }, 20000));
    // Leaves time for a late answer to the second request, which would show that it had been
    // queued and not dropped.
    testsupport::pumpMessages (100);
    EXPECT_FALSE (second.called);
    EXPECT_EQ (first.measured, delay->getLatencySamples());
}

TEST_F (LatencyAtAUnit, TheFixGoesToEveryUnitOfThePluginPlaceholdersIncludedAndIsKept)
{
    install (QVTESTGAIN_BUNDLE, {0, -1, 0});
    const auto desc = processor.getStages()[0].unit.description;
    // Marked as suspect, the plug-in is not loaded into slot 3, which keeps a placeholder with the
    // same description. The mark is lifted once the messages have been pumped.
    processor.setSuspects ({PluginProcessor::makeSuspectKey (desc)});
    processor.loadPluginAt ({3, -1, 0}, desc, {}, false, false);
    testsupport::pumpMessages (200);
    processor.setSuspects ({});
    ASSERT_TRUE (processor.getStages()[3].unit.placeholder);

    // The question box's answer, as the user gives it.
    LatencyResultDialog::LatencyFixCallback accept{&processor, processor.getAliveToken(), desc, 77};
    // Answer 0 declines and must leave latFix at -1, meaning no fix; answer 1 applies the 77 to
    // both slots.
    accept (0);
    EXPECT_EQ (processor.getStages()[0].unit.latFix, -1);
    accept (1);
    EXPECT_EQ (processor.getStages()[0].unit.latFix, 77);
    EXPECT_EQ (processor.getStages()[3].unit.latFix, 77);
    const auto key = "latfix:" + desc.createIdentifierString();
    EXPECT_EQ (processor.getSettings()->getIntValue (key, -1), 77);
    {
        // A new processor knows the value only from the stored settings, which stands in for a
        // restart of the program.
        PluginProcessor restarted;
        EXPECT_EQ (restarted.getLatencyFix (desc), 77);
    }

    processor.setLatencyFix (desc, -1);
    EXPECT_EQ (processor.getStages()[0].unit.latFix, -1);
    EXPECT_EQ (processor.getStages()[3].unit.latFix, -1);
    // Reading the value with a default of -1 could not tell a removed key from a stored -1, hence
    // containsKey.
    EXPECT_FALSE (processor.getSettings()->containsKey (key));

    // An answer that comes after its processor went does nothing.
    std::weak_ptr<bool> gone;
    {
        auto other = std::make_unique<PluginProcessor>();
        // The callback now holds a plain pointer to a processor about to be deleted; the token
        // taken with it is what can reveal that. Had the 55 been applied, it would be looked for
        // in the last check.
        accept = {other.get(), other->getAliveToken(), desc, 55};
        other.reset();
    }
    accept (1);
    EXPECT_EQ (processor.getLatencyFix (desc), -1);
}

TEST (LatencyResultDialog, TheQuestionSaysBothValues)
{
    // The declared value comes first and the measured one second; fromUTF8 is needed for the
    // accented letters.
    EXPECT_EQ (LatencyResultDialog::questionText ("Delay", 64, 100),
        juce::String::fromUTF8 ("Delay déclare 64 échantillons ; la mesure (bruit rose et intercorrélation, état actuel du plug-in) donne 100. Utiliser la valeur mesurée pour tous les emplacements de ce plug-in ? (réglage mémorisé pour cet ordinateur ; sans effet sur le plug-in lui-même)"));
}

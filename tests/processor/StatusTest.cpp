/*
 * Follows incidents from the push to the French status line. pushIncident stores a kind and a
 * value in limited storage, where new entries overwrite old ones, and onTimerTick turns them into
 * the message.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

TEST (StatusLine, IncidentsBecomeFrenchMessages)
{
    PluginProcessor p;
    p.getUnit ({ 2, 1, 4 }).description.name = "Saturator";

    // The value's meaning depends on the kind: a count of blocks for 1, a unit id for 2 and 3.
    p.pushIncident (1, 17);
    p.pushIncident (2, makeUnitId ({ 2, 1, 4 }));
    p.onTimerTick();
    EXPECT_TRUE (p.getStatusMessage().endsWith (juce::String::fromUTF8 ("« Saturator » trop lent pour le temps réel : contourné automatiquement")));

    p.pushIncident (3, makeUnitId ({ 9, -1, 0 })); // an empty unit is named "plug-in"
    p.onTimerTick();
    EXPECT_TRUE (p.getStatusMessage().endsWith (juce::String::fromUTF8 ("— plug-in — erreur interne du plug-in : contourné automatiquement")));

    IncidentCopy skip { 0, 1, 17 };
    EXPECT_TRUE (p.formatIncident (skip).endsWith (juce::String::fromUTF8 ("blocs sautés : 17")));
    EXPECT_TRUE (p.formatIncident ({ 0, 9, 1 }).isEmpty());
}

TEST (StatusLine, ReaderThatFellBehindResumesWithTheNewest)
{
    PluginProcessor p;
    for (int i = 0; i < 70; ++i)
        p.pushIncident (3, makeUnitId ({ i % numStages, -1, 0 }));
    EXPECT_EQ (p.getIncidentCount(), 70u);

    IncidentCopy copy;
    EXPECT_FALSE (p.readIncident (0, copy)); // overwritten
    EXPECT_TRUE (p.readIncident (69, copy));
    EXPECT_EQ (copy.value, makeUnitId ({ 69, -1, 0 }));

    // Named after the push, so the name must be looked up when the tick formats the message.
    p.getUnit ({ 69, -1, 0 }).description.name = "Last";
    p.onTimerTick();
    EXPECT_TRUE (p.getStatusMessage().contains ("Last"));
}

TEST (StatusLine, SkipsAreReportedAtMostOncePerSecond)
{
    PluginProcessor p;
    // The loop is expected to end within one second: every skip is counted, one is reported.
    for (int i = 0; i < 1000; ++i)
        p.countSkippedBlock();
    EXPECT_EQ (p.skippedBlocks.load(), 1000);
    EXPECT_EQ (p.getIncidentCount(), 1u);
}

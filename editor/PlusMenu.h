#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The PLUS menu's item IDs; the result handler switches on them. */
namespace PlusMenuIds
{
enum : int
{
    resetGains = 1,
    pluginManager = 2,
    presetsTab = 3,
    retrySuspects = 5,
    spaceToHost = 6,
    bugReport = 7,
    newVersion = 8,
    learnRangeBase = 20, // + 12, 24 or 36 dB
    quickLearn = 40,
    seqLearn = 41,
    version = 99
};
}

/** Everything the PLUS menu shows, read from the processor and the update notice when the
    menu opens. */
struct PlusMenuState
{
    bool spaceToHost = true;
    float learnRangeDb = 24.0f;
    bool quickLearn = false, seqLearn = false;
    int numSuspects = 0;
    bool updateShown = false;
    juce::String updateVersion;
    bool french = true;
};

/** The menu for a state: items, ticks and enabled states, built apart from showing it. */
juce::PopupMenu buildPlusMenu (const PlusMenuState& state);

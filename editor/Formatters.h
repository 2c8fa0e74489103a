#pragma once

#include <juce_core/juce_core.h>

/** Number texts of the editor. None of them depends on the process locale: a host running with
    a French LC_NUMERIC still gets "12.4", never "12,4". */

/** value in fixed notation with that many decimals, as printf's %.Nf in the C locale
    (a "-" on every negative value, one that rounds to zero included). */
juce::String formatFixed (double value, int decimals);

/** A level as the meters print it: "−∞" at or below −99 dB and for any non-finite value
    (a NaN level is silence), else the value with one decimal. */
juce::String formatLevelValue (float dB);

/** "+3.1 dB", "0.0 dB", "-12.4 dB", or "−∞ dB" at or below −99 and for any non-finite value. */
juce::String formatDecibels (float dB);

/** A level difference that the meters measure live, with one decimal: "+1.2" (the "+" only
    when plusSign is set), "-1.2", and "0.0" for any value that rounds to zero, so that a
    difference wavering around zero does not flicker between "0.0" and "-0.0". */
juce::String formatLevelChange (double dB, bool plusSign);

/** "999 Hz" below 1 kHz (rounded half to even), "1.23 kHz" below 10 kHz, "10.0 kHz" above. */
juce::String formatFrequency (double hz);

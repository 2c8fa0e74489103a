#pragma once

#include <juce_core/juce_core.h>

/** Small pieces of the loading road that need no processor: the loading-marker names, the
    process check behind them, the channel-layout notice and the settings lists. */
namespace loading
{
/** "loading_" + pid + "_" + address in lower-case hex + "_" + counter + ".pedal". */
juce::String makeMarkerName (int processId, const void* processorAddress, int counter);

/** The process id in a marker's file name: the leading number after "loading_" up to the
    next "_"; 0 when there is none. */
int parseMarkerProcessId (const juce::String& fileName);

/** True when a process with this id runs now (zombies count as ended). False for id <= 0. */
bool isProcessRunning (int processId);

/** The French notice for a plug-in whose channel counts are not 2 in and 2 out; empty when
    none applies. */
juce::String makeLayoutNote (const juce::String& name, int numInputs, int numOutputs);

/** A settings list value split into its entries: lines at "\n", "\r\n" or "\r", blank ones
    dropped. */
juce::StringArray splitList (const juce::String& value);
} // namespace loading

#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace testsupport
{
/** A thread's scheduling as the kernel shows it in /proc/<pid>/task/<tid>/stat. */
struct ThreadSched
{
    int policy = -1; // SCHED_OTHER 0, SCHED_FIFO 1, SCHED_RR 2
    int rtPriority = 0;
    int nice = 0;
};

inline std::optional<ThreadSched> readThreadSched (int pid, int tid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/task/" + juce::String (tid) + "/stat").loadFileAsString();
    const int paren = stat.lastIndexOfChar (')');
    if (paren < 0)
        return std::nullopt;

    // The fields after the name start with the third, the state.
    const auto fields = juce::StringArray::fromTokens (stat.substring (paren + 1).trim(), " ", "");
    const auto field = [&] (int number)
    { return fields[number - 3].getIntValue(); };
    if (fields.size() < 41 - 2)
        return std::nullopt;

    return ThreadSched{field (41), field (40), field (19)};
}

/** The id of the thread of a process whose name is name; 0 when there is none. */
inline int findThreadNamed (int pid, const juce::String& name)
{
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (pid) + "/task"), false, "*", juce::File::findDirectories))
        if (task.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
            return task.getFile().getFileName().getIntValue();
    return 0;
}
} // namespace testsupport

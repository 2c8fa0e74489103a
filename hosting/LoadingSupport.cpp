/*
 * Marker names carry a process id out to disk and back: the parser recovers the id that the name
 * builder wrote, and the process check tells whether its owner still runs. The parser's 0 for "no
 * id" fits that check, which answers false for it. The notice and list helpers stand apart from
 * this, and nothing here keeps state between calls.
 */
#include "hosting/LoadingSupport.h"

#include <cerrno>
#include <csignal>
#include <limits>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace loading
{
juce::String makeMarkerName (int processId, const void* processorAddress, int counter)
{
    const auto address = juce::String::toHexString ((juce::pointer_sized_int) processorAddress).toLowerCase();
    return "loading_" + juce::String (processId) + "_" + address + "_" + juce::String (counter) + ".pedal";
}

int parseMarkerProcessId (const juce::String& fileName)
{
    const auto stem = fileName.upToLastOccurrenceOf (".", false, false);
    if (! stem.contains ("loading_"))
        return 0;

    // "loading_412_7f3a_2" gives "412"; with no second underscore, the whole remainder is kept.
    const auto pidText = stem.fromFirstOccurrenceOf ("loading_", false, false).upToFirstOccurrenceOf ("_", false, false);

    // The leading decimal number only, saturated: a crafted name must not wrap to a live id.
    int64_t value = 0;
    for (auto p = pidText.getCharPointer(); ! p.isEmpty() && juce::CharacterFunctions::isDigit (*p); ++p)
    {
        value = value * 10 + (*p - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the name is:
        // 2147483648 already returns 0.
        if (value > std::numeric_limits<int>::max())
            return 0;
    }
    return (int) value;
}

bool isProcessRunning (int processId)
{
    if (processId <= 0)
        return false;

    // kill() alone takes a zombie for a live process; a pidfd turns readable once it ended.
    const int fd = (int) ::syscall (SYS_pidfd_open, (pid_t) processId, 0u);
    if (fd >= 0)
    {
        pollfd watch{fd, POLLIN, 0};
        // A zero timeout makes this a query, not a wait: 0 means still running, 1 means ended.
        const int ready = ::poll (&watch, 1, 0);
        ::close (fd);
        return ready == 0;
    }

    if (errno == ESRCH)
        return false;
    if (errno == EPERM)
        return true;

    // No pidfd on this kernel: kill(), then the state letter in /proc for zombies.
    if (::kill (processId, 0) != 0 && errno != EPERM)
        return false;

    const auto stat = juce::File ("/proc/" + juce::String (processId) + "/stat").loadFileAsString();
    // The command name stands in parentheses and may hold ")" itself, so the state letter is
    // sought after the last one: "412 (a) b) S 1" leaves "S 1".
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    return ! (state.startsWithChar ('Z') || state.startsWithChar ('X'));
}

juce::String makeLayoutNote (const juce::String& name, int numInputs, int numOutputs)
{
    // Mono input is tested first, so 1 in and 4 out gets this text, not the next one.
    if (numInputs == 1)
        return name + juce::String::fromUTF8 (" est mono : traité sur la somme L+R, sortie dupliquée sur L et R.");
    if (numInputs > 2 || numOutputs > 2)
        return name + juce::String::fromUTF8 (" a plus de 2 canaux : canaux 1-2 utilisés, les autres (sidechain…) restent vides.");
    if (numOutputs == 1)
        return name + juce::String::fromUTF8 (" a une sortie mono : dupliquée sur L et R.");
    return {};
}

juce::StringArray splitList (const juce::String& value)
{
    juce::StringArray lines;
    lines.addLines (value);

    juce::StringArray entries;
    // Trimming only decides whether a line is blank; kept entries retain their outer spaces.
    for (const auto& line : lines)
        if (line.trim().isNotEmpty())
            entries.add (line);
    return entries;
}
} // namespace loading

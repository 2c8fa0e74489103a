/*
 * Checks the helpers behind plug-in loading: building a marker file's name and reading the process
 * id back from it, telling whether a process still runs, wording the notice about an unusual
 * channel layout, and splitting text into list entries. Most tests walk a table of inputs and
 * expected results. The process test acts on the system itself: it forks a child and follows it
 * from exit to reaping.
 */
#include "hosting/LoadingSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

TEST (LoadingSupport, MarkerNamesCarryProcessAddressAndCounter)
{
    const auto* address = reinterpret_cast<const void*> (0x7f3a00c0ffeeULL);
    EXPECT_EQ (loading::makeMarkerName (4242, address, 0), "loading_4242_7f3a00c0ffee_0.pedal");
    // The address appears as lower-case hex without prefix or padding, so 0xABC becomes abc.
    EXPECT_EQ (loading::makeMarkerName (1, reinterpret_cast<const void*> (0xABCULL), 17), "loading_1_abc_17.pedal");
}

TEST (LoadingSupport, ProcessIdsAreReadFromMarkerNames)
{
    struct Case
    {
        const char* name;
        int pid;
    };
    const Case cases[] = {
        {"loading_4242_7f3a_0.pedal", 4242},
        {"loading_17.pedal", 17},
        {"loading_12abc_ff_3.pedal", 12},
        {"loading__ff_3.pedal", 0},
        {"loading_x_ff_3.pedal", 0},
        {"something.pedal", 0},
        {"loading_99999999999999999999_ff_0.pedal", 0}, // never wraps onto a live id
    };
    for (const auto& c : cases)
        EXPECT_EQ (loading::parseMarkerProcessId (c.name), c.pid) << c.name;
}

TEST (LoadingSupport, ProcessesAreRunningUntilTheyEnd)
{
    EXPECT_TRUE (loading::isProcessRunning ((int) ::getpid()));
    EXPECT_FALSE (loading::isProcessRunning (0));
    EXPECT_FALSE (loading::isProcessRunning (-5));

    const pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers the child inherited from the test program.
    if (child == 0)
        ::_exit (0);
    ASSERT_GT (child, 0);

    // Ended but not reaped: a zombie is not a running process.
    juce::Thread::sleep (100);
    EXPECT_FALSE (loading::isProcessRunning ((int) child));

    // Reaping removes the zombie, so the last check asks about an id that no longer has a process
    // entry.
    int status = 0;
    ::waitpid (child, &status, 0);
    EXPECT_FALSE (loading::isProcessRunning ((int) child));
}

TEST (LoadingSupport, LayoutNoticesFollowTheChannelCounts)
{
    struct Case
    {
        int ins, outs;
        const char* contains;
    };
    const Case cases[] = {
        {1, 4, " est mono"}, // the input test comes first
        {1, 1, " est mono"},
        {2, 1, " a une sortie mono"},
        {4, 2, " a plus de 2 canaux"},
        {2, 6, " a plus de 2 canaux"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE (loading::makeLayoutNote ("P", c.ins, c.outs).startsWith (juce::String ("P") + juce::String::fromUTF8 (c.contains)))
            << c.ins << "/" << c.outs;
    EXPECT_TRUE (loading::makeLayoutNote ("P", 2, 2).isEmpty());
}

TEST (LoadingSupport, ListsSplitAtEveryLineEndAndDropBlankLines)
{
    // The line of three spaces counts as blank, and \r\n is one break, not two.
    const auto entries = loading::splitList ("a|A\r\nb|B\n\n   \rc|C\n");
    EXPECT_EQ (entries, juce::StringArray ({"a|A", "b|B", "c|C"}));
    EXPECT_TRUE (loading::splitList ({}).isEmpty());
}

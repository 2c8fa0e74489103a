#pragma once

#include "processor/PluginProcessor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

namespace benchsupport
{
/** Feeds the processor block by block on its own thread: in real time, or, in the stepped mode
    that runs under callgrind, only as many blocks as the message thread asks for (valgrind runs
    every thread some 50 times slower, so that real time would mean nothing). */
class AudioFeed
{
public:
    /** Called on the audio thread for each block: the mono samples both channels play. */
    using Source = std::function<void (float* samples, int count)>;

    AudioFeed (PluginProcessor& p, bool steppedMode, double sampleRate, int samplesPerBlock, Source s)
        : processor (p)
        , stepped (steppedMode)
        , rate (sampleRate)
        , blockSize (samplesPerBlock)
        , source (std::move (s))
    {
        thread = std::thread ([this]
            { run(); });
    }

    ~AudioFeed()
    {
        running = false;
        thread.join();
    }

    /** Stepped mode: processes the blocks of the next seconds of audio and waits for them. */
    void feed (double seconds)
    {
        fedSamples += seconds * rate;
        const auto due = (int64_t) std::floor (fedSamples / blockSize);
        blocksAsked.store (due);
        while (blocksDone.load() < due)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds ((int) (blockSize / rate * 1e6));
        auto next = std::chrono::steady_clock::now();
        while (running.load())
        {
            if (stepped && blocksDone.load() >= blocksAsked.load())
            {
                std::this_thread::sleep_for (std::chrono::microseconds (200));
                continue;
            }
            source (buffer.getWritePointer (0), blockSize);
            buffer.copyFrom (1, 0, buffer, 0, 0, blockSize);
            processor.processBlock (buffer, midi);
            if (stepped)
            {
                blocksDone.fetch_add (1);
                continue;
            }
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    PluginProcessor& processor;
    const bool stepped;
    const double rate;
    const int blockSize;
    const Source source;
    std::atomic<bool> running{true};
    std::atomic<int64_t> blocksAsked{0}, blocksDone{0};
    double fedSamples = 0.0;
    std::thread thread;
};

struct CallgrindRun
{
    long long instructions = 0;
    juce::String output; // what the counted child printed
};

/** Runs this program again with arguments under callgrind, counting only inside the function
    toggleCollect names; nothing when valgrind is missing or the run failed. */
inline std::optional<CallgrindRun> runUnderCallgrind (const juce::StringArray& arguments, const juce::String& toggleCollect, int timeoutMs)
{
    const auto valgrind = juce::File ("/usr/bin/valgrind");
    if (! valgrind.existsAsFile())
        return std::nullopt;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto out = juce::File::createTempFile (".callgrind");
    juce::StringArray command{valgrind.getFullPathName(), "--tool=callgrind", "--toggle-collect=" + toggleCollect,
        "--callgrind-out-file=" + out.getFullPathName(), self};
    command.addArray (arguments);
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return std::nullopt;
    CallgrindRun run;
    run.output = child.readAllProcessOutput();
    const bool ok = child.waitForProcessToFinish (timeoutMs) && child.getExitCode() == 0;
    juce::StringArray lines;
    out.readLines (lines);
    out.deleteFile();
    for (const auto& line : lines)
        if (ok && (line.startsWith ("summary:") || line.startsWith ("totals:")))
        {
            run.instructions = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            return run;
        }
    std::fprintf (stderr, "callgrind run failed:\n%s\n", run.output.getLastCharacters (2000).toRawUTF8());
    return std::nullopt;
}
} // namespace benchsupport

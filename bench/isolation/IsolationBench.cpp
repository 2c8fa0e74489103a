// Prints what isolation costs the host application's audio thread: the extra time per block
// of an isolated gain plug-in over the same plug-in in process, at 48 kHz, against the floor
// of this machine, measured in the same run: a bare two-process ping-pong through
// process-shared semaphores over shared memory, carrying the same block.
//
//     quorvane_bench_isolation [--paced] [--realtime] [--no-load] [--blocks N]
//
// Blocks run back to back by default; --paced spaces them at their real-time duration, as a
// DAW would (20,000 blocks of 512 then take about 3.5 minutes). Back to back, a block with a
// late chunk is followed by a pause of one block duration, as the next audio callback of a
// DAW would come no sooner: otherwise one late chunk would be polled again at once, over and
// over, and count as a run of late chunks that no host application could produce.
//
// A second table measures the same under CPU load (as many busy processes as cores), for each
// scheduling the isolated host's audio thread can be given here: the normal class at nice 0,
// the normal class at the lowest nice value this user may take (what the host takes for a
// caller in the normal class), and SCHED_FIFO, which the host takes on from a real-time caller,
// when this user may use it. It prints the scheduling the host's audio thread said it got.
#include "hosting/RemotePluginInstance.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSizes[] = {32, 64, 128, 512};
constexpr int warmUpBlocks = 500;

using Clock = std::chrono::steady_clock;

struct Figures
{
    double medianUs = 0, p999Us = 0;
};

Figures summarise (std::vector<double> microseconds)
{
    std::sort (microseconds.begin(), microseconds.end());
    const auto at = [&] (double q)
    { return microseconds[std::min (microseconds.size() - 1, (size_t) (q * (double) microseconds.size()))]; };
    return {at (0.5), at (0.999)};
}

/** Times fn once per block, after a warm-up; paced blocks start at their real-time period.
    When restAfter() says so, the next block waits one period. */
template <typename Fn, typename Rest>
std::vector<double> timeBlocks (int blocks, int blockSize, bool paced, Fn&& fn, Rest&& restAfter)
{
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / rate));
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    auto next = Clock::now();

    for (int i = 0; i < warmUpBlocks + blocks; ++i)
    {
        if (paced)
        {
            next += period;
            std::this_thread::sleep_until (next);
        }

        const auto start = Clock::now();
        fn();
        const auto us = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
        if (i >= warmUpBlocks)
            times.push_back (us);

        if (! paced && restAfter())
            std::this_thread::sleep_for (period);
    }

    return times;
}

/** The floor: a forked echo process and this one, two process-shared semaphores and the
    block in one anonymous shared mapping. The echo only waits, copies and posts, which is
    safe in a child forked from a process with other threads. */
struct PingPong
{
    sem_t request, done;
    int numSamples;
    float input[2][8192];
    float output[2][8192];
};

Figures measureFloor (int blockSize, int blocks, bool paced)
{
    void* memory = mmap (nullptr, sizeof (PingPong), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return {};

    auto* shared = new (memory) PingPong();
    sem_init (&shared->request, 1, 0);
    sem_init (&shared->done, 1, 0);
    shared->numSamples = blockSize;

    const pid_t echo = fork();
    if (echo == 0)
    {
        for (;;)
        {
            while (sem_wait (&shared->request) != 0)
            {
            }
            const int n = shared->numSamples;
            for (int ch = 0; ch < 2; ++ch)
                std::memcpy (shared->output[ch], shared->input[ch], sizeof (float) * (size_t) n);
            sem_post (&shared->done);
        }
    }

    std::vector<float> channels[2]{std::vector<float> ((size_t) blockSize, 0.25f), std::vector<float> ((size_t) blockSize, 0.0f)};

    const auto times = timeBlocks (
        blocks, blockSize, paced, [&]
        {
            for (int ch = 0; ch < 2; ++ch)
                std::memcpy (shared->input[ch], channels[ch].data(), sizeof (float) * (size_t) blockSize);
            sem_post (&shared->request);
            while (sem_wait (&shared->done) != 0)
            {
            }
            for (int ch = 0; ch < 2; ++ch)
                std::memcpy (channels[ch].data(), shared->output[ch], sizeof (float) * (size_t) blockSize); },
        []
        { return false; });

    kill (echo, SIGKILL);
    waitpid (echo, nullptr, 0);
    munmap (memory, sizeof (PingPong));
    return summarise (times);
}

std::unique_ptr<juce::AudioPluginInstance> loadGainInProcess (const juce::PluginDescription& description, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto plugin = format.createInstanceFromDescription (description, rate, blockSize, error);
    if (plugin != nullptr)
        plugin->prepareToPlay (rate, blockSize);
    return plugin;
}

std::vector<double> timePlugin (juce::AudioProcessor& plugin, int blockSize, int blocks, bool paced)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (7);

    auto* remote = dynamic_cast<hx::RemotePluginInstance*> (&plugin);
    int64_t lateSeen = remote != nullptr ? remote->getLateBlocks() : 0;

    return timeBlocks (
        blocks, blockSize, paced, [&]
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, random.nextInt (blockSize), random.nextFloat() * 0.5f);
            plugin.processBlock (buffer, midi); },
        [&]
        {
            if (remote == nullptr || remote->getLateBlocks() == lateSeen)
                return false;
            lateSeen = remote->getLateBlocks();
            return true;
        });
}
/** The id of the isolated host's "iso audio" thread; 0 when it is not found. */
int findHostAudioThread (int pid)
{
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (pid) + "/task"), false, "*", juce::File::findDirectories))
        if (task.getFile().getChildFile ("comm").loadFileAsString().trim() == "iso audio")
            return task.getFile().getFileName().getIntValue();
    return 0;
}

/** One busy process per core, at the normal class and nice 0, until stopped. */
class CpuLoad
{
public:
    CpuLoad()
    {
        for (unsigned i = 0; i < std::max (1u, std::thread::hardware_concurrency()); ++i)
            if (const pid_t child = fork(); child == 0)
            {
                setpriority (PRIO_PROCESS, 0, 0);
                sched_param normal{};
                sched_setscheduler (0, SCHED_OTHER, &normal);
                for (volatile uint64_t spin = 0;; spin = spin + 1)
                {
                }
            }
            else if (child > 0)
                children.push_back (child);
    }

    ~CpuLoad()
    {
        for (const auto child : children)
            kill (child, SIGKILL);
        for (const auto child : children)
            waitpid (child, nullptr, 0);
    }

    size_t size() const { return children.size(); }

private:
    std::vector<pid_t> children;
};

enum class LoadPolicy
{
    normalNice0,
    bestNice,
    fifo
};

/** The calling thread as the host application's audio thread runs in the given case; false
    when this user may not. */
bool scheduleCaller (LoadPolicy policy)
{
    sched_param parameters{};
    if (policy != LoadPolicy::fifo)
        return pthread_setschedparam (pthread_self(), SCHED_OTHER, &parameters) == 0;

    parameters.sched_priority = 70;
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;
}

void measureUnderLoad (const juce::PluginDescription& description, int blocks)
{
    constexpr int loadBlockSizes[] = {64, 512};
    const LoadPolicy policies[] = {LoadPolicy::normalNice0, LoadPolicy::bestNice, LoadPolicy::fifo};
    const char* const names[] = {"normal, nice 0", "normal, best nice", "SCHED_FIFO 70"};

    std::printf ("\nUnder CPU load, back to back, %d blocks each; the calling thread runs in the host's class.\n", blocks);
    std::printf ("block  host audio thread         got                    inproc_med_us  iso_med_us  iso_p999_us  extra_med_us  extra_p999_us  late_chunks\n");

    for (const int blockSize : loadBlockSizes)
        for (size_t p = 0; p < std::size (policies); ++p)
        {
            if (! scheduleCaller (policies[p]))
            {
                std::printf ("%5d  %-24s  not allowed for this user\n", blockSize, names[p]);
                continue;
            }

            auto local = loadGainInProcess (description, blockSize);
            juce::String error;
            auto remote = hx::RemotePluginInstance::create (description, rate, blockSize, error);
            if (local == nullptr || remote == nullptr)
            {
                std::printf ("%5d  %-24s  cannot load the gain plug-in: %s\n", blockSize, names[p], error.toRawUTF8());
                continue;
            }
            remote->prepareToPlay (rate, blockSize); // the next block tells the host this thread's class

            juce::AudioBuffer<float> first (2, blockSize);
            first.clear();
            juce::MidiBuffer midi;
            remote->processBlock (first, midi);
            for (int i = 0; i < 200 && ! remote->getHostAudioPriority().has_value(); ++i)
                juce::Thread::sleep (5);

            // The host never goes below its best nice by itself: nice 0 is set from outside.
            if (policies[p] == LoadPolicy::normalNice0)
                if (const int tid = findHostAudioThread (remote->getHostProcessId()); tid != 0)
                    setpriority (PRIO_PROCESS, (id_t) tid, 0);

            char got[64] = "unknown";
            if (const int tid = findHostAudioThread (remote->getHostProcessId()); tid != 0)
            {
                errno = 0;
                const int nice = getpriority (PRIO_PROCESS, (id_t) tid);
                const int policy = sched_getscheduler (tid);
                sched_param parameters{};
                sched_getparam (tid, &parameters);
                if (policy == SCHED_FIFO || policy == SCHED_RR)
                    std::snprintf (got, sizeof (got), "%s %d", policy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_RR", parameters.sched_priority);
                else
                    std::snprintf (got, sizeof (got), "SCHED_OTHER nice %d", errno == 0 ? nice : 0);
            }

            Figures inProcess, isolated;
            int64_t late = 0;
            {
                const CpuLoad load;
                juce::Thread::sleep (200);
                inProcess = summarise (timePlugin (*local, blockSize, blocks, false));
                const auto lateBefore = remote->getLateBlocks();
                isolated = summarise (timePlugin (*remote, blockSize, blocks, false));
                late = remote->getLateBlocks() - lateBefore;
            }

            std::printf ("%5d  %-24s  %-21s  %13.2f  %10.2f  %11.2f  %12.2f  %13.2f  %11lld\n", blockSize, names[p], got,
                inProcess.medianUs, isolated.medianUs, isolated.p999Us, isolated.medianUs - inProcess.medianUs,
                isolated.p999Us - inProcess.medianUs, (long long) late);
        }

    scheduleCaller (LoadPolicy::normalNice0);
}
} // namespace

int main (int argc, char** argv)
{
    bool paced = false, realtime = false, underLoad = true;
    int blocks = 20000;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--paced") == 0)
            paced = true;
        else if (std::strcmp (argv[i], "--realtime") == 0)
            realtime = true;
        else if (std::strcmp (argv[i], "--no-load") == 0)
            underLoad = false;
        else if (std::strcmp (argv[i], "--blocks") == 0 && i + 1 < argc)
            blocks = std::max (100, std::atoi (argv[++i]));
    }

    // A DAW's audio thread usually runs with real-time scheduling; so can this one.
    if (realtime)
    {
        sched_param parameters{};
        parameters.sched_priority = sched_get_priority_max (SCHED_FIFO) - 5;
        if (pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) != 0)
            std::fprintf (stderr, "no real-time scheduling for this thread: measuring without\n");
    }

    if (std::getenv ("VELMOR_ISOHOST") == nullptr)
        setenv ("VELMOR_ISOHOST", ISOHOST_PATH, 1);

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QVTESTGAIN_BUNDLE);
    if (found.isEmpty())
    {
        std::fprintf (stderr, "the gain test plug-in was not found at %s\n", QVTESTGAIN_BUNDLE);
        return 1;
    }

    std::printf ("Isolated gain plug-in against the same plug-in in process, 48 kHz, %d blocks each, %s.\n",
        blocks, paced ? "paced in real time" : "back to back");
    std::printf ("extra = isolated minus in-process median; floor = bare semaphore ping-pong with the same block.\n\n");
    std::printf ("block  block_us  inproc_med_us  iso_med_us  iso_p999_us  extra_med_us  extra_p999_us  extra_med_%%blk  extra_p999_%%blk  floor_med_us  floor_p999_us  late_chunks\n");

    bool allMet = true;
    juce::String verdicts;

    for (size_t i = 0; i < std::size (blockSizes); ++i)
    {
        const int blockSize = blockSizes[i];
        const double blockUs = blockSize / rate * 1.0e6;

        auto local = loadGainInProcess (*found[0], blockSize);
        juce::String error;
        auto remote = hx::RemotePluginInstance::create (*found[0], rate, blockSize, error);
        if (local == nullptr || remote == nullptr)
        {
            std::fprintf (stderr, "cannot load the gain plug-in: %s\n", error.toRawUTF8());
            return 1;
        }
        remote->prepareToPlay (rate, blockSize);

        // The three measurements of a block size run one after the other, so that they see
        // the same machine.
        const auto floor = measureFloor (blockSize, blocks, paced);
        const auto inProcess = summarise (timePlugin (*local, blockSize, blocks, paced));
        const auto lateBefore = remote->getLateBlocks();
        const auto isolated = summarise (timePlugin (*remote, blockSize, blocks, paced));
        const auto late = remote->getLateBlocks() - lateBefore;
        if (remote->getState() != hx::RemotePluginInstance::running)
            std::printf ("(block %d: the isolated instance stopped answering during the run)\n", blockSize);

        const double extraMedian = isolated.medianUs - inProcess.medianUs;
        const double extraP999 = isolated.p999Us - inProcess.medianUs;

        std::printf ("%5d  %8.1f  %13.2f  %10.2f  %11.2f  %12.2f  %13.2f  %14.2f  %15.2f  %12.2f  %13.2f  %11lld\n",
            blockSize, blockUs, inProcess.medianUs, isolated.medianUs, isolated.p999Us, extraMedian, extraP999,
            100.0 * extraMedian / blockUs, 100.0 * extraP999 / blockUs, floor.medianUs, floor.p999Us, (long long) late);

        const bool medianMet = extraMedian <= 2.0 * floor.medianUs;
        const bool tailMet = extraP999 <= 200.0;
        const bool lateMet = blockSize != 64 || late == 0;
        allMet = allMet && medianMet && tailMet && lateMet;

        verdicts << juce::String (blockSize) << ": median extra <= 2 x floor " << (medianMet ? "met" : "MISSED")
                 << ", p99.9 extra <= 200 us " << (tailMet ? "met" : "MISSED");
        if (blockSize == 64)
            verdicts << ", no late chunk " << (lateMet ? "met" : "MISSED");
        verdicts << "\n";
    }

    std::printf ("\nTargets (idle machine):\n%s", verdicts.toRawUTF8());
    std::printf ("%s\n", allMet ? "All targets met." : "Some targets missed.");

    if (underLoad)
    {
        if (realtime)
            scheduleCaller (LoadPolicy::normalNice0);
        measureUnderLoad (*found[0], std::max (100, blocks / 4));
    }
    return 0;
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>
#include <memory>
#include <sys/resource.h>

// What the benchmarks that play the gain test plug-in share. QVTESTGAIN_BUNDLE comes from the
// benchmark's own target.
namespace benchsupport
{
/** Pink noise: Paul Kellet's economy filter on white noise, unscaled (peaks near +-10). */
class PinkNoise
{
public:
    explicit PinkNoise (juce::int64 seed = 20241117)
        : random (seed)
    {
    }

    float next() noexcept
    {
        const float white = random.nextFloat() * 2.0f - 1.0f;
        b0 = 0.99765f * b0 + white * 0.0990460f;
        b1 = 0.96300f * b1 + white * 0.2965164f;
        b2 = 0.57000f * b2 + white * 1.0526913f;
        return b0 + b1 + b2 + white * 0.1848f;
    }

private:
    juce::Random random;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
};

inline std::unique_ptr<juce::AudioPluginInstance> loadGain (double rate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, QVTESTGAIN_BUNDLE);
    juce::String error;
    return found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], rate, blockSize, error);
}

// A console program gets no X error handler from JUCE; a bare Xvfb refuses some window
// properties, and Xlib's default handler would end the program.
inline void tolerateXErrors()
{
    using Handler = int (*) (void*, void*);
    if (void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* set = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*)
                { return 0; });
}
/** CPU seconds the calling thread has used, in user and system time. */
inline double threadCpuSeconds()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + 1e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}
} // namespace benchsupport

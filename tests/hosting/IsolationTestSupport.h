#pragma once

#include "hosting/RemotePluginInstance.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace isotest
{
/** Points "VELMOR_ISOHOST" at the host inside the built bundle for the life of a test, and
    puts back what was there. */
class ScopedHostOverride
{
public:
    explicit ScopedHostOverride (const juce::String& path = juce::File (QUORVANE_BUNDLE).getChildFile ("Contents/x86_64-linux/VelmorQuil_isohost").getFullPathName())
    {
        if (const char* value = std::getenv ("VELMOR_ISOHOST"))
            previous = juce::String::fromUTF8 (value);
        hadPrevious = std::getenv ("VELMOR_ISOHOST") != nullptr;
        setenv ("VELMOR_ISOHOST", path.toRawUTF8(), 1);
    }

    ~ScopedHostOverride()
    {
        if (hadPrevious)
            setenv ("VELMOR_ISOHOST", previous.toRawUTF8(), 1);
        else
            unsetenv ("VELMOR_ISOHOST");
    }

private:
    juce::String previous;
    bool hadPrevious = false;
};

/** The description of a built test plug-in, as a scan finds it. */
inline juce::PluginDescription describe (const char* bundle)
{
    juce::String error;
    auto description = testsupport::PluginHost::describe (bundle, error);
    EXPECT_TRUE (description.has_value()) << error;
    return description.value_or (juce::PluginDescription());
}

inline juce::PluginDescription selfTestDescription()
{
    juce::PluginDescription description;
    description.name = "SelfTest";
    description.fileOrIdentifier = "selftest";
    description.pluginFormatName = "VST3";
    return description;
}

inline std::unique_ptr<hx::RemotePluginInstance> createRemote (const juce::PluginDescription& description,
    double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto remote = hx::RemotePluginInstance::create (description, sampleRate, blockSize, error);
    EXPECT_NE (remote, nullptr) << error;
    if (remote != nullptr)
        remote->prepareToPlay (sampleRate, blockSize);
    return remote;
}

/** Waits (without pumping messages) for a process to end; true when it has. */
inline bool waitForPidToEnd (int pid, int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (juce::Time::getMillisecondCounter() - start < (juce::uint32) timeoutMs)
    {
        if (kill (pid, 0) != 0 && errno == ESRCH)
            return true;
        juce::Thread::sleep (10);
    }
    return false;
}
} // namespace isotest

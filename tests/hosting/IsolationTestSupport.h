#pragma once

#include "common/platform/Process.h"
#include "hosting/RemotePluginInstance.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>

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

/** Points "VELMOR_ISOHOST" at the stand-in host (tests/hosting/IsoStandInHost.cpp) and tells
    it how to misbehave, for the life of a test. */
class ScopedStandIn
{
public:
    explicit ScopedStandIn (const char* mode, int delayMs, IsoCommand slowCommand = {})
        : host (QV_ISO_STANDIN)
    {
        setenv ("QV_STANDIN_MODE", mode, 1);
        setenv ("QV_STANDIN_DELAY_MS", std::to_string (delayMs).c_str(), 1);
        setenv ("QV_STANDIN_COMMAND", std::to_string ((uint32_t) slowCommand).c_str(), 1);
    }

    ~ScopedStandIn()
    {
        for (const char* name : {"QV_STANDIN_MODE", "QV_STANDIN_DELAY_MS", "QV_STANDIN_COMMAND"})
            unsetenv (name);
    }

private:
    ScopedHostOverride host;
};

/** Shortens the slow-reply limit of isolated instances for the life of a test. */
struct ScopedSlowReplyLimit
{
    explicit ScopedSlowReplyLimit (uint32_t ms) { hx::RemotePluginInstance::setSlowReplyLimitForTests (ms); }
    ~ScopedSlowReplyLimit() { hx::RemotePluginInstance::setSlowReplyLimitForTests (0); }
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

/** Waits for a child process to end, leaving it unreaped for its owner; true when it has. */
inline bool waitForExitUnreaped (int pid, int timeoutMs)
{
    const int pidFd = platform::openPidFd (pid);
    if (pidFd < 0)
        return false;

    pollfd entry { pidFd, POLLIN, 0 };
    const bool ended = poll (&entry, 1, timeoutMs) > 0;
    ::close (pidFd);
    return ended;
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

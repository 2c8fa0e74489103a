#include "hosting/IsoClientLink.h"
#include "common/platform/Environment.h"
#include "common/platform/SharedMemory.h"
#include "common/platform/SpecialFolders.h"
#include "hosting/IsolationTestSupport.h"
#include "isohost/IsoRawClient.h"

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

namespace
{
/** Installs a candidate-id hook for the life of a test. */
struct ScopedCandidateHook
{
    explicit ScopedCandidateHook (std::function<void (const std::string&)> hook)
    {
        hx::IsoClientLink::setCandidateIdHookForTesting (std::move (hook));
    }

    ~ScopedCandidateHook() { hx::IsoClientLink::setCandidateIdHookForTesting ({}); }
};

std::string randomField (const std::string& instanceId)
{
    return instanceId.substr (instanceId.rfind ('_') + 1);
}

/** Names this process made for isolated hosts and left: shared blocks, and pipe folders that
    still hold one of its FIFOs (their names carry our process id). */
juce::StringArray leftNames()
{
    const auto ours = "hx_isohost_" + juce::String ((int) getpid()) + "_*";
    juce::StringArray left;

    for (const auto& file : juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, ours))
        left.add (file.getFullPathName());

    for (const auto& root : {juce::File (platform::getEnvironmentVariable ("XDG_RUNTIME_DIR")), platform::getTempFolder()})
        if (root.isDirectory())
            for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false, "quorvane-iso-*"))
                for (const auto& fifo : folder.findChildFiles (juce::File::findFiles, false, ours))
                    left.add (fifo.getFullPathName());

    return left;
}
} // namespace

TEST (IsoClientLink, NamesTakenBeforehandArePassedOverForFreshOnes)
{
    isotest::ScopedHostOverride host;

    // Someone else makes the shared block's name of each of the first tries just before the
    // plug-in does, as another user who guessed them would have made them in advance.
    constexpr size_t taken = 5;
    std::vector<std::string> candidates;
    std::vector<platform::SharedMemory> squatted;

    const ScopedCandidateHook hook ([&] (const std::string& id)
        {
            candidates.push_back (id);
            if (squatted.size() < taken)
            {
                platform::SharedMemory name;
                EXPECT_EQ (name.create (buildIsoObjectName (id, "mem"), 4096), 0);
                squatted.push_back (std::move (name));
            } });

    auto remote = isotest::createRemote (isotest::selfTestDescription());
    ASSERT_NE (remote, nullptr);
    EXPECT_EQ (remote->getState(), hx::RemotePluginInstance::running);

    // Every try drew its own random field, and all of them are valid ids for the host.
    ASSERT_EQ (candidates.size(), taken + 1);
    std::set<std::string> randomFields;
    for (const auto& id : candidates)
    {
        EXPECT_TRUE (isValidIsoInstanceId (id)) << id;
        EXPECT_EQ (std::count (id.begin(), id.end(), '_'), 3) << id;
        randomFields.insert (randomField (id));
    }
    EXPECT_EQ (randomFields.size(), candidates.size());
}

TEST (IsoClientLink, EveryEndOfTheLinkRemovesItsNames)
{
    const auto neverReady = juce::File::createTempFile (".sh");
    ASSERT_TRUE (neverReady.replaceWithText ("#!/bin/sh\nexec sleep 30\n", false, false, "\n"));
    ASSERT_TRUE (neverReady.setExecutePermission (true));

    struct Case
    {
        const char* what;
        juce::File host;
        int readyTimeoutMs;
        bool started;
    };

    const Case cases[] = {
        {"host ends at its start", juce::File ("/bin/false"), 20000, false},
        {"host never ready", neverReady, 300, false},
        {"host served, then the link is closed", isotest::bundledHost(), 20000, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            hx::IsoClientLink link;
            const auto result = link.start (c.host, c.readyTimeoutMs);
            EXPECT_EQ (result.wasOk(), c.started) << result.getErrorMessage();
        }
        const auto left = leftNames();
        EXPECT_TRUE (left.isEmpty()) << left.joinIntoString (", ");
    }

    neverReady.deleteFile();
}

#include "hosting/IsoClientLink.h"
#include "common/platform/SharedMemory.h"
#include "hosting/IsolationTestSupport.h"

#include <gtest/gtest.h>

#include <set>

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

/*
 * Checks where the isolated host program is looked for and that the copies in the built and the
 * installed bundle really run. Each bundle's host is located from the path of the plug-in module,
 * then a gain plug-in is run through it.
 */
#include "hosting/IsolationTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using isotest::ScopedHostOverride;
using testsupport::PluginHost;

namespace
{
// Follows symbolic links and returns false when the path does not exist. Only the owner's execute
// bit is looked at.
bool isExecutableFile (const juce::File& file)
{
    struct stat info
    {
    };
    return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

juce::File soInside (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents/x86_64-linux/Quorvane.so");
}

/** An isolated gain plug-in started from the given host program works end to end. */
void expectIsolatedGainWorksWith (const juce::File& hostProgram)
{
    // Declared before the plug-in, so the override is still in force while the plug-in is created
    // and until it has been destroyed.
    ScopedHostOverride host (hostProgram.getFullPathName());
    auto remote = isotest::createRemote (isotest::describe (QVTESTGAIN_BUNDLE), 1000.0, 64);
    ASSERT_NE (remote, nullptr);

    auto buffer = PluginHost::makeSine (2, 64, 50.0, 1000.0);
    const auto dry = buffer;
    PluginHost::process (*remote, buffer, 64);
    // At 0 dB the samples look the same whether or not the plug-in worked on them, so the count of
    // late blocks is checked too.
    EXPECT_EQ (remote->getLateBlocks(), 0);
    EXPECT_EQ (buffer.getSample (0, 10), dry.getSample (0, 10)); // 0 dB: unchanged, but through the host
}
} // namespace

TEST (IsoHostLocation, TheVariableOverridesTheDefaultBesideTheModule)
{
    const auto beside = hx::hostExecutableBeside (juce::File::getSpecialLocation (juce::File::currentExecutableFile));

    {
        ScopedHostOverride host ("");
        EXPECT_EQ (hx::findHostExecutable(), beside); // an empty value counts as unset
    }
    {
        ScopedHostOverride host ("/opt/elsewhere/isohost");
        EXPECT_EQ (hx::findHostExecutable(), juce::File ("/opt/elsewhere/isohost"));
    }

    // Comes after both overrides have ended, which makes this the case of a variable that is
    // absent and not just empty.
    unsetenv ("VELMOR_ISOHOST");
    EXPECT_EQ (hx::findHostExecutable(), beside);
}

TEST (IsoHostLocation, TheBuiltBundleCarriesTheHostBesideThePlugin)
{
    const auto bundled = hx::hostExecutableBeside (soInside (juce::File (QUORVANE_BUNDLE)));
    EXPECT_EQ (bundled.getParentDirectory(), soInside (juce::File (QUORVANE_BUNDLE)).getParentDirectory());
    ASSERT_TRUE (isExecutableFile (bundled));

    // The same program as the one just built, not a stale copy.
    EXPECT_TRUE (bundled.hasIdenticalContentTo (juce::File (VELMORQUIL_ISOHOST)));

    expectIsolatedGainWorksWith (bundled);
}

TEST (IsoHostLocation, TheInstalledBundleCarriesTheHostBesideThePlugin)
{
    const char* installed = std::getenv ("QUORVANE_INSTALLED_BUNDLE");
    // An empty value is skipped like an absent one, because it names no bundle to test.
    if (installed == nullptr || *installed == 0)
        GTEST_SKIP() << "QUORVANE_INSTALLED_BUNDLE is set by scripts/run-tests.sh";

    const auto bundled = hx::hostExecutableBeside (soInside (juce::File (juce::String::fromUTF8 (installed))));
    ASSERT_TRUE (isExecutableFile (bundled));
    expectIsolatedGainWorksWith (bundled);
}

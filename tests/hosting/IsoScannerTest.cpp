/*
 * Scans test bundles through one scanner and checks what comes back: the descriptions found,
 * whether the scan counts as done, and whether scan folders stay behind. The host override has to
 * exist before the scan, since it sets the environment that picks the host. The last test checks
 * the bytes of a request file directly.
 */
#include "hosting/IsoScanner.h"
#include "hosting/IsolationTestSupport.h"

#include "common/platform/SpecialFolders.h"

#include <gtest/gtest.h>

#include <unistd.h>

using isotest::ScopedHostOverride;

namespace
{
juce::Array<juce::File> ourScanFolders()
{
    // The process id in the pattern keeps folders of test runs going on at the same time out of
    // the result.
    return platform::getTempFolder().findChildFiles (juce::File::findDirectories, false,
        "Quorvane_scan_" + juce::String ((int) getpid()) + "_*");
}

struct Scan
{
    bool scanned = false;
    juce::OwnedArray<juce::PluginDescription> found;
};

Scan scanWith (hx::IsoScanner& scanner, const juce::String& file)
{
    juce::VST3PluginFormat format;
    Scan scan;
    scan.scanned = scanner.findPluginTypesFor (format, scan.found, file);
    return scan;
}
} // namespace

TEST (IsoScanner, ScansAFileInTheIsolatedHost)
{
    ScopedHostOverride host;
    hx::IsoScanner scanner;

    // The second spelling ends in CR LF, yet the description must carry the plain path.
    for (const auto& file : {juce::String (QVTESTGAIN_BUNDLE), juce::String (QVTESTGAIN_BUNDLE) + "\r\n"})
    {
        const auto scan = scanWith (scanner, file);
        EXPECT_TRUE (scan.scanned);
        ASSERT_EQ (scan.found.size(), 1);
        EXPECT_EQ (scan.found[0]->name, "QvTestGain");
        EXPECT_EQ (scan.found[0]->fileOrIdentifier, QVTESTGAIN_BUNDLE);
    }

    // A missing file is a finished scan with no result, unlike the crash below, which returns
    // false.
    const auto nothing = scanWith (scanner, "/nonexistent/Nothing.vst3");
    EXPECT_TRUE (nothing.scanned);
    EXPECT_EQ (nothing.found.size(), 0);

    EXPECT_TRUE (ourScanFolders().isEmpty());
}

TEST (IsoScanner, CrashingModuleFailsItsScanAndOnlyThat)
{
    ScopedHostOverride host;
    hx::IsoScanner scanner;

    setenv ("QVTEST_CRASH_IN_CONSTRUCTOR", "1", 1);
    const auto crashed = scanWith (scanner, QVTESTCRASH_BUNDLE);
    unsetenv ("QVTEST_CRASH_IN_CONSTRUCTOR");

    EXPECT_FALSE (crashed.scanned); // so that the known-plug-in list blacklists it
    EXPECT_EQ (crashed.found.size(), 0);
    EXPECT_TRUE (ourScanFolders().isEmpty());

    // This process carries on, and so do later scans.
    EXPECT_TRUE (scanWith (scanner, QVTESTGAIN_BUNDLE).scanned);
}

TEST (IsoScanner, WithoutTheHostProgramScansInThisProcess)
{
    // The override names a folder, so there is no host program to start at that path.
    ScopedHostOverride host (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName());
    hx::IsoScanner scanner;

    const auto scan = scanWith (scanner, QVTESTGAIN_BUNDLE);
    EXPECT_TRUE (scan.scanned);
    EXPECT_EQ (scan.found.size(), 1);
    EXPECT_TRUE (ourScanFolders().isEmpty());
}

TEST (IsoScanner, RequestFileLeavesOutCarriageReturns)
{
    const auto folder = platform::makePrivateTempFolder (platform::getTempFolder(), "qv-req-test-");
    ASSERT_NE (folder, juce::File());
    const auto request = folder.getChildFile ("req.txt");

    const auto path = juce::String (juce::CharPointer_UTF8 ("/plug-ins/\xc3\xa9t\xc3\xa9.vst3"));
    ASSERT_TRUE (hx::IsoScanner::writeScanRequest (request, path + "\r\n"));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (request.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), path + "\n");
    // The size counts UTF-8 bytes, not characters: 18 characters with two of two bytes make 20,
    // and the newline makes 21.
    EXPECT_EQ (bytes.getSize(), (size_t) path.getNumBytesAsUTF8() + 1);

    folder.deleteRecursively();
}

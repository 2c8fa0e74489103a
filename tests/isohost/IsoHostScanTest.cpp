/*
 * Runs the bundled host in its "--scan" mode as a separate process and checks the exit code and
 * the XML it leaves behind. The fixture gives each test a private folder; its scan helper writes
 * the request file, waits for the host and parses the result file. The tests cover a valid
 * plug-in, requests that yield nothing, an unwritable result and a module that crashes while being
 * scanned.
 */
#include "common/platform/Process.h"
#include "common/platform/SpecialFolders.h"
#include "isohost/IsoRawClient.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct ScanRun
{
    // Stays -1 when the host did not start, ran past the timeout or did not exit by itself, for
    // example when a signal killed it.
    int exitCode = -1;
    std::unique_ptr<juce::XmlElement> result;
};

class IsoHostScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = platform::makePrivateTempFolder (platform::getTempFolder(), "qv-scan-test-");
        ASSERT_NE (folder, juce::File());
    }

    void TearDown() override { folder.deleteRecursively(); }

    ScanRun scan (const juce::String& requestText, juce::File resultFile = {})
    {
        const auto request = folder.getChildFile ("req.txt");
        // The null line ending keeps the text as given, so a request ending in "\r\n" reaches the
        // host unchanged.
        request.replaceWithText (requestText, false, false, nullptr);
        if (resultFile == juce::File())
            resultFile = folder.getChildFile ("out.xml");
        // One test may scan several times into the same out.xml; without this, a result from an
        // earlier scan could pass for the new one.
        resultFile.deleteFile();

        ScanRun run;
        platform::Process host;
        if (host.start (isotest::bundledHost(), {"--scan", request.getFullPathName(), resultFile.getFullPathName()}) != 0 || ! host.waitForExit (60000))
            return run;

        if (const auto status = host.getExitStatus(); status.has_value() && status->exited)
            run.exitCode = status->code;

        run.result = juce::parseXML (resultFile);
        return run;
    }

    juce::File folder;
};
} // namespace

TEST_F (IsoHostScan, ListsThePluginTypesOfAFile)
{
    for (const auto& request : {juce::String (QVTESTGAIN_BUNDLE), juce::String (QVTESTGAIN_BUNDLE) + "\n", "  " + juce::String (QVTESTGAIN_BUNDLE) + " \r\n"})
    {
        const auto run = scan (request);
        EXPECT_EQ (run.exitCode, 0);
        ASSERT_NE (run.result, nullptr);
        EXPECT_TRUE (run.result->hasTagName ("SCAN"));
        ASSERT_EQ (run.result->getNumChildElements(), 1);

        juce::PluginDescription description;
        ASSERT_TRUE (description.loadFromXml (*run.result->getChildElement (0)));
        EXPECT_EQ (description.name, "QvTestGain");
        EXPECT_EQ (description.pluginFormatName, "VST3");
        EXPECT_EQ (description.numInputChannels, 2);
    }
}

TEST_F (IsoHostScan, FileWithoutAPluginGivesAnEmptyScan)
{
    const auto text = folder.getChildFile ("not-a-plugin.vst3");
    text.replaceWithText ("hello");

    // The last request is an empty string, so the host reads an empty request file.
    for (const auto& request : {text.getFullPathName(), juce::String ("/nonexistent/x.vst3"), juce::String()})
    {
        SCOPED_TRACE (request.toStdString());
        const auto run = scan (request);
        EXPECT_EQ (run.exitCode, 0);
        ASSERT_NE (run.result, nullptr);
        EXPECT_TRUE (run.result->hasTagName ("SCAN"));
        EXPECT_EQ (run.result->getNumChildElements(), 0);
    }
}

TEST_F (IsoHostScan, UnwritableResultIsExitCodeThree)
{
    EXPECT_EQ (scan (QVTESTGAIN_BUNDLE, juce::File ("/nonexistent/folder/out.xml")).exitCode, (int) IsoHostExitCode::connectFailed);
}

TEST_F (IsoHostScan, ModuleThatCrashesEndsOnlyTheScanner)
{
    // The host inherits this variable, which makes the plug-in's constructor write through a null
    // pointer; it is unset straight after the scan so that later tests do not crash too.
    setenv ("QVTEST_CRASH_IN_CONSTRUCTOR", "1", 1);
    const auto run = scan (QVTESTCRASH_BUNDLE);
    unsetenv ("QVTEST_CRASH_IN_CONSTRUCTOR");

    EXPECT_EQ (run.exitCode, (int) IsoHostExitCode::unhandledException);
    EXPECT_EQ (run.result, nullptr);
}

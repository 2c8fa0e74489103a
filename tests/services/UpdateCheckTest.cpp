/*
 * Runs the update check against a loopback HTTP server and, for TLS, against an openssl process,
 * then looks at the result code, the settings file and the number of requests the server saw. Most
 * tests share a fixture whose check() passes the server address, a scratch settings file, a fixed
 * time and a busy flag to runUpdateCheck. A recorded last attempt decides whether a check is due,
 * so tests that check repeatedly reset it in between. Transfers that must be caught midway use
 * slow replies and wait for the first request before acting.
 */
#include "services/UpdateCheck.h"
#include "services/UpdateChecker.h"
#include "support/LoopbackHttpServer.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <thread>

using namespace hx::update;
using testsupport::LoopbackHttpServer;
using testsupport::ScopedEnvironment;

namespace
{
const juce::String validDocument = R"({"product":"quorvane","version":"0.9.16","importance":"normal",
    "notes":{"fr":["Plus rapide"],"en":["Faster"]},
    "downloadPage":{"fr":"https://example.org/fr","en":"https://example.org/en"}})";

juce::String documentWith (const juce::String& members)
{
    return "{" + members + "}";
}

// The busy flag and settings file belong to the fixture, so these tests touch neither the
// process-wide flag nor the real settings. createTempFile only picks an unused name, which is why
// SetUp has to create the folder.
class UpdateCheck : public ::testing::Test
{
protected:
    juce::File scratch = juce::File::createTempFile ("updatecheck");
    juce::File settingsFile = scratch.getChildFile ("update.settings");
    std::atomic<juce::uint8> busy{0};
    LoopbackHttpServer server;
    // Held for the whole test, so that a value of 1 inherited from the shell cannot turn the
    // expected results into checkOff.
    ScopedEnvironment noOptOut{"QUORVANE_NO_UPDATE_CHECK", nullptr};

    void SetUp() override { scratch.createDirectory(); }
    void TearDown() override { scratch.deleteRecursively(); }

    // The time is stored as text and saved at once, because runUpdateCheck is given only the file
    // and must find the value on disk.
    void setLastAttempt (juce::int64 ms)
    {
        auto settings = openUpdateSettings (settingsFile);
        settings->setValue ("lastAttemptMs", juce::String (ms));
        settings->saveIfNeeded();
    }

    juce::String readSetting (const char* key) { return openUpdateSettings (settingsFile)->getValue (key); }

    // Uses the same moment on each call unless told otherwise, so a second check without a reset
    // of lastAttemptMs counts as made on the same day. The empty last argument means no abort
    // callback.
    UpdateCheckResult check (juce::int64 now = 1'800'000'000'000) { return runUpdateCheck (server.getUrl(), settingsFile, now, busy, {}); }
};
} // namespace

TEST_F (UpdateCheck, RunsOncePerDayAndCachesAValidDocument)
{
    server.setBody (200, validDocument);
    const juce::int64 now = 1'800'000'000'000;

    struct DueCase
    {
        juce::int64 lastAttempt;
        UpdateCheckResult expected;
    };
    // The day is 86400000 ms: one millisecond less is not due, exactly that much is. An attempt 5
    // s in the future also counts as due, so a clock that was set back cannot block checks, and 0
    // lies far enough in the past.
    for (const auto& c : {DueCase{now - 86399999, checkNotDue}, DueCase{now - 86400000, checkCached}, DueCase{now + 5000, checkCached}, DueCase{0, checkCached}})
    {
        SCOPED_TRACE (c.lastAttempt);
        setLastAttempt (c.lastAttempt);
        // The server's count runs on through the loop, so each case compares against its own
        // starting point.
        const int before = server.getRequestCount();
        EXPECT_EQ (check (now), c.expected);
        EXPECT_EQ (server.getRequestCount() - before, c.expected == checkNotDue ? 0 : 1);
        if (c.expected != checkNotDue)
            EXPECT_EQ (readSetting ("lastAttemptMs"), juce::String (now));
    }
    EXPECT_EQ (readSetting ("cachedLatest"), validDocument);
    EXPECT_EQ (busy.load(), 0);
}

TEST_F (UpdateCheck, RefusedBodiesLeaveTheCacheAsItWas)
{
    // Fills the cache first, so that the refused bodies below have something they could wrongly
    // overwrite.
    server.setBody (200, validDocument);
    ASSERT_EQ (check(), checkCached);

    // A valid document padded past the size limit: cut at 65536 bytes, it no longer parses.
    const auto oversized = validDocument.dropLastCharacters (1) + ",\"pad\":\"" + juce::String::repeatedString ("x", 70000 - validDocument.length() - 10) + "\"}";
    // The padding makes 69999 ASCII bytes, whatever the length of validDocument. This guards the
    // case against shrinking below the limit unnoticed.
    ASSERT_GT (oversized.getNumBytesAsUTF8(), 69000u);
    // Comes to 1996 bytes: 23 before the padding, 1970 of padding, the closing quote and two
    // braces. It names no product, which is accepted.
    const juce::String twoThousand = documentWith ("\"version\":\"1.0\",\"pad\":\"" + juce::String::repeatedString ("y", 1970) + "\"");

    struct BodyCase
    {
        const char* name;
        int status;
        juce::String body;
        UpdateCheckResult expected;
    };
    // The 404 case carries a valid document, so only its status can refuse it. The nested case has
    // 40 levels where 32 are allowed. The accepted case stands last, since it replaces the cached
    // text.
    for (const auto& c : {BodyCase{"oversized", 200, oversized, checkFailed},
             BodyCase{"deeply nested", 200, juce::String::repeatedString ("[", 40) + juce::String::repeatedString ("]", 40), checkFailed},
             BodyCase{"not found", 404, validDocument, checkFailed},
             BodyCase{"2000 bytes", 200, twoThousand, checkCached}})
    {
        SCOPED_TRACE (c.name);
        const auto cachedBefore = readSetting ("cachedLatest");
        // The earlier check ran at the same default time, so without this reset the case would end
        // as checkNotDue before any request.
        setLastAttempt (0);
        server.setBody (c.status, c.body);
        EXPECT_EQ (check(), c.expected);
        EXPECT_EQ (readSetting ("cachedLatest"), c.expected == checkCached ? c.body : cachedBefore);
    }
}

TEST_F (UpdateCheck, OnlyTheValueOneTurnsTheCheckOff)
{
    server.setBody (200, validDocument);
    {
        ScopedEnvironment off ("QUORVANE_NO_UPDATE_CHECK", "true");
        EXPECT_FALSE (isUpdateCheckDisabled());
        EXPECT_EQ (check(), checkCached);
    }
    // Makes the next check due again, so that only the opt-out can be what stops it.
    setLastAttempt (0);
    ScopedEnvironment off ("QUORVANE_NO_UPDATE_CHECK", "1");
    const int before = server.getRequestCount();
    EXPECT_EQ (check(), checkOff);
    // With an empty address and a time of 1 the answer is still checkOff: the opt-out is decided
    // ahead of both.
    EXPECT_EQ (runUpdateCheck ({}, settingsFile, 1, busy, {}), checkOff);
    EXPECT_EQ (server.getRequestCount(), before);
}

TEST_F (UpdateCheck, TheAddressComesFromTheEnvironmentOrIsTheBuiltInHttpsOne)
{
    {
        ScopedEnvironment unset ("QUORVANE_UPDATE_URL", "");
        EXPECT_TRUE (getUpdateUrl().startsWith ("https://"));
        EXPECT_TRUE (getUpdateUrl().endsWith ("/latest.json"));
    }
    // The address is only read back here, never connected to, so nothing has to listen on port 9.
    ScopedEnvironment set ("QUORVANE_UPDATE_URL", "http://127.0.0.1:9/latest.json");
    EXPECT_EQ (getUpdateUrl(), "http://127.0.0.1:9/latest.json");
}

TEST_F (UpdateCheck, ASecondCheckWhileOneRunsIsBusyAndTheFlagIsReleased)
{
    LoopbackHttpServer::Reply slow;
    slow.body.append (validDocument.toRawUTF8(), validDocument.getNumBytesAsUTF8());
    // About 200 bytes in pieces of 8, 20 ms apart, keep the first check running for roughly half a
    // second, long enough for the second to meet it.
    slow.trickleBytes = 8;
    slow.trickleDelayMs = 20;
    server.setReply (slow);

    UpdateCheckResult first = checkOff;
    std::thread running ([&]
        { first = check(); });
    // A request at the server proves that the first check is under way and holds the flag.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return server.getRequestCount() > 0; },
        5000));

    // A separate settings file keeps the first check's recorded attempt from influencing the
    // second, so the busy flag alone decides.
    const auto otherSettings = scratch.getChildFile ("other.settings");
    EXPECT_EQ (runUpdateCheck (server.getUrl(), otherSettings, 1'800'000'000'000, busy, {}), checkBusy);
    // Both first and the final state of the flag may only be read once the thread has ended.
    running.join();
    EXPECT_EQ (first, checkCached);
    EXPECT_EQ (busy.load(), 0);
}

TEST_F (UpdateCheck, AnAbortStopsATricklingTransferBetweenChunks)
{
    LoopbackHttpServer::Reply slow;
    // Leading blanks are valid JSON whitespace, so the document would be accepted if it arrived
    // whole. The checkFailed below therefore comes from the abort.
    const auto body = juce::String::repeatedString (" ", 4000) + validDocument;
    slow.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    slow.trickleBytes = 16;
    slow.trickleDelayMs = 10;
    server.setReply (slow);

    std::atomic<bool> stop{false};
    UpdateCheckResult result = checkOff;
    const auto start = juce::Time::getMillisecondCounter();
    std::thread running ([&]
        { result = runUpdateCheck (server.getUrl(), settingsFile, 1'800'000'000'000, busy, [&]
              { return stop.load(); }); });
    // Raising stop before the request arrives would test an abort ahead of the transfer instead of
    // one inside it.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return server.getRequestCount() > 0; },
        5000));
    stop = true;
    running.join();
    // The whole body takes 2.5 s to arrive: an abort seen only at block ends would wait for it.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u);
    EXPECT_EQ (result, checkFailed);
    EXPECT_EQ (busy.load(), 0);
}

TEST_F (UpdateCheck, RedirectsStayOnSecureOrLoopbackAddresses)
{
    server.setBody (200, validDocument);
    int status = 0;
    server.setRedirect ("/moved.json", server.getUrl());
    EXPECT_EQ (fetchUpdateDocument (server.getUrl ("/moved.json"), status, {}), validDocument);
    // The status is that of the final answer, not of the redirect.
    EXPECT_EQ (status, 200);

    server.setRedirect ("/away.json", "http://example.org/latest.json");
    const int before = server.getRequestCount();
    EXPECT_TRUE (fetchUpdateDocument (server.getUrl ("/away.json"), status, {}).isEmpty());
    // The one request shows that the server did hand out the redirect, so the empty text is not a
    // failure to reach it.
    EXPECT_EQ (server.getRequestCount() - before, 1);

    // An address that redirects to itself must end with empty text instead of being followed
    // forever.
    server.setRedirect ("/loop.json", server.getUrl ("/loop.json"));
    EXPECT_TRUE (fetchUpdateDocument (server.getUrl ("/loop.json"), status, {}).isEmpty());

    struct RedirectCase
    {
        const char* from;
        const char* to;
        bool allowed;
    };
    // The rule depends on both ends: https may only lead to https, even when the target is
    // loopback, while plain loopback may move to another loopback port.
    for (const auto& c : {RedirectCase{"https://a.org/x", "https://b.org/y", true},
             RedirectCase{"https://a.org/x", "http://b.org/y", false},
             RedirectCase{"https://a.org/x", "http://127.0.0.1:80/y", false},
             RedirectCase{"http://127.0.0.1:8/x", "http://127.0.0.1:9/y", true},
             RedirectCase{"http://127.0.0.1:8/x", "file:///etc/passwd", false}})
    {
        SCOPED_TRACE (c.to);
        EXPECT_EQ (isAllowedRedirect (c.from, c.to), c.allowed);
    }
}

TEST_F (UpdateCheck, OnlySecureOrLoopbackAddressesAreFetched)
{
    server.setBody (200, validDocument);
    const auto url = server.getUrl().replace ("127.0.0.1", "localhost");
    int status = 0;
    EXPECT_TRUE (fetchUpdateDocument (url, status, {}).isEmpty());
    EXPECT_EQ (server.getRequestCount(), 0);
}

TEST (UpdateCheckTls, ASelfSignedLoopbackServerIsRefused)
{
    const auto folder = juce::File::createTempFile ("tls");
    folder.createDirectory();
    // A failed ASSERT returns from the test early, so the folder is removed by a guard and not by
    // a last statement.
    const juce::ScopeGuard cleanup{[&]
        { folder.deleteRecursively(); }};
    folder.getChildFile ("latest.json").replaceWithText (validDocument);

    juce::ChildProcess makeCert;
    ASSERT_TRUE (makeCert.start (juce::StringArray{"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", folder.getChildFile ("key.pem").getFullPathName(), "-out", folder.getChildFile ("cert.pem").getFullPathName()}));
    ASSERT_TRUE (makeCert.waitForProcessToFinish (30000));
    ASSERT_TRUE (folder.getChildFile ("cert.pem").existsAsFile());

    int port = 0;
    {
        // Port 0 lets the system choose a free port. The inner scope closes the socket again, or
        // s_server could not bind to it.
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        port = probe.getBoundPort();
    }

    // s_server serves files of its working folder: the document is there to be had.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    juce::ChildProcess server;
    ASSERT_TRUE (server.start (juce::StringArray{"openssl", "s_server", "-quiet", "-accept", juce::String (port), "-WWW",
                                   "-cert", folder.getChildFile ("cert.pem").getFullPathName(), "-key", folder.getChildFile ("key.pem").getFullPathName()},
        0));
    // The child keeps the folder it was started in, so the test's own can be restored at once.
    previous.setAsCurrentWorkingDirectory();

    juce::StreamingSocket probe;
    bool listening = false;
    for (int i = 0; i < 100 && ! listening; ++i, juce::Thread::sleep (50))
        listening = probe.connect ("127.0.0.1", port, 100);
    // s_server handles one connection at a time, so a probe left open would hold up the fetch.
    probe.close();
    ASSERT_TRUE (listening);

    // Starts at -1 so that the 0 expected below must have been written by the fetch.
    int status = -1;
    const auto text = fetchUpdateDocument ("https://127.0.0.1:" + juce::String (port) + "/latest.json", status, {});
    server.kill();
    EXPECT_TRUE (text.isEmpty());
    EXPECT_EQ (status, 0);
}

TEST (UpdateCheckRetire, ClosingMidTransferNeverWaitsAndTheCheckerIsDeletedWhenItsRunEnds)
{
    LoopbackHttpServer server;
    LoopbackHttpServer::Reply slow;
    // One byte every 100 ms: a chunk takes seconds, so only the hand-over keeps closing quick.
    const auto body = juce::String::repeatedString (" ", 3000) + validDocument;
    slow.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    slow.trickleBytes = 1;
    slow.trickleDelayMs = 100;
    server.setReply (slow);

    // startIfEnabled takes no address or settings file, so the test steers it through the
    // environment and clears the real settings file, where a recent attempt would keep the check
    // from being due.
    ScopedEnvironment url ("QUORVANE_UPDATE_URL", server.getUrl().toRawUTF8());
    ScopedEnvironment on ("QUORVANE_NO_UPDATE_CHECK", nullptr);
    getUpdateSettingsFile().deleteFile();

    auto checker = std::make_unique<UpdateChecker>();
    ASSERT_TRUE (checker->startIfEnabled());
    ASSERT_TRUE (testsupport::pumpUntil ([&]
        { return server.getRequestCount() > 0; },
        5000));

    const auto start = juce::Time::getMillisecondCounter();
    // Ownership passes to retire, which must return at once while the run goes on behind it.
    UpdateChecker::retire (std::move (checker));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 500u);

    // The body of nearly 3200 bytes would need over five minutes, so reaching zero within 10 s
    // means the run was cut short, not completed.
    EXPECT_TRUE (testsupport::pumpUntil ([]
        { return UpdateChecker::getNumRetired() == 0; },
        10000));
    EXPECT_EQ (getProcessBusyFlag().load(), 0);
    getUpdateSettingsFile().deleteFile();
}

/*
 * Answers HTTP requests with prepared replies from one background thread, one client at a time.
 * The test thread sets a reply or a redirect, and the server thread copies it under the mutex when
 * a request has been read, so a change never affects a reply already going out. Construction binds
 * the port and starts the thread; destruction wakes the thread and waits for it.
 */
#pragma once

#include "support/ScopedEnvironment.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sys/socket.h>

namespace testsupport
{
/** A plain HTTP/1.0 server on 127.0.0.1 for the tests: each request gets the reply the test
    sets, its body optionally sent a few bytes at a time. */
class LoopbackHttpServer : private juce::Thread
{
public:
    struct Reply
    {
        int status = 200;
        juce::String extraHeaders; // each line ended by "\r\n"
        juce::MemoryBlock body;
        // With trickleBytes above 0 no Content-Length is sent, and the client learns the end of
        // the body from the closed connection.
        int trickleBytes = 0, trickleDelayMs = 0; // 0: the body in one write
    };

    LoopbackHttpServer()
        : juce::Thread ("test http server")
    {
        // Port 0 lets the system pick a free port, which getPort reports; it is bound before the
        // thread starts waiting on it.
        listener.createListener (0, "127.0.0.1");
        startThread();
    }

    ~LoopbackHttpServer() override
    {
        // The flag is raised before the close, so that run leaves its loop however the pending
        // wait returns.
        signalThreadShouldExit();
        listener.close();
        stopThread (5000);
    }

    int getPort() const { return listener.getBoundPort(); }
    juce::String getUrl (const juce::String& path = "/latest.json") const { return "http://127.0.0.1:" + juce::String (getPort()) + path; }

    void setReply (Reply r)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        reply = std::move (r);
    }

    void setBody (int status, const juce::String& text)
    {
        // Starts from a default Reply, so extra headers and trickling set earlier are dropped.
        Reply r;
        r.status = status;
        r.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        setReply (r);
    }

    /** Answers the request for path with a redirect to location instead. */
    void setRedirect (const juce::String& path, const juce::String& location)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        redirectPath = path;
        redirectLocation = location;
    }

    int getRequestCount() const { return requests.load(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr || threadShouldExit())
                break;
            serve (*client);
        }
    }

    /** Writes without SIGPIPE: a client that gives up mid-body must end only this reply,
        and JUCE's socket write would let the signal end the test process. */
    static bool send (juce::StreamingSocket& client, const char* data, int size)
    {
        for (int done = 0; done < size;)
        {
            const auto n = ::send (client.getRawSocketHandle(), data + done, (size_t) (size - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += (int) n;
        }
        return true;
    }

    void serve (juce::StreamingSocket& client)
    {
        juce::String request;
        char c = 0;
        // Reads byte by byte up to the blank line that ends the headers. A client that stays
        // silent for 2 s or hangs up also ends the loop, and whatever came so far is still counted
        // and answered.
        while (! request.endsWith ("\r\n\r\n") && client.waitUntilReady (true, 2000) == 1 && client.read (&c, 1, true) == 1)
            request += c;
        // Counted before anything is sent, so a client that holds its reply is already included in
        // getRequestCount.
        ++requests;

        // "GET /latest.json HTTP/1.1" gives "/latest.json"; a query string would stay in the path
        // and take part in the comparison below.
        const auto path = request.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
        Reply r;
        juce::String location;
        {
            // Taken only for the copy, so that setters need not wait while a slow body trickles
            // out.
            const std::lock_guard<std::mutex> lock (mutex);
            r = reply;
            if (redirectPath.isNotEmpty() && path == redirectPath)
                location = redirectLocation;
        }

        if (location.isNotEmpty())
        {
            // A fresh Reply has an empty body and no trickling, so the redirect goes out with
            // Content-Length 0.
            r = Reply();
            r.status = 302;
            r.extraHeaders = "Location: " + location + "\r\n";
        }

        juce::String head;
        head << "HTTP/1.0 " << r.status << " X\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (r.trickleBytes == 0)
            head << "Content-Length: " << (int) r.body.getSize() << "\r\n";
        head << r.extraHeaders << "\r\n";
        if (! send (client, head.toRawUTF8(), (int) head.getNumBytesAsUTF8()))
            return;

        const auto* data = static_cast<const char*> (r.body.getData());
        const int size = (int) r.body.getSize();
        // A 10-byte body with trickleBytes 4 goes out as 4, 4 and 2 bytes; with 0 the step is the
        // whole body.
        const int step = r.trickleBytes > 0 ? r.trickleBytes : juce::jmax (1, size);
        for (int sent = 0; sent < size && ! threadShouldExit(); sent += step)
        {
            if (! send (client, data + sent, juce::jmin (step, size - sent)))
                return;
            if (r.trickleDelayMs > 0)
                juce::Thread::sleep (r.trickleDelayMs);
        }
    }

    juce::StreamingSocket listener;
    std::mutex mutex;
    Reply reply;
    juce::String redirectPath, redirectLocation;
    std::atomic<int> requests{0};
};

} // namespace testsupport

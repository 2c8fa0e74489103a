#include "common/platform/Process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// A DAW that runs Quorvane without showing its editor (a render, a scan, a machine without
// a display) must never see it reach for an X server. The bundle runs in a host process of
// its own whose DISPLAY leads to a fake server that only counts who connects.
namespace
{
/** True when the loopback TCP connection whose client end has this port belongs to process
    `pid`: the client's socket inode, from /proc/net/tcp, among the process's descriptors. */
bool tcpClientBelongsTo (pid_t pid, uint16_t clientPort)
{
    std::ifstream table ("/proc/net/tcp");
    std::string line;
    std::getline (table, line); // the header
    while (std::getline (table, line))
    {
        char local[64] = {}, remote[64] = {};
        unsigned long inode = 0;
        if (std::sscanf (line.c_str(), "%*d: %63s %63s %*x %*s %*s %*s %*d %*d %lu", local, remote, &inode) != 3)
            continue;
        const char* colon = std::strchr (local, ':');
        if (colon == nullptr || std::strtoul (colon + 1, nullptr, 16) != clientPort || inode == 0)
            continue;
        const auto wanted = "socket:[" + std::to_string (inode) + "]";
        for (const auto& fd : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false))
        {
            char target[64] = {};
            const auto n = ::readlink (fd.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
            if (n > 0 && wanted == std::string (target, (size_t) n))
                return true;
        }
    }
    return false;
}

/** Listens where Xlib looks for display N: the abstract socket "/tmp/.X11-unix/XN" (tried
    first on Linux, and nothing on disk) and TCP port 6000 + N. Every connection of the watched
    process is counted, and every connection is closed at once, so that a client gives up
    instead of waiting for a reply. Other programs of the machine that find display 0 free
    connect too: only the watched process's connections count. */
class FakeDisplay
{
public:
    explicit FakeDisplay (int number)
    {
        unixFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un ua{};
        ua.sun_family = AF_UNIX;
        const auto path = "/tmp/.X11-unix/X" + std::to_string (number);
        std::memcpy (ua.sun_path + 1, path.data(), path.size()); // sun_path[0] = 0: abstract
        const auto ulen = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size());

        tcpFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in ta{};
        ta.sin_family = AF_INET;
        ta.sin_port = htons ((uint16_t) (6000 + number));
        ta.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        listening = unixFd >= 0 && tcpFd >= 0
                    && ::bind (unixFd, (const sockaddr*) &ua, ulen) == 0 && ::listen (unixFd, 16) == 0
                    && ::bind (tcpFd, (const sockaddr*) &ta, sizeof (ta)) == 0 && ::listen (tcpFd, 16) == 0;
        if (listening)
            counter = std::thread ([this] { serve(); });
    }

    ~FakeDisplay()
    {
        stop = true;
        if (counter.joinable())
            counter.join();
        for (int fd : {unixFd, tcpFd})
            if (fd >= 0)
                ::close (fd);
    }

    bool isListening() const noexcept { return listening; }
    int getConnections() const noexcept { return connections.load(); }
    void watch (pid_t pid) noexcept { watched = pid; }

private:
    void serve()
    {
        while (! stop)
        {
            pollfd fds[2]{{unixFd, POLLIN, 0}, {tcpFd, POLLIN, 0}};
            if (::poll (fds, 2, 20) <= 0)
                continue;
            for (const auto& p : fds)
                if ((p.revents & POLLIN) != 0)
                    if (const int c = ::accept4 (p.fd, nullptr, nullptr, SOCK_CLOEXEC); c >= 0)
                    {
                        // Asked while the client still holds its end open.
                        if (isWatchedPeer (p.fd == unixFd, c))
                            ++connections;
                        ::close (c);
                    }
        }
    }

    bool isWatchedPeer (bool isUnix, int connection) const
    {
        const pid_t pid = watched.load();
        if (pid <= 0)
            return false;
        if (isUnix)
        {
            ucred peer{};
            socklen_t len = sizeof (peer);
            return ::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.pid == pid;
        }
        sockaddr_in client{};
        socklen_t len = sizeof (client);
        return ::getpeername (connection, (sockaddr*) &client, &len) == 0
               && tcpClientBelongsTo (pid, ntohs (client.sin_port));
    }

    int unixFd = -1, tcpFd = -1;
    bool listening = false;
    std::atomic<pid_t> watched{-1};
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::thread counter;
};

/** Runs the bundle's processor in a process of its own with that DISPLAY ("-": unset),
    watched by the fake display. The bundle is loaded well after the process starts, so the
    watch is set before any connection of its own can come. */
bool runBundle (const juce::String& display, FakeDisplay& fake)
{
    platform::Process host;
    if (host.start (juce::File (QV_BUNDLE_RUN_HELPER), {QUORVANE_BUNDLE, display}) != 0)
        return false;
    fake.watch (host.getPid());
    if (! host.waitForExit (60000))
        return false;
    const auto status = host.getExitStatus();
    return status.has_value() && status->exited && status->code == 0;
}
} // namespace

TEST (BundleWithoutDisplay, TheProcessorAloneNeverReachesForAnXServer)
{
    // A display number nobody else on the machine uses, for the displays that name one.
    std::unique_ptr<FakeDisplay> named;
    int number = 0;
    for (int n = 300 + (int) (::getpid() % 300); n < 1000 && named == nullptr; ++n)
        if (auto fake = std::make_unique<FakeDisplay> (n); fake->isListening())
        {
            named = std::move (fake);
            number = n;
        }
    ASSERT_NE (named, nullptr);

    const auto n = juce::String (number);
    for (const auto& display : {":" + n, "127.0.0.1:" + n})
    {
        SCOPED_TRACE (display);
        const int before = named->getConnections();
        EXPECT_TRUE (runBundle (display, *named));
        EXPECT_EQ (named->getConnections() - before, 0);
    }

    // Without DISPLAY, Xlib falls back to display 0; on a machine whose display 0 is a real
    // server, that case cannot be watched here.
    FakeDisplay zero (0);
    if (zero.isListening())
    {
        EXPECT_TRUE (runBundle ("-", zero));
        EXPECT_EQ (zero.getConnections(), 0);
    }
    else
    {
        std::cout << "[   NOTE   ] display 0 is in use here: the unset DISPLAY case is not watched\n";
    }
}

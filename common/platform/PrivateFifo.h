#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace platform
{
/** One end of a FIFO that lives in a folder only this user can enter.

    The FIFOs are made exclusively (mode 0600) inside a fresh 0700 folder, and either end
    accepts only a FIFO of its own user; so no other user can read, write or swap the channel.
    Both ends are non-blocking: every read and write waits with poll() for at most its own
    time-out, and reports the end of the other side instead of blocking.

    Writing to a FIFO whose reader has gone raises SIGPIPE, which would end the process. A
    plug-in must not change the host application's signal handling, so each write blocks
    SIGPIPE on its own thread only, and takes back a SIGPIPE it caused before unblocking.

    Calls return 0 or an errno, transfers a count. One thread at a time per end. */
class PrivateFifo
{
public:
    PrivateFifo() = default;
    ~PrivateFifo();

    PrivateFifo (PrivateFifo&& other) noexcept;
    PrivateFifo& operator= (PrivateFifo&& other) noexcept;

    /** A new private folder (mode 0700, unguessable name) under $XDG_RUNTIME_DIR when that is
        a private folder of this user, else in the temporary folder; invalid on failure. */
    static juce::File makePrivateFolder();

    /** True when folder is a real folder (not a link) of this user that nobody else can enter. */
    static bool isPrivateFolder (const juce::File& folder);

    /** Makes a FIFO with mode 0600; EEXIST when anything already has that path. */
    static int create (const juce::File& path);

    /** Opens the read end; never waits for a writer. */
    int openForReading (const juce::File& path);

    /** Opens the write end; ENXIO while the FIFO has no reader. */
    int openForWriting (const juce::File& path);

    void close() noexcept;
    bool isOpen() const noexcept { return fd >= 0; }

    /** [any thread] True when every writer has closed its end and nothing is left to read.
        A writer that never opened does not count as closed. No waiting. */
    bool hasPeerClosed() const noexcept;

    /** [one thread at a time] Reads at most n bytes, waiting at most timeoutMs for the first.
        Returns the count read (at least 1), 0 when every writer has closed its end, or -1 with
        errno (ETIMEDOUT after the time-out). */
    ssize_t readSome (void* destination, size_t n, int timeoutMs) noexcept;

    /** [one thread at a time] Writes at most n bytes, waiting at most timeoutMs for room.
        Returns the count written (at least 1) or -1 with errno (ETIMEDOUT, or EPIPE when the
        reader has gone; no SIGPIPE reaches the process). */
    ssize_t writeSome (const void* source, size_t n, int timeoutMs) noexcept;

private:
    int openEnd (const juce::File& path, int accessMode);
    int waitFor (short events, int timeoutMs) noexcept;

    int fd = -1;

    PrivateFifo (const PrivateFifo&) = delete;
    PrivateFifo& operator= (const PrivateFifo&) = delete;
};
} // namespace platform

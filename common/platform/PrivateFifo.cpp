/*
 * Creates FIFOs, opens their ends and moves bytes through them within a time-out.
 * makePrivateFolder() gives the folder and create() the FIFO in it; the read end has to be open
 * before openForWriting() can succeed. Both opens go through openEnd(), which sets the one
 * descriptor the object owns. readSome() and writeSome() then share waitFor() for their polling.
 */
#include "common/platform/PrivateFifo.h"

#include "common/platform/Environment.h"
#include "common/platform/SpecialFolders.h"
#include "common/platform/Ticks.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform
{
namespace
{
bool isOwnedAndPrivate (const struct stat& info) noexcept
{
    // The mask 077 covers the group and other bits: 0700 and 0600 pass, while 0640 fails on the
    // group's read bit.
    return info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

ssize_t writeWithoutSigpipe (int fd, const void* source, size_t n) noexcept
{
    sigset_t pipeOnly;
    sigemptyset (&pipeOnly);
    sigaddset (&pipeOnly, SIGPIPE);

    // Looked up before the write, because a second SIGPIPE merges with a pending one and could not
    // be told apart afterwards.
    sigset_t pending;
    sigemptyset (&pending);
    sigpending (&pending);
    const bool wasPending = sigismember (&pending, SIGPIPE) == 1;

    sigset_t previous;
    pthread_sigmask (SIG_BLOCK, &pipeOnly, &previous);

    const ssize_t written = ::write (fd, source, n);
    const int error = errno;

    // The SIGPIPE this write raised is pending on this thread: take it before unblocking,
    // unless one was already pending for someone else.
    if (written < 0 && error == EPIPE && ! wasPending)
    {
        // The zero time-out makes this return at once when nothing is pending; the loop repeats
        // only after an interruption by another signal.
        const timespec zero{};
        while (sigtimedwait (&pipeOnly, nullptr, &zero) < 0 && errno == EINTR)
        {
        }
    }

    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    // The signal calls may have changed errno, and writeSome() decides by the write's own error
    // whether to retry.
    errno = error;
    return written;
}
} // namespace

PrivateFifo::~PrivateFifo()
{
    close();
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
PrivateFifo::PrivateFifo (PrivateFifo&& other) noexcept
    : fd (std::exchange (other.fd, -1))
{
}

PrivateFifo& PrivateFifo::operator= (PrivateFifo&& other) noexcept
{
    if (this != &other)
    {
        // The descriptor held so far would leak if it were overwritten unclosed. The self-check
        // above keeps a self-move from closing the descriptor it should keep.
        close();
        fd = std::exchange (other.fd, -1);
    }
    return *this;
}

juce::File PrivateFifo::makePrivateFolder()
{
    const auto runtime = getEnvironmentVariable ("XDG_RUNTIME_DIR");

    // Two failures lead on to the temporary folder: a runtime folder that is not private, and one
    // in which no new folder can be made.
    if (juce::File::isAbsolutePath (runtime) && isPrivateFolder (juce::File (runtime)))
        if (auto folder = makePrivateTempFolder (juce::File (runtime), "quorvane-iso-"); folder != juce::File())
            return folder;

    return makePrivateTempFolder (getTempFolder(), "quorvane-iso-");
}

bool PrivateFifo::isPrivateFolder (const juce::File& folder)
{
    struct stat info
    {
    };
    // lstat() does not follow a link at the end of the path, so a link to a directory fails
    // S_ISDIR.
    return lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && isOwnedAndPrivate (info);
}

int PrivateFifo::create (const juce::File& path)
{
    const auto* name = path.getFullPathName().toRawUTF8();
    if (mkfifo (name, 0600) != 0)
        return errno;

    // mkfifo() lets the umask take bits away: with a umask of 0277 the FIFO would get 0400.
    // chmod() sets the exact mode.
    return chmod (name, 0600) == 0 ? 0 : errno;
}

int PrivateFifo::openForReading (const juce::File& path)
{
    return openEnd (path, O_RDONLY);
}

int PrivateFifo::openForWriting (const juce::File& path)
{
    return openEnd (path, O_WRONLY);
}

int PrivateFifo::openEnd (const juce::File& path, int accessMode)
{
    close();

    const int opened = ::open (path.getFullPathName().toRawUTF8(), accessMode | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (opened < 0)
        return errno;

    struct stat info
    {
    };
    // The checks use the open descriptor, not the path, so what is checked is what will be used
    // even if the name changes meanwhile. fd is set only after they pass, so a refused file leaves
    // this end closed.
    if (fstat (opened, &info) != 0 || ! S_ISFIFO (info.st_mode) || ! isOwnedAndPrivate (info))
    {
        ::close (opened);
        return EACCES;
    }

    fd = opened;
    return 0;
}

void PrivateFifo::close() noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

bool PrivateFifo::hasPeerClosed() const noexcept
{
    if (fd < 0)
        return true;

    pollfd entry{fd, POLLIN, 0};
    // A hang-up alone is not enough: bytes written before the writer left can still be read, and
    // POLLIN is then set beside POLLHUP.
    return poll (&entry, 1, 0) > 0 && (entry.revents & POLLHUP) != 0 && (entry.revents & POLLIN) == 0;
}

int PrivateFifo::waitFor (short events, int timeoutMs) noexcept
{
    const auto start = getMillisecondTick();

    for (;;)
    {
        const auto elapsed = (int) tickAge (getMillisecondTick(), start);
        const int left = timeoutMs - elapsed;
        // Must come before poll(), which takes a negative time-out as waiting for ever. Exactly 0
        // still gets one look.
        if (left < 0)
            return ETIMEDOUT;

        pollfd entry{fd, events, 0};
        const int ready = poll (&entry, 1, left);

        if (ready > 0)
            return 0; // readable, writable, hung up or in error: the transfer itself tells which
        if (ready == 0)
            return ETIMEDOUT;
        if (errno != EINTR)
            return errno;
    }
}

ssize_t PrivateFifo::readSome (void* destination, size_t n, int timeoutMs) noexcept
{
    if (fd < 0)
    {
        errno = EBADF;
        return -1;
    }

    // This 0 means only that nothing was asked for, not that the writers have closed.
    if (n == 0)
        return 0;

    const auto start = getMillisecondTick();

    // poll() before read(): a FIFO whose writer has not opened yet reads as ended, while
    // poll() reports a hang-up only once a writer has come and gone.
    for (;;)
    {
        // Counted from the one start outside the loop, so retries share a single budget: of 100 ms
        // with 30 gone, the next wait gets 70.
        const int left = timeoutMs - (int) tickAge (getMillisecondTick(), start);
        if (const int error = waitFor (POLLIN, left); error != 0)
        {
            errno = error;
            return -1;
        }

        const ssize_t got = ::read (fd, destination, n);
        if (got >= 0)
            return got;

        if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
}

ssize_t PrivateFifo::writeSome (const void* source, size_t n, int timeoutMs) noexcept
{
    if (fd < 0)
    {
        errno = EBADF;
        return -1;
    }

    if (n == 0)
        return 0;

    const auto start = getMillisecondTick();

    for (;;)
    {
        // Unlike readSome(), this tries first and waits only when the FIFO is full, so a time-out
        // of 0 still makes one attempt. If the reader leaves during the wait, poll() wakes up and
        // the next write reports EPIPE.
        const ssize_t written = writeWithoutSigpipe (fd, source, n);
        if (written > 0)
            return written;

        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return -1;

        const int left = timeoutMs - (int) tickAge (getMillisecondTick(), start);
        if (const int error = waitFor (POLLOUT, left); error != 0)
        {
            errno = error;
            return -1;
        }
    }
}
} // namespace platform

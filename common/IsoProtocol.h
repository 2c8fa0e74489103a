#pragma once

#include "common/platform/AutoResetEvent.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

/** What passes between the plug-in and its isolated host processes (VelmorQuil_isohost).

    Audio goes through one shared block, a chunk of at most isoMaxChunkSamples samples per
    channel at a time, paced by the events "req" (plug-in to host) and "done" (host to
    plug-in); everything else goes as framed commands over a pair of FIFOs, one request and
    one reply at a time. Both processes belong to the same user on the same machine, so all
    integers are little-endian and floats IEEE-754. */

#if ! defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the isolation protocol is little-endian"
#endif

constexpr int isoMaxChunkSamples = 8192;
constexpr int isoNumChannels = 2;

/** Frame bodies above this size (256 MiB, the largest plug-in state a chain document keeps)
    are refused by every reader before it allocates anything for them. */
constexpr uint32_t isoMaxFrameBytes = 0x10000000;

/** Bit 0 of IsoSharedBlock::flags: the plug-in asks the host to reset the hosted plug-in
    before the next processed chunk. */
constexpr uint32_t isoResetRequestedFlag = 1;

/** The audio block. The plug-in's audio thread alone writes the request side (numSamples,
    requestSeq, input), the host's audio loop alone the reply side (doneSeq, output); "req"
    and "done" order the two. flags is changed only by atomic OR (plug-in) and AND (host). */
struct IsoSharedBlock
{
    std::atomic<int32_t> numSamples; // samples per channel in this chunk, 1 to 8192
    std::atomic<int32_t> requestSeq; // chunk number, incremented before every chunk
    std::atomic<int32_t> doneSeq;    // the requestSeq the host answered
    std::atomic<uint32_t> flags;     // isoResetRequestedFlag
    float input[isoNumChannels][isoMaxChunkSamples];
    float output[isoNumChannels][isoMaxChunkSamples];
};

/** The events live in the same mapping, right behind the block: futex words need no name of
    their own, and vanish with the mapping. */
struct IsoSharedRegion
{
    IsoSharedBlock block;
    platform::AutoResetEvent::Word reqEvent;   // plug-in sets: a chunk is ready
    platform::AutoResetEvent::Word doneEvent;  // host sets: the chunk is answered
    platform::AutoResetEvent::Word readyEvent; // host sets once: objects open, threads started
    // A platform::ThreadPriority::pack() word, 0 until set. The plug-in's audio thread writes
    // its own scheduling (once per prepare); the host's audio loop takes it on before the next
    // chunk and writes back what it got.
    std::atomic<uint32_t> audioPriority;     // plug-in writes, host reads
    std::atomic<uint32_t> hostAudioPriority; // host writes, plug-in reads
};

static_assert (std::atomic<int32_t>::is_always_lock_free && sizeof (std::atomic<int32_t>) == 4);
static_assert (offsetof (IsoSharedBlock, numSamples) == 0);
static_assert (offsetof (IsoSharedBlock, requestSeq) == 4);
static_assert (offsetof (IsoSharedBlock, doneSeq) == 8);
static_assert (offsetof (IsoSharedBlock, flags) == 12);
static_assert (offsetof (IsoSharedBlock, input) == 16);
static_assert (offsetof (IsoSharedBlock, input[1]) == 0x8010);
static_assert (offsetof (IsoSharedBlock, output) == 0x10010);
static_assert (offsetof (IsoSharedBlock, output[1]) == 0x18010);
static_assert (sizeof (IsoSharedBlock) == 0x20010);
static_assert (offsetof (IsoSharedRegion, reqEvent) == 0x20010);
static_assert (offsetof (IsoSharedRegion, doneEvent) == 0x20014);
static_assert (offsetof (IsoSharedRegion, readyEvent) == 0x20018);
static_assert (offsetof (IsoSharedRegion, audioPriority) == 0x2001c);
static_assert (offsetof (IsoSharedRegion, hostAudioPriority) == 0x20020);
static_assert (std::atomic<uint32_t>::is_always_lock_free && sizeof (std::atomic<uint32_t>) == 4);
static_assert (sizeof (IsoSharedRegion) == 0x20024);

/** In front of every message on the command FIFOs. */
struct IsoFrameHeader
{
    uint32_t code; // an IsoCommand in a request, an IsoStatus in a reply
    uint32_t size; // body bytes that follow
};

static_assert (sizeof (IsoFrameHeader) == 8 && offsetof (IsoFrameHeader, size) == 4);

enum class IsoStatus : uint32_t
{
    ok = 0,   // body: the reply
    error = 1 // body: the error text in UTF-8, no terminator
};

enum class IsoCommand : uint32_t
{
    load = 1,        // f64 rate, i32 block size, i32 unique id, i32 n, n bytes of path
    prepare = 2,     // f64 rate, i32 block size
    getState = 3,    // none
    setState = 4,    // the state bytes
    showEditor = 5,  // none
    closeEditor = 6, // none
    quit = 7,        // none
    getLatency = 8,  // none
    selfTest = 9,    // u32 IsoSelfTestOp, i32 arg
    hostOption = 10  // u32 IsoHostOption, i32 a, optional i32 b
};

enum class IsoSelfTestOp : uint32_t
{
    crash = 1,             // the next processed block aborts the host
    stall = 2,             // the next processed block sleeps arg milliseconds
    setLatency = 3,        // the self-test plug-in reports arg samples of latency
    stallMessageThread = 4 // the host's message thread sleeps arg milliseconds, once
};

enum class IsoHostOption : uint32_t
{
    spaceToHost = 1,  // a != 0: the host's editor windows forward the space key
    targetMonitor = 2 // (b << 32) | (uint32) a: the monitor to centre a new editor window on
};

/** The isolated host's exit codes. Linux keeps only the low 8 bits of an exit status, so the
    two crash codes, 0xDEAD0001 and 0xDEAD0002 where a process has 32 bits, are mapped to 8-bit
    values of their own, clear of 1 to 3 and of the 128 + signal values that shells use:
        0     normal               the message loop ended; scan mode: result written
        1     missingArguments     fewer than two arguments
        2     sharedObjectsMissing the plug-in's process, the shared block or the pipe folder
                                   was not found; scan mode: fewer than three arguments
        3     connectFailed        mapping the block or opening the pipe failed; scan mode:
                                   writing the result failed
        0xD1  unhandledException   a fault (or an exception) in the hosted plug-in (0xDEAD0001)
        0xD2  aborted              the abort signal, also the self-test crash (0xDEAD0002)
    A host that was killed reports no code, only the signal. */
enum class IsoHostExitCode : int
{
    normal = 0,
    missingArguments = 1,
    sharedObjectsMissing = 2,
    connectFailed = 3,
    unhandledException = 0xD1,
    aborted = 0xD2
};

/** The instance id: the plug-in's process id, "_", a per-process counter, "_", a millisecond
    tick, "_", 64 random bits, all decimal. It is part of every object name: the first three
    fields are visible to every user, so only the random one keeps another user from taking
    the names before the plug-in makes them. At most 60 characters. */
std::string makeIsoInstanceId (long processId, int counter, uint64_t tick, uint64_t random);

/** True for a well-formed id (digits and underscores only, 1 to 64 characters): a host must
    check the id it is given before it puts it into a path or an object name. */
bool isValidIsoInstanceId (const std::string& instanceId);

/** The shared-memory name for an instance and suffix: "/hx_isohost_" + id + "_" + suffix. */
std::string buildIsoObjectName (const std::string& instanceId, const std::string& suffix);

/** The file name, inside the private pipe folder, of one direction of the command pipe:
    "hx_isohost_" + id + "_" + suffix ("cmd" for requests, "reply" for replies). */
std::string buildIsoPipeName (const std::string& instanceId, const std::string& suffix);

/** The chunk time-out: 80 % of the chunk's real-time duration, at least 1 ms. */
int isoChunkTimeoutMs (int numSamples, double sampleRate) noexcept;

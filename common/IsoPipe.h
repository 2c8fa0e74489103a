#pragma once

#include "common/platform/PrivateFifo.h"

#include <cstddef>

/** Moving exact byte counts over one direction of the command pipe.

    The deadline is fixed once, at entry (the millisecond counter plus timeoutMs); each read
    or write asks for the bytes still missing with the time left as its own time-out. The
    call fails when no time is left, when the other side has closed its end, or on an error.
    n = 0 succeeds at once. When transferred is given it receives the bytes moved even on
    failure, so that a caller can tell a clean failure (nothing moved) from a torn frame. */
bool readPipeExactly (platform::PrivateFifo& pipe, void* buffer, size_t n, int timeoutMs, size_t* transferred = nullptr);

/** The same for writing. A reader that has gone makes the write fail, never a SIGPIPE. */
bool writePipeExactly (platform::PrivateFifo& pipe, const void* data, size_t n, int timeoutMs, size_t* transferred = nullptr);

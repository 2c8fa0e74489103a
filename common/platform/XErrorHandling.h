#pragma once

namespace platform
{
/** For a console program that opens windows: makes Xlib safe for threads and turns its
    default error handler (which ends the process on the first error, harmless ones included,
    such as a window property a bare display server refuses) into one that ignores errors.
    Call first thing in main(), before any other Xlib call. */
void prepareXlibForConsoleProgram();
} // namespace platform

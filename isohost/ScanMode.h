#pragma once

/** The scan mode: argv[2] names the request file (a plug-in file path), argv[3] the result
    file, which receives a "SCAN" document with one "PLUGIN" element per plug-in type found.
    A crash inside the scanned module ends the process with a crash code and no result file;
    the end of the process that started the scan ends it too (exit code 2, no result file).
    Returns the exit code (IsoHostExitCode). [main thread] */
int runScan (int argc, char** argv);

// Runs a program as a child process with a time limit, its standard input
// from /dev/null and its output collected in files.
#pragma once

#include <string>
#include <vector>

struct BoundedRun {
    bool timedOut = false;  // killed after the time limit
    int signal = 0;         // the signal that ended the child, 0 when it exited
    int exitCode = -1;      // valid when it exited
    long long outSize = 0;  // bytes written to standard output
    std::string out;        // standard output, at most the first 1 MiB
    std::string err;        // standard error, at most the first 1 MiB
};

BoundedRun runBounded(const std::string& program, const std::vector<std::string>& arguments,
                      double timeLimitSeconds);

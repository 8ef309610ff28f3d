// Runs a program as a child process and collects its exit code and output.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with the given arguments (argv[0] is `argv0`, or the program
// path when empty) in `workingDirectory` (the current one when empty).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory = "",
                         const std::string& argv0 = "");

// Runs a shell command and collects what it writes to standard output.
#pragma once

#include <cstdio>
#include <string>

// The command's output; *status receives its wait status (-1 when it could
// not be started).
inline std::string commandOutput(const std::string& command, int* status) {
    std::string text;
    *status = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    *status = pclose(pipe);
    return text;
}

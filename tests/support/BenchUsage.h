// The help of a benchmark program: "--help", "-h" or "-?" anywhere on its
// command line prints its usage to standard output instead of being read as
// one of its arguments.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// True after printing "Usage: <program> <arguments>" and the summary when an
// argument asks for help; main then returns 0 without measuring anything.
inline bool benchUsageRequested(int argc, char** argv, const char* arguments, const char* summary) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
            std::strcmp(argv[i], "-?") == 0) {
            const char* slash = std::strrchr(argv[0], '/');
            std::printf("Usage: %s %s\n%s\n", slash != nullptr ? slash + 1 : argv[0], arguments,
                        summary);
            return true;
        }
    }
    return false;
}

// Makes a benchmark's output directory (and its parents); false, with a
// message on standard error, when it cannot.
inline bool benchOutputDirectory(const std::string& directory) {
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (!made) return true;
    std::fprintf(stderr, "cannot make the output directory %s: %s\n", directory.c_str(),
                 made.message().c_str());
    return false;
}

// The parts of a benchmark's list argument ("dassl,rk4"), split at `separator`.
inline std::vector<std::string> benchSplit(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

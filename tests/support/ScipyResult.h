// Reads result files back with scipy (Debian's /usr/bin/python3), the check
// that is independent of the runtime's own MAT reader.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

// Runs one of the repository's scipy scripts on a file (with extra
// arguments) and splits its output lines into a name and the numbers that
// follow it.
inline std::map<std::string, std::vector<double>> scipyLines(
    const std::string& script, const std::string& file, const std::vector<std::string>& arguments) {
    std::string command =
        "/usr/bin/python3 " + std::string(GRIDSIM_SOURCE_DIR) + "/" + script + " '" + file + "'";
    for (const std::string& a : arguments) command += " '" + a + "'";
    int status = -1;
    const std::string text = commandOutput(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << text;
    std::map<std::string, std::vector<double>> result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        std::vector<double>& values = result[name];
        double v;
        while (fields >> v) values.push_back(v);
    }
    return result;
}

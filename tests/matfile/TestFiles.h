// Small file helpers for the MAT file tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/files/MatFile.h"
#include "tests/support/ChildProcess.h"

namespace matfile_test {

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/gridsim-matfile-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir) path_ = dir;
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            [[maybe_unused]] int rc = std::system(cmd.c_str());
        }
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Appends little-endian values to a byte vector.
inline void putInt(std::vector<uint8_t>& b, int32_t v) {
    uint8_t raw[4];
    std::memcpy(raw, &v, 4);
    b.insert(b.end(), raw, raw + 4);
}

inline void putDouble(std::vector<uint8_t>& b, double v) {
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    b.insert(b.end(), raw, raw + 8);
}

// A header and NUL-terminated name.
inline void putHeader(std::vector<uint8_t>& b, int32_t type, int32_t mrows, int32_t ncols,
                      int32_t imagf, const std::string& name, int32_t namelen = -1) {
    putInt(b, type);
    putInt(b, mrows);
    putInt(b, ncols);
    putInt(b, imagf);
    putInt(b, namelen < 0 ? static_cast<int32_t>(name.size() + 1) : namelen);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
}

// The message of the file error that f throws, or "<no error>".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Runs a python3 script with scipy; returns its exit status, or -1 when no
// such interpreter was found at configure time. Output goes to *output.
inline int runScipyCheck(const std::string& script, const std::string& args, std::string* output) {
    std::string python = GRIDSIM_SCIPY_PYTHON;
    if (python.empty()) return -1;
    std::string cmd = python + " " + std::string(GRIDSIM_SOURCE_DIR) + "/tests/matfile/" + script +
                      " " + args + " 2>&1";
    int status = -1;
    output->append(commandOutput(cmd, &status));
    if (status == -1) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

}  // namespace matfile_test

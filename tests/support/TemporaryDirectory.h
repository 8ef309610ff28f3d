// A directory of its own under /tmp for one test, removed with everything in
// it when the object goes.
#pragma once

#include <stdlib.h>

#include <string>

#include "tests/support/ChildProcess.h"

class TemporaryDirectory {
public:
    // `prefix` names the directory: /tmp/<prefix>XXXXXX. Empty path when it
    // could not be made.
    explicit TemporaryDirectory(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryDirectory() {
        if (path_.empty()) return;
        int status = -1;
        commandOutput("rm -rf '" + path_ + "'", &status);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Damaged settings files (truncations, flipped and random bytes) must end
// with one of the settings file's own exit codes, never with a crash. Each
// case runs in a child process because the applier ends the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "SimFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

std::string fixture() {
    std::ifstream in(std::string(GRIDSIM_SOURCE_DIR) + "/tests/settingsfile/fixtures/complete.sim");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the applier on `contents` in a child process; returns the child's exit
// code, or -signal when it was killed by a signal. An applier that does not
// end within its limit ends the test at once (an exception), as going on
// with the next file could only wait as long again.
int applyInChild(const std::string& contents) {
    TempSimFile file(contents);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        resetSettingsState();
        TestModel model;
        bool verbosity = false;
        applySimulationSettings(file.path(), false, &model.sim, &model.settings, &verbosity);
        std::exit(0);
    }
    if (pid < 0) return -1000;
    // A parse that does not end shows as a kill at the limit, not a hang.
    ForkedChild child(pid);
    bool timedOut = false;
    const int status = child.wait(30, &timedOut);
    if (timedOut) throw std::runtime_error("the applier did not end within 30 s");
    if (status == -1) return -1000;
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

const std::set<int> settingsExitCodes = {0, 11, 31, 101, 103};

TEST(SettingsFileFuzz, TruncatedFiles) {
    const std::string text = fixture();
    ASSERT_GT(text.size(), 1000u);
    EXPECT_EQ(applyInChild(text), 0);
    std::set<int> seen;
    // Every prefix length would be slow; a stride still cuts every element
    // kind and many attributes in the middle.
    for (size_t length = 0; length + 1 < text.size(); length += 97) {
        int code = applyInChild(text.substr(0, length));
        EXPECT_TRUE(settingsExitCodes.count(code)) << "length " << length << " gave " << code;
        seen.insert(code);
    }
    // A truncated document is never well-formed.
    EXPECT_EQ(seen, std::set<int>{11});
}

TEST(SettingsFileFuzz, CorruptedAndRandomBytes) {
    const std::string text = fixture();
    std::mt19937 random(20261231);
    std::uniform_int_distribution<size_t> position(0, text.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 60; ++round) {
        std::string damaged = text;
        int flips = 1 + round % 4;
        for (int i = 0; i < flips; ++i) {
            damaged[position(random)] = static_cast<char>(byte(random));
        }
        int code = applyInChild(damaged);
        EXPECT_TRUE(settingsExitCodes.count(code)) << "round " << round << " gave " << code;
    }
    for (int round = 0; round < 10; ++round) {
        std::string noise(1 + round * 113, '\0');
        for (char& c : noise) {
            c = static_cast<char>(byte(random));
        }
        int code = applyInChild(noise);
        EXPECT_EQ(code, 11) << "round " << round;
    }
}

// Digits and signs spliced into attribute values: numbers that are too long,
// negative or malformed must be refused, not used.
TEST(SettingsFileFuzz, MutatedNumbers) {
    const std::string text = fixture();
    const char* replacements[] = {"-1", "99999999999999999999", "1e999", "0x10",
                                  " ",  "-2147483649"};
    for (const char* attribute : {"index=\"0\"", "index=\"1\"", "id=\"0\"", "outputSteps=\"500\"",
                                  "value=\"1000\"", "value=\"42\""}) {
        std::string key(attribute, std::strchr(attribute, '"') + 1);
        for (const char* replacement : replacements) {
            std::string mutated = text;
            size_t at = mutated.find(attribute);
            ASSERT_NE(at, std::string::npos) << attribute;
            mutated.replace(at, std::strlen(attribute), key + replacement + "\"");
            int code = applyInChild(mutated);
            EXPECT_TRUE(settingsExitCodes.count(code))
                << attribute << " -> " << replacement << " gave " << code;
        }
    }
}

}  // namespace

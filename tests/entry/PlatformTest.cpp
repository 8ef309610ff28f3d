/*
 * Checks the platform helpers for paths, dotted IPv4 text, the working directory and the tick
 * clock by calling them directly. Path and address cases compare fixed inputs with expected
 * answers, while the directory and sleep tests act on the real process. The working directory is
 * shared by the whole process, so the test that changes it also puts it back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "Kernel/c_runtime/Platform.h"

namespace {

TEST(EntryPlatform, PathForms) {
    EXPECT_TRUE(isAbsolutePath("/"));
    EXPECT_TRUE(isAbsolutePath("/tmp/x.mat"));
    EXPECT_FALSE(isAbsolutePath(""));
    EXPECT_FALSE(isAbsolutePath("x.mat"));
    EXPECT_FALSE(isAbsolutePath("./x.mat"));
    EXPECT_FALSE(isAbsolutePath("C:\\x.mat"));
    EXPECT_TRUE(isDirectorySeparator('/'));
    EXPECT_TRUE(isDirectorySeparator('\\'));
    EXPECT_FALSE(isDirectorySeparator(':'));
}

TEST(EntryPlatform, DottedIPv4Addresses) {
    struct Case {
        const char* text;
        bool accepted;
        unsigned char bytes[4];
    };
    const Case cases[] = {
        {"1.2.3.4", true, {1, 2, 3, 4}},
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.254", true, {255, 255, 255, 254}},
        {"10.200.0.99", true, {10, 200, 0, 99}},
        // Only four decimal octets: the shorter, numeric, hexadecimal and
        // octal forms that other parsers take are refused.
        {"10.1", false, {}},
        {"1.2.3", false, {}},
        {"0", false, {}},
        {"4444", false, {}},
        {"2130706433", false, {}},
        {"0x7f.1", false, {}},
        {"0x7f.0.0.1", false, {}},
        {"010.0.0.1", false, {}},
        {"1.2.3.04", false, {}},
        {"localhost", false, {}},
        {"255.255.255.255", false, {}},
        {"1.2.3.4.5", false, {}},
        {"256.1.1.1", false, {}},
        {"1.2.3.1000", false, {}},
        {"1.2.3.x", false, {}},
        {"1..2.3", false, {}},
        {"1.2.3.", false, {}},
        {".1.2.3", false, {}},
        {" 1.2.3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {"+1.2.3.4", false, {}},
        {"1.-2.3.4", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        // The nonzero fill keeps a parser that returns true without storing anything from passing,
        // even for 0.0.0.0.
        uint32_t address = 0xDEADBEEF;
        EXPECT_EQ(parseDottedIPv4(c.text, &address), c.accepted) << c.text;
        if (c.accepted) {
            // Bytes are compared in memory order, first octet at the lowest address, so the check
            // is the same on any host endianness.
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&address);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], c.bytes[i]) << c.text << " byte " << i;
        }
    }
    uint32_t address = 0;
    EXPECT_FALSE(parseDottedIPv4(std::string("1.2.3.4\0junk", 12), &address));
}

TEST(EntryPlatform, WorkingDirectory) {
    std::string start;
    int error = 0;
    ASSERT_TRUE(getWorkingDirectory(&start, &error));
    EXPECT_TRUE(isAbsolutePath(start));
    EXPECT_FALSE(changeWorkingDirectory("/nonexistent/gridsim/dir", &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(systemErrorText(error).empty());
    ASSERT_TRUE(changeWorkingDirectory("/", &error));
    std::string now;
    ASSERT_TRUE(getWorkingDirectory(&now, &error));
    EXPECT_EQ(now, "/");
    ASSERT_TRUE(changeWorkingDirectory(start, &error));
}

TEST(EntryPlatform, SleepAdvancesTheTickCount) {
    const uint32_t before = currentTickCount();
    sleepMilliseconds(5);
    // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFFE to 3 gives 5.
    const uint32_t elapsed = currentTickCount() - before;
    EXPECT_GE(elapsed, 5u);
    sleepMilliseconds(0);
}

}  // namespace

/*
 * Checks conversions of values to text, the memory pool behind them, and trimming of std::string.
 * Conversions receive the address of a pointer to a buffer taken from the pool beforehand. The
 * fixture saves the pool state before each test and restores it afterwards, so strings need no
 * individual release; the trim test uses no pool and runs without the fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kernel/c_runtime/MemoryPool.h"
#include "Kernel/c_runtime/StringServices.h"

namespace {

class FoundationStrings : public testing::Test {
protected:
    void SetUp() override { saved = getMemoryState(); }
    void TearDown() override { restoreMemoryState(saved); }

    // A pool buffer of 400 characters for a conversion result.
    char* buffer() {
        char* out = nullptr;
        allocString(&out, 400);
        return out;
    }

    MemoryState saved{};
};

TEST_F(FoundationStrings, Conversions) {
    char* out = buffer();
    // Width, left-justify flag and significant digits follow the value: width 6 puts three spaces
    // before the three characters of 1.5.
    realToModelicaString(&out, 1.5, 6, false, 6);
    EXPECT_STREQ(out, "   1.5");
    realToModelicaString(&out, 1.5, 6, true, 6);
    EXPECT_STREQ(out, "1.5   ");
    realToModelicaString(&out, 1.0 / 3.0, 0, false, 3);
    EXPECT_STREQ(out, "0.333");
    integerToModelicaString(&out, -7, 0, false);
    EXPECT_STREQ(out, "-7");
    integerToModelicaString(&out, 42, 4, true);
    EXPECT_STREQ(out, "42  ");
    // This is 2^53 + 1, which a double cannot hold; a detour through double would change the last
    // digit.
    integerToModelicaString(&out, 9007199254740993LL, 0, false);
    EXPECT_STREQ(out, "9007199254740993");
    booleanToModelicaString(&out, true);
    EXPECT_STREQ(out, "true");
    booleanToModelicaString(&out, false);
    EXPECT_STREQ(out, "false");
    stringToModelicaString(&out, "ab", 4, false);
    EXPECT_STREQ(out, "  ab");
    stringToModelicaString(&out, "ab", 4, true);
    EXPECT_STREQ(out, "ab  ");
    const char* names[] = {"low", "high"};
    // Enumeration values count from 1, so value 1 selects names[0].
    enumToModelicaString(&out, 1, names);
    EXPECT_STREQ(out, "low");
    // The format is passed without its percent sign.
    formatRealString(&out, 2.5, "08.3f");
    EXPECT_STREQ(out, "0002.500");
    formatIntegerString(&out, 255, "x");
    EXPECT_STREQ(out, "ff");
    // The 64-bit value is printed whole, with or without a length modifier.
    formatIntegerString(&out, 1099511627776LL, "d");
    EXPECT_STREQ(out, "1099511627776");
    // Sign and 13 digits take 14 characters, so width 15 adds one space.
    formatIntegerString(&out, -1099511627776LL, "+15lld");
    EXPECT_STREQ(out, " -1099511627776");
    formatStringString(&out, "abc", "-5s");
    EXPECT_STREQ(out, "abc  ");
}

TEST_F(FoundationStrings, PoolCopiesAndRelease) {
    const MemoryState before = getMemoryState();
    char* s = nullptr;
    allocString(&s, 5);
    copyString(&s, "hello");
    releaseString(&s);
    // The string was the latest allocation, so releasing it moves the pool position back to where
    // it was.
    EXPECT_EQ(getMemoryState().character, before.character);

    char* copy = nullptr;
    const char* after = copyToPool(&copy, "abc");
    EXPECT_STREQ(copy, "abc");
    // The result points just past the terminating null: three characters plus one.
    EXPECT_EQ(after, copy + 4);
    char* dup = nullptr;
    duplicateString("xyz", &dup);
    EXPECT_STREQ(dup, "xyz");
    EXPECT_NE(dup, copy);

    char* joined = nullptr;
    // The target must have room for both texts first, here 3 + 3 characters.
    allocString(&joined, 6);
    concatStrings(&joined, "abc", "def");
    EXPECT_STREQ(joined, "abcdef");
    EXPECT_EQ(textLength(joined), 6u);
}

TEST_F(FoundationStrings, ProcessSwitches) {
    EXPECT_FALSE(inSandboxMode());
    EXPECT_TRUE(isNonNull(this));
    EXPECT_FALSE(isNonNull(nullptr));
}

TEST(FoundationTrim, LeadingTrailingAndBoth) {
    struct Case {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    };
    const Case cases[] = {
        {" \tab c\t ", "ab c\t ", " \tab c", "ab c"},
        {"abc", "abc", "abc", "abc"},
        {" \t \t", "", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        // Trimming works in place, so each variant needs its own copy.
        std::string left = c.text, right = c.text, both = c.text;
        trimLeft(left, " \t");
        trimRight(right, " \t");
        trim(both, " \t");
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(both, c.both);
    }
    // Every byte value can be in the set.
    std::string text = "\xff\x80x\xff";
    // Where char is signed these bytes are negative, so they must not index a table directly.
    trim(text, "\xff\x80");
    EXPECT_EQ(text, "x");
}

}  // namespace

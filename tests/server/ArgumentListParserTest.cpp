// The brace lists of the text commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/server/ArgumentListParser.h"
#include "runtime/server/CommandInterpreter.h"

namespace {

TEST(ArgumentListParser, ListsAndItems) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> items;
    };
    // Items are compared as text: strings lose their quotes, numbers and booleans stay as written.
    // Blanks around items and text behind the closing brace are ignored.
    const Case cases[] = {
        {"{}", true, {}},
        {" \t{ \n} trailing text", true, {}},
        {R"({"x", 1.5, true, false})", true, {"x", "1.5", "true", "false"}},
        {R"( { "a" ,-2e-3 , "b c" } )", true, {"a", "-2e-3", "b c"}},
        // Numbers are not validated; a lone minus sign is one.
        {"{1.2.3, -, 1e}", true, {"1.2.3", "-", "1e"}},
        // Escapes stay as written; a backslash keeps the quote in the string.
        {R"({"a\"b", "c\\"})", true, {R"(a\"b)", R"(c\\)"}},
        {R"({"x",})", false, {}},
        {"{,1}", false, {}},
        {"{1 2}", false, {}},
        {"{{1}}", false, {}},
        {"{1,", false, {}},
        {"{1", false, {}},  // a number must be followed by something
        {R"({"open)", false, {}},
        {R"({"x\)", false, {}},
        {"{True}", false, {}},
        {"{tru}", false, {}},
        {"{x}", false, {}},
        {"", false, {}},
        {"1}", false, {}},
    };
    for (const Case& c : cases) {
        ArgumentListParser parser;
        EXPECT_EQ(parser.parse(c.text), c.ok) << c.text;
        // After a failure the items are not empty but hold what was read so far, which the next
        // test covers.
        if (c.ok) {
            EXPECT_EQ(parser.items(), c.items) << c.text;
        }
    }
}

// The trailing comma is found only after "a" and 2 were stored. A caller must therefore look at
// the result of parse before it uses the items.
TEST(ArgumentListParser, FailureKeepsTheItemsReadSoFar) {
    ArgumentListParser parser;
    EXPECT_FALSE(parser.parse(R"({"a", 2, })"));
    EXPECT_EQ(parser.items(), (std::vector<std::string>{"a", "2"}));
}

// The arguments run from the first opening parenthesis to the last closing one, so inner pairs
// stay: "f(a(b)c)" gives "a(b)c". Without a closing one behind the opening one they reach to the
// end of the text.
TEST(CommandInterpreter, ArgumentsBetweenTheOuterParentheses) {
    const struct {
        const char* command;
        const char* arguments;
    } cases[] = {
        {"getVariableValues({\"x\"})", "{\"x\"}"},
        {"f(a(b)c)", "a(b)c"},
        {"f()", ""},
        {"f(", ""},
        {"f)", ""},
        {")f(abc", "abc"},  // the closing one before the opening one
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandInterpreter::extract_arguments(c.command), c.arguments) << c.command;
}

// Six significant digits are kept, so values may lose precision: 123456.7 is written as 123457.
// The sign of a negative zero stays.
TEST(CommandInterpreter, NumbersAsTheDefaultStreamWritesThem) {
    std::ostringstream reply;
    CommandInterpreter::write_double_list(reply, {0.1, 1.5e-05, 123456.7, 1e6, -0.0, 2.0 / 3.0});
    EXPECT_EQ(reply.str(), "{0.1, 1.5e-05, 123457, 1e+06, -0, 0.666667}");
}

}  // namespace

/*
 * Looks up types by their text in a shared registry and checks what the returned objects do:
 * describe themselves through predicates, parse a text into a double, and turn a value back into
 * text. A failed lookup returns null and leaves its reason in last_error, which is therefore read
 * right after the lookup that set it. Enumerations are built from their own text, so their tests
 * cover the syntax as well. The identifier scanners, which move a cursor through a string, are
 * tested on their own at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kernel/c_runtime/ModelicaTypes.h"
#include "tests/foundation/TestSupport.h"

namespace {

ModelicaTypeRegistry& registry() {
    return modelicaTypeRegistry;
}

TEST(FoundationTypes, SingletonsAndTheirPredicates) {
    struct {
        const char* text;
        int id;
        // Numeric does not mean that a text can be parsed: Clock is numeric here, yet its
        // parse_value fails in a later test.
        bool numeric, real, discrete;
    } table[] = {{"Real", 0, true, true, false},     {"Integer", 1, true, false, true},
                 {"Boolean", 2, false, false, true}, {"__Vantrel_Ternary", 3, false, false, true},
                 {"String", 4, false, false, true},  {"Clock", 5, true, false, true}};
    for (const auto& row : table) {
        ModelicaPrimitiveType* t = registry().find_type(row.text);
        ASSERT_NE(t, nullptr) << row.text;
        // A repeated lookup must give the same object, so types can be compared by pointer.
        EXPECT_EQ(t, registry().find_type(row.text));
        EXPECT_EQ(t->name, row.text);
        EXPECT_EQ(t->type_id(), row.id);
        EXPECT_EQ(t->is_numeric(), row.numeric) << row.text;
        EXPECT_EQ(t->is_real(), row.real) << row.text;
        EXPECT_EQ(t->is_discrete(), row.discrete) << row.text;
    }
    EXPECT_EQ(registry().find_type("Clock"), registry().clock_type);
    // Names are case-sensitive, so "real" is unknown.
    EXPECT_EQ(registry().find_type("real"), nullptr);
    EXPECT_EQ(registry().last_error, "Unrecognized primitive Modelica type: real");
}

TEST(FoundationTypes, EnumerationTextsAreRegisteredPerText) {
    ModelicaPrimitiveType* spaced = registry().find_type("enumeration(a, b)");
    ModelicaPrimitiveType* tight = registry().find_type("enumeration(a,b)");
    ASSERT_NE(spaced, nullptr);
    ASSERT_NE(tight, nullptr);
    // The exact text is the key: one blank more makes a second object, although both hold the same
    // enumerators.
    EXPECT_NE(spaced, tight);
    EXPECT_EQ(registry().find_type("enumeration(a, b)"), spaced);
    EXPECT_EQ(static_cast<ModelicaEnumType*>(spaced)->enumerators,
              static_cast<ModelicaEnumType*>(tight)->enumerators);
    // Id 6 follows the built-in ids 0 to 5.
    EXPECT_EQ(spaced->type_id(), 6);
}

TEST(FoundationTypes, MalformedEnumerations) {
    // Each message ends with the whole input. Enumerators are numbered from 1 and an empty one
    // counts, so "(a,)" fails at number 2. A blank may stand before an enumerator, as in "(a, b)",
    // but a tab may not.
    struct {
        const char* text;
        const char* error;
    } table[] = {
        {"enumeration", "Unrecognized primitive Modelica type: enumeration"},
        {"enumeration(a", "Malformed enumeration (lacks closing parenthesis): enumeration(a"},
        {"enumeration(a) ",
         "Malformed enumeration (expected closing parenthesis to be at end of string): "
         "enumeration(a) "},
        {"enumeration(a b)",
         "Malformed enumeration (expected ',' following enumerator 'a'): enumeration(a b)"},
        {"enumeration()",
         "Malformed enumeration (enumerator number 1 does not conform to Modelica identifier): "
         "enumeration()"},
        {"enumeration(a,)",
         "Malformed enumeration (enumerator number 2 does not conform to Modelica identifier): "
         "enumeration(a,)"},
        {"enumeration('')",
         "Malformed enumeration (enumerator number 1 does not conform to Modelica identifier): "
         "enumeration('')"},
        {"enumeration(a,\tb)",
         "Malformed enumeration (enumerator number 2 does not conform to Modelica identifier): "
         "enumeration(a,\tb)"},
        {"enumeration('a`b')",
         "Malformed enumeration (enumerator number 1 does not conform to Modelica identifier): "
         "enumeration('a`b')"},
        {"enumeration('\"a')",
         "Malformed enumeration (enumerator number 1 does not conform to Modelica identifier): "
         "enumeration('\"a')"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(registry().find_type(row.text), nullptr) << row.text;
        EXPECT_EQ(registry().last_error, row.error);
    }
    // Failed lookups return null, not this placeholder object, which itself counts as valid.
    EXPECT_EQ(registry().malformed_enumeration_type->name, "<Malformed enumeration>");
    EXPECT_TRUE(registry().malformed_enumeration_type->valid);
}

TEST(FoundationTypes, QuotedEnumeratorsKeepTheirQuotes) {
    // Without the C++ escapes the second name reads 'a\'b': the escaped quote belongs to the name
    // and does not end it. The blank before the closing parenthesis is not part of _z1.
    ModelicaEnumType e("enumeration('x y', 'a\\'b', 'q\"', _z1 )");
    ASSERT_TRUE(e.valid) << e.error_text;
    EXPECT_EQ(e.enumerators, (std::vector<std::string>{"'x y'", "'a\\'b'", "'q\"'", "_z1"}));
    int64_t position = 0;
    EXPECT_TRUE(e.find_enumerator("'a\\'b'", &position));
    // Positions count from 1, so the second name gives 2.
    EXPECT_EQ(position, 2);
    // This search goes by name only; reading "2" as a number is left to parse_value.
    EXPECT_FALSE(e.find_enumerator("2", &position));

    ModelicaEnumType repeated("enumeration(a, b, a)");
    ASSERT_TRUE(repeated.valid);
    EXPECT_EQ(repeated.enumerators.size(), 3u);
    EXPECT_TRUE(repeated.find_enumerator("a", &position));
    // A repeated name is accepted, and the search finds its last position, 3 rather than 1.
    EXPECT_EQ(position, 3);
}

// One text to parse with one type; value is compared only when ok is true.
struct ParseCase {
    const char* type;
    const char* text;
    bool ok;
    double value;
};

TEST(FoundationTypes, ParseValues) {
    // Integer stops at 2^53 = 9007199254740992 on either side, because beyond it a double can no
    // longer hold every integer; one more is refused. For Real and Integer a leading blank is
    // accepted and an empty text gives 0, while Real refuses a trailing blank. The ternary type
    // maps its three texts to -1, 0 and 1. An enumeration takes a name or a number, and the number
    // is not checked against the enumerators: 7 passes with only two of them.
    const ParseCase table[] = {
        {"Real", "1.5e3", true, 1500.0},
        {"Real", " -2", true, -2.0},
        {"Real", "", true, 0.0},
        {"Real", "1.0 ", false, 0},
        {"Real", "abc", false, 0},
        {"Integer", "9007199254740992", true, 9007199254740992.0},
        {"Integer", "-9007199254740992", true, -9007199254740992.0},
        {"Integer", "9007199254740993", false, 0},
        {"Integer", "99999999999999999999", false, 0},
        {"Integer", "1.0", false, 0},
        {"Integer", " 12", true, 12.0},
        {"Integer", "", true, 0.0},
        {"Boolean", "false", true, 0.0},
        {"Boolean", "true", true, 1.0},
        {"Boolean", "TRUE", false, 0},
        {"Boolean", "1", false, 0},
        {"Boolean", "true ", false, 0},
        {"__Vantrel_Ternary", "false", true, -1.0},
        {"__Vantrel_Ternary", "__Vantrel_unknown", true, 0.0},
        {"__Vantrel_Ternary", "true", true, 1.0},
        {"__Vantrel_Ternary", "unknown", false, 0},
        {"enumeration(low, high)", "high", true, 2.0},
        {"enumeration(low, high)", "2", true, 2.0},
        {"enumeration(low, high)", "7", true, 7.0},
        {"enumeration(low, high)", "HIGH", false, 0},
        // A number is read as a 32-bit value: beyond it, the nearest bound.
        {"enumeration(low, high)", "99999999999", true, 2147483647.0},
        {"enumeration(low, high)", "-99999999999", true, -2147483648.0},
    };
    for (const ParseCase& row : table) {
        ModelicaPrimitiveType* t = registry().find_type(row.type);
        ASSERT_NE(t, nullptr);
        // No row expects -99, so a failed parse that still wrote to the output would be noticed.
        double value = -99.0;
        EXPECT_EQ(t->parse_value(row.text, &value), row.ok) << row.type << " '" << row.text << "'";
        if (row.ok) {
            EXPECT_EQ(value, row.value) << row.type << " '" << row.text << "'";
            // With a null output the call only tells whether the text can be parsed.
            EXPECT_TRUE(t->parse_value(row.text, nullptr));
        } else {
            EXPECT_EQ(value, -99.0);
        }
    }
}

TEST(FoundationTypes, TypesWithoutNumericFormReportOnStderr) {
    for (const char* type : {"String", "Clock"}) {
        double value = -1;
        CapturedOutput c = captureOutput(
            [&] { EXPECT_FALSE(registry().find_type(type)->parse_value("x", &value)); });
        EXPECT_EQ(c.err, std::string("Internal error: Attempt to interpret string as ") + type +
                             " numeric value, but such conversion is not possible: x\n");
        // The failure must leave the caller's value as it was.
        EXPECT_EQ(value, -1);
    }
}

TEST(FoundationTypes, ValueTexts) {
    const char* text = "untouched";
    EXPECT_TRUE(registry().boolean_type->value_text(1, &text));
    EXPECT_STREQ(text, "true");
    // A value without a text still returns true but sets the pointer to null. False means that the
    // type has no value texts at all, as for Real below, and leaves the pointer alone.
    EXPECT_TRUE(registry().boolean_type->value_text(2, &text));
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(registry().ternary_type->value_text(-1, &text));
    EXPECT_STREQ(text, "false");
    EXPECT_TRUE(registry().ternary_type->value_text(0, &text));
    EXPECT_STREQ(text, "__Vantrel_unknown");
    ModelicaPrimitiveType* e = registry().find_type("enumeration(low, high)");
    EXPECT_TRUE(e->value_text(1, &text));
    EXPECT_STREQ(text, "low");
    // Only positions 1 and 2 exist, so 0 and 3 test both edges.
    EXPECT_TRUE(e->value_text(0, &text));
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(e->value_text(3, &text));
    EXPECT_EQ(text, nullptr);
    text = "untouched";
    EXPECT_FALSE(registry().real_type->value_text(0, &text));
    EXPECT_STREQ(text, "untouched");
}

TEST(FoundationTypes, IdentifierScanners) {
    const char* s = "abc_1 rest";
    const char* cursor = s;
    EXPECT_EQ(scanModelicaIdentifier(&cursor), s);
    // On success the start is returned and the cursor stands just behind the identifier, here on
    // the blank after 5 characters.
    EXPECT_EQ(cursor, s + 5);

    const char* bad = "1abc";
    cursor = bad;
    // A digit cannot begin a name, and the cursor stays at the start.
    EXPECT_EQ(scanModelicaName(&cursor), nullptr);
    EXPECT_EQ(cursor, bad);

    const char* quoted = "'a b' x";
    cursor = quoted;
    EXPECT_EQ(scanModelicaName(&cursor), quoted);
    // Both quotes belong to the name, so 'a b' moves the cursor by 5.
    EXPECT_EQ(cursor, quoted + 5);

    const char* open = "'abc";
    cursor = open;
    // Unlike the failed scan of "1abc", a failed quoted scan leaves the cursor where it stopped,
    // so callers that want to try again must keep the start themselves.
    EXPECT_EQ(scanModelicaQuotedIdentifier(&cursor), nullptr);
    EXPECT_EQ(cursor, open + 4);  // stopped at the terminator

    const char* lone = "'a\\xb'";
    cursor = lone;
    EXPECT_EQ(scanModelicaQuotedIdentifier(&cursor), nullptr);
    // The cursor stops on the backslash at index 2, because \x is not an accepted escape.
    EXPECT_EQ(cursor, lone + 2);
}

}  // namespace

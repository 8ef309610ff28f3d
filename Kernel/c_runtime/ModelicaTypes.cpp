/*
 * Turns the type texts of Modelica primitives into type objects, which convert value texts to
 * doubles and codes back to names. find_type looks in the registry's map first; an unknown text
 * starting with "enumeration(" is parsed by ModelicaEnumType, which walks its list with the
 * identifier scanners, and is entered in the map if valid. A failed lookup returns null and leaves
 * the reason in last_error. The base class supplies defaults that the concrete types override
 * where they differ. The registry owns the type objects, so callers must not delete them.
 */
#include "Kernel/c_runtime/ModelicaTypes.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Built during static initialisation, so static initialisers in other source files cannot count on
// finding it ready.
ModelicaTypeRegistry modelicaTypeRegistry;

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Characters allowed unescaped inside a quoted identifier (apart from the
// double quote, which is allowed anywhere but first).
bool isQuotedChar(char c) {
    if (isLetter(c) || isDigit(c) || c == ' ') {
        return true;
    }
    // strchr also finds the terminating zero of its list, so '\0' is excluded; otherwise the
    // scanner would walk past the end of an unclosed name.
    return std::strchr("!#$%&()*+,-./:;<=>?@[]^_{|}~", c) != nullptr && c != '\0';
}

bool isEscapedChar(char c) {
    return c != '\0' && std::strchr("'\"?\\abfnrtv", c) != nullptr;
}

void skipBlanks(const char** cursor) {
    while (**cursor == ' ') {
        ++*cursor;
    }
}

// The named values of the coded types.
struct CodedValue {
    const char* name;
    int64_t code;
};

const CodedValue kBooleanCodes[] = {{"false", 0}, {"true", 1}};
// The same word has another code here than in kBooleanCodes: "false" is -1, not 0, because 0
// stands for the unknown value.
const CodedValue kTernaryCodes[] = {{"false", -1}, {"__Vantrel_unknown", 0}, {"true", 1}};

// Exact, case-sensitive match of the whole text against the names.
bool parseCoded(const CodedValue* codes, size_t n, const char* text, double* out) {
    for (size_t i = 0; text != nullptr && i < n; ++i) {
        if (std::strcmp(text, codes[i].name) == 0) {
            if (out != nullptr) {
                *out = static_cast<double>(codes[i].code);
            }
            return true;
        }
    }
    return false;
}

const char* codeName(const CodedValue* codes, size_t n, int64_t code) {
    for (size_t i = 0; i < n; ++i) {
        if (codes[i].code == code) {
            return codes[i].name;
        }
    }
    return nullptr;
}

// Whether the whole text was consumed by a numeric conversion.
bool consumed(const char* end) {
    return *end == '\0';
}

}  // namespace

// On success the token runs from the returned start up to the moved cursor, without a terminator
// of its own; on failure the cursor stays where it was.
const char* scanModelicaIdentifier(const char** cursor) {
    const char* start = *cursor;
    if (!(isLetter(*start) || *start == '_')) {
        return nullptr;
    }
    const char* p = start + 1;
    while (isLetter(*p) || isDigit(*p) || *p == '_') {
        ++p;
    }
    *cursor = p;
    return start;
}

// The token keeps its quotes and escapes. On failure the cursor is left at the character where
// scanning stopped. Example: 'a\'b' is one token of six characters, since the escaped quote is
// skipped as a pair.
const char* scanModelicaQuotedIdentifier(const char** cursor) {
    const char* start = *cursor;
    if (*start != '\'') {
        return nullptr;
    }
    const char* p = start + 1;
    bool first = true;
    for (;;) {
        const char c = *p;
        if (c == '\'') {
            if (first) {
                *cursor = p;  // an empty '' pair
                return nullptr;
            }
            *cursor = p + 1;
            return start;
        }
        if (c == '\\') {
            // If the text ends after the backslash, p[1] is the terminator, which isEscapedChar
            // refuses, so the step of two cannot jump over the end.
            if (!isEscapedChar(p[1])) {
                *cursor = p;
                return nullptr;
            }
            p += 2;
        } else if (isQuotedChar(c) || (c == '"' && !first)) {
            ++p;
        } else {
            // Backquote, control character, leading double quote or the end
            // of the text without a closing quote.
            *cursor = p;
            return nullptr;
        }
        first = false;
    }
}

const char* scanModelicaName(const char** cursor) {
    if (**cursor == '\'') {
        return scanModelicaQuotedIdentifier(cursor);
    }
    return scanModelicaIdentifier(cursor);
}

// ---------------------------------------------------------------------------
// Base type
// ---------------------------------------------------------------------------

ModelicaPrimitiveType::ModelicaPrimitiveType(const std::string& name) : name(name) {}

ModelicaPrimitiveType::~ModelicaPrimitiveType() = default;

bool ModelicaPrimitiveType::parse_value(const char* text, double*) const {
    fprintf(stderr,
            "Internal error: Attempt to interpret string as %s numeric value, but such "
            "conversion is not possible: %s\n",
            name.c_str(), text != nullptr ? text : "");
    return false;
}

// False means the type has no coded values at all. The coded types return true even for an unknown
// code and then set `*out` to null, so callers need to check both.
bool ModelicaPrimitiveType::value_text(int64_t, const char**) const {
    return false;
}

// Independent of parse_value: Boolean, Ternary and enumerations convert text yet keep this false.
bool ModelicaPrimitiveType::is_numeric() const {
    return false;
}

bool ModelicaPrimitiveType::is_real() const {
    return false;
}

bool ModelicaPrimitiveType::is_discrete() const {
    return true;
}

// ---------------------------------------------------------------------------
// Real
// ---------------------------------------------------------------------------

ModelicaRealType::ModelicaRealType() : ModelicaPrimitiveType("Real") {}

int ModelicaRealType::type_id() const {
    return MODELICA_TYPE_REAL;
}

bool ModelicaRealType::parse_value(const char* text, double* out) const {
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (!consumed(end)) {
        return false;
    }
    if (out != nullptr) {
        *out = value;
    }
    return true;
}

bool ModelicaRealType::is_numeric() const {
    return true;
}

bool ModelicaRealType::is_real() const {
    return true;
}

bool ModelicaRealType::is_discrete() const {
    return false;
}

// ---------------------------------------------------------------------------
// Integer
// ---------------------------------------------------------------------------

ModelicaIntegerType::ModelicaIntegerType()
    : ModelicaPrimitiveType("Integer"), min_value(-9007199254740992LL),
      max_value(9007199254740992LL) {}

int ModelicaIntegerType::type_id() const {
    return MODELICA_TYPE_INTEGER;
}

// The default limits of plus and minus 2^53 bound the range in which a double holds each integer
// exactly, so the cast loses nothing; 9007199254740993 is refused. "1.5" fails too, as strtoll
// stops at the point.
bool ModelicaIntegerType::parse_value(const char* text, double* out) const {
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    // strtoll does not clear errno on success, so a stale ERANGE would refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (!consumed(end) || errno == ERANGE || value < min_value || value > max_value) {
        return false;
    }
    if (out != nullptr) {
        *out = static_cast<double>(value);
    }
    return true;
}

bool ModelicaIntegerType::is_numeric() const {
    return true;
}

// ---------------------------------------------------------------------------
// Boolean and Ternary
// ---------------------------------------------------------------------------

ModelicaBooleanType::ModelicaBooleanType() : ModelicaPrimitiveType("Boolean") {}

int ModelicaBooleanType::type_id() const {
    return MODELICA_TYPE_BOOLEAN;
}

bool ModelicaBooleanType::parse_value(const char* text, double* out) const {
    return parseCoded(kBooleanCodes, 2, text, out);
}

bool ModelicaBooleanType::value_text(int64_t code, const char** out) const {
    *out = codeName(kBooleanCodes, 2, code);
    return true;
}

ModelicaTernaryType::ModelicaTernaryType() : ModelicaPrimitiveType("__Vantrel_Ternary") {}

int ModelicaTernaryType::type_id() const {
    return MODELICA_TYPE_TERNARY;
}

bool ModelicaTernaryType::parse_value(const char* text, double* out) const {
    return parseCoded(kTernaryCodes, 3, text, out);
}

bool ModelicaTernaryType::value_text(int64_t code, const char** out) const {
    *out = codeName(kTernaryCodes, 3, code);
    return true;
}

// ---------------------------------------------------------------------------
// String and Clock
// ---------------------------------------------------------------------------

ModelicaStringType::ModelicaStringType() : ModelicaPrimitiveType("String") {}

int ModelicaStringType::type_id() const {
    return MODELICA_TYPE_STRING;
}

ModelicaClockType::ModelicaClockType() : ModelicaPrimitiveType("Clock") {}

int ModelicaClockType::type_id() const {
    return MODELICA_TYPE_CLOCK;
}

bool ModelicaClockType::is_numeric() const {
    return true;
}

// ---------------------------------------------------------------------------
// Enumeration
// ---------------------------------------------------------------------------

ModelicaEnumType::ModelicaEnumType()
    : ModelicaPrimitiveType("<Malformed enumeration>"), valid(true) {}

// Reads the list between the first '(' and the last ')', so a quoted enumerator may contain
// parentheses. `valid` turns true only when the whole list was consumed; the other exits set
// error_text. For "enumeration(low, high)" open is 11, begin 12 and close 21, so list is "low,
// high" and the positions are low = 1 and high = 2.
ModelicaEnumType::ModelicaEnumType(const std::string& text)
    : ModelicaPrimitiveType(text), valid(false) {
    const size_t open = text.find('(');
    if (open == std::string::npos) {
        error_text = "lacks opening parenthesis";
        return;
    }
    size_t begin = open + 1;
    while (begin < text.size() && text[begin] == ' ') {
        ++begin;
    }
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close < begin) {
        error_text = "lacks closing parenthesis";
        return;
    }
    if (close + 1 != text.size()) {
        error_text = "expected closing parenthesis to be at end of string";
        return;
    }
    const std::string list = text.substr(begin, close - begin);
    const char* cursor = list.c_str();
    // An empty list fails at number 1, and a trailing comma as in "a," at number 2, because a name
    // is required after each comma.
    for (size_t number = 1;; ++number) {
        const char* start = scanModelicaName(&cursor);
        if (start == nullptr) {
            error_text = "enumerator number " + std::to_string(number) +
                         " does not conform to Modelica identifier";
            return;
        }
        const std::string enumerator(start, static_cast<size_t>(cursor - start));
        enumerators.push_back(enumerator);
        // Read after push_back, so the size is the 1-based position of the new enumerator.
        indices[enumerator] = enumerators.size();
        skipBlanks(&cursor);
        if (*cursor == '\0') {
            valid = true;
            return;
        }
        if (*cursor != ',') {
            error_text = "expected ',' following enumerator '" + enumerator + "'";
            return;
        }
        ++cursor;
        skipBlanks(&cursor);
    }
}

int ModelicaEnumType::type_id() const {
    return MODELICA_TYPE_ENUM;
}

// A whole number is tried before the names and is not checked against the enumerators: "7" gives 7
// even if there are two. Other text must match an enumerator exactly, quotes included.
bool ModelicaEnumType::parse_value(const char* text, double* out) const {
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    if (consumed(end)) {
        // The number is taken as it stands, within the 32-bit range.
        if (number > INT32_MAX) {
            number = INT32_MAX;
        } else if (number < INT32_MIN) {
            number = INT32_MIN;
        }
        if (out != nullptr) {
            *out = static_cast<double>(number);
        }
        return true;
    }
    int64_t position = 0;
    if (!find_enumerator(text, &position)) {
        return false;
    }
    if (out != nullptr) {
        *out = static_cast<double>(position);
    }
    return true;
}

// Codes are 1-based: 1 gives enumerators[0], while 0 or a code past the last gives null. Testing
// for >= 1 first keeps a negative code from being cast to a large unsigned one. The pointer lasts
// no longer than this type object.
bool ModelicaEnumType::value_text(int64_t code, const char** out) const {
    if (code >= 1 && static_cast<uint64_t>(code) <= enumerators.size()) {
        *out = enumerators[static_cast<size_t>(code - 1)].c_str();
    } else {
        *out = nullptr;
    }
    return true;
}

bool ModelicaEnumType::find_enumerator(const std::string& enumeratorName, int64_t* out) const {
    const auto it = indices.find(enumeratorName);
    if (it == indices.end()) {
        return false;
    }
    *out = static_cast<int64_t>(it->second);
    return true;
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------

ModelicaTypeRegistry::ModelicaTypeRegistry()
    : real_type(new ModelicaRealType()), boolean_type(new ModelicaBooleanType()),
      ternary_type(new ModelicaTernaryType()), integer_type(new ModelicaIntegerType()),
      string_type(new ModelicaStringType()), clock_type(new ModelicaClockType()),
      malformed_enumeration_type(new ModelicaEnumType()) {
    // malformed_enumeration_type is kept out of the map, so the destructor deletes it separately.
    add_type(real_type);
    add_type(boolean_type);
    add_type(ternary_type);
    add_type(integer_type);
    add_type(string_type);
    add_type(clock_type);
}

ModelicaTypeRegistry::~ModelicaTypeRegistry() {
    ModelicaPrimitiveType* singletons[] = {real_type,    boolean_type, ternary_type,
                                           integer_type, string_type,  clock_type};
    for (auto& entry : types) {
        // A singleton still in the map is struck from the local list before its entry is deleted;
        // otherwise the last loop would delete it twice.
        for (ModelicaPrimitiveType*& s : singletons) {
            if (s == entry.second) {
                s = nullptr;
            }
        }
        delete entry.second;
    }
    types.clear();
    // Singletons that a later add_type displaced from the map.
    for (ModelicaPrimitiveType* s : singletons) {
        delete s;
    }
    delete malformed_enumeration_type;
}

static bool isSingleton(const ModelicaTypeRegistry& registry, const ModelicaPrimitiveType* type) {
    return type == registry.real_type || type == registry.boolean_type ||
           type == registry.ternary_type || type == registry.integer_type ||
           type == registry.string_type || type == registry.clock_type;
}

// The key is the type's name, which for an enumeration is its full text. A displaced singleton is
// not deleted here, because real_type and its siblings still point to it; the destructor does
// that. A displaced enumeration is deleted, so earlier pointers to it dangle.
void ModelicaTypeRegistry::add_type(ModelicaPrimitiveType* type) {
    ModelicaPrimitiveType*& slot = types[type->name];
    if (slot != nullptr && slot != type && !isSingleton(*this, slot)) {
        delete slot;
    }
    slot = type;
}

// The match is on exact text: "enumeration(a,b)" and "enumeration(a, b)" become two types, while
// repeating one text returns the object already in the map.
ModelicaPrimitiveType* ModelicaTypeRegistry::find_type(const std::string& text) {
    const auto it = types.find(text);
    if (it != types.end()) {
        return it->second;
    }
    if (text.size() >= 12 && text.compare(0, 12, "enumeration(") == 0) {
        ModelicaEnumType* type = new ModelicaEnumType(text);
        if (type->valid) {
            add_type(type);
            return type;
        }
        // The message is built before the delete because it reads error_text from the type.
        last_error = "Malformed enumeration (" + type->error_text + "): " + text;
        delete type;
        return nullptr;
    }
    last_error = "Unrecognized primitive Modelica type: " + text;
    return nullptr;
}

/*
 * Splits the text of a brace list into item texts, one token at a time and without copying the
 * text first. parse resets the state left by an earlier call, checks the opening brace and leaves
 * the rest to parse_items, which expects items and commas in turn. Each step calls next_token,
 * which moves position forward and leaves its result in tokenKind and tokenText. Text after the
 * closing brace is not looked at.
 */
#include "runtime/server/ArgumentListParser.h"

#include <cstring>

namespace {

// The C library's white space in the C locale.
bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strchr also finds the null that ends the literal, so a null character has to be ruled out
// separately.
bool isNumberCharacter(char c) {
    return std::strchr("0123456789.eE-+", c) != nullptr && c != '\0';
}

}  // namespace

bool ArgumentListParser::parse(std::string_view listText) {
    text = listText;
    position = 0;
    end = text.size();
    itemList.clear();
    tooMany = false;
    skip_whitespace();
    if (!next_token() || tokenKind != TOKEN_OPEN) return false;
    return parse_items(&itemList);
}

// An empty list {} succeeds; {1,} fails, because the brace after the comma is no item.
bool ArgumentListParser::parse_items(std::vector<std::string>* list) {
    if (!next_token()) return false;
    if (tokenKind == TOKEN_CLOSE) return true;
    for (;;) {
        if (tokenKind != TOKEN_STRING && tokenKind != TOKEN_NUMBER && tokenKind != TOKEN_BOOLEAN)
            return false;
        // With a limit of 2, {1,2,3} fails at the 3 and leaves 1 and 2 in the list.
        if (list->size() >= itemLimit) {
            tooMany = true;
            return false;
        }
        list->push_back(tokenText);
        if (!next_token()) return false;
        if (tokenKind == TOKEN_CLOSE) return true;
        if (tokenKind != TOKEN_COMMA || !next_token()) return false;
    }
}

void ArgumentListParser::skip_whitespace() {
    while (position < end && isWhitespace(text[position])) ++position;
}

bool ArgumentListParser::matches(const char* word) const {
    const size_t length = std::strlen(word);
    return end - position >= length && text.compare(position, length, word) == 0;
}

bool ArgumentListParser::next_token() {
    skip_whitespace();
    if (position >= end) return false;
    const char c = text[position];
    switch (c) {
        case '{':
            tokenKind = TOKEN_OPEN;
            ++position;
            return true;
        case '}':
            tokenKind = TOKEN_CLOSE;
            ++position;
            return true;
        case ',':
            tokenKind = TOKEN_COMMA;
            ++position;
            return true;
        case '"': return read_string();
        default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    if (c == 't' && matches("true")) {
        tokenKind = TOKEN_BOOLEAN;
        tokenText = "true";
        position += 4;
        return true;
    }
    if (c == 'f' && matches("false")) {
        tokenKind = TOKEN_BOOLEAN;
        tokenText = "false";
        position += 5;
        return true;
    }
    return false;
}

// Collects characters without checking their order, so 1-2 is one item.
bool ArgumentListParser::read_number() {
    size_t stop = position;
    while (stop < end && isNumberCharacter(text[stop])) ++stop;
    // A number must be followed by some other character.
    if (stop >= end) return false;
    tokenKind = TOKEN_NUMBER;
    tokenText = text.substr(position, stop - position);
    position = stop;
    return true;
}

bool ArgumentListParser::read_string() {
    size_t scan = position + 1;
    while (scan < end) {
        const char c = text[scan];
        // An escaped character is stepped over as a pair, so \" does not end the string; the
        // backslash stays in the text.
        if (c == '\\') {
            if (scan + 1 >= end) return false;
            scan += 2;
            continue;
        }
        if (c == '"') {
            tokenKind = TOKEN_STRING;
            tokenText = text.substr(position + 1, scan - position - 1);
            position = scan + 1;
            return true;
        }
        ++scan;
    }
    return false;
}

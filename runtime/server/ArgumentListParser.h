// The brace lists of the text commands and of HELLO_SDS: an opening brace,
// then a closing brace or items (strings, numbers, booleans) separated by
// commas and followed by a closing brace. Item texts are kept as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ArgumentListParser {
public:
    enum TokenKind {
        TOKEN_OPEN = 0,
        TOKEN_CLOSE = 1,
        TOKEN_COMMA = 2,
        TOKEN_STRING = 3,
        TOKEN_NUMBER = 4,
        TOKEN_BOOLEAN = 5
    };

    // A list of more than `itemLimit` items fails as soon as the item after
    // the last one allowed is read, without reading the rest.
    explicit ArgumentListParser(size_t itemLimit = SIZE_MAX) : itemLimit(itemLimit) {}

    // Parses a list; on failure the items read so far stay in items().
    bool parse(std::string_view text);
    const std::vector<std::string>& items() const { return itemList; }
    // Whether the last parse failed because the list has too many items.
    bool too_many_items() const { return tooMany; }

    bool next_token();
    bool read_number();
    bool read_string();
    void skip_whitespace();
    // Reads the items that follow an opening brace already consumed.
    bool parse_items(std::vector<std::string>* list);
    // Whether the remaining text begins with the word.
    bool matches(const char* word) const;

private:
    size_t itemLimit;
    bool tooMany = false;
    // The text being parsed; only during parse.
    std::string_view text;
    size_t position = 0;
    size_t end = 0;
    std::vector<std::string> itemList;
    TokenKind tokenKind = TOKEN_OPEN;
    std::string tokenText;
};

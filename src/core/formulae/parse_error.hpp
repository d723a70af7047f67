#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "core/debug_quote.hpp"

namespace quorrindel {

// A formula parse error. Its debug text is the message users see, so its
// layout is fixed character for character.
struct ParseError {
    // A token as a parse error shows it: (start, Token(pattern, text), end).
    struct ErrorToken {
        std::size_t start;
        unsigned pattern;
        std::string text;
        std::size_t end;
    };
    struct InvalidToken {
        std::size_t location;
    };
    struct UnrecognizedEof {
        std::size_t location;
        std::vector<std::string> expected;  // display strings, in terminal order
    };
    struct UnrecognizedToken {
        ErrorToken token;
        std::vector<std::string> expected;
    };
    struct ExtraToken {
        ErrorToken token;
    };
    struct User {
        std::string error;
    };

    std::variant<InvalidToken, UnrecognizedEof, UnrecognizedToken, ExtraToken, User> kind;

    // e.g. `UnrecognizedToken { token: (2, Token(3, "b"), 3), expected: ["\"*\"", ...] }`
    std::string debug_text() const;
};

}  // namespace quorrindel

/*
 * Renders each kind of formula parse error as its debug text by testing the variant's alternatives
 * in turn. Tokens and expected lists are formatted by two helpers.
 */
#include "core/formulae/parse_error.hpp"

namespace quorrindel {

namespace {

// Quotes each item with debug_quote and joins them with ", " inside brackets; an empty list gives
// "[]".
std::string expected_text(const std::vector<std::string>& expected) {
    std::string out = "[";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i) out += ", ";
        out += debug_quote(expected[i]);
    }
    return out + "]";
}

// The layout is (start, Token(pattern, text), end), with the text quoted.
std::string token_text(const ParseError::ErrorToken& t) {
    return "(" + std::to_string(t.start) + ", Token(" + std::to_string(t.pattern) + ", " + debug_quote(t.text) +
           "), " + std::to_string(t.end) + ")";
}

}  // namespace

std::string ParseError::debug_text() const {
    if (auto* e = std::get_if<InvalidToken>(&kind)) {
        return "InvalidToken { location: " + std::to_string(e->location) + " }";
    }
    if (auto* e = std::get_if<UnrecognizedEof>(&kind)) {
        return "UnrecognizedEof { location: " + std::to_string(e->location) + ", expected: " +
               expected_text(e->expected) + " }";
    }
    if (auto* e = std::get_if<UnrecognizedToken>(&kind)) {
        return "UnrecognizedToken { token: " + token_text(e->token) + ", expected: " + expected_text(e->expected) +
               " }";
    }
    if (auto* e = std::get_if<ExtraToken>(&kind)) return "ExtraToken { token: " + token_text(e->token) + " }";
    // The four checks above cover every other alternative, so what remains here is User.
    return "User { error: " + debug_quote(std::get<User>(kind).error) + " }";
}

}  // namespace quorrindel

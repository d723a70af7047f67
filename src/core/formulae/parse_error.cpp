#include "core/formulae/parse_error.hpp"

namespace quorrindel {

namespace {

void append_expected(std::string& out, const std::vector<std::string>& expected) {
    out += "[";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i) out += ", ";
        out += debug_quote(expected[i]);
    }
    out += "]";
}

void append_token(std::string& out, const ParseError::ErrorToken& t) {
    out += "(" + std::to_string(t.start) + ", Token(" + std::to_string(t.pattern) + ", " + debug_quote(t.text) +
           "), " + std::to_string(t.end) + ")";
}

}  // namespace

std::string ParseError::debug_text() const {
    std::string out;
    if (auto* e = std::get_if<InvalidToken>(&kind)) {
        out = "InvalidToken { location: " + std::to_string(e->location) + " }";
    } else if (auto* e = std::get_if<UnrecognizedEof>(&kind)) {
        out = "UnrecognizedEof { location: " + std::to_string(e->location) + ", expected: ";
        append_expected(out, e->expected);
        out += " }";
    } else if (auto* e = std::get_if<UnrecognizedToken>(&kind)) {
        out = "UnrecognizedToken { token: ";
        append_token(out, e->token);
        out += ", expected: ";
        append_expected(out, e->expected);
        out += " }";
    } else if (auto* e = std::get_if<ExtraToken>(&kind)) {
        out = "ExtraToken { token: ";
        append_token(out, e->token);
        out += " }";
    } else {
        out = "User { error: " + debug_quote(std::get<User>(kind).error) + " }";
    }
    return out;
}

}  // namespace quorrindel

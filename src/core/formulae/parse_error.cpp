#include "core/formulae/parse_error.hpp"

#include <unicode/uchar.h>

#include <cstdio>

#include "core/formulae/lexer.hpp"

namespace quorrindel {

namespace {

bool needs_unicode_escape(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_SPACE_SEPARATOR:
            return cp != U' ';
        default:
            return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    }
}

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

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        const std::size_t len = decode_utf8(text, i, cp);
        if (len == 0) {
            // Tokens are always well-formed UTF-8; any other stray byte is
            // shown as a replacement character rather than passed through.
            out += "\\u{fffd}";
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (needs_unicode_escape(cp)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    out.append(text.substr(i, len));
                }
        }
        i += len;
    }
    out += "\"";
    return out;
}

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

#include "core/debug_quote.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

namespace quorrindel {

namespace {

// Characters written as \u{...}: those outside the printable classes (controls, formats,
// surrogates, private use, unassigned, separators other than the plain space) and combining marks.
bool needs_unicode_escape(UChar32 c) noexcept {
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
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
            return c != 0x20;
        default:
            return false;
    }
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Reads one code point at i and advances i past it; ill-formed bytes set c negative.
        U8_NEXT(s, i, length, c);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (c < 0) {
            out += "\xEF\xBF\xBD";  // invalid UTF-8 stands as U+FFFD
        } else if (needs_unicode_escape(c)) {
            char esc[16];
            std::snprintf(esc, sizeof esc, "\\u{%x}", static_cast<unsigned>(c));
            out += esc;
        } else {
            // Copies the code point's own bytes, start to i, rather than re-encoding it.
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace quorrindel

/*
 * Splits formula text into tokens. decode_utf8 reads one well-formed UTF-8 character.
 * is_decimal_digit and is_white_space classify it. Lexer::next skips white space and picks a token
 * kind from the first character. It then calls a scan_* helper that returns the token's end
 * offset. pos_ is the one piece of shared state: it moves past a token only when a scanner
 * matches, so after Invalid it still marks the character that failed.
 */
#include "core/formulae/lexer.hpp"

#include <algorithm>
#include <array>

namespace quorrindel {

namespace {

// Inclusive bounds. The table must stay sorted by first and free of overlaps, because
// is_decimal_digit binary-searches it.
struct Range {
    char32_t first, last;
};

// Unicode 15.0 general category Nd: 680 characters.
constexpr std::array<Range, 64> kDecimalDigits{{
    {0x0030, 0x0039},   {0x0660, 0x0669},   {0x06F0, 0x06F9},   {0x07C0, 0x07C9},   {0x0966, 0x096F},
    {0x09E6, 0x09EF},   {0x0A66, 0x0A6F},   {0x0AE6, 0x0AEF},   {0x0B66, 0x0B6F},   {0x0BE6, 0x0BEF},
    {0x0C66, 0x0C6F},   {0x0CE6, 0x0CEF},   {0x0D66, 0x0D6F},   {0x0DE6, 0x0DEF},   {0x0E50, 0x0E59},
    {0x0ED0, 0x0ED9},   {0x0F20, 0x0F29},   {0x1040, 0x1049},   {0x1090, 0x1099},   {0x17E0, 0x17E9},
    {0x1810, 0x1819},   {0x1946, 0x194F},   {0x19D0, 0x19D9},   {0x1A80, 0x1A89},   {0x1A90, 0x1A99},
    {0x1B50, 0x1B59},   {0x1BB0, 0x1BB9},   {0x1C40, 0x1C49},   {0x1C50, 0x1C59},   {0xA620, 0xA629},
    {0xA8D0, 0xA8D9},   {0xA900, 0xA909},   {0xA9D0, 0xA9D9},   {0xA9F0, 0xA9F9},   {0xAA50, 0xAA59},
    {0xABF0, 0xABF9},   {0xFF10, 0xFF19},   {0x104A0, 0x104A9}, {0x10D30, 0x10D39}, {0x11066, 0x1106F},
    {0x110F0, 0x110F9}, {0x11136, 0x1113F}, {0x111D0, 0x111D9}, {0x112F0, 0x112F9}, {0x11450, 0x11459},
    {0x114D0, 0x114D9}, {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x11739}, {0x118E0, 0x118E9},
    {0x11950, 0x11959}, {0x11C50, 0x11C59}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x11F50, 0x11F59},
    {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149},
    {0x1E2F0, 0x1E2F9}, {0x1E4F0, 0x1E4F9}, {0x1E950, 0x1E959}, {0x1FBF0, 0x1FBF9},
}};

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Precondition: pos < text.size(), since the first byte is read unchecked. The lead byte gives the
// length and its payload bits, and each continuation byte adds six more. For example, C3 A9 gives
// cp 0x03, then (0x03 << 6) | 0x29 = 0xE9, length 2.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& cp) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // Lead bytes C0 and C1 are left out because they can only start overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is ill-formed, and this check avoids reading past
    // the end.
    if (text.size() - pos < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        // Each continuation byte must have the form 10xxxxxx.
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values above 0x10FFFF (F4 90 80
    // 80 gives 0x110000) and surrogate code points.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Anything at or below '9' is settled directly. Otherwise upper_bound finds the first range
// starting after cp, and only the range before it can contain cp. For cp 0x0665 the candidate is
// {0x0660, 0x0669}, so the result is true; 0x066A falls past its last, so false.
bool is_decimal_digit(char32_t cp) noexcept {
    if (cp <= '9') return cp >= '0';
    auto it = std::upper_bound(kDecimalDigits.begin(), kDecimalDigits.end(), cp,
                               [](char32_t c, const Range& r) { return c < r.first; });
    return it != kDecimalDigits.begin() && cp <= (it - 1)->last;
}

bool is_white_space(char32_t cp) noexcept {
    switch (cp) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
        case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
        case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Each scan_* returns the end offset of the longest match at pos_, or pos_
// when the pattern does not match.

std::size_t Lexer::scan_quoted(char quote) const noexcept {
    // The quote is ASCII, and ASCII bytes never occur inside a multi-byte sequence, so a byte
    // compare finds the closing quote. Every character in between must still decode, or there is
    // no match.
    std::size_t i = pos_ + 1;
    while (i < text_.size() && text_[i] != quote) {
        char32_t cp;
        const std::size_t len = decode_utf8(text_, i, cp);
        if (len == 0) return pos_;
        i += len;
    }
    // Both an unclosed quote and an empty pair such as "" give no match.
    if (i >= text_.size() || i == pos_ + 1) return pos_;  // unterminated or empty
    // The end includes the closing quote, so the token text keeps both quotes.
    return i + 1;
}

std::size_t Lexer::scan_substep() const noexcept {
    std::size_t i = pos_ + 1;
    // The first digit must be 1 to 9, so "#0" and a lone "#" fail. For "#12a" at 0 the end is 3.
    if (i >= text_.size() || text_[i] < '1' || text_[i] > '9') return pos_;
    while (i < text_.size() && is_ascii_digit(text_[i])) ++i;
    return i;
}

std::size_t Lexer::scan_identifier() const noexcept {
    // next has already checked that the first character is an ASCII letter. Only ASCII letters,
    // digits and '_' continue the identifier; any other byte ends it and starts the next token.
    std::size_t i = pos_ + 1;
    while (i < text_.size() && (is_ascii_letter(text_[i]) || is_ascii_digit(text_[i]) || text_[i] == '_')) ++i;
    return i;
}

// End of the run of decimal digits starting at pos (pos itself when none).
std::size_t Lexer::digits_at(std::size_t pos) const noexcept {
    // Stops quietly at ill-formed bytes; next reports them when it reaches that position.
    while (pos < text_.size()) {
        char32_t cp;
        const std::size_t len = decode_utf8(text_, pos, cp);
        if (len == 0 || !is_decimal_digit(cp)) break;
        pos += len;
    }
    return pos;
}

std::size_t Lexer::scan_number() const noexcept {
    // For "12.5E-3x" the integer part ends at 2 and the fraction at 4. After 'E' and the sign, the
    // exponent ends at 7, leaving "x". For "1.e5" no digit follows '.', so the number ends at 1.
    std::size_t i = digits_at(pos_);
    // The fraction and the exponent are taken only when digits follow.
    if (i < text_.size() && text_[i] == '.') {
        const std::size_t after = digits_at(i + 1);
        if (after > i + 1) i = after;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
        const std::size_t after = digits_at(j);
        if (after > j) i = after;
    }
    return i;
}

// The loop repeats only for white space. Every return leaves pos_ either at the end of the text,
// at the failing character, or just past the token.
Lexer::Status Lexer::next(Token& out) noexcept {
    for (;;) {
        if (pos_ >= text_.size()) return Status::End;
        char32_t cp;
        const std::size_t len = decode_utf8(text_, pos_, cp);
        if (len == 0) return Status::Invalid;
        if (is_white_space(cp)) {
            pos_ += len;
            continue;
        }
        TokenKind kind;
        std::size_t end = pos_;
        switch (cp) {
            case '"': kind = TokenKind::DoubleQuotedName, end = scan_quoted('"'); break;
            case '\'': kind = TokenKind::SingleQuotedName, end = scan_quoted('\''); break;
            case '#': kind = TokenKind::HashSubstep, end = scan_substep(); break;
            case '$': kind = TokenKind::DollarSubstep, end = scan_substep(); break;
            case '(': kind = TokenKind::LParen, end = pos_ + 1; break;
            case ')': kind = TokenKind::RParen, end = pos_ + 1; break;
            case '*': kind = TokenKind::Star, end = pos_ + 1; break;
            case '+': kind = TokenKind::Plus, end = pos_ + 1; break;
            case '-': kind = TokenKind::Minus, end = pos_ + 1; break;
            case '/': kind = TokenKind::Slash, end = pos_ + 1; break;
            default:
                // Only ASCII letters start identifiers; non-ASCII decimal digits start a Number,
                // and any other character is invalid.
                if (cp < 0x80 && is_ascii_letter(static_cast<char>(cp))) {
                    kind = TokenKind::Identifier, end = scan_identifier();
                } else if (is_decimal_digit(cp)) {
                    kind = TokenKind::Number, end = scan_number();
                } else {
                    return Status::Invalid;
                }
        }
        // The scanners return pos_ on no match, while one-character tokens always advance.
        if (end == pos_) return Status::Invalid;
        // The token text is a view into the lexer's input and is valid only while that text lives.
        out = Token{pos_, kind, text_.substr(pos_, end - pos_), end};
        pos_ = end;
        return Status::Token;
    }
}

}  // namespace quorrindel

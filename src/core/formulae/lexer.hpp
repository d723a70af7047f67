#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorrindel {

// Token kinds, numbered as the token patterns (the number appears in parse
// errors). The first character of a token decides its kind.
enum class TokenKind : std::uint8_t {
    DoubleQuotedName = 0,  // "[^"]+"
    HashSubstep = 1,       // #[1-9][0-9]*
    SingleQuotedName = 2,  // '[^']+'
    Identifier = 3,        // [A-Za-z][0-9A-Z_a-z]*
    DollarSubstep = 4,     // \$[1-9][0-9]*
    Number = 5,            // \d+(\.\d+)?([eE][\-\+]?\d+)?, \d being any Unicode 15.0 decimal digit
    LParen = 6,
    RParen = 7,
    Star = 8,
    Plus = 9,
    Minus = 10,
    Slash = 11,
};

// A token; offsets are UTF-8 byte offsets into the text, `end` exclusive.
struct Token {
    std::size_t start;
    TokenKind kind;
    std::string_view text;
    std::size_t end;
};

// Decodes one UTF-8 character at `pos`; returns its length in bytes, or 0 when
// the bytes there are not well-formed UTF-8.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& cp) noexcept;

// General category Nd of Unicode 15.0, a fixed table whatever the Unicode
// library says.
bool is_decimal_digit(char32_t cp) noexcept;
// The Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept;

// Hands out tokens one at a time, skipping white space. Text that no token
// pattern matches (ill-formed UTF-8 included) stops it with an error location.
class Lexer {
public:
    enum class Status { Token, End, Invalid };

    explicit Lexer(std::string_view text) noexcept : text_(text) {}

    // On Status::Token `out` holds the token; on Status::Invalid,
    // `invalid_location()` is the byte offset of the offending character.
    Status next(Token& out) noexcept;
    std::size_t invalid_location() const noexcept { return pos_; }

private:
    std::size_t scan_quoted(char quote) const noexcept;
    std::size_t scan_substep() const noexcept;
    std::size_t scan_identifier() const noexcept;
    std::size_t scan_number() const noexcept;
    std::size_t digits_at(std::size_t pos) const noexcept;

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace quorrindel

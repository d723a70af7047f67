// The reference-string search against a plain matcher written here from the description of the
// form: the first "name, id" in the text, a name being a run of word characters, digits, '.', '-'
// and '_', then white space, a comma, white space and decimal digits (Unicode classes). Any bytes:
// ill-formed UTF-8 stands for characters of no class.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reference_string.hpp"
#include "fuzz_support.hpp"

namespace {

struct Char {
    UChar32 code;       // negative for an ill-formed sequence
    std::size_t start;  // byte offsets
    std::size_t end;
};

std::vector<Char> decode(std::string_view text) {
    std::vector<Char> chars;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        chars.push_back({c, static_cast<std::size_t>(start), static_cast<std::size_t>(i)});
    }
    return chars;
}

bool is_digit(UChar32 c) { return c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

bool is_word(UChar32 c) {
    if (c < 0) return false;
    if (c == 0x200C || c == 0x200D || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION: return true;
        default: return false;
    }
}

bool is_name(UChar32 c) { return c == '.' || c == '-' || c == '_' || is_word(c); }
bool is_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

struct Match {
    std::string_view name;
    std::string_view id;
};

// Neither a name character nor white space can be a comma, and white space is no name character,
// so each part of a match is a maximal run and nothing is ever given back: a match from inside a
// run of name characters would be the same match as from the run's start, so only run starts are
// tried, leftmost first.
std::optional<Match> first_match(std::string_view text) {
    const std::vector<Char> chars = decode(text);
    const std::size_t n = chars.size();
    auto run = [&](std::size_t i, auto in_class) {
        while (i < n && in_class(chars[i].code)) ++i;
        return i;
    };
    auto bytes = [&](std::size_t from, std::size_t to) {
        return text.substr(chars[from].start, chars[to - 1].end - chars[from].start);
    };
    for (std::size_t start = 0; start < n; ++start) {
        if (!is_name(chars[start].code) || (start > 0 && is_name(chars[start - 1].code))) continue;
        const std::size_t name_end = run(start, is_name);
        std::size_t i = run(name_end, is_space);
        if (i == n || chars[i].code != ',') continue;
        const std::size_t id_start = run(i + 1, is_space);
        const std::size_t id_end = run(id_start, is_digit);
        if (id_end == id_start) continue;
        return Match{bytes(start, name_end), bytes(id_start, id_end)};
    }
    return std::nullopt;
}

// An id is a number only when written in ASCII digits and at most 2^64 - 1.
std::optional<std::uint64_t> id_value(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

using quorrindel::fuzzing::finding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<quorrindel::ExternalObject> found = quorrindel::find_reference(text);
    const std::optional<Match> match = first_match(text);
    const std::optional<std::uint64_t> id = match ? id_value(match->id) : std::nullopt;
    if (!id) {
        if (found) finding("find_reference found a reference where there is none");
        return 0;
    }
    if (!found) finding("find_reference found nothing");
    if (found->name != match->name) {
        finding("find_reference: name \"%s\", expected \"%s\"", found->name.c_str(), std::string(match->name).c_str());
    }
    if (found->id != *id) {
        finding("find_reference: id %llu, expected %llu", static_cast<unsigned long long>(found->id),
                static_cast<unsigned long long>(*id));
    }
    return 0;
}

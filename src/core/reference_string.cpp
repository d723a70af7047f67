#include "core/reference_string.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <memory>
#include <string>

#include "core/fault.hpp"

namespace quorrindel {

namespace {

// The plain form "(?<name>[\w.\-\d]+)\s*,\s*(?<id>\d+)" retries every start inside a long run of name
// characters and backtracks over the rest of the run each time: quadratic, a minute for 40,000
// characters. A match can only succeed from the start of a run (the name must end where the run ends,
// since no name character is white space or a comma), so the look-behind skips starts inside a run and
// finds the same first match with every character backtracked over at most once. Every repetition is a
// bracketed set: ICU runs those loops without stacking a state per character (possessive loops and
// `\d+` do stack them, and overflow on a megabyte of text).
constexpr const char* kPattern = R"((?<![\w.\-\d])(?<name>[\w.\-\d]+)[\s]*,[\s]*(?<id>[\d]+))";

// Compiled on first use, then only read, by any thread; kept until the process exits.
const icu::RegexPattern& pattern() {
    static const icu::RegexPattern* compiled = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        icu::RegexPattern* p = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kPattern), 0, where, status);
        if (U_FAILURE(status) || p == nullptr) fault(std::string("reference-string pattern: ") + u_errorName(status));
        return p;
    }();
    return *compiled;
}

struct UTextCloser {
    void operator()(UText* text) const noexcept { utext_close(text); }
};

void check_icu(UErrorCode status) {
    if (U_FAILURE(status)) fault(std::string("reference-string search: ") + u_errorName(status));
}

std::optional<std::uint64_t> parse_ascii_u64(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace

std::optional<ExternalObject> find_reference(std::string_view text) {
    const icu::RegexPattern& re = pattern();
    UErrorCode status = U_ZERO_ERROR;
    // Searched as UTF-8 in place: group bounds come back as byte offsets into `text`.
    std::unique_ptr<UText, UTextCloser> input(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    check_icu(status);
    std::unique_ptr<icu::RegexMatcher> matcher(re.matcher(status));
    check_icu(status);
    matcher->reset(input.get());
    const bool found = matcher->find(status);
    check_icu(status);
    if (!found) return std::nullopt;

    auto group = [&](int32_t n) {
        const int64_t begin = matcher->start64(n, status);
        const int64_t end = matcher->end64(n, status);
        check_icu(status);
        return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    };
    const std::string_view name = group(1);
    const auto id = parse_ascii_u64(group(2));
    if (!id) return std::nullopt;
    return ExternalObject{std::string(name), *id};
}

}  // namespace quorrindel

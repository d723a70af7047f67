// Decimal rounding against its step-by-step transcription (rounding_reference.hpp), bit for bit,
// on millions of floats drawn where the steps and the shortcut have their corners.

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "case_names.hpp"
#include "core/rounding.hpp"
#include "rounding_draws.hpp"
#include "rounding_reference.hpp"

namespace {

namespace q = quorrindel;
namespace ref = rounding_reference;
using namespace rounding_draws;
using u128 = unsigned __int128;

// The sanitizers slow the reference down several times: they get a share of the values.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kShare = 4;
#else
// Every loop below either steps its index by kShare or divides its count by it, so a share of 4
// checks a quarter of the values.
constexpr int kShare = 1;
#endif

// The three methods each value is checked under; check and check_decimal go through all of them in
// turn.
constexpr q::RoundingMethod kMethods[] = {q::RoundingMethod::UP, q::RoundingMethod::DOWN,
                                          q::RoundingMethod::HALF_UP};

// Seventeen significant digits are enough to tell any two doubles apart, and the raw bits show
// values that differ only in the last place or in sign.
std::string describe(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016" PRIx64 ")", v, std::bit_cast<std::uint64_t>(v));
    return text;
}

// The 128-bit coefficient is printed as its high 64 bits followed by the low 64 bits padded to 16
// hex digits, so 2^64 prints as 0x10000000000000000; the scale is printed as a negative power of
// ten.
std::string describe(bool negative, u128 coefficient, int scale) {
    char text[96];
    std::snprintf(text, sizeof text, "%s0x%" PRIx64 "%016" PRIx64 " e-%d", negative ? "-" : "",
                  static_cast<std::uint64_t>(coefficient >> 64), static_cast<std::uint64_t>(coefficient), scale);
    return text;
}
template <class D>
std::string describe(const std::optional<D>& d) {
    // "nothing" stands for a value with no decimal form, such as NaN, an infinity or a magnitude
    // of 2^96 or more.
    return d ? describe(d->negative, d->coefficient, d->scale) : "nothing";
}
template <class D>
std::string describe(const D& d) {
    return describe(d.negative, d.coefficient, d.scale);
}

bool same(const q::decimal::Decimal& fast, const ref::Decimal& slow) {
    return fast.negative == slow.negative && fast.coefficient == slow.coefficient && fast.scale == slow.scale;
}
bool same(const std::optional<q::decimal::Decimal>& fast, const std::optional<ref::Decimal>& slow) {
    // Two empty results count as the same; the short-circuit keeps the field comparison from
    // reading an empty optional.
    return fast.has_value() == slow.has_value() && (!fast || same(*fast, *slow));
}
q::decimal::Decimal fast_form(const ref::Decimal& d) {
    // The scale is narrowed to 8 bits. The decimals passed in here have scales from 0 to 28, from
    // shorten or from the draw in FixedValuesAndWideCoefficients, so nothing is lost.
    return {d.negative, d.coefficient, static_cast<std::uint8_t>(d.scale)};
}

// Comparing bits rather than with == tells -0.0 from 0.0 and lets a NaN equal itself.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

class Differential {
public:
    // A fixed seed per test makes every draw, and so every reported failure, reproducible.
    explicit Differential(std::uint64_t seed) : rng_(seed) {}

    // `v` rounded whole at `precision` with each method, and its conversion on its own; with
    // `sweep`, its decimal also rounded and converted back at every method and many precisions.
    void check(double v, int precision, bool sweep = false) {
        // This is counted before the conversion, so values with no decimal form still count in the
        // denominator of shortcut_share.
        ++values_;
        const auto fast = q::decimal::from_double(v);
        const auto slow = ref::from_double(v);
        // A conversion mismatch returns at once, since every rounding after it would differ for
        // that reason alone.
        if (!same(fast, slow)) {
            fail("from_double(" + describe(v) + ") gave " + describe(fast) + ", expected " + describe(slow));
            return;
        }
        const auto p = static_cast<std::uint8_t>(precision);
        for (const auto method : kMethods) {
            const double got = q::round(method, v, p);
            // Without a decimal form the value must come back unchanged, as in the reference's
            // whole rounding.
            const double expected = slow ? ref::to_double(ref::round(*slow, p, method)) : v;
            if (!same_bits(got, expected)) {
                fail("round(" + describe(v) + ", method " + std::to_string(static_cast<int>(method)) + ", " +
                     std::to_string(precision) + ") gave " + describe(got) + ", expected " + describe(expected));
            }
        }
        // The shortcut is counted only under HALF_UP, once per value, regardless of which method's
        // result was compared.
        if (q::decimal::round_shortcut(q::RoundingMethod::HALF_UP, v, p)) ++shortcut_answers_;
        if (slow && sweep) check_decimal(*slow);
    }

    // Rounding and conversion back of a decimal at every method and precision.
    void check_decimal(const ref::Decimal& d) {
        for (const auto method : kMethods) {
            // Precisions 0 to 30 step across the largest scale of 28, where rounding stops
            // changing anything; the four wider values test the top of the 8-bit range.
            for (int p = 0; p <= 30; ++p) check_rounding(d, method, p);
            for (const int p : {31, 40, 100, 255}) check_rounding(d, method, p);
        }
    }

    std::mt19937_64& rng() { return rng_; }
    // Gives NaN when no value has been checked yet; the tests call it only after their loops.
    double shortcut_share() const { return static_cast<double>(shortcut_answers_) / static_cast<double>(values_); }

private:
    // The rounded decimal is compared first, and only a match is converted back, so each fault is
    // reported once.
    void check_rounding(const ref::Decimal& d, q::RoundingMethod method, int precision) {
        const auto p = static_cast<std::uint8_t>(precision);
        const auto fast = q::decimal::round(fast_form(d), p, q::strategy(method));
        const auto slow = ref::round(d, p, method);
        if (!same(fast, slow)) {
            fail("round(" + describe(d) + ", method " + std::to_string(static_cast<int>(method)) + ", " +
                 std::to_string(precision) + ") gave " + describe(fast) + ", expected " + describe(slow));
            return;
        }
        const double back = q::decimal::to_double(fast), slow_back = ref::to_double(slow);
        if (!same_bits(back, slow_back)) {
            fail("to_double(" + describe(fast) + ") gave " + describe(back) + ", expected " + describe(slow_back));
        }
    }

    void fail(const std::string& what) {
        // Every failure is counted, but only the first ten are reported, so a systematic fault
        // does not flood the output.
        if (++failures_ <= 10) ADD_FAILURE() << what;
    }

    std::mt19937_64 rng_;
    int failures_ = 0;
    long values_ = 0, shortcut_answers_ = 0;
};

TEST(DecimalRoundingDifferential, FloatsNextToEveryHalfCentUpTo10000) {
    Differential diff(1005);
    for (std::int64_t j = 0; j < 1'000'000; j += kShare) {
        // Odd multiples of 0.005, the half cents: j = 0 gives 0.005 and j = 999999 gives 9999.995.
        const double threshold = static_cast<double>(2 * j + 1) / 200.0;
        // The sign follows bit 1 of j, so pairs of j alternate between positive and negative.
        const double sign = (j & 2) != 0 ? -1.0 : 1.0;
        // Since the threshold is positive, nextafter toward 0 gives the float just below it, and
        // toward HUGE_VAL the float just above.
        for (const double v : {std::nextafter(threshold, 0.0), threshold, std::nextafter(threshold, HUGE_VAL)}) {
            diff.check(sign * v, 2, j % 4096 == 0);
        }
    }
    // The values the shortcut is for: it must not quietly hand them all to the expansion.
    EXPECT_GT(diff.shortcut_share(), 0.95);
}

TEST(DecimalRoundingDifferential, FloatsNextToRandomThresholdsAtZeroToSixPlaces) {
    Differential diff(1006);
    for (int i = 0; i < 1'500'000 / kShare; ++i) {
        // rng() returns the engine itself, and the second call draws from it; the places are used
        // both for the threshold and as the precision.
        const int places = static_cast<int>(diff.rng()() % 7);
        diff.check(next_to_threshold(places, diff.rng()), places, i % 1024 == 0);
    }
    EXPECT_GT(diff.shortcut_share(), 0.9);
}

struct Source {
    const char* name;
    // The count is divided by kShare at run time.
    int count;  // per run; the reference's cost grows with the binary exponent's distance below 0
    double (*draw)(std::mt19937_64&);
};

// gtest uses this to print a parameter, so a failing case shows the source's name instead of raw
// bytes.
void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

const Source kSources[] = {
    {"EveryExponent", 250'000, [](std::mt19937_64& rng) { return from_bits(rng()); }},
    {"ShortcutRange", 600'000, shortcut_range},
    {"HairAboveDecimal", 200'000, hair_above_decimal},
    {"PricesKOver10ToD", 600'000,
     [](std::mt19937_64& rng) {
         // k has 1 to 17 digits and is divided by a power of ten from 1 to 10^20; for example 129
         // / 10^2 gives 1.29.
         const auto digits = 1 + rng() % 17;
         const auto k = static_cast<double>(rng() % static_cast<std::uint64_t>(kPow10[digits]));
         return with_sign(k / kPow10[rng() % 21], rng);
     }},
    {"EveryBinaryExponentShortFractions", 120'000,
     [](std::mt19937_64& rng) {
         // Low bits cleared at random: short binary fractions expand exactly.
         const std::uint64_t stored = (rng() >> 12) & (~std::uint64_t{0} << (rng() % 53));
         // Biased exponents 0 to 1118 run from subnormals up to just below 2^96, and the top bit
         // sets a random sign.
         return from_bits(((rng() % (1023 + 96)) << 52) | stored | (rng() & (std::uint64_t{1} << 63)));
     }},
    {"Around2To52Over10ToJ", 300'000,
     [](std::mt19937_64& rng) {
         // 16-digit coefficients next to 2^52, where a rounded digit can push them over.
         const auto base = std::bit_cast<std::uint64_t>(0x1p52 / kPow10[rng() % 17]);
         // The offset moves from -2^20 to 2^20 - 1 floats away from 2^52 / 10^j by stepping the
         // bit pattern.
         return from_bits(base + (rng() % (1 << 21)) - (1 << 20));
     }},
    {"JustBelow2To96", 50'000,
     [](std::mt19937_64& rng) {
         // These are the largest floats below 2^96; from 2^96 up, from_double gives nothing.
         return with_sign(from_bits(std::bit_cast<std::uint64_t>(0x1p96) - 1 - rng() % (1 << 20)), rng);
     }},
    {"Subnormals", 40'000, [](std::mt19937_64& rng) { return from_bits(rng() & ((std::uint64_t{1} << 52) - 1)); }},
    {"Around1eMinus28", 200'000,
     [](std::mt19937_64& rng) {
         // The top 53 bits of a draw give u in [0, 1), and 10^(-31 + 6u) spans 1e-31 to 1e-25,
         // around the 28-place limit.
         return with_sign(std::pow(10.0, -31.0 + 6.0 * static_cast<double>(rng() >> 11) * 0x1p-53), rng);
     }},
};

class DecimalRoundingRandomDifferential : public testing::TestWithParam<Source> {};

// Each value at one precision from 0 to 33; every 32nd at all of them.
TEST_P(DecimalRoundingRandomDifferential, MatchesTheStepByStepReference) {
    const Source& source = GetParam();
    // Seeding from the name gives each source its own stream, which stays fixed for a given
    // standard library.
    Differential diff(std::hash<std::string>{}(source.name));
    for (int i = 0; i < source.count / kShare; ++i) {
        const double v = source.draw(diff.rng());
        // A precision is drawn per value, and every 32nd value also gets the full sweep.
        diff.check(v, static_cast<int>(diff.rng()() % 34), i % 32 == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(RandomDoubles, DecimalRoundingRandomDifferential, testing::ValuesIn(kSources),
                         test_support::CaseName());

TEST(DecimalRoundingDifferentialEdges, FixedValuesAndWideCoefficients) {
    Differential diff(20240611);
    const double fixed[] = {0.0, -0.0, 5e-324, 0x1p-1022, 1e-28, 9.99e-29, 5e-29, 0.1, 2.675, 0x1p52, 0x1p53,
                            4503599627370495.5, 450359962737049.56, 79228162514264328797450928128.0, 0x1p96,
                            HUGE_VAL, -HUGE_VAL, NAN, 0x1p-20, std::nextafter(0x1p-20, 0.0), 0x1p51,
                            std::nextafter(0x1p51, 0.0), 0x1p52 - 0.5};
    for (const double v : fixed) {
        // The sweep runs only at p == 0, because check_decimal already covers every precision once
        // per value.
        for (int p = 0; p <= 30; ++p) diff.check(v, p, p == 0);
    }

    // Decimals that no float converts to: wide coefficients at every scale reach the 128-bit
    // paths of rounding and of the conversion back.
    auto& rng = diff.rng();
    for (int i = 0; i < 20'000; ++i) {
        // Shifting right by 128 - width keeps the top width bits, so the coefficient stays below
        // 2^width, at most 2^96; scales run from 0 to 28.
        const int width = 1 + static_cast<int>(rng() % 96);
        const auto bits = static_cast<u128>(rng()) << 64 | rng();
        diff.check_decimal(ref::Decimal{(rng() & 1) != 0, bits >> (128 - width), static_cast<int>(rng() % 29)});
    }
}

// The halves of the conversion on their own: a fault in the expansion often changes only digits
// that the cut to 16 significant digits drops again, so the whole conversion shows it rarely.
std::string describe(const q::decimal::Expansion& e) { return describe(false, e.coefficient, e.scale); }

TEST(DecimalConversionHalves, ExpansionMatchesTheStepByStepReference) {
    std::mt19937_64 rng(1105);
    int failures = 0;
    // The loop stops after ten failures to keep the report short.
    for (int i = 0; i < 300'000 && failures < 10; ++i) {
        // Normal significands with random low bits cleared, or the narrower ones of subnormals.
        std::uint64_t m = (std::uint64_t{1} << 52) | (rng() >> 12);
        // Three times in four, random low bits are cleared; otherwise the significand is shifted
        // right by 1 to 52, giving the narrower ones.
        m = (rng() & 3) != 0 ? m & (~std::uint64_t{0} << (rng() % 53)) : m >> (1 + rng() % 52);
        // Seven times in ten, n runs from 1 to 80; otherwise from 1 to 1074, the deepest exponent
        // a subnormal needs.
        const int n = 1 + static_cast<int>((rng() % 10) < 7 ? rng() % 80 : rng() % 1074);
        const auto fast = q::decimal::expand_binary_fraction(m, n);
        int slow_scale = 0;
        const u128 slow = ref::expand_binary_fraction(m, n, slow_scale);
        if (fast.coefficient != slow || fast.scale != slow_scale) {
            ++failures;
            ADD_FAILURE() << "m " << m << " n " << n << ": " << describe(fast) << ", expected "
                          << describe(false, slow, slow_scale);
        }
    }
}

TEST(DecimalConversionHalves, ShorteningMatchesTheStepByStepReference) {
    std::mt19937_64 rng(1106);
    int failures = 0;
    for (int i = 0; i < 1'000'000 && failures < 10; ++i) {
        const u128 bits = static_cast<u128>(rng()) << 64 | rng();
        const int width = static_cast<int>(rng() % 97);
        // Width 0 is handled apart, since shifting a 128-bit value by 128 is undefined.
        u128 k = width == 0 ? 0 : bits >> (128 - width);
        switch (rng() % 4) {
            case 0: {  // next to the limits of 16 digits: 2^52 * 10^j
                u128 limit = u128{1} << 52;
                for (auto j = rng() % 14; j > 0; --j) limit *= 10;
                // For example, j = 0 puts k within ±1000 of 2^52.
                k = limit + (rng() % 2001) - 1000;
                break;
            }
            case 1:  // trailing zeros
                // The scaling stops once k reaches 2^92; since 10 < 16, a further multiplication
                // by ten stays below 2^96.
                for (auto z = rng() % 20; z > 0 && k < (u128{1} << 92); --z) k *= 10;
                break;
            default:
                break;
        }
        const int roll = static_cast<int>(rng() % 10);
        // Half the scales lie within the 28-place limit, four in ten from 29 to 60, and one in ten
        // anywhere up to 1074.
        const int s = static_cast<int>(roll < 5 ? rng() % 29 : roll < 9 ? 29 + rng() % 32 : rng() % 1075);
        const auto fast = q::decimal::shorten({k, s});
        u128 slow = k;
        int slow_scale = s;
        ref::shorten(slow, slow_scale);
        if (fast.coefficient != slow || fast.scale != slow_scale) {
            ++failures;
            ADD_FAILURE() << describe(false, k, s) << " gave " << describe(fast) << ", expected "
                          << describe(false, slow, slow_scale);
        }
    }
}

}  // namespace

// The fast decimal conversion against the step-by-step one (rounding_reference.hpp), bit for bit, on
// millions of doubles drawn where the steps have their corners.

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "core/rounding.hpp"
#include "rounding_reference.hpp"

namespace {

namespace q = quorrindel;
using q::decimal::Decimal;

constexpr q::RoundingMethod kMethods[] = {q::RoundingMethod::UP, q::RoundingMethod::DOWN,
                                          q::RoundingMethod::HALF_UP};

std::string describe(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%016" PRIx64 ")", v, std::bit_cast<std::uint64_t>(v));
    return text;
}

std::string describe(const Decimal& d) {
    char text[96];
    std::snprintf(text, sizeof text, "%s0x%" PRIx64 "%016" PRIx64 " e-%d", d.negative ? "-" : "",
                  static_cast<std::uint64_t>(d.coefficient >> 64), static_cast<std::uint64_t>(d.coefficient),
                  d.scale);
    return text;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

class Differential {
public:
    explicit Differential(std::uint64_t seed) : rng_(seed) {}

    // Conversion of `v`, then rounding at one precision picked at random; with `sweep`, every
    // method at precisions 0 to 30 and a few above, and once through the whole round.
    void check(double v, bool sweep) {
        const auto fast = q::decimal::from_double(v);
        const auto slow = rounding_reference::from_double(v);
        if (fast.has_value() != slow.has_value() || (fast && !(*fast == *slow))) {
            fail("from_double(" + describe(v) + ") gave " + (fast ? describe(*fast) : "nothing") + ", expected " +
                 (slow ? describe(*slow) : "nothing"));
            return;
        }
        if (sweep) {
            const auto method = kMethods[rng_() % 3];
            const auto p = static_cast<std::uint8_t>(rng_() % 34);
            const double got = q::round(method, v, p), expected = rounding_reference::round(method, v, p);
            if (!same_bits(got, expected)) {
                fail("round(" + describe(v) + ", method " + std::to_string(static_cast<int>(method)) + ", " +
                     std::to_string(p) + ") gave " + describe(got) + ", expected " + describe(expected));
            }
        }
        if (!slow) return;
        if (sweep) {
            check_decimal(*slow);
        } else {
            check_rounding(*slow, kMethods[rng_() % 3], static_cast<int>(rng_() % 34));
        }
    }

    // Rounding and conversion back of a decimal at every method and precision.
    void check_decimal(const Decimal& d) {
        for (const auto method : kMethods) {
            for (int p = 0; p <= 30; ++p) check_rounding(d, method, p);
            for (const int p : {31, 40, 100, 255}) check_rounding(d, method, p);
        }
    }

    std::mt19937_64& rng() { return rng_; }

private:
    void check_rounding(const Decimal& d, q::RoundingMethod method, int precision) {
        const auto p = static_cast<std::uint8_t>(precision);
        const Decimal fast = q::decimal::round(d, p, q::strategy(method));
        const Decimal slow = rounding_reference::round(d, p, q::strategy(method));
        if (!(fast == slow)) {
            fail("round(" + describe(d) + ", method " + std::to_string(static_cast<int>(method)) + ", " +
                 std::to_string(precision) + ") gave " + describe(fast) + ", expected " + describe(slow));
            return;
        }
        const double back = q::decimal::to_double(fast), slow_back = rounding_reference::to_double(slow);
        if (!same_bits(back, slow_back)) {
            fail("to_double(" + describe(fast) + ") gave " + describe(back) + ", expected " + describe(slow_back));
        }
    }

    void fail(const std::string& what) {
        if (++failures_ <= 10) ADD_FAILURE() << what;
    }

    std::mt19937_64 rng_;
    int failures_ = 0;
};

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
double with_sign(double v, std::mt19937_64& rng) { return (rng() & 1) != 0 ? -v : v; }

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                             1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};

struct Source {
    const char* name;
    int count;  // per run; the reference's cost grows with the binary exponent's distance below 0
    double (*draw)(std::mt19937_64&);
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

const Source kSources[] = {
    {"BitPatterns", 250'000, [](std::mt19937_64& rng) { return from_bits(rng()); }},
    {"PricesKOver10ToD", 800'000,
     [](std::mt19937_64& rng) {
         const auto digits = 1 + rng() % 17;
         const auto k = static_cast<double>(rng() % static_cast<std::uint64_t>(kPow10[digits]));
         return with_sign(k / kPow10[rng() % 21], rng);
     }},
    {"PricesOneUlpOff", 250'000,
     [](std::mt19937_64& rng) {
         const double v = static_cast<double>(rng() % 100'000'000) / kPow10[rng() % 9];
         return std::nextafter(v, (rng() & 1) != 0 ? 0.0 : 1e300);
     }},
    {"EveryBinaryExponent", 120'000,
     [](std::mt19937_64& rng) {
         // Low bits cleared at random: short binary fractions expand exactly.
         const std::uint64_t stored = (rng() >> 12) & (~std::uint64_t{0} << (rng() % 53));
         return from_bits(((rng() % (1023 + 96)) << 52) | stored | (rng() & (std::uint64_t{1} << 63)));
     }},
    {"Around2To52Over10ToJ", 300'000,
     [](std::mt19937_64& rng) {
         // 16-digit coefficients next to 2^52, where a rounded digit can push them over.
         const auto base = std::bit_cast<std::uint64_t>(0x1p52 / kPow10[rng() % 17]);
         return from_bits(base + (rng() % (1 << 21)) - (1 << 20));
     }},
    {"JustBelow2To96", 50'000,
     [](std::mt19937_64& rng) {
         return with_sign(from_bits(std::bit_cast<std::uint64_t>(0x1p96) - 1 - rng() % (1 << 20)), rng);
     }},
    {"Subnormals", 40'000, [](std::mt19937_64& rng) { return from_bits(rng() & ((std::uint64_t{1} << 52) - 1)); }},
    {"Around1eMinus28", 200'000,
     [](std::mt19937_64& rng) {
         return with_sign(std::pow(10.0, -31.0 + 6.0 * static_cast<double>(rng() >> 11) * 0x1p-53), rng);
     }},
};

class DecimalRoundingDifferential : public testing::TestWithParam<Source> {};

TEST_P(DecimalRoundingDifferential, MatchesTheStepByStepReference) {
    const Source& source = GetParam();
    Differential diff(std::hash<std::string>{}(source.name));
    const int count = source.count;
    for (int i = 0; i < count; ++i) diff.check(source.draw(diff.rng()), i % 32 == 0);
}

INSTANTIATE_TEST_SUITE_P(RandomDoubles, DecimalRoundingDifferential, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

TEST(DecimalRoundingDifferentialEdges, FixedValuesAndWideCoefficients) {
    Differential diff(20240611);
    const double fixed[] = {0.0, -0.0, 5e-324, 0x1p-1022, 1e-28, 9.99e-29, 5e-29, 0.1, 2.675, 0x1p52, 0x1p53,
                            4503599627370495.5, 450359962737049.56, 79228162514264328797450928128.0, 0x1p96,
                            HUGE_VAL, -HUGE_VAL, NAN};
    for (const double v : fixed) diff.check(v, true);

    // Decimals that no float converts to: wide coefficients at every scale reach the 128-bit
    // paths of rounding and of the conversion back.
    auto& rng = diff.rng();
    for (int i = 0; i < 20'000; ++i) {
        const int width = 1 + static_cast<int>(rng() % 96);
        const auto bits = static_cast<unsigned __int128>(rng()) << 64 | rng();
        diff.check_decimal(Decimal{(rng() & 1) != 0, bits >> (128 - width), static_cast<std::uint8_t>(rng() % 29)});
    }
}

// The halves of the conversion on their own: a fault in the expansion often changes only digits
// that the cut to 16 significant digits drops again, so the whole conversion shows it rarely.
std::string describe(const q::decimal::Expansion& e) {
    return describe(Decimal{false, e.coefficient, 0}) + " scale " + std::to_string(e.scale);
}

TEST(DecimalConversionHalves, ExpansionMatchesTheStepByStepReference) {
    std::mt19937_64 rng(1105);
    int failures = 0;
    for (int i = 0; i < 300'000 && failures < 10; ++i) {
        // Normal significands with random low bits cleared, or the narrower ones of subnormals.
        std::uint64_t m = (std::uint64_t{1} << 52) | (rng() >> 12);
        m = (rng() & 3) != 0 ? m & (~std::uint64_t{0} << (rng() % 53)) : m >> (1 + rng() % 52);
        const int n = 1 + static_cast<int>((rng() % 10) < 7 ? rng() % 80 : rng() % 1074);
        const auto fast = q::decimal::expand_binary_fraction(m, n);
        const auto slow = rounding_reference::expand_binary_fraction(m, n);
        if (!(fast == slow)) {
            ++failures;
            ADD_FAILURE() << "m " << m << " n " << n << ": " << describe(fast) << ", expected " << describe(slow);
        }
    }
}

TEST(DecimalConversionHalves, ShorteningMatchesTheStepByStepReference) {
    using u128 = unsigned __int128;
    std::mt19937_64 rng(1106);
    int failures = 0;
    for (int i = 0; i < 1'000'000 && failures < 10; ++i) {
        const u128 bits = static_cast<u128>(rng()) << 64 | rng();
        const int width = static_cast<int>(rng() % 97);
        u128 k = width == 0 ? 0 : bits >> (128 - width);
        switch (rng() % 4) {
            case 0: {  // next to the limits of 16 digits: 2^52 * 10^j
                u128 limit = u128{1} << 52;
                for (auto j = rng() % 14; j > 0; --j) limit *= 10;
                k = limit + (rng() % 2001) - 1000;
                break;
            }
            case 1:  // trailing zeros
                for (auto z = rng() % 20; z > 0 && k < (u128{1} << 92); --z) k *= 10;
                break;
            default:
                break;
        }
        const int roll = static_cast<int>(rng() % 10);
        const int s = static_cast<int>(roll < 5 ? rng() % 29 : roll < 9 ? 29 + rng() % 32 : rng() % 1075);
        const auto fast = q::decimal::shorten({k, s});
        const auto slow = rounding_reference::shorten({k, s});
        if (!(fast == slow)) {
            ++failures;
            ADD_FAILURE() << describe(q::decimal::Expansion{k, s}) << " gave " << describe(fast) << ", expected "
                          << describe(slow);
        }
    }
}

}  // namespace

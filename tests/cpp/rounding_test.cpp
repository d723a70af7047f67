/*
 * Checks quorrindel::round and the decimal conversion it relies on against fixed expectations. A
 * parameterized suite passes each value, method and precision through round and compares the
 * result bit for bit. case_name turns each triple into a readable test name. A sweep then runs
 * every method at precisions 0 to 255 over values that must always give one fixed answer, with NaN
 * checked on its own. The last two tests pin how from_double splits a double into coefficient and
 * scale, and how each RoundingMethod maps to a strategy and to its integer value.
 */
#include "core/rounding.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using quorrindel::RoundingMethod;
using quorrindel::decimal::Decimal;

// kAll lists the methods the edge test loops over. case_name's switch has no default, so a method
// left out of it gets a name with no method prefix.
constexpr RoundingMethod kUp = RoundingMethod::UP;
constexpr RoundingMethod kDown = RoundingMethod::DOWN;
constexpr RoundingMethod kHalfUp = RoundingMethod::HALF_UP;
constexpr RoundingMethod kAll[] = {kUp, kDown, kHalfUp};

// One example: round value with method to precision decimal places and expect the exact bits of
// expected. precision is an int here and is narrowed to uint8_t at the call, so only 0 to 255
// reach round.
struct RoundCase {
    double value;
    RoundingMethod method;
    int precision;
    double expected;
};

// gtest prints a failing parameter through this overload. The method shows as its integer: 0, 1 or
// 2, as pinned by StrategiesOfTheMethods.
void PrintTo(const RoundCase& c, std::ostream* out) {
    *out << c.value << " at " << c.precision << " method " << static_cast<int>(c.method);
}

// "HalfUp_Minus2p675_To2": the method, the value ('.' as p, '-' as Minus) and the precision.
std::string case_name(const testing::TestParamInfo<RoundCase>& info) {
    const RoundCase& c = info.param;
    std::string name;
    switch (c.method) {
        case kUp: name = "Up_"; break;
        case kDown: name = "Down_"; break;
        case kHalfUp: name = "HalfUp_"; break;
    }
    char text[32];
    // to_chars with no format writes the shortest text that reads back as the same double, which
    // fits in 32 bytes. The loop maps that text to characters allowed in a test name: 1.5e-07 with
    // kUp at 7 becomes Up_1p5eMinus07_To7, and the '+' of a positive exponent is dropped.
    const char* end = std::to_chars(text, text + sizeof text, c.value).ptr;
    for (const char* p = text; p != end; ++p) {
        if (*p == '.') name += 'p';
        else if (*p == '-') name += "Minus";
        else if (*p != '+') name += *p;
    }
    return name + "_To" + std::to_string(c.precision);
}

class RoundingExamples : public testing::TestWithParam<RoundCase> {};

// Compares bit for bit, so -0.0 and +0.0 differ.
TEST_P(RoundingExamples, RoundsBitForBit) {
    const auto& c = GetParam();
    const double got = quorrindel::round(c.method, c.value, static_cast<std::uint8_t>(c.precision));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.expected))
        << c.value << " at " << c.precision << " gave " << got << ", expected " << c.expected;
}

INSTANTIATE_TEST_SUITE_P(
    DecimalRounding, RoundingExamples,
    testing::Values(
        RoundCase{2.675, kHalfUp, 2, 2.68}, RoundCase{2.675, kDown, 2, 2.67}, RoundCase{2.675, kUp, 2, 2.68},
        RoundCase{-2.675, kHalfUp, 2, -2.68}, RoundCase{-2.675, kDown, 2, -2.67},
        RoundCase{-2.675, kUp, 2, -2.68}, RoundCase{2.665, kHalfUp, 2, 2.67},
        RoundCase{1.005, kHalfUp, 2, 1.01}, RoundCase{0.285, kHalfUp, 2, 0.29},
        RoundCase{1.45, kHalfUp, 1, 1.5}, RoundCase{0.125, kHalfUp, 2, 0.13}, RoundCase{0.125, kDown, 2, 0.12},
        RoundCase{0.125, kUp, 2, 0.13}, RoundCase{-0.125, kHalfUp, 2, -0.13}, RoundCase{2.5, kHalfUp, 0, 3.0},
        RoundCase{-2.5, kHalfUp, 0, -3.0}, RoundCase{-0.5, kHalfUp, 0, -1.0},
        RoundCase{1234.5, kHalfUp, 0, 1235.0}, RoundCase{2.4999999999999996, kHalfUp, 0, 3.0},
        RoundCase{0.1, kUp, 0, 1.0}, RoundCase{-0.1, kUp, 0, -1.0}, RoundCase{-0.1, kDown, 0, 0.0},
        RoundCase{-0.1, kHalfUp, 0, 0.0}, RoundCase{0.5, kDown, 0, 0.0}, RoundCase{0.0001, kUp, 2, 0.01},
        RoundCase{-0.0001, kUp, 2, -0.01}, RoundCase{1.5e-07, kUp, 7, 2e-07}, RoundCase{1.5e-07, kDown, 7, 1e-07},
        RoundCase{3.141592653589793, kDown, 4, 3.1415}, RoundCase{3.141592653589793, kUp, 4, 3.1416},
        RoundCase{3.141592653589793, kHalfUp, 2, 3.14}, RoundCase{2.9999, kUp, 2, 3.0},
        RoundCase{2.9999, kDown, 2, 2.99}, RoundCase{19.999999999999996, kDown, 2, 20.0},
        RoundCase{0.10726137068263475, kDown, 16, 0.1072613706826348},
        RoundCase{0.10726137068263475, kDown, 20, 0.1072613706826348},
        RoundCase{9.607747127435415, kDown, 14, 9.60774712743542},
        RoundCase{123456789.12345679, kHalfUp, 5, 123456789.12346},
        RoundCase{450359962737049.56, kDown, 1, 450359962737050.0}, RoundCase{0.1, kHalfUp, 255, 0.1},
        RoundCase{413063139.5777587, kHalfUp, 8, 413063139.5777588}),
    case_name);

TEST(DecimalRoundingEdges, ValuesThatComeBackTheSameForEveryMethodAndPrecision) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value, expected;
    };
    // Each value has one answer at every method and precision. 0.30000000000000004 and
    // 1.0000000000000002 lose their last digit to the 16-digit limit. 4503599627370495.5 and
    // 2251799813685247.75 round to whole numbers at 16 digits. Values too small for 28 places
    // become +0.0 whatever their sign. Whole numbers, magnitudes from 2^96 up and infinities come
    // back as given.
    const Case cases[] = {
        {0.30000000000000004, 0.3},   {1.0000000000000002, 1.0},
        {4503599627370495.5, 4503599627370496.0}, {2251799813685247.75, 2251799813685248.0},
        {1e-30, 0.0}, {-1e-30, 0.0}, {5e-324, 0.0}, {-0.0, 0.0}, {0.0, 0.0},
        {1e20, 1e20}, {4503599627370497.0, 4503599627370497.0},
        {79228162514264328797450928128.0, 79228162514264328797450928128.0},
        // No decimal form: returned unchanged.
        {0x1p96, 0x1p96}, {-0x1p100, -0x1p100}, {inf, inf}, {-inf, -inf}, {1e300, 1e300},
    };
    for (const auto& c : cases) {
        for (auto method : kAll) {
            // 0.30000000000000004 starts at precision 1, because at 0 it would round to 0 or 1
            // depending on the method.
            for (int precision = (c.value == 0.30000000000000004 ? 1 : 0); precision < 256; ++precision) {
                const double got = quorrindel::round(method, c.value, static_cast<std::uint8_t>(precision));
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.expected))
                    << c.value << " at " << precision;
            }
        }
    }
    // NaN is checked with isnan rather than by bits, so any NaN payload passes.
    for (auto method : kAll) EXPECT_TRUE(std::isnan(quorrindel::round(method, nan, 2)));
}

// from_double keeps at most 16 significant digits, dropping trailing zeros (2.4999999999999996
// gives 25 with scale 1), and at most 28 decimal places. The cases from 5e-29 to 1e-28 fix where
// tiny values turn into coefficient 0 with scale 0.
TEST(DecimalConversion, KeepsAtMostSixteenDigitsAndTwentyEightPlaces) {
    using quorrindel::decimal::from_double;
    struct Case {
        double value;
        unsigned long long coefficient;
        int scale;
    };
    const Case cases[] = {
        {0.1, 1, 1},           {2.675, 2675, 3},     {0.30000000000000004, 3, 1},
        {1.0000000000000002, 1, 0}, {2.4999999999999996, 25, 1}, {1e-30, 0, 0},
        {5e-29, 0, 0},         {9e-29, 0, 0},       {9.99e-29, 1, 28},
        {1e-28, 1, 28},        {4503599627370497.0, 4503599627370497ULL, 0},
    };
    for (const auto& c : cases) {
        const auto d = from_double(c.value);
        ASSERT_TRUE(d.has_value()) << c.value;
        EXPECT_EQ(static_cast<unsigned long long>(d->coefficient), c.coefficient) << c.value;
        EXPECT_EQ(d->scale, c.scale) << c.value;
    }
    EXPECT_TRUE(from_double(-2.5)->negative);
    // 2^96 is the magnitude where from_double first returns no value, while the double just below
    // it still converts.
    EXPECT_FALSE(from_double(0x1p96).has_value());
    EXPECT_TRUE(from_double(std::nextafter(0x1p96, 0.0)).has_value());
}

// Pins the method-to-strategy mapping together with each method's integer value and its one-byte
// size, so reordering or widening RoundingMethod fails here.
TEST(DecimalConversion, StrategiesOfTheMethods) {
    using quorrindel::RoundingStrategy;
    EXPECT_EQ(quorrindel::strategy(kUp), RoundingStrategy::AwayFromZero);
    EXPECT_EQ(quorrindel::strategy(kDown), RoundingStrategy::ToZero);
    EXPECT_EQ(quorrindel::strategy(kHalfUp), RoundingStrategy::MidpointAwayFromZero);
    EXPECT_EQ(static_cast<int>(kUp), 0);
    EXPECT_EQ(static_cast<int>(kDown), 1);
    EXPECT_EQ(static_cast<int>(kHalfUp), 2);
    EXPECT_EQ(sizeof(RoundingMethod), 1u);
}

}  // namespace

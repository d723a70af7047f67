#pragma once

// Decimal rounding written out as its three steps, one binary exponent and one decimal digit per
// loop turn, on 128-bit integers, sharing no code with core/rounding.cpp beyond the method enum.
// Slow and plain on purpose: it is the yardstick the fast code is checked against (tests, the
// fuzzer) and timed against (bench). Entry point: rounding_reference::round(method, value, places).

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/rounding.hpp"

namespace rounding_reference {

using u128 = unsigned __int128;
using quorrindel::RoundingMethod;

// coefficient / 10^scale, negated when `negative`.
struct Decimal {
    bool negative = false;
    u128 coefficient = 0;
    int scale = 0;

    friend bool operator==(const Decimal&, const Decimal&) = default;
};

inline constexpr u128 kCoefficientLimit = u128{1} << 96;
inline constexpr u128 kFractionLimit = u128{1} << 52;
inline constexpr int kMaxScale = 28;

inline u128 pow10(int exponent) {
    u128 result = 1;
    for (int i = 0; i < exponent; ++i) result *= 10;
    return result;
}

// Step 1.4: m / 2^n as m * 5^n / 10^n, n steps, halving without remainder where 5k would no
// longer fit 96 bits. Returns the coefficient and sets the scale.
inline u128 expand_binary_fraction(std::uint64_t m, int n, int& scale) {
    u128 k = m;
    scale = n;
    for (int i = 0; i < n; ++i) {
        if (k % 2 == 0) {
            k /= 2;
            --scale;
        } else if (5 * k < kCoefficientLimit) {
            k *= 5;
        } else {
            k /= 2;
            --scale;
        }
    }
    return k;
}

// Steps 1.5 to 1.7: at most 28 places, a fraction below 2^52, each digit dropped rounding half-up
// on its own; then no trailing zeros.
inline void shorten(u128& k, int& s) {
    while (s > kMaxScale) {
        const u128 r = k % 10;
        k /= 10;
        --s;
        if (k == 0) {
            s = 0;
        } else if (r >= 5) {
            ++k;
        }
    }
    while (s > 0 && k >= kFractionLimit) {
        const u128 r = k % 10;
        k /= 10;
        --s;
        if (r >= 5) ++k;
    }
    while (s > 0 && k % 10 == 0) {
        k /= 10;
        --s;
    }
}

// Step 1: nothing for NaN, infinities and magnitudes of 2^96 or more.
inline std::optional<Decimal> from_double(double x) {
    if (!std::isfinite(x) || std::fabs(x) >= 0x1p96) return std::nullopt;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    Decimal d;
    d.negative = (bits >> 63) != 0;
    if (x == 0.0) return d;

    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t stored = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = biased == 0 ? stored : stored | (std::uint64_t{1} << 52);
    const int e = biased == 0 ? -1074 : biased - 1075;
    if (e >= 0) {
        d.coefficient = u128{m} << e;
        d.scale = 0;
        return d;
    }
    u128 k = expand_binary_fraction(m, -e, d.scale);
    shorten(k, d.scale);
    d.coefficient = k;
    return d;
}

// Step 2.
inline Decimal round(const Decimal& value, int precision, RoundingMethod method) {
    if (precision >= value.scale) return value;
    const int d = value.scale - precision;
    const u128 q = value.coefficient / pow10(d);
    const u128 r = value.coefficient % pow10(d);
    u128 k = q;
    switch (method) {
        case RoundingMethod::UP:
            if (r > 0) k = q + 1;
            break;
        case RoundingMethod::DOWN:
            break;
        case RoundingMethod::HALF_UP:
            if (r >= 5 * pow10(d - 1)) k = q + 1;
            break;
    }
    return Decimal{k != 0 && value.negative, k, precision};
}

// Step 3.
inline double to_double(const Decimal& value) {
    double magnitude;
    if (value.scale == 0) {
        magnitude = static_cast<double>(value.coefficient);
    } else {
        const u128 whole = value.coefficient / pow10(value.scale);
        const u128 fraction = value.coefficient % pow10(value.scale);
        const double t = static_cast<double>(pow10(value.scale));
        const double f = static_cast<double>(fraction) / t;
        if (f == 0.0) {
            magnitude = static_cast<double>(whole);
        } else {
            magnitude = std::round((static_cast<double>(whole) + f) * t) / t;
        }
    }
    if (magnitude == 0.0) return 0.0;
    return value.negative ? -magnitude : magnitude;
}

// The whole rounding; a value without decimal form comes back unchanged.
inline double round(RoundingMethod method, double value, std::uint8_t precision) {
    const auto converted = from_double(value);
    if (!converted) return value;
    return to_double(round(*converted, precision, method));
}

}  // namespace rounding_reference

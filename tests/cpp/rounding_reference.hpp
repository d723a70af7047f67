#pragma once

// The decimal conversion written step by step, one binary exponent and one decimal digit per loop
// turn, on 128-bit integers. Slow and plain on purpose: it is the yardstick the fast conversion in
// core/rounding.cpp is checked against (tests) and timed against (bench).

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/rounding.hpp"

namespace rounding_reference {

using quorrindel::RoundingStrategy;
using quorrindel::decimal::Decimal;
using u128 = unsigned __int128;

inline constexpr u128 kCoefficientLimit = u128{1} << 96;
inline constexpr u128 kFractionLimit = u128{1} << 52;
inline constexpr int kMaxScale = 28;

inline u128 pow10(unsigned exponent) {
    u128 result = 1;
    for (unsigned i = 0; i < exponent; ++i) result *= 10;
    return result;
}

using quorrindel::decimal::Expansion;

// m / 2^n with n > 0 as m * 5^n / 10^n, cut off where 96 bits no longer hold it.
inline Expansion expand_binary_fraction(std::uint64_t m, int n) {
    u128 k = m;
    int s = n;
    for (int i = 0; i < n; ++i) {
        if (k % 2 == 0) {
            k /= 2;
            --s;
        } else if (5 * k < kCoefficientLimit) {
            k *= 5;
        } else {
            k /= 2;
            --s;
        }
    }
    return {k, s};
}

// At most 28 places, a fraction's coefficient below 2^52, each digit dropped rounding half-up on
// its own; then no trailing zeros.
inline Expansion shorten(Expansion expanded) {
    auto [k, s] = expanded;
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
    return {k, s};
}

inline std::optional<Decimal> from_double(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 0x1p96) return std::nullopt;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Decimal result;
    result.negative = (bits >> 63) != 0;
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t stored = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0 && stored == 0) return result;

    const std::uint64_t m = biased == 0 ? stored : (stored | (std::uint64_t{1} << 52));
    const int e = biased == 0 ? -1074 : biased - 1075;
    Expansion d{u128{m}, 0};
    if (e >= 0) {
        d.coefficient <<= e;
    } else {
        d = rounding_reference::shorten(rounding_reference::expand_binary_fraction(m, -e));
    }
    result.coefficient = d.coefficient;
    result.scale = static_cast<std::uint8_t>(d.scale);
    return result;
}

inline Decimal round(const Decimal& value, std::uint8_t precision, RoundingStrategy strategy) {
    if (precision >= value.scale) return value;
    const unsigned d = value.scale - precision;
    const u128 unit = pow10(d);
    const u128 q = value.coefficient / unit;
    const u128 r = value.coefficient % unit;
    u128 k = q;
    switch (strategy) {
        case RoundingStrategy::AwayFromZero:
            if (r > 0) ++k;
            break;
        case RoundingStrategy::ToZero:
            break;
        case RoundingStrategy::MidpointAwayFromZero:
            if (r >= 5 * pow10(d - 1)) ++k;
            break;
    }
    return Decimal{k != 0 && value.negative, k, precision};
}

inline double to_double(const Decimal& value) {
    double magnitude;
    if (value.scale == 0) {
        magnitude = static_cast<double>(value.coefficient);
    } else {
        const u128 unit = pow10(value.scale);
        const double whole = static_cast<double>(value.coefficient / unit);
        const double scale = static_cast<double>(unit);
        const double fraction = static_cast<double>(value.coefficient % unit) / scale;
        magnitude = fraction == 0.0 ? whole : std::round((whole + fraction) * scale) / scale;
    }
    if (magnitude == 0.0) return 0.0;
    return value.negative ? -magnitude : magnitude;
}

inline double round(quorrindel::RoundingMethod method, double value, std::uint8_t precision) {
    const auto converted = rounding_reference::from_double(value);
    if (!converted) return value;
    return rounding_reference::to_double(
        rounding_reference::round(*converted, precision, quorrindel::strategy(method)));
}

}  // namespace rounding_reference

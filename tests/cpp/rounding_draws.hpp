#pragma once

// Random floats for the differential tests of decimal rounding, drawn where the conversion and its
// shortcut have their corners.

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace rounding_draws {

inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12,
                                    1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24};

inline double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
inline double with_sign(double v, std::mt19937_64& rng) { return (rng() & 1) != 0 ? -v : v; }

// `v` moved by -2 to +2 floats.
inline double near(double v, std::mt19937_64& rng) {
    const auto steps = static_cast<int>(rng() % 5) - 2;
    for (int i = 0; i < steps; ++i) v = std::nextafter(v, HUGE_VAL);
    for (int i = 0; i > steps; --i) v = std::nextafter(v, -HUGE_VAL);
    return v;
}

// A float next to a place where rounding at `places` (0 to 6) changes its mind: a multiple of
// 10^-places (UP, DOWN) or half-way between two (HALF_UP), of magnitude up to 10^12.
inline double next_to_threshold(int places, std::mt19937_64& rng) {
    const auto digits = 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(12 + places));
    const auto k = rng() % static_cast<std::uint64_t>(kPow10[digits]);
    const double threshold = (rng() & 1) != 0 ? static_cast<double>(2 * k + 1) / (2 * kPow10[places])
                                              : static_cast<double>(k) / kPow10[places];
    return with_sign(near(threshold, rng), rng);
}

// Every bit of the significand random, binary exponents from -22 to 53: the floats from about
// 2e-7 to 2e16, where the shortcut answers or declines.
inline double shortcut_range(std::mt19937_64& rng) {
    const std::uint64_t biased = 1023 - 22 + rng() % 76;
    return from_bits((biased << 52) | (rng() >> 12) | (rng() & (std::uint64_t{1} << 63)));
}

// x with x * 10^t a hair above a whole number of 16 or 17 digits: the expansion of such a float
// can end below scale t and then owes its decimal to the truncation alone.
inline double hair_above_decimal(std::mt19937_64& rng) {
    const int exponent = -20 + static_cast<int>(rng() % 72);  // x in [2^E, 2^(E+1))
    const int n = 52 - exponent;                               // x = m / 2^n
    int t = 0;                                                  // x * 10^t near 2^52 to 2^56
    while (std::ldexp(kPow10[t + 1], exponent + 1) <= 0x1p52) ++t;
    t += static_cast<int>(rng() % 2);
    const int h = n - t;  // x * 10^t = m * 5^t / 2^h
    if (h <= 0 || h > 52) return std::ldexp(1.0, exponent);
    // m * 5^t = r (mod 2^h) with r small: m = r / 5^t (mod 2^h), plus a multiple of 2^h.
    const std::uint64_t mask = (std::uint64_t{1} << h) - 1;
    std::uint64_t five_t = 1;
    for (int i = 0; i < t; ++i) five_t *= 5;
    std::uint64_t inverse = 1;  // Newton's iteration for the inverse of an odd number mod 2^64
    for (int i = 0; i < 6; ++i) inverse *= 2 - five_t * inverse;
    const std::uint64_t r = 1 + rng() % 1024;
    std::uint64_t m = (r * inverse) & mask;
    m |= (std::uint64_t{1} << 52) | ((rng() << h) & ((std::uint64_t{1} << 52) - 1));
    return with_sign(std::ldexp(static_cast<double>(m), -n), rng);
}

}  // namespace rounding_draws

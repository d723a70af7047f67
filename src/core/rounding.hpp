#pragma once

#include <cstdint>
#include <optional>

namespace quorrindel {

enum class RoundingMethod : std::uint8_t { UP = 0, DOWN = 1, HALF_UP = 2 };

// The direction a method hands to the decimal arithmetic.
enum class RoundingStrategy : std::uint8_t { AwayFromZero, ToZero, MidpointAwayFromZero };

RoundingStrategy strategy(RoundingMethod method) noexcept;

// Rounds `value` in decimal to `precision` places after the point: the float becomes a decimal of at
// most 16 significant digits, that decimal is rounded, and the result becomes a float again. NaN,
// infinities and magnitudes of 2^96 or more have no decimal form and come back unchanged; a result
// of zero is always +0.0.
double round(RoundingMethod method, double value, std::uint8_t precision) noexcept;

namespace decimal {

// k / 10^scale, negated when `negative`; k < 2^96, scale <= 28.
struct Decimal {
    bool negative = false;
    unsigned __int128 coefficient = 0;
    std::uint8_t scale = 0;

    friend bool operator==(const Decimal&, const Decimal&) = default;
};

inline constexpr unsigned __int128 kCoefficientLimit = static_cast<unsigned __int128>(1) << 96;

// No value for NaN, infinities and magnitudes of 2^96 or more.
std::optional<Decimal> from_double(double value) noexcept;

// The two halves of from_double for m / 2^n with n > 0, exposed so that tests check each on its
// own: the expansion into a decimal whose coefficient fits 96 bits (m < 2^53), then the cut of
// such a decimal (coefficient below 2^96, any scale) to at most 28 places and, with a fraction, at
// most 16 significant digits, without trailing zeros.
struct Expansion {
    unsigned __int128 coefficient;
    int scale;

    friend bool operator==(const Expansion&, const Expansion&) = default;
};
Expansion expand_binary_fraction(std::uint64_t m, int n) noexcept;
Expansion shorten(Expansion expanded) noexcept;

Decimal round(const Decimal& value, std::uint8_t precision, RoundingStrategy strategy) noexcept;
double to_double(const Decimal& value) noexcept;

// The whole of `quorrindel::round` without the 128-bit expansion, for the values where a few
// multiplications provably give its result (prices and most floats from 1e-6 to 2^52), and for
// zeros and the values that come back unchanged; nothing where it cannot tell, which `round` then
// leaves to the three steps. Exposed so that tests see which values it answers.
std::optional<double> round_shortcut(RoundingMethod method, double value, std::uint8_t precision) noexcept;

}  // namespace decimal

}  // namespace quorrindel

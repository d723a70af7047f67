#include "core/rounding.hpp"

#include <bit>
#include <cmath>

namespace quorrindel {

namespace decimal {

namespace {

using u128 = unsigned __int128;

constexpr u128 kFractionLimit = static_cast<u128>(1) << 52;
constexpr std::uint8_t kMaxScale = 28;

constexpr u128 pow10(unsigned exponent) {
    u128 result = 1;
    for (unsigned i = 0; i < exponent; ++i) result *= 10;
    return result;
}

}  // namespace

std::optional<Decimal> from_double(double value) noexcept {
    if (!std::isfinite(value) || std::fabs(value) >= 0x1p96) return std::nullopt;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Decimal result;
    result.negative = (bits >> 63) != 0;
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t stored = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0 && stored == 0) return result;

    const u128 m = biased == 0 ? stored : (stored | (std::uint64_t{1} << 52));
    const int e = biased == 0 ? -1074 : biased - 1075;

    u128 k = m;
    int s = 0;
    if (e >= 0) {
        k <<= e;
    } else {
        // m / 2^n == m * 5^n / 10^n: absorb factors of two while the coefficient has room, and cut
        // the expansion off where 96 bits no longer hold it.
        s = -e;
        for (int i = 0; i < -e; ++i) {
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
        // Each dropped digit rounds on its own, not on all dropped digits together.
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
    result.coefficient = k;
    result.scale = static_cast<std::uint8_t>(s);
    return result;
}

Decimal round(const Decimal& value, std::uint8_t precision, RoundingStrategy strategy) noexcept {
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

double to_double(const Decimal& value) noexcept {
    // Not correctly rounded, and not to be "improved": results depend on this exact order of
    // operations (the build forbids contracting them into fused multiply-adds).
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

}  // namespace decimal

RoundingStrategy strategy(RoundingMethod method) noexcept {
    switch (method) {
        case RoundingMethod::UP: return RoundingStrategy::AwayFromZero;
        case RoundingMethod::DOWN: return RoundingStrategy::ToZero;
        case RoundingMethod::HALF_UP: return RoundingStrategy::MidpointAwayFromZero;
    }
    return RoundingStrategy::ToZero;
}

double round(RoundingMethod method, double value, std::uint8_t precision) noexcept {
    const auto converted = decimal::from_double(value);
    if (!converted) return value;
    return decimal::to_double(decimal::round(*converted, precision, strategy(method)));
}

}  // namespace quorrindel

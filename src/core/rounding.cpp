#include "core/rounding.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace quorrindel {

namespace decimal {

namespace {

using u128 = unsigned __int128;
using u64 = std::uint64_t;

constexpr u128 kFractionLimit = u128{1} << 52;
constexpr int kMaxScale = 28;

constexpr int bit_width(u128 v) {
    const auto high = static_cast<u64>(v >> 64);
    return high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<u64>(v));
}

int trailing_zero_bits(u128 v) {
    const auto low = static_cast<u64>(v);
    return low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(static_cast<u64>(v >> 64));
}

// base^0 .. base^(N-1).
template <std::size_t N>
constexpr std::array<u128, N> powers_of(u128 base) {
    std::array<u128, N> table{};
    u128 p = 1;
    for (auto& entry : table) {
        entry = p;
        p *= base;
    }
    return table;
}

// 10^0 .. 10^29: at most 29 digits are dropped in one go (from scale 57 down to 28).
constexpr auto kPow10 = powers_of<30>(10);

// fl(10^s), the float nearest to each power: the conversion back to a float divides by it.
constexpr auto kPow10Float = [] {
    std::array<double, kMaxScale + 1> table{};
    for (int s = 0; s <= kMaxScale; ++s) table[s] = static_cast<double>(kPow10[s]);
    return table;
}();

// 5^j, and the largest coefficient that may still be multiplied by 5^j within 96 bits.
constexpr int kMaxFivePower = 41;  // 5^42 > 2^96
constexpr auto kPow5 = powers_of<kMaxFivePower + 1>(5);
constexpr auto kRoomForPow5 = [] {
    std::array<u128, kMaxFivePower + 2> table{};  // the last entry is 0: nothing has room for 5^42
    for (int j = 0; j <= kMaxFivePower; ++j) table[j] = (kCoefficientLimit - 1) / kPow5[j];
    return table;
}();

// Dropping one decimal digit with half-up rounding is floor((k + 5) / 10). Dropping n digits that
// way, one after the other, is floor((k + 55...5) / 10^n) with n fives: a carry out of the digits
// already dropped reaches the kept ones either way. So a run of drops is one division.
constexpr auto kFives = [] {
    std::array<u128, 30> table{};
    for (std::size_t n = 1; n < table.size(); ++n) table[n] = table[n - 1] * 10 + 5;
    return table;
}();

// A fraction keeps at most 16 significant digits: after n drops its coefficient is below 2^52
// exactly when k + 55...5 < 2^52 * 10^n, that is k < kBelowFractionLimitAfter[n].
constexpr int kMaxFractionDrops = 14;  // enough for any k < 2^96
constexpr auto kBelowFractionLimitAfter = [] {
    std::array<u128, kMaxFractionDrops + 1> table{};
    for (int n = 0; n <= kMaxFractionDrops; ++n) table[n] = kFractionLimit * kPow10[n] - kFives[n];
    return table;
}();

// By bit width w: the drops every k >= 2^(w-1) needs. The limits grow more than twofold per
// drop, so a k of width w needs that many drops or one more.
constexpr auto kFractionDropsByWidth = [] {
    std::array<int, 97> table{};
    for (int w = 1; w <= 96; ++w) {
        while (kBelowFractionLimitAfter[table[w]] <= u128{1} << (w - 1)) ++table[w];
    }
    return table;
}();

struct QuotientRemainder {
    u128 quotient, remainder;
};

// Coefficients below 2^64 (all of them, once converted, when the scale is above 0) take the
// processor's 64-bit division instead of the library's 128-bit one.
QuotientRemainder divide_by_pow10(u128 value, int exponent) {
    if (value >> 64 == 0) {
        const auto v = static_cast<u64>(value);
        if (exponent > 19) return {0, v};  // 10^20 > 2^64
        const auto unit = static_cast<u64>(kPow10[exponent]);
        return {v / unit, v % unit};
    }
    return {value / kPow10[exponent], value % kPow10[exponent]};
}

// The nearest float, ties to even, as for any integer conversion; 64 bits convert inline.
double to_float(u128 v) {
    return v >> 64 == 0 ? static_cast<double>(static_cast<u64>(v)) : static_cast<double>(v);
}

// A run of multiplications by 5 on an odd k with room for 5k: k stays odd, so the run goes on
// until the room or the steps run out. 5^j * k < 2^96 surely holds for j <= (96 - width) * 3/7
// (3/7 < 1/log2 5), and the longest run is at most one step longer. Returns the steps taken.
int multiply_run(u128& k, int steps) {
    const int sure = std::max(1, (96 - bit_width(k)) * 3 / 7);
    const int j = std::min(sure + static_cast<int>(k <= kRoomForPow5[sure + 1]), steps);
    k *= kPow5[j];
    return j;
}

// Drops the trailing zeros of c < 10^16 (at most 15), the scale s allowing.
template <int kDigits>
void drop_zeros(u64& c, int& s) {
    constexpr auto unit = static_cast<u64>(kPow10[kDigits]);
    if (s >= kDigits && c % unit == 0) {
        c /= unit;
        s -= kDigits;
    }
}

// m / 2^n as m * 5^n / 10^n, the way the conversion defines it: n steps, each halving k (and
// lowering the scale) when k is even or when 5k would not fit 96 bits (dropping the remainder),
// else multiplying k by 5. Runs of one kind are taken at once: halvings compose into one shift,
// and multiplications keep k odd. Past the first runs k stays near 2^96, where a run of halvings
// takes one to three shifts and then the zero bits above them, and a run of multiplications one
// or two steps (more only after many zero bits): the loop computes these without data-dependent
// branches, which the processor could not predict.
Expansion expand(u64 m, int n) {
    constexpr u128 kHalfHasRoom = (kRoomForPow5[1] + 1) * 2;     // k >> 1 has room for 5 below this
    constexpr u128 kQuarterHasRoom = (kRoomForPow5[1] + 1) * 4;  // k >> 2 likewise; k >> 3 always has
    if (m == 0) return {0, 0};
    const int z = std::min(std::countr_zero(m), n);
    u128 k = m >> z;
    int s = n - z;
    n -= z;
    if (n == 0) return {k, s};
    n -= multiply_run(k, n);
    while (n > 0) {
        // k is odd without room for 5k: halve past the first shift that leaves room, up to the
        // next set bit.
        const int first = 1 + static_cast<int>(k >= kHalfHasRoom) + static_cast<int>(k >= kQuarterHasRoom);
        const u64 rest = static_cast<u64>(k) & (~u64{0} << first);
        const int r = rest != 0 ? std::countr_zero(rest) : first + trailing_zero_bits(k >> first);
        if (r >= n) return {k >> n, s - n};
        k >>= r;
        s -= r;
        n -= r;
        // k is odd with room for 5k.
        if (k > kRoomForPow5[3]) {
            const int twice = static_cast<int>(k <= kRoomForPow5[2]);
            if (1 + twice >= n) return {k * kPow5[n], s};
            k *= static_cast<u64>(5 + 20 * twice);
            n -= 1 + twice;
        } else {
            n -= multiply_run(k, n);
        }
    }
    return {k, s};
}

// Brings the scale to 28 at most and the coefficient of a fraction below 2^52, each digit dropped
// rounding half-up on its own, then drops trailing zeros.
Expansion cut(u128 k, int s) {
    int drops = 0;
    if (s > kMaxScale) {
        drops = s - kMaxScale;
        // Digit by digit, the coefficient becomes 0 (and the scale 0) once a value below 10 is
        // divided; the values only shrink, so the last one before scale 28 tells. From 30 drops
        // on, every k < 2^96 gets there.
        if (drops >= 30 || k + kFives[drops - 1] < kPow10[drops]) return {0, 0};
    }
    const int fewest = kFractionDropsByWidth[bit_width(k)];
    const int fraction_drops = fewest + static_cast<int>(k >= kBelowFractionLimitAfter[fewest]);
    drops = std::min(std::max(drops, fraction_drops), s);
    if (drops > 0) {
        k = divide_by_pow10(k + kFives[drops], drops).quotient;
        s -= drops;
    }
    if (s == 0) return {k, s};

    auto c = static_cast<u64>(k);  // below 2^52 now
    if (c == 0) return {0, 0};
    drop_zeros<8>(c, s);
    drop_zeros<4>(c, s);
    drop_zeros<2>(c, s);
    drop_zeros<1>(c, s);
    return {c, s};
}

}  // namespace

Expansion expand_binary_fraction(std::uint64_t m, int n) noexcept { return expand(m, n); }

Expansion shorten(Expansion expanded) noexcept { return cut(expanded.coefficient, expanded.scale); }

std::optional<Decimal> from_double(double value) noexcept {
    if (!std::isfinite(value) || std::fabs(value) >= 0x1p96) return std::nullopt;
    const auto bits = std::bit_cast<u64>(value);
    Decimal result;
    result.negative = (bits >> 63) != 0;
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    const u64 stored = bits & ((u64{1} << 52) - 1);
    if (biased == 0 && stored == 0) return result;

    const u64 m = biased == 0 ? stored : (stored | (u64{1} << 52));
    const int e = biased == 0 ? -1074 : biased - 1075;
    Expansion d{u128{m} << std::max(e, 0), 0};
    if (e < 0) {
        const auto [k, s] = expand(m, -e);
        d = cut(k, s);
    }
    result.coefficient = d.coefficient;
    result.scale = static_cast<std::uint8_t>(d.scale);
    return result;
}

Decimal round(const Decimal& value, std::uint8_t precision, RoundingStrategy strategy) noexcept {
    if (precision >= value.scale) return value;
    const int d = value.scale - precision;
    const auto [q, r] = divide_by_pow10(value.coefficient, d);
    u128 k = q;
    switch (strategy) {
        case RoundingStrategy::AwayFromZero:
            if (r > 0) ++k;
            break;
        case RoundingStrategy::ToZero:
            break;
        case RoundingStrategy::MidpointAwayFromZero:
            if (r >= 5 * kPow10[d - 1]) ++k;
            break;
    }
    return Decimal{k != 0 && value.negative, k, precision};
}

double to_double(const Decimal& value) noexcept {
    // Not correctly rounded, and not to be "improved": results depend on this exact order of
    // operations (the build forbids contracting them into fused multiply-adds).
    double magnitude;
    if (value.scale == 0) {
        magnitude = to_float(value.coefficient);
    } else {
        const auto [whole_part, fraction_part] = divide_by_pow10(value.coefficient, value.scale);
        const double whole = to_float(whole_part);
        const double scale = kPow10Float[value.scale];
        const double fraction = to_float(fraction_part) / scale;
        magnitude = fraction == 0.0 ? whole : std::round((whole + fraction) * scale) / scale;
    }
    if (magnitude == 0.0) return 0.0;
    return value.negative ? -magnitude : magnitude;
}

namespace {

// The shortcut. Take x = m / 2^n in [2^E, 2^(E+1)), t0 the largest scale with 2^(E+1) * 10^t0 <=
// 2^52 and t1 = t0 + 1, so that X = x * 10^t1 lies in (2^51, 10 * 2^52); m * 10^t1 is exact in
// 128 bits for n <= 72. Why X decides the conversion:
// - The expansion loses value only where it halves an odd k >= 2^96 / 5, by a factor of at least
//   1 - 5 * 2^-96 each time, at most n times: it ends at some scale S with a coefficient K of
//   x * 10^S * (1 - rho), rho < 2^-87, which scaled to t1 lies less than 2^-31 below X.
// - If S > t1, dropping the j = S - t1 digits one by one, each rounded half-up, is
//   floor((K + 55...5) / 10^j) = floor(X * (1 - rho) + phi), phi = 0.55...5 (j fives) in
//   [1/2, 5/9): floor(X) when frac(X) < 4/9, floor(X) + 1 when frac(X) > 1/2.
// - If S <= t1, X is K * 10^(t1 - S) plus less than 2^-31: floor(X) is K at scale t1.
// The coefficient at t1 is final when below 2^52 (10 * X > 5 * 2^52 keeps every scale above t1
// from being final); otherwise one more digit is dropped, which at t0 leaves it below 2^52.
constexpr int kShortcutMinExponent = -20;
constexpr int kShortcutMaxExponent = 51;  // above, every float is whole and comes back unchanged
constexpr auto kShortcutScale = [] {
    std::array<int, kShortcutMaxExponent - kShortcutMinExponent + 1> table{};
    for (int exponent = kShortcutMinExponent; exponent <= kShortcutMaxExponent; ++exponent) {
        int& t0 = table[exponent - kShortcutMinExponent];
        while (kPow10[t0 + 1] <= u128{1} << (51 - exponent)) ++t0;
    }
    return table;
}();

// The window of frac(X), in 64-bit fixed point, where floor(X) and floor(X) + 1 both remain
// possible, widened by 2^-30 (far more than the expansion's loss) on each side.
constexpr u64 kFractionMargin = u64{1} << 34;
constexpr u64 kFourNinthsLess = 0x71C71C71C71C71C7 - kFractionMargin;
constexpr u64 kHalfMore = (u64{1} << 63) + kFractionMargin;

// Coefficients below 2^52 are divided by up to 10^16; past that the quotient is 0 all the same.
constexpr int kMaxShortcutDrop = 16;
constexpr auto kInversePow10 = [] {
    std::array<double, kMaxShortcutDrop + 1> table{};
    for (int d = 0; d <= kMaxShortcutDrop; ++d) table[d] = 1.0 / static_cast<double>(kPow10[d]);
    return table;
}();

// Inlined into `round`, whose common case it is.
[[gnu::always_inline]] inline std::optional<double> shortcut(RoundingMethod method, double value,
                                                             std::uint8_t precision) {
    const auto bits = std::bit_cast<u64>(value);
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    if (exponent > kShortcutMaxExponent) return value;
    if (exponent < kShortcutMinExponent) {
        if ((bits << 1) == 0) return 0.0;
        return std::nullopt;
    }
    const u64 m = (bits & ((u64{1} << 52) - 1)) | (u64{1} << 52);
    const int n = 52 - exponent;
    const int t0 = kShortcutScale[exponent - kShortcutMinExponent];
    const u128 scaled = m * kPow10[t0 + 1];
    const auto whole = static_cast<u64>(scaled >> n);
    const u64 fraction = n <= 64 ? static_cast<u64>(scaled) << (64 - n) : static_cast<u64>(scaled >> (n - 64));

    u64 coefficient;
    int scale = t0;
    if (fraction - kFourNinthsLess <= kHalfMore - kFourNinthsLess) {  // one rarely taken branch
        // floor(X) or one more: the next drop makes them the same, unless floor(X) ends in 4.
        if (whole < kFractionLimit || whole % 10 == 4) return std::nullopt;
        coefficient = (whole + 5) / 10;
    } else {
        coefficient = whole + static_cast<u64>(fraction > kHalfMore);
        // Either is common among prices: a blend, not a branch.
        const bool final_at_t1 = coefficient < kFractionLimit;
        const u64 keep = u64{0} - static_cast<u64>(final_at_t1);
        coefficient = (coefficient & keep) | ((coefficient + 5) / 10 & ~keep);
        scale += static_cast<int>(final_at_t1);
    }
    if (coefficient >= kFractionLimit) return std::nullopt;  // 2^52 at scale 0 (x just below 2^52)
    if (precision >= scale) {
        drop_zeros<8>(coefficient, scale);
        drop_zeros<4>(coefficient, scale);
        drop_zeros<2>(coefficient, scale);
        drop_zeros<1>(coefficient, scale);
        return to_double(Decimal{std::signbit(value), coefficient, static_cast<std::uint8_t>(scale)});
    }
    // Rounding the coefficient as it stands, trailing zeros and all, gives the same coefficient at
    // `precision` places as rounding the shortened one.
    const int drop = std::min(scale - precision, kMaxShortcutDrop);
    const auto unit = static_cast<u64>(kPow10[drop]);
    auto q = static_cast<u64>(static_cast<double>(coefficient) * kInversePow10[drop]);  // floor, or one off
    auto r = static_cast<std::int64_t>(coefficient - q * unit);
    const auto signed_unit = static_cast<std::int64_t>(unit);
    const bool under = r < 0, over = r >= signed_unit;  // whole cents make either common: no branch
    q = q - static_cast<u64>(under) + static_cast<u64>(over);
    r += under ? signed_unit : over ? -signed_unit : 0;
    switch (method) {
        case RoundingMethod::UP:
            q += static_cast<u64>(r != 0);
            break;
        case RoundingMethod::DOWN:
            break;
        case RoundingMethod::HALF_UP:
            q += static_cast<u64>(2 * static_cast<u64>(r) >= unit);
            break;
    }
    if (q == 0) return 0.0;
    // q < 2^50: the conversion back computes (fl(I) + fl(F) / 10^p) * 10^p within 3 * 2^-53 * q
    // of q, which R makes q again; what is left is one correctly rounded division.
    return std::copysign(static_cast<double>(q) / kPow10Float[precision], value);
}

}  // namespace

std::optional<double> round_shortcut(RoundingMethod method, double value, std::uint8_t precision) noexcept {
    return shortcut(method, value, precision);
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
    if (const auto rounded = decimal::shortcut(method, value, precision)) return *rounded;
    const auto converted = decimal::from_double(value);
    if (!converted) return value;
    return decimal::to_double(decimal::round(*converted, precision, strategy(method)));
}

}  // namespace quorrindel

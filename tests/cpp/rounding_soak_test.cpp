// Decimal rounding against its step-by-step transcription (rounding_reference.hpp) on as many
// random floats as QUORRINDEL_ROUNDING_SOAK asks for, spread over every core; skipped when unset.
// For runs far longer than CI allows, e.g.
//   QUORRINDEL_ROUNDING_SOAK=1000000000 build/release/core_tests --gtest_filter='DecimalRoundingSoak.*'

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/rounding.hpp"
#include "rounding_draws.hpp"
#include "rounding_reference.hpp"

namespace {

namespace q = quorrindel;
using namespace rounding_draws;

// The worker picks one of these at random for each value, using rng() % 3.
constexpr q::RoundingMethod kMethods[] = {q::RoundingMethod::UP, q::RoundingMethod::DOWN,
                                          q::RoundingMethod::HALF_UP};

struct Draw {
    double value;
    int precision;
};

// Mostly where the shortcut answers, since that is what the expansion does not back up; a few of
// every exponent, which cost the reference up to a thousand steps each.
Draw draw(std::mt19937_64& rng) {
    const auto roll = rng() % 100;
    // One precision in eight is drawn anywhere from 0 to 255; the others from 0 to 19.
    const auto any_precision = [&rng] { return static_cast<int>(rng() % 8 == 0 ? rng() % 256 : rng() % 20); };
    // The shares are 30% near thresholds, 30% in the shortcut range, 10% a hair above a decimal,
    // 15% short decimals, 10% cents and 5% any bit pattern.
    if (roll < 30) {
        const int places = static_cast<int>(rng() % 7);
        return {next_to_threshold(places, rng), places};
    }
    if (roll < 60) return {shortcut_range(rng), any_precision()};
    if (roll < 70) return {hair_above_decimal(rng), any_precision()};
    if (roll < 85) {
        // The same shape as the PricesKOver10ToD source in the differential test.
        const auto k = static_cast<double>(rng() % static_cast<std::uint64_t>(kPow10[1 + rng() % 17]));
        return {with_sign(k / kPow10[rng() % 21], rng), any_precision()};
    }
    // Whole cents below 10^9, rounded at 2 places.
    if (roll < 95) return {with_sign(static_cast<double>(rng() % 100'000'000'000) / 100.0, rng), 2};
    // Raw bits include NaNs, infinities and magnitudes past 2^96, which must come back unchanged.
    return {from_bits(rng()), any_precision()};
}

TEST(DecimalRoundingSoak, RandomFloatsOnEveryCore) {
    const char* setting = std::getenv("QUORRINDEL_ROUNDING_SOAK");
    if (setting == nullptr) GTEST_SKIP() << "QUORRINDEL_ROUNDING_SOAK (a count of values) is not set";
    // strtod accepts forms like 1e9; text that is not a number gives 0, and the run then checks no
    // values.
    const auto total = static_cast<std::uint64_t>(std::strtod(setting, nullptr));
    // hardware_concurrency may return 0, so at least one thread is used.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());

    std::atomic<std::uint64_t> mismatches{0}, shortcut_answers{0};
    std::mutex first_mismatches_mutex;
    std::vector<std::string> first_mismatches;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            // Each worker gets its own seed, so the same count and thread count repeat the same
            // values.
            std::mt19937_64 rng(0x5eed0000 + w);
            // The remainder goes one apiece to the first workers: a total of 10 on 4 threads gives
            // 3, 3, 2 and 2.
            const std::uint64_t count = total / threads + (w < total % threads ? 1 : 0);
            // Local counters are added to the atomics once at the end, so the workers do not
            // contend on every value.
            std::uint64_t bad = 0, answered = 0;
            for (std::uint64_t i = 0; i < count; ++i) {
                const auto [value, precision] = draw(rng);
                const auto method = kMethods[rng() % 3];
                const auto p = static_cast<std::uint8_t>(precision);
                const double got = q::round(method, value, p);
                const double expected = rounding_reference::round(method, value, p);
                if (q::decimal::round_shortcut(method, value, p)) ++answered;
                if (std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(expected)) continue;
                ++bad;
                char text[160];
                std::snprintf(text, sizeof text, "round(%.17g, method %d, %d) gave %.17g, expected %.17g", value,
                              static_cast<int>(method), precision, got, expected);
                // The lock is taken only on a mismatch, and only the first ten messages are kept.
                const std::lock_guard lock(first_mismatches_mutex);
                if (first_mismatches.size() < 10) first_mismatches.emplace_back(text);
            }
            mismatches += bad;
            shortcut_answers += answered;
        });
    }
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("decimal rounding soak: %llu values on %u threads in %.1f s, %llu mismatches, %.1f%% answered by "
                "the shortcut\n",
                static_cast<unsigned long long>(total), threads, seconds,
                static_cast<unsigned long long>(mismatches.load()),
                total == 0 ? 0.0 : 100.0 * static_cast<double>(shortcut_answers.load()) / static_cast<double>(total));
    // Failures are reported from the main thread after every worker has joined.
    for (const auto& mismatch : first_mismatches) ADD_FAILURE() << mismatch;
    EXPECT_EQ(mismatches.load(), 0u);
}

}  // namespace

// Times the decimal rounding of floats, one value per iteration, against the step-by-step
// conversion it replaced (tests/cpp/rounding_reference.hpp), on price-like values (whole cents,
// tenths of cents, a few places more), on arbitrary magnitudes and on tiny values, and prints the
// speed-up per kind of value.

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tests/cpp/rounding_reference.hpp"
#include "capturing_reporter.hpp"
#include "core/rounding.hpp"

namespace q = quorrindel;

namespace {

enum Kind { kCents = 0, kPrices = 1, kArbitrary = 2, kTiny = 3 };
const char* const kKindNames[] = {"cents", "prices", "arbitrary", "tiny"};

std::vector<double> values(int kind) {
    std::mt19937_64 rng(7 + kind);
    std::vector<double> out(4096);
    for (double& v : out) {
        switch (kind) {
            case kCents:  // 0.01 to 100,000.00
                v = static_cast<double>(rng() % 10'000'000 + 1) / 100.0;
                break;
            case kPrices: {  // 0 to 6 places, as unit prices and quantities come
                static const double kScale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
                v = static_cast<double>(rng() % 100'000'000) / kScale[rng() % 7];
                break;
            }
            case kArbitrary:  // every bit of the significand in use, 1e-6 to 1e9
                v = std::ldexp(static_cast<double>(rng() >> 11) * 0x1p-53 + 0.5, static_cast<int>(rng() % 50) - 20);
                break;
            default:  // around 1e-28, the last decimal place kept
                v = static_cast<double>(rng() % 1000 + 1) * 1e-30;
                break;
        }
        if (rng() & 1) v = -v;
    }
    return out;
}

const std::vector<double>& sample(int kind) {
    static const std::vector<double> samples[] = {values(0), values(1), values(2), values(3)};
    return samples[kind];
}

template <bool kReference>
void BM_Round(benchmark::State& state) {
    const auto& vs = sample(static_cast<int>(state.range(0)));
    state.SetLabel(kKindNames[state.range(0)]);
    std::size_t i = 0;
    for (auto _ : state) {
        const double r = kReference ? rounding_reference::round(q::RoundingMethod::HALF_UP, vs[i], 2)
                                    : q::round(q::RoundingMethod::HALF_UP, vs[i], 2);
        benchmark::DoNotOptimize(r);
        if (++i == vs.size()) i = 0;
    }
}
void BM_RoundBefore(benchmark::State& state) { BM_Round<true>(state); }
void BM_RoundAfter(benchmark::State& state) { BM_Round<false>(state); }
BENCHMARK(BM_RoundBefore)->DenseRange(kCents, kTiny);
BENCHMARK(BM_RoundAfter)->DenseRange(kCents, kTiny);

}  // namespace

int main(int argc, char** argv) {
    // The two must agree before their times mean anything.
    for (int kind = kCents; kind <= kTiny; ++kind) {
        for (const double v : sample(kind)) {
            const double before = rounding_reference::round(q::RoundingMethod::HALF_UP, v, 2);
            const double after = q::round(q::RoundingMethod::HALF_UP, v, 2);
            if (std::bit_cast<std::uint64_t>(before) != std::bit_cast<std::uint64_t>(after)) {
                std::fprintf(stderr, "mismatch on %.17g: before %.17g, after %.17g\n", v, before, after);
                return 1;
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nHALF-UP at 2 places, ns per round (before -> after):\n");
    for (int kind = kCents; kind <= kTiny; ++kind) {
        const std::string arg = "/" + std::to_string(kind);
        const auto before = reporter.times.find("BM_RoundBefore" + arg);
        const auto after = reporter.times.find("BM_RoundAfter" + arg);
        if (before == reporter.times.end() || after == reporter.times.end()) continue;
        std::printf("  %-10s %8.1f -> %6.1f  (x%.1f)\n", kKindNames[kind], before->second, after->second,
                    before->second / after->second);
    }
    return 0;
}

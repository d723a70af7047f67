// Times the decimal rounding of floats, HALF-UP at 2 places, one value per iteration, against the
// three steps written out (tests/cpp/rounding_reference.hpp): on price-like values (whole cents up
// to 10^6 and the floats next to them), on prices of 0 to 6 places, on arbitrary magnitudes and on
// tiny values. Prints ns per call per kind, and for the summary of all benchmarks one line
//   rounding.price_like_half_up_2: fast_ns=<ns> reference_ns=<ns>

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../tests/cpp/rounding_reference.hpp"
#include "capturing_reporter.hpp"
#include "core/rounding.hpp"

namespace q = quorrindel;

namespace {

enum Kind { kPriceLike = 0, kPrices = 1, kArbitrary = 2, kTiny = 3 };
const char* const kKindNames[] = {"price-like", "prices", "arbitrary", "tiny"};

std::vector<double> values(int kind) {
    std::mt19937_64 rng(7 + kind);
    std::vector<double> out(4096);
    for (double& v : out) {
        switch (kind) {
            case kPriceLike:  // 0.01 to 1,000,000.00, half of them one float off
                v = static_cast<double>(rng() % 100'000'000 + 1) / 100.0;
                if (rng() & 1) v = std::nextafter(v, (rng() & 1) ? 0.0 : HUGE_VAL);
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
void BM_RoundReference(benchmark::State& state) { BM_Round<true>(state); }
void BM_RoundFast(benchmark::State& state) { BM_Round<false>(state); }
BENCHMARK(BM_RoundReference)->DenseRange(kPriceLike, kTiny);
BENCHMARK(BM_RoundFast)->DenseRange(kPriceLike, kTiny);

}  // namespace

int main(int argc, char** argv) {
    // The two must agree before their times mean anything.
    for (int kind = kPriceLike; kind <= kTiny; ++kind) {
        for (const double v : sample(kind)) {
            const double expected = rounding_reference::round(q::RoundingMethod::HALF_UP, v, 2);
            const double got = q::round(q::RoundingMethod::HALF_UP, v, 2);
            if (std::bit_cast<std::uint64_t>(expected) != std::bit_cast<std::uint64_t>(got)) {
                std::fprintf(stderr, "mismatch on %.17g: reference %.17g, fast %.17g\n", v, expected, got);
                return 1;
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nHALF-UP at 2 places, ns per round (reference -> fast):\n");
    std::string summary;
    for (int kind = kPriceLike; kind <= kTiny; ++kind) {
        const std::string arg = "/" + std::to_string(kind);
        const auto reference = reporter.times.find("BM_RoundReference" + arg);
        const auto fast = reporter.times.find("BM_RoundFast" + arg);
        if (reference == reporter.times.end() || fast == reporter.times.end()) continue;
        std::printf("  %-10s %8.1f -> %6.1f  (x%.1f)\n", kKindNames[kind], reference->second, fast->second,
                    reference->second / fast->second);
        if (kind == kPriceLike) {
            char line[96];
            std::snprintf(line, sizeof line, "rounding.price_like_half_up_2: fast_ns=%.1f reference_ns=%.1f\n",
                          fast->second, reference->second);
            summary = line;
        }
    }
    std::fputs(summary.c_str(), stdout);
    return 0;
}

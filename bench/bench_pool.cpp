// Worker pool: per-item overhead of a parallel loop, the round trip of a tiny batch, and scaling of a
// compute-bound batch over 1..N workers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/pool/settings.hpp"
#include "core/pool/worker_pool.hpp"

namespace {

using quorrindel::pool::WorkerPool;

// One pool per worker count, created on first use and kept in a function-static map until exit.
// Repeated runs with the same count therefore reuse threads instead of paying for their start-up.
WorkerPool& pool_of(std::size_t workers) {
    static std::map<std::size_t, std::unique_ptr<WorkerPool>> pools;
    auto& pool = pools[workers];
    if (!pool) pool = std::make_unique<WorkerPool>(workers, quorrindel::pool::default_stack_size);
    return *pool;
}

// About 100 ns of arithmetic, like a small pricing program.
double work(std::size_t i) {
    double x = static_cast<double>(i);
    // Twenty dependent square roots, each depending on i, so the compiler cannot fold or hoist the
    // work.
    for (int k = 0; k < 20; ++k) x = std::sqrt(x * 1.000001 + k);
    return x;
}

// Trivial items: what is left is the pool's own cost per item.
void BM_PerItemOverhead(benchmark::State& state) {
    WorkerPool& pool = pool_of(static_cast<std::size_t>(state.range(0)));
    std::vector<std::size_t> out(1'000'000);
    for (auto _ : state) {
        pool.parallel_for(out.size(), [&](std::size_t i) { out[i] = i; });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
    // kIsRate divides by elapsed time and kInvert flips it, so the counter is time per item times
    // the worker count. For example, 1e6 items on 4 workers in 2 ms gives 8 ns.
    state.counters["ns_per_item_per_worker"] =
        benchmark::Counter(static_cast<double>(state.iterations() * out.size()) / static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TinyBatchRoundTrip(benchmark::State& state) {
    // With 1 or 64 items the work is tiny, so the time is mostly handing the batch out and waiting
    // for its completion.
    WorkerPool& pool = pool_of(std::thread::hardware_concurrency());
    std::vector<double> out(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        pool.parallel_for(out.size(), [&](std::size_t i) { out[i] = work(i); });
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Scaling(benchmark::State& state) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    std::vector<double> out(100'000);
    // Registered as Arg(0), so the scaling rows can be read against a plain loop.
    if (workers == 0) {  // the serial loop, for reference
        for (auto _ : state) {
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = work(i);
            benchmark::DoNotOptimize(out.data());
        }
    } else {
        WorkerPool& pool = pool_of(workers);
        for (auto _ : state) {
            pool.parallel_for(out.size(), [&](std::size_t i) { out[i] = work(i); });
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// Adds powers of two up to the hardware count, plus the count itself when it is not a power of
// two; for example, 12 gives 1, 2, 4, 8 and 12. A reported count of 0 adds nothing.
void worker_counts(benchmark::internal::Benchmark* b) {
    for (std::size_t n = 1; n <= std::thread::hardware_concurrency(); n *= 2) b->Arg(static_cast<std::int64_t>(n));
    if ((std::thread::hardware_concurrency() & (std::thread::hardware_concurrency() - 1)) != 0) {
        b->Arg(std::thread::hardware_concurrency());
    }
}

// Real time is used because the work runs on pool threads, whose CPU time the measuring thread
// does not see.
BENCHMARK(BM_PerItemOverhead)->Apply(worker_counts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyBatchRoundTrip)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scaling)->Arg(0)->Apply(worker_counts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

/*
 * Exercises WorkerPool and the process-wide pool. parallel_for must run every index once, on
 * worker threads, and parallel_map must keep input order. Exceptions must reach the caller, and
 * nested and started loops must complete. Further tests check how workers are started, sized,
 * named and stopped. PoolTest shares one four-worker pool with 1 MiB stacks across its tests,
 * created in SetUpTestSuite and deleted in TearDownTestSuite. Helpers count the process's threads
 * through /proc, read a thread's name, and gather items at a Rendezvous to prove that several run
 * at once. The last tests cover PoolHolder's one-time creation, the global pool and fork.
 */
#include <dirent.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/pool/settings.hpp"
#include "core/pool/worker_pool.hpp"

namespace {

using quorrindel::pool::PoolUnavailable;
using quorrindel::pool::WorkerPool;

// Each entry of /proc/self/task that does not start with a dot is one live thread of the process.
std::size_t thread_count() {
    std::size_t n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
    return n;
}

std::string current_thread_name() {
    // PR_GET_NAME writes up to 16 bytes including the terminator. The extra zeroed byte keeps the
    // string ended either way.
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// Waits until `n` parties have arrived, or fails after a while instead of hanging the suite.
class Rendezvous {
public:
    explicit Rendezvous(int n) : left_(n) {}
    // Returns false if the others have not arrived within 20 seconds. The last to arrive brings
    // left_ to 0 and wakes the rest, and the predicate also covers spurious wakeups.
    bool arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (--left_ <= 0) cv_.notify_all();
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return left_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int left_;
};

class PoolTest : public ::testing::Test {
protected:
    static constexpr std::size_t workers = 4;
    // One pool serves the whole suite. The second argument, 1 << 20, is each worker's stack size
    // in bytes.
    static void SetUpTestSuite() { pool_ = new WorkerPool(workers, 1 << 20); }
    static void TearDownTestSuite() {
        delete pool_;
        pool_ = nullptr;
    }
    static WorkerPool* pool_;
};
WorkerPool* PoolTest::pool_ = nullptr;

TEST_F(PoolTest, EveryIndexRunsExactlyOnce) {
    // Counts around 256 and 512, together with grains from 1 up to larger than most counts, probe
    // the edges of how a batch is cut into ranges.
    const std::size_t counts[] = {0, 1, 2, 3, 7, 255, 256, 257, 511, 512, 513, 1000, 4097, 100'000, 1'000'003};
    const std::size_t grains[] = {1, 7, 256, 100'000};
    for (std::size_t grain : grains) {
        for (std::size_t count : counts) {
            // The () zero-initialises the atomics. One extra slot past the end stays 0 unless an
            // index at or beyond count is run.
            std::unique_ptr<std::atomic<int>[]> hits(new std::atomic<int>[count + 1]());
            pool_->parallel_for(count, [&](std::size_t i) { hits[i].fetch_add(1, std::memory_order_relaxed); }, grain);
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < count; ++i) wrong += hits[i].load() != 1;
            EXPECT_EQ(wrong, 0u) << "count " << count << " grain " << grain;
            EXPECT_EQ(hits[count].load(), 0) << "count " << count << " grain " << grain;
        }
    }
}

TEST_F(PoolTest, RangesAreDisjointAndCoverTheBatch) {
    // The two-argument body receives [begin, end) pieces. Once sorted, each piece must start where
    // the previous one ended and be non-empty, and together they must end at count.
    for (std::size_t count : {1ul, 5ul, 300ul, 70'001ul}) {
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        pool_->parallel_for(count, [&](std::size_t begin, std::size_t end) {
            std::lock_guard lock(mutex);
            ranges.emplace_back(begin, end);
        });
        std::sort(ranges.begin(), ranges.end());
        std::size_t next = 0;
        for (auto [begin, end] : ranges) {
            ASSERT_EQ(begin, next) << "count " << count;
            ASSERT_LT(begin, end);
            next = end;
        }
        EXPECT_EQ(next, count);
    }
}

TEST_F(PoolTest, MapKeepsInputOrder) {
    std::vector<long> in(123'457);
    std::iota(in.begin(), in.end(), -1000);
    // 64 is the grain. Each result must land at its input's index, whichever worker computes it.
    auto out = pool_->parallel_map(in, [](long x) { return std::to_string(x * 3); }, 64);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], std::to_string(in[i] * 3)) << i;
}

// Items that can only finish together: every worker must get one, also when the batch is tiny.
TEST_F(PoolTest, IdleWorkersTakeOverUnstartedItems) {
    // Each item blocks until all count items are running. With 2 items, or as many items as
    // workers, a split that left items queued behind a blocked one would show up as a 20-second
    // timeout.
    for (std::size_t count : {2ul, workers}) {
        Rendezvous all(static_cast<int>(count));
        std::atomic<int> timeouts{0};
        pool_->parallel_for(count, [&](std::size_t) { timeouts += !all.arrive_and_wait(); });
        EXPECT_EQ(timeouts.load(), 0) << "count " << count;
    }
}

TEST_F(PoolTest, ItemsRunOnWorkersNotOnTheCaller) {
    const auto caller = std::this_thread::get_id();
    std::atomic<int> on_caller{0}, off_worker{0};
    // Every item must run off the caller's thread with on_worker_thread true. Afterwards the
    // caller itself must still report false.
    pool_->parallel_for(10'000, [&](std::size_t) {
        on_caller += std::this_thread::get_id() == caller;
        off_worker += !quorrindel::pool::on_worker_thread();
    });
    EXPECT_EQ(on_caller.load(), 0);
    EXPECT_EQ(off_worker.load(), 0);
    EXPECT_FALSE(quorrindel::pool::on_worker_thread());
}

TEST_F(PoolTest, ConcurrentSubmittersGetTheirOwnResults) {
    constexpr int submitters = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < submitters; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                // Counts vary per thread and round from 0 to 19999. Each thread writes values
                // tagged with its t, so any mix-up between concurrent batches shows as a wrong
                // value.
                std::size_t count = static_cast<std::size_t>((t * 7919 + round * 104'729) % 20'000);
                std::vector<std::size_t> out(count);
                pool_->parallel_for(count, [&](std::size_t i) { out[i] = i * submitters + t; });
                for (std::size_t i = 0; i < count; ++i) failures += out[i] != i * submitters + t;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(PoolTest, ExceptionReachesTheCallerAfterStartedWorkAndPoolStaysUsable) {
    struct Case {
        std::size_t count;
        std::size_t every;  // items i with i % every == phase throw
        std::size_t phase;
    };
    // The cases are a tiny batch, a single thrower, every item throwing, and many scattered
    // throwers. running counts the items inside the body, so a 0 at the catch shows parallel_for
    // rethrows only after every started item has returned.
    for (Case c : {Case{4, 1000, 3}, Case{10'000, 5000, 3}, Case{10'000, 1, 0}, Case{50'000, 97, 3}}) {
        std::atomic<int> running{0};
        std::atomic<int> running_at_catch{-1};
        try {
            pool_->parallel_for(c.count, [&](std::size_t i) {
                ++running;
                if (i % c.every == c.phase) {
                    // The sleep keeps the throwing item slow, so other items are still running
                    // when it throws and the caller must wait for them.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    --running;
                    throw std::runtime_error("item " + std::to_string(i));
                }
                --running;
            });
            ADD_FAILURE() << "no exception for count " << c.count;
        } catch (const std::runtime_error& e) {
            running_at_catch = running.load();
            EXPECT_EQ(std::string(e.what()).rfind("item ", 0), 0u);
            // Whichever thrower is reported, the index after "item " must belong to an item that
            // throws.
            std::size_t item = std::stoul(std::string(e.what()).substr(5));
            EXPECT_EQ(item % c.every, c.phase);
        }
        EXPECT_EQ(running_at_catch.load(), 0) << "count " << c.count;

        // A second full batch on the same pool must run every item, showing the failure left the
        // pool usable.
        std::vector<std::size_t> out(c.count);
        pool_->parallel_for(c.count, [&](std::size_t i) { out[i] = i + 1; });
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(out[i], i + 1);
    }
}

TEST_F(PoolTest, ExceptionTypeIsKept) {
    struct Custom {
        int code;
    };
    try {
        pool_->parallel_for(1000, [](std::size_t i) {
            // A type not derived from std::exception must arrive as itself.
            if (i == 500) throw Custom{42};
        });
        FAIL() << "no exception";
    } catch (const Custom& e) {
        EXPECT_EQ(e.code, 42);
    }
}

TEST_F(PoolTest, NestedLoopOnAWorkerRunsInline) {
    std::vector<std::size_t> sums(64);
    pool_->parallel_for(sums.size(), [&](std::size_t i) {
        std::atomic<std::size_t> sum{0};
        // Runs from inside a worker item and must complete without help from the pool's other
        // workers. 0 + 1 + … + 99 = 4950.
        pool_->parallel_for(100, [&](std::size_t j) { sum += j; });
        sums[i] = sum + i;
    });
    for (std::size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], 4950 + i);
}

using quorrindel::pool::StartedFor;
using RangeBody = std::function<void(std::size_t, std::size_t)>;

// The caller goes on while the workers run the loop: the loop cannot finish before the caller lets it.
TEST_F(PoolTest, StartedLoopRunsOnWorkersWhileTheCallerWorks) {
    std::atomic<bool> released{false};
    std::atomic<int> on_caller{0};
    std::vector<int> seen(1000);
    const auto caller = std::this_thread::get_id();
    // The body spins until released is set, so the constructor has to return while the loop is
    // still unfinished.
    StartedFor<RangeBody> loop(*pool_, seen.size(), [&](std::size_t begin, std::size_t end) {
        while (!released.load()) std::this_thread::yield();
        for (std::size_t i = begin; i < end; ++i) {
            ++seen[i];
            on_caller += std::this_thread::get_id() == caller;
        }
    });
    released = true;  // had start() waited, this line would never run
    // wait gives the loop's failure as an exception_ptr, and nullptr when every range succeeded.
    EXPECT_EQ(loop.wait(), nullptr);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
    EXPECT_EQ(on_caller.load(), 0);
}

TEST_F(PoolTest, StartedLoopGivesItsFailureAndWaitsWhenDestroyed) {
    {
        StartedFor<RangeBody> loop(*pool_, 100, [](std::size_t begin, std::size_t) {
            if (begin == 0) throw std::runtime_error("first range");
        });
        // The exception from the range starting at 0 comes back as a value rather than being
        // thrown from wait.
        std::exception_ptr failure = loop.wait();
        ASSERT_NE(failure, nullptr);
        EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
        EXPECT_EQ(loop.wait(), nullptr);  // given once
    }
    std::atomic<std::size_t> done{0};
    {
        // Destroyed without wait: leaving this scope must block until all 5000 items are done,
        // because the body refers to done on the caller's stack.
        StartedFor<RangeBody> loop(*pool_, 5000, [&](std::size_t begin, std::size_t end) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            done += end - begin;
        });
    }
    EXPECT_EQ(done.load(), 5000u);
    // With no items the body is never called; FAIL would record a failure if it were.
    StartedFor<RangeBody> empty(*pool_, 0, [](std::size_t, std::size_t) { FAIL(); });
    EXPECT_EQ(empty.wait(), nullptr);
}

TEST_F(PoolTest, StartedLoopOnAWorkerRunsInline) {
    std::vector<std::size_t> sums(16);
    pool_->parallel_for(sums.size(), [&](std::size_t i) {
        std::size_t sum = 0;
        // sum is a plain size_t, not an atomic, so on a worker the ranges are expected to run in
        // turn on that same thread.
        StartedFor<RangeBody> loop(*pool_, 100, [&](std::size_t begin, std::size_t end) {
            for (std::size_t j = begin; j < end; ++j) sum += j;
        });
        EXPECT_EQ(loop.wait(), nullptr);
        sums[i] = sum + i;
    });
    for (std::size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], 4950 + i);
}

TEST(PoolLifecycle, StartsAllWorkersAtOnceAndStopsThem) {
    std::size_t before = thread_count();
    {
        WorkerPool pool(5, 1 << 20);
        EXPECT_EQ(pool.size(), 5u);
        // All five threads exist once the constructor returns, and running a batch adds no more.
        EXPECT_EQ(thread_count(), before + 5);
        pool.parallel_for(100, [](std::size_t) {});
        EXPECT_EQ(thread_count(), before + 5);
    }
    // A joined thread may stay listed for a moment while the kernel finishes reaping it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread_count() != before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(thread_count(), before);
}

// noinline and a volatile 1 KiB array make every level take real stack. Each level above 0 adds
// the 1 it wrote, so deep(n) returns n.
__attribute__((noinline)) std::size_t deep(std::size_t depth) {
    volatile char frame[1024];
    frame[depth % sizeof frame] = 1;
    if (depth == 0) return 0;
    return deep(depth - 1) + frame[depth % sizeof frame];
}

TEST(PoolLifecycle, WorkersHaveTheConfiguredStack) {
    // Tries the default and 5 MiB. pthread_getattr_np reads the running thread's actual stack, and
    // the smallest size seen on the two workers must be at least the size asked for.
    for (std::size_t stack : {quorrindel::pool::default_stack_size, std::size_t{5} << 20}) {
        WorkerPool pool(2, stack);
        EXPECT_EQ(pool.stack_size(), stack);
        std::atomic<std::size_t> smallest{~std::size_t{0}};
        pool.parallel_for(2, [&](std::size_t) {
            pthread_attr_t attr;
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            std::size_t size = 0;
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
            std::size_t seen = smallest.load();
            // Lowers smallest with compare-and-swap. A failed exchange reloads seen, and the loop
            // ends once smallest is no larger than size.
            while (size < seen && !smallest.compare_exchange_weak(seen, size)) {
            }
        });
        EXPECT_GE(smallest.load(), stack);
    }
    // About 1.2 MiB of frames: more than many thread stacks, well inside the default.
    WorkerPool pool(2, quorrindel::pool::default_stack_size);
    std::vector<std::size_t> out(2);
    pool.parallel_for(2, [&](std::size_t i) { out[i] = deep(1200); });
    EXPECT_EQ(out[0], 1200u);
    EXPECT_EQ(out[1], 1200u);
}

TEST(PoolLifecycle, WorkersDoNotTakeTheCreatorsName) {
    const std::string process = current_thread_name();  // the test's main thread carries the process name
    std::set<std::string> names;
    std::thread creator([&] {
        // On Linux a new thread starts with its creator's name. Renaming the creator shows whether
        // the workers carry the process name instead.
        prctl(PR_SET_NAME, "renamed-creator", 0, 0, 0);
        WorkerPool pool(3, 1 << 20);
        std::mutex mutex;
        // All three items must be running at once, so each name comes from a different worker.
        Rendezvous all(3);
        pool.parallel_for(3, [&](std::size_t) {
            {
                std::lock_guard lock(mutex);
                names.insert(current_thread_name());
            }
            all.arrive_and_wait();
        });
    });
    creator.join();
    EXPECT_EQ(names, std::set<std::string>{process});
}

TEST(PoolLifecycle, FailedStartIsReportedAndStartsNothing) {
    std::size_t before = thread_count();
    try {
        // No system maps a stack this large.
        WorkerPool pool(3, std::size_t{1} << 62);
        FAIL() << "pool started";
    } catch (const PoolUnavailable& e) {
        // Only the start of the message is fixed, and more detail may follow it.
        EXPECT_EQ(std::string(e.what()).rfind("The global thread pool has not been initialized.", 0), 0u) << e.what();
    }
    // A failed start leaves no worker threads behind.
    EXPECT_EQ(thread_count(), before);
}

TEST(PoolHolder, FailedCreationIsNeverRetried) {
    quorrindel::pool::detail::PoolHolder holder;
    int attempts = 0;
    auto failing = [&]() -> WorkerPool* {
        ++attempts;
        throw PoolUnavailable("The global thread pool has not been initialized. first");
    };
    auto working = [&]() -> WorkerPool* {
        ++attempts;
        return new WorkerPool(1, 1 << 20);
    };
    for (int round = 0; round < 3; ++round) {
        try {
            // Round 0 passes a factory that throws. Later rounds pass one that would succeed, yet
            // get must rethrow the first failure without calling it.
            round == 0 ? holder.get(failing) : holder.get(working);
            FAIL() << "round " << round;
        } catch (const PoolUnavailable& e) {
            EXPECT_STREQ(e.what(), "The global thread pool has not been initialized. first");
        }
    }
    EXPECT_EQ(attempts, 1);
}

TEST(PoolHolder, CreatesOnceAndSharesThePool) {
    quorrindel::pool::detail::PoolHolder holder;
    std::atomic<int> attempts{0};
    std::unique_ptr<WorkerPool> made;
    auto make = [&]() -> WorkerPool* {
        ++attempts;
        made = std::make_unique<WorkerPool>(2, 1 << 20);
        return made.get();
    };
    std::vector<WorkerPool*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads race to call get. make must run once, and every thread must receive that same
    // pool.
    for (std::size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = &holder.get(make); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(attempts.load(), 1);
    for (WorkerPool* pool : seen) EXPECT_EQ(pool, made.get());
}

TEST(GlobalPool, EmptyBatchCreatesThePoolWithTheConfiguredSize) {
    std::size_t before = thread_count();
    // An empty batch still reaches the global pool. Its size comes from configured_pool_size and
    // its stacks from worker_stack_size.
    quorrindel::pool::parallel_for(0, [](std::size_t) {});
    WorkerPool& pool = quorrindel::pool::global_pool();
    // Each call returns the same object.
    EXPECT_EQ(&pool, &quorrindel::pool::global_pool());
    EXPECT_EQ(pool.size(), quorrindel::pool::configured_pool_size());
    EXPECT_EQ(pool.stack_size(), quorrindel::pool::worker_stack_size());
    // Created here unless an earlier test of this process already made it.
    EXPECT_TRUE(thread_count() == before + pool.size() || thread_count() == before);
}

// A forked child has no worker threads; its first batch must start a fresh pool rather than wait on the
// parent's, also when the parent forks while its pool is busy.
TEST(GlobalPool, ForkedChildStartsItsOwnPool) {
    WorkerPool& parent_pool = quorrindel::pool::global_pool();
    std::atomic<bool> stop{false};
    // Keeps the parent's pool busy from another thread, so the fork can land while a batch is in
    // progress.
    std::thread busy([&] {
        while (!stop)
            parent_pool.parallel_for(10'000, [](std::size_t i) {
                volatile std::size_t x = i * i;
                (void)x;
            });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Only the forking thread exists in the child, so none of the parent's workers run there.
    pid_t child = fork();
    if (child == 0) {
        alarm(30);  // a hang must fail the test, not stall it
        int status = 0;
        // Each failure sets its own exit-status bit: 1 for a wrong result, 2 for reuse of the
        // parent's pool, 4 for the main thread counted as a worker, and 8 for any exception.
        try {
            std::vector<std::size_t> out(100'000);
            quorrindel::pool::parallel_for(out.size(), [&](std::size_t i) { out[i] = i * 2; });
            for (std::size_t i = 0; i < out.size(); ++i) status |= out[i] != i * 2;
            status |= &quorrindel::pool::global_pool() == &parent_pool ? 2 : 0;
            status |= quorrindel::pool::on_worker_thread() ? 4 : 0;
        } catch (...) {
            status = 8;
        }
        // _exit skips atexit handlers and static destructors, which would otherwise run on state
        // copied from the parent.
        _exit(status);
    }
    stop = true;
    busy.join();
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Ending by a signal, such as the child's 30-second alarm, means the child hung or crashed.
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's pool is untouched.
    std::vector<int> out(1000);
    quorrindel::pool::parallel_for(out.size(), [&](std::size_t i) { out[i] = 1; });
    EXPECT_EQ(std::accumulate(out.begin(), out.end(), 0), 1000);
}

}  // namespace

#pragma once
// The process-wide worker pool: a fixed set of threads, started together, that run order-preserving
// parallel loops. Index ranges are split in halves; a worker eats its range from the front a chunk at a
// time while idle workers take the untouched upper half of the largest range they see. The submitting
// thread only waits, so every item runs on a worker with the worker stack size.

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorrindel::pool {

// Most items a worker takes from its own range at once; near the end of a range it takes fewer, so that the
// tail of a batch still spreads over idle workers.
inline constexpr std::size_t default_grain = 256;

// The pool could not be started (a worker thread could not be created). The text begins with
// "The global thread pool has not been initialized."
class PoolUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

struct Job {
    Job(void (*run_)(void*, std::size_t, std::size_t), void* body_, std::size_t count_, std::size_t grain_) noexcept
        : run(run_), body(body_), count(count_), grain(grain_ == 0 ? 1 : grain_) {}

    void (*run)(void* body, std::size_t begin, std::size_t end);
    void* body;
    std::size_t count;
    std::size_t grain;
    std::atomic<std::size_t> done{0};  // items run or skipped
    std::atomic<bool> failed{false};
    std::exception_ptr error;           // written once, by whoever set `failed`
    std::atomic<bool> finished{false};  // set under the pool's done mutex; the job is not touched after
    Job* next = nullptr;                // queue link, guarded by the pool's mutex
};

template <class F>
void run_range(void* body, std::size_t begin, std::size_t end) {
    F& f = *static_cast<F*>(body);
    if constexpr (std::is_invocable_v<F&, std::size_t, std::size_t>) {
        f(begin, end);
    } else {
        for (std::size_t i = begin; i < end; ++i) f(i);
    }
}

struct Slot;

}  // namespace detail

class WorkerPool {
public:
    // Starts `workers` threads (at least 1) with `stack_size` bytes of stack each; all or none: when one
    // cannot be started the others are stopped and PoolUnavailable is thrown.
    WorkerPool(std::size_t workers, std::size_t stack_size);
    // Stops and joins the workers. No batch may be running. The global pool is never destroyed.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t size() const noexcept { return workers_; }
    std::size_t stack_size() const noexcept { return stack_size_; }

    // Runs body(i) for every i in [0, count), or body(begin, end) over disjoint ranges covering it, on the
    // workers, and returns when all of it is done. The first exception a body throws is rethrown here once
    // every started item has finished; items not yet started may then be skipped. Called from one of this
    // pool's own workers, it runs the loop inline instead (waiting would tie up the worker).
    template <class F>
    void parallel_for(std::size_t count, F&& body, std::size_t grain = default_grain) {
        using Body = std::remove_reference_t<F>;
        static_assert(std::is_invocable_v<Body&, std::size_t, std::size_t> || std::is_invocable_v<Body&, std::size_t>,
                      "body must take (begin, end) or (index)");
        detail::Job job(&detail::run_range<Body>, const_cast<void*>(static_cast<const void*>(std::addressof(body))),
                        count, grain);
        run(job);
    }

    // out[i] = f(in[i]) for every i, in order. The result type must be default-constructible.
    template <class In, class F>
    auto parallel_map(const std::vector<In>& in, F&& f, std::size_t grain = default_grain) {
        using Out = std::decay_t<std::invoke_result_t<F&, const In&>>;
        std::vector<Out> out(in.size());
        parallel_for(
            in.size(),
            [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) out[i] = f(in[i]);
            },
            grain);
        return out;
    }

private:
    template <class F>
    friend class StartedFor;

    static void* thread_main(void* start) noexcept;
    void run(detail::Job& job);
    void run_inline(detail::Job& job);
    // Queues the job for the workers; true when it must be awaited (an empty job or one run inline on
    // this pool's own worker is already finished, its failure kept in the job).
    bool start(detail::Job& job) noexcept;
    void submit(detail::Job& job) noexcept;
    void await_finished(detail::Job& job) noexcept;
    void worker_loop(std::size_t index) noexcept;
    bool take_own(detail::Slot& me, detail::Job*& job, std::size_t& begin, std::size_t& end);
    bool take_queued(detail::Slot& me);
    bool steal(std::size_t index, detail::Slot& me);
    void execute(detail::Job& job, std::size_t begin, std::size_t end) noexcept;
    void publish(bool everyone) noexcept;
    void stop_and_join() noexcept;

    std::size_t workers_;
    std::size_t stack_size_;
    std::unique_ptr<detail::Slot[]> slots_;
    std::vector<unsigned long> threads_;  // pthread_t
    std::string name_;                    // name given to workers when the creator's differs from the process's

    // Queue of submitted jobs no worker has taken yet, and the sleeping protocol.
    std::mutex mutex_;
    std::condition_variable work_cv_;
    detail::Job* queue_head_ = nullptr;
    detail::Job* queue_tail_ = nullptr;
    std::atomic<std::size_t> queued_{0};
    std::atomic<std::uint64_t> epoch_{0};  // bumped whenever new stealable work appears
    std::atomic<std::size_t> sleepers_{0};
    bool stopping_ = false;

    // Completion of jobs: owned by the pool so that finishing a job never touches the submitter's memory
    // after the submitter may have left.
    std::mutex done_mutex_;
    std::condition_variable done_cv_;
};

// A parallel_for started now and finished by `wait`, so that the starting thread can do other work
// meanwhile; no thread besides the pool's workers is involved. The workers refer to the loop until it
// is finished, so it cannot move, and destroying it waits.
template <class F>
class StartedFor {
public:
    StartedFor(WorkerPool& pool, std::size_t count, F body, std::size_t grain = default_grain)
        : pool_(pool), body_(std::move(body)), job_(&detail::run_range<F>, &body_, count, grain) {
        pending_ = pool_.start(job_);
    }
    StartedFor(const StartedFor&) = delete;
    StartedFor& operator=(const StartedFor&) = delete;
    ~StartedFor() {
        if (pending_) pool_.await_finished(job_);
    }

    // Waits until every item has run; gives the first exception a body threw, if any.
    std::exception_ptr wait() noexcept {
        if (pending_) pool_.await_finished(job_);
        pending_ = false;
        return std::exchange(job_.error, nullptr);
    }

private:
    WorkerPool& pool_;
    F body_;
    detail::Job job_;
    bool pending_ = false;
};

// The process's pool, created on first use with the configured size and stack size. When creation fails
// the error is kept and every later call throws it again. After fork() the child starts without a pool and
// creates its own on first use. Call it with the interpreter lock held: creation reads the environment.
WorkerPool& global_pool();

// parallel_for on the global pool (creating it, also for an empty batch).
template <class F>
void parallel_for(std::size_t count, F&& body, std::size_t grain = default_grain) {
    global_pool().parallel_for(count, std::forward<F>(body), grain);
}

// True on a worker thread of any pool of this process.
bool on_worker_thread() noexcept;

namespace detail {

// Holds a lazily created pool; the global pool is one of these. Creation is attempted once: a failure is
// kept and rethrown to every later caller.
class PoolHolder {
public:
    template <class Make>
    WorkerPool& get(Make&& make) {
        if (WorkerPool* pool = pool_.load(std::memory_order_acquire)) return *pool;
        std::lock_guard lock(mutex_);
        if (WorkerPool* pool = pool_.load(std::memory_order_relaxed)) return *pool;
        if (failed_) throw PoolUnavailable(failure_);
        try {
            WorkerPool* pool = make();
            pool_.store(pool, std::memory_order_release);
            return *pool;
        } catch (const PoolUnavailable& e) {
            failed_ = true;
            failure_ = e.what();
            throw;
        }
    }

private:
    std::mutex mutex_;
    std::atomic<WorkerPool*> pool_{nullptr};
    bool failed_ = false;
    std::string failure_;
};

}  // namespace detail

}  // namespace quorrindel::pool

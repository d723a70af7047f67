#include "core/pool/worker_pool.hpp"

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>

#include "core/pool/settings.hpp"
#include "core/pool/spin_hint.hpp"

namespace quorrindel::pool {

namespace detail {

// A worker's current range [begin, end) of one job. The owner takes chunks from the front, thieves the
// upper half; both under the lock. The bounds are atomics so that thieves may read them as hints unlocked.
struct alignas(64) Slot {
    std::mutex lock;
    Job* job = nullptr;  // meaningful only while begin < end
    std::atomic<std::size_t> begin{0};
    std::atomic<std::size_t> end{0};

    std::size_t hint() const noexcept {
        std::size_t b = begin.load(std::memory_order_relaxed);
        std::size_t e = end.load(std::memory_order_relaxed);
        return e > b ? e - b : 0;
    }
};

}  // namespace detail

namespace {

using detail::Job;
using detail::Slot;

thread_local const WorkerPool* current_pool = nullptr;

struct Start {
    WorkerPool* pool;
    std::size_t index;
};

std::string thread_name() {
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// The command name of the process (its first thread's name).
std::string process_name() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Batches often follow each other closely: waiting briefly before blocking saves a sleep and a wake-up
// (tens of microseconds) on each side of a batch.
template <class Done>
bool spin_until(Done done) {
    constexpr auto budget = std::chrono::microseconds(20);
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int k = 0; k < 64; ++k) {
            if (done()) return true;
            spin_hint();
        }
        if (std::chrono::steady_clock::now() - start > budget) return done();
    }
}

[[noreturn]] void creation_failed(int error) {
    throw PoolUnavailable(std::string("The global thread pool has not been initialized. A worker thread could not be "
                                      "started: ") +
                          std::strerror(error) + " (errno " + std::to_string(error) + ")");
}

}  // namespace

bool on_worker_thread() noexcept { return current_pool != nullptr; }

WorkerPool::WorkerPool(std::size_t workers, std::size_t stack_size)
    : workers_(workers == 0 ? 1 : workers), stack_size_(stack_size), slots_(new Slot[workers_]) {
    threads_.reserve(workers_);
    // A new thread inherits its creator's name. Workers are unnamed: they carry the process's name, not
    // whatever name the creating thread was given.
    std::string process = process_name();
    if (!process.empty() && process != thread_name()) name_ = process;

    pthread_attr_t attr;
    if (int error = pthread_attr_init(&attr)) creation_failed(error);
    int error = pthread_attr_setstacksize(&attr, stack_size_);
    for (std::size_t i = 0; error == 0 && i < workers_; ++i) {
        auto* start = new (std::nothrow) Start{this, i};
        if (start == nullptr) {
            error = ENOMEM;
            break;
        }
        pthread_t thread;
        error = pthread_create(&thread, &attr, &WorkerPool::thread_main, start);
        if (error != 0) {
            delete start;
            break;
        }
        threads_.push_back(static_cast<unsigned long>(thread));
    }
    pthread_attr_destroy(&attr);
    if (error != 0) {
        stop_and_join();
        creation_failed(error);
    }
}

WorkerPool::~WorkerPool() { stop_and_join(); }

void WorkerPool::stop_and_join() noexcept {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    for (unsigned long thread : threads_) pthread_join(static_cast<pthread_t>(thread), nullptr);
    threads_.clear();
}

void* WorkerPool::thread_main(void* arg) noexcept {
    Start start = *static_cast<Start*>(arg);
    delete static_cast<Start*>(arg);
    current_pool = start.pool;
    // The C++ runtime makes a thread's exception state on its first throw, in memory it allocates then;
    // made now, a worker's first std::bad_alloc cannot find memory short for it (which ends the process).
    (void)std::uncaught_exceptions();
    if (!start.pool->name_.empty()) prctl(PR_SET_NAME, start.pool->name_.c_str(), 0, 0, 0);
    start.pool->worker_loop(start.index);
    current_pool = nullptr;
    return nullptr;
}

// Workers hold the job, which lives on our stack, until it is finished: nothing may unwind us before.
void WorkerPool::run(Job& job) {
    if (start(job)) await_finished(job);
    if (job.error) std::rethrow_exception(job.error);
}

bool WorkerPool::start(Job& job) noexcept {
    if (job.count == 0) return false;
    if (current_pool == this) {
        try {
            run_inline(job);
        } catch (...) {
            job.error = std::current_exception();
        }
        return false;
    }
    submit(job);
    return true;
}

void WorkerPool::submit(Job& job) noexcept {
    {
        std::lock_guard lock(mutex_);
        (queue_tail_ ? queue_tail_->next : queue_head_) = &job;
        queue_tail_ = &job;
        queued_.fetch_add(1, std::memory_order_release);
    }
    publish(true);
}

void WorkerPool::await_finished(Job& job) noexcept {
    auto finished = [&] { return job.finished.load(std::memory_order_acquire); };
    if (!spin_until(finished)) {
        std::unique_lock lock(done_mutex_);
        done_cv_.wait(lock, finished);
    }
}

void WorkerPool::run_inline(Job& job) {
    for (std::size_t begin = 0; begin < job.count; begin += job.grain) {
        job.run(job.body, begin, job.count - begin < job.grain ? job.count : begin + job.grain);
    }
}

void WorkerPool::publish(bool everyone) noexcept {
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    // A sleeper checks the epoch under the mutex before it waits: taking the mutex here orders this
    // notification after that check, so it cannot be lost.
    { std::lock_guard lock(mutex_); }
    if (everyone) {
        work_cv_.notify_all();
    } else {
        work_cv_.notify_one();
    }
}

void WorkerPool::worker_loop(std::size_t index) noexcept {
    Slot& me = slots_[index];
    for (;;) {
        Job* job;
        std::size_t begin, end;
        if (take_own(me, job, begin, end)) {
            execute(*job, begin, end);
            continue;
        }
        std::uint64_t seen = epoch_.load(std::memory_order_seq_cst);
        if (take_queued(me) || steal(index, me)) continue;
        if (spin_until([&] { return epoch_.load(std::memory_order_relaxed) != seen; })) continue;

        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        while (!stopping_ && epoch_.load(std::memory_order_seq_cst) == seen) work_cv_.wait(lock);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        if (stopping_) return;
    }
}

bool WorkerPool::take_own(Slot& me, Job*& job, std::size_t& begin, std::size_t& end) {
    std::lock_guard lock(me.lock);
    std::size_t b = me.begin.load(std::memory_order_relaxed);
    std::size_t e = me.end.load(std::memory_order_relaxed);
    if (b >= e) return false;
    job = me.job;
    std::size_t left = e - b;
    std::size_t take;
    if (job->failed.load(std::memory_order_relaxed)) {
        take = left;  // skipped whole
    } else {
        // Whole chunks while there is plenty; near the end of the range smaller ones, so that what is left
        // stays with thieves and slow items spread over every worker.
        take = std::min(job->grain, std::max<std::size_t>(1, left / (2 * workers_)));
    }
    begin = b;
    end = b + take;
    me.begin.store(end, std::memory_order_relaxed);
    if (end == e) me.job = nullptr;
    return true;
}

bool WorkerPool::take_queued(Slot& me) {
    if (queued_.load(std::memory_order_acquire) == 0) return false;
    Job* job;
    {
        std::lock_guard lock(mutex_);
        job = queue_head_;
        if (job == nullptr) return false;
        queue_head_ = job->next;
        if (queue_head_ == nullptr) queue_tail_ = nullptr;
        queued_.fetch_sub(1, std::memory_order_relaxed);
    }
    // Once the range is in the slot, thieves may finish the job before we look again: read it first.
    std::size_t count = job->count;
    {
        std::lock_guard lock(me.lock);
        me.job = job;
        me.begin.store(0, std::memory_order_relaxed);
        me.end.store(count, std::memory_order_relaxed);
    }
    if (count >= 2) publish(true);
    return true;
}

bool WorkerPool::steal(std::size_t index, Slot& me) {
    for (;;) {
        // The victim with the most untouched work; scanning starts past ourselves so thieves spread out.
        std::size_t best = index, best_left = 0;
        for (std::size_t k = 1; k < workers_; ++k) {
            std::size_t v = index + k < workers_ ? index + k : index + k - workers_;
            std::size_t left = slots_[v].hint();
            if (left > best_left) {
                best = v;
                best_left = left;
            }
        }
        if (best == index) return false;

        Slot& victim = slots_[best];
        Job* job;
        std::size_t mid, end;
        {
            std::lock_guard lock(victim.lock);
            std::size_t b = victim.begin.load(std::memory_order_relaxed);
            std::size_t e = victim.end.load(std::memory_order_relaxed);
            if (e <= b) continue;  // eaten meanwhile: look again
            job = victim.job;
            mid = b + (e - b) / 2;  // a last single item is taken whole: its owner may be busy for long
            end = e;
            victim.end.store(mid, std::memory_order_relaxed);
        }
        {
            std::lock_guard lock(me.lock);
            me.job = job;
            me.begin.store(mid, std::memory_order_relaxed);
            me.end.store(end, std::memory_order_relaxed);
        }
        if (end - mid >= 2) publish(false);
        return true;
    }
}

void WorkerPool::execute(Job& job, std::size_t begin, std::size_t end) noexcept {
    if (!job.failed.load(std::memory_order_relaxed)) {
        try {
            job.run(job.body, begin, end);
        } catch (...) {
            if (!job.failed.exchange(true, std::memory_order_relaxed)) job.error = std::current_exception();
        }
    }
    // The job may be gone as soon as the count is complete: only the last finisher touches it, and only
    // under the pool's own mutex, which the submitter takes before it leaves.
    std::size_t n = end - begin;
    std::size_t count = job.count;
    if (job.done.fetch_add(n, std::memory_order_acq_rel) + n == count) {
        {
            std::lock_guard lock(done_mutex_);
            job.finished.store(true, std::memory_order_release);
        }
        done_cv_.notify_all();
    }
}

// ---- the global pool ----

namespace {

alignas(detail::PoolHolder) unsigned char holder_storage[sizeof(detail::PoolHolder)];

// In a forked child the workers are gone and the parent's locks may be held forever: forget the old pool
// (never touching it) and start from an empty holder.
void forget_pool_in_child() {
    new (holder_storage) detail::PoolHolder();
    current_pool = nullptr;
}

detail::PoolHolder& holder() {
    static detail::PoolHolder* const instance = [] {
        auto* h = new (holder_storage) detail::PoolHolder();
        pthread_atfork(nullptr, nullptr, &forget_pool_in_child);
        return h;
    }();
    return *std::launder(instance);
}

}  // namespace

WorkerPool& global_pool() {
    // Never destroyed: workers block until the process exits.
    return holder().get([] {
        const std::size_t workers = configured_pool_size();
        const std::size_t stack_size = worker_stack_size();
        try {
            return new WorkerPool(workers, stack_size);
        } catch (const PoolUnavailable& error) {
            throw PoolUnavailable(std::string(error.what()) + ". " + describe_configured_settings(workers, stack_size));
        }
    });
}

}  // namespace quorrindel::pool

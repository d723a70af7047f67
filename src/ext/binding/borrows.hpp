#pragma once

// Borrow flags and the borrows held on them. A forked child has only the thread that forked: the
// borrows every other thread held stay in its copy of memory, but nobody there will ever give them
// back, so the child drops them.

#include <pthread.h>

#include <cstdint>

namespace quorrindel::ext {

// Free, shared by `count` holders, or exclusive. Plain data guarded by the interpreter lock (a batch
// holds a shared borrow while the lock is released; nobody touches the flag without the lock).
class BorrowFlag {
public:
    bool try_shared() noexcept {
        if (state_ == kExclusive) return false;
        ++state_;
        return true;
    }
    bool try_exclusive() noexcept {
        if (state_ != kFree) return false;
        state_ = kExclusive;
        return true;
    }
    void release_shared() noexcept { --state_; }
    void release_exclusive() noexcept { state_ = kFree; }

private:
    static constexpr std::intptr_t kFree = 0;
    static constexpr std::intptr_t kExclusive = -1;
    std::intptr_t state_ = kFree;
};

// One borrow of a flag, held from a successful `take` until destroyed. While held it is on the
// process's list of held borrows with the thread that took it; the list is guarded by the interpreter
// lock, like the flags.
class HeldBorrow {
public:
    HeldBorrow() noexcept = default;
    HeldBorrow(HeldBorrow&& other) noexcept;
    HeldBorrow& operator=(HeldBorrow&&) = delete;
    ~HeldBorrow();

    // Takes `flag` shared or exclusive for the calling thread; false, holding nothing, on a conflict.
    bool take(BorrowFlag& flag, bool exclusive) noexcept;

private:
    friend void drop_borrows_of_other_threads() noexcept;
    void release() noexcept;

    BorrowFlag* flag_ = nullptr;  // null when nothing is held
    bool exclusive_ = false;
    pthread_t thread_{};
    HeldBorrow* previous_ = nullptr;
    HeldBorrow* next_ = nullptr;
};

// In a forked child: gives back every borrow held by a thread other than the calling one.
void drop_borrows_of_other_threads() noexcept;

// Has every forked child of this process run drop_borrows_of_other_threads (once per process).
void drop_borrows_of_other_threads_after_fork();

}  // namespace quorrindel::ext

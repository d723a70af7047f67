#include "ext/binding/borrows.hpp"

#include <new>
#include <utility>

#include "ext/binding/python.hpp"

namespace quorrindel::ext {

namespace {

HeldBorrow* first_held = nullptr;

void fork_child_handler() {
    // A child that will run Python was forked by a thread holding the interpreter lock, so the list
    // was not being changed. Any other child cannot take the lock (its holder is gone) and must not
    // walk a list that may have been half changed.
    if (PyGILState_Check()) drop_borrows_of_other_threads();
}

}  // namespace

bool HeldBorrow::take(BorrowFlag& flag, bool exclusive) noexcept {
    if (!(exclusive ? flag.try_exclusive() : flag.try_shared())) return false;
    flag_ = &flag;
    exclusive_ = exclusive;
    thread_ = pthread_self();
    next_ = first_held;
    if (next_ != nullptr) next_->previous_ = this;
    first_held = this;
    return true;
}

HeldBorrow::HeldBorrow(HeldBorrow&& other) noexcept
    : flag_(std::exchange(other.flag_, nullptr)),
      exclusive_(other.exclusive_),
      thread_(other.thread_),
      previous_(std::exchange(other.previous_, nullptr)),
      next_(std::exchange(other.next_, nullptr)) {
    if (flag_ == nullptr) return;
    (previous_ != nullptr ? previous_->next_ : first_held) = this;
    if (next_ != nullptr) next_->previous_ = this;
}

HeldBorrow::~HeldBorrow() { release(); }

void HeldBorrow::release() noexcept {
    if (flag_ == nullptr) return;
    if (exclusive_) {
        flag_->release_exclusive();
    } else {
        flag_->release_shared();
    }
    flag_ = nullptr;
    (previous_ != nullptr ? previous_->next_ : first_held) = next_;
    if (next_ != nullptr) next_->previous_ = previous_;
    previous_ = next_ = nullptr;
}

void drop_borrows_of_other_threads() noexcept {
    const pthread_t self = pthread_self();
    for (HeldBorrow* held = first_held; held != nullptr;) {
        HeldBorrow* next = held->next_;
        // The holder's stack frame is kept, never to be unwound: only the flag and the list change.
        if (!pthread_equal(held->thread_, self)) held->release();
        held = next;
    }
}

void drop_borrows_of_other_threads_after_fork() {
    static const bool installed = [] {
        if (pthread_atfork(nullptr, nullptr, &fork_child_handler) != 0) throw std::bad_alloc();
        return true;
    }();
    (void)installed;
}

}  // namespace quorrindel::ext

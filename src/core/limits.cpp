#include "core/limits.hpp"

#include <pthread.h>

namespace quorrindel {

namespace {

struct StackBounds {
    bool known = false;
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

// pthread_getattr_np reads /proc/self/maps for the main thread: far too slow per run, so each
// thread asks once.
StackBounds query_stack_bounds() noexcept {
    StackBounds bounds;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return bounds;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr && size != 0) {
        bounds.known = true;
        bounds.low = reinterpret_cast<std::uintptr_t>(addr);
        bounds.high = bounds.low + size;
    }
    pthread_attr_destroy(&attr);
    return bounds;
}

const StackBounds& thread_stack_bounds() noexcept {
    thread_local const StackBounds bounds = query_stack_bounds();
    return bounds;
}

}  // namespace

StackGuard::StackGuard() noexcept {
    const StackBounds& bounds = thread_stack_bounds();
    if (!bounds.known) return;
    // A small stack keeps three quarters of itself usable.
    const std::uintptr_t size = bounds.high - bounds.low;
    low_ = bounds.low;
    floor_ = bounds.low + (size / 4 < kMargin ? size / 4 : kMargin);
}

}  // namespace quorrindel

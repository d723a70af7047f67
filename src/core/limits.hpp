#pragma once

#include <cstdint>
#include <exception>

// g++ and clang announce AddressSanitizer differently.
#if defined(__SANITIZE_ADDRESS__)
#define QUORRINDEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORRINDEL_ASAN 1
#endif
#endif

namespace quorrindel {

// A chain of procedures (and formula sub-steps) deeper than the running thread's stack can hold.
// The Python layer raises it as RecursionError with this text.
class NestingTooDeep : public std::exception {
public:
    const char* what() const noexcept override { return "pricing program nests too deeply"; }
};

// A path with more backtracking branches nested than the 8-bit level counts. The Python layer
// raises it as OverflowError with this text.
class BacktrackingTooDeep : public std::exception {
public:
    const char* what() const noexcept override { return "backtracking branches nest more than 255 deep"; }
};

// Stops recursion before it exhausts the stack of the thread it runs on. Made once per run (it
// reads the thread's stack bounds, cached per thread); `check` is then two compares.
class StackGuard {
public:
    // Room left below the lowest checked frame: enough for the work done between two checks, for
    // unwinding and for whatever the caller does after the failure.
#if defined(QUORRINDEL_ASAN)
    static constexpr std::uintptr_t kMargin = 384 * 1024;  // sanitized frames are several times larger
#else
    static constexpr std::uintptr_t kMargin = 64 * 1024;
#endif

    StackGuard() noexcept;

    // Throws NestingTooDeep when the calling frame lies in the margin of the thread's stack.
    void check() const {
        const auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        // Below the floor but not on this thread's stack at all (another stack, e.g. a coroutine's):
        // nothing is known about its size, so it is not guarded.
        if (sp < floor_ && sp >= low_) [[unlikely]] throw NestingTooDeep();
    }

private:
    std::uintptr_t low_ = 0;    // lowest address of the thread's stack
    std::uintptr_t floor_ = 0;  // low_ + kMargin; 0 when the bounds are unknown (no guarding)
};

}  // namespace quorrindel

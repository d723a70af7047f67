#pragma once

// The processor's hint for a thread waiting in a spin loop: it eases the load on the memory bus and
// hands the core to its sibling hardware thread. Processors without such an instruction simply go on.

namespace quorrindel::pool {

inline void spin_hint() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7)
    asm volatile("yield" ::: "memory");
#endif
}

}  // namespace quorrindel::pool

#pragma once
// What the fuzz targets share: stopping on a finding, and comparing outcomes.

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/result.hpp"

namespace quorrindel::fuzzing {

// A finding: says what went wrong and aborts, so that libFuzzer keeps the input.
[[noreturn]] [[gnu::format(printf, 1, 2)]] inline void finding(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

// Same kind; values bit for bit (any NaN matches any NaN: its payload follows the hardware),
// undefined results by message.
inline bool same_result(const ProcessResult& a, const ProcessResult& b) {
    if (a.kind() != b.kind()) return false;
    if (a.is_value()) {
        return std::bit_cast<std::uint64_t>(a.as_value()) == std::bit_cast<std::uint64_t>(b.as_value()) ||
               (std::isnan(a.as_value()) && std::isnan(b.as_value()));
    }
    if (!a.message() || !b.message()) return !a.message() && !b.message();
    return *a.message() == *b.message();
}

}  // namespace quorrindel::fuzzing

#pragma once

// Limits read from the system (memory, processors): numbers of any width brought to a size, and the
// tightest of several limits, any of which may be unknown.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace quorrindel {

// `value` as a size; beyond the largest size, the largest size.
inline std::size_t saturating_size(std::uint64_t value) noexcept {
    return static_cast<std::size_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::size_t>::max()));
}

// Lowers `limit` to `candidate` when the candidate is known and tighter (or `limit` is still unknown).
inline void tighten(std::optional<std::size_t>& limit, std::optional<std::size_t> candidate) noexcept {
    if (candidate && (!limit || *candidate < *limit)) limit = candidate;
}

}  // namespace quorrindel

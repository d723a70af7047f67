#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quorrindel {

// ASCII decimal digits only (no sign, no blanks) as an unsigned number; values beyond 64 bits saturate
// instead of wrapping (still numbers, just very large ones). nullopt for anything else, "" included.
inline std::optional<std::uint64_t> parse_saturating_digits(std::string_view digits) noexcept {
    if (digits.empty()) return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        value = value > (max - d) / 10 ? max : value * 10 + d;
    }
    return value;
}

}  // namespace quorrindel

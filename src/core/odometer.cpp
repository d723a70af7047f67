/*
 * Enumerates every combination of included domain positions across attributes, like a mixed-radix
 * counter. The constructor keeps each attribute's included positions, and current_ indexes into
 * those lists. next_into emits the selected positions, then advance carries from the last
 * attribute toward the first and sets done_ once it wraps.
 */
#include "core/odometer.hpp"

#include <limits>

#include "core/fault.hpp"

namespace quorrindel {

Odometer::Odometer(const std::vector<AttrSpec>& attrs) : current_(attrs.size(), 0) {
    choices_.reserve(attrs.size());
    for (const AttrSpec& attr : attrs) {
        // Positions are 32-bit; four billion domain values would not fit in memory anyway.
        if (attr.domains.size() > std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1) {
            fault("an attribute has more than 2^32 domain values");
        }
        std::vector<std::uint32_t> included;
        for (std::size_t p = 0; p < attr.domains.size(); ++p) {
            if (attr.domains[p].included) included.push_back(static_cast<std::uint32_t>(p));
        }
        // One attribute with nothing included empties the whole product.
        if (included.empty()) done_ = true;
        choices_.push_back(std::move(included));
    }
}

bool Odometer::advance(const std::vector<std::vector<std::uint32_t>>& choices, std::vector<std::size_t>& current,
                       std::size_t position) noexcept {
    // A loop, not a recursion: a table may have any number of attributes.
    while (position > 0) {
        --position;
        // With choice sizes {2, 3}, current {0, 2} becomes {1, 0}; from {1, 2} both entries wrap
        // to 0 and the result is false.
        if (++current[position] < choices[position].size()) return true;
        current[position] = 0;
    }
    return false;
}

bool Odometer::next_into(std::vector<std::uint32_t>& out) {
    if (done_) return false;
    for (std::size_t i = 0; i < choices_.size(); ++i) out.push_back(choices_[i][current_[i]]);
    // With no attributes, advance starts at position 0 and returns false at once, so exactly one
    // empty combination is produced.
    done_ = !advance(choices_, current_, choices_.size());
    return true;
}

std::optional<std::vector<std::uint32_t>> Odometer::next() {
    std::vector<std::uint32_t> combination;
    combination.reserve(choices_.size());
    if (!next_into(combination)) return std::nullopt;
    return combination;
}

}  // namespace quorrindel

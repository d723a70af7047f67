#pragma once

// The combinations of a table's included domain values, one domain position per attribute, first
// attribute outermost (the last one varies fastest). Lazy: it never counts the combinations, whose
// number can be far beyond any integer (70 attributes of 2 values).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/table_attrs.hpp"

namespace quorrindel {

class Odometer {
public:
    // Over the included domain values of `attrs`. With no attributes there is exactly one combination,
    // the empty one; with an attribute without included values there is none.
    explicit Odometer(const std::vector<AttrSpec>& attrs);

    // The next combination: positions in each attribute's full domain list. Nothing once exhausted,
    // and nothing again on every later call.
    std::optional<std::vector<std::uint32_t>> next();
    // The same, appended to `out` (one position per attribute); false, with nothing appended, once
    // exhausted.
    bool next_into(std::vector<std::uint32_t>& out);

    std::size_t width() const noexcept { return choices_.size(); }

    // The carry step: moves `current` one combination on, over the first `position` attributes. False
    // when it wraps past the first attribute (every entry is then back at 0).
    static bool advance(const std::vector<std::vector<std::uint32_t>>& choices, std::vector<std::size_t>& current,
                        std::size_t position) noexcept;

private:
    std::vector<std::vector<std::uint32_t>> choices_;  // included positions of each attribute, ascending
    std::vector<std::size_t> current_;                 // an index into each choices_[i]
    bool done_ = false;
};

}  // namespace quorrindel

#pragma once

// The attributes of a price-table product: who owns each one, its name, and its domain values with
// the sample each one applies to a derived demand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.hpp"

namespace quorrindel {

enum class AttrOwner : std::uint8_t { Demand = 0, Request = 1, Commodity = 2 };

// "demand", "request" or "commodity".
std::string_view name(AttrOwner owner) noexcept;
// The owner whose text is exactly `text` (no trimming, no case folding), or nothing.
std::optional<AttrOwner> attr_owner_from_str(std::string_view text) noexcept;

// One domain value of an attribute; `included` when tables enumerate it.
struct DomainSpec {
    bool included = false;
    std::optional<TypedValue> sample;
};

struct AttrSpec {
    AttrOwner owner = AttrOwner::Demand;
    std::string name;
    // A domain's position in this full list, included or not, is the index tables report.
    std::vector<DomainSpec> domains;
};

}  // namespace quorrindel

/*
 * Converts attribute owners to and from their names. Parsing tries each owner in turn against
 * name(), so the two directions cannot disagree.
 */
#include "core/table_attrs.hpp"

namespace quorrindel {

std::string_view name(AttrOwner owner) noexcept {
    switch (owner) {
        case AttrOwner::Demand: return "demand";
        case AttrOwner::Request: return "request";
        case AttrOwner::Commodity: return "commodity";
    }
    return {};
}

std::optional<AttrOwner> attr_owner_from_str(std::string_view text) noexcept {
    for (AttrOwner owner : {AttrOwner::Demand, AttrOwner::Request, AttrOwner::Commodity}) {
        if (text == name(owner)) return owner;
    }
    return std::nullopt;
}

}  // namespace quorrindel

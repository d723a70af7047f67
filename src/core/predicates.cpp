/*
 * Reports which attribute a matrix row condition reads and its slot in the matrix's prefetched
 * list, by testing the variant for the two attribute kinds.
 */
#include "core/predicates.hpp"

namespace quorrindel {

const std::string* MatrixCondition::attribute() const noexcept {
    if (const auto* c = std::get_if<matrix_condition::AttributeInRange>(&kind)) return &c->attr;
    if (const auto* c = std::get_if<matrix_condition::AttributeIs>(&kind)) return &c->attr;
    return nullptr;
}

AttributeSlot MatrixCondition::slot() const noexcept {
    if (const auto* c = std::get_if<matrix_condition::AttributeInRange>(&kind)) return c->slot;
    if (const auto* c = std::get_if<matrix_condition::AttributeIs>(&kind)) return c->slot;
    // Date and quantity conditions read no attribute, so they never carry a slot.
    return kUnassignedSlot;
}

}  // namespace quorrindel


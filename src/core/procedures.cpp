/*
 * Builds formula procedures and checks that every sub-procedure a procedure names is stored in a
 * VM.
 */
#include "core/procedures.hpp"

#include "core/vm.hpp"

namespace quorrindel {

Procedure Procedure::Formula(::quorrindel::Formula formula, const std::vector<ProcedureIndex>& procedures) {
    // Each index becomes an unlinked reference whose target stays null until the procedure is
    // stored.
    std::vector<ProcedureRef> refs(procedures.begin(), procedures.end());
    return {procedure::Formula{std::move(formula), std::move(refs), {}}};
}

std::optional<VMError> Procedure::vm_has_subprocedures(const VM& vm) const {
    std::optional<VMError> missing;
    for_each_subprocedure([&](const ProcedureRef& ref) {
        // Only the first missing index is kept; later references are still visited but ignored.
        if (!missing && vm.find(ref.index) == nullptr) missing = VMError::MissingProcedure(ref.index);
    });
    return missing;
}

}  // namespace quorrindel

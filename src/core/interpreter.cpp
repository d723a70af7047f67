/*
 * Instantiates the interpreter's templates for UnitaryDemand here once, so other translation
 * units, which see the extern declarations in interpreter.hpp, link against these instead of
 * compiling their own.
 */
#include "core/interpreter.hpp"

#include "core/interpreter_impl.hpp"

namespace quorrindel {

template class Process<UnitaryDemand>;
template bool execute_predicate<UnitaryDemand>(const Predicate&, const UnitaryDemand&);
template bool matches<UnitaryDemand>(const MatrixCondition&, const UnitaryDemand&, std::span<const TypedValue* const>);
template ProcessResult VM::execute<UnitaryDemand>(const UnitaryDemand&, ProcedureIndex) const;
template RunOutcome VM::evaluate<UnitaryDemand>(const UnitaryDemand&, ProcedureIndex) const;

}  // namespace quorrindel

#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/demand.hpp"
#include "core/formula_code.hpp"
#include "core/frame.hpp"
#include "core/limits.hpp"
#include "core/procedures.hpp"
#include "core/result.hpp"
#include "core/run_outcome.hpp"
#include "core/vm.hpp"

namespace quorrindel {

enum class ProcessState : std::uint8_t { New = 0, Running = 1, Finished = 2 };

// One run of a registry for one demand (or, through evaluate, for many in a row). Procedures run
// their sub-procedures recursively through the resolved links of the registry (no index lookups
// below the entry), each in its caller's frame or in a frame derived from it. The steps pass
// RunOutcome, two words; the public operations below give the engine's outward ProcessOutcome.
//
// Limits: a chain that would exhaust the thread's stack throws NestingTooDeep, and more than 255
// nested backtracking branches on one path throw BacktrackingTooDeep; either ends the whole run.
// The member templates are defined in core/interpreter_impl.hpp and instantiated for
// UnitaryDemand; include that header to run another demand type.
template <PriceDemand D>
class Process {
public:
    // State New, no result; the entry is looked up here, once. `vm` must outlive the process.
    Process(const VM& vm, ProcedureIndex procedure) noexcept
        : vm_(&vm), procedure_(procedure), entry_(vm.find(procedure)) {}

    // Runs the entry procedure in a root frame and stores the result: a run whose entry index
    // holds no procedure gives undefined "An error occurred".
    void execute(const D& demand);

    // Runs the procedure stored under `procedure` in `frame`; an index without a procedure gives
    // an Error outcome carrying MissingProcedure.
    ProcessOutcome execute_in_frame(const ProcessFrame& frame, const D& demand, ProcedureIndex procedure);
    // The same through a resolved link.
    ProcessOutcome execute_in_frame(const ProcessFrame& frame, const D& demand, const ProcedureRef& procedure);
    ProcessOutcome run(const ProcessFrame& frame, const D& demand, const Procedure& procedure);

    // Evaluates a formula's postfix code in `frame`: left operands before right ones, a sub-step N
    // runs procedures[N - 1] in the same frame, and the first sub-step that ends in an error
    // (backtracking signal or registry error) stops the evaluation with that outcome.
    ProcessOutcome execute_formula(const ProcessFrame& frame, const D& demand, const FormulaCode& code,
                                   std::span<const ProcedureRef> procedures);
    // Evaluates a formula with `variables` set over the frame's environment and `defaults` under
    // it. The maps' names must be resolved in the registry being run.
    ProcessOutcome execute_with_envs(const VariableMap& variables, const VariableMap& defaults,
                                     const ProcessFrame& frame, const D& demand, const FormulaCode& code,
                                     std::span<const ProcedureRef> procedures);
    // The same with a matrix row's Variable and Default cells.
    ProcessOutcome execute_with_envs(std::span<const MatrixCell> row_cells, const ProcessFrame& frame,
                                     const D& demand, const FormulaCode& code,
                                     std::span<const ProcedureRef> procedures);

    const VM& vm() const noexcept { return *vm_; }
    ProcedureIndex procedure() const noexcept { return procedure_; }
    ProcessState state() const noexcept { return state_; }
    const std::optional<ProcessResult>& result() const noexcept { return result_; }
    std::optional<ProcessResult> take_result() noexcept { return std::move(result_); }

    // The entry procedure's outcome in the interpreter's working form, with no message text built
    // and no result stored. It may be called for any number of demands, one after another on the
    // thread that made the process, sparing each the entry's lookup and the stack bounds' reading;
    // the batch path, which drops messages, prices with it.
    RunOutcome evaluate(const D& demand);

private:
    // The working forms of the operations above: every step gives a RunOutcome.
    RunOutcome enter(const ProcessFrame& frame, const D& demand, const ProcedureRef& procedure);
    RunOutcome dispatch(const ProcessFrame& frame, const D& demand, const Procedure& procedure);
    RunOutcome formula(const ProcessFrame& frame, const D& demand, const FormulaCode& code,
                       std::span<const ProcedureRef> procedures);
    // A matrix row's formula, in the row's variables over `frame` over the row's defaults.
    RunOutcome formula_with_row(std::span<const MatrixCell> row_cells, const ProcessFrame& frame, const D& demand,
                                const FormulaCode& code, std::span<const ProcedureRef> procedures);

    RunOutcome step(const procedure::ReturnConstant& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::ReturnUndefined& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::GetAttribute& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::GetVariable& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::Round& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::Ceil& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::Floor& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::SetEnv& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::SetFallback& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::MatchBranch& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::MatchBacktrackingBranch& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::Formula& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::Identity& k, const ProcessFrame& frame, const D& demand);
    RunOutcome step(const procedure::Matrix& k, const ProcessFrame& frame, const D& demand);

    // Runs `proc` and gives its value through `transform`; undefined results and errors pass unchanged.
    template <class Transform>
    RunOutcome map_value(const ProcedureRef& proc, const ProcessFrame& frame, const D& demand, Transform transform);

    const VM* vm_;
    ProcedureIndex procedure_;
    const Procedure* entry_;  // null: no procedure under the entry index
    ProcessState state_ = ProcessState::New;
    std::optional<ProcessResult> result_;
    StackGuard guard_;
};

// Lower bound included, upper excluded; an absent bound is open.
template <PriceDemand D>
bool execute_predicate(const Predicate& predicate, const D& demand);
// `attrs` holds the demand's value (or null) for each name of the matrix's attribute list.
template <PriceDemand D>
bool matches(const MatrixCondition& condition, const D& demand, std::span<const TypedValue* const> attrs);

extern template class Process<UnitaryDemand>;
extern template bool execute_predicate<UnitaryDemand>(const Predicate&, const UnitaryDemand&);
extern template bool matches<UnitaryDemand>(const MatrixCondition&, const UnitaryDemand&,
                                            std::span<const TypedValue* const>);

}  // namespace quorrindel

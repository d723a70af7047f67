/*
 * Defines how a registry's procedures run against one demand. The outward operations turn the
 * RunOutcome of the working steps into a ProcessOutcome or a ProcessResult using the VM's names.
 * dispatch picks the step for a procedure's kind, and each step recurses through enter into its
 * linked sub-procedures. SetEnv, SetFallback, backtracking branches and matrix rows derive a new
 * frame that lives on the C++ stack only while its target runs. Backtracking signals travel up
 * until a MatchBacktrackingBranch catches them and tries its next holding branch, and the
 * StackGuard made with the process is checked at every dispatch.
 */
#pragma once
// Definitions of the interpreter's templates. Included by interpreter.cpp, which instantiates them
// for UnitaryDemand, and by code that runs programs on another demand type.

#include <cassert>
#include <cmath>
#include <memory>
#include <utility>
#include <variant>

#include "core/fault.hpp"
#include "core/interpreter.hpp"
#include "core/rounding.hpp"

namespace quorrindel {

namespace interp_detail {

// The value stack of one formula evaluation; small stacks live in the C++ frame. Its depth is the
// code's own measure, so a push never overflows and an operator always finds its operands.
class ResultStack {
public:
    // Capacities up to 16 use the inline buffer, and larger ones allocate exactly `capacity`
    // slots. top_ and end_ point into whichever store base() picks, which is why copying is
    // deleted: a copy would point into the original's buffer.
    explicit ResultStack(std::size_t capacity) {
        if (capacity > kInline) heap_ = std::make_unique<RunOutcome[]>(capacity);
        top_ = base();
        end_ = top_ + capacity;
    }
    ResultStack(const ResultStack&) = delete;
    ResultStack& operator=(const ResultStack&) = delete;

    // The assertion holds because the code's max_stack bounds the depth; builds without asserts do
    // not check it.
    void push(RunOutcome r) noexcept {
        assert(top_ < end_);
        *top_++ = r;
    }
    // The reference lets an operator rewrite its left operand in place instead of popping it and
    // pushing it back.
    RunOutcome& top() noexcept {
        assert(top_ > base());
        return top_[-1];
    }
    RunOutcome pop() noexcept {
        assert(top_ > base());
        return *--top_;
    }
    std::size_t size() noexcept { return static_cast<std::size_t>(top_ - base()); }

private:
    static constexpr std::size_t kInline = 16;
    // The heap store takes precedence when present, and it is set only in the constructor, so the
    // choice never changes during one evaluation.
    RunOutcome* base() noexcept { return heap_ ? heap_.get() : reinterpret_cast<RunOutcome*>(inline_); }

    // Raw room: outcomes are trivially copied in as they are pushed.
    alignas(RunOutcome) unsigned char inline_[kInline * sizeof(RunOutcome)];
    std::unique_ptr<RunOutcome[]> heap_;
    RunOutcome* top_;
    // Only the push assertion reads it, hence maybe_unused in builds without asserts.
    [[maybe_unused]] RunOutcome* end_;
};

// The prefetched attributes of one matrix run; small lists live in the C++ frame.
class AttributeList {
public:
    // Entries are left unset, so the caller must fill every one of the `size` slots before view()
    // is read.
    explicit AttributeList(std::size_t size) : size_(size) {
        if (size > kInline) {
            heap_ = std::make_unique<const TypedValue*[]>(size);
            data_ = heap_.get();
        } else {
            data_ = inline_;
        }
    }
    const TypedValue*& operator[](std::size_t i) noexcept { return data_[i]; }
    std::span<const TypedValue* const> view() const noexcept { return {data_, size_}; }

private:
    static constexpr std::size_t kInline = 16;
    const TypedValue* inline_[kInline];
    std::unique_ptr<const TypedValue*[]> heap_;
    const TypedValue** data_;
    std::size_t size_;
};

// A TypedValue goes by cmp's three-way order, and other types such as BareDateTime use their
// operator<.
template <class T>
bool below(const T& x, const T& upper) {
    if constexpr (std::is_same_v<T, TypedValue>) {
        return cmp(x, upper) < 0;
    } else {
        return x < upper;
    }
}

template <class T>
bool in_range(const T& lower, const T& x, const T& upper) {
    // The lower bound is included and the upper excluded: with bounds 10 and 20, the value 10
    // holds, 19 holds and 20 fails.
    return !below(x, lower) && below(x, upper);
}

// Half-open with optional bounds. Floats compare plainly, so a NaN on either side fails its
// bound; values and date-times go by their order.
template <class T>
bool in_optional_range(const std::optional<T>& lower, const T& x, const std::optional<T>& upper) {
    // A NaN quantity therefore fails whichever bound is present, but it passes when both bounds
    // are absent.
    if constexpr (std::is_same_v<T, double>) {
        return (!lower || *lower <= x) && (!upper || x < *upper);
    } else {
        return (!lower || !below(x, *lower)) && (!upper || below(x, *upper));
    }
}

}  // namespace interp_detail

// ---- predicates and matrix conditions ----

template <PriceDemand D>
bool execute_predicate(const Predicate& predicate, const D& demand) {
    using interp_detail::in_optional_range;
    // Each predicate kind reads a different part of the demand: dates compare as BareDateTime and
    // the quantity as a double.
    return std::visit(
        [&](const auto& p) -> bool {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, predicate::Validity>) {
                // Validity tests the demand's own date, while Execution below tests its start
                // date.
                return in_optional_range(p.lower, BareDateTime(demand.date()), p.upper);
            } else if constexpr (std::is_same_v<T, predicate::Execution>) {
                return in_optional_range(p.lower, BareDateTime(demand.start_date()), p.upper);
            } else if constexpr (std::is_same_v<T, predicate::Quantity>) {
                return in_optional_range(p.lower, double(demand.quantity()), p.upper);
            } else if constexpr (std::is_same_v<T, predicate::AttributeInRange>) {
                // A demand without the attribute fails this predicate whatever its bounds, even
                // when both are absent.
                const TypedValue* v = demand.find_attr(p.name);
                return v != nullptr && in_optional_range(p.lower, *v, p.upper);
            } else if constexpr (std::is_same_v<T, predicate::MatchesAttributes>) {
                const TypedValue* v = demand.find_attr(p.name);
                return v != nullptr && *v == p.expected;
            } else {
                // Any other kind holds for every demand, so a branch carrying it takes whatever
                // the earlier branches did not.
                return true;  // Otherwise
            }
        },
        predicate.kind);
}

// Date and attribute conditions are half-open ranges or exact equality, and quantity ranges use
// plain double compares.
template <PriceDemand D>
bool matches(const MatrixCondition& condition, const D& demand, std::span<const TypedValue* const> attrs) {
    using interp_detail::in_range;
    namespace mc = matrix_condition;
    // Attribute values come from the matrix's prefetched list through the condition's slot, not
    // from the demand, and a slot past the end of that list is reported through fault.
    auto prefetched = [&](AttributeSlot slot) -> const TypedValue* {
        if (slot >= attrs.size()) [[unlikely]] fault("matrix condition without a prefetched attribute");
        return attrs[slot];
    };
    // A switch lets the compiler inline every case; std::visit calls through a table.
    const MatrixCondition::Kind& kind = condition.kind;
    // Each case reads its alternative by type, so the case numbers must follow the order of the
    // alternatives in MatrixCondition::Kind; the static_assert below checks only their count.
    switch (kind.index()) {
        case 0: {
            const auto& c = *std::get_if<mc::DemandDateInRange>(&kind);
            return in_range(c.start, BareDateTime(demand.date()), c.end);
        }
        case 1: return std::get_if<mc::DemandDateIs>(&kind)->date == BareDateTime(demand.date());
        case 2: {
            const auto& c = *std::get_if<mc::ExecutionDateInRange>(&kind);
            return in_range(c.start, BareDateTime(demand.start_date()), c.end);
        }
        case 3: return std::get_if<mc::ExecutionDateIs>(&kind)->date == BareDateTime(demand.start_date());
        case 4: {
            const auto& c = *std::get_if<mc::QuantityInRange>(&kind);
            const double q = demand.quantity();
            // Unlike in_range, this uses raw double compares: with min 1 and max 5, the values 1
            // and 4.99 match but 5 does not, and a NaN quantity never matches.
            return c.min <= q && q < c.max;
        }
        // The tolerance is absolute: a condition quantity of 2 matches any demand quantity within
        // 1e-9 of it, whatever the magnitude.
        case 5: return std::fabs(std::get_if<mc::QuantityIs>(&kind)->quantity - double(demand.quantity())) < 1e-9;
        case 6: {
            const auto& c = *std::get_if<mc::AttributeInRange>(&kind);
            const TypedValue* v = prefetched(c.slot);
            return v != nullptr && in_range(c.lower, *v, c.upper);
        }
        case 7: {
            const auto& c = *std::get_if<mc::AttributeIs>(&kind);
            const TypedValue* v = prefetched(c.slot);
            return v != nullptr && *v == c.expected;
        }
    }
    static_assert(std::variant_size_v<MatrixCondition::Kind> == 8, "a matrix condition without a case");
    // This is reached only for a valueless variant, since every index from 0 to 7 returns above.
    fault("a matrix condition without a kind");
}

// ---- the process: outward forms ----

template <PriceDemand D>
void Process<D>::execute(const D& demand) {
    // If evaluate throws NestingTooDeep or BacktrackingTooDeep, the exception passes out of this
    // method, leaving the state Running and no result stored.
    state_ = ProcessState::Running;
    const RunOutcome outcome = evaluate(demand);
    // A missing entry procedure is the only registry error that reaches here.
    result_ = outcome.is_error() ? ProcessResult::annotated_undefined("An error occurred")
                                 : outcome.to_result(vm_->names());
    state_ = ProcessState::Finished;
}

template <PriceDemand D>
RunOutcome Process<D>::evaluate(const D& demand) {
    // Only a missing entry is caught here; deeper missing links come back from enter as the same
    // kind of outcome.
    if (entry_ == nullptr) return RunOutcome::missing_procedure(procedure_);
    // A default-constructed frame is the root, at backtracking level 0, so an unmatched matrix
    // directly under it gives an error rather than a signal.
    const RunOutcome outcome = dispatch(ProcessFrame(), demand, *entry_);
    // Signals are raised only under a backtracking branch, which catches them.
    if (outcome.is_signal()) [[unlikely]] fault("a backtracking signal left the entry procedure");
    return outcome;
}

template <PriceDemand D>
ProcessOutcome Process<D>::execute_in_frame(const ProcessFrame& frame, const D& demand, ProcedureIndex procedure) {
    // Unlike the entry, this index is looked up on every call, and a missing procedure is reported
    // straight as a ProcessError without passing through RunOutcome.
    const Procedure* proc = vm_->find(procedure);
    if (proc == nullptr) return ProcessError::Error(VMError::MissingProcedure(procedure));
    return run(frame, demand, *proc);
}

template <PriceDemand D>
ProcessOutcome Process<D>::execute_in_frame(const ProcessFrame& frame, const D& demand,
                                            const ProcedureRef& procedure) {
    // Message text is built from the VM's names only here at the outward boundary; the working
    // steps carry no text.
    return enter(frame, demand, procedure).to_outcome(vm_->names());
}

template <PriceDemand D>
ProcessOutcome Process<D>::run(const ProcessFrame& frame, const D& demand, const Procedure& procedure) {
    return dispatch(frame, demand, procedure).to_outcome(vm_->names());
}

template <PriceDemand D>
ProcessOutcome Process<D>::execute_formula(const ProcessFrame& frame, const D& demand, const FormulaCode& code,
                                           std::span<const ProcedureRef> procedures) {
    return formula(frame, demand, code, procedures).to_outcome(vm_->names());
}

template <PriceDemand D>
ProcessOutcome Process<D>::execute_with_envs(const VariableMap& variables, const VariableMap& defaults,
                                             const ProcessFrame& frame, const D& demand, const FormulaCode& code,
                                             std::span<const ProcedureRef> procedures) {
    // The defaults layer is derived from the variables layer rather than from `frame`, and both
    // DerivedFrames stay alive until the formula returns.
    const DerivedFrame with_variables = frame.spawn_with_variables(variables);
    const DerivedFrame with_defaults = with_variables.frame().spawn_with_defaults(defaults);
    return execute_formula(with_defaults.frame(), demand, code, procedures);
}

template <PriceDemand D>
ProcessOutcome Process<D>::execute_with_envs(std::span<const MatrixCell> row_cells, const ProcessFrame& frame,
                                             const D& demand, const FormulaCode& code,
                                             std::span<const ProcedureRef> procedures) {
    return formula_with_row(row_cells, frame, demand, code, procedures).to_outcome(vm_->names());
}

// ---- the process: working forms ----

template <PriceDemand D>
RunOutcome Process<D>::enter(const ProcessFrame& frame, const D& demand, const ProcedureRef& procedure) {
    // Stored procedures are always linked; an unlinked one never entered a registry.
    if (procedure.target == nullptr) [[unlikely]] return RunOutcome::missing_procedure(procedure.index);
    // Every recursive call into a sub-procedure passes through here, so a null target deep inside
    // a program yields an error outcome naming its index, not a crash.
    const RunOutcome outcome = dispatch(frame, demand, *procedure.target);
    // No sibling call: a chain that ran in constant stack in optimised builds only would make the
    // depth a program may reach depend on the build.
    asm volatile("");
    return outcome;
}

template <PriceDemand D>
RunOutcome Process<D>::dispatch(const ProcessFrame& frame, const D& demand, const Procedure& procedure) {
    // This runs for every procedure, formula sub-steps included since they arrive through enter,
    // and it throws NestingTooDeep once the frame lies within the thread's stack margin.
    guard_.check();
    // A switch lets the compiler inline the small steps here; std::visit calls through a table.
    const Procedure::Kind& kind = procedure.kind;
    // Each case picks its step by overload on the alternative stored at that index, so the order
    // of kinds needs no matching here; the static_assert below catches a kind added without a
    // case.
    switch (kind.index()) {
        case 0: return step(*std::get_if<0>(&kind), frame, demand);
        case 1: return step(*std::get_if<1>(&kind), frame, demand);
        case 2: return step(*std::get_if<2>(&kind), frame, demand);
        case 3: return step(*std::get_if<3>(&kind), frame, demand);
        case 4: return step(*std::get_if<4>(&kind), frame, demand);
        case 5: return step(*std::get_if<5>(&kind), frame, demand);
        case 6: return step(*std::get_if<6>(&kind), frame, demand);
        case 7: return step(*std::get_if<7>(&kind), frame, demand);
        case 8: return step(*std::get_if<8>(&kind), frame, demand);
        case 9: return step(*std::get_if<9>(&kind), frame, demand);
        case 10: return step(*std::get_if<10>(&kind), frame, demand);
        case 11: return step(*std::get_if<11>(&kind), frame, demand);
        case 12: return step(*std::get_if<12>(&kind), frame, demand);
        case 13: return step(*std::get_if<13>(&kind), frame, demand);
    }
    static_assert(std::variant_size_v<Procedure::Kind> == 14, "a procedure kind without a case");
    // This is reached only for a valueless variant.
    fault("a procedure without a kind");
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::ReturnConstant& k, const ProcessFrame&, const D&) {
    return RunOutcome::value(k.c);
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::ReturnUndefined& k, const ProcessFrame&, const D&) {
    return RunOutcome::titled(k.s);
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::GetAttribute& k, const ProcessFrame&, const D& demand) {
    // A missing attribute and one that does not convert to a float give distinct outcomes, each
    // naming the attribute.
    const TypedValue* v = demand.find_attr(k.name);
    if (v == nullptr) [[unlikely]] return RunOutcome::missing_attribute(k.name);
    if (const auto f = v->try_into_float()) return RunOutcome::value(*f);
    return RunOutcome::wrong_type(k.name);
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::GetVariable& k, const ProcessFrame& frame, const D&) {
    const double* v = frame.find_variable(k.name.id);
    // An unset variable is not an error here, unlike a Variable op in a formula; it falls back to
    // the procedure's own default_value.
    return RunOutcome::value(v != nullptr ? *v : k.default_value);
}

template <PriceDemand D>
template <class Transform>
RunOutcome Process<D>::map_value(const ProcedureRef& proc, const ProcessFrame& frame, const D& demand,
                                 Transform transform) {
    // Only a plain value is transformed; undefined, error and signal outcomes pass up unchanged,
    // so the rounding lambdas never see them.
    const RunOutcome outcome = enter(frame, demand, proc);
    if (outcome.is_value()) return RunOutcome::value(transform(outcome.number()));
    return outcome;
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::Round& k, const ProcessFrame& frame, const D& demand) {
    // The lambda captures k by reference to read its method and precision, which is sound because
    // it runs only within this call.
    return map_value(k.proc, frame, demand, [&](double x) { return round(k.method, x, k.prec); });
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::Ceil& k, const ProcessFrame& frame, const D& demand) {
    return map_value(k.proc, frame, demand, [](double x) { return std::ceil(x); });
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::Floor& k, const ProcessFrame& frame, const D& demand) {
    return map_value(k.proc, frame, demand, [](double x) { return std::floor(x); });
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::SetEnv& k, const ProcessFrame& frame, const D& demand) {
    // The derived frame is a local, so its variable layer lives exactly as long as the target's
    // run.
    const DerivedFrame derived = frame.spawn_with_variables(k.env);
    return enter(derived.frame(), demand, k.procedure);
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::SetFallback& k, const ProcessFrame& frame, const D& demand) {
    // This works like SetEnv, but it adds a defaults layer under the frame instead of a variables
    // layer over it.
    const DerivedFrame derived = frame.spawn_with_defaults(k.env);
    return enter(derived.frame(), demand, k.procedure);
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::MatchBranch& k, const ProcessFrame& frame, const D& demand) {
    // The first branch whose predicate holds; its outcome unchanged, a signal included.
    for (const Branch& branch : k.branches) {
        // Branches are tried in order, and their predicates read only the demand; the outcome of
        // the first holding branch is returned, so a signal from it reaches an enclosing
        // backtracking branch.
        if (execute_predicate(branch.predicate, demand)) return enter(frame, demand, branch.target);
    }
    // This is reached when no predicate holds, including for an empty branch list, and it is
    // always an error outcome, never a signal.
    return RunOutcome::fixed("No branch matched");
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::MatchBacktrackingBranch& k, const ProcessFrame& frame,
                            const D& demand) {
    // The derived frame is one backtracking level deeper than `frame`, and every branch target
    // runs in it, so the matrices and branches below know that a catcher exists.
    const ProcessFrame backtracking = frame.spawn_backtracking_frame();
    // A branch whose target signals makes way for the next holding one.
    for (const Branch& branch : k.branches) {
        if (!execute_predicate(branch.predicate, demand)) continue;
        // Errors and undefined results end the search just as values do; only a signal moves the
        // search on.
        const RunOutcome outcome = enter(backtracking, demand, branch.target);
        if (!outcome.is_signal()) return outcome;
    }
    // Level 1: no other backtracking branch encloses this one to receive a signal.
    if (backtracking.backtracking_level() > 1) return RunOutcome::signal();
    // At level 1, running out of branches is an error. At level 2, the same exhaustion is sent up
    // as a signal, and the outer branch moves on to its next candidate.
    return RunOutcome::fixed("No matching branch");
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::Formula& k, const ProcessFrame& frame, const D& demand) {
    return formula(frame, demand, k.code, k.procedures);
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::Identity& k, const ProcessFrame& frame, const D& demand) {
    // Runs the linked procedure in the same frame and returns its outcome untouched.
    return enter(frame, demand, k.proc);
}

template <PriceDemand D>
RunOutcome Process<D>::step(const procedure::Matrix& k, const ProcessFrame& frame, const D& demand) {
    // Every attribute any condition names is read once, rows after the matching one included.
    interp_detail::AttributeList attrs(k.attributes.size());
    // Slot i holds the demand's value for attributes[i], or null, and the conditions' slots index
    // this list.
    for (std::size_t i = 0; i < k.attributes.size(); ++i) attrs[i] = demand.find_attr(k.attributes[i]);

    // Rows are tried in order. The first row whose every Condition cell matches wins, and a row
    // with no Condition cells always matches.
    for (const MatrixRow& row : k.rows) {
        bool holds = true;
        for (const MatrixCell& cell : row.cells) {
            // Variable and Default cells are skipped here; they shape the frame only once their
            // row wins.
            const auto* c = std::get_if<matrix_cell::Condition>(&cell.kind);
            if (c != nullptr && !matches(c->condition, demand, attrs.view())) {
                holds = false;
                break;
            }
        }
        if (!holds) continue;
        // A constant result skips the formula and its derived frames entirely.
        if (const double* number = row.result.number()) return RunOutcome::value(*number);
        // A matrix formula gets no sub-procedures, so any Substep op in it pushes a
        // missing-substep outcome.
        return formula_with_row(row.cells, frame, demand, row.result.code, {});
    }
    // Level above 0: an enclosing backtracking branch receives the signal and tries its next branch.
    if (frame.backtracking_level() > 0) return RunOutcome::signal();
    // At level 0, for instance a matrix run straight from the entry, a matrix with no matching row
    // ends in this error outcome.
    return RunOutcome::fixed("Not matched row in matrix");
}

template <PriceDemand D>
RunOutcome Process<D>::formula_with_row(std::span<const MatrixCell> row_cells, const ProcessFrame& frame,
                                        const D& demand, const FormulaCode& code,
                                        std::span<const ProcedureRef> procedures) {
    // Both layers read the same row cells, and they stay alive until the formula returns; the
    // defaults layer is derived from the variables layer, not from `frame`.
    const DerivedFrame with_variables = frame.spawn_with_row_variables(row_cells);
    const DerivedFrame with_defaults = with_variables.frame().spawn_with_row_defaults(row_cells);
    return formula(with_defaults.frame(), demand, code, procedures);
}

namespace interp_detail {

// This is called only with Add, Sub, Mult or Div, so the default stands for Div. Under IEEE
// doubles, a zero divisor gives an infinity or a NaN rather than trapping.
inline double arithmetic(FormulaOp::Code code, double left, double right) noexcept {
    switch (code) {
        case FormulaOp::Code::Add: return left + right;
        case FormulaOp::Code::Sub: return left - right;
        case FormulaOp::Code::Mult: return left * right;
        default: return left / right;  // Div
    }
}

}  // namespace interp_detail

template <PriceDemand D>
RunOutcome Process<D>::formula(const ProcessFrame& frame, const D& demand, const FormulaCode& code,
                               std::span<const ProcedureRef> procedures) {
    using Code = FormulaOp::Code;
    // The stack is sized by the code's max_stack, the deepest the postfix code reaches. For 2 3
    // Add 4 Mult that depth is 2, and the stack goes 2; 2,3; 5; 5,4; 20.
    interp_detail::ResultStack stack(code.max_stack);
    for (const FormulaOp& op : code.ops) {
        switch (op.code) {
            case Code::Literal:
                stack.push(RunOutcome::value(op.literal));
                break;
            case Code::Variable: {
                const double* v = frame.find_variable(op.name);
                // A missing variable does not stop the evaluation: it is pushed as an outcome and
                // then merges with the other operands through combine and negate.
                stack.push(v != nullptr ? RunOutcome::value(*v) : RunOutcome::missing_variable(op.name));
                break;
            }
            case Code::Substep: {
                // Sub-step numbers are 1-based; a 0 or a number past the list is pushed as a
                // missing-substep outcome rather than ending the evaluation.
                if (op.substep == 0 || op.substep > procedures.size()) {
                    stack.push(RunOutcome::missing_substep(op.substep));
                    break;
                }
                const RunOutcome outcome = enter(frame, demand, procedures[op.substep - 1]);
                // is_error covers backtracking signals too, so a signal from a sub-step leaves the
                // formula at once with the rest of the code unrun.
                if (outcome.is_error()) return outcome;
                stack.push(outcome);
                break;
            }
            case Code::Add:
            case Code::Sub:
            case Code::Mult:
            case Code::Div: {
                // Operands were pushed left first, so the right one is on top; the left one stays
                // on the stack and takes the result in place.
                const RunOutcome right = stack.pop();
                stack.top().combine(right, [&](double l, double r) { return interp_detail::arithmetic(op.code, l, r); });
                break;
            }
            case Code::Negate:
                // The unary operator rewrites the top outcome and leaves the depth unchanged.
                stack.top().negate();
                break;
        }
    }
    // Well-formed postfix code leaves exactly one outcome, which is the formula's result.
    assert(stack.size() == 1);
    return stack.top();
}

template <PriceDemand D>
ProcessResult VM::execute(const D& demand, ProcedureIndex proc) const {
    // A fresh Process is built on every call, so each call looks up the entry again and builds a
    // StackGuard from the thread's cached stack bounds.
    Process<D> process(*this, proc);
    process.execute(demand);
    auto result = process.take_result();
    // execute stores a result whenever it returns normally; an exception from the run has already
    // passed out before this point.
    if (!result) [[unlikely]] fault("a finished run stored no result");
    return std::move(*result);
}

template <PriceDemand D>
RunOutcome VM::evaluate(const D& demand, ProcedureIndex proc) const {
    // This builds a throwaway Process, so a batch caller that wants to spare the entry lookup for
    // each demand keeps one Process and calls its evaluate instead.
    return Process<D>(*this, proc).evaluate(demand);
}

}  // namespace quorrindel

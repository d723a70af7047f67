#pragma once
// Definitions of the interpreter's templates. Included by interpreter.cpp, which instantiates them
// for UnitaryDemand, and by code that runs programs on another demand type.

#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <variant>

#include "core/fault.hpp"
#include "core/interpreter.hpp"
#include "core/rounding.hpp"

namespace quorrindel {

namespace interp_detail {

// The value stack of one formula evaluation; small stacks live in the C++ frame.
class ResultStack {
public:
    explicit ResultStack(std::size_t capacity) : capacity_(capacity) {
        if (capacity > kInline) {
            base_ = static_cast<ProcessResult*>(::operator new(capacity * sizeof(ProcessResult)));
        } else {
            base_ = reinterpret_cast<ProcessResult*>(inline_);
        }
    }
    ResultStack(const ResultStack&) = delete;
    ResultStack& operator=(const ResultStack&) = delete;
    ~ResultStack() {
        while (size_ > 0) base_[--size_].~ProcessResult();
        if (capacity_ > kInline) ::operator delete(base_);
    }

    void push(ProcessResult&& r) {
        if (size_ == capacity_) [[unlikely]] fault("formula code overflows its value stack");
        ::new (base_ + size_) ProcessResult(std::move(r));
        ++size_;
    }
    // The two topmost entries: the right operand and, below it, the left one.
    ProcessResult& top() {
        if (size_ == 0) [[unlikely]] fault("formula code underflows its value stack");
        return base_[size_ - 1];
    }
    ProcessResult& below_top() {
        if (size_ < 2) [[unlikely]] fault("formula code underflows its value stack");
        return base_[size_ - 2];
    }
    void pop() noexcept { base_[--size_].~ProcessResult(); }
    std::size_t size() const noexcept { return size_; }

private:
    static constexpr std::size_t kInline = 12;
    alignas(ProcessResult) unsigned char inline_[kInline * sizeof(ProcessResult)];
    ProcessResult* base_;
    std::size_t size_ = 0;
    std::size_t capacity_;
};

// The prefetched attributes of one matrix run; small lists live in the C++ frame.
class AttributeList {
public:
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
    return !below(x, lower) && below(x, upper);
}

// Half-open with optional bounds. Floats compare plainly, so a NaN on either side fails its
// bound; values and date-times go by their order.
template <class T>
bool in_optional_range(const std::optional<T>& lower, const T& x, const std::optional<T>& upper) {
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
    return std::visit(
        [&](const auto& p) -> bool {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, predicate::Validity>) {
                return in_optional_range(p.lower, BareDateTime(demand.date()), p.upper);
            } else if constexpr (std::is_same_v<T, predicate::Execution>) {
                return in_optional_range(p.lower, BareDateTime(demand.start_date()), p.upper);
            } else if constexpr (std::is_same_v<T, predicate::Quantity>) {
                return in_optional_range(p.lower, double(demand.quantity()), p.upper);
            } else if constexpr (std::is_same_v<T, predicate::AttributeInRange>) {
                const TypedValue* v = demand.find_attr(p.name);
                return v != nullptr && in_optional_range(p.lower, *v, p.upper);
            } else if constexpr (std::is_same_v<T, predicate::MatchesAttributes>) {
                const TypedValue* v = demand.find_attr(p.name);
                return v != nullptr && *v == p.expected;
            } else {
                return true;  // Otherwise
            }
        },
        predicate.kind);
}

template <PriceDemand D>
bool matches(const MatrixCondition& condition, const D& demand, std::span<const TypedValue* const> attrs) {
    using interp_detail::in_range;
    auto prefetched = [&](AttributeSlot slot) -> const TypedValue* {
        if (slot >= attrs.size()) [[unlikely]] fault("matrix condition without a prefetched attribute");
        return attrs[slot];
    };
    return std::visit(
        [&](const auto& c) -> bool {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, matrix_condition::DemandDateInRange>) {
                return in_range(c.start, BareDateTime(demand.date()), c.end);
            } else if constexpr (std::is_same_v<T, matrix_condition::DemandDateIs>) {
                return c.date == BareDateTime(demand.date());
            } else if constexpr (std::is_same_v<T, matrix_condition::ExecutionDateInRange>) {
                return in_range(c.start, BareDateTime(demand.start_date()), c.end);
            } else if constexpr (std::is_same_v<T, matrix_condition::ExecutionDateIs>) {
                return c.date == BareDateTime(demand.start_date());
            } else if constexpr (std::is_same_v<T, matrix_condition::QuantityInRange>) {
                const double q = demand.quantity();
                return c.min <= q && q < c.max;
            } else if constexpr (std::is_same_v<T, matrix_condition::QuantityIs>) {
                return std::fabs(c.quantity - double(demand.quantity())) < 1e-9;
            } else if constexpr (std::is_same_v<T, matrix_condition::AttributeInRange>) {
                const TypedValue* v = prefetched(c.slot);
                return v != nullptr && in_range(c.lower, *v, c.upper);
            } else {  // AttributeIs
                const TypedValue* v = prefetched(c.slot);
                return v != nullptr && *v == c.expected;
            }
        },
        condition.kind);
}

// ---- branching ----

template <PriceDemand D>
ProcessOutcome BranchingProcedure::execute_in_frame(Process<D>& process, const ProcessFrame& frame,
                                                    const D& demand) const {
    for (const Branch& branch : branches) {
        if (execute_predicate(branch.predicate, demand)) return process.execute_in_frame(frame, demand, branch.target);
    }
    return ProcessResult::annotated_undefined("No branch matched");
}

template <PriceDemand D>
ProcessOutcome BranchingProcedure::execute_in_frame_with_backtracking(Process<D>& process, const ProcessFrame& frame,
                                                                      const D& demand) const {
    for (const Branch& branch : branches) {
        if (!execute_predicate(branch.predicate, demand)) continue;
        ProcessOutcome outcome = process.execute_in_frame(frame, demand, branch.target);
        if (const auto* e = std::get_if<ProcessError>(&outcome); e != nullptr && e->is_backtracking_signal()) continue;
        return outcome;
    }
    // Level 1: no other backtracking branch encloses this one to receive a signal.
    if (frame.backtracking_level() > 1) return ProcessError::BacktrackingSignal();
    return ProcessResult::annotated_undefined("No matching branch");
}

// ---- the process ----

template <PriceDemand D>
void Process<D>::execute(const D& demand) {
    state_ = ProcessState::Running;
    const ProcessFrame root;
    ProcessOutcome outcome = execute_in_frame(root, demand, procedure_);
    if (auto* r = std::get_if<ProcessResult>(&outcome)) {
        result_ = std::move(*r);
    } else if (std::get<ProcessError>(outcome).is_backtracking_signal()) {
        // Signals are raised only under a backtracking branch, which catches them.
        fault("a backtracking signal left the entry procedure");
    } else {
        result_ = ProcessResult::annotated_undefined("An error occurred");
    }
    state_ = ProcessState::Finished;
}

template <PriceDemand D>
ProcessOutcome Process<D>::execute_in_frame(const ProcessFrame& frame, const D& demand, ProcedureIndex procedure) {
    const Procedure* proc = vm_->find(procedure);
    if (proc == nullptr) return ProcessError::Error(VMError::MissingProcedure(procedure));
    return run(frame, demand, *proc);
}

template <PriceDemand D>
ProcessOutcome Process<D>::execute_in_frame(const ProcessFrame& frame, const D& demand,
                                            const ProcedureRef& procedure) {
    // Stored procedures are always linked; an unlinked one never entered a registry.
    if (procedure.target == nullptr) [[unlikely]] {
        return ProcessError::Error(VMError::MissingProcedure(procedure.index));
    }
    return run(frame, demand, *procedure.target);
}

template <PriceDemand D>
ProcessOutcome Process<D>::run(const ProcessFrame& frame, const D& demand, const Procedure& procedure) {
    guard_.check();
    // A switch lets the compiler inline the small steps here; std::visit calls through a table.
    const Procedure::Kind& kind = procedure.kind;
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
    fault("a procedure without a kind");
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::ReturnConstant& k, const ProcessFrame&, const D&) {
    return ProcessResult::value(k.c);
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::ReturnUndefined& k, const ProcessFrame&, const D&) {
    return ProcessResult::undefined(k.s);
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::GetAttribute& k, const ProcessFrame&, const D& demand) {
    const TypedValue* v = demand.find_attr(k.name);
    if (v == nullptr) [[unlikely]] return ProcessResult::annotated_undefined("Missing attribute " + k.name);
    if (const auto f = v->try_into_float()) return ProcessResult::value(*f);
    return ProcessResult::annotated_undefined("Attribute " + k.name + " had the wrong type");
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::GetVariable& k, const ProcessFrame& frame, const D&) {
    const double* v = frame.find_variable(k.name.id);
    return ProcessResult::value(v != nullptr ? *v : k.default_value);
}

template <PriceDemand D>
template <class Transform>
ProcessOutcome Process<D>::map_value(const ProcedureRef& proc, const ProcessFrame& frame, const D& demand,
                                     Transform transform) {
    ProcessOutcome outcome = execute_in_frame(frame, demand, proc);
    if (auto* r = std::get_if<ProcessResult>(&outcome); r != nullptr && r->is_value()) {
        return ProcessResult::value(transform(r->as_value()));
    }
    return outcome;
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::Round& k, const ProcessFrame& frame, const D& demand) {
    return map_value(k.proc, frame, demand, [&](double x) { return round(k.method, x, k.prec); });
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::Ceil& k, const ProcessFrame& frame, const D& demand) {
    return map_value(k.proc, frame, demand, [](double x) { return std::ceil(x); });
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::Floor& k, const ProcessFrame& frame, const D& demand) {
    return map_value(k.proc, frame, demand, [](double x) { return std::floor(x); });
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::SetEnv& k, const ProcessFrame& frame, const D& demand) {
    const DerivedFrame derived = frame.spawn_with_variables(k.env);
    return execute_in_frame(derived.frame(), demand, k.procedure);
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::SetFallback& k, const ProcessFrame& frame, const D& demand) {
    const DerivedFrame derived = frame.spawn_with_defaults(k.env);
    return execute_in_frame(derived.frame(), demand, k.procedure);
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::MatchBranch& k, const ProcessFrame& frame, const D& demand) {
    return BranchingProcedure{k.branches}.execute_in_frame(*this, frame, demand);
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::MatchBacktrackingBranch& k, const ProcessFrame& frame,
                                const D& demand) {
    const ProcessFrame backtracking = frame.spawn_backtracking_frame();
    return BranchingProcedure{k.branches}.execute_in_frame_with_backtracking(*this, backtracking, demand);
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::Formula& k, const ProcessFrame& frame, const D& demand) {
    return execute_formula(frame, demand, k.code, k.procedures);
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::Identity& k, const ProcessFrame& frame, const D& demand) {
    return execute_in_frame(frame, demand, k.proc);
}

template <PriceDemand D>
ProcessOutcome Process<D>::step(const procedure::Matrix& k, const ProcessFrame& frame, const D& demand) {
    // Every attribute any condition names is read once, rows after the matching one included.
    interp_detail::AttributeList attrs(k.attributes.size());
    for (std::size_t i = 0; i < k.attributes.size(); ++i) attrs[i] = demand.find_attr(k.attributes[i]);

    for (const MatrixRow& row : k.rows) {
        bool holds = true;
        for (const MatrixCell& cell : row.cells) {
            const auto* c = std::get_if<matrix_cell::Condition>(&cell.kind);
            if (c != nullptr && !matches(c->condition, demand, attrs.view())) {
                holds = false;
                break;
            }
        }
        if (!holds) continue;
        if (const double* number = row.result.number()) return ProcessResult::value(*number);
        return execute_with_envs(row.cells, frame, demand, row.result.code, {});
    }
    // Level above 0: an enclosing backtracking branch receives the signal and tries its next branch.
    if (frame.backtracking_level() > 0) return ProcessError::BacktrackingSignal();
    return ProcessResult::annotated_undefined("Not matched row in matrix");
}

template <PriceDemand D>
ProcessOutcome Process<D>::execute_formula(const ProcessFrame& frame, const D& demand, const FormulaCode& code,
                                           std::span<const ProcedureRef> procedures) {
    using Code = FormulaOp::Code;
    interp_detail::ResultStack stack(code.max_stack);
    for (const FormulaOp& op : code.ops) {
        switch (op.code) {
            case Code::Literal:
                stack.push(ProcessResult::value(op.literal));
                break;
            case Code::Variable:
                if (const double* v = frame.find_variable(op.name)) {
                    stack.push(ProcessResult::value(*v));
                } else {
                    // The message is spelled so on purpose: callers match it.
                    stack.push(ProcessResult::annotated_undefined("Varible " + std::string(vm_->names().text(op.name)) +
                                                                  " is missing"));
                }
                break;
            case Code::Substep: {
                if (op.substep == 0 || op.substep > procedures.size()) {
                    stack.push(ProcessResult::annotated_undefined("IndexError " + std::to_string(op.substep)));
                    break;
                }
                ProcessOutcome outcome = execute_in_frame(frame, demand, procedures[op.substep - 1]);
                auto* r = std::get_if<ProcessResult>(&outcome);
                if (r == nullptr) return outcome;
                stack.push(std::move(*r));
                break;
            }
            case Code::Add:
                stack.below_top().add_assign(stack.top());
                stack.pop();
                break;
            case Code::Sub:
                stack.below_top().sub_assign(stack.top());
                stack.pop();
                break;
            case Code::Mult:
                stack.below_top().mul_assign(stack.top());
                stack.pop();
                break;
            case Code::Div:
                stack.below_top().div_assign(stack.top());
                stack.pop();
                break;
            case Code::Negate:
                stack.top().negate();
                break;
        }
    }
    if (stack.size() != 1) [[unlikely]] fault("formula code does not leave exactly one value");
    return std::move(stack.top());
}

template <PriceDemand D>
ProcessOutcome Process<D>::execute_with_envs(const VariableMap& variables, const VariableMap& defaults,
                                             const ProcessFrame& frame, const D& demand, const FormulaCode& code,
                                             std::span<const ProcedureRef> procedures) {
    const DerivedFrame with_variables = frame.spawn_with_variables(variables);
    const DerivedFrame with_defaults = with_variables.frame().spawn_with_defaults(defaults);
    return execute_formula(with_defaults.frame(), demand, code, procedures);
}

template <PriceDemand D>
ProcessOutcome Process<D>::execute_with_envs(std::span<const MatrixCell> row_cells, const ProcessFrame& frame,
                                             const D& demand, const FormulaCode& code,
                                             std::span<const ProcedureRef> procedures) {
    const DerivedFrame with_variables = frame.spawn_with_row_variables(row_cells);
    const DerivedFrame with_defaults = with_variables.frame().spawn_with_row_defaults(row_cells);
    return execute_formula(with_defaults.frame(), demand, code, procedures);
}

template <PriceDemand D>
ProcessResult VM::execute(const D& demand, ProcedureIndex proc) const {
    Process<D> process(*this, proc);
    process.execute(demand);
    auto result = process.take_result();
    if (!result) [[unlikely]] fault("a finished run stored no result");
    return std::move(*result);
}

}  // namespace quorrindel

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/formula_code.hpp"
#include "core/formulae/ast.hpp"
#include "core/names.hpp"
#include "core/predicates.hpp"
#include "core/rounding.hpp"
#include "core/vm_error.hpp"

namespace quorrindel {

struct Procedure;
class VM;

// A sub-procedure named by index. `target` is set when the naming procedure is stored in a
// registry and points at the registry's own copy of the sub-procedure, so running a program
// follows pointers instead of looking indexes up. Procedures are never removed or replaced,
// which keeps the pointer valid for the registry's lifetime; a registry copy re-links them.
struct ProcedureRef {
    ProcedureIndex index = 0;
    const Procedure* target = nullptr;

    ProcedureRef() = default;
    ProcedureRef(ProcedureIndex i) : index(i) {}  // NOLINT: implicit from an index on purpose
};

struct Branch {
    Predicate predicate;
    ProcedureRef target;

    Branch(Predicate p, ProcedureIndex t) : predicate(std::move(p)), target(t) {}
};

// What a matrix row yields when chosen: a formula without sub-step references, or a number.
struct MatrixRowResult {
    std::variant<Formula, double> value;
    FormulaCode code;  // postfix form of the formula, filled when the matrix is stored

    MatrixRowResult(Formula f) : value(std::move(f)) {}  // NOLINT
    MatrixRowResult(double x) : value(x) {}               // NOLINT

    const Formula* formula() const noexcept { return std::get_if<Formula>(&value); }
    const double* number() const noexcept { return std::get_if<double>(&value); }
};

struct MatrixRow {
    std::vector<MatrixCell> cells;  // conditions first, then variables, then defaults
    MatrixRowResult result;
};

// Payloads of the procedure kinds, in kind order.
namespace procedure {
struct ReturnConstant {
    double c;
};
struct ReturnUndefined {
    std::optional<std::string> s;  // the title, the message of the undefined result
};
struct GetAttribute {
    std::string name;
};
struct GetVariable {
    VariableName name;
    double default_value;
};
struct Round {
    std::uint8_t prec;
    RoundingMethod method;
    ProcedureRef proc;
};
struct Ceil {
    ProcedureRef proc;
};
struct Floor {
    ProcedureRef proc;
};
struct SetEnv {
    VariableMap env;
    ProcedureRef procedure;
};
struct SetFallback {
    VariableMap env;
    ProcedureRef procedure;
};
struct MatchBranch {
    std::vector<Branch> branches;
};
struct MatchBacktrackingBranch {
    std::vector<Branch> branches;
};
struct Formula {
    ::quorrindel::Formula formula;
    std::vector<ProcedureRef> procedures;  // sub-step reference N names procedures[N - 1]
    FormulaCode code;                      // postfix form, filled when stored
};
struct Identity {
    ProcedureRef proc;
};
struct Matrix {
    std::vector<MatrixRow> rows;
    // Every attribute named by a condition of any row, once, in order of first appearance;
    // a condition's slot indexes this list. Filled when stored.
    std::vector<std::string> attributes;
};
}  // namespace procedure

// One numbered step of a program. Copying is deep.
struct Procedure {
    using Kind = std::variant<procedure::ReturnConstant, procedure::ReturnUndefined, procedure::GetAttribute,
                              procedure::GetVariable, procedure::Round, procedure::Ceil, procedure::Floor,
                              procedure::SetEnv, procedure::SetFallback, procedure::MatchBranch,
                              procedure::MatchBacktrackingBranch, procedure::Formula, procedure::Identity,
                              procedure::Matrix>;
    Kind kind;

    // Constructors, one per kind; each takes its arguments over unchanged.
    static Procedure ReturnConstant(double c) { return {procedure::ReturnConstant{c}}; }
    static Procedure ReturnUndefined(std::optional<std::string> s) { return {procedure::ReturnUndefined{std::move(s)}}; }
    static Procedure GetAttribute(std::string name) { return {procedure::GetAttribute{std::move(name)}}; }
    static Procedure GetVariable(std::string name, double default_value) {
        return {procedure::GetVariable{VariableName(std::move(name)), default_value}};
    }
    static Procedure Round(std::uint8_t prec, RoundingMethod method, ProcedureIndex proc) {
        return {procedure::Round{prec, method, proc}};
    }
    static Procedure Ceil(ProcedureIndex proc) { return {procedure::Ceil{proc}}; }
    static Procedure Floor(ProcedureIndex proc) { return {procedure::Floor{proc}}; }
    static Procedure SetEnv(VariableMap env, ProcedureIndex procedure) {
        return {procedure::SetEnv{std::move(env), procedure}};
    }
    static Procedure SetFallback(VariableMap env, ProcedureIndex procedure) {
        return {procedure::SetFallback{std::move(env), procedure}};
    }
    static Procedure MatchBranch(std::vector<Branch> branches) { return {procedure::MatchBranch{std::move(branches)}}; }
    static Procedure MatchBacktrackingBranch(std::vector<Branch> branches) {
        return {procedure::MatchBacktrackingBranch{std::move(branches)}};
    }
    static Procedure Formula(::quorrindel::Formula formula, const std::vector<ProcedureIndex>& procedures);
    static Procedure Identity(ProcedureIndex proc) { return {procedure::Identity{proc}}; }
    static Procedure Matrix(std::vector<MatrixRow> rows) { return {procedure::Matrix{std::move(rows), {}}}; }

    // Nothing when every index this procedure names is stored in `vm`; else MissingProcedure of
    // the first missing one.
    std::optional<VMError> vm_has_subprocedures(const VM& vm) const;

    // Calls `f(ref)` for every sub-procedure reference, in the order the registry checks them.
    template <class F>
    void for_each_subprocedure(F&& f) const;
    template <class F>
    void for_each_subprocedure(F&& f);
};

template <class Self, class F>
void for_each_subprocedure_of(Self& self, F&& f) {
    std::visit(
        [&](auto& k) {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, procedure::Round> || std::is_same_v<T, procedure::Ceil> ||
                          std::is_same_v<T, procedure::Floor> || std::is_same_v<T, procedure::Identity>) {
                f(k.proc);
            } else if constexpr (std::is_same_v<T, procedure::SetEnv> || std::is_same_v<T, procedure::SetFallback>) {
                f(k.procedure);
            } else if constexpr (std::is_same_v<T, procedure::MatchBranch> ||
                                 std::is_same_v<T, procedure::MatchBacktrackingBranch>) {
                for (auto& b : k.branches) f(b.target);
            } else if constexpr (std::is_same_v<T, procedure::Formula>) {
                for (auto& r : k.procedures) f(r);
            }
        },
        self.kind);
}

template <class F>
void Procedure::for_each_subprocedure(F&& f) const {
    for_each_subprocedure_of(*this, std::forward<F>(f));
}
template <class F>
void Procedure::for_each_subprocedure(F&& f) {
    for_each_subprocedure_of(*this, std::forward<F>(f));
}

}  // namespace quorrindel

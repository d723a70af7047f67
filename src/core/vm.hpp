#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/demand.hpp"
#include "core/names.hpp"
#include "core/procedures.hpp"
#include "core/result.hpp"
#include "core/run_outcome.hpp"
#include "core/vm_error.hpp"

namespace quorrindel {

// The registry of a program: procedures keyed by index. Procedures are only ever added, and
// only after every sub-procedure they name is stored, so a stored program is acyclic and has
// no dangling reference. While a program runs its registry is only read, by any number of
// threads at once.
class VM {
public:
    VM() = default;
    static VM new_() { return VM(); }
    // An empty registry with room reserved for `capacity` procedures (a hint, not a limit).
    // Throws std::bad_alloc or std::length_error when that room cannot be had.
    static VM with_capacity(std::size_t capacity);

    // Deep copies; the copy's sub-procedure links point at its own procedures.
    VM(const VM& other);
    VM& operator=(const VM& other);
    VM(VM&&) noexcept = default;
    VM& operator=(VM&&) noexcept = default;
    ~VM() = default;

    // Checks the sub-procedures `proc` names (first missing one reported), then that `index`
    // is free, then stores `proc` with its sub-procedure links and variable name ids resolved.
    // Nothing on success; on failure the registry is unchanged and `proc` is dropped.
    std::optional<VMError> add_procedure(ProcedureIndex index, Procedure proc);

    // Prices `demand` with the procedure stored under `proc` as entry: a new Process run in a root
    // frame. Both the registry and the demand are only read, so any number of threads may run one
    // registry at once. Throws NestingTooDeep or BacktrackingTooDeep past the engine's limits.
    // Defined in core/interpreter_impl.hpp; instantiated for UnitaryDemand.
    template <PriceDemand D>
    ProcessResult execute(const D& demand, ProcedureIndex proc) const;
    // The same run in the interpreter's working form: no message text is built. An entry index
    // without a procedure gives MissingProcedure.
    template <PriceDemand D>
    RunOutcome evaluate(const D& demand, ProcedureIndex proc) const;

    std::optional<VMError> has_procedure(ProcedureIndex index) const;
    // Checks in order and reports the first failure.
    std::optional<VMError> has_all_procedures(std::span<const ProcedureIndex> indexes) const;

    // The procedure stored under `index`, or null.
    const Procedure* find(ProcedureIndex index) const noexcept {
        const auto it = procedures_.find(index);
        return it == procedures_.end() ? nullptr : it->second.get();
    }
    std::size_t size() const noexcept { return procedures_.size(); }

    // Ids of every variable name used by the stored procedures (GetVariable, SetEnv,
    // SetFallback, matrix variables and defaults, formula variables).
    const NameTable& names() const noexcept { return names_; }

private:
    void link(Procedure& proc);

    // unique_ptr keeps each procedure at one address while the map grows.
    std::unordered_map<ProcedureIndex, std::unique_ptr<Procedure>> procedures_;
    NameTable names_;
};

}  // namespace quorrindel

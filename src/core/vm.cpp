/*
 * Holds the procedures of a program behind stable heap addresses and links each one as it is
 * stored. Linking points its sub-procedure references at the stored procedures, resolves its
 * variable names to ids in the shared NameTable, compiles its formulas and gives matrix attributes
 * their slots. Copying duplicates every procedure and then relinks the copies against the new map,
 * so nothing points back into the source registry.
 */
#include "core/vm.hpp"

#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/memory_room.hpp"

namespace quorrindel {

namespace {

void link_refs(Procedure& proc, const VM& vm) {
    proc.for_each_subprocedure([&](ProcedureRef& ref) { ref.target = vm.find(ref.index); });
}

// Gives each distinct attribute name a slot in first-seen order. Conditions on "a", "b", "a" get
// slots 0, 1, 0, and attributes becomes ["a", "b"].
void link_matrix(procedure::Matrix& matrix, NameTable& names) {
    // Starts from empty so that a procedure linked again does not append its names a second time.
    matrix.attributes.clear();
    // Views into the conditions' own names, which stay put while this runs.
    std::unordered_map<std::string_view, AttributeSlot> slots;
    for (MatrixRow& row : matrix.rows) {
        for (MatrixCell& cell : row.cells) {
            if (auto* c = std::get_if<matrix_cell::Condition>(&cell.kind)) {
                std::visit(
                    [&](auto& cond) {
                        using T = std::decay_t<decltype(cond)>;
                        if constexpr (std::is_same_v<T, matrix_condition::AttributeInRange> ||
                                      std::is_same_v<T, matrix_condition::AttributeIs>) {
                            // The name that is already present keeps its earlier slot; only a new
                            // name grows the attributes list.
                            const auto [it, added] =
                                slots.emplace(cond.attr, static_cast<AttributeSlot>(matrix.attributes.size()));
                            if (added) matrix.attributes.push_back(cond.attr);
                            cond.slot = it->second;
                        }
                    },
                    c->condition.kind);
            } else if (auto* v = std::get_if<matrix_cell::Variable>(&cell.kind)) {
                v->name.resolve(names);
            } else if (auto* d = std::get_if<matrix_cell::Default>(&cell.kind)) {
                d->name.resolve(names);
            }
        }
        // Each row's result formula is compiled against the same NameTable as the variables, so
        // their ids agree.
        if (const Formula* f = row.result.formula()) row.result.code = compile_formula(f->ast, names);
    }
}

}  // namespace

VM VM::with_capacity(std::size_t capacity) {
    VM vm;
    // Refuse what could never be held before asking the allocator: some allocators abort
    // instead of failing on absurd sizes. The bucket array alone takes a pointer per entry.
    if (capacity > vm.procedures_.max_size() || capacity > vm.procedures_.max_bucket_count()) {
        throw std::length_error("registry capacity too large");
    }
    // The bucket array is zeroed at once, so all of it becomes resident: under a control group's limit
    // more than the room left would get the process killed rather than refused.
    if (const auto room = memory_room(); room && capacity > *room / sizeof(void*)) throw std::bad_alloc();
    vm.procedures_.reserve(capacity);
    return vm;
}

// The names are copied first because the copied procedures keep the ids that were resolved against
// the source table.
VM::VM(const VM& other) : names_(other.names_) {
    procedures_.reserve(other.procedures_.size());
    for (const auto& [index, proc] : other.procedures_) procedures_.emplace(index, std::make_unique<Procedure>(*proc));
    // Relinking runs only after every procedure is in the map, since find must see all of them.
    // Without it the copies would still point at the source's procedures.
    for (auto& entry : procedures_) link_refs(*entry.second, *this);
}

// Builds the full copy before touching *this, so a throw during copying leaves the target as it
// was.
VM& VM::operator=(const VM& other) {
    if (this != &other) {
        VM copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::optional<VMError> VM::has_procedure(ProcedureIndex index) const {
    if (find(index) == nullptr) return VMError::MissingProcedure(index);
    return std::nullopt;
}

std::optional<VMError> VM::has_all_procedures(std::span<const ProcedureIndex> indexes) const {
    for (const ProcedureIndex index : indexes) {
        if (auto error = has_procedure(index)) return error;
    }
    return std::nullopt;
}

std::optional<VMError> VM::add_procedure(ProcedureIndex index, Procedure proc) {
    // Sub-procedures are checked before the index. A program whose sub-procedure is missing and
    // whose index is taken reports MissingProcedure.
    if (auto error = proc.vm_has_subprocedures(*this)) return error;
    if (procedures_.contains(index)) return VMError::DuplicatedProcedure(index);
    auto stored = std::make_unique<Procedure>(std::move(proc));
    // Links the heap copy, whose address no longer changes, before it goes into the map.
    link(*stored);
    procedures_.emplace(index, std::move(stored));
    return std::nullopt;
}

void VM::link(Procedure& proc) {
    link_refs(proc, *this);
    std::visit(
        [&](auto& k) {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, procedure::GetVariable>) {
                k.name.resolve(names_);
            } else if constexpr (std::is_same_v<T, procedure::SetEnv> || std::is_same_v<T, procedure::SetFallback>) {
                k.env.resolve(names_);
            } else if constexpr (std::is_same_v<T, procedure::Formula>) {
                k.code = compile_formula(k.formula.ast, names_);
            } else if constexpr (std::is_same_v<T, procedure::Matrix>) {
                link_matrix(k, names_);
            }
        },
        proc.kind);
}

}  // namespace quorrindel

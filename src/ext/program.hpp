#pragma once

// The Python class `Program`: a procedure registry and the index of its entry procedure.

#include <cstddef>
#include <optional>

#include "core/vm.hpp"
#include "core/vm_error.hpp"
#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

struct ProgramRecord {
    VM vm;
    ProcedureIndex procedure_index = 0;

    // An empty program; `capacity` pre-sizes the registry (a hint). Room that cannot be reserved
    // throws std::bad_alloc, so the caller sees MemoryError and nothing else changes.
    static ProgramRecord new_(std::optional<std::size_t> capacity);
    // A deep copy: the two programs are independent from then on.
    ProgramRecord copy() const { return ProgramRecord{vm, procedure_index}; }

    // Stores `proc` under `index` and makes it the entry point; a registry error raises its ValueError
    // and leaves the program as it was.
    void add(ProcedureIndex index, Procedure proc);
};

template <>
struct PyClass<ProgramRecord> {
    static constexpr const char* name = "quorrindel.Program";
    static ClassSpec spec();
};

// ValueError "Duplicated procedure index: {}" or "Missing procedure index {}".
[[noreturn]] void vmerror_to_pyerr(const VMError& error);

}  // namespace quorrindel::ext

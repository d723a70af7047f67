#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorrindel {

// Chosen by the caller; keys the registry and names sub-procedures.
using ProcedureIndex = std::size_t;

// The registry's build errors, each carrying the offending index.
struct VMError {
    enum class Kind : std::uint8_t { DuplicatedProcedure = 0, MissingProcedure = 1 };
    Kind kind;
    ProcedureIndex index;

    static VMError DuplicatedProcedure(ProcedureIndex i) noexcept { return {Kind::DuplicatedProcedure, i}; }
    static VMError MissingProcedure(ProcedureIndex i) noexcept { return {Kind::MissingProcedure, i}; }

    friend bool operator==(const VMError&, const VMError&) = default;
};

// "Duplicated procedure index: 3" or "Missing procedure index 3".
std::string message(const VMError& error);

}  // namespace quorrindel

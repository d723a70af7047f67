#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/formulae/ast.hpp"
#include "core/names.hpp"

namespace quorrindel {

// One step of a formula in postfix form.
struct FormulaOp {
    enum class Code : std::uint8_t { Literal, Variable, Substep, Add, Sub, Mult, Div, Negate };
    Code code = Code::Literal;
    NameId name = kUnresolvedName;  // Variable: id in the registry's name table
    double literal = 0.0;           // Literal
    std::uint64_t substep = 0;      // Substep: 1-based position in the procedure's list
};

// A formula tree flattened to postfix: each operator follows its operands, the left operand's
// steps before the right one's, so running the steps in order with a value stack visits the
// nodes in the same order as a left-to-right walk of the tree, without recursion.
struct FormulaCode {
    std::vector<FormulaOp> ops;
    std::size_t max_stack = 0;  // the deepest the value stack gets
};

// Flattens `ast` (iteratively, so any depth fits) and interns its variable names in `names`.
FormulaCode compile_formula(const AST& ast, NameTable& names);

}  // namespace quorrindel

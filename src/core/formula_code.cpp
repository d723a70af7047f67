/*
 * Turns a formula tree into postfix steps using an explicit work stack, so tree depth never grows
 * the native stack. A leaf pushes one value, a binary operator pops two and pushes one, and a
 * negation pops one and pushes one. depth follows that count and max_stack records its peak.
 * Variable names are interned in the caller's NameTable as they are met.
 */
#include "core/formula_code.hpp"

#include <algorithm>
#include <utility>

#include "core/types.hpp"

namespace quorrindel {

namespace {
FormulaOp::Code code_of(BinaryOperator op) noexcept {
    switch (op) {
        case BinaryOperator::Add: return FormulaOp::Code::Add;
        case BinaryOperator::Sub: return FormulaOp::Code::Sub;
        case BinaryOperator::Mult: return FormulaOp::Code::Mult;
        case BinaryOperator::Div: return FormulaOp::Code::Div;
    }
    // Reached only for a value outside the four enumerators.
    return FormulaOp::Code::Add;
}
}  // namespace

FormulaCode compile_formula(const AST& ast, NameTable& names) {
    FormulaCode out;
    std::size_t depth = 0;
    auto push_value = [&](FormulaOp op) {
        out.ops.push_back(op);
        out.max_stack = std::max(out.max_stack, ++depth);
    };

    // Each entry is a node and whether its children have already been scheduled.
    std::vector<std::pair<const AST*, bool>> pending{{&ast, false}};
    while (!pending.empty()) {
        // This is a copy, so pop_back and the later pushes into pending leave it valid.
        const auto [node, expanded] = pending.back();
        pending.pop_back();
        std::visit(
            [&](const auto& n) {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, Variable>) {
                    FormulaOp op{FormulaOp::Code::Variable};
                    op.name = names.intern(QuorrindelPyTypes::resolve_variable_name(n.name));
                    push_value(op);
                } else if constexpr (std::is_same_v<T, Substep>) {
                    FormulaOp op{FormulaOp::Code::Substep};
                    op.substep = n.index;
                    push_value(op);
                } else if constexpr (std::is_same_v<T, LiteralNumber>) {
                    FormulaOp op{FormulaOp::Code::Literal};
                    op.literal = n.value;
                    push_value(op);
                } else if constexpr (std::is_same_v<T, BinaryOperation>) {
                    if (expanded) {
                        out.ops.push_back(FormulaOp{code_of(n.op)});
                        --depth;  // two operands in, one result out
                    } else {
                        // The node goes back first, marked expanded, then right, then left, so the
                        // left operand's steps come out first and the operator after both. For
                        // example, (a - 2) * -b gives a 2 Sub b Negate Mult, with max_stack 2.
                        pending.emplace_back(node, true);
                        pending.emplace_back(n.right.get(), false);
                        pending.emplace_back(n.left.get(), false);
                    }
                } else {  // Negation
                    if (expanded) {
                        // One operand in and one result out, so depth is unchanged.
                        out.ops.push_back(FormulaOp{FormulaOp::Code::Negate});
                    } else {
                        pending.emplace_back(node, true);
                        pending.emplace_back(n.operand.get(), false);
                    }
                }
            },
            node->node);
    }
    return out;
}

}  // namespace quorrindel

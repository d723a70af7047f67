/*
 * Checks the AST value type through the test_trees builders: how negate folds literals and double
 * negation, the max_substep_index walk, field-by-field equality, deep copies and self-subtree
 * assignment. The last test builds, copies, compares and frees a million-level tree on a small
 * stack. A traversal that recursed once per level would overflow that stack, so this test shows
 * that copy, equality, max_substep_index and destruction do not recurse that way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/formulae/ast.hpp"
#include "formula_test_support.hpp"

namespace quorrindel {
namespace {

using namespace test_trees;

TEST(FormulaAst, NegateFoldsLiteralsAndDoubleNegation) {
    AST three = AST::negate(num(3.0));
    ASSERT_TRUE(three.is<LiteralNumber>());
    EXPECT_EQ(three.as<LiteralNumber>().value, -3.0);

    AST zero = AST::negate(num(0.0));
    ASSERT_TRUE(zero.is<LiteralNumber>());
    // signbit tells -0.0 from 0.0, which == on doubles cannot.
    EXPECT_TRUE(std::signbit(zero.as<LiteralNumber>().value));
    EXPECT_NE(zero, num(0.0));  // -0.0 and 0.0 are different literals
    // Negating the -0.0 literal folds again and gives +0.0.
    EXPECT_EQ(AST::negate(std::move(zero)), num(0.0));

    // Negating a negation unwraps it instead of adding a second Negate node, whatever the operand
    // is.
    EXPECT_EQ(AST::negate(neg(var("x"))), var("x"));
    EXPECT_EQ(AST::negate(neg(add(var("a"), var("b")))), add(var("a"), var("b")));
    EXPECT_EQ(AST::negate(add(var("a"), var("b"))), neg(add(var("a"), var("b"))));
    EXPECT_EQ(AST::negate(var("x")), neg(var("x")));
    // Only number literals fold; references, names and operations are wrapped.
    EXPECT_EQ(AST::negate(sub(4)), neg(sub(4)));
}

TEST(FormulaAst, MaxSubstepIndex) {
    struct Case {
        AST tree;
        std::uint64_t expected;
    };
    Case cases[] = {
        {add(var("a"), mul(sub(3), sub(7))), 7},  // a + $3 * #7
        {neg(sub(2)), 2},
        {mul(var("x"), num(2)), 0},
        {minus(sub(9), div(sub(1), neg(sub(5)))), 9},
        {sub(UINT64_MAX), UINT64_MAX},
        {num(1.0), 0},
    };
    // tree_text names the failing case in the message.
    for (const auto& c : cases) EXPECT_EQ(c.tree.max_substep_index(), c.expected) << tree_text(c.tree);
    EXPECT_EQ((Formula{"$2 * 4", mul(sub(2), num(4))}).max_substep_index(), 2u);
}

TEST(FormulaAst, EqualityLooksAtEveryField) {
    EXPECT_EQ(add(var("a"), sub(1)), add(var("a"), sub(1)));
    EXPECT_NE(add(var("a"), sub(1)), minus(var("a"), sub(1)));
    EXPECT_NE(add(var("a"), sub(1)), add(sub(1), var("a")));
    EXPECT_NE(var("a"), var("A"));
    EXPECT_NE(sub(1), num(1));
    EXPECT_NE(neg(var("a")), var("a"));
    // Equality treats two NaN literals as equal, although NaN == NaN is false for doubles.
    EXPECT_EQ(num(std::nan("")), num(std::nan("")));
}

TEST(FormulaAst, CopiesAreIndependent) {
    auto original = std::make_unique<Formula>(Formula{" a + 'b c' ", add(var("a"), neg(var("b c")))});
    Formula copy = *original;
    Formula assigned{"x", num(1)};
    assigned = *original;
    // Destroying the original leaves copy and assigned in place, so both must own their nodes.
    original.reset();
    EXPECT_EQ(copy.code, " a + 'b c' ");
    EXPECT_EQ(copy.ast, add(var("a"), neg(var("b c"))));
    EXPECT_EQ(assigned, copy);
}

TEST(FormulaAst, AssignFromOwnSubtree) {
    AST tree = add(mul(var("a"), var("b")), var("c"));
    AST left = *tree.as<BinaryOperation>().left;
    // The source is a node owned by the target itself, so assignment must take the child before it
    // frees the old tree.
    tree = std::move(*tree.as<BinaryOperation>().left);
    EXPECT_EQ(tree, left);
    // Copy-assigning from tree's own right child must copy the child before it frees the old tree.
    tree = *tree.as<BinaryOperation>().right;  // copy-assign from own child
    EXPECT_EQ(tree, var("b"));
}

// A million levels, mixing left-deep and right-deep operations and negations
// (each level wraps the previous tree), so every shape of the iterative
// traversals is walked at full depth.
AST deep_tree(int levels, std::uint64_t seed) {
    // A fixed seed makes the same tree on every run.
    std::mt19937_64 rng(seed);
    AST tree = sub(1);
    for (int i = 0; i < levels; ++i) {
        switch (rng() % 4) {
            case 0: tree = add(std::move(tree), var("x")); break;
            case 1: tree = div(num(i), std::move(tree)); break;
            case 2: tree = neg(std::move(tree)); break;
            // Indices are i % 1000, so the largest possible is 999; over a million levels this
            // case runs at many i whose remainder is 999.
            default: tree = mul(std::move(tree), sub(static_cast<std::uint64_t>(i % 1000))); break;
        }
    }
    return tree;
}

TEST(FormulaAst, MillionLevelTreeOnSmallStack) {
    // Every operation on the deep tree runs inside run_on_small_stack.
    run_on_small_stack([] {
        Formula f{"deep", deep_tree(1'000'000, 42)};
        Formula g = f;
        EXPECT_EQ(g, f);
        // 999 comes from the i % 1000 references; the innermost sub(1) is smaller.
        EXPECT_EQ(g.max_substep_index(), 999u);
        // Replacing f destroys the million-level original, which must also happen without deep
        // recursion.
        f = Formula{"shallow", add(var("x"), num(1))};  // frees the deep original
        EXPECT_NE(g, f);
        g = f;  // frees the deep copy
        EXPECT_EQ(g, f);
    });
}

}  // namespace
}  // namespace quorrindel

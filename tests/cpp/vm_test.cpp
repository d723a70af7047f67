/*
 * Tests the VM's procedure registry and the formula compiler. add_procedure stores a Procedure
 * under an index only when every procedure it refers to is already present, and a refusal leaves
 * the registry untouched. Stored procedures are linked to their targets by pointer, and variable
 * names are interned into one NameTable shared by all procedures. Matrix procedures get their
 * attribute list and condition slots filled in when registered. Copies and assignments must
 * rebuild those pointers inside the new VM. compile_formula turns an AST into postfix ops with a
 * maximum stack depth, and must cope with very deep trees on a small thread stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/formulae/ast.hpp"
#include "core/vm.hpp"

namespace quorrindel {
namespace {

using Kind = VMError::Kind;

Formula formula(std::string code, AST ast) { return Formula{std::move(code), std::move(ast)}; }

// "$1 + $2"
Formula two_step_sum() {
    return formula("$1 + $2", AST::new_binary(BinaryOperator::Add, AST::new_substep(1), AST::new_substep(2)));
}

MatrixCondition attr_is(std::string name, TypedValue v) {
    return {matrix_condition::AttributeIs{std::move(name), std::move(v)}};
}

// Returns the stored constant's address, or null when the procedure is absent or of another kind,
// so one call checks both presence and content.
const double* constant_of(const Procedure* p) {
    if (p == nullptr) return nullptr;
    const auto* k = std::get_if<procedure::ReturnConstant>(&p->kind);
    return k ? &k->c : nullptr;
}

// Leaf kinds refer to no other procedure, so each is accepted into an empty VM, even under the
// largest index.
TEST(VMRegistry, LeafKindsNeedNothing) {
    const std::vector<Procedure> leaves = {
        Procedure::ReturnConstant(1.0),
        Procedure::ReturnUndefined(std::nullopt),
        Procedure::ReturnUndefined("title"),
        Procedure::GetAttribute("price"),
        Procedure::GetVariable("x", 3.0),
        Procedure::Matrix({}),
    };
    for (const Procedure& p : leaves) {
        VM vm;
        EXPECT_EQ(vm.add_procedure(std::numeric_limits<ProcedureIndex>::max(), p), std::nullopt);
        EXPECT_EQ(vm.size(), 1u);
    }
}

// Each case adds one procedure to a registry holding `stored` (constants) and expects `error`.
TEST(VMRegistry, RefusalsLeaveRegistryUnchanged) {
    // Each case gives the indices to prefill with constants, the index and procedure to add, and
    // the expected result; std::nullopt means accepted.
    struct Case {
        const char* what;
        std::vector<ProcedureIndex> stored;
        ProcedureIndex index;
        Procedure proc;
        std::optional<VMError> error;
    };
    std::vector<Case> cases;
    cases.push_back({"identity of missing", {}, 0, Procedure::Identity(5), VMError::MissingProcedure(5)});
    // Of the list {3, 9, 4} only 3 is stored, and 9 is reported because it comes before 4.
    cases.push_back({"formula reports first missing in list order", {3}, 10,
                     Procedure::Formula(two_step_sum(), {3, 9, 4}), VMError::MissingProcedure(9)});
    // Branch targets are checked in order; 1 and 2 exist, so 7 is reported. The backtracking
    // variant below likewise stops at 7 before 8.
    cases.push_back({"branch targets", {1, 2}, 10,
                     Procedure::MatchBranch({{Predicate::Otherwise(), 1}, {Predicate::Otherwise(), 2},
                                             {Predicate::Otherwise(), 7}}),
                     VMError::MissingProcedure(7)});
    cases.push_back({"backtracking branch targets", {1, 2}, 10,
                     Procedure::MatchBacktrackingBranch({{Predicate::Otherwise(), 1}, {Predicate::Otherwise(), 7},
                                                         {Predicate::Otherwise(), 8}}),
                     VMError::MissingProcedure(7)});
    cases.push_back({"round", {}, 1, Procedure::Round(2, RoundingMethod::HALF_UP, 3), VMError::MissingProcedure(3)});
    cases.push_back({"ceil", {}, 1, Procedure::Ceil(3), VMError::MissingProcedure(3)});
    cases.push_back({"floor", {}, 1, Procedure::Floor(3), VMError::MissingProcedure(3)});
    cases.push_back({"set env", {}, 1, Procedure::SetEnv(VariableMap({{"x", 1.0}}), 2), VMError::MissingProcedure(2)});
    cases.push_back({"set fallback", {}, 1, Procedure::SetFallback(VariableMap(), 2), VMError::MissingProcedure(2)});
    // An index already in use is refused even for a leaf with nothing to link.
    cases.push_back({"duplicate", {1}, 1, Procedure::ReturnConstant(9.0), VMError::DuplicatedProcedure(1)});
    // Targets are checked before the index: index 1 is taken, but the absent target 2 is what gets
    // reported.
    cases.push_back({"missing wins over duplicate", {1}, 1, Procedure::Identity(2), VMError::MissingProcedure(2)});
    // A procedure cannot reach itself: while its index is free its target is still absent.
    cases.push_back({"self reference, index free", {}, 4, Procedure::Identity(4), VMError::MissingProcedure(4)});
    // Here target 4 is the stored constant, so the target check passes and the taken index is the
    // error.
    cases.push_back({"self reference, index taken", {4}, 4, Procedure::Identity(4), VMError::DuplicatedProcedure(4)});
    // The same formula is accepted once all its targets exist, and the size check below then
    // expects one more entry.
    cases.push_back({"valid formula", {3, 9, 4}, 10, Procedure::Formula(two_step_sum(), {3, 9, 4}), std::nullopt});

    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        // Each prefilled constant holds its own index as its value, so the final loop can see that
        // nothing was overwritten.
        for (ProcedureIndex i : c.stored) ASSERT_EQ(vm.add_procedure(i, Procedure::ReturnConstant(double(i))), std::nullopt);
        std::vector<const Procedure*> before;
        // Addresses are taken before the attempt so the checks below can show that neither a
        // refused nor an accepted add moved or replaced a stored procedure.
        for (ProcedureIndex i : c.stored) before.push_back(vm.find(i));

        EXPECT_EQ(vm.add_procedure(c.index, std::move(c.proc)), c.error);

        // A refusal must leave the size as it was; an accepted add grows it by one.
        EXPECT_EQ(vm.size(), c.stored.size() + (c.error ? 0 : 1));
        for (std::size_t k = 0; k < c.stored.size(); ++k) {
            EXPECT_EQ(vm.find(c.stored[k]), before[k]);
            ASSERT_NE(constant_of(vm.find(c.stored[k])), nullptr);
            EXPECT_EQ(*constant_of(vm.find(c.stored[k])), double(c.stored[k]));
        }
    }
}

TEST(VMRegistry, HasProcedures) {
    VM vm;
    ASSERT_EQ(vm.add_procedure(1, Procedure::ReturnConstant(1)), std::nullopt);
    ASSERT_EQ(vm.add_procedure(2, Procedure::ReturnConstant(2)), std::nullopt);
    // has_all_procedures accepts an empty list and repeated indices, and names the first absent
    // index in list order: 5 rather than 6.
    EXPECT_EQ(vm.has_all_procedures({}), std::nullopt);
    const std::vector<ProcedureIndex> ok = {2, 1, 2};
    EXPECT_EQ(vm.has_all_procedures(ok), std::nullopt);
    const std::vector<ProcedureIndex> bad = {1, 5, 6};
    EXPECT_EQ(vm.has_all_procedures(bad), VMError::MissingProcedure(5));
    EXPECT_EQ(vm.has_procedure(0), VMError::MissingProcedure(0));
}

TEST(VMRegistry, ErrorMessages) {
    // The two messages differ in form: the duplicate one has a colon and the missing one has none.
    // Indices print in full as unsigned 64-bit numbers.
    EXPECT_EQ(message(VMError::DuplicatedProcedure(3)), "Duplicated procedure index: 3");
    EXPECT_EQ(message(VMError::MissingProcedure(18446744073709551615u)), "Missing procedure index 18446744073709551615");
}

// Registering resolves each referenced index to a pointer to the stored procedure, in the order
// given. The Formula list {2, 1} links procedures[0] to 2 and procedures[1] to 1, each branch
// links its own target, and Round links its operand.
TEST(VMRegistry, SubProceduresAreLinked) {
    VM vm;
    ASSERT_EQ(vm.add_procedure(1, Procedure::ReturnConstant(1)), std::nullopt);
    ASSERT_EQ(vm.add_procedure(2, Procedure::ReturnConstant(2)), std::nullopt);
    ASSERT_EQ(vm.add_procedure(3, Procedure::Formula(two_step_sum(), {2, 1})), std::nullopt);
    ASSERT_EQ(vm.add_procedure(4, Procedure::MatchBacktrackingBranch({{Predicate::Quantity(1.0, std::nullopt), 3},
                                                                      {Predicate::Otherwise(), 1}})),
              std::nullopt);
    ASSERT_EQ(vm.add_procedure(5, Procedure::Round(2, RoundingMethod::UP, 4)), std::nullopt);

    const auto& f = std::get<procedure::Formula>(vm.find(3)->kind);
    ASSERT_EQ(f.procedures.size(), 2u);
    EXPECT_EQ(f.procedures[0].target, vm.find(2));
    EXPECT_EQ(f.procedures[1].target, vm.find(1));
    const auto& b = std::get<procedure::MatchBacktrackingBranch>(vm.find(4)->kind);
    EXPECT_EQ(b.branches[0].target.target, vm.find(3));
    EXPECT_EQ(b.branches[1].target.target, vm.find(1));
    EXPECT_EQ(std::get<procedure::Round>(vm.find(5)->kind).proc.target, vm.find(4));

    // Storing more procedures moves nothing already stored.
    const Procedure* four = vm.find(4);
    // 1900 more procedures make the registry grow well past its first contents, yet the pointer to
    // 4 must stay valid because other procedures' links depend on it.
    for (ProcedureIndex i = 100; i < 2000; ++i) ASSERT_EQ(vm.add_procedure(i, Procedure::Identity(5)), std::nullopt);
    EXPECT_EQ(vm.find(4), four);
    // The last Identity still links to procedure 5, stored before the growth began.
    EXPECT_EQ(std::get<procedure::Identity>(vm.find(1999)->kind).proc.target, vm.find(5));
}

// A copy must own its procedures and name table and rewrite every link to point into itself; links
// left pointing into the original would dangle once the original is destroyed below.
TEST(VMRegistry, CopyIsDeepAndRelinked) {
    auto original = std::make_unique<VM>();
    ASSERT_EQ(original->add_procedure(1, Procedure::GetVariable("x", 1.0)), std::nullopt);
    ASSERT_EQ(original->add_procedure(2, Procedure::Formula(formula("x * $1", AST::new_binary(BinaryOperator::Mult,
                                                                                             AST::new_var("x"),
                                                                                             AST::new_substep(1))),
                                                            {1})),
              std::nullopt);
    ASSERT_EQ(original->add_procedure(3, Procedure::Identity(2)), std::nullopt);

    VM copy = *original;
    // Both grow independently under the same index.
    ASSERT_EQ(original->add_procedure(4, Procedure::ReturnConstant(4)), std::nullopt);
    // Index 4 holds a constant in the original and an Identity of 3 in the copy, so the two
    // registries share no storage.
    ASSERT_EQ(copy.add_procedure(4, Procedure::Identity(3)), std::nullopt);
    EXPECT_NE(constant_of(original->find(4)), nullptr);
    EXPECT_EQ(constant_of(copy.find(4)), nullptr);
    ASSERT_EQ(copy.add_procedure(5, Procedure::GetVariable("new", 0)), std::nullopt);
    EXPECT_EQ(original->find(5), nullptr);
    // A name interned by the copy stays out of the original's NameTable.
    EXPECT_FALSE(original->names().find("new").has_value());

    // Links point into the copy, and stay valid once the original is gone.
    original.reset();
    const auto& f = std::get<procedure::Formula>(copy.find(2)->kind);
    EXPECT_EQ(f.procedures[0].target, copy.find(1));
    EXPECT_EQ(f.formula.code, "x * $1");
    EXPECT_EQ(std::get<procedure::Identity>(copy.find(3)->kind).proc.target, copy.find(2));
    EXPECT_EQ(std::get<procedure::Identity>(copy.find(4)->kind).proc.target, copy.find(3));
    // The compiled formula's name ids resolve through the copy's own NameTable.
    EXPECT_EQ(copy.names().text(f.code.ops[0].name), "x");

    VM assigned;
    // Copy assignment must relink the same way copy construction does.
    assigned = copy;
    EXPECT_EQ(std::get<procedure::Identity>(assigned.find(3)->kind).proc.target, assigned.find(2));
}

// GetVariable, SetEnv, SetFallback, matrix cells and formula code all intern names into the one
// NameTable, so x read by the GetVariable and by the formula gets a single id.
TEST(VMRegistry, VariableNamesShareIds) {
    VM vm;
    ASSERT_EQ(vm.add_procedure(1, Procedure::GetVariable("x", 0)), std::nullopt);
    // The SetEnv map lists y twice, and the later value 3 replaces the earlier 1.
    ASSERT_EQ(vm.add_procedure(2, Procedure::SetEnv(VariableMap({{"y", 1}, {"x", 2}, {"y", 3}}), 1)), std::nullopt);
    ASSERT_EQ(vm.add_procedure(3, Procedure::SetFallback(VariableMap({{"unit price", 1}}), 2)), std::nullopt);
    MatrixRow row{{MatrixCell::Variable("y", 1), MatrixCell::Default("w", 2)},
                  formula("y + w", AST::new_binary(BinaryOperator::Add, AST::new_var("y"), AST::new_var("w")))};
    ASSERT_EQ(vm.add_procedure(4, Procedure::Matrix({row})), std::nullopt);
    ASSERT_EQ(vm.add_procedure(5, Procedure::Formula(formula("'unit price' - x", AST::new_binary(BinaryOperator::Sub,
                                                                                              AST::new_var("unit price"),
                                                                                              AST::new_var("x"))),
                                                     {})),
              std::nullopt);

    const NameTable& names = vm.names();
    EXPECT_EQ(names.size(), 4u);  // x, y, unit price, w
    const NameId x = *names.find("x");
    const NameId y = *names.find("y");
    EXPECT_EQ(std::get<procedure::GetVariable>(vm.find(1)->kind).name.id, x);

    const auto& env = std::get<procedure::SetEnv>(vm.find(2)->kind).env;
    EXPECT_EQ(env.size(), 2u);  // the later y replaced the earlier one
    // Each env entry keeps its text next to its id, and the two must agree through the NameTable.
    for (const auto& e : env) EXPECT_EQ(names.text(e.name.id), e.name.text);
    ASSERT_NE(env.find("y"), nullptr);
    EXPECT_EQ(*env.find("y"), 3.0);

    const auto& m = std::get<procedure::Matrix>(vm.find(4)->kind);
    EXPECT_EQ(std::get<matrix_cell::Variable>(m.rows[0].cells[0].kind).name.id, y);
    EXPECT_EQ(names.text(std::get<matrix_cell::Default>(m.rows[0].cells[1].kind).name.id), "w");
    // The row result y + w compiles to three postfix ops (y, w, Add), with y's shared id in the
    // first.
    ASSERT_EQ(m.rows[0].result.code.ops.size(), 3u);
    EXPECT_EQ(m.rows[0].result.code.ops[0].name, y);

    const auto& code = std::get<procedure::Formula>(vm.find(5)->kind).code;
    // A name containing a space is interned like any other and shares its id with the SetFallback
    // entry.
    EXPECT_EQ(names.text(code.ops[0].name), "unit price");
    EXPECT_EQ(code.ops[1].name, x);
}

// Registering a matrix gathers the attribute names its conditions test into m.attributes, each
// listed once in first-seen order. Each attribute condition gets the slot of its name in that
// list, so each attribute needs fetching only once per matrix.
TEST(VMRegistry, MatrixAttributesPrefetchedOnce) {
    auto cond_row = [](std::vector<MatrixCondition> conds, double result) {
        MatrixRow row{{}, result};
        for (auto& c : conds) row.cells.push_back(MatrixCell::Condition(std::move(c)));
        return row;
    };
    std::vector<MatrixRow> rows;
    rows.push_back(cond_row({{matrix_condition::QuantityIs{1.0}}, attr_is("color", TypedValue::Str("red"))}, 1));
    rows.push_back(cond_row({{matrix_condition::AttributeInRange{"size", TypedValue::Number(0), TypedValue::Number(9)}},
                             attr_is("color", TypedValue::Str("blue"))},
                            2));
    rows.push_back(cond_row({attr_is("color", TypedValue::Str("green"))}, 3));
    rows.push_back(MatrixRow{{}, 4.0});

    VM vm;
    ASSERT_EQ(vm.add_procedure(0, Procedure::Matrix(std::move(rows))), std::nullopt);
    const auto& m = std::get<procedure::Matrix>(vm.find(0)->kind);
    EXPECT_EQ(m.attributes, (std::vector<std::string>{"color", "size"}));
    auto slot = [&](std::size_t r, std::size_t c) {
        return std::get<matrix_cell::Condition>(m.rows[r].cells[c].kind).condition.slot();
    };
    // A quantity condition tests no attribute and keeps kUnassignedSlot.
    EXPECT_EQ(slot(0, 0), kUnassignedSlot);
    EXPECT_EQ(slot(0, 1), 0u);
    // size is first seen in row 1, so it gets slot 1 after color's slot 0.
    EXPECT_EQ(slot(1, 0), 1u);
    EXPECT_EQ(slot(1, 1), 0u);
    EXPECT_EQ(slot(2, 0), 0u);
    // A row whose result is a plain number keeps it as a number.
    ASSERT_NE(m.rows[3].result.number(), nullptr);
    EXPECT_EQ(*m.rows[3].result.number(), 4.0);
}

// attribute() names the attribute a condition tests; it is null for the date and quantity
// conditions listed here.
TEST(VMRegistry, MatrixConditionAttribute) {
    const BareDateTime d{};
    const std::vector<std::pair<MatrixCondition, const char*>> cases = {
        {{matrix_condition::DemandDateInRange{d, d}}, nullptr},
        {{matrix_condition::DemandDateIs{d}}, nullptr},
        {{matrix_condition::ExecutionDateInRange{d, d}}, nullptr},
        {{matrix_condition::ExecutionDateIs{d}}, nullptr},
        {{matrix_condition::QuantityInRange{1, 2}}, nullptr},
        {{matrix_condition::QuantityIs{1}}, nullptr},
        {{matrix_condition::AttributeInRange{"a", TypedValue::Number(1), TypedValue::Number(2)}}, "a"},
        {attr_is("b", TypedValue::Number(1)), "b"},
    };
    for (const auto& [cond, name] : cases) {
        if (name == nullptr) {
            EXPECT_EQ(cond.attribute(), nullptr);
        } else {
            ASSERT_NE(cond.attribute(), nullptr);
            EXPECT_EQ(*cond.attribute(), name);
        }
    }
}

TEST(VMRegistry, ConstructorsAreFunctionPointers) {
    // Binding each constructor to a plain function pointer of this exact type fixes its signature,
    // so a change of parameters or an added overload fails to compile here.
    Procedure (*make_branch)(std::vector<Branch>) = &Procedure::MatchBranch;
    Procedure (*make_backtracking)(std::vector<Branch>) = &Procedure::MatchBacktrackingBranch;
    Predicate (*validity)(std::optional<BareDateTime>, std::optional<BareDateTime>) = &Predicate::Validity;
    Predicate (*quantity)(std::optional<double>, std::optional<double>) = &Predicate::Quantity;
    Predicate (*in_range)(std::string, std::optional<TypedValue>, std::optional<TypedValue>) = &Predicate::AttributeInRange;
    Predicate (*matches)(std::string, TypedValue) = &Predicate::MatchesAttributes;

    std::vector<Branch> branches;
    branches.emplace_back(validity(std::nullopt, BareDateTime{}), 1);
    branches.emplace_back(quantity(1.0, 2.0), 1);
    branches.emplace_back(in_range("a", std::nullopt, TypedValue::Number(3)), 1);
    branches.emplace_back(matches("a", TypedValue::Str("x")), 1);
    // 9 and 10 pin MatchBranch and MatchBacktrackingBranch to those positions in Procedure's kind
    // variant.
    EXPECT_EQ(make_branch(branches).kind.index(), 9u);
    const Procedure p = make_backtracking(branches);
    ASSERT_EQ(p.kind.index(), 10u);
    const auto& stored = std::get<procedure::MatchBacktrackingBranch>(p.kind).branches;
    ASSERT_EQ(stored.size(), 4u);
    // Optional bounds are stored as given, here both present.
    const auto& q = std::get<predicate::Quantity>(stored[1].predicate.kind);
    EXPECT_EQ(q.lower, 1.0);
    EXPECT_EQ(q.upper, 2.0);
    EXPECT_EQ(std::get<predicate::MatchesAttributes>(stored[3].predicate.kind).expected, TypedValue::Str("x"));
}

TEST(VMCapacity, ImpossibleSizesThrow) {
    // Each capacity is beyond any real allocation, so with_capacity must throw bad_alloc or
    // length_error instead of returning a VM; either exception counts.
    for (const std::size_t capacity : {std::numeric_limits<std::size_t>::max(), std::size_t{1} << 62,
                                       std::size_t{1} << 45}) {
        bool threw = false;
        try {
            (void)VM::with_capacity(capacity);
        } catch (const std::bad_alloc&) {
            threw = true;
        } catch (const std::length_error&) {
            threw = true;
        }
        EXPECT_TRUE(threw) << capacity;
    }
    // A workable capacity gives an empty VM that accepts a procedure at any index, 7 here.
    VM vm = VM::with_capacity(1000);
    EXPECT_EQ(vm.add_procedure(7, Procedure::ReturnConstant(1)), std::nullopt);
    EXPECT_EQ(vm.size(), 1u);
}

TEST(FormulaCodeCompile, PostfixOrder) {
    // a - (-(b * $2)) / 1.5
    AST tree = AST::new_binary(
        BinaryOperator::Sub, AST::new_var("a"),
        AST::new_binary(BinaryOperator::Div,
                        AST(Negation{std::make_unique<AST>(
                            AST::new_binary(BinaryOperator::Mult, AST::new_var("b"), AST::new_substep(2)))}),
                        AST::new_literal(1.5)));
    NameTable names;
    names.intern("b");
    // compile_formula emits operands before their operator, left before right, and a Negation
    // after its operand. Names interned beforehand keep their ids, so b is 0 and a, first met
    // while compiling, gets 1.
    const FormulaCode code = compile_formula(tree, names);
    using C = FormulaOp::Code;
    std::vector<C> kinds;
    for (const auto& op : code.ops) kinds.push_back(op.code);
    EXPECT_EQ(kinds, (std::vector<C>{C::Variable, C::Variable, C::Substep, C::Mult, C::Negate, C::Literal, C::Div,
                                     C::Sub}));
    EXPECT_EQ(code.ops[0].name, 1u);
    EXPECT_EQ(code.ops[1].name, 0u);
    EXPECT_EQ(code.ops[2].substep, 2u);
    EXPECT_EQ(code.ops[5].literal, 1.5);
    // Stack depth through the ops: a 1, b 2, $2 3, Mult 2, Negate 2, 1.5 3, Div 2, Sub 1, so the
    // maximum is 3.
    EXPECT_EQ(code.max_stack, 3u);
}

// Runs `f` on a thread with a small stack, where a traversal recursing once per tree level
// would overflow.
template <class F>
void on_small_stack(F f) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // 256 KiB leaves under 3 bytes for each level of a 100,000-deep tree, less than any call
    // frame.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    // A captureless lambda converts to the function pointer pthread_create wants. It receives the
    // address of f, which stays valid because the join below waits for the thread to finish.
    auto run = [](void* arg) -> void* {
        (*static_cast<F*>(arg))();
        return nullptr;
    };
    // An ASSERT failure here returns from on_small_stack at once, and f never runs.
    ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Registering, copying and freeing the tree all happen on the small stack, so each of them must
// handle 100,000 levels without deep recursion.
TEST(FormulaCodeCompile, DeepTreesDoNotRecurse) {
    constexpr std::size_t kDepth = 100'000;
    // 2 * (2 * (... * $1)): right-leaning, so every product waits on the value stack.
    AST right = AST::new_substep(1);
    for (std::size_t i = 0; i < kDepth; ++i) {
        // Each level wraps the previous tree as the right operand, so every literal 2 is pushed
        // before the rest of the tree below it is evaluated.
        right = AST::new_binary(BinaryOperator::Mult, AST::new_literal(2), std::move(right));
    }
    std::size_t ops = 0, max_stack = 0, copied_ops = 0;
    on_small_stack([&] {
        VM vm;
        // If either add fails, the lambda returns early and leaves the counts at zero, so the
        // checks below fail.
        if (vm.add_procedure(1, Procedure::ReturnConstant(1)) ||
            vm.add_procedure(2, Procedure::Formula(Formula{"deep", std::move(right)}, {1}))) {
            return;
        }
        const auto& code = std::get<procedure::Formula>(vm.find(2)->kind).code;
        ops = code.ops.size();
        max_stack = code.max_stack;
        VM copy = vm;  // copies, then frees, the deep tree
        copied_ops = std::get<procedure::Formula>(copy.find(2)->kind).code.ops.size();
    });
    // Each level adds one Literal and one Mult, and the innermost substep adds one more op: 2 ×
    // 100,000 + 1. All 100,000 literals are still on the stack when $1 is pushed, so the depth
    // reaches 100,001.
    EXPECT_EQ(ops, 2 * kDepth + 1);
    EXPECT_EQ(max_stack, kDepth + 1);
    EXPECT_EQ(copied_ops, 2 * kDepth + 1);
}

}  // namespace
}  // namespace quorrindel

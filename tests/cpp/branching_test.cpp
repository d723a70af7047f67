/*
 * Tests the interpreter's branch predicates, matrix conditions, branching procedures and matrices.
 * It uses helpers such as date, demand, Val, Undef, same and CountingDemand. Predicates and
 * conditions are checked on their own. Procedures are placed in a Program with add(index,
 * procedure) and run on a demand, and the resulting Price is compared with same. A matrix with no
 * matching row gives a signal that a MatchBacktrackingBranch catches to try its next holding
 * branch; plain branches and wrapping procedures pass the signal up. CountingDemand counts
 * attribute reads, so tests can show what was never evaluated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "interpreter_test_support.hpp"

namespace quorrindel {
namespace {

using namespace testing_support;

// Any comparison with NaN is false, which makes a NaN quantity fail every bound it meets.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using TV = TypedValue;

// Ranges are half-open: the lower bound is included and the upper excluded. An absent bound
// (nullopt) leaves that side open.
TEST(BranchPredicates, HalfOpenRanges) {
    const BareDateTime jan = date(2024, 1, 1), feb = date(2024, 2, 1);
    struct Case {
        const char* what;
        Predicate predicate;
        UnitaryDemand demand;
        bool holds;
    };
    // demand's third argument is the date and the fourth the start date. With date feb and start
    // jan, the demand fails Validity(jan, feb) but passes Execution(jan, feb). A NaN quantity
    // passes only when both bounds are open, and a NaN bound rejects even quantity 1. In attribute
    // ranges a string orders above every number, so "x" passes lower 0 and fails upper 100.
    // Strings compare by bytes, so "bz" lies in ["b", "c").
    const std::vector<Case> cases = {
        {"validity lower included", Predicate::Validity(jan, feb), demand({}, 1, jan), true},
        {"validity upper excluded", Predicate::Validity(jan, feb), demand({}, 1, feb), false},
        {"validity before lower", Predicate::Validity(jan, feb), demand({}, 1, date(2023, 12, 31, 23)), false},
        {"validity open", Predicate::Validity(std::nullopt, std::nullopt), demand({}, 1, feb), true},
        {"validity upper only", Predicate::Validity(std::nullopt, feb), demand({}, 1, jan), true},
        {"validity reads the demand date", Predicate::Validity(jan, feb), demand({}, 1, feb, jan), false},
        {"execution reads the start date", Predicate::Execution(jan, feb), demand({}, 1, feb, jan), true},
        {"execution upper excluded", Predicate::Execution(std::nullopt, feb), demand({}, 1, jan, feb), false},
        {"quantity lower included", Predicate::Quantity(10.0, std::nullopt), demand({}, 10), true},
        {"quantity below lower", Predicate::Quantity(10.0, std::nullopt), demand({}, 9.999), false},
        {"quantity NaN vs lower", Predicate::Quantity(10.0, std::nullopt), demand({}, kNaN), false},
        {"quantity NaN vs upper", Predicate::Quantity(std::nullopt, 10.0), demand({}, kNaN), false},
        {"quantity NaN open", Predicate::Quantity(std::nullopt, std::nullopt), demand({}, kNaN), true},
        {"quantity NaN bound", Predicate::Quantity(kNaN, std::nullopt), demand({}, 1), false},
        {"quantity upper excluded", Predicate::Quantity(1.0, 5.0), demand({}, 5), false},
        {"attr range missing attribute", Predicate::AttributeInRange("a", std::nullopt, std::nullopt), demand(), false},
        {"attr range open, any value", Predicate::AttributeInRange("a", std::nullopt, std::nullopt),
         demand({{"a", TV::Str("x")}}), true},
        {"attr range str above numbers", Predicate::AttributeInRange("a", TV::Number(0), std::nullopt),
         demand({{"a", TV::Str("x")}}), true},
        {"attr range str not below 100", Predicate::AttributeInRange("a", std::nullopt, TV::Number(100)),
         demand({{"a", TV::Str("x")}}), false},
        {"attr range lower included", Predicate::AttributeInRange("a", TV::Number(2), TV::Number(3)),
         demand({{"a", TV::Number(2)}}), true},
        {"attr range upper excluded", Predicate::AttributeInRange("a", TV::Number(2), TV::Number(3)),
         demand({{"a", TV::Number(3)}}), false},
        {"attr range strings by bytes", Predicate::AttributeInRange("a", TV::Str("b"), TV::Str("c")),
         demand({{"a", TV::Str("bz")}}), true},
        {"matches NaN totalized", Predicate::MatchesAttributes("a", TV::Number(1.0)),
         demand({{"a", TV::Number(kNaN)}}), true},
        {"matches kinds differ", Predicate::MatchesAttributes("a", TV::Number(1.0)), demand({{"a", TV::Str("1")}}),
         false},
        {"matches missing", Predicate::MatchesAttributes("a", TV::Number(1.0)), demand(), false},
        {"matches equal", Predicate::MatchesAttributes("a", TV::Str("red")), demand({{"a", TV::Str("red")}}), true},
        {"otherwise", Predicate::Otherwise(), demand({}, kNaN), true},
    };
    // The case text is streamed into the failure message, so a failing row is named.
    for (const Case& c : cases) EXPECT_EQ(execute_predicate(c.predicate, c.demand), c.holds) << c.what;
}

// matches takes the demand plus one prefetched attribute pointer per slot; the demand supplies
// dates and quantity, and a null pointer makes any attribute condition on that slot fail.
TEST(MatrixConditions, MatchAgainstDemandAndPrefetch) {
    const BareDateTime jan = date(2024, 1, 1), feb = date(2024, 2, 1);
    const TypedValue two = TV::Number(2), red = TV::Str("red");
    // Slot 0 holds the number 2 and slot 1 the string "red"; absent has nulls in both slots.
    const TypedValue* present[] = {&two, &red};
    const TypedValue* absent[] = {nullptr, nullptr};
    using namespace matrix_condition;
    // Copies the condition and, if its alternative has a slot member, sets it to the given index.
    // Conditions without a slot pass through unchanged.
    auto slotted = [](MatrixCondition c, AttributeSlot slot) {
        std::visit([&](auto& k) {
            if constexpr (requires { k.slot; }) k.slot = slot;
        }, c.kind);
        return c;
    };
    struct Case {
        const char* what;
        MatrixCondition condition;
        UnitaryDemand demand;
        std::span<const TypedValue* const> attrs;
        bool holds;
    };
    // DemandDateIs is exact, so one hour later fails. In the QuantityIs cases a difference of
    // 5e-10 matches and one of about 1e-9 does not. Slot 0 holds 2, which lies in [2, 3) but is
    // the excluded end of [1, 2).
    const std::vector<Case> cases = {
        {"date in range", {DemandDateInRange{jan, feb}}, demand({}, 1, jan), present, true},
        {"date end excluded", {DemandDateInRange{jan, feb}}, demand({}, 1, feb), present, false},
        {"date is", {DemandDateIs{jan}}, demand({}, 1, jan), present, true},
        {"date is to the nanosecond", {DemandDateIs{jan}}, demand({}, 1, date(2024, 1, 1, 1)), present, false},
        {"execution range on start date", {ExecutionDateInRange{jan, feb}}, demand({}, 1, feb, jan), present, true},
        {"execution is", {ExecutionDateIs{feb}}, demand({}, 1, jan, feb), present, true},
        {"quantity range lower", {QuantityInRange{1, 5}}, demand({}, 1), present, true},
        {"quantity range 4.999", {QuantityInRange{1, 5}}, demand({}, 4.999), present, true},
        {"quantity range upper", {QuantityInRange{1, 5}}, demand({}, 5), present, false},
        {"quantity range NaN", {QuantityInRange{1, 5}}, demand({}, kNaN), present, false},
        {"quantity is within 1e-9", {QuantityIs{1.0}}, demand({}, 1.0000000005), present, true},
        {"quantity is off by 1e-9", {QuantityIs{1.0}}, demand({}, 1.000000001), present, false},
        {"quantity is NaN", {QuantityIs{1.0}}, demand({}, kNaN), present, false},
        {"attr in range", slotted({AttributeInRange{"n", TV::Number(2), TV::Number(3)}}, 0), demand(), present, true},
        {"attr in range upper", slotted({AttributeInRange{"n", TV::Number(1), TV::Number(2)}}, 0), demand(), present,
         false},
        {"attr in range absent", slotted({AttributeInRange{"n", TV::Number(2), TV::Number(3)}}, 0), demand(), absent,
         false},
        {"attr is", slotted({AttributeIs{"c", TV::Str("red")}}, 1), demand(), present, true},
        {"attr is other", slotted({AttributeIs{"c", TV::Str("blue")}}, 1), demand(), present, false},
        {"attr is absent", slotted({AttributeIs{"c", TV::Str("red")}}, 1), demand(), absent, false},
    };
    for (const Case& c : cases) EXPECT_EQ(matches(c.condition, c.demand, c.attrs), c.holds) << c.what;
}

// Targets shared by the branching cases: 1 = constant 1, 2 = constant 2, 3 = undefined "three",
// 4 = matrix without rows (no match), 7 = constant 7.
void base(Program& p) {
    p.add(1, Procedure::ReturnConstant(1));
    p.add(2, Procedure::ReturnConstant(2));
    p.add(3, Procedure::ReturnUndefined("three"));
    // A matrix with no rows matches nothing; that no-match outcome is the signal the backtracking
    // cases rely on.
    p.add(4, Procedure::Matrix({}));
    p.add(7, Procedure::ReturnConstant(7));
}

// Keeps the list order, since branches are tried in order and the first holding one decides.
std::vector<Branch> branches(std::vector<std::pair<Predicate, ProcedureIndex>> list) {
    std::vector<Branch> out;
    for (auto& [pred, target] : list) out.emplace_back(std::move(pred), target);
    return out;
}

Predicate never() { return Predicate::Quantity(std::nullopt, 0.0); }  // the demands have quantity 1
// Otherwise holds for any demand, even one with a NaN quantity, as the predicate table shows.
Predicate always() { return Predicate::Otherwise(); }

// build adds the case's own procedures on top of base, and want is the expected price.
struct BranchCase {
    const char* what;
    std::function<void(Program&)> build;
    Price want;
};

// Each case starts from a fresh Program, so procedures from one case never leak into the next.
// Every case expects the result of the last procedure it adds, which is also its highest index.
void run_branch_cases(const std::vector<BranchCase>& cases) {
    for (const BranchCase& c : cases) {
        Program p;
        base(p);
        c.build(p);
        EXPECT_TRUE(same(p.run(demand()), c.want)) << c.what;
    }
}

// Only the first holding branch runs. An undefined result from its target is final. With no
// holding branch, or with no branches at all, the result is undefined "No branch matched".
TEST(Branching, FirstHoldingBranchDecides) {
    run_branch_cases({
        {"first holding", [](Program& p) { p.add(10, Procedure::MatchBranch(branches({{never(), 1}, {always(), 2}, {always(), 7}}))); },
         Val(2)},
        {"undefined target is returned, later branch not tried",
         [](Program& p) { p.add(10, Procedure::MatchBranch(branches({{always(), 3}, {always(), 7}}))); },
         Undef("three")},
        {"none holds", [](Program& p) { p.add(10, Procedure::MatchBranch(branches({{never(), 1}}))); },
         Undef("No branch matched")},
        {"no branches", [](Program& p) { p.add(10, Procedure::MatchBranch({})); }, Undef("No branch matched")},
        {"otherwise last", [](Program& p) { p.add(10, Procedure::MatchBranch(branches({{never(), 1}, {always(), 7}}))); },
         Val(7)},
    });
}

// In a backtracking branch, a target that signals makes way for the next holding branch. An
// undefined result is a result, not a signal. When no branch is left at the top, the result is
// undefined "No matching branch". A signal that reaches the top with no backtracking branch around
// it becomes undefined "Not matched row in matrix".
TEST(Branching, BacktrackingSignalRules) {
    run_branch_cases({
        {"unmatched matrix makes way for the next holding branch",
         [](Program& p) { p.add(10, Procedure::MatchBacktrackingBranch(branches({{always(), 4}, {never(), 1}, {always(), 7}}))); },
         Val(7)},
        {"used up at the top",
         [](Program& p) { p.add(10, Procedure::MatchBacktrackingBranch(branches({{always(), 4}}))); },
         Undef("No matching branch")},
        {"none holds at the top",
         [](Program& p) { p.add(10, Procedure::MatchBacktrackingBranch(branches({{never(), 1}}))); },
         Undef("No matching branch")},
        {"matrix outside any backtracking branch", [](Program& p) { p.add(10, Procedure::Identity(4)); },
         Undef("Not matched row in matrix")},
        {"undefined result never backtracks",
         [](Program& p) { p.add(10, Procedure::MatchBacktrackingBranch(branches({{always(), 3}, {always(), 7}}))); },
         Undef("three")},
        {"plain branch without match inside is a result, not a signal",
         [](Program& p) {
             // No branch holds, so 10 yields a plain undefined result, and the outer branch
             // returns it instead of trying 7.
             p.add(10, Procedure::MatchBranch(branches({{never(), 1}})));
             p.add(11, Procedure::MatchBacktrackingBranch(branches({{always(), 10}, {always(), 7}})));
         },
         Undef("No branch matched")},
        {"plain branch passes a signal up",
         [](Program& p) {
             // The plain branch's chosen target 4 signals. The plain branch does not try its own
             // next branch 1 but passes the signal up, and the outer branch then moves to 7.
             p.add(10, Procedure::MatchBranch(branches({{always(), 4}, {always(), 1}})));
             p.add(11, Procedure::MatchBacktrackingBranch(branches({{always(), 10}, {always(), 7}})));
         },
         Val(7)},
        {"signal passes through identity, env, fallback, round, ceil, floor and formula",
         [](Program& p) {
             // Each procedure wraps the one before, starting from matrix 4. The formula computes 1
             // + $1, and $1 signals, so no number is formed and branch 20 falls back to 2.
             p.add(10, Procedure::Identity(4));
             p.add(11, Procedure::SetEnv(VariableMap({{"x", 1}}), 10));
             p.add(12, Procedure::SetFallback(VariableMap({{"y", 1}}), 11));
             p.add(13, Procedure::Round(2, RoundingMethod::UP, 12));
             p.add(14, Procedure::Ceil(13));
             p.add(15, Procedure::Floor(14));
             p.add(16, Procedure::Formula(formula(add(num(1), sub(1))), {15}));
             p.add(20, Procedure::MatchBacktrackingBranch(branches({{always(), 16}, {always(), 2}})));
         },
         Val(2)},
        {"inner used up: outer moves on",
         [](Program& p) {
             // The inner branch tries 4 twice and both signal. Being used up below the top counts
             // as a signal, not as "No matching branch", so the outer branch moves on to 7.
             p.add(10, Procedure::MatchBacktrackingBranch(branches({{always(), 4}, {always(), 4}})));
             p.add(11, Procedure::MatchBacktrackingBranch(branches({{always(), 10}, {always(), 7}})));
         },
         Val(7)},
        {"inner and outer used up",
         [](Program& p) {
             // The outer branch's second branch never holds, so nothing is left to try and the top
             // gives "No matching branch".
             p.add(10, Procedure::MatchBacktrackingBranch(branches({{always(), 4}})));
             p.add(11, Procedure::MatchBacktrackingBranch(branches({{always(), 10}, {never(), 7}})));
         },
         Undef("No matching branch")},
        {"inner finds a result",
         [](Program& p) {
             // The inner branch's second target returns 1, so the outer branch takes it and never
             // reaches 7.
             p.add(10, Procedure::MatchBacktrackingBranch(branches({{always(), 4}, {always(), 1}})));
             p.add(11, Procedure::MatchBacktrackingBranch(branches({{always(), 10}, {always(), 7}})));
         },
         Val(1)},
        {"variables set in an abandoned branch do not reach the next one",
         [](Program& p) {
             // x = 1 is set around the signalling matrix. The next branch reads x with 0 given as
             // the second argument and gets 0, so the abandoned branch's variables are dropped.
             p.add(10, Procedure::SetEnv(VariableMap({{"x", 1}}), 4));
             p.add(11, Procedure::GetVariable("x", 0));
             p.add(12, Procedure::MatchBacktrackingBranch(branches({{always(), 10}, {always(), 11}})));
         },
         Val(0)},
        {"otherwise target signalling too uses the branch up",
         [](Program& p) { p.add(10, Procedure::MatchBacktrackingBranch(branches({{always(), 4}, {always(), 4}}))); },
         Undef("No matching branch")},
        {"plain branch inside a formula inside backtracking",
         [](Program& p) {
             // 10 is $1 * 3 with $1 = 4 signalling, so 11 abandons it and returns 2. Then 12 is 2
             // + 1 = 3: a formula outside the backtracking branch sees only the caught result.
             p.add(10, Procedure::Formula(formula(mul(sub(1), num(3))), {4}));
             p.add(11, Procedure::MatchBacktrackingBranch(branches({{always(), 10}, {always(), 2}})));
             p.add(12, Procedure::Formula(formula(add(sub(1), num(1))), {11}));
         },
         Val(3)},
    });
}

TEST(Branching, SignalStopsFormulaBeforeLaterOperands) {
    // "$1 + $2" where $1 signals: the outer branch moves on and $2 never runs.
    Program p;
    p.add(1, Procedure::Matrix({}));
    p.add(2, Procedure::GetAttribute("probe"));
    p.add(3, Procedure::Formula(formula(add(sub(1), sub(2))), {1, 2}));
    p.add(4, Procedure::ReturnConstant(5));
    p.add(5, Procedure::MatchBacktrackingBranch(branches({{always(), 3}, {always(), 4}})));
    // CountingDemand counts reads per attribute name. A count of 0 for "probe" shows that
    // procedure 2, the formula's second operand, never ran.
    CountingDemand d{demand({{"probe", TV::Number(1)}}), {}};
    // vm.execute runs procedure 5 directly on the counting demand, so the counts come from this
    // run alone.
    EXPECT_TRUE(same(p.vm.execute(d, 5), Val(5)));
    EXPECT_EQ(d.count("probe"), 0);
}

TEST(Branching, PredicatesEvaluatedOnlyAsReached) {
    Program p;
    p.add(1, Procedure::ReturnConstant(1));
    // The first predicate holds and its target returns 1, so the second predicate is never
    // evaluated and "b" is never read.
    p.add(2, Procedure::MatchBacktrackingBranch(branches({{Predicate::MatchesAttributes("a", TV::Number(1)), 1},
                                                          {Predicate::MatchesAttributes("b", TV::Number(1)), 1}})));
    CountingDemand d{demand({{"a", TV::Number(1)}}), {}};
    EXPECT_TRUE(same(p.vm.execute(d, 2), Val(1)));
    EXPECT_EQ(d.count("a"), 1);
    EXPECT_EQ(d.count("b"), 0);
}

// A row's result is either a number or a formula over the row's variables, as the cases below use
// both.
MatrixRow row(std::vector<MatrixCell> cells, MatrixRowResult result) { return MatrixRow{std::move(cells), std::move(result)}; }
// A condition cell that holds when the attribute "color" equals the given string.
MatrixCell is_color(const char* c) {
    return MatrixCell::Condition({matrix_condition::AttributeIs{"color", TV::Str(c)}});
}

TEST(Matrices, RowsVariablesAndDefaults) {
    // Color red, size 3 and quantity 2. Quantity 2 fails QuantityIs{1} but lies in [2, 3), so the
    // third case picks the second row.
    const UnitaryDemand red = demand({{"color", TV::Str("red")}, {"size", TV::Number(3)}}, 2);
    struct Case {
        const char* what;
        std::function<void(Program&)> build;
        Price want;
    };
    // Between cells of one row, a later Variable with the same name wins. A Default applies only
    // where no Variable and no enclosing SetEnv gives the name: x = 1 and y = 5 give 6, and SetEnv
    // y = 9 beats Default y = 5. A row Variable z = 1 still beats an enclosing SetEnv z = 9.
    const std::vector<Case> cases = {
        {"first row without cells matches",
         [](Program& p) { p.add(1, Procedure::Matrix({row({}, 5.0), row({}, 6.0)})); }, Val(5)},
        {"first matching row",
         [](Program& p) {
             p.add(1, Procedure::Matrix({row({is_color("blue")}, 1.0), row({is_color("red")}, 2.0),
                                         row({}, 3.0)}));
         },
         Val(2)},
        {"all conditions must hold",
         [](Program& p) {
             p.add(1, Procedure::Matrix(
                          {row({is_color("red"), MatrixCell::Condition({matrix_condition::QuantityIs{1}})}, 1.0),
                           row({is_color("red"), MatrixCell::Condition({matrix_condition::QuantityInRange{2, 3}})},
                               2.0)}));
         },
         Val(2)},
        {"no row matches", [](Program& p) { p.add(1, Procedure::Matrix({row({is_color("blue")}, 1.0)})); },
         Undef("Not matched row in matrix")},
        {"later variable cell wins",
         [](Program& p) {
             p.add(1, Procedure::Matrix({row({MatrixCell::Variable("x", 1), MatrixCell::Variable("x", 2)},
                                             formula(var("x")))}));
         },
         Val(2)},
        {"default only where nothing else has the name",
         [](Program& p) {
             p.add(1, Procedure::Matrix({row({MatrixCell::Variable("x", 1), MatrixCell::Default("y", 5),
                                              MatrixCell::Default("x", 100)},
                                             formula(add(var("x"), var("y"))))}));
         },
         Val(6)},
        {"frame beats the default",
         [](Program& p) {
             p.add(1, Procedure::Matrix({row({MatrixCell::Default("y", 5)}, formula(var("y")))}));
             p.add(2, Procedure::SetEnv(VariableMap({{"y", 9}}), 1));
         },
         Val(9)},
        {"row variable overrides an enclosing set env",
         [](Program& p) {
             p.add(1, Procedure::Matrix({row({MatrixCell::Variable("z", 1)}, formula(var("z")))}));
             p.add(2, Procedure::SetEnv(VariableMap({{"z", 9}}), 1));
         },
         Val(1)},
        {"variables of an unchosen row are not seen",
         [](Program& p) {
             // w is set only in the blue row, which fails, so the red row's formula finds no w and
             // gives an undefined result.
             p.add(1, Procedure::Matrix({row({is_color("blue"), MatrixCell::Variable("w", 1)}, 0.0),
                                         row({is_color("red")}, formula(var("w")))}));
         },
         Undef("Varible w is missing")},
        {"number result ignores the variables",
         [](Program& p) {
             p.add(1, Procedure::Matrix({row({MatrixCell::Variable("x", 1)}, 4.0)}));
         },
         Val(4)},
        {"attribute range condition, then the row variable",
         [](Program& p) {
             // size 3 lies in [0, 5), and k = 2 from the same row gives 2 * 10 = 20.
             p.add(1, Procedure::Matrix({row({MatrixCell::Condition({matrix_condition::AttributeInRange{
                                                  "size", TV::Number(0), TV::Number(5)}}),
                                              MatrixCell::Variable("k", 2)},
                                             formula(mul(var("k"), num(10))))}));
         },
         Val(20)},
    };
    // Each case builds a fresh Program and runs it on the same red demand.
    for (const Case& c : cases) {
        Program p;
        c.build(p);
        EXPECT_TRUE(same(p.run(red), c.want)) << c.what;
    }
}

TEST(Matrices, EachNamedAttributeReadOnce) {
    Program p;
    p.add(1, Procedure::Matrix({row({is_color("blue")}, 1.0), row({is_color("green")}, 2.0),
                                row({is_color("red")}, 3.0),
                                row({MatrixCell::Condition({matrix_condition::AttributeIs{"late", TV::Number(1)}})},
                                    4.0)}));
    // Three rows test "color" and one tests "late". Each is read exactly once, so every attribute
    // named in any row is fetched once before matching starts, even one named only after the
    // matching row.
    CountingDemand d{demand({{"color", TV::Str("red")}}), {}};
    EXPECT_TRUE(same(p.vm.execute(d, 1), Val(3)));
    EXPECT_EQ(d.count("color"), 1);
    EXPECT_EQ(d.count("late"), 1);  // named only after the matching row, still read
}

}  // namespace
}  // namespace quorrindel

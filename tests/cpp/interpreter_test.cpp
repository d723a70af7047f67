/*
 * Checks how the interpreter turns procedures into prices: arithmetic on ProcessResult that
 * carries undefined values through, each procedure kind, formula evaluation, layered variable
 * frames, runs on several threads and the batch evaluate path. Most tests build a Program by
 * adding procedures under indices that refer to one another, run it against a demand, and compare
 * the outcome with a Val or Undef expectation through same. Two tests draw random trees or chains
 * from fixed seeds and compare the interpreter with a plain model written in the test, counting
 * disagreements rather than stopping at the first. Frames are derived outward from a root
 * ProcessFrame, and the tests check that deriving leaves every parent unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "interpreter_test_support.hpp"

namespace quorrindel {
namespace {

using namespace testing_support;

// Expected results for division by zero and for NaN inputs. The 0/0 cases can pass only if same
// treats two NaNs as matching, because NaN never compares equal with ==.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The left undefined operand is returned first; the right one is returned only when the left is a
// value. So the first undefined in left-to-right order decides the message, and an untitled
// undefined on the left beats a titled one on the right.
TEST(ProcessResultArithmetic, UndefinedOperandsWinLeftFirst) {
    using R = ProcessResult;
    auto v = [](double x) { return R::value(x); };
    auto u = [](const char* m) { return R::annotated_undefined(m); };
    // Each case builds its result lazily in op, and what names the case in the failure output.
    struct Case {
        const char* what;
        std::function<R()> op;
        Price want;
    };
    const std::vector<Case> cases = {
        {"1 + 2", [&] { return v(1) + v(2); }, Val(3)},
        {"5 - 2", [&] { return v(5) - v(2); }, Val(3)},
        {"2 * 4", [&] { return v(2) * v(4); }, Val(8)},
        {"1 / 4", [&] { return v(1) / v(4); }, Val(0.25)},
        {"1 / 0", [&] { return v(1) / v(0); }, Val(kInf)},
        {"-1 / 0", [&] { return v(-1) / v(0); }, Val(-kInf)},
        {"0 / 0", [&] { return v(0) / v(0); }, Val(kNaN)},
        {"-v", [&] { return -v(2); }, Val(-2)},
        {"value + undefined", [&] { return v(1) + u("m"); }, Undef("m")},
        {"undefined - value", [&] { return u("m") - v(1); }, Undef("m")},
        {"undefined * undefined", [&] { return u("m1") * u("m2"); }, Undef("m1")},
        {"value / undefined", [&] { return v(1) / u("m2"); }, Undef("m2")},
        {"untitled left wins", [&] { return R::undefined() + u("m2"); }, Undef()},
        {"untitled right", [&] { return v(3) * R::undefined(); }, Undef()},
        {"-undefined", [&] { return -u("m"); }, Undef("m")},
    };
    // The case text goes into each failure, so one loop reports every broken case separately
    // instead of stopping at the first.
    for (const Case& c : cases) EXPECT_TRUE(same(c.op(), c.want)) << c.what;
}

// map_result gives the double for a value and the optional message for an undefined. Both
// undefined() and undefined(nullopt) give no message.
TEST(ProcessResultArithmetic, MapResultAndCopy) {
    EXPECT_EQ(std::get<double>(ProcessResult::value(2.5).map_result()), 2.5);
    EXPECT_EQ(std::get<std::optional<std::string>>(ProcessResult::annotated_undefined("t").map_result()), "t");
    EXPECT_EQ(std::get<std::optional<std::string>>(ProcessResult::undefined().map_result()), std::nullopt);
    EXPECT_EQ(std::get<std::optional<std::string>>(ProcessResult::undefined(std::nullopt).map_result()), std::nullopt);

    ProcessResult original = ProcessResult::annotated_undefined("kept");
    // The copy is taken before the original is moved from. The check below passes only if the copy
    // keeps its own message after the original's is taken.
    ProcessResult copy = original;
    (void)std::move(original).map_result();  // takes the original's message away
    ASSERT_NE(copy.message(), nullptr);
    EXPECT_EQ(*copy.message(), "kept");
}

// One program per case; the last procedure added is the entry.
struct KindCase {
    const char* what;
    std::function<void(Program&)> build;
    UnitaryDemand demand;
    Price want;
};

// A fresh Program per case keeps the procedure indices of different cases apart.
void run_cases(const std::vector<KindCase>& cases) {
    for (const KindCase& c : cases) {
        Program p;
        c.build(p);
        // The case text labels the failure, so every failing case is reported on its own.
        EXPECT_TRUE(same(p.run(c.demand), c.want)) << c.what;
    }
}

// A numeric attribute is a value, even when it is NaN. A missing name gives a fixed message, and
// the lookup is case sensitive: "Price" does not find "price". A string or date attribute gives a
// wrong-type message.
TEST(InterpreterKinds, LeavesAndAttributes) {
    const UnitaryDemand priced = demand({{"price", TypedValue::Number(4.5)},
                                         {"label", TypedValue::Str("x")},
                                         {"nan", TypedValue::Number(kNaN)},
                                         {"when", TypedValue::DateTime(date(2024, 1, 1))}});
    // Identity(3) returns what procedure 3 returns, so the entry index 4 needs no procedure at
    // index 0.
    run_cases({
        {"constant", [](Program& p) { p.add(0, Procedure::ReturnConstant(2.5)); }, priced, Val(2.5)},
        {"titled undefined", [](Program& p) { p.add(0, Procedure::ReturnUndefined("t")); }, priced, Undef("t")},
        {"untitled undefined", [](Program& p) { p.add(0, Procedure::ReturnUndefined(std::nullopt)); }, priced, Undef()},
        {"attribute", [](Program& p) { p.add(0, Procedure::GetAttribute("price")); }, priced, Val(4.5)},
        {"missing attribute", [](Program& p) { p.add(0, Procedure::GetAttribute("Price")); }, priced,
         Undef("Missing attribute Price")},
        {"string attribute", [](Program& p) { p.add(0, Procedure::GetAttribute("label")); }, priced,
         Undef("Attribute label had the wrong type")},
        {"date attribute", [](Program& p) { p.add(0, Procedure::GetAttribute("when")); }, priced,
         Undef("Attribute when had the wrong type")},
        {"NaN attribute is a value", [](Program& p) { p.add(0, Procedure::GetAttribute("nan")); }, priced, Val(kNaN)},
        {"identity", [](Program& p) { p.add(3, Procedure::ReturnConstant(7)); p.add(4, Procedure::Identity(3)); },
         priced, Val(7)},
    });
}

TEST(InterpreterKinds, RoundingKinds) {
    // Procedure 1 yields x and procedure 2 applies top to it, so every top here names sub-step 1.
    auto over = [](double x, Procedure top) {
        return [x, top](Program& p) {
            p.add(1, Procedure::ReturnConstant(x));
            p.add(2, top);
        };
    };
    // The same shape, but sub-step 1 is undefined with the message "sub", which each rounding kind
    // must pass through unchanged.
    auto over_undefined = [](Procedure top) {
        return [top](Program& p) {
            p.add(1, Procedure::ReturnUndefined("sub"));
            p.add(2, top);
        };
    };
    const UnitaryDemand d;
    // Round takes digits, then method, then sub-step. HALF_UP sends 2.675 to 2.68 and DOWN to
    // 2.67. UP rounds away from zero, so -0.0001 becomes -0.01 and not 0. Infinity and NaN pass
    // through ceil, floor and round unchanged.
    run_cases({
        {"ceil -1.5", over(-1.5, Procedure::Ceil(1)), d, Val(-1.0)},
        {"floor -1.5", over(-1.5, Procedure::Floor(1)), d, Val(-2.0)},
        {"ceil inf", over(kInf, Procedure::Ceil(1)), d, Val(kInf)},
        {"floor NaN", over(kNaN, Procedure::Floor(1)), d, Val(kNaN)},
        {"round half up in decimal", over(2.675, Procedure::Round(2, RoundingMethod::HALF_UP, 1)), d, Val(2.68)},
        {"round down", over(2.675, Procedure::Round(2, RoundingMethod::DOWN, 1)), d, Val(2.67)},
        {"round up negative", over(-0.0001, Procedure::Round(2, RoundingMethod::UP, 1)), d, Val(-0.01)},
        {"round inf unchanged", over(kInf, Procedure::Round(2, RoundingMethod::UP, 1)), d, Val(kInf)},
        {"ceil keeps undefined", over_undefined(Procedure::Ceil(1)), d, Undef("sub")},
        {"floor keeps undefined", over_undefined(Procedure::Floor(1)), d, Undef("sub")},
        {"round keeps undefined", over_undefined(Procedure::Round(0, RoundingMethod::UP, 1)), d, Undef("sub")},
    });
}

TEST(InterpreterKinds, VariablesThroughEnvironments) {
    // Procedure 1 reads x, and 3.0 is the result when no enclosing procedure supplies x.
    auto var = [](Program& p) { p.add(1, Procedure::GetVariable("x", 3.0)); };
    const UnitaryDemand d;
    // Each new procedure wraps the previous one, so the higher index lies further out. Reading the
    // cases: layers apply outermost first, SetEnv overwrites, and SetFallback only fills names
    // still unset. For example, outer fallback x=6 over inner fallback x=1 gives 6, but outer
    // SetEnv x=5 over inner SetEnv x=1 gives 1. Names must match exactly, so "X" and "x " do not
    // supply x.
    run_cases({
        {"root default", var, d, Val(3.0)},
        {"set env",
         [&](Program& p) {
             var(p);
             p.add(2, Procedure::SetEnv(VariableMap({{"x", 1.0}}), 1));
         },
         d, Val(1.0)},
        {"fallback alone",
         [&](Program& p) {
             var(p);
             p.add(2, Procedure::SetFallback(VariableMap({{"x", 2.0}}), 1));
         },
         d, Val(2.0)},
        {"set env over fallback",
         [&](Program& p) {
             var(p);
             p.add(2, Procedure::SetFallback(VariableMap({{"x", 2.0}}), 1));
             p.add(3, Procedure::SetEnv(VariableMap({{"x", 1.0}}), 2));
         },
         d, Val(1.0)},
        {"fallback over set env",
         [&](Program& p) {
             var(p);
             p.add(2, Procedure::SetEnv(VariableMap({{"x", 1.0}}), 1));
             p.add(3, Procedure::SetFallback(VariableMap({{"x", 2.0}}), 2));
         },
         d, Val(1.0)},
        {"inner set env wins",
         [&](Program& p) {
             var(p);
             p.add(2, Procedure::SetEnv(VariableMap({{"x", 1.0}}), 1));
             p.add(3, Procedure::SetEnv(VariableMap({{"x", 5.0}}), 2));
         },
         d, Val(1.0)},
        {"outer fallback fills what the inner one lacks",
         [&](Program& p) {
             var(p);
             p.add(2, Procedure::SetFallback(VariableMap({{"y", 1.0}}), 1));
             p.add(3, Procedure::SetFallback(VariableMap({{"x", 6.0}}), 2));
         },
         d, Val(6.0)},
        {"outer fallback wins over inner fallback",
         [&](Program& p) {
             var(p);
             p.add(2, Procedure::SetFallback(VariableMap({{"x", 1.0}}), 1));
             p.add(3, Procedure::SetFallback(VariableMap({{"x", 6.0}}), 2));
         },
         d, Val(6.0)},
        {"other names do not match",
         [&](Program& p) {
             var(p);
             p.add(2, Procedure::SetEnv(VariableMap({{"X", 1.0}, {"x ", 2.0}}), 1));
         },
         d, Val(3.0)},
        {"empty env", [&](Program& p) {
             var(p);
             p.add(2, Procedure::SetEnv(VariableMap(), 1));
         },
         d, Val(3.0)},
    });
}

TEST(InterpreterKinds, SiblingsDoNotSeeEachOthersVariables) {
    // (x * 10 + x) + x, where only the first sub-step sets x (to 5).
    Program p;
    p.add(1, Procedure::GetVariable("x", 1.0));
    p.add(2, Procedure::SetEnv(VariableMap({{"x", 5.0}}), 1));
    // $n picks the n-th index in the list, so here $1 is procedure 2 (x under SetEnv) and $2 is
    // procedure 1 (x read directly).
    p.add(3, Procedure::Formula(formula(add(mul(sub(1), num(10)), sub(2))), {2, 1}));
    p.add(4, Procedure::Formula(formula(add(sub(1), sub(2))), {3, 1}));
    EXPECT_TRUE(same(p.run(), Val(5 * 10 + 1 + 1)));  // the siblings still see the default 1
}

// Both an empty VM and an entry index with no procedure give the generic "An error occurred"
// result from execute.
TEST(InterpreterKinds, EmptyOrWrongEntryIsAnError) {
    const VM empty;
    EXPECT_TRUE(same(empty.execute(UnitaryDemand(), 0), Undef("An error occurred")));
    Program p;
    p.add(1, Procedure::ReturnConstant(1));
    EXPECT_TRUE(same(p.vm.execute(UnitaryDemand(), 2), Undef("An error occurred")));

    // Building a Process over a missing entry does not fail; the failure only shows once it runs.
    Process<UnitaryDemand> process(p.vm, 2);
    EXPECT_EQ(process.state(), ProcessState::New);
    const UnitaryDemand d;
    // execute_in_frame reports the underlying MissingProcedure error with its index, which execute
    // then turns into the generic message.
    const ProcessOutcome outcome = process.execute_in_frame(ProcessFrame(), d, ProcedureIndex{2});
    ASSERT_TRUE(std::holds_alternative<ProcessError>(outcome));
    EXPECT_EQ(std::get<ProcessError>(outcome), ProcessError::Error(VMError::MissingProcedure(2)));
    process.execute(d);
    EXPECT_EQ(process.state(), ProcessState::Finished);
    ASSERT_TRUE(process.result().has_value());
    EXPECT_TRUE(same(*process.result(), Undef("An error occurred")));
}

TEST(FormulaEvaluation, ValuesAndMessages) {
    // Procedure 1 is 10 and procedure 2 is undefined with "sub two". The formula is procedure 3,
    // and SetEnv at 4 wraps it with a=1 and "unit price"=2, so 4 is the entry.
    auto with_a = [](Formula f, std::vector<ProcedureIndex> subs = {}) {
        return [f = std::move(f), subs](Program& p) {
            p.add(1, Procedure::ReturnConstant(10));
            p.add(2, Procedure::ReturnUndefined("sub two"));
            p.add(3, Procedure::Formula(f, subs));
            p.add(4, Procedure::SetEnv(VariableMap({{"a", 1.0}, {"unit price", 2.0}}), 3));
        };
    };
    const UnitaryDemand d;
    // A $k past the sub-step list gives "IndexError k". Worked examples: -(a - 4) / 2 = -(1 - 4) /
    // 2 = 1.5, and a - $1 - 1 = (1 - 10) - 1 = -10. Grouping to the right would give 1 - (10 - 1)
    // = -8 instead.
    run_cases({
        {"a + 2", with_a(formula(add(var("a"), num(2)))), d, Val(3)},
        {"a + b", with_a(formula(add(var("a"), var("b")))), d, Undef("Varible b is missing")},
        {"x + y", with_a(formula(add(var("x"), var("y")))), d, Undef("Varible x is missing")},
        {"quoted name", with_a(formula(mul(var("unit price"), num(2)))), d, Val(4)},
        {"case counts", with_a(formula(var("A"))), d, Undef("Varible A is missing")},
        {"$3 of two", with_a(formula(sub(3)), {1, 2}), d, Undef("IndexError 3")},
        {"$1 of none", with_a(formula(add(num(1), sub(1)))), d, Undef("IndexError 1")},
        {"$1 - $2", with_a(formula(minus(sub(1), sub(2))), {1, 1}), d, Val(0)},
        {"$2 undefined", with_a(formula(add(sub(1), sub(2))), {1, 2}), d, Undef("sub two")},
        {"left undefined wins", with_a(formula(add(var("zz"), sub(2))), {1, 2}), d, Undef("Varible zz is missing")},
        {"right undefined", with_a(formula(add(sub(1), var("zz"))), {1, 2}), d, Undef("Varible zz is missing")},
        {"1 / 0", with_a(formula(div(num(1), num(0)))), d, Val(kInf)},
        {"0 / 0", with_a(formula(div(num(0), num(0)))), d, Val(kNaN)},
        {"-(a - 4) / 2", with_a(formula(div(neg(minus(var("a"), num(4))), num(2)))), d, Val(1.5)},
        {"-undefined", with_a(formula(neg(sub(2))), {1, 2}), d, Undef("sub two")},
        {"a - $1 - 1 groups left", with_a(formula(minus(minus(var("a"), sub(1)), num(1))), {1}), d, Val(-10)},
    });
}

// A recursive walk of the tree, written from the evaluation rules, against the interpreter's
// flattened form: random trees over values, missing variables and undefined or missing sub-steps.
Price walk(const AST& node, const std::map<std::string, double>& env, const std::vector<Price>& substeps) {
    // A literal is always a value, NaN and infinity included.
    if (const auto* l = std::get_if<LiteralNumber>(&node.node)) return Val(l->value);
    if (const auto* v = std::get_if<Variable>(&node.node)) {
        const auto it = env.find(v->name);
        // The message text is spelled exactly as the interpreter spells it, so same can compare
        // the two.
        return it != env.end() ? Val(it->second) : Undef("Varible " + v->name + " is missing");
    }
    if (const auto* s = std::get_if<Substep>(&node.node)) {
        // $k is 1-based and reads substeps[k-1]. Any k above the list size gives "IndexError k";
        // the generator draws 1 to 4 against three sub-steps, so k=4 exercises this path.
        return s->index <= substeps.size() ? substeps[s->index - 1] : Undef("IndexError " + std::to_string(s->index));
    }
    if (const auto* n = std::get_if<Negation>(&node.node)) {
        Price p = walk(*n->operand, env, substeps);
        // Negation flips only a defined value; an undefined keeps its message.
        if (p.defined) p.value = -p.value;
        return p;
    }
    const auto& b = std::get<BinaryOperation>(node.node);
    const Price l = walk(*b.left, env, substeps);
    const Price r = walk(*b.right, env, substeps);
    // Checking the left side first makes the first undefined in left-to-right order decide the
    // result, as the interpreter does.
    if (!l.defined) return l;
    if (!r.defined) return r;
    switch (b.op) {
        case BinaryOperator::Add: return Val(l.value + r.value);
        case BinaryOperator::Sub: return Val(l.value - r.value);
        case BinaryOperator::Mult: return Val(l.value * r.value);
        case BinaryOperator::Div: return Val(l.value / r.value);
    }
    // Reached only for an operator outside the four handled above.
    return Undef();
}

TEST(FormulaEvaluation, AgreesWithATreeWalk) {
    // The fixed seed makes every run test the same 2000 trees.
    std::mt19937 rng(11);
    auto pick = [&](unsigned n) { return rng() % n; };
    const std::map<std::string, double> env{{"a", 1}, {"b", 0}, {"c", -2}};
    // These mirror procedures 1 to 3 below: $2 is undefined with "two", and $4 is past the end.
    const std::vector<Price> substeps{Val(2), Undef("two"), Val(-1.5)};
    std::function<AST(int)> tree = [&](int depth) -> AST {
        // Below depth 6, pick(6) draws a leaf (0 to 2), a negation (3) or a binary node (4 or 5).
        // Deeper, pick(3) draws only leaves, which bounds the tree depth. Literals are whole
        // numbers from -3 to 3, and "zz" is never in the environment.
        switch (pick(depth > 5 ? 3 : 6)) {
            case 0: return num(static_cast<double>(pick(7)) - 3.0);
            case 1: return var(std::vector<const char*>{"a", "b", "c", "zz"}[pick(4)]);
            case 2: return sub(1 + pick(4));
            case 3: return AST::negate(tree(depth + 1));
            default: return AST::new_binary(static_cast<BinaryOperator>(pick(4)), tree(depth + 1), tree(depth + 1));
        }
    };
    int wrong = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        AST ast = tree(0);
        // want is computed before ast is moved into the formula below.
        const Price want = walk(ast, env, substeps);
        Program p;
        p.add(1, Procedure::ReturnConstant(2));
        p.add(2, Procedure::ReturnUndefined("two"));
        p.add(3, Procedure::ReturnConstant(-1.5));
        p.add(4, Procedure::Formula(formula(std::move(ast)), {1, 2, 3}));
        // This SetEnv carries the same values as env, so walk and the program read the same
        // variables.
        p.add(5, Procedure::SetEnv(VariableMap({{"a", 1}, {"b", 0}, {"c", -2}}), 4));
        if (!same(p.run(), want)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// CountingDemand records attribute reads by name.
TEST(FormulaEvaluation, SubStepsRunLeftToRightEachTime) {
    Program p;
    p.add(1, Procedure::GetAttribute("left"));
    p.add(2, Procedure::GetAttribute("right"));
    // $1 appears twice and runs procedure 1 each time, with no cached result: (1 + 2) + 1 = 4,
    // with "left" read twice and "right" read once.
    p.add(3, Procedure::Formula(formula(add(add(sub(1), sub(2)), sub(1))), {1, 2}));
    CountingDemand d{demand({{"left", TypedValue::Number(1)}, {"right", TypedValue::Number(2)}}), {}};
    EXPECT_TRUE(same(p.vm.execute(d, 3), Val(4)));
    EXPECT_EQ(d.count("left"), 2);  // "$1" runs its sub-procedure each time
    EXPECT_EQ(d.count("right"), 1);

    // An undefined left operand does not stop the right one from running.
    Program q;
    q.add(1, Procedure::GetAttribute("absent"));
    q.add(2, Procedure::GetAttribute("right"));
    q.add(3, Procedure::Formula(formula(mul(sub(1), sub(2))), {1, 2}));
    CountingDemand e{demand({{"right", TypedValue::Number(2)}}), {}};
    EXPECT_TRUE(same(q.vm.execute(e, 3), Undef("Missing attribute absent")));
    EXPECT_EQ(e.count("right"), 1);
}

TEST(FormulaEvaluation, ExecuteWithEnvsLayersVariablesFrameDefaults) {
    // variables {a: 1}, frame {a: 2, b: 3}, defaults {b: 4, c: 5}: a + b + c = 1 + 3 + 5.
    Program p;
    p.add(1, Procedure::GetVariable("a", 0));  // interns a before the formula's other names
    p.add(2, Procedure::Formula(formula(add(add(var("a"), var("b")), var("c"))), {}));
    p.add(3, Procedure::SetEnv(VariableMap({{"a", 2.0}, {"b", 3.0}}), 2));
    // Takes the compiled code of the formula at procedure 2 so it can be run directly under chosen
    // environments.
    const auto& code = std::get<procedure::Formula>(p.vm.find(2)->kind).code;

    NameTable names = p.vm.names();  // same ids as the registry
    VariableMap variables({{"a", 1.0}});
    VariableMap defaults({{"b", 4.0}, {"c", 5.0}});
    VariableMap frame_env({{"a", 2.0}, {"b", 3.0}});
    // Each map is resolved against the copied name table so its entries carry the same ids as the
    // compiled code.
    variables.resolve(names);
    defaults.resolve(names);
    frame_env.resolve(names);

    const UnitaryDemand d;
    Process<UnitaryDemand> process(p.vm, 3);
    const DerivedFrame frame = ProcessFrame().spawn_with_variables(frame_env);
    // Variables override the frame, and defaults fill only names that neither sets: a comes from
    // variables, b from the frame, c from defaults.
    EXPECT_TRUE(same(process.execute_with_envs(variables, defaults, frame, d, code, {}), Val(9)));
    // With no variables and a bare root frame, only b and c come from defaults. The missing a is
    // the left-most operand, so its message wins.
    EXPECT_TRUE(same(process.execute_with_envs(VariableMap(), defaults, ProcessFrame(), d, code, {}),
                     Undef("Varible a is missing")));
    // The frame it was given is unchanged.
    EXPECT_EQ(frame.frame().lookup(*names.find("c")), std::nullopt);
}

TEST(FrameEnvironment, OverLayersBeforeDefaultsInnermostDefaultLast) {
    NameTable names;
    auto map = [&](std::vector<std::pair<std::string, double>> entries) {
        VariableMap m(entries);
        m.resolve(names);
        return m;
    };
    const VariableMap n1 = map({{"a", 1}});
    const VariableMap u1 = map({{"a", 10}, {"b", 10}, {"c", 10}});
    const VariableMap n2 = map({{"b", 2}});
    const VariableMap u2 = map({{"c", 20}, {"d", 20}});
    // Built outermost first: u2 over the root, then n2, u1, n1.
    const ProcessFrame root;
    // Spawning with variables sets over what the parents hold, and spawning with defaults fills
    // only names unset so far. Traced outermost first: u2 gives c=20 and d=20, n2 sets b=2, u1
    // adds only a=10 because b and c are already taken, then n1 sets a=1.
    const DerivedFrame f_u2 = root.spawn_with_defaults(u2);
    const DerivedFrame f_n2 = f_u2.frame().spawn_with_variables(n2);
    const DerivedFrame f_u1 = f_n2.frame().spawn_with_defaults(u1);
    const DerivedFrame f_n1 = f_u1.frame().spawn_with_variables(n1);
    const ProcessFrame& top = f_n1;
    EXPECT_EQ(top.lookup(*names.find("a")), 1.0);   // set innermost
    EXPECT_EQ(top.lookup(*names.find("b")), 2.0);   // set outside beats a default inside
    EXPECT_EQ(top.lookup(*names.find("c")), 20.0);  // the outer default was there first
    EXPECT_EQ(top.lookup(*names.find("d")), 20.0);
    // intern adds e as a new name, which no frame holds.
    EXPECT_EQ(top.lookup(names.intern("e")), std::nullopt);
    // Deriving changed none of the parents.
    EXPECT_EQ(f_n2.frame().lookup(*names.find("a")), std::nullopt);
    // u1 was derived after n2, so its a=10 shows here but not in f_n2.
    EXPECT_EQ(f_u1.frame().lookup(*names.find("a")), 10.0);

    // Names whose ids share a mask bit are still told apart.
    for (int i = 0; i < 200; ++i) names.intern("v" + std::to_string(i));
    // v3, v67 and v131 were interned 64 names apart. v195 is another 64 past v131 but is not in
    // the map and must not be found.
    const VariableMap wide = map({{"v3", 3}, {"v67", 67}, {"v131", 131}});
    const DerivedFrame f_wide = root.spawn_with_variables(wide);
    EXPECT_EQ(f_wide.frame().lookup(*names.find("v67")), 67.0);
    EXPECT_EQ(f_wide.frame().lookup(*names.find("v195")), std::nullopt);
}

// Random chains of SetEnv and SetFallback, optionally over a matrix row with Variable and Default
// cells, priced against environments copied map by map. Up to 150 names, so ids share mask bits.
TEST(FrameEnvironment, RandomChainsAgreeWithCopiedMaps) {
    using Env = std::map<std::string, double>;
    // The fixed seed makes every run test the same 2000 chains.
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    int wrong = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        // From 1 to 150 distinct names per trial, so small trials repeat names often.
        const int names = 1 + pick(150);
        auto name = [&] { return "v" + std::to_string(pick(names)); };
        const std::string target = name();
        Program p;
        Env row_variables, row_defaults;
        // About a third of trials read the target through a matrix row instead of GetVariable.
        const bool matrix = pick(3) == 0;
        if (matrix) {
            std::vector<MatrixCell> cells;
            for (int i = pick(4); i > 0; --i) {
                const std::string n = name();
                // The model records each cell value as the cell is built.
                cells.push_back(MatrixCell::Variable(n, row_variables[n] = pick(1000)));
            }
            for (int i = pick(4); i > 0; --i) {
                const std::string n = name();
                cells.push_back(MatrixCell::Default(n, row_defaults[n] = pick(1000)));
            }
            // The row's formula reads target, so a target no layer supplies is an undefined with a
            // message, unlike GetVariable's -1.0 default below.
            p.add(1, Procedure::Matrix({MatrixRow{std::move(cells), formula(var(target.c_str()))}}));
        } else {
            p.add(1, Procedure::GetVariable(target, -1.0));
        }
        std::vector<std::pair<bool, Env>> layers;  // innermost first; true: SetEnv
        for (int depth = pick(8); depth > 0; --depth) {
            const bool over = pick(2) == 0;
            std::vector<std::pair<std::string, double>> entries;
            Env env;
            for (int i = pick(5); i > 0; --i) {
                const std::string n = name();
                entries.emplace_back(n, env[n] = pick(1000));
            }
            // The last procedure added is the entry, so each new layer wraps the current top and
            // becomes the new entry.
            const ProcedureIndex inner = p.entry;
            if (over) {
                p.add(inner + 1, Procedure::SetEnv(VariableMap(entries), inner));
            } else {
                p.add(inner + 1, Procedure::SetFallback(VariableMap(entries), inner));
            }
            layers.emplace_back(over, std::move(env));
        }
        auto set_over = [](Env& env, const Env& vars) {
            for (const auto& [k, v] : vars) env[k] = v;
        };
        // Keeps every name env already has and adds defaults only for names it lacks.
        auto fill_under = [](Env& env, const Env& defaults) {
            Env merged = defaults;
            for (const auto& [k, v] : env) merged[k] = v;
            env = std::move(merged);
        };
        Env env;
        // layers lists the innermost first, so walking it in reverse applies the outermost layer
        // first, matching the frame rules.
        for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
            if (it->first) {
                set_over(env, it->second);
            } else {
                fill_under(env, it->second);
            }
        }
        // The row is innermost: its Variable cells set over the chain, then its Default cells fill
        // only names still missing.
        if (matrix) {
            set_over(env, row_variables);
            fill_under(env, row_defaults);
        }
        const auto found = env.find(target);
        // A missing target gives an undefined under a matrix row, and the -1.0 GetVariable default
        // otherwise.
        const Price want = found != env.end() ? Val(found->second)
                           : matrix          ? Undef("Varible " + target + " is missing")
                                             : Val(-1.0);
        if (!same(p.run(), want)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(FrameEnvironment, BacktrackingLevelStopsAt255) {
    ProcessFrame frame;
    // Each spawn adds one level, and the frame is replaced by its child.
    for (int i = 0; i < 255; ++i) frame = frame.spawn_backtracking_frame();
    EXPECT_EQ(frame.backtracking_level(), 255);
    // 255 is the deepest level allowed; one more spawn throws.
    EXPECT_THROW((void)frame.spawn_backtracking_frame(), BacktrackingTooDeep);
}

// Four threads run the same Program at once. Each result must be 3 * q, with k=3 from SetEnv.
TEST(InterpreterConcurrency, ThreadsShareOneRegistry) {
    Program p;
    p.add(1, Procedure::GetAttribute("q"));
    p.add(2, Procedure::GetVariable("k", 0));
    p.add(3, Procedure::Formula(formula(mul(sub(1), sub(2))), {1, 2}));
    p.add(4, Procedure::SetEnv(VariableMap({{"k", 3.0}}), 3));
    std::vector<std::thread> threads;
    // One counter per thread, so no counter is written by two threads.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // t * 10000 + i is unique across threads, so a result that crossed into another
                // thread's run would fail the check.
                const ProcessResult r = p.run(demand({{"q", TypedValue::Number(t * 10000 + i)}}));
                if (!r.is_value() || r.as_value() != 3.0 * (t * 10000 + i)) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quorrindel

namespace quorrindel {
namespace {

using namespace testing_support;

// The batch path prices with VM::evaluate, or with one Process evaluating demand after demand: its
// working outcome must carry what execute spells out, whatever the outcome.
TEST(Evaluate, CarriesEveryOutcomeOfExecute) {
    struct Case {
        const char* what;
        std::function<void(Program&)> build;
        Price want;
    };
    const std::vector<Case> cases = {
        {"value", [](Program& p) { p.add(0, Procedure::ReturnConstant(2.5)); }, Val(2.5)},
        {"titled", [](Program& p) { p.add(0, Procedure::ReturnUndefined("no price")); }, Undef("no price")},
        {"untitled", [](Program& p) { p.add(0, Procedure::ReturnUndefined(std::nullopt)); }, Undef()},
        {"missing attribute", [](Program& p) { p.add(0, Procedure::GetAttribute("absent")); },
         Undef("Missing attribute absent")},
        {"wrong type", [](Program& p) { p.add(0, Procedure::GetAttribute("s")); },
         Undef("Attribute s had the wrong type")},
        {"missing variable", [](Program& p) { p.add(0, Procedure::Formula(formula(add(var("v"), num(1))), {})); },
         Undef("Varible v is missing")},
        {"missing sub-step", [](Program& p) { p.add(0, Procedure::Formula(formula(add(sub(2), num(1))), {})); },
         Undef("IndexError 2")},
        {"no branch", [](Program& p) { p.add(0, Procedure::MatchBranch({})); }, Undef("No branch matched")},
        {"no row", [](Program& p) { p.add(0, Procedure::Matrix({})); }, Undef("Not matched row in matrix")},
        {"no entry", [](Program&) {}, Undef("An error occurred")},
    };
    // Provides s as a string for the wrong-type case; every other attribute is absent.
    const UnitaryDemand d = demand({{"s", TypedValue::Str("x")}});
    for (const Case& c : cases) {
        Program p;
        c.build(p);
        EXPECT_TRUE(same(p.vm.execute(d, p.entry), c.want)) << c.what;
        // evaluate returns a RunOutcome whose definedness must match execute.
        const RunOutcome outcome = p.vm.evaluate(d, p.entry);
        EXPECT_EQ(outcome.is_value(), c.want.defined) << c.what;
        if (outcome.is_error()) {
            EXPECT_EQ(outcome.kind(), RunOutcome::Kind::MissingProcedure) << c.what;  // the entry only
        } else {
            // to_result needs the VM's name table to turn the outcome into the same result execute
            // gives.
            EXPECT_TRUE(same(outcome.to_result(p.vm.names()), c.want)) << c.what;
        }
    }
}

TEST(Evaluate, OneProcessPricesDemandAfterDemand) {
    Program p;
    p.add(0, Procedure::GetAttribute("n"));
    p.add(1, Procedure::ReturnConstant(1));
    // $1 is procedure 0 (attribute n) and $2 is procedure 1 (constant 1), so demand i prices i +
    // 1.
    p.add(2, Procedure::Formula(formula(add(sub(1), sub(2))), {0, 1}));
    Process<UnitaryDemand> process(p.vm, p.entry);
    // The same Process is reused for all five demands. Demand 3 lacks n and gives the
    // missing-attribute message. Demand 4 still prices 5, so nothing from the undefined run
    // carries over.
    for (int i = 0; i < 5; ++i) {
        const UnitaryDemand d = i == 3 ? demand() : demand({{"n", TypedValue::Number(i)}});
        const RunOutcome outcome = process.evaluate(d);
        EXPECT_TRUE(same(outcome.to_result(p.vm.names()), i == 3 ? Undef("Missing attribute n") : Val(i + 1.0))) << i;
    }
}

}  // namespace
}  // namespace quorrindel

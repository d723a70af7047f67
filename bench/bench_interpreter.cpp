// Prices a realistic 20-procedure program (quantity branches, a shipping matrix, a promotion
// matrix under a backtracking branch, formulas over variables, decimal rounding) through the
// interpreter, next to the same pricing written by hand in C++, and prints both times per demand
// and their ratio.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "capturing_reporter.hpp"
#include "core/interpreter.hpp"
#include "core/rounding.hpp"

namespace q = quorrindel;

namespace {

// Short builders for formula trees, so each formula below can sit next to its source text. sub(i)
// is the $i reference, which resolves to the i-th entry of the procedure's sub-procedure list.
q::AST var(const char* n) { return q::AST::new_var(n); }
q::AST num(double v) { return q::AST::new_literal(v); }
q::AST sub(std::uint64_t i) { return q::AST::new_substep(i); }
q::AST bin(q::BinaryOperator op, q::AST l, q::AST r) { return q::AST::new_binary(op, std::move(l), std::move(r)); }
q::AST add(q::AST l, q::AST r) { return bin(q::BinaryOperator::Add, std::move(l), std::move(r)); }
q::AST minus(q::AST l, q::AST r) { return bin(q::BinaryOperator::Sub, std::move(l), std::move(r)); }
q::AST mul(q::AST l, q::AST r) { return bin(q::BinaryOperator::Mult, std::move(l), std::move(r)); }
q::Formula formula(const char* code, q::AST ast) { return q::Formula{code, std::move(ast)}; }

// The optional from from_civil is dereferenced without a check, so every date passed here must be
// a real calendar day. The time fields are all zero.
q::BareDateTime day(int y, unsigned m, unsigned d) { return *q::BareDateTime::from_civil({y, m, d, 0, 0, 0, 0}); }

q::MatrixRow row(std::vector<q::MatrixCell> cells, q::MatrixRowResult result) {
    return q::MatrixRow{std::move(cells), std::move(result)};
}
q::MatrixCell cond(q::MatrixCondition c) { return q::MatrixCell::Condition(std::move(c)); }
// native_price mirrors these conditions. A region matches only a string attribute equal to r, and
// light() is read there as 0 <= weight < 10.
q::MatrixCondition region_is(const char* r) {
    return {q::matrix_condition::AttributeIs{"region", q::TypedValue::Str(r)}};
}
q::MatrixCondition light() {
    return {q::matrix_condition::AttributeInRange{"weight", q::TypedValue::Number(0), q::TypedValue::Number(10)}};
}

// Any refused add_procedure ends the process before a benchmark starts, so a broken program is
// never timed.
void check(std::optional<q::VMError> error) {
    if (error) {
        std::fprintf(stderr, "program: %s\n", q::message(*error).c_str());
        std::exit(1);
    }
}

// The last procedure stored and the top of the program. Every run in this file starts here.
constexpr q::ProcedureIndex kEntry = 19;

// Each procedure refers only to lower indices, which are stored earlier. `rounding` swaps Round
// for Identity at 13 and 19, so both programs have the same shape and the same number of steps.
q::VM build_program(bool rounding) {
    q::VM vm;
    using P = q::Procedure;
    check(vm.add_procedure(0, P::GetAttribute("base_price")));
    check(vm.add_procedure(1, P::GetAttribute("weight")));
    check(vm.add_procedure(2, P::GetVariable("discount", 0.0)));
    check(vm.add_procedure(3, P::Formula(formula("$1 * (1 - discount)", mul(sub(1), minus(num(1), var("discount")))), {0})));
    // Shipping by region and weight.
    std::vector<q::MatrixRow> shipping;
    // native_price reads these rows as a first-match chain, and main checks that the two agree on
    // every demand. A light EU demand prices 2.5 * 4 + 3 = 13, a heavier EU demand falls to the
    // flat 12, and a region other than EU or US reaches the row with no cells, which prices 20.
    shipping.push_back(row({cond(region_is("EU")), cond(light()), q::MatrixCell::Variable("rate", 2.5),
                         q::MatrixCell::Default("flat", 3)},
                        formula("rate * 4 + flat", add(mul(var("rate"), num(4)), var("flat")))));
    shipping.push_back(row({cond(region_is("EU"))}, 12.0));
    shipping.push_back(row({cond(region_is("US")), cond(light()), q::MatrixCell::Variable("rate", 3.0)},
                        formula("rate * 2", mul(var("rate"), num(2)))));
    shipping.push_back(row({cond(region_is("US"))}, 15.0));
    shipping.push_back(row({}, 20.0));
    check(vm.add_procedure(4, P::Matrix(std::move(shipping))));
    // $1 is procedure 3, the discounted unit price, and $2 is procedure 4, shipping. `units` is
    // supplied by whichever SetEnv (6 to 8) led here.
    check(vm.add_procedure(5, P::Formula(formula("$1 * units + $2", add(mul(sub(1), var("units")), sub(2))), {3, 4})));
    // For a quantity of 50, branch 7 applies: with base 9.99 the line is 9.99 * 0.95 * 10 +
    // shipping.
    check(vm.add_procedure(6, P::SetEnv(q::VariableMap({{"discount", 0.0}, {"units", 1}}), 5)));
    check(vm.add_procedure(7, P::SetEnv(q::VariableMap({{"discount", 0.05}, {"units", 10}}), 5)));
    check(vm.add_procedure(8, P::SetEnv(q::VariableMap({{"discount", 0.12}, {"units", 100}}), 5)));
    // The quantity bounds are mirrored in native_price as qty < 10 and 10 <= qty < 100. The demand
    // quantities 1 and 5 go to 6, 10 and 50 go to 7, and 100 and 500 fall through to Otherwise.
    check(vm.add_procedure(9, P::MatchBranch({q::Branch(q::Predicate::Quantity(std::nullopt, 10.0), 6),
                                              q::Branch(q::Predicate::Quantity(10.0, 100.0), 7),
                                              q::Branch(q::Predicate::Otherwise(), 8)})));
    check(vm.add_procedure(10, P::GetVariable("tax", 0.0)));
    check(vm.add_procedure(11, P::Formula(formula("$1 * (1 + tax)", mul(sub(1), add(num(1), var("tax")))), {9})));
    // No procedure sets `tax`, so the fallback's 0.2 is what procedure 11 multiplies by.
    // native_price hard-codes the same 1 + 0.2.
    check(vm.add_procedure(12, P::SetFallback(q::VariableMap({{"tax", 0.2}}), 11)));
    // The first decimal rounding. native_price rounds `taxed` at the same point, half up to 2
    // places.
    check(vm.add_procedure(13, rounding ? P::Round(2, q::RoundingMethod::HALF_UP, 12) : P::Identity(12)));
    // Promotion: only sale items have a row; others signal and the backtracking branch moves on.
    std::vector<q::MatrixRow> promo;
    promo.push_back(row({cond({q::matrix_condition::AttributeIs{"category", q::TypedValue::Str("sale")}}),
                      q::MatrixCell::Variable("pct", 0.1)},
                     formula("pct", var("pct"))));
    check(vm.add_procedure(14, P::Matrix(std::move(promo))));
    // The promotion comes first, so a demand without one signals before the price is computed.
    check(vm.add_procedure(15, P::Formula(formula("(1 - $1) * $2", mul(minus(num(1), sub(1)), sub(2))), {14, 13})));
    // Outside the window, which runs from 2024-01-01 inclusive to 2025-01-01 exclusive, and also
    // for a non-sale item inside it, the price comes from 13 unchanged. The 2023-06-01 demands
    // therefore never get the promotion.
    check(vm.add_procedure(16, P::MatchBacktrackingBranch(
                                   {q::Branch(q::Predicate::Validity(day(2024, 1, 1), day(2025, 1, 1)), 15),
                                    q::Branch(q::Predicate::Otherwise(), 13)})));
    check(vm.add_procedure(17, P::ReturnConstant(1.5)));
    check(vm.add_procedure(18, P::Formula(formula("$1 + $2", add(sub(1), sub(2))), {16, 17})));
    // The second rounding, applied after the constant 1.5 from 17 has been added by 18.
    check(vm.add_procedure(kEntry, rounding ? P::Round(2, q::RoundingMethod::HALF_UP, 18) : P::Identity(18)));
    return vm;
}

// The same pricing, by hand. Undefined results (a missing or non-number attribute) are NaN here;
// the demands below have every attribute.
double number_attr(const q::UnitaryDemand& d, const char* name) {
    const q::TypedValue* v = d.find_attr(name);
    if (v == nullptr) return NAN;
    const auto f = v->try_into_float();
    return f ? *f : NAN;
}

bool str_attr_is(const q::UnitaryDemand& d, const char* name, const char* expected) {
    const q::TypedValue* v = d.find_attr(name);
    return v != nullptr && v->kind() == q::TypedValue::Kind::Str && v->str() == expected;
}

double native_price(const q::UnitaryDemand& d, bool rounding) {
    static const q::BareDateTime from = day(2024, 1, 1), until = day(2025, 1, 1);
    const double base = number_attr(d, "base_price");
    const q::TypedValue* region = d.find_attr("region");
    const q::TypedValue* weight_attr = d.find_attr("weight");
    // This uses the same TypedValue ordering as the matrix range. A weight of exactly 10 is not
    // light, and 12.5 is not.
    const bool is_light = weight_attr != nullptr && cmp(*weight_attr, q::TypedValue::Number(0)) >= 0 &&
                          cmp(*weight_attr, q::TypedValue::Number(10)) < 0;
    auto region_is = [&](const char* r) {
        return region != nullptr && region->kind() == q::TypedValue::Kind::Str && region->str() == r;
    };
    const double qty = d.quantity();
    double discount, units;
    // The same quantity bands as procedure 9. For example, qty 100 fails both tests and takes 0.12
    // and 100.
    if (qty < 10) {
        discount = 0.0, units = 1;
    } else if (qty >= 10 && qty < 100) {
        discount = 0.05, units = 10;
    } else {
        discount = 0.12, units = 100;
    }
    double shipping;
    if (region_is("EU") && is_light) {
        shipping = 2.5 * 4 + 3;
    } else if (region_is("EU")) {
        shipping = 12.0;
    } else if (region_is("US") && is_light) {
        shipping = 3.0 * 2;
    } else if (region_is("US")) {
        shipping = 15.0;
    } else {
        shipping = 20.0;
    }
    // Worked through for the first demand (k = 0): base 9.99, EU, weight 12.5 so not light, giving
    // shipping 12. qty 1 gives discount 0 and units 1, so the line is 21.99. Taxed, that is
    // 26.388, rounded to 26.39. The date 2023-06-01 gets no promotion, and adding 1.5 gives 27.89.
    const double line = base * (1 - discount) * units + shipping;
    const double taxed = rounding ? q::round(q::RoundingMethod::HALF_UP, line * (1 + 0.2), 2) : line * (1 + 0.2);
    double promoted = taxed;
    // The validity window is half-open, matching the Validity predicate at procedure 16.
    const bool valid = !(d.date() < from) && d.date() < until;
    if (valid && str_attr_is(d, "category", "sale")) promoted = (1 - 0.1) * taxed;
    // Same place and method as the Round at kEntry.
    return rounding ? q::round(q::RoundingMethod::HALF_UP, promoted + 1.5, 2) : promoted + 1.5;
}

// 3 regions x 3 categories x 6 quantities give 54 demands, with k running from 0 to 53. The date
// cycles with k % 3, so categories and dates combine in several ways. The weight is 12.5 (heavy)
// when k % 4 == 0, and otherwise 0.5 to 6.5 (light). The sku is never read by the program.
std::vector<q::UnitaryDemand> make_demands() {
    std::vector<q::UnitaryDemand> out;
    const char* regions[] = {"EU", "US", "APAC"};
    const char* categories[] = {"sale", "regular", "clearance"};
    const double quantities[] = {1, 5, 10, 50, 100, 500};
    const q::BareDateTime dates[] = {day(2023, 6, 1), day(2024, 3, 15), day(2024, 12, 31)};
    int k = 0;
    for (const char* r : regions) {
        for (const char* c : categories) {
            for (double qty : quantities) {
                const q::BareDateTime when = dates[k % 3];
                const double weight = (k % 4 == 0) ? 12.5 : 0.5 + (k % 7);
                q::AttributeMap attrs({{"base_price", q::TypedValue::Number(9.99 + k)},
                                       {"region", q::TypedValue::Str(r)},
                                       {"weight", q::TypedValue::Number(weight)},
                                       {"category", q::TypedValue::Str(c)},
                                       {"sku", q::TypedValue::Str("SKU-" + std::to_string(k))}});
                // The same `when` serves as both the demand date and the start date.
                out.emplace_back(when, qty, when, std::move(attrs));
                ++k;
            }
        }
    }
    return out;
}

// Both VMs are built on the first call, whichever `rounding` asks for. main's agreement check
// makes that first call, so building is never inside a timed loop.
const q::VM& program(bool rounding) {
    static const q::VM with = build_program(true);
    static const q::VM without = build_program(false);
    return rounding ? with : without;
}

const std::vector<q::UnitaryDemand>& demands() {
    static const std::vector<q::UnitaryDemand> d = make_demands();
    return d;
}

// Argument 1: with the two decimal roundings; 0: without them, which shows the interpreter's own
// overhead more plainly (the decimal conversion costs the same on both sides).
void BM_Interpreter(benchmark::State& state) {
    const q::VM& vm = program(state.range(0) != 0);
    const auto& ds = demands();
    std::size_t i = 0;
    for (auto _ : state) {
        // One demand per iteration, cycling through all 54, so the reported time is per demand.
        q::ProcessResult r = vm.execute(ds[i], kEntry);
        benchmark::DoNotOptimize(r);
        if (++i == ds.size()) i = 0;
    }
}
// The argument becomes the name suffix, BM_Interpreter/1 or /0, which main looks up afterwards.
BENCHMARK(BM_Interpreter)->Arg(1)->Arg(0);

void BM_HandWritten(benchmark::State& state) {
    const bool rounding = state.range(0) != 0;
    const auto& ds = demands();
    std::size_t i = 0;
    for (auto _ : state) {
        double r = native_price(ds[i], rounding);
        benchmark::DoNotOptimize(r);
        if (++i == ds.size()) i = 0;
    }
}
BENCHMARK(BM_HandWritten)->Arg(1)->Arg(0);

}  // namespace

int main(int argc, char** argv) {
    // The two pricings must agree before their times mean anything.
    for (const bool rounding : {true, false}) {
      for (const q::UnitaryDemand& d : demands()) {
        const q::ProcessResult r = program(rounding).execute(d, kEntry);
        const double by_hand = native_price(d, rounding);
        // Values must be exactly equal. An undefined interpreter result agrees only with a NaN
        // from the hand-written pricing.
        const bool agree = r.is_value() ? r.as_value() == by_hand : std::isnan(by_hand);
        if (!agree) {
            std::fprintf(stderr, "mismatch: interpreter %s %.17g, by hand %.17g\n",
                         r.is_value() ? "value" : (r.message() ? r.message()->c_str() : "undefined"), r.as_value(),
                         by_hand);
            return 1;
        }
      }
    }
    // Called only after every demand agrees in both variants, so mismatched pricings never reach
    // timing.
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* arg : {"1", "0"}) {
        const auto interp = reporter.times.find(std::string("BM_Interpreter/") + arg);
        const auto native = reporter.times.find(std::string("BM_HandWritten/") + arg);
        // A pair is skipped when either run is absent, for example when excluded by a benchmark
        // filter, or when the native time is not positive, which guards the division. For example,
        // 500 ns against 50 ns prints a ratio of 10x.
        if (interp == reporter.times.end() || native == reporter.times.end() || native->second <= 0) continue;
        std::cout << "20-procedure program " << (arg[0] == '1' ? "with" : "without")
                  << " decimal rounding: interpreter " << interp->second << " ns/demand, hand-written "
                  << native->second << " ns/demand, ratio " << interp->second / native->second << "x" << std::endl;
    }
    benchmark::Shutdown();
    return 0;
}

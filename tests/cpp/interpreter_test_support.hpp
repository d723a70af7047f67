/*
 * Lets the interpreter tests build a pricing program one procedure at a time and check a run's
 * result against an expected Price. Tests add procedures to a Program through add, which registers
 * each one with the VM and makes it the entry. They then call run with a demand built from demand
 * and date. same compares the ProcessResult or ProcessOutcome with Val or Undef and shows both
 * sides on a mismatch. CountingDemand wraps a UnitaryDemand and counts each attribute lookup, so a
 * test can check how often the interpreter reads an attribute.
 */
#pragma once
// A small program builder and result checks for the interpreter tests.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/interpreter.hpp"
#include "core/interpreter_impl.hpp"
#include "formula_test_support.hpp"

namespace quorrindel::testing_support {

using namespace test_trees;

// The expected outcome of a run: a value (NaN matches NaN) or undefined with an optional message.
struct Price {
    // When false, value is ignored and only message takes part in the comparison.
    bool defined = false;
    double value = 0.0;
    std::optional<std::string> message;
};
inline Price Val(double v) { return {true, v, std::nullopt}; }
inline Price Undef(std::optional<std::string> m = std::nullopt) { return {false, 0.0, std::move(m)}; }

inline std::string describe(const ProcessResult& r) {
    if (r.is_value()) return "Value(" + std::to_string(r.as_value()) + ")";
    return r.message() ? "Undefined(\"" + *r.message() + "\")" : "Undefined(None)";
}

inline ::testing::AssertionResult same(const ProcessResult& got, const Price& want) {
    bool ok;
    if (want.defined) {
        // Plain == fails for NaN, since NaN never equals itself, so a NaN result matches a NaN
        // expectation here.
        ok = got.is_value() && (got.as_value() == want.value || (std::isnan(got.as_value()) && std::isnan(want.value)));
    } else {
        // An undefined result matches only if the messages agree: both absent, or both present
        // with equal text. Undef() therefore rejects a result that carries any message.
        ok = got.is_undefined() && (got.message() ? std::optional<std::string>(*got.message()) : std::nullopt) ==
                                       want.message;
    }
    if (ok) return ::testing::AssertionSuccess();
    const std::string wanted = want.defined ? "Value(" + std::to_string(want.value) + ")"
                                            : (want.message ? "Undefined(\"" + *want.message + "\")" : "Undefined(None)");
    return ::testing::AssertionFailure() << "got " << describe(got) << ", want " << wanted;
}

inline ::testing::AssertionResult same(const ProcessOutcome& got, const Price& want) {
    // The ProcessError alternative never matches any Price, defined or undefined.
    if (const auto* r = std::get_if<ProcessResult>(&got)) return same(*r, want);
    return ::testing::AssertionFailure() << "got a ProcessError";
}

inline Formula formula(AST ast) { return Formula{tree_text(ast), std::move(ast)}; }

// The time is always on the hour: minutes, seconds and the last field are zero. Fields that name
// no real day, such as month 13, throw instead of giving an empty value.
inline BareDateTime date(int y, unsigned m, unsigned d, unsigned h = 0) {
    auto v = BareDateTime::from_civil({y, m, d, h, 0, 0, 0});
    if (!v) throw std::invalid_argument("no such date");
    return *v;
}

inline UnitaryDemand demand(std::vector<AttributeMap::Entry> attrs = {}, double quantity = 1.0,
                            BareDateTime when = BareDateTime{}, BareDateTime start = BareDateTime{}) {
    return UnitaryDemand(when, quantity, start, AttributeMap(std::move(attrs)));
}

// Procedures are added bottom-up; the last one added is the entry.
struct Program {
    VM vm;
    ProcedureIndex entry = 0;

    ProcedureIndex add(ProcedureIndex index, Procedure proc) {
        // A rejected procedure becomes a logic_error carrying the VM's message, so a badly built
        // program stops the test at once. Each add makes its index the entry, so the order of the
        // add calls decides where run starts.
        if (auto error = vm.add_procedure(index, std::move(proc))) throw std::logic_error(message(*error));
        entry = index;
        return index;
    }
    // Starts at entry, which stays 0 until something is added.
    ProcessResult run(const UnitaryDemand& d = UnitaryDemand()) const { return vm.execute(d, entry); }
};

// A demand that counts how often each attribute is read.
struct CountingDemand {
    UnitaryDemand inner;
    // Mutable so that the const accessors can count. Each lookup through attr or find_attr adds
    // one, whether or not the attribute exists.
    mutable std::map<std::string, int> reads;

    BareDateTime date() const { return inner.date(); }
    double quantity() const { return inner.quantity(); }
    BareDateTime start_date() const { return inner.start_date(); }
    std::optional<TypedValue> attr(std::string_view name) const {
        ++reads[std::string(name)];
        return inner.attr(name);
    }
    const TypedValue* find_attr(std::string_view name) const {
        ++reads[std::string(name)];
        return inner.find_attr(name);
    }
    // A name that was never read gives 0 and is not inserted into reads.
    int count(const std::string& name) const {
        auto it = reads.find(name);
        return it == reads.end() ? 0 : it->second;
    }
};
// Checks at compile time that the wrapper meets the PriceDemand concept, so it can stand in for a
// UnitaryDemand.
static_assert(PriceDemand<CountingDemand>);

}  // namespace quorrindel::testing_support

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/datetime.hpp"
#include "core/names.hpp"
#include "core/types.hpp"

namespace quorrindel {

// Payloads of the branch tests. Absent bounds are open; ranges include the lower bound only.
namespace predicate {
struct Validity {
    std::optional<BareDateTime> lower, upper;  // on the demand date
};
struct Execution {
    std::optional<BareDateTime> lower, upper;  // on the start date
};
struct Quantity {
    std::optional<double> lower, upper;
};
struct AttributeInRange {
    std::string name;
    std::optional<TypedValue> lower, upper;
};
struct MatchesAttributes {
    std::string name;
    TypedValue expected;
};
struct Otherwise {};
}  // namespace predicate

// The test of one branch of a branching procedure.
struct Predicate {
    using Kind = std::variant<predicate::Validity, predicate::Execution, predicate::Quantity,
                              predicate::AttributeInRange, predicate::MatchesAttributes, predicate::Otherwise>;
    Kind kind;

    // Constructors usable as plain function pointers by the branch builders.
    static Predicate Validity(std::optional<BareDateTime> lower, std::optional<BareDateTime> upper) {
        return {predicate::Validity{lower, upper}};
    }
    static Predicate Execution(std::optional<BareDateTime> lower, std::optional<BareDateTime> upper) {
        return {predicate::Execution{lower, upper}};
    }
    static Predicate Quantity(std::optional<double> lower, std::optional<double> upper) {
        return {predicate::Quantity{lower, upper}};
    }
    static Predicate AttributeInRange(std::string name, std::optional<TypedValue> lower,
                                      std::optional<TypedValue> upper) {
        return {predicate::AttributeInRange{std::move(name), std::move(lower), std::move(upper)}};
    }
    static Predicate MatchesAttributes(std::string name, TypedValue expected) {
        return {predicate::MatchesAttributes{std::move(name), std::move(expected)}};
    }
    static Predicate Otherwise() { return {predicate::Otherwise{}}; }
};

// Slot of an attribute condition in its matrix's prefetched attribute list; set when the matrix
// is stored in a registry.
using AttributeSlot = std::uint32_t;
inline constexpr AttributeSlot kUnassignedSlot = UINT32_MAX;

// Payloads of the matrix row conditions. Both bounds of a range are required; ranges include
// the lower bound only. The execution date is the demand's start date.
namespace matrix_condition {
struct DemandDateInRange {
    BareDateTime start, end;
};
struct DemandDateIs {
    BareDateTime date;
};
struct ExecutionDateInRange {
    BareDateTime start, end;
};
struct ExecutionDateIs {
    BareDateTime date;
};
struct QuantityInRange {
    double min, max;
};
struct QuantityIs {
    double quantity;
};
struct AttributeInRange {
    std::string attr;
    TypedValue lower, upper;
    AttributeSlot slot = kUnassignedSlot;
};
struct AttributeIs {
    std::string attr;
    TypedValue expected;
    AttributeSlot slot = kUnassignedSlot;
};
}  // namespace matrix_condition

struct MatrixCondition {
    using Kind = std::variant<matrix_condition::DemandDateInRange, matrix_condition::DemandDateIs,
                              matrix_condition::ExecutionDateInRange, matrix_condition::ExecutionDateIs,
                              matrix_condition::QuantityInRange, matrix_condition::QuantityIs,
                              matrix_condition::AttributeInRange, matrix_condition::AttributeIs>;
    Kind kind;

    // The attribute an AttributeInRange or AttributeIs condition reads; nothing for the others.
    const std::string* attribute() const noexcept;
    // The prefetch slot of an attribute condition (kUnassignedSlot for the others).
    AttributeSlot slot() const noexcept;
};

// Payloads of the matrix row cells.
namespace matrix_cell {
struct Condition {
    MatrixCondition condition;
};
struct Variable {  // set over the environment of the row's formula
    VariableName name;
    double value;
};
struct Default {  // used only where the environment lacks the name
    VariableName name;
    double value;
};
}  // namespace matrix_cell

struct MatrixCell {
    using Kind = std::variant<matrix_cell::Condition, matrix_cell::Variable, matrix_cell::Default>;
    Kind kind;

    static MatrixCell Condition(MatrixCondition c) { return {matrix_cell::Condition{std::move(c)}}; }
    static MatrixCell Variable(std::string name, double value) {
        return {matrix_cell::Variable{VariableName(std::move(name)), value}};
    }
    static MatrixCell Default(std::string name, double value) {
        return {matrix_cell::Default{VariableName(std::move(name)), value}};
    }
};

}  // namespace quorrindel

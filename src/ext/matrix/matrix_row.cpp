/*
 * Binds the Python class MatrixRow, which gathers the conditions, variables and defaults of one
 * pricing-matrix row. Each add_condition_* method names an engine condition type and the
 * Python-side types of its fields, and append_condition does the work. add_variable and
 * add_default share add_named_value and pass a pointer to the target list. cells() later flattens
 * the three lists into engine cells, which MatrixProcedure.add_row copies out.
 */
#include "ext/matrix/matrix_row.hpp"

#include <cstddef>
#include <utility>

#include "ext/values.hpp"

namespace quorrindel::ext {

std::vector<MatrixCell> MatrixRowRecord::cells() const {
    std::vector<MatrixCell> out;
    // The total is reserved once. For example, 2 conditions, 1 variable and no defaults give 3
    // cells, with the conditions at indexes 0 and 1.
    out.reserve(conditions.size() + variables.size() + defaults.size());
    for (const auto& condition : conditions) out.push_back(MatrixCell::Condition(condition));
    // Variables always come after every condition, however the add_* calls were interleaved on the
    // Python side.
    for (const auto& [name, value] : variables) out.push_back(MatrixCell::Variable(name, value));
    for (const auto& [name, value] : defaults) out.push_back(MatrixCell::Default(name, value));
    return out;
}

namespace {

using Self = Instance<MatrixRowRecord>;
namespace mc = matrix_condition;

Ref construct(PyTypeObject* type, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "__new__");
    Arguments args(sig, call);
    // A new row starts with three empty lists, and a row never filled gives an empty cell vector.
    return new_instance(type, MatrixRowRecord{});
}

// Each method: match, borrow exclusively, convert every argument in parameter order, and only then
// append one entry, so a failed conversion leaves the row as it was.

template <class Condition, class... Fields, std::size_t... I>
Condition convert_condition(const Arguments<sizeof...(Fields)>& args, std::index_sequence<I...>) {
    // Braced initialisation converts the arguments in order.
    return Condition{args.template get<Fields>(I)...};
}

// Appends the condition built from the arguments, converted as `Fields`, in order.
template <class Condition, class... Fields>
Ref append_condition(Self& self, const CallArgs& call, const Signature<sizeof...(Fields)>& sig) {
    // Matching against sig comes before the exclusive borrow, and the converted condition is
    // wrapped into a MatrixCondition by the braces on the push. That push is the only change made
    // to the row.
    Arguments<sizeof...(Fields)> args(sig, call);
    auto row = self.borrow_mut();
    auto condition = convert_condition<Condition, Fields...>(args, std::index_sequence_for<Fields...>{});
    row->conditions.push_back({std::move(condition)});
    return none();
}

Ref add_condition_demand_date_in_range(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "add_condition_demand_date_in_range", {"start", "end"});
    // Demand-date and start-date conditions differ only in engine type: DemandDateInRange here,
    // ExecutionDateInRange for the start-date variant.
    return append_condition<mc::DemandDateInRange, BareDateTime, BareDateTime>(self, call, sig);
}

Ref add_condition_demand_date_is(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "add_condition_demand_date_is", {"date"});
    return append_condition<mc::DemandDateIs, BareDateTime>(self, call, sig);
}

Ref add_condition_start_date_in_range(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "add_condition_start_date_in_range", {"start", "end"});
    return append_condition<mc::ExecutionDateInRange, BareDateTime, BareDateTime>(self, call, sig);
}

Ref add_condition_start_date_is(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "add_condition_start_date_is", {"date"});
    return append_condition<mc::ExecutionDateIs, BareDateTime>(self, call, sig);
}

Ref add_condition_quantity_in_range(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "add_condition_quantity_in_range", {"min", "max"});
    // The bounds are converted as doubles and stored in the order min, then max, as given.
    return append_condition<mc::QuantityInRange, double, double>(self, call, sig);
}

Ref add_condition_quantity_is(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "add_condition_quantity_is", {"quantity"});
    return append_condition<mc::QuantityIs, double>(self, call, sig);
}

Ref add_condition_attr_in_range(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "add_condition_attr_in_range", {"attr", "lower", "upper"});
    // The attribute name is converted as a string, while both bounds go through the TypedValue
    // conversion from ext/values.hpp rather than a fixed numeric type.
    return append_condition<mc::AttributeInRange, std::string, TypedValue, TypedValue>(self, call, sig);
}

Ref add_condition_attr_is(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "add_condition_attr_is", {"attr", "value"});
    return append_condition<mc::AttributeIs, std::string, TypedValue>(self, call, sig);
}

// A (name, value) pair for the variables or the defaults of the row.
template <auto List>
Ref add_named_value(Self& self, const CallArgs& call, const Signature<2>& sig) {
    // List is a pointer to a vector member of MatrixRowRecord, so one body serves both variables
    // and defaults. The name is converted before the value.
    Arguments<2> args(sig, call);
    auto row = self.borrow_mut();
    auto variable = args.get<std::string>(0);
    // Duplicate names are not merged: emplace_back adds a second pair, and both reach cells() in
    // call order.
    const auto value = args.get<double>(1);
    ((*row).*List).emplace_back(std::move(variable), value);
    return none();
}

Ref add_variable(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "add_variable", {"variable", "value"});
    // This shares its body with add_default; only the target list differs.
    return add_named_value<&MatrixRowRecord::variables>(self, call, sig);
}

Ref add_default(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixRow", "add_default", {"variable", "value"});
    return add_named_value<&MatrixRowRecord::defaults>(self, call, sig);
}

// Each entry pairs a handler with its Python name and its text signature, and the empty entry ends
// the table.
PyMethodDef methods[] = {
    method<add_condition_demand_date_in_range>(
        "add_condition_demand_date_in_range",
        "add_condition_demand_date_in_range($self, start, end)\n--\n\n"
        "Add a condition checking the demand's date is in the range `start`,\n"
        "`end` (excluding `end`)."),
    method<add_condition_demand_date_is>(
        "add_condition_demand_date_is",
        "add_condition_demand_date_is($self, date)\n--\n\n"
        "Add a condition checking the demand's date is exactly a given value."),
    method<add_condition_start_date_in_range>(
        "add_condition_start_date_in_range",
        "add_condition_start_date_in_range($self, start, end)\n--\n\n"
        "Add a condition checking the commodities's date are all in the range\n"
        "`start`, `end` (excluding `end`)."),
    method<add_condition_start_date_is>(
        "add_condition_start_date_is",
        "add_condition_start_date_is($self, date)\n--\n\n"
        "Add a condition checking the commodities's date are all the given\n"
        "value."),
    method<add_condition_quantity_in_range>(
        "add_condition_quantity_in_range",
        "add_condition_quantity_in_range($self, min, max)\n--\n\n"
        "Add a condition checking the requests' quantities are all in the range\n"
        "`min`, `max` (excluding `max`)."),
    method<add_condition_quantity_is>(
        "add_condition_quantity_is",
        "add_condition_quantity_is($self, quantity)\n--\n\n"
        "Add a condition checking the requests' quantities are all the given\n"
        "value."),
    method<add_condition_attr_in_range>(
        "add_condition_attr_in_range",
        "add_condition_attr_in_range($self, attr, lower, upper)\n--\n\n"
        "Add a condition checking that the attribute named `attr` has a value\n"
        "in the range `lower`, `upper` (excluded) for all the commodities in the\n"
        "demand."),
    method<add_condition_attr_is>(
        "add_condition_attr_is",
        "add_condition_attr_is($self, attr, value)\n--\n\n"
        "Add a condition checking that the attribute named `attr` has the given\n"
        "value for all the commodities in the demand."),
    method<add_variable>(
        "add_variable",
        "add_variable($self, variable, value)\n--\n\n"
        "Set the value of the given variable.  This overrides the value of the\n"
        "variable.  The scope of this binding is just the row."),
    method<add_default>(
        "add_default",
        "add_default($self, variable, value)\n--\n\n"
        "Set the default value of the given variable.  This doesn't overrides\n"
        "the value of the variable, only sets the default. The scope of this\n"
        "default is just the row."),
    {},
};

}  // namespace

// Only a constructor and the method table are registered; the class has no comparison or repr
// slot.
ClassSpec PyClass<MatrixRowRecord>::spec() {
    return {.doc = "MatrixRow()\n--\n\n"
                   "The row of conditions, variables and defaults.\n",
            .constructor = new_slot<construct>,
            .methods = methods};
}

}  // namespace quorrindel::ext

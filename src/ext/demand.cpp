/*
 * Defines the UnitaryDemand and NullDemand classes. Constructors match their arguments through
 * signature and Arguments, then wrap the built record with new_instance on the requested type.
 * Methods borrow the instance, read the shared const demand in place, and return new objects
 * rather than changing it. The spec functions hand the static method and property tables to class
 * creation.
 */
#include "ext/demand.hpp"

#include <string>
#include <utility>

#include "ext/values.hpp"

namespace quorrindel::ext {

namespace {

Ref construct(PyTypeObject* type, const CallArgs& call) {
    // The list fixes the positional order, and the index given to get follows it: 0 date, 1
    // quantity, 2 start_date, 3 attrs.
    static constexpr auto sig = signature("UnitaryDemand", "__new__", {"date", "quantity", "start_date", "attrs"});
    Arguments args(sig, call);
    const auto date = args.get<BareDateTime>(0);
    const auto quantity = args.get<double>(1);
    const auto start_date = args.get<BareDateTime>(2);
    auto attrs = args.get<DictItems<std::string, TypedValue>>(3);
    // The demand is built once and shared as const, so replace_attr later builds a new demand
    // rather than altering this one.
    return new_instance(type, UnitaryDemandRecord{std::make_shared<const quorrindel::UnitaryDemand>(
                                  date, quantity, start_date, AttributeMap(std::move(attrs.items)))});
}

// The class argument is unused: the result is a UnitaryDemand built through demand_into_pyobject
// around a default-constructed demand.
Ref default_demand(PyTypeObject*) { return demand_into_pyobject(std::make_shared<const quorrindel::UnitaryDemand>()); }

Ref attr(Instance<UnitaryDemandRecord>& self, const CallArgs& call) {
    static constexpr auto sig = signature("UnitaryDemand", "attr", {"attr"});
    Arguments args(sig, call);
    // The borrow keeps the instance, and so its shared demand, alive while the found pointer is
    // converted.
    auto record = self.borrow();
    // Read in place rather than through the argument list: no copy, and a failure carries no note.
    const TypedValue* value = record->demand->find_attr(convert_str_view(args.value(0)));
    // An attribute that is not present yields None, not an error.
    return value != nullptr ? to_python(*value) : none();
}

Ref replace_attr(Instance<UnitaryDemandRecord>& self, const CallArgs& call) {
    static constexpr auto sig = signature("UnitaryDemand", "replace_attr", {"attr", "value"});
    Arguments args(sig, call);
    auto record = self.borrow();
    auto name = args.get<std::string>(0);
    auto value = args.get<TypedValue>(1);
    // replace_attr on the const demand yields a new demand, so the original object stays unchanged
    // and a new UnitaryDemand is returned.
    return demand_into_pyobject(
        std::make_shared<const quorrindel::UnitaryDemand>(record->demand->replace_attr(std::move(name), std::move(value))));
}

Ref date(Instance<UnitaryDemandRecord>& self) { return to_python(self.borrow()->demand->date()); }

// Each docstring begins with a text signature ended by "--", and the zeroed entry ends the table
// as ClassSpec requires.
PyMethodDef methods[] = {
    class_method<default_demand>("default", "default($cls)\n--\n\n"),
    method<attr>("attr", "attr($self, attr)\n--\n\n"),
    method<replace_attr>("replace_attr", "replace_attr($self, attr, value)\n--\n\n"),
    {},
};

PyGetSetDef properties[] = {property<date>("date"), {}};

Ref construct_null(PyTypeObject* type, const CallArgs& call) {
    static constexpr auto sig = signature("NullDemand", "__new__");
    // The empty signature is still matched, so any arguments given go through the same matching as
    // other constructors.
    Arguments args(sig, call);
    return new_instance(type, NullDemandRecord{});
}

}  // namespace

Ref demand_into_pyobject(DemandPtr demand) { return into_pyobject(UnitaryDemandRecord{std::move(demand)}); }

ClassSpec PyClass<UnitaryDemandRecord>::spec() {
    return {.doc = "UnitaryDemand(date, quantity, start_date, attrs)\n--\n\n",
            .constructor = new_slot<construct>,
            .methods = methods,
            .properties = properties};
}

// NullDemand declares only a doc and a constructor: no methods or properties, and it is not
// subclassable.
ClassSpec PyClass<NullDemandRecord>::spec() {
    return {.doc = "NullDemand()\n--\n\n"
                   "The null demand.\n\n"
                   "This demand doesn't implement any of the replace methods.  It mostly\n"
                   "serves to test procedures which are invariant to the demand.",
            .constructor = new_slot<construct_null>};
}

}  // namespace quorrindel::ext

/*
 * Binds the Python class PriceWrapper, which holds one Python object and exposes it through a
 * value property, a repr and equality. Every read goes through wrapped, so a null stored reference
 * appears as None. The traverse and clear slots let the garbage collector visit and drop the held
 * object.
 */
#include "ext/price_wrapper.hpp"

#include <string>

#include "ext/comparison.hpp"

namespace quorrindel::ext {

namespace {

// A null stored reference is replaced by None, so each caller receives an object.
Ref wrapped(const PriceWrapperRecord& record) { return record.value ? record.value : none(); }

Ref construct(PyTypeObject* type, const CallArgs& call) {
    static constexpr auto sig = signature("PriceWrapper", "__new__", {"value"});
    Arguments args(sig, call);
    // Any object is stored as given.
    return new_instance(type, PriceWrapperRecord{args.get<Ref>(0)});
}

Ref value(Instance<PriceWrapperRecord>& self) { return wrapped(*self.borrow()); }

Ref repr(Instance<PriceWrapperRecord>& self) {
    auto record = self.borrow();
    const Ref value = wrapped(*record);
    // The inner repr may run Python code and raise, and check turns a failure into the exception
    // here. For example, wrapping 1.5 gives "PriceWrapper(1.5)".
    const Ref inner = check(PyObject_Repr(value.get()));
    return new_str("PriceWrapper(" + utf8_lossy(inner.get()) + ")");
}

Ref compare(Instance<PriceWrapperRecord>& self, PyObject* other, int op) {
    // The plain operator, then its truth: no shortcut for one and the same object (a NaN is unequal to
    // itself), and != is asked as such rather than negated.
    return compare_equality(self, other, op, [](const PriceWrapperRecord& a, const PriceWrapperRecord& b, int op) {
        const Ref left = wrapped(a);
        const Ref right = wrapped(b);
        const Ref result = check(PyObject_RichCompare(left.get(), right.get(), op));
        // The rich comparison result is reduced by its truth value, so a non-bool result counts
        // through its own truth test. An error raised there propagates.
        return boolean(check_status(PyObject_IsTrue(result.get())) != 0);
    });
}

PyGetSetDef properties[] = {
    property<value>("value", "The wrapped price (a float) or the `Undefined` sentinel."),
    {},
};

}  // namespace

ClassSpec PyClass<PriceWrapperRecord>::spec() {
    return {.doc = "PriceWrapper(value)\n--\n\n"
                   "Marks the cells that represent prices in a price table.\n\n"
                   "This is the standard wrapper for the price class of the package's table generation: the\n"
                   "cells that hold a price are wrapped in it, so that consumers can tell them from attribute\n"
                   "values with an instance check against `PriceWrapper`. The wrapped value is a float price\n"
                   "or the package's `Undefined` sentinel.\n\n"
                   ".. versionadded:: 0.50.0",
            .constructor = new_slot<construct>,
            .properties = properties,
            .richcompare = richcompare_slot<compare>,
            .repr = unary_slot<repr>,
            .traverse = traverse_slot<PriceWrapperRecord>,
            .clear = clear_slot<PriceWrapperRecord>};
}

}  // namespace quorrindel::ext

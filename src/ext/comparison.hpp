#pragma once

// Pieces shared by the rich comparisons of the module's classes, which define == and != only.

#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

inline Ref not_implemented() { return Ref::incref(Py_NotImplemented); }
inline Ref boolean(bool value) { return Ref::incref(value ? Py_True : Py_False); }

// TypeError "Invalid cmp operator Lt" (Le, Gt, Ge) for an ordering; NotImplemented for a code that is
// no comparison at all.
inline Ref refuse_ordering(int op) {
    switch (op) {
        case Py_LT: raise(PyExc_TypeError, "Invalid cmp operator Lt");
        case Py_LE: raise(PyExc_TypeError, "Invalid cmp operator Le");
        case Py_GT: raise(PyExc_TypeError, "Invalid cmp operator Gt");
        case Py_GE: raise(PyExc_TypeError, "Invalid cmp operator Ge");
        default: return not_implemented();
    }
}

// The rich comparison of a class with == and != only. Both records are borrowed first; an object of
// another class gets NotImplemented, an ordering TypeError; `equal(a, b, op)` answers Py_EQ or Py_NE.
template <class T, class Equal>
Ref compare_equality(Instance<T>& self, PyObject* other, int op, Equal&& equal) {
    auto record = self.borrow();
    if (!is_instance<T>(other)) return not_implemented();
    auto that = Instance<T>::from(other)->borrow();
    if (op != Py_EQ && op != Py_NE) return refuse_ordering(op);
    return equal(*record, *that, op);
}

}  // namespace quorrindel::ext

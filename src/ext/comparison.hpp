#pragma once

// Pieces shared by the rich comparisons of the module's classes, which define == and != only.

#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

inline Ref not_implemented() { return Ref::borrow(Py_NotImplemented); }
inline Ref boolean(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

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

}  // namespace quorrindel::ext

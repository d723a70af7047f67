#pragma once

// Building the tuples and lists that table methods return.

#include <cstddef>

#include "ext/binding/python.hpp"

namespace quorrindel::ext {

// A new list of `count` items, item i being make(i) (a Ref, stolen into its slot).
template <class Make>
Ref list_of(std::size_t count, Make&& make) {
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(count)));
    for (std::size_t i = 0; i < count; ++i) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), make(i).release());
    return list;
}

// A new tuple of the given items, each stolen into its slot.
template <class... Items>
Ref tuple_of(Items... items) {
    Ref tuple = check(PyTuple_New(sizeof...(Items)));
    Py_ssize_t i = 0;
    (PyTuple_SET_ITEM(tuple.get(), i++, items.release()), ...);
    return tuple;
}

inline Ref py_bool(bool value) { return Ref::incref(value ? Py_True : Py_False); }
inline Ref py_size(std::size_t value) { return check(PyLong_FromSize_t(value)); }

}  // namespace quorrindel::ext

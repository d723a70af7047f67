#pragma once

// Adding the classes and functions of the module during its execution step.

#include "ext/binding/python.hpp"
#include "ext/binding/type_object.hpp"

namespace quorrindel::ext {

// Makes what every call may need and cannot safely make on demand. The execution step runs it first.
void prepare_process();

// Appends `name` to the module's `__all__` (created empty when missing), then sets the attribute.
void add_to_module(PyObject* module, const char* name, Ref value);

// Adds a built-in function bound to the module, reporting the module's own __name__ as __module__.
// `definition` must be static.
void add_function(PyObject* module, PyMethodDef* definition);

// Creates (first time) the class of T and adds it under its class name.
template <HasPyClass T>
void register_class(PyObject* module) {
    PyTypeObject* type = type_object_or_error<T>();
    add_to_module(module, short_class_name(PyClass<T>::name), Ref::incref(reinterpret_cast<PyObject*>(type)));
}

}  // namespace quorrindel::ext

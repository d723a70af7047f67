#pragma once

// Type objects of the module's classes: heap types created on first use and kept for the process.

#include "core/fault.hpp"
#include "ext/binding/guard.hpp"
#include "ext/binding/instance.hpp"
#include "ext/binding/python.hpp"

namespace quorrindel::ext {

// What a class declares. Every class is a heap type "quorrindel.<Name>" over `object`, without
// instance dictionary or weak references; freeing an instance drops its record. A class whose
// records hold arbitrary Python objects may take part in garbage collection by giving `traverse`
// and `clear` (see GcRefs below); its frees then go through the interpreter's trashcan, so a long
// chain of nested instances is freed without deep recursion. Arrays given here must be static (the
// type object keeps pointing at them).
struct ClassSpec {
    // "Name(a, b)\n--\n\n" followed by the docstring text; the interpreter splits it into
    // __text_signature__ and __doc__.
    const char* doc = nullptr;
    newfunc constructor = nullptr;        // new_slot<...>; null together with `instantiable = false`
    PyMethodDef* methods = nullptr;       // terminated by a zeroed entry
    PyGetSetDef* properties = nullptr;    // terminated by a zeroed entry
    richcmpfunc richcompare = nullptr;    // a class with a comparison and no hash is unhashable
    reprfunc repr = nullptr;
    getiterfunc iter = nullptr;
    iternextfunc iternext = nullptr;
    traverseproc traverse = nullptr;      // both or neither: the class is then collected
    inquiry clear = nullptr;
    bool subclassable = false;
    bool instantiable = true;             // false: calling the class is the interpreter's TypeError
};

// Creates the type object; nullptr with the Python error set on failure.
PyTypeObject* create_type(const char* full_name, int basic_size, const ClassSpec& spec, destructor dealloc);

// Faults with "failed to create type object for `{name}`".
[[noreturn]] void type_creation_fault(const char* name, std::source_location where = std::source_location::current());

namespace detail {

template <class T>
PyTypeObject*& cached_type() {
    static PyTypeObject* type = nullptr;
    return type;
}

template <class T>
void drop_instance(PyObject* object) noexcept {
    PyTypeObject* type = Py_TYPE(object);
    try {
        Instance<T>::from(object)->record().~T();
    } catch (...) {
        set_error_from_current_exception();
        write_unraisable(object);
    }
    type->tp_free(object);
    Py_DECREF(type);
}

}  // namespace detail

// Frees an instance: drops the record (an error on the way goes to the unraisable hook with the
// instance as context), frees the memory, releases the type.
template <class T>
void dealloc_instance(PyObject* object) noexcept {
    if (!PyType_IS_GC(detail::cached_type<T>())) {
        detail::drop_instance<T>(object);
        return;
    }
    // The trashcan wants the object untracked; past a nesting limit it defers the free.
    PyObject_GC_UnTrack(object);
    Py_TRASHCAN_BEGIN(object, dealloc_instance<T>)
    detail::drop_instance<T>(object);
    Py_TRASHCAN_END
}

// Slots of a collected class. Its record lists its Python references through a specialisation
//   template <> struct GcRefs<Record> {
//       static void visit(const Record& r, auto&& visit);   // visit(PyObject*) for each (null allowed)
//       static void clear(Record& r);                        // drops them
//   };
// and the class declares ClassSpec{..., .traverse = traverse_slot<Record>, .clear = clear_slot<Record>}.
template <class T>
struct GcRefs;

template <class T>
int traverse_slot(PyObject* object, visitproc visit, void* arg) {
    // A heap type's instances keep their type alive.
    Py_VISIT(Py_TYPE(object));
    int status = 0;
    GcRefs<T>::visit(Instance<T>::from(object)->record(), [&](PyObject* ref) {
        if (status == 0 && ref != nullptr) status = visit(ref, arg);
    });
    return status;
}

template <class T>
int clear_slot(PyObject* object) {
    GcRefs<T>::clear(Instance<T>::from(object)->record());
    return 0;
}

// For registration: a failure to create the type leaves the Python error set and throws PythonError.
template <HasPyClass T>
PyTypeObject* type_object_or_error() {
    PyTypeObject*& cached = detail::cached_type<T>();
    if (cached == nullptr) {
        cached = create_type(PyClass<T>::name, static_cast<int>(sizeof(Instance<T>)), PyClass<T>::spec(),
                             &dealloc_instance<T>);
        if (cached == nullptr) throw_python_error();
    }
    return cached;
}

// Everywhere else: a failure to create the type goes to the unraisable hook, then faults.
template <HasPyClass T>
PyTypeObject* type_object() {
    PyTypeObject*& cached = detail::cached_type<T>();
    if (cached != nullptr) return cached;
    try {
        return type_object_or_error<T>();
    } catch (const PythonError&) {
        write_unraisable(nullptr);
        type_creation_fault(short_class_name(PyClass<T>::name));
    }
}

// A new instance of T's own class around `record` (the counterpart of a constructor for code that
// hands records to Python, such as a copy method).
template <HasPyClass T>
Ref into_pyobject(T record) {
    return new_instance<T>(type_object<T>(), std::move(record));
}

template <HasPyClass T>
bool is_instance(PyObject* object) {
    return PyObject_TypeCheck(object, type_object<T>()) != 0;
}

}  // namespace quorrindel::ext

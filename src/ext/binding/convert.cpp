/*
 * Implements the non-template conversions that Convert<T> dispatches to. Each takes a borrowed
 * object and returns the C++ value; on failure it leaves a Python error set and throws PythonError
 * through throw_python_error, raise or raise_not_instance. Integers go through PyNumber_Index
 * first, so objects with __index__ are accepted. Sequences, dicts and tuples are only checked
 * here; their items are converted by the templates.
 */
#include "ext/binding/convert.hpp"

#include <algorithm>

namespace quorrindel::ext {

namespace {

// numpy's boolean scalar type, recognised by name without importing numpy.
bool is_numpy_bool(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    static InternedName module_name("__module__");
    PyObject* attribute = module_name.get_or_null();
    // If the interned name could not be made, the type counts as not numpy's. Any failure to read
    // `__module__` or the type name is cleared, so this check never leaves an error set.
    Ref module = attribute ? Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), attribute)) : Ref();
    if (!module) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    Ref name = Ref::steal(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
           PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

}  // namespace

std::uint64_t convert_u64(PyObject* object) {
    Ref index = check(PyNumber_Index(object));
    // PyNumber_Index turns True into 1, and this call raises OverflowError below 0 or above
    // 2^64-1. Because 2^64-1 is also returned as the error marker, only a set error means failure.
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_python_error();
    return value;
}

std::uint8_t convert_u8(PyObject* object) {
    Ref index = check(PyNumber_Index(object));
    // Read as signed so that -1 is an ordinary value: -3 and 256 both pass this call, then fail
    // the range check below with OverflowError.
    const long long value = PyLong_AsLongLong(index.get());
    if (value == -1 && PyErr_Occurred()) throw_python_error();
    if (value < 0 || value > 255) raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<std::uint8_t>(value);
}

double convert_f64(PyObject* object) {
    // Accepts float, __float__ and __index__. Since -1.0 is a valid result, only a set error
    // counts as failure.
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) throw_python_error();
    return value;
}

bool convert_flag(PyObject* object) {
    // Only the two singletons pass here; an int such as 1 is rejected with TypeError unless its
    // type is numpy's bool.
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    if (is_numpy_bool(object)) {
        PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
        if (number == nullptr || number->nb_bool == nullptr) {
            raise(PyExc_TypeError,
                  "object of type '" + type_qualname(object) + "' does not define a '__bool__' conversion");
        }
        // nb_bool returns -1 with an error set, or 0 or 1.
        const int truth = number->nb_bool(object);
        if (truth < 0) throw_python_error();
        return truth != 0;
    }
    raise_not_instance(object, "bool");
}

std::string_view convert_str_view(PyObject* object) {
    if (!PyUnicode_Check(object)) raise_not_instance(object, "str");
    Py_ssize_t size = 0;
    // The UTF-8 buffer is cached on the str object, which is why the view lives as long as
    // `object`. Passing the size keeps embedded U+0000. This fails, for example, on lone
    // surrogates.
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) throw_python_error();
    return {utf8, static_cast<std::size_t>(size)};
}

std::string convert_str(PyObject* object) { return std::string(convert_str_view(object)); }

std::size_t check_sequence(PyObject* object) {
    // str passes PySequence_Check, so it has to be rejected first.
    if (PyUnicode_Check(object)) raise(PyExc_TypeError, "a 'str' object cannot be taken as a sequence of items");
    if (!PySequence_Check(object)) raise_not_instance(object, "Sequence");
    const Py_ssize_t length = PySequence_Size(object);
    if (length < 0) {
        discard_error();  // only a hint: an ordinary failure counts as 0
        return 0;
    }
    // A sequence reporting a million items reserves only 4096.
    return std::min(static_cast<std::size_t>(length), kMaxReservedItems);
}

void check_dict(PyObject* object) {
    if (!PyDict_Check(object)) raise_not_instance(object, "dict");
}

void check_tuple(PyObject* object, std::size_t expected_length) {
    if (!PyTuple_Check(object)) raise_not_instance(object, "tuple");
    // PyTuple_Check accepts subclasses, and their length is checked the same way.
    const auto length = static_cast<std::size_t>(PyTuple_GET_SIZE(object));
    if (length != expected_length) {
        raise(PyExc_ValueError, "expected tuple of length " + std::to_string(expected_length) +
                                    ", but got tuple of length " + std::to_string(length));
    }
}

Ref next_item(PyObject* iterator) {
    // A null result means either the end or an error; only a set error throws. At the end the
    // empty Ref ends the reading loop in Convert<std::vector>.
    PyObject* item = PyIter_Next(iterator);
    if (item == nullptr && PyErr_Occurred()) throw_python_error();
    return Ref::steal(item);
}

}  // namespace quorrindel::ext

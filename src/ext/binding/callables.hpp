#pragma once

// Adapters from plain C++ functions to the interpreter's calling conventions. Each adapter runs the
// function inside the fault guard, so the function itself just throws (PythonError through the
// conversion and raise helpers, Fault through `fault`, std::bad_alloc, ...).
//
//   Ref fn(Instance<T>& self, const CallArgs&)   method with parameters       method<fn>("name", doc)
//   Ref fn(Instance<T>& self)                    method without parameters    method<fn>("name", doc)
//   Ref fn(PyTypeObject* cls, const CallArgs&)   class method with parameters class_method<fn>("name", doc)
//   Ref fn(PyTypeObject* cls)                    class method, no parameters  class_method<fn>("name", doc)
//   Ref fn(PyObject* module, const CallArgs&)    module function              function<fn>("name", doc)
//   Ref fn(PyTypeObject* cls, const CallArgs&)   constructor                  ClassSpec::constructor = new_slot<fn>
//   Ref fn(Instance<T>& self)                    property getter              property<fn>("name"[, doc])
//   Ref fn(Instance<T>& self, PyObject* other, int op)  rich comparison       richcompare_slot<fn>
//   Ref fn(Instance<T>& self)                    repr / __iter__ / __next__   unary_slot<fn> (an empty
//                                                Ref without an error set ends an iteration)

#include "ext/binding/arguments.hpp"
#include "ext/binding/guard.hpp"
#include "ext/binding/instance.hpp"
#include "ext/binding/python.hpp"

namespace quorrindel::ext {

namespace detail {

template <class F>
struct Callable;

template <class Self>
struct Callable<Ref (*)(Self&, const CallArgs&)> {
    using Receiver = Self;
    static constexpr bool takes_arguments = true;
};

template <class Self>
struct Callable<Ref (*)(Self&)> {
    using Receiver = Self;
    static constexpr bool takes_arguments = false;
};

template <class Self>
struct Callable<Ref (*)(Self&, PyObject*, int)> {
    using Receiver = Self;
};

template <>
struct Callable<Ref (*)(PyTypeObject*, const CallArgs&)> {
    static constexpr bool takes_arguments = true;
};

template <>
struct Callable<Ref (*)(PyTypeObject*)> {
    static constexpr bool takes_arguments = false;
};

template <auto Fn>
PyObject* fastcall_method(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    using Receiver = typename Callable<decltype(Fn)>::Receiver;
    return guard([&] { return Fn(*reinterpret_cast<Receiver*>(self), CallArgs{args, PyVectorcall_NARGS(nargsf), kwnames, nullptr}); });
}

template <auto Fn>
PyObject* noargs_method(PyObject* self, PyObject*) {
    using Receiver = typename Callable<decltype(Fn)>::Receiver;
    return guard([&] { return Fn(*reinterpret_cast<Receiver*>(self)); });
}

template <auto Fn>
PyObject* fastcall_class_method(PyObject* cls, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guard([&] {
        return Fn(reinterpret_cast<PyTypeObject*>(cls), CallArgs{args, PyVectorcall_NARGS(nargsf), kwnames, nullptr});
    });
}

template <auto Fn>
PyObject* noargs_class_method(PyObject* cls, PyObject*) {
    return guard([&] { return Fn(reinterpret_cast<PyTypeObject*>(cls)); });
}

template <auto Fn>
PyObject* fastcall_function(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guard([&] { return Fn(module, CallArgs{args, PyVectorcall_NARGS(nargsf), kwnames, nullptr}); });
}

template <auto Fn>
PyObject* getter(PyObject* self, void*) {
    using Receiver = typename Callable<decltype(Fn)>::Receiver;
    return guard([&] { return Fn(*reinterpret_cast<Receiver*>(self)); });
}

}  // namespace detail

template <auto Fn>
PyMethodDef method(const char* name, const char* doc) {
    using Traits = detail::Callable<decltype(Fn)>;
    if constexpr (Traits::takes_arguments) {
        return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::fastcall_method<Fn>)),
                METH_FASTCALL | METH_KEYWORDS, doc};
    } else {
        return {name, &detail::noargs_method<Fn>, METH_NOARGS, doc};
    }
}

template <auto Fn>
PyMethodDef class_method(const char* name, const char* doc) {
    using Traits = detail::Callable<decltype(Fn)>;
    if constexpr (Traits::takes_arguments) {
        return {name,
                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::fastcall_class_method<Fn>)),
                METH_CLASS | METH_FASTCALL | METH_KEYWORDS, doc};
    } else {
        return {name, &detail::noargs_class_method<Fn>, METH_CLASS | METH_NOARGS, doc};
    }
}

template <Ref (*Fn)(PyObject*, const CallArgs&)>
PyMethodDef function(const char* name, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::fastcall_function<Fn>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

// A read-only property, without docstring unless one is given.
template <auto Fn>
PyGetSetDef property(const char* name, const char* doc = nullptr) {
    return {name, &detail::getter<Fn>, nullptr, doc, nullptr};
}

template <Ref (*Fn)(PyTypeObject*, const CallArgs&)>
PyObject* new_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        return Fn(type, CallArgs{reinterpret_cast<PyTupleObject*>(args)->ob_item, PyTuple_GET_SIZE(args), nullptr, kwargs});
    });
}

template <auto Fn>
PyObject* richcompare_slot(PyObject* self, PyObject* other, int op) {
    using Receiver = typename detail::Callable<decltype(Fn)>::Receiver;
    return guard([&] { return Fn(*reinterpret_cast<Receiver*>(self), other, op); });
}

template <auto Fn>
PyObject* unary_slot(PyObject* self) {
    using Receiver = typename detail::Callable<decltype(Fn)>::Receiver;
    return guard([&] { return Fn(*reinterpret_cast<Receiver*>(self)); });
}

}  // namespace quorrindel::ext

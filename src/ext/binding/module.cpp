#include "ext/binding/module.hpp"

#include "core/fault.hpp"
#include "ext/binding/borrows.hpp"
#include "ext/binding/errors.hpp"

namespace quorrindel::ext {

namespace {

Ref all_list(PyObject* module) {
    static InternedName all_name("__all__");
    Ref all = Ref::steal(PyObject_GetAttr(module, all_name.get()));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_python_error();
        PyErr_Clear();
        all = check(PyList_New(0));
        check_status(PyObject_SetAttr(module, all_name.get(), all.get()));
    }
    if (!PyList_Check(all.get())) raise_not_instance(all.get(), "list");
    return all;
}

}  // namespace

void prepare_process() {
    // A fault raised near the recursion limit could not create the class it is raised as.
    create_native_fault_type();
    drop_borrows_of_other_threads_after_fork();
}

void add_to_module(PyObject* module, const char* name, Ref value) {
    Ref all = all_list(module);
    Ref text = check(PyUnicode_FromString(name));
    // The pending error stays set: the fault keeps it as its context.
    if (PyList_Append(all.get(), text.get()) != 0) fault(std::string("could not append ") + name + " to __all__");
    check_status(PyObject_SetAttrString(module, name, value.get()));
}

void add_function(PyObject* module, PyMethodDef* definition) {
    Ref module_name = check(PyModule_GetNameObject(module));
    Ref function = check(PyCFunction_NewEx(definition, module, module_name.get()));
    add_to_module(module, definition->ml_name, std::move(function));
}

}  // namespace quorrindel::ext

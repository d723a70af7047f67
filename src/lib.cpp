#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int execute_module(PyObject* /*module*/) { return 0; }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execute_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_lowlevel",
    "Native runtime that computes price tables fast.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__lowlevel() { return PyModuleDef_Init(&module_definition); }

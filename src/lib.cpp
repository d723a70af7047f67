/*
 * Builds the `_lowlevel` extension module with multi-phase initialisation. PyInit__lowlevel only
 * hands the definition to the interpreter. The interpreter then runs the single Py_mod_exec slot,
 * execute_module, on the new module object. That slot prepares the process, registers eight
 * classes and then adds one function, all inside guard_status, whose int result is what the slot
 * returns to the interpreter.
 */
#include "ext/binding/binding.hpp"
#include "ext/demand.hpp"
#include "ext/external_object.hpp"
#include "ext/floats.hpp"
#include "ext/matrix/matrix_procedure.hpp"
#include "ext/matrix/matrix_row.hpp"
#include "ext/price_wrapper.hpp"
#include "ext/program.hpp"
#include "ext/tables/table_spec.hpp"

namespace {

using namespace quorrindel::ext;

// Registers the classes, then the function, in this fixed order (it is also the order of __all__).
// The first failure fails the import with its exception.
int execute_module(PyObject* module) {
    return guard_status([&] {
        // Runs before the first class is registered and inside the same guard, so a failure here
        // also fails the import.
        prepare_process();
        register_class<ProgramRecord>(module);
        register_class<NullDemandRecord>(module);
        register_class<ExternalObjectRecord>(module);
        register_class<PriceWrapperRecord>(module);
        register_class<UnitaryDemandRecord>(module);
        register_class<MatrixProcedureRecord>(module);
        register_class<MatrixRowRecord>(module);
        register_class<TableSpecRecord>(module);
        add_function(module, float_round_definition());
    });
}

// CPython reads slots until the {0, nullptr} entry, so that terminator must stay last; only an
// exec slot is given.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execute_module)},
    {0, nullptr},
};

// m_size is 0 (no per-module state) and m_methods is nullptr, so float_round is added by the exec
// slot, not through a method table.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_lowlevel",
    "Native runtime that computes price tables fast.\n\n"
    "It offers a simple interface to price several demands in a row: pricing very many demands is the\n"
    "costly step of computing a price table.\n\n"
    "Creating the demands stays with the Python side.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// PyModuleDef_Init creates no module; it returns the initialised definition, which tells the
// interpreter to use the slots.
PyMODINIT_FUNC PyInit__lowlevel() { return PyModuleDef_Init(&module_definition); }

/*
 * Builds a heap type from a ClassSpec. Each non-null member becomes a type slot, and the two
 * booleans plus the presence of traverse become type flags. The zero-terminated slot array then
 * goes to PyType_FromSpec, and a null result is returned with the Python error left set.
 */
#include "ext/binding/type_object.hpp"

#include <string>
#include <vector>

namespace quorrindel::ext {

PyTypeObject* create_type(const char* full_name, int basic_size, const ClassSpec& spec, destructor dealloc) {
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    if (spec.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    if (spec.constructor != nullptr) slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.constructor)});
    if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.properties != nullptr) slots.push_back({Py_tp_getset, spec.properties});
    if (spec.richcompare != nullptr) slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(spec.richcompare)});
    if (spec.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
    if (spec.iter != nullptr) slots.push_back({Py_tp_iter, reinterpret_cast<void*>(spec.iter)});
    if (spec.iternext != nullptr) slots.push_back({Py_tp_iternext, reinterpret_cast<void*>(spec.iternext)});
    if (spec.traverse != nullptr) slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(spec.traverse)});
    if (spec.clear != nullptr) slots.push_back({Py_tp_clear, reinterpret_cast<void*>(spec.clear)});
    // The zeroed slot ends the array; the interpreter reads slots up to it.
    slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT;
    if (spec.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    if (!spec.instantiable) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    // Only traverse decides collection, and clear is added solely when given, so a spec must
    // supply both together.
    if (spec.traverse != nullptr) flags |= Py_TPFLAGS_HAVE_GC;

    // basic_size is the caller's sizeof(Instance<T>), and itemsize 0 marks fixed-size instances.
    PyType_Spec type_spec{full_name, basic_size, 0, flags, slots.data()};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

// Reached after the creation error has gone to the unraisable hook; the fault carries only the
// class name.
void type_creation_fault(const char* name, std::source_location where) {
    fault("failed to create type object for `" + std::string(name) + "`", where);
}

}  // namespace quorrindel::ext

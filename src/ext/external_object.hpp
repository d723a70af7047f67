#pragma once

// The Python class ExternalObject over the engine's ExternalObject record: a name and an unsigned 64-bit
// id. The only subclassable class of the module. `Convert<ExternalObjectRecord>` (an instance of the
// class or of a subclass, its record copied) and `into_pyobject(record)` (a new plain ExternalObject)
// come with the binding layer.

#include "core/types.hpp"
#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

using ExternalObjectRecord = quorrindel::ExternalObject;

template <>
struct PyClass<ExternalObjectRecord> {
    static constexpr const char* name = "quorrindel.ExternalObject";
    static ClassSpec spec();
};

// Reads `(name, id)`: TypeError "Expected a tuple with exactly two items" for a non-tuple, ValueError
// with the same text for another length, then the errors of the str and u64 conversions unchanged.
ExternalObjectRecord external_object_from_tuple(PyObject* object);

}  // namespace quorrindel::ext

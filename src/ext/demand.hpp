#pragma once

// The Python classes UnitaryDemand and NullDemand.
//
// A UnitaryDemand instance holds its record behind a shared pointer to const: the record never changes
// once built, so code that prices demands shares it instead of copying it.
//
//   auto demand = args.get<Shared<UnitaryDemandRecord>>(i);   // read in place for the whole call:
//   vm.execute(*demand->demand, ...);                          //   (*demand->demand) is the record
//   auto records = args.get<std::vector<DemandPtr>>(i);        // a batch: one shared reference each
//   DemandPtr one = demand_record_of(object);                  // the same for one object
//
// Anything but a UnitaryDemand is refused with "'X' object is not an instance of 'UnitaryDemand'" (or
// "'None' is not an instance of 'UnitaryDemand'").

#include <memory>

#include "core/demand.hpp"
#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

using DemandPtr = std::shared_ptr<const quorrindel::UnitaryDemand>;

struct UnitaryDemandRecord {
    DemandPtr demand;  // never null
};

struct NullDemandRecord {};

template <>
struct PyClass<UnitaryDemandRecord> {
    static constexpr const char* name = "quorrindel.UnitaryDemand";
    static ClassSpec spec();
};

template <>
struct PyClass<NullDemandRecord> {
    static constexpr const char* name = "quorrindel.NullDemand";
    static ClassSpec spec();
};

// A new UnitaryDemand object around `demand`.
Ref demand_into_pyobject(DemandPtr demand);

// The record of a UnitaryDemand object, shared (no copy, no allocation). The object is borrowed shared
// only while the pointer is copied.
inline DemandPtr demand_record_of(PyObject* object) { return Convert<Shared<UnitaryDemandRecord>>::from(object)->demand; }

template <>
struct Convert<DemandPtr> {
    static DemandPtr from(PyObject* object) { return demand_record_of(object); }
};

}  // namespace quorrindel::ext

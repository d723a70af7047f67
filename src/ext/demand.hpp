#pragma once

// The Python classes UnitaryDemand and NullDemand.
//
// A UnitaryDemand instance holds its record behind a shared pointer to const: the record never changes
// once built, so code that prices demands reads it in place instead of copying it.
//
//   auto demand = args.get<Shared<UnitaryDemandRecord>>(i);   // read in place for the whole call:
//   vm.execute(*demand->demand, ...);                          //   (*demand->demand) is the record
//
// A batch of demands (Program.execute_many) keeps a reference to each object and reads the records in
// place as well (DemandBatch in program_execution.cpp).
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

}  // namespace quorrindel::ext

#pragma once

// The Python class PriceWrapper: marks the cells of a price table that hold a price. It holds any Python
// object, so unlike the other classes it takes part in garbage collection.

#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

struct PriceWrapperRecord {
    Ref value;  // empty only after the collector cleared a cycle through it
};

template <>
struct PyClass<PriceWrapperRecord> {
    static constexpr const char* name = "quorrindel.PriceWrapper";
    static ClassSpec spec();
};

template <>
struct GcRefs<PriceWrapperRecord> {
    static void visit(const PriceWrapperRecord& record, auto&& visit) { visit(record.value.get()); }
    static void clear(PriceWrapperRecord& record) { Ref dropped = std::move(record.value); }
};

}  // namespace quorrindel::ext

#pragma once

// Typed values, date-times and durations between Python and the engine, both ways.
//
//   args.get<TypedValue>(i)      tuple (read as an external reference), ExternalObject, float, int,
//                                timedelta, datetime, str, tested in that order
//   args.get<BareDateTime>(i)    naive datetime without fold
//   args.get<BareTimeDelta>(i)   timedelta
//   to_python(value)             float, str, timedelta, naive datetime or a new plain ExternalObject
//
// The conversions work inside sequences, dicts and tuples too (std::vector<TypedValue>,
// DictItems<std::string, TypedValue>, std::pair<TypedValue, TypedValue>, ...).

#include "core/datetime.hpp"
#include "core/types.hpp"
#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

// Refusals: "Invalid type as typed value in programs '{type __name__}'", and the errors below.
template <>
struct Convert<TypedValue> {
    static TypedValue from(PyObject* object);
};

// Refusals: "'X' object is not an instance of 'datetime'", ValueError "Cannot pass a tz-aware datetime",
// ValueError "Cannot pass a folded datetime".
template <>
struct Convert<BareDateTime> {
    static BareDateTime from(PyObject* object);
};

// Refusal: "'X' object is not an instance of 'timedelta'".
template <>
struct Convert<BareTimeDelta> {
    static BareTimeDelta from(PyObject* object);
};

Ref to_python(const TypedValue& value);
// Microseconds truncated from the nanoseconds; the interpreter's ValueError for a year outside 1..9999.
Ref to_python(const BareDateTime& value);
// Python's normal form; OverflowError beyond 999,999,999 days either way.
Ref to_python(const BareTimeDelta& value);

}  // namespace quorrindel::ext

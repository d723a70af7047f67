// The only file that uses the interpreter's datetime C API: its capsule pointer is per translation unit.
#include "ext/values.hpp"

#include <datetime.h>

#include <string>

#include "core/fault.hpp"
#include "ext/external_object.hpp"

namespace quorrindel::ext {

namespace {

// Unit counts for converting a timedelta's days and microseconds; the last is the interpreter's
// bound on timedelta days in either direction.
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kMaxDeltaDays = 999'999'999;

// Imports the datetime C API on first need, and the null check makes later calls cheap. A failed
// import is reported as unraisable and then treated as a fault, because no conversion below can go
// on without it.
void load_datetime_api() {
    if (PyDateTimeAPI != nullptr) return;
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
        write_unraisable(nullptr);
        fault("importing the interpreter's datetime C API failed");
    }
}

// Builds a TypeError that names the object's type; if the name cannot be read or is not a str, the
// pending error is cleared and "unknown" is used instead.
[[noreturn]] void refuse_typed_value(PyObject* object) {
    std::string name = "unknown";
    if (Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(object))); type_name && PyUnicode_Check(type_name.get())) {
        name = utf8_lossy(type_name.get());
    } else {
        discard_error();
    }
    raise(PyExc_TypeError, "Invalid type as typed value in programs '" + name + "'");
}

}  // namespace

// Tries the kinds in a fixed order: tuple or ExternalObject as a reference, then float, int,
// timedelta, datetime and str. The datetime API is loaded only after the cheaper checks fail. bool
// is a subclass of int, so True becomes the number 1.0.
TypedValue Convert<TypedValue>::from(PyObject* object) {
    if (PyTuple_Check(object)) return TypedValue::Reference(external_object_from_tuple(object));
    if (is_instance<ExternalObjectRecord>(object)) {
        return TypedValue::Reference(Convert<ExternalObjectRecord>::from(object));
    }
    if (PyFloat_Check(object)) return TypedValue::Number(PyFloat_AS_DOUBLE(object));
    if (PyLong_Check(object)) {
        // Correctly rounded, whatever the size; OverflowError beyond the float range.
        const double value = PyLong_AsDouble(object);
        // -1.0 is also a valid result, so only a set error marks failure; for example, 10**400
        // raises OverflowError.
        if (value == -1.0 && PyErr_Occurred()) throw_python_error();
        return TypedValue::Number(value);
    }
    load_datetime_api();
    if (PyDelta_Check(object)) return TypedValue::Duration(Convert<BareTimeDelta>::from(object));
    if (PyDateTime_Check(object)) return TypedValue::DateTime(Convert<BareDateTime>::from(object));
    if (PyUnicode_Check(object)) return TypedValue::Str(convert_str(object));
    refuse_typed_value(object);
}

// Refuses aware and folded datetimes, so only naive values with fold 0 are converted.
BareDateTime Convert<BareDateTime>::from(PyObject* object) {
    load_datetime_api();
    if (!PyDateTime_Check(object)) raise_not_instance(object, "datetime");
    // Read as attributes, so a subclass answers for itself; a failing read does not refuse the value.
    static InternedName tzinfo_name("tzinfo");
    static InternedName fold_name("fold");
    // A missing or failing tzinfo read is ignored, while any value other than None refuses the
    // datetime.
    if (Ref tzinfo = Ref::steal(PyObject_GetAttr(object, tzinfo_name.get())); !tzinfo) {
        discard_error();
    } else if (tzinfo.get() != Py_None) {
        raise(PyExc_ValueError, "Cannot pass a tz-aware datetime");
    }
    if (Ref fold = Ref::steal(PyObject_GetAttr(object, fold_name.get())); !fold) {
        discard_error();
    } else {
        // Created once and kept for the life of the process; if creating it failed, the comparison
        // counts as a failed read and is skipped.
        static PyObject* zero = PyLong_FromLong(0);
        const int unfolded = zero != nullptr ? PyObject_RichCompareBool(fold.get(), zero, Py_EQ) : -1;
        if (unfolded < 0) {
            discard_error();
        } else if (unfolded == 0) {
            raise(PyExc_ValueError, "Cannot pass a folded datetime");
        }
    }
    // Microseconds are scaled to nanoseconds, so 123,456 µs becomes 123,456,000 ns.
    const CivilDateTime fields{
        .year = PyDateTime_GET_YEAR(object),
        .month = static_cast<std::uint32_t>(PyDateTime_GET_MONTH(object)),
        .day = static_cast<std::uint32_t>(PyDateTime_GET_DAY(object)),
        .hour = static_cast<std::uint32_t>(PyDateTime_DATE_GET_HOUR(object)),
        .minute = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MINUTE(object)),
        .second = static_cast<std::uint32_t>(PyDateTime_DATE_GET_SECOND(object)),
        .nanosecond = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(object)) * 1000u,
    };
    const auto value = BareDateTime::from_civil(fields);
    // The interpreter's datetime fields are expected to be in range, so a refusal here is treated
    // as a fault rather than a user error.
    if (!value) fault("a datetime from the interpreter has fields out of range");
    return *value;
}

BareTimeDelta Convert<BareTimeDelta>::from(PyObject* object) {
    load_datetime_api();
    if (!PyDelta_Check(object)) raise_not_instance(object, "timedelta");
    // Python's normal form: days carry the sign, seconds and microseconds are never negative. At most
    // 999,999,999 days, so the seconds stay far inside 64 bits.
    std::int64_t seconds = std::int64_t{PyDateTime_DELTA_GET_DAYS(object)} * kSecondsPerDay +
                           PyDateTime_DELTA_GET_SECONDS(object);
    std::int64_t nanos = std::int64_t{PyDateTime_DELTA_GET_MICROSECONDS(object)} * 1000;
    // Gives seconds and nanos the same sign. For example, timedelta(days=-1, seconds=86399,
    // microseconds=500000) yields seconds -1 and nanos 500,000,000, which become seconds 0 and
    // nanos -500,000,000, that is -0.5 s.
    if (seconds < 0 && nanos > 0) {
        seconds += 1;
        nanos -= kNanosPerSecond;
    }
    return BareTimeDelta{SignedDuration{seconds, static_cast<std::int32_t>(nanos)}};
}

// Integer division drops any sub-microsecond nanoseconds, so 1,999 ns becomes 1 µs.
Ref to_python(const BareDateTime& value) {
    load_datetime_api();
    const CivilDateTime f = value.civil();
    return check(PyDateTime_FromDateAndTime(f.year, static_cast<int>(f.month), static_cast<int>(f.day),
                                            static_cast<int>(f.hour), static_cast<int>(f.minute),
                                            static_cast<int>(f.second), static_cast<int>(f.nanosecond / 1000)));
}

Ref to_python(const BareTimeDelta& value) {
    load_datetime_api();
    const DaysSecondsMicros dsm = value.as_days_seconds_micros();
    // The interpreter checks the range too, but takes the days as a C int: refuse first what would wrap.
    if (dsm.days > kMaxDeltaDays || dsm.days < -kMaxDeltaDays) {
        raise(PyExc_OverflowError,
              "days=" + std::to_string(dsm.days) + "; must have magnitude <= " + std::to_string(kMaxDeltaDays));
    }
    // Already normal: the interpreter is not asked to normalise.
    return check(PyDateTimeAPI->Delta_FromDelta(static_cast<int>(dsm.days), dsm.seconds, dsm.microseconds, 0,
                                                PyDateTimeAPI->DeltaType));
}

// One branch per kind; a Number always comes back as a float, so an int that was passed in returns
// as a float.
Ref to_python(const TypedValue& value) {
    switch (value.kind()) {
        case TypedValue::Kind::Number: return check(PyFloat_FromDouble(value.number()));
        case TypedValue::Kind::Str: return new_str(value.str());
        case TypedValue::Kind::Duration: return to_python(value.duration());
        case TypedValue::Kind::DateTime: return to_python(value.datetime());
        case TypedValue::Kind::Reference: return into_pyobject(value.reference());
    }
    // Reached only when kind() holds a value outside the listed enumerators.
    fault("typed value of unknown kind");
}

}  // namespace quorrindel::ext

/*
 * Binds the Python class ExternalObject, a name paired with an unsigned 64-bit id. The constructor
 * converts both arguments and builds the record in the requested type, so a subclass's __new__
 * yields a subclass instance. Two class methods build a record another way: from a two-item tuple
 * through external_object_from_tuple, or from text that find_reference accepts. Both return
 * through into_pyobject. Equality compares whole records, and the spec ties these parts to the
 * type and lets Python subclass it.
 */
#include "ext/external_object.hpp"

#include <string>

#include "ext/comparison.hpp"
#include "core/reference_string.hpp"

namespace quorrindel::ext {

namespace {

// Both shape errors in external_object_from_tuple use this text, so a wrong type and a wrong
// length carry the same message and differ only in exception class.
constexpr const char* kTupleShape = "Expected a tuple with exactly two items";

Ref construct(PyTypeObject* type, const CallArgs& call) {
    static constexpr auto sig = signature("ExternalObject", "__new__", {"name", "id"});
    Arguments args(sig, call);
    auto name = args.get<std::string>(0);
    const auto id = args.get<std::uint64_t>(1);
    // Arguments are converted in parameter order, so a bad name is reported before a bad id.
    return new_instance(type, ExternalObjectRecord{std::move(name), id});
}

Ref from_tuple(PyTypeObject*, const CallArgs& call) {
    static constexpr auto sig = signature("ExternalObject", "from_tuple", {"ob"});
    Arguments args(sig, call);
    // The class argument is ignored, so even when called on a subclass the result is a new plain
    // ExternalObject.
    return into_pyobject(external_object_from_tuple(args.value(0)));
}

// A non-str argument and text that find_reference rejects both end here, and the message quotes
// the display of the original object.
[[noreturn]] void refuse_reference_string(PyObject* object) {
    raise(PyExc_ValueError, "Expected a string with the format `(name, id)`, got '" + display(object) + "'");
}

Ref from_reference_string(PyTypeObject*, const CallArgs& call) {
    static constexpr auto sig = signature("ExternalObject", "from_reference_string", {"ob"});
    Arguments args(sig, call);
    PyObject* object = args.value(0);
    if (!PyUnicode_Check(object)) refuse_reference_string(object);
    const std::string text = convert_str(object);
    std::string_view searched = text;
    // One enclosing pair is removed only when both ends are present: "(a, 1)" becomes "a, 1",
    // while "(a, 1" reaches find_reference unchanged.
    if (searched.size() >= 2 && searched.front() == '(' && searched.back() == ')') {
        searched = searched.substr(1, searched.size() - 2);
    }
    // When find_reference gives no record, the refusal matches the one for a non-string.
    auto record = find_reference(searched);
    if (!record) refuse_reference_string(object);
    return into_pyobject(std::move(*record));
}

Ref compare(Instance<ExternalObjectRecord>& self, PyObject* other, int op) {
    return compare_equality(self, other, op, [](const ExternalObjectRecord& a, const ExternalObjectRecord& b, int op) {
        // Record equality becomes the answer for the requested operator: equal records give True
        // for Py_EQ and False for any other op that arrives here.
        return boolean((a == b) == (op == Py_EQ));
    });
}

PyMethodDef methods[] = {
    class_method<from_tuple>("from_tuple",
                             "from_tuple($cls, ob)\n--\n\n"
                             "Create an external object from a tuple of `(name, id)`."),
    class_method<from_reference_string>(
        "from_reference_string",
        "from_reference_string($cls, ob)\n--\n\n"
        "Create an external object from a string with format `(name, id)` -- the\n"
        "parenthesis are optional, but they MUST match if present."),
    {},
};

}  // namespace

ExternalObjectRecord external_object_from_tuple(PyObject* object) {
    // A list is refused with TypeError even when it holds two items, and only a tuple of another
    // length gets ValueError.
    if (!PyTuple_Check(object)) raise(PyExc_TypeError, kTupleShape);
    if (PyTuple_GET_SIZE(object) != 2) raise(PyExc_ValueError, kTupleShape);
    auto name = convert_str(PyTuple_GET_ITEM(object, 0));
    const auto id = convert_u64(PyTuple_GET_ITEM(object, 1));
    return ExternalObjectRecord{std::move(name), id};
}

ClassSpec PyClass<ExternalObjectRecord>::spec() {
    return {.doc = "ExternalObject(name, id)\n--\n\n"
                   "External objects represent values that live in an external namespace, such as the\n"
                   "model namespace of an outside application.\n\n"
                   "Their identifiers are unsigned 64-bit integers.",
            .constructor = new_slot<construct>,
            .methods = methods,
            .richcompare = richcompare_slot<compare>,
            .subclassable = true};
}

}  // namespace quorrindel::ext

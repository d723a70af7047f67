/*
 * Binds the arguments of a Python call to parameter slots by position and then by keyword name. It
 * raises a TypeError, built from the shared message helpers, at the first kind of mismatch. Errors
 * on keywords that name positional-only parameters, and on missing required parameters, are
 * gathered first so that one message lists every offending name.
 */
#include "ext/binding/arguments.hpp"

#include <string>
#include <vector>

#include "ext/binding/messages.hpp"

namespace quorrindel::ext {

namespace {

[[noreturn]] void raise_type_error(const std::string& message) { raise(PyExc_TypeError, message); }

}  // namespace

void match_arguments(std::string_view cls, std::string_view fn, const char* const* names, std::size_t count,
                     std::size_t positional_only, std::size_t required, const CallArgs& call, PyObject** slots) {
    const auto given = static_cast<std::size_t>(call.nargs);
    // Surplus positionals fail before any slot is written.
    if (given > count) {
        raise_type_error(too_many_positional_message(full_callable_name(cls, fn), required, count, given));
    }
    for (std::size_t i = 0; i < given; ++i) slots[i] = call.args[i];

    std::vector<std::string> positional_only_keywords;  // allocates only on the way to an error
    auto take_keyword = [&](PyObject* keyword, PyObject* value) {
        for (std::size_t i = 0; i < count; ++i) {
            // Scans the parameter names one by one, which suits the short parameter lists of these
            // signatures.
            if (PyUnicode_CompareWithASCIIString(keyword, names[i]) != 0) continue;
            // The name is recorded rather than raised, and the slot is left empty, so every such
            // keyword appears in the one later error.
            if (i < positional_only) {
                positional_only_keywords.emplace_back(names[i]);
                return;
            }
            // Catches a keyword given twice, and a keyword for a parameter already filled by
            // position.
            if (slots[i] != nullptr) raise_type_error(multiple_values_message(full_callable_name(cls, fn), names[i]));
            slots[i] = value;
            return;
        }
        raise_type_error(unexpected_keyword_message(full_callable_name(cls, fn), utf8_lossy(keyword)));
    };
    if (call.kwnames != nullptr) {
        const Py_ssize_t keywords = PyTuple_GET_SIZE(call.kwnames);
        for (Py_ssize_t k = 0; k < keywords; ++k) {
            // In vectorcall form the keyword values come right after the nargs positional values
            // in args.
            take_keyword(PyTuple_GET_ITEM(call.kwnames, k), call.args[call.nargs + k]);
        }
    }
    if (call.kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* keyword = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(call.kwargs, &position, &keyword, &value)) take_keyword(keyword, value);
    }
    if (!positional_only_keywords.empty()) {
        raise_type_error(positional_only_message(full_callable_name(cls, fn), positional_only_keywords));
    }

    std::vector<std::string> missing;  // allocates only on the way to an error
    // Only the first `required` slots must be filled; later ones stay null and are read as None.
    for (std::size_t i = 0; i < required; ++i)
        if (slots[i] == nullptr) missing.emplace_back(names[i]);
    if (!missing.empty()) raise_type_error(missing_message(full_callable_name(cls, fn), missing));
}

}  // namespace quorrindel::ext

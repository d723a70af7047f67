/*
 * Exposes the module function float_round. It converts the value, an 8-bit precision and a method
 * name, maps the name through parse_method, and returns the result of quorrindel::round as a new
 * Python float.
 */
#include "ext/floats.hpp"

#include <string>

#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

namespace {

Ref float_round(PyObject*, const CallArgs& call) {
    static constexpr auto sig = signature("", "float_round", {"value", "precision_digits", "rounding_method"});
    Arguments args(sig, call);
    const double value = args.get<double>(0);
    const auto precision = args.get<std::uint8_t>(1);
    // The method is converted last, so conversion errors in value or precision come first. An
    // unknown name raises ValueError from parse_method.
    const auto method = parse_method(args.get<std::string>(2));
    return check(PyFloat_FromDouble(quorrindel::round(method, value, precision)));
}

PyMethodDef definition = function<float_round>(
    "float_round",
    "float_round(value, precision_digits, rounding_method)\n--\n\n"
    "Rounds the 'value' with as many precision digits (after the decimal point)\n"
    "using a rounding method (one of \"UP\", \"DOWN\", \"HALF-UP\").");

}  // namespace

RoundingMethod parse_method(std::string_view method) {
    if (method == "UP") return RoundingMethod::UP;
    if (method == "DOWN") return RoundingMethod::DOWN;
    if (method == "HALF-UP") return RoundingMethod::HALF_UP;
    raise(PyExc_ValueError, "Invalid rounding method " + std::string(method));
}

// The definition has namespace scope, so the pointer stays valid for the life of the program.
PyMethodDef* float_round_definition() { return &definition; }

}  // namespace quorrindel::ext

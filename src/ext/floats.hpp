#pragma once

#include <string_view>

#include "core/rounding.hpp"
#include "ext/binding/python.hpp"

namespace quorrindel::ext {

// "UP", "DOWN" or "HALF-UP", exactly; anything else raises ValueError "Invalid rounding method {}".
RoundingMethod parse_method(std::string_view method);

// The module function float_round(value, precision_digits, rounding_method).
PyMethodDef* float_round_definition();

}  // namespace quorrindel::ext

#pragma once

// Formula text from Python: parsed, or refused with the parser's own text as a ValueError.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/formulae/ast.hpp"
#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

inline Formula parse_formula(std::string_view code) {
    auto parsed = Formula::from_code(code);
    if (auto* error = std::get_if<std::string>(&parsed)) raise(PyExc_ValueError, *error);
    return std::get<Formula>(std::move(parsed));
}

}  // namespace quorrindel::ext

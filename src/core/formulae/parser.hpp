#pragma once

#include <string_view>
#include <variant>

#include "core/formulae/ast.hpp"
#include "core/formulae/parse_error.hpp"

namespace quorrindel {

// Parses formula texts. Stateless: the scanner is hand-written, so there is
// nothing to compile, and parsing any depth of nesting uses explicit stacks.
class FormulaParser {
public:
    // The tree of the whole text, or the first error found.
    std::variant<AST, ParseError> parse(std::string_view input) const;
};

// Converts a number literal written with ASCII digits (digits, optional
// fraction, optional exponent) to the nearest double, ties to even; beyond the
// double range it gives +infinity, below the smallest subnormal 0.
double decimal_literal_value(std::string_view text);

}  // namespace quorrindel

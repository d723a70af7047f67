#pragma once

// The Python class MatrixRow: the conditions, variables and defaults of one matrix row, collected in
// call order until MatrixProcedure.add_row turns a copy of them into engine cells.

#include <string>
#include <utility>
#include <vector>

#include "core/predicates.hpp"
#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

struct MatrixRowRecord {
    std::vector<MatrixCondition> conditions;
    std::vector<std::pair<std::string, double>> variables;
    std::vector<std::pair<std::string, double>> defaults;

    // The engine cells: conditions first, then variables, then defaults, each in call order.
    std::vector<MatrixCell> cells() const;
};

template <>
struct PyClass<MatrixRowRecord> {
    static constexpr const char* name = "quorrindel.MatrixRow";
    static ClassSpec spec();
};

}  // namespace quorrindel::ext

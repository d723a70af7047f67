#pragma once

// The Python class MatrixProcedure: the rows of a pricing matrix, already in engine form, until
// Program.add_matrix_procedure copies them into a program.

#include <variant>
#include <vector>

#include "core/formulae/ast.hpp"
#include "core/procedures.hpp"
#include "ext/binding/binding.hpp"

namespace quorrindel::ext {

struct MatrixProcedureRecord {
    std::vector<MatrixRow> rows;

    // A matrix procedure holding a deep copy of the rows; the record is left as it is.
    Procedure procedure() const { return Procedure::Matrix(rows); }
};

template <>
struct PyClass<MatrixProcedureRecord> {
    static constexpr const char* name = "quorrindel.MatrixProcedure";
    static ClassSpec spec();
};

// The result of a matrix row as given to add_row: a str is parsed as a formula (its parse error is
// the ValueError's text), anything else is converted to a float.
struct FormulaOrResult {
    std::variant<Formula, double> value;
};

template <>
struct Convert<FormulaOrResult> {
    static FormulaOrResult from(PyObject* object);
};

}  // namespace quorrindel::ext

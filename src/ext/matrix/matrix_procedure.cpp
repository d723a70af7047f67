#include "ext/matrix/matrix_procedure.hpp"

#include <string>
#include <utility>

#include "ext/formulas.hpp"
#include "ext/matrix/matrix_row.hpp"

namespace quorrindel::ext {

FormulaOrResult Convert<FormulaOrResult>::from(PyObject* object) {
    // Only a text is parsed, and a text is never read as a number.
    if (!PyUnicode_Check(object)) return {convert_f64(object)};
    return {parse_formula(convert_str_view(object))};
}

namespace {

using Self = Instance<MatrixProcedureRecord>;

Ref construct(PyTypeObject* type, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixProcedure", "__new__");
    Arguments args(sig, call);
    return new_instance(type, MatrixProcedureRecord{});
}

// A row's formula runs with no sub-procedures, so a formula that references one is refused.
MatrixRowResult row_result(FormulaOrResult code) {
    if (auto* number = std::get_if<double>(&code.value)) return *number;
    auto& formula = std::get<Formula>(code.value);
    if (const auto largest = formula.max_substep_index(); largest != 0) {
        raise(PyExc_ValueError,
              "Unexpected sub-procedures in Matrix result specification, found " + std::to_string(largest));
    }
    return std::move(formula);
}

Ref add_row(Self& self, const CallArgs& call) {
    static constexpr auto sig = signature("MatrixProcedure", "add_row", {"row", "code"});
    Arguments args(sig, call);
    auto matrix = self.borrow_mut();
    // The row is borrowed only while its cells are copied out; later changes to it never reach this
    // matrix, and converting `code` may use it again.
    auto cells = args.get<Shared<MatrixRowRecord>>(0)->cells();
    auto result = row_result(args.get<FormulaOrResult>(1));
    matrix->rows.push_back(MatrixRow{std::move(cells), std::move(result)});
    return none();
}

PyMethodDef methods[] = {
    method<add_row>("add_row",
                    "add_row($self, row, code)\n--\n\n"
                    "Add a row to the matrix.\n"
                    "\n"
                    ":param row: The conditions, variables and defaults in a row\n"
                    ":type row: `MatrixRow`:class:\n"
                    "\n"
                    ":param code: The result or formula code.  If `code` is a string, it\n"
                    "             will be regarded as a formula.  If it is a number, then\n"
                    "             it's a direct result.\n"
                    ":type code: int | float | str"),
    {},
};

}  // namespace

ClassSpec PyClass<MatrixProcedureRecord>::spec() {
    return {.doc = "MatrixProcedure()\n--\n\n"
                   "A procedure which computes prices based on a matrix.\n"
                   "\n"
                   "Each row has many conditions, variables, defaults and a result.  All the\n"
                   "conditions must match in order to get the result.  The first row for which\n"
                   "the demand matches all conditions returns.\n"
                   "\n"
                   "If no row matches, signal a backtrack or return Undefined.\n",
            .constructor = new_slot<construct>,
            .methods = methods};
}

}  // namespace quorrindel::ext

"""Table rows priced by programs that read the demand's own fields (date, quantity, start date) through
branches and matrices: the derived demands must carry exactly the fields the samples give them."""

import itertools
from datetime import datetime

import pytest

from quorrindel._lowlevel import MatrixProcedure, MatrixRow, Program, TableSpec, UnitaryDemand

JAN, FEB, MAR = datetime(2024, 1, 1), datetime(2024, 2, 1), datetime(2024, 3, 1)
SEED = UnitaryDemand(JAN, 1.0, JAN, {"zone": "north"})

# Samples of each attribute, all included. "start_date" with None falls back to the final date.
ATTRS = [
    ("demand", "date", [(True, JAN), (True, FEB)]),
    ("request", "quantity", [(True, 1.0), (True, 10.0), (True, 100.0)]),
    ("commodity", "start_date", [(True, None), (True, MAR)]),
    ("commodity", "zone", [(True, "north"), (True, "south"), (True, None)]),
]


def pricing_program():
    """From February, a start-date matrix adds 1000 for a March start; the rest is a quantity branch with
    backtracking over a zone matrix that has no row for a missing zone."""
    program = Program()
    program.add_constant_procedure(0, 1.0)
    program.add_constant_procedure(1, 2.0)
    program.add_constant_procedure(2, 4.0)
    zone = MatrixProcedure()
    for name, price in (("north", 10), ("south", 20)):
        row = MatrixRow()
        row.add_condition_attr_is("zone", name)
        zone.add_row(row, price)
    program.add_matrix_procedure(3, zone)
    program.add_formula_procedure(4, "$1 * 100 + $2", [0, 3])
    program.add_formula_procedure(5, "$1 * 100 + $2", [1, 3])
    program.add_branching_procedure_with_quantity_pred(6, [(None, 10.0, 4), (10.0, None, 5), (None, None, 2)],
                                                       None, True)
    starts = MatrixProcedure()
    late = MatrixRow()
    late.add_condition_start_date_is(MAR)
    starts.add_row(late, 1000)
    starts.add_row(MatrixRow(), 0)
    program.add_matrix_procedure(7, starts)
    program.add_formula_procedure(8, "$1 + $2", [6, 7])
    program.add_branching_procedure_with_validity_pred(9, [(FEB, None, 8)], 6, False)
    return program


def expected_demand(choice):
    """The demand a row must be priced on, built by hand from the samples."""
    (date,), (quantity,), (start,), (zone,) = ([domains[i][1]] for (_, _, domains), i in zip(ATTRS, choice))
    attrs = {"zone": zone} if zone is not None else {}
    return UnitaryDemand(date, quantity, start if start is not None else date, attrs)


def test_rows_are_priced_on_demands_carrying_the_sampled_fields():
    program = pricing_program()
    spec = TableSpec()
    spec.add_product(program, ATTRS, [], [])
    rows = spec.generate_table(0, SEED)
    combos = list(itertools.product(*(range(len(domains)) for _, _, domains in ATTRS)))
    assert [indices for indices, _ in rows] == [list(c) for c in combos]
    expected = [program.execute(expected_demand(c), None) for c in combos]
    assert [price for _, price in rows] == expected
    # The program really does tell the fields apart: dates, quantities and zones all move the price.
    assert len(set(expected)) > 6


@pytest.mark.parametrize("chunk_size", [1, 5, 1000])
def test_chunks_price_the_same_rows(chunk_size):
    program = pricing_program()
    spec = TableSpec()
    spec.add_product(program, ATTRS, [], [])
    streamed = [(i, p) for indices, prices in spec.iter_table_chunks(0, SEED, chunk_size)
                for i, p in zip(indices, prices)]
    assert streamed == spec.generate_table(0, SEED)


def test_start_date_falls_back_to_a_date_set_by_a_later_attribute():
    """The start date of an absent sample is the final date, also when the date attribute comes after it."""
    program = Program()
    program.add_constant_procedure(0, 1.0)
    program.add_constant_procedure(1, 2.0)
    program.add_branching_procedure_with_execution_pred(2, [(FEB, MAR, 1)], 0, False)
    spec = TableSpec()
    spec.add_product(program, [("commodity", "start_date", [(True, None)]),
                               ("demand", "date", [(True, JAN), (True, FEB)])], [], [])
    assert spec.generate_table(0, SEED) == [([0, 0], 1.0), ([0, 1], 2.0)]

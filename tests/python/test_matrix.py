"""MatrixRow, MatrixProcedure and Program.add_matrix_procedure: building matrices, copying them, and the prices
of the programs that hold them."""

import math
import weakref
from datetime import date, datetime, timedelta, timezone

import pytest

from quorrindel._lowlevel import ExternalObject, MatrixProcedure, MatrixRow, Program, UnitaryDemand

T0 = datetime(2024, 1, 1)
U = object()  # the caller's undefined marker
EPS = timedelta(microseconds=1)
SUBSTEP_MESSAGE = "Unexpected sub-procedures in Matrix result specification, found {}"


class Hook:
    """A number whose float and index conversions first run `hook`."""

    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def __float__(self):
        self.hook()
        return float(self.value)

    __index__ = lambda self: (self.hook(), int(self.value))[1]  # noqa: E731


class Text(str):
    pass


def demand(date=T0, quantity=1.0, start_date=T0, **attrs):
    return UnitaryDemand(date, quantity, start_date, attrs)


def same(result, expected):
    if expected is U:
        return result is U
    return type(result) is float and (result == expected or math.isnan(result) and math.isnan(expected))


def price(program, d):
    """The price of one demand, checked to be the same through execute and execute_many."""
    one = program.execute(d, U)
    [many] = program.execute_many([d], U)
    assert same(many, one)
    return one


def row_with(*calls):
    """A MatrixRow after the given (method name, *args) calls."""
    row = MatrixRow()
    for name, *args in calls:
        assert getattr(row, name)(*args) is None
    return row


def program_of(matrix, index=0):
    program = Program()
    program.add_matrix_procedure(index, matrix)
    return program


def one_row_program(row, code=1.0):
    matrix = MatrixProcedure()
    matrix.add_row(row, code)
    return program_of(matrix)


# ---- conditions ----------------------------------------------------------------------------------

JAN, FEB = datetime(2024, 1, 1), datetime(2024, 2, 1)

# (calls on one row, demand, whether the row matches)
CONDITIONS = [
    ([("add_condition_demand_date_in_range", JAN, FEB)], demand(date=JAN), True),
    ([("add_condition_demand_date_in_range", JAN, FEB)], demand(date=FEB - EPS), True),
    ([("add_condition_demand_date_in_range", JAN, FEB)], demand(date=FEB), False),
    ([("add_condition_demand_date_in_range", JAN, FEB)], demand(date=FEB, start_date=JAN), False),
    ([("add_condition_demand_date_is", JAN)], demand(date=JAN), True),
    ([("add_condition_demand_date_is", JAN)], demand(date=JAN + EPS), False),
    ([("add_condition_start_date_in_range", JAN, FEB)], demand(start_date=JAN, date=FEB), True),
    ([("add_condition_start_date_in_range", JAN, FEB)], demand(start_date=FEB, date=JAN), False),
    ([("add_condition_start_date_is", FEB)], demand(start_date=FEB), True),
    ([("add_condition_start_date_is", FEB)], demand(date=FEB), False),
    ([("add_condition_quantity_in_range", 1, 5)], demand(quantity=1.0), True),
    ([("add_condition_quantity_in_range", 1, 5)], demand(quantity=4.999), True),
    ([("add_condition_quantity_in_range", 1, 5)], demand(quantity=5.0), False),
    ([("add_condition_quantity_in_range", 1, 5)], demand(quantity=math.nan), False),
    ([("add_condition_quantity_in_range", 10, 5)], demand(quantity=7.0), False),  # stored, never holds
    ([("add_condition_quantity_in_range", -math.inf, math.inf)], demand(quantity=-1e308), True),
    ([("add_condition_quantity_in_range", math.nan, 5)], demand(quantity=1.0), False),
    ([("add_condition_quantity_is", 1.0)], demand(quantity=1.0000000005), True),
    ([("add_condition_quantity_is", 1.0)], demand(quantity=1.000000001), False),
    ([("add_condition_quantity_is", 1.0)], demand(quantity=math.nan), False),
    ([("add_condition_quantity_is", True)], demand(quantity=1.0), True),
    ([("add_condition_attr_in_range", "size", 1, 5)], demand(size=1), True),
    ([("add_condition_attr_in_range", "size", 1, 5)], demand(size=5), False),
    ([("add_condition_attr_in_range", "size", 1, 5)], demand(), False),
    ([("add_condition_attr_in_range", "size", 0, "a")], demand(size=1e300), True),  # every Number below a Str
    ([("add_condition_attr_in_range", "size", "a", "c")], demand(size="b"), True),
    ([("add_condition_attr_in_range", "size", "a", "c")], demand(size=2), False),
    ([("add_condition_attr_in_range", "when", JAN, FEB)], demand(when=JAN), True),
    ([("add_condition_attr_in_range", "span", timedelta(0), timedelta(1))], demand(span=timedelta(1)), False),
    ([("add_condition_attr_in_range", "ref", ("m", 1), ("m", 3))], demand(ref=ExternalObject("m", 2)), True),
    ([("add_condition_attr_is", "color", "red")], demand(color="red"), True),
    ([("add_condition_attr_is", "color", "red")], demand(color="Red"), False),
    ([("add_condition_attr_is", "color", "red")], demand(colour="red"), False),
    ([("add_condition_attr_is", "n", 1)], demand(n=1.0), True),
    ([("add_condition_attr_is", "n", 1)], demand(n="1"), False),
    ([("add_condition_attr_is", "n", math.nan)], demand(n=2.0), True),  # totalized equality
    ([("add_condition_attr_is", "m", ExternalObject("m", 4))], demand(m=("m", 4)), True),
    # Every condition of a row must hold.
    ([("add_condition_quantity_in_range", 0, 10), ("add_condition_attr_is", "color", "red")],
     demand(quantity=5.0, color="red"), True),
    ([("add_condition_quantity_in_range", 0, 10), ("add_condition_attr_is", "color", "red")],
     demand(quantity=50.0, color="red"), False),
    ([("add_condition_quantity_in_range", 0, 10), ("add_condition_quantity_in_range", 5, 20)],
     demand(quantity=7.0), True),
    ([("add_condition_quantity_in_range", 0, 10), ("add_condition_quantity_in_range", 5, 20)],
     demand(quantity=3.0), False),
    # Variables and defaults never stop a row from matching.
    ([], demand(), True),
    ([("add_variable", "x", 1), ("add_default", "y", 2)], demand(), True),
]


@pytest.mark.parametrize("calls, d, matches", CONDITIONS)
def test_a_row_matches_when_every_condition_holds(calls, d, matches):
    program = one_row_program(row_with(*calls), 2.5)
    assert same(price(program, d), 2.5 if matches else U)


def test_the_first_matching_row_prices():
    matrix = MatrixProcedure()
    matrix.add_row(row_with(("add_condition_attr_is", "color", "red")), 1.0)
    matrix.add_row(row_with(("add_condition_attr_is", "color", "blue")), 2.0)
    matrix.add_row(row_with(("add_condition_attr_is", "color", "blue")), 3.0)
    matrix.add_row(MatrixRow(), 4.0)
    program = program_of(matrix)
    prices = [price(program, demand(color=c)) for c in ("red", "blue", "green")] + [price(program, demand())]
    assert prices == [1.0, 2.0, 4.0, 4.0]


def test_a_matrix_whose_first_row_is_empty_always_prices_that_row():
    matrix = MatrixProcedure()
    matrix.add_row(MatrixRow(), 2.5)
    matrix.add_row(MatrixRow(), 3.5)
    program = program_of(matrix)
    assert [price(program, d) for d in (demand(), demand(quantity=math.nan, x="y"))] == [2.5, 2.5]


def test_a_matrix_without_rows_prices_nothing():
    program = program_of(MatrixProcedure())
    assert price(program, demand()) is U


# ---- row results ---------------------------------------------------------------------------------

@pytest.mark.parametrize("code, expected", [
    (2.5, 2.5), (5, 5.0), (True, 1.0), (False, 0.0), (-0.0, -0.0), (math.inf, math.inf), (math.nan, math.nan),
    ("5", 5.0),  # a text is parsed, never read as a number
    (Text("2 * 3"), 6.0),
    ("1 / 0", math.inf),
    ("(1 + 2) * -3", -9.0),
    ("'unit price' * 2", U),  # a variable found nowhere
])
def test_row_results(code, expected):
    result = price(one_row_program(MatrixRow(), code), demand())
    assert same(result, expected)
    if expected == 0.0:
        assert math.copysign(1, result) == math.copysign(1, expected)


def test_row_variables_and_defaults_feed_the_formula():
    row = row_with(("add_variable", "a", 1), ("add_default", "b", 4), ("add_default", "c", 5))
    matrix = MatrixProcedure()
    matrix.add_row(row, "a + b + c")
    program = program_of(matrix, 0)
    assert price(program, demand()) == 10.0  # 1 + 4 + 5
    program.add_setenv_procedure(1, {"a": 2.0, "b": 3.0}, 0)
    assert price(program, demand()) == 9.0  # the row's variable over the environment over the row's default


@pytest.mark.parametrize("calls, code, expected", [
    ([("add_variable", "x", 1), ("add_variable", "x", 2)], "x", 2.0),  # the later one wins
    ([("add_default", "x", 1), ("add_default", "x", 2)], "x", 2.0),
    ([("add_variable", "x", 1), ("add_default", "x", 2)], "x", 1.0),
    ([("add_variable", "x", 3)], "x * y", U),
    ([("add_variable", "x", 3)], 7.0, 7.0),  # a number ignores the variables
    ([("add_variable", "", 3)], "x", U),
])
def test_variables_and_defaults_of_one_row(calls, code, expected):
    assert same(price(one_row_program(row_with(*calls), code), demand()), expected)


def test_an_enclosing_environment_is_seen_unless_the_row_overrides_it():
    matrix = MatrixProcedure()
    matrix.add_row(row_with(("add_condition_attr_is", "k", "v"), ("add_variable", "z", 1), ("add_default", "y", 5)),
                   "z * 100 + y")
    matrix.add_row(row_with(("add_default", "y", 5)), "y")
    program = program_of(matrix)
    program.add_setenv_procedure(1, {"z": 7.0, "y": 2.0}, 0)
    program.add_setfallback_procedure(2, {"y": 3.0}, 0)
    assert price(program, demand(k="v")) == 100.0 + 3.0  # 2 is the entry: fallback y = 3 over the row default
    assert price(program, demand()) == 3.0
    program.add_identity_procedure(3, 1)
    assert price(program, demand(k="v")) == 102.0
    assert price(program, demand()) == 2.0


# ---- add_row -------------------------------------------------------------------------------------

@pytest.mark.parametrize("code, largest", [
    ("$1", 1), ("#1 + 2", 1), ("$2 + #7", 7), ("#2 + $7", 7), ("x * $18446744073709551615", 2**64 - 1),
])
def test_formulas_with_sub_step_references_are_refused_without_a_note(code, largest):
    matrix = MatrixProcedure()
    matrix.add_row(MatrixRow(), 1.0)
    with pytest.raises(ValueError) as info:
        matrix.add_row(MatrixRow(), code)
    assert str(info.value) == SUBSTEP_MESSAGE.format(largest)
    assert not hasattr(info.value, "__notes__")
    assert price(program_of(matrix), demand()) == 1.0  # only the earlier row is there


@pytest.mark.parametrize("row, code, error, message, parameter", [
    (MatrixRow(), "1 +", ValueError, None, "code"),
    (MatrixRow(), "", ValueError, None, "code"),
    (MatrixRow(), None, TypeError, "must be real number, not NoneType", "code"),
    (MatrixRow(), [1.0], TypeError, "must be real number, not list", "code"),
    (MatrixRow(), b"1", TypeError, "must be real number, not bytes", "code"),
    (MatrixRow(), 10**400, OverflowError, "int too large to convert to float", "code"),
    (MatrixRow(), "x\udc80", UnicodeEncodeError, None, "code"),
    (1, 1.0, TypeError, "'int' object is not an instance of 'MatrixRow'", "row"),
    (1, None, TypeError, "'int' object is not an instance of 'MatrixRow'", "row"),  # before code is looked at
    (None, 1.0, TypeError, "'None' is not an instance of 'MatrixRow'", "row"),
    (MatrixProcedure(), 1.0, TypeError, "'MatrixProcedure' object is not an instance of 'MatrixRow'", "row"),
])
def test_add_row_conversion_errors(row, code, error, message, parameter):
    matrix = MatrixProcedure()
    with pytest.raises(error) as info:
        matrix.add_row(row, code)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]
    assert price(program_of(matrix), demand()) is U  # no row was added


def test_a_parse_error_is_the_parsers_text():
    with pytest.raises(ValueError) as info:
        MatrixProcedure().add_row(MatrixRow(), "1 +")
    with pytest.raises(ValueError) as same_error:
        Program().add_formula_procedure(0, "1 +", [])
    assert str(info.value) == str(same_error.value)
    assert str(info.value).startswith("UnrecognizedEof { location: 3, expected: [")


def test_rows_are_copied_when_added():
    row = row_with(("add_condition_quantity_in_range", 0, 10))
    matrix = MatrixProcedure()
    matrix.add_row(row, 1.0)
    row.add_condition_attr_is("color", "red")  # does not reach the row already added
    matrix.add_row(row, 2.0)
    matrix.add_row(MatrixRow(), 3.0)
    program = program_of(matrix)
    assert [price(program, d) for d in (demand(quantity=5.0), demand(quantity=5.0, color="red"),
                                        demand(quantity=50.0, color="red"))] == [1.0, 1.0, 3.0]
    matrix_b = MatrixProcedure()
    matrix_b.add_row(row, 4.0)  # one row, many matrices
    assert price(program_of(matrix_b), demand(quantity=5.0, color="red")) == 4.0
    assert price(program_of(matrix_b), demand(quantity=5.0)) is U


def test_matrices_are_copied_into_programs():
    matrix = MatrixProcedure()
    matrix.add_row(row_with(("add_condition_quantity_is", 1)), 1.0)
    program = program_of(matrix, 0)
    matrix.add_row(MatrixRow(), 2.0)  # does not reach the program
    assert price(program, demand(quantity=3.0)) is U
    program.add_matrix_procedure(1, matrix)  # the same matrix under another index carries the new row
    assert price(program, demand(quantity=3.0)) == 2.0
    other = program_of(matrix)
    del matrix
    assert price(other, demand(quantity=1.0)) == 1.0


# ---- MatrixRow methods ---------------------------------------------------------------------------

ROW_CONVERSION_ERRORS = [
    ("add_condition_demand_date_in_range", (date(2024, 1, 1), FEB), TypeError,
     "'date' object is not an instance of 'datetime'", "start"),
    ("add_condition_demand_date_in_range", (JAN, None), TypeError, "'None' is not an instance of 'datetime'", "end"),
    ("add_condition_demand_date_is", (JAN.replace(tzinfo=timezone.utc),), ValueError,
     "Cannot pass a tz-aware datetime", "date"),
    ("add_condition_start_date_in_range", (JAN, "2024"), TypeError, "'str' object is not an instance of 'datetime'",
     "end"),
    ("add_condition_start_date_is", (JAN.replace(fold=1),), ValueError, "Cannot pass a folded datetime", "date"),
    ("add_condition_quantity_in_range", ("1", 2), TypeError, "must be real number, not str", "min"),
    ("add_condition_quantity_in_range", (1, None), TypeError, "must be real number, not NoneType", "max"),
    ("add_condition_quantity_is", (10**400,), OverflowError, "int too large to convert to float", "quantity"),
    ("add_condition_attr_in_range", (None, 1, 2), TypeError, "'None' is not an instance of 'str'", "attr"),
    ("add_condition_attr_in_range", ("a", None, 2), TypeError, "Invalid type as typed value in programs 'NoneType'",
     "lower"),
    ("add_condition_attr_in_range", ("a", 1, [2]), TypeError, "Invalid type as typed value in programs 'list'",
     "upper"),
    ("add_condition_attr_is", (b"a", 1), TypeError, "'bytes' object is not an instance of 'str'", "attr"),
    ("add_condition_attr_is", ("a", None), TypeError, "Invalid type as typed value in programs 'NoneType'", "value"),
    ("add_condition_attr_is", ("a", ("m", -1)), OverflowError, None, "value"),
    ("add_variable", (1, 1.0), TypeError, "'int' object is not an instance of 'str'", "variable"),
    ("add_variable", ("\udc80", 1.0), UnicodeEncodeError, None, "variable"),
    ("add_variable", ("x", "1"), TypeError, "must be real number, not str", "value"),
    ("add_default", ("x", None), TypeError, "must be real number, not NoneType", "value"),
]


@pytest.mark.parametrize("method, args, error, message, parameter", ROW_CONVERSION_ERRORS)
def test_row_method_conversion_errors_leave_the_row_unchanged(method, args, error, message, parameter):
    row = MatrixRow()
    with pytest.raises(error) as info:
        getattr(row, method)(*args)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]
    assert price(one_row_program(row, 1.0), demand(quantity=3.0)) == 1.0  # still an empty row


ROW_METHODS = {
    "add_condition_demand_date_in_range": ("start", "end"),
    "add_condition_demand_date_is": ("date",),
    "add_condition_start_date_in_range": ("start", "end"),
    "add_condition_start_date_is": ("date",),
    "add_condition_quantity_in_range": ("min", "max"),
    "add_condition_quantity_is": ("quantity",),
    "add_condition_attr_in_range": ("attr", "lower", "upper"),
    "add_condition_attr_is": ("attr", "value"),
    "add_variable": ("variable", "value"),
    "add_default": ("variable", "value"),
}
SAMPLE_ARGS = {"start": JAN, "end": FEB, "date": JAN, "min": 0, "max": 2, "quantity": 1, "attr": "a", "lower": 0,
               "upper": 2, "value": 1, "variable": "v"}


@pytest.mark.parametrize("method", ROW_METHODS)
def test_row_methods_take_keywords_and_report_argument_errors(method):
    names = ROW_METHODS[method]
    row = MatrixRow()
    assert getattr(row, method)(**{n: SAMPLE_ARGS[n] for n in names}) is None
    full = f"MatrixRow.{method}()"
    with pytest.raises(TypeError, match=rf"^{full}".replace("(", r"\(").replace(")", r"\)") + " missing"):
        getattr(row, method)()
    with pytest.raises(TypeError) as info:
        getattr(row, method)(*[SAMPLE_ARGS[n] for n in names], 1)
    plural = len(names)
    assert str(info.value) == f"{full} takes {plural} positional arguments but {plural + 1} were given"
    with pytest.raises(TypeError) as info:
        getattr(row, method)(*[SAMPLE_ARGS[n] for n in names], **{names[0]: SAMPLE_ARGS[names[0]]})
    assert str(info.value) == f"{full} got multiple values for argument '{names[0]}'"
    with pytest.raises(TypeError) as info:
        getattr(row, method)(*[SAMPLE_ARGS[n] for n in names], extra=1)
    assert str(info.value) == f"{full} got an unexpected keyword argument 'extra'"


@pytest.mark.parametrize("call, message", [
    (lambda: MatrixRow(1), "MatrixRow.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: MatrixRow(x=1), "MatrixRow.__new__() got an unexpected keyword argument 'x'"),
    (lambda: MatrixProcedure(1, 2), "MatrixProcedure.__new__() takes 0 positional arguments but 2 were given"),
    (lambda: MatrixProcedure().add_row(MatrixRow()), "MatrixProcedure.add_row() missing 1 required positional "
                                                     "argument: 'code'"),
    (lambda: MatrixProcedure().add_row(code=1), "MatrixProcedure.add_row() missing 1 required positional "
                                                "argument: 'row'"),
    (lambda: MatrixProcedure().add_row(MatrixRow(), 1, row=1), "MatrixProcedure.add_row() got multiple values for "
                                                               "argument 'row'"),
    (lambda: Program().add_matrix_procedure(0), "Program.add_matrix_procedure() missing 1 required positional "
                                                "argument: 'matrix'"),
    (lambda: Program().add_matrix_procedure(0, MatrixProcedure(), 1), "Program.add_matrix_procedure() takes 2 "
                                                                      "positional arguments but 3 were given"),
    (lambda: Program().add_matrix_procedure(0, matrix=MatrixProcedure(), proc=1),
     "Program.add_matrix_procedure() got an unexpected keyword argument 'proc'"),
])
def test_argument_list_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_add_row_takes_keywords():
    matrix = MatrixProcedure()
    assert matrix.add_row(code="2 * 2", row=MatrixRow()) is None
    program = Program()
    assert program.add_matrix_procedure(matrix=matrix, index=4) is None
    assert program.procedure_index == 4
    assert price(program, demand()) == 4.0


# ---- Program.add_matrix_procedure ----------------------------------------------------------------

@pytest.mark.parametrize("index, matrix, error, message, parameter", [
    (-1, MatrixProcedure(), OverflowError, "can't convert negative int to unsigned", "index"),
    (2**64, MatrixProcedure(), OverflowError, "int too big to convert", "index"),
    (1.0, MatrixProcedure(), TypeError, "'float' object cannot be interpreted as an integer", "index"),
    (1.0, None, TypeError, "'float' object cannot be interpreted as an integer", "index"),
    (1, None, TypeError, "'None' is not an instance of 'MatrixProcedure'", "matrix"),
    (1, MatrixRow(), TypeError, "'MatrixRow' object is not an instance of 'MatrixProcedure'", "matrix"),
    (1, [], TypeError, "'list' object is not an instance of 'MatrixProcedure'", "matrix"),
])
def test_add_matrix_procedure_conversion_errors(index, matrix, error, message, parameter):
    program = Program()
    program.add_constant_procedure(0, 1.0)
    with pytest.raises(error) as info:
        program.add_matrix_procedure(index, matrix)
    assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]
    assert program.procedure_index == 0


def test_a_used_index_is_refused_and_changes_nothing():
    program = Program()
    program.add_constant_procedure(3, 1.0)
    program.add_constant_procedure(2**64 - 1, 2.0)
    with pytest.raises(ValueError) as info:
        program.add_matrix_procedure(3, MatrixProcedure())
    assert str(info.value) == "Duplicated procedure index: 3"
    assert not hasattr(info.value, "__notes__")
    assert program.procedure_index == 2**64 - 1
    program.add_matrix_procedure(True, MatrixProcedure())  # a bool is an index
    assert program.procedure_index == 1


# ---- borrows -------------------------------------------------------------------------------------

def test_a_row_method_cannot_reenter_its_row():
    row = MatrixRow()
    seen = []

    def hook():
        for attempt in (lambda: row.add_default("y", 1.0), lambda: MatrixProcedure().add_row(row, 1.0)):
            with pytest.raises(RuntimeError) as info:
                attempt()
            seen.append((str(info.value), getattr(info.value, "__notes__", None)))

    row.add_variable("x", Hook(3.0, hook))
    assert seen == [("Already borrowed", None), ("Already mutably borrowed", ["while processing 'row'"])]
    assert price(one_row_program(row, "x"), demand()) == 3.0


def test_add_row_releases_the_row_before_converting_code():
    row, matrix, program = MatrixRow(), MatrixProcedure(), Program()
    seen = []

    def hook():
        row.add_condition_quantity_is(99.0)  # the row is free again: does not reach this add_row
        for attempt in (lambda: matrix.add_row(MatrixRow(), 1.0), lambda: program.add_matrix_procedure(0, matrix)):
            with pytest.raises(RuntimeError) as info:
                attempt()
            seen.append((str(info.value), getattr(info.value, "__notes__", None)))

    matrix.add_row(row, Hook(5.0, hook))
    assert seen == [("Already borrowed", None), ("Already mutably borrowed", ["while processing 'matrix'"])]
    program.add_matrix_procedure(0, matrix)
    assert price(program, demand(quantity=1.0)) == 5.0


def test_the_matrix_stays_shared_while_add_matrix_procedure_runs():
    matrix, program = MatrixProcedure(), Program()
    program.add_matrix_procedure(0, matrix)
    seen = []

    def hook():
        with pytest.raises(RuntimeError) as info:
            program.add_constant_procedure(5, 1.0)
        seen.append(str(info.value))
        matrix.add_row(MatrixRow(), 8.0)  # the matrix is not taken yet: converted after the index

    program.add_matrix_procedure(Hook(1, hook), matrix)
    assert seen == ["Already borrowed"]
    assert price(program, demand()) == 8.0


# ---- class face ----------------------------------------------------------------------------------

ROW_DOCS = {
    "add_condition_demand_date_in_range": "Add a condition checking the demand's date is in the range `start`,\n"
                                          "`end` (excluding `end`).",
    "add_condition_demand_date_is": "Add a condition checking the demand's date is exactly a given value.",
    "add_condition_start_date_in_range": "Add a condition checking the commodities's date are all in the range\n"
                                         "`start`, `end` (excluding `end`).",
    "add_condition_start_date_is": "Add a condition checking the commodities's date are all the given\nvalue.",
    "add_condition_quantity_in_range": "Add a condition checking the requests' quantities are all in the range\n"
                                       "`min`, `max` (excluding `max`).",
    "add_condition_quantity_is": "Add a condition checking the requests' quantities are all the given\nvalue.",
    "add_condition_attr_in_range": "Add a condition checking that the attribute named `attr` has a value\n"
                                   "in the range `lower`, `upper` (excluded) for all the commodities in the\n"
                                   "demand.",
    "add_condition_attr_is": "Add a condition checking that the attribute named `attr` has the given\n"
                             "value for all the commodities in the demand.",
    "add_variable": "Set the value of the given variable.  This overrides the value of the\n"
                    "variable.  The scope of this binding is just the row.",
    "add_default": "Set the default value of the given variable.  This doesn't overrides\n"
                   "the value of the variable, only sets the default. The scope of this\n"
                   "default is just the row.",
}


@pytest.mark.parametrize("method", ROW_METHODS)
def test_row_method_docstrings(method):
    function = getattr(MatrixRow, method)
    assert function.__text_signature__ == "($self, " + ", ".join(ROW_METHODS[method]) + ")"
    assert function.__doc__ == ROW_DOCS[method]


def test_class_and_other_docstrings():
    assert MatrixRow.__text_signature__ == MatrixProcedure.__text_signature__ == "()"
    assert MatrixRow.__doc__ == "The row of conditions, variables and defaults.\n"
    assert MatrixProcedure.__doc__ == (
        "A procedure which computes prices based on a matrix.\n\n"
        "Each row has many conditions, variables, defaults and a result.  All the\n"
        "conditions must match in order to get the result.  The first row for which\n"
        "the demand matches all conditions returns.\n\n"
        "If no row matches, signal a backtrack or return Undefined.\n")
    assert MatrixProcedure.add_row.__text_signature__ == "($self, row, code)"
    assert MatrixProcedure.add_row.__doc__ == (
        "Add a row to the matrix.\n\n"
        ":param row: The conditions, variables and defaults in a row\n"
        ":type row: `MatrixRow`:class:\n\n"
        ":param code: The result or formula code.  If `code` is a string, it\n"
        "             will be regarded as a formula.  If it is a number, then\n"
        "             it's a direct result.\n"
        ":type code: int | float | str")
    assert Program.add_matrix_procedure.__text_signature__ == "($self, index, matrix)"
    assert Program.add_matrix_procedure.__doc__ == "Add a matrix procedure to the program."


def test_method_order():
    assert [n for n in vars(MatrixRow) if not n.startswith("__")] == list(ROW_METHODS)
    assert [n for n in vars(MatrixProcedure) if not n.startswith("__")] == ["add_row"]


@pytest.mark.parametrize("cls", [MatrixRow, MatrixProcedure])
def test_class_shape(cls):
    assert cls.__module__ == "quorrindel" and cls.__qualname__ == cls.__name__
    a, b = cls(), cls()
    with pytest.raises(AttributeError):
        a.rows = []
    with pytest.raises(TypeError):
        weakref.ref(a)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert a == a and a != b and hash(a) != hash(b)  # identity

"""Program's branching builders: their positional-only argument lists, conversions, registry checks, and the
prices of the programs they build, with and without backtracking."""

import collections
import math
import sys
from datetime import datetime, timedelta, timezone

import pytest

from quorrindel._lowlevel import ExternalObject, MatrixProcedure, MatrixRow, Program, UnitaryDemand

T0 = datetime(2024, 1, 1)
U = object()  # the caller's undefined marker

VALIDITY = "add_branching_procedure_with_validity_pred"
EXECUTION = "add_branching_procedure_with_execution_pred"
QUANTITY = "add_branching_procedure_with_quantity_pred"
MATCH_ATTR = "add_branching_procedure_with_match_attr_pred"
ATTR_IN_RANGE = "add_branching_procedure_with_attr_in_range_pred"
METHODS = [VALIDITY, EXECUTION, QUANTITY, MATCH_ATTR, ATTR_IN_RANGE]

# One well-formed branch per method, its target being procedure 1.
SAMPLE_BRANCH = {
    VALIDITY: (T0, None, 1),
    EXECUTION: (None, T0, 1),
    QUANTITY: (0.0, 10.0, 1),
    MATCH_ATTR: ("color", "red", 1),
    ATTR_IN_RANGE: ("size", 1, 5, 1),
}


class Index:
    def __init__(self, value, hook=None):
        self.value, self.hook = value, hook

    def __index__(self):
        if self.hook is not None:
            self.hook()
        return self.value


class Branches:
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def constants(*values):
    """A program whose procedure i returns values[i] (None: an undefined procedure titled 'u{i}')."""
    program = Program()
    for index, value in enumerate(values):
        if value is None:
            program.add_undefined_procedure(index, f"u{index}")
        else:
            program.add_constant_procedure(index, value)
    return program


def demand(date=T0, quantity=1.0, start_date=T0, **attrs):
    return UnitaryDemand(date, quantity, start_date, attrs)


def same(result, expected):
    return result is U if expected is U else result == expected


def price(program, d):
    """The price of one demand, checked to be the same through execute and execute_many."""
    one = program.execute(d, U)
    [many] = program.execute_many([d], U)
    assert one is many is U or (math.isnan(one) and math.isnan(many)) or one == many
    return one


# ---- argument lists ------------------------------------------------------------------------------

@pytest.mark.parametrize("method", METHODS)
def test_every_parameter_by_keyword_is_refused_before_missing_ones_are_reported(method):
    full = f"Program.{method}()"
    call = getattr(Program(), method)
    cases = [
        (lambda: call(index=0, branches=[], otherwise_procedure=None, backtrack=False),
         "'index', 'branches', 'otherwise_procedure', and 'backtrack'"),
        (lambda: call(backtrack=False, index=0), "'backtrack' and 'index'"),
        (lambda: call(0, [], None, backtrack=True), "'backtrack'"),
        (lambda: call(0, branches=[]), "'branches'"),
    ]
    for make, names in cases:
        with pytest.raises(TypeError) as info:
            make()
        assert str(info.value) == f"{full} got some positional-only arguments passed as keyword arguments: {names}"
        assert not hasattr(info.value, "__notes__")


@pytest.mark.parametrize("args, kwargs, message", [
    # An unexpected keyword fails at once, even after a positional-only one was set aside.
    ((), {"extra": 1, "index": 0}, "got an unexpected keyword argument 'extra'"),
    ((), {"index": 0, "extra": 1}, "got an unexpected keyword argument 'extra'"),
    ((0, [], None, False), {"proc": 1}, "got an unexpected keyword argument 'proc'"),
    # Too many positional arguments fail first, whatever the keywords.
    ((0, [], None, False, 1), {"index": 0}, "takes 4 positional arguments but 5 were given"),
    ((0, [], None, False, 1, 2), {}, "takes 4 positional arguments but 6 were given"),
    ((0, [], None), {}, "missing 1 required positional argument: 'backtrack'"),
    ((0,), {}, "missing 3 required positional arguments: 'branches', 'otherwise_procedure', and 'backtrack'"),
    ((), {}, "missing 4 required positional arguments: 'index', 'branches', 'otherwise_procedure', and "
             "'backtrack'"),
])
def test_argument_count_and_keyword_errors(args, kwargs, message):
    for method in METHODS:
        with pytest.raises(TypeError) as info:
            getattr(Program(), method)(*args, **kwargs)
        assert str(info.value) == f"Program.{method}() {message}"


def test_argument_list_errors_come_before_the_borrow():
    program = constants(1.0)
    seen = []

    def hook():
        with pytest.raises(TypeError) as info:
            program.add_branching_procedure_with_quantity_pred(1, [], None)
        seen.append(str(info.value))
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            program.add_branching_procedure_with_quantity_pred(1, [], None, False)

    program.add_identity_procedure(Index(5, hook), 0)
    assert seen == ["Program.add_branching_procedure_with_quantity_pred() missing 1 required positional argument: "
                    "'backtrack'"]


# ---- conversions ---------------------------------------------------------------------------------

class NoBool:
    """Looks like a numpy boolean by module and name but has no truth conversion."""


NoBool.__module__, NoBool.__name__, NoBool.__qualname__ = "numpy", "bool_", "bool_"


class FailingBool:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


FailingBool.__module__, FailingBool.__name__ = "numpy", "bool"

UTC_T0 = datetime(2024, 1, 1, tzinfo=timezone.utc)

CONVERSION_ERRORS = [
    # (method, args, exception, message or None, parameter)
    (QUANTITY, (-1, [], None, False), OverflowError, "can't convert negative int to unsigned", "index"),
    (QUANTITY, (2**64, [], None, False), OverflowError, "int too big to convert", "index"),
    (QUANTITY, (1.0, [], None, False), TypeError, "'float' object cannot be interpreted as an integer", "index"),
    (QUANTITY, (None, [], None, False), TypeError, "'NoneType' object cannot be interpreted as an integer", "index"),
    (QUANTITY, (2, "abc", None, False), TypeError, "a 'str' object cannot be taken as a sequence of items",
     "branches"),
    (QUANTITY, (2, None, None, False), TypeError, "'None' is not an instance of 'Sequence'", "branches"),
    (QUANTITY, (2, 3, None, False), TypeError, "'int' object is not an instance of 'Sequence'", "branches"),
    (QUANTITY, (2, {0: (1, 2, 1)}, None, False), TypeError, "'dict' object is not an instance of 'Sequence'",
     "branches"),
    (QUANTITY, (2, {(1, 2, 1)}, None, False), TypeError, "'set' object is not an instance of 'Sequence'",
     "branches"),
    (QUANTITY, (2, iter([(1, 2, 1)]), None, False), TypeError,
     "'list_iterator' object is not an instance of 'Sequence'", "branches"),
    (QUANTITY, (2, [[1, 2, 1]], None, False), TypeError, "'list' object is not an instance of 'tuple'", "branches"),
    (QUANTITY, (2, [(1, 2, 1), None], None, False), TypeError, "'None' is not an instance of 'tuple'", "branches"),
    (QUANTITY, (2, [(1, 2, 1, 1)], None, False), ValueError, "expected tuple of length 3, but got tuple of length 4",
     "branches"),
    (ATTR_IN_RANGE, (2, [("a", 1, 1)], None, False), ValueError,
     "expected tuple of length 4, but got tuple of length 3", "branches"),
    (QUANTITY, (2, [("x", 2, 1)], None, False), TypeError, "must be real number, not str", "branches"),
    (QUANTITY, (2, [(1, 2, -1)], None, False), OverflowError, "can't convert negative int to unsigned", "branches"),
    (QUANTITY, (2, [(1, 2, 1.0)], None, False), TypeError, "'float' object cannot be interpreted as an integer",
     "branches"),
    (VALIDITY, (2, [(T0.date(), None, 1)], None, False), TypeError, "'date' object is not an instance of 'datetime'",
     "branches"),
    (EXECUTION, (2, [(None, "2024-01-01", 1)], None, False), TypeError,
     "'str' object is not an instance of 'datetime'", "branches"),
    (VALIDITY, (2, [(UTC_T0, None, 1)], None, False), ValueError, "Cannot pass a tz-aware datetime", "branches"),
    (EXECUTION, (2, [(T0.replace(fold=1), None, 1)], None, False), ValueError, "Cannot pass a folded datetime",
     "branches"),
    (MATCH_ATTR, (2, [(None, 1, 1)], None, False), TypeError, "'None' is not an instance of 'str'", "branches"),
    (MATCH_ATTR, (2, [(b"a", 1, 1)], None, False), TypeError, "'bytes' object is not an instance of 'str'",
     "branches"),
    (MATCH_ATTR, (2, [("a", None, 1)], None, False), TypeError, "Invalid type as typed value in programs 'NoneType'",
     "branches"),
    (MATCH_ATTR, (2, [("a", [1], 1)], None, False), TypeError, "Invalid type as typed value in programs 'list'",
     "branches"),
    (ATTR_IN_RANGE, (2, [(1, None, None, 1)], None, False), TypeError, "'int' object is not an instance of 'str'",
     "branches"),
    (ATTR_IN_RANGE, (2, [("a", None, object(), 1)], None, False), TypeError,
     "Invalid type as typed value in programs 'object'", "branches"),
    (ATTR_IN_RANGE, (2, [("\udc80", None, None, 1)], None, False), UnicodeEncodeError, None, "branches"),
    (QUANTITY, (2, [], 1.0, False), TypeError, "'float' object cannot be interpreted as an integer",
     "otherwise_procedure"),
    (QUANTITY, (2, [], -1, False), OverflowError, "can't convert negative int to unsigned", "otherwise_procedure"),
    (QUANTITY, (2, [], None, 1), TypeError, "'int' object is not an instance of 'bool'", "backtrack"),
    (QUANTITY, (2, [], None, 0), TypeError, "'int' object is not an instance of 'bool'", "backtrack"),
    (QUANTITY, (2, [], None, None), TypeError, "'None' is not an instance of 'bool'", "backtrack"),
    (QUANTITY, (2, [], None, "True"), TypeError, "'str' object is not an instance of 'bool'", "backtrack"),
    (QUANTITY, (2, [], None, NoBool()), TypeError, "object of type 'bool_' does not define a '__bool__' conversion",
     "backtrack"),
    (QUANTITY, (2, [], None, FailingBool()), ZeroDivisionError, "no truth", "backtrack"),
]


@pytest.mark.parametrize("method, args, error, message, parameter", CONVERSION_ERRORS)
def test_conversion_errors_keep_their_text_and_name_the_parameter(method, args, error, message, parameter):
    program = constants(1.0, 2.0)
    with pytest.raises(error) as info:
        getattr(program, method)(*args)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]
    assert program.procedure_index == 1
    program.add_constant_procedure(2, 0.0)  # nothing was stored under 2


def test_arguments_are_converted_in_parameter_order():
    # Every argument is bad: the first one is reported.
    with pytest.raises(TypeError) as info:
        Program().add_branching_procedure_with_quantity_pred(1.5, "x", -1, 1)
    assert info.value.__notes__ == ["while processing 'index'"]
    with pytest.raises(TypeError) as info:
        Program().add_branching_procedure_with_quantity_pred(0, [("x", 1, 1), [1]], -1, 1)
    assert str(info.value) == "must be real number, not str"
    assert info.value.__notes__ == ["while processing 'branches'"]


@pytest.mark.parametrize("flag, expected", [("True_", 7.0), ("False_", U)])
def test_numpy_booleans_choose_the_procedure_kind(flag, expected):
    numpy = pytest.importorskip("numpy")
    # A matrix without rows signals only inside a backtracking branch, which then runs the otherwise branch.
    program = constants(7.0)
    program.add_matrix_procedure(1, MatrixProcedure())
    program.add_branching_procedure_with_quantity_pred(2, [(None, None, 1)], 0, getattr(numpy, flag))
    assert same(price(program, demand()), expected)


# ---- borrows -------------------------------------------------------------------------------------

@pytest.mark.parametrize("reenter, message", [
    (lambda p: p.add_constant_procedure(9, 1.0), "Already borrowed"),
    (lambda p: p.add_branching_procedure_with_quantity_pred(9, [], None, False), "Already borrowed"),
    (lambda p: p.execute(demand(), None), "Already mutably borrowed"),
    (lambda p: p.copy(), "Already mutably borrowed"),
])
def test_a_borrow_failure_inside_branches_carries_the_note_of_branches(reenter, message):
    program = constants(1.0)
    hook = lambda: reenter(program)  # noqa: E731
    with pytest.raises(RuntimeError) as info:
        program.add_branching_procedure_with_quantity_pred(5, [(None, None, 0), (1, 2, Index(0, hook))], None, True)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'branches'"]
    assert program.procedure_index == 0
    program.add_branching_procedure_with_quantity_pred(5, [(None, None, 0)], None, True)  # the borrow is released


def test_failing_calls_keep_no_references():
    bound, value = datetime(2031, 5, 6, 7, 8), ExternalObject("model", 3)
    before = sys.getrefcount(bound), sys.getrefcount(value)
    program = constants(1.0)
    for _ in range(3):
        program.add_branching_procedure_with_validity_pred(Index(1), [(bound, bound, 0)], None, False)
        program.add_branching_procedure_with_match_attr_pred(2, [("a", value, 0)], None, False)
        with pytest.raises(ValueError):
            program.add_branching_procedure_with_validity_pred(3, [(bound, None, 0), (bound, None, 9)], None, False)
        with pytest.raises(TypeError):
            program.add_branching_procedure_with_match_attr_pred(3, [("a", value, 0), ("a", None, 0)], None, False)
        program = constants(1.0)
    assert (sys.getrefcount(bound), sys.getrefcount(value)) == before


# ---- registry checks -----------------------------------------------------------------------------

@pytest.mark.parametrize("held, index, targets, otherwise, message", [
    ((0, 1), 5, [0, 7, 8], None, "Missing procedure index 7"),  # the first absent target in list order
    ((0, 1), 5, [0, 8, 7], None, "Missing procedure index 8"),
    ((0, 1), 5, [0, 7], 9, "Missing procedure index 7"),  # branch targets before the otherwise target
    ((0, 1), 5, [0, 1], 9, "Missing procedure index 9"),
    ((0, 1), 1, [0, 7], None, "Missing procedure index 7"),  # an absent target before a used index
    ((0, 1), 1, [0], None, "Duplicated procedure index: 1"),
    ((0, 1), 1, [], 0, "Duplicated procedure index: 1"),
    ((0, 1), 5, [5], None, "Missing procedure index 5"),  # a branching procedure cannot name itself
    ((0, 1), 1, [1], None, "Duplicated procedure index: 1"),
    ((0, 1), 5, [], 5, "Missing procedure index 5"),
])
def test_registry_errors(held, index, targets, otherwise, message):
    for method in METHODS:
        program = constants(*(float(i) for i in held))
        branches = [SAMPLE_BRANCH[method][:-1] + (t,) for t in targets]
        with pytest.raises(ValueError) as info:
            getattr(program, method)(index, branches, otherwise, False)
        assert str(info.value) == message
        assert not hasattr(info.value, "__notes__")
        assert program.procedure_index == held[-1]


def test_a_failed_call_after_a_successful_one_keeps_the_entry():
    program = constants(1.0, 2.0)
    program.add_branching_procedure_with_quantity_pred(4, [(None, None, 1)], None, False)
    with pytest.raises(ValueError):
        program.add_branching_procedure_with_quantity_pred(5, [(None, None, 9)], None, False)
    assert program.procedure_index == 4
    assert price(program, demand()) == 2.0


# ---- accepted forms ------------------------------------------------------------------------------

QuantityBranch = collections.namedtuple("QuantityBranch", "lower upper target")
AttrBranch = collections.namedtuple("AttrBranch", "attr lower upper target")


@pytest.mark.parametrize("method, branches", [
    (QUANTITY, ((None, None, 1),)),
    (QUANTITY, [QuantityBranch(None, None, 1)]),
    (QUANTITY, Branches([(None, 5, 0), (None, None, 1)])),
    (QUANTITY, [(True, 2**70, 1)]),  # any float conversion: a bool, a large int
    (ATTR_IN_RANGE, [AttrBranch("size", None, None, 1)]),
    (MATCH_ATTR, [("size", 3, Index(1))]),
    (VALIDITY, [(None, None, True)]),  # a bool is an index
])
def test_accepted_branch_forms(method, branches):
    program = constants(0.0, 1.0)
    assert getattr(program, method)(2, branches, None, False) is None
    assert program.procedure_index == 2
    assert price(program, demand(quantity=7.0, size=3)) == 1.0


@pytest.mark.parametrize("backtrack", [False, True])
def test_no_branches_and_no_otherwise_is_accepted_in_an_empty_program(backtrack):
    for method in METHODS:
        program = Program()
        getattr(program, method)(0, [], None, backtrack)
        assert price(program, demand()) is U


@pytest.mark.parametrize("otherwise, expected", [(None, U), (0, 10.0), (1, 11.0), (False, 10.0), (True, 11.0)])
def test_only_none_means_no_otherwise_branch(otherwise, expected):
    for method in METHODS:
        for backtrack in (False, True):
            program = constants(10.0, 11.0)
            getattr(program, method)(2, [], otherwise, backtrack)
            assert same(price(program, demand()), expected)


# ---- pricing by predicate kind -------------------------------------------------------------------

JAN, FEB, MAR = datetime(2024, 1, 1), datetime(2024, 2, 1), datetime(2024, 3, 1)
EPS = timedelta(microseconds=1)

# (method, branch bounds with targets 0.., demand, expected target or None for no match)
PREDICATE_CASES = [
    (VALIDITY, [(JAN, FEB)], demand(date=JAN), 0),
    (VALIDITY, [(JAN, FEB)], demand(date=FEB - EPS), 0),
    (VALIDITY, [(JAN, FEB)], demand(date=FEB), None),
    (VALIDITY, [(JAN, FEB)], demand(date=JAN - EPS), None),
    (VALIDITY, [(JAN, FEB)], demand(date=MAR, start_date=JAN), None),  # the demand date, not the start date
    (VALIDITY, [(None, FEB), (FEB, None)], demand(date=MAR), 1),
    (VALIDITY, [(None, None)], demand(date=datetime(1, 1, 1)), 0),
    (VALIDITY, [(FEB, JAN), (None, None)], demand(date=JAN), 1),  # reversed bounds never hold
    (EXECUTION, [(JAN, FEB)], demand(start_date=JAN, date=MAR), 0),
    (EXECUTION, [(JAN, FEB)], demand(start_date=FEB, date=JAN), None),
    (EXECUTION, [(None, JAN), (JAN, None)], demand(start_date=JAN), 1),
    (QUANTITY, [(10, None)], demand(quantity=10.0), 0),
    (QUANTITY, [(10, None)], demand(quantity=9.999), None),
    (QUANTITY, [(10, None)], demand(quantity=math.nan), None),
    (QUANTITY, [(None, None)], demand(quantity=math.nan), 0),
    (QUANTITY, [(None, 10), (10, 100), (100, None)], demand(quantity=100.0), 2),
    (QUANTITY, [(None, 10), (10, 100), (100, None)], demand(quantity=-math.inf), 0),
    (QUANTITY, [(math.nan, None), (None, math.nan), (None, None)], demand(quantity=1.0), 2),
    (QUANTITY, [(5, 1)], demand(quantity=3.0), None),
    (MATCH_ATTR, [("color", "red"), ("color", "blue")], demand(color="blue"), 1),
    (MATCH_ATTR, [("color", "red")], demand(), None),
    (MATCH_ATTR, [("color", "red")], demand(Color="red"), None),  # names are compared exactly
    (MATCH_ATTR, [("n", 1.0)], demand(n=math.nan), 0),  # totalized equality
    (MATCH_ATTR, [("n", 1)], demand(n="1"), None),
    (MATCH_ATTR, [("n", 1)], demand(n=1.0), 0),
    (MATCH_ATTR, [("n", True)], demand(n=1), 0),
    (MATCH_ATTR, [("m", ("model", 4))], demand(m=ExternalObject("model", 4)), 0),
    (MATCH_ATTR, [("m", ExternalObject("model", 4))], demand(m=("model", 5)), None),
    (MATCH_ATTR, [("d", timedelta(days=1))], demand(d=timedelta(hours=24)), 0),
    (MATCH_ATTR, [("t", JAN)], demand(t=JAN), 0),
    (ATTR_IN_RANGE, [("size", 1, 5)], demand(size=1), 0),
    (ATTR_IN_RANGE, [("size", 1, 5)], demand(size=5), None),
    (ATTR_IN_RANGE, [("size", None, None)], demand(), None),  # present values only
    (ATTR_IN_RANGE, [("size", None, None)], demand(size="any"), 0),
    (ATTR_IN_RANGE, [("size", 0, None)], demand(size="text"), 0),  # every Str is above every Number
    (ATTR_IN_RANGE, [("size", None, 100)], demand(size="text"), None),
    (ATTR_IN_RANGE, [("size", "a", "c")], demand(size="b"), 0),
    (ATTR_IN_RANGE, [("when", JAN, FEB)], demand(when=JAN + EPS), 0),
    (ATTR_IN_RANGE, [("span", timedelta(0), timedelta(days=1))], demand(span=timedelta(days=1)), None),
    (ATTR_IN_RANGE, [("ref", ("m", 1), ("m", 3))], demand(ref=("m", 2)), 0),
]


@pytest.mark.parametrize("method, bounds, d, expected", PREDICATE_CASES)
@pytest.mark.parametrize("backtrack", [False, True])
def test_the_first_holding_branch_prices(method, bounds, d, expected, backtrack):
    program = constants(*(100.0 + i for i in range(len(bounds))))
    getattr(program, method)(50, [b + (i,) for i, b in enumerate(bounds)], None, backtrack)
    assert same(price(program, d), U if expected is None else 100.0 + expected)


@pytest.mark.parametrize("backtrack", [False, True])
def test_otherwise_runs_when_nothing_holds_and_is_always_last(backtrack):
    program = constants(1.0, 2.0)
    program.add_branching_procedure_with_quantity_pred(2, [(None, 10, 0)], 1, backtrack)
    assert [price(program, demand(quantity=q)) for q in (5.0, 50.0)] == [1.0, 2.0]


def test_the_same_target_in_several_branches():
    program = constants(1.0, 2.0)
    program.add_branching_procedure_with_quantity_pred(2, [(None, 10, 0), (10, 20, 1), (20, None, 0)], None, False)
    assert [price(program, demand(quantity=q)) for q in (5.0, 15.0, 25.0)] == [1.0, 2.0, 1.0]


def test_a_plain_branch_returns_the_undefined_result_of_its_first_holding_branch():
    program = constants(None, 2.0)
    program.add_branching_procedure_with_quantity_pred(2, [(None, None, 0), (None, None, 1)], 1, False)
    assert price(program, demand()) is U
    program.add_branching_procedure_with_quantity_pred(3, [(None, None, 0), (None, None, 1)], None, True)
    assert price(program, demand()) is U  # an undefined result never backtracks


def test_stored_branches_share_nothing_with_the_arguments():
    branches = [(None, 10.0, 0)]
    program = constants(1.0, 2.0)
    program.add_branching_procedure_with_quantity_pred(2, branches, 1, False)
    branches[0] = (None, None, 1)
    branches.append((None, None, 1))
    assert price(program, demand(quantity=5.0)) == 1.0


# ---- backtracking --------------------------------------------------------------------------------

def matrix_of(*rows):
    """A matrix from (conditions on quantity as (lower, upper) or None, result) rows."""
    matrix = MatrixProcedure()
    for quantity_range, result in rows:
        row = MatrixRow()
        if quantity_range is not None:
            row.add_condition_quantity_in_range(*quantity_range)
        matrix.add_row(row, result)
    return matrix


def backtracking_program(second_branch=True):
    """0: a matrix pricing quantities below 10; 1: constant 7; 2: backtracking over [0, 1]."""
    program = Program()
    program.add_matrix_procedure(0, matrix_of(((0, 10), 3.0)))
    program.add_constant_procedure(1, 7.0)
    targets = [(None, None, 0)] + ([(None, None, 1)] if second_branch else [])
    program.add_branching_procedure_with_quantity_pred(2, targets, None, True)
    return program


@pytest.mark.parametrize("second_branch, quantity, expected", [
    (True, 5.0, 3.0), (True, 50.0, 7.0), (False, 5.0, 3.0), (False, 50.0, U),
])
def test_a_matrix_without_a_matching_row_makes_the_branch_try_the_next_one(second_branch, quantity, expected):
    program = backtracking_program(second_branch)
    assert same(price(program, demand(quantity=quantity)), expected)


def test_a_matrix_outside_backtracking_is_undefined_and_plain_branches_do_not_backtrack():
    program = Program()
    program.add_matrix_procedure(0, matrix_of(((0, 10), 3.0)))
    assert price(program, demand(quantity=50.0)) is U  # no enclosing backtracking branch
    program.add_constant_procedure(1, 7.0)
    program.add_branching_procedure_with_quantity_pred(2, [(None, None, 0), (None, None, 1)], None, False)
    assert price(program, demand(quantity=50.0)) is U


def test_a_plain_branch_without_a_match_inside_a_backtracking_one_is_a_result():
    program = constants(7.0)
    program.add_branching_procedure_with_quantity_pred(1, [(100, None, 0)], None, False)  # no match: undefined
    program.add_branching_procedure_with_quantity_pred(2, [(None, None, 1), (None, None, 0)], None, True)
    assert price(program, demand(quantity=1.0)) is U


def nested_program():
    """Matrices signalling inside two nested backtracking branches.

    0: matrix for quantities in [0, 10) -> 1.0        3: inner backtracking over [0, 1]
    1: matrix for quantities in [10, 20) -> 2.0       4: constant 9.0
    2: matrix for quantities in [20, 30) -> 3.0       5: outer backtracking over [3, 2, 4] for q < 100
    """
    program = Program()
    for index, (low, result) in enumerate([(0, 1.0), (10, 2.0), (20, 3.0)]):
        program.add_matrix_procedure(index, matrix_of(((low, low + 10), result)))
    program.add_branching_procedure_with_quantity_pred(3, [(None, None, 0), (None, None, 1)], None, True)
    program.add_constant_procedure(4, 9.0)
    program.add_branching_procedure_with_quantity_pred(5, [(None, 100, 3), (None, 100, 2), (None, 100, 4)], None,
                                                       True)
    return program


@pytest.mark.parametrize("quantity, expected", [
    (5.0, 1.0),  # the inner branch's first matrix
    (15.0, 2.0),  # the inner branch moves on
    (25.0, 3.0),  # the inner branch is used up and signals: the outer one moves on
    (50.0, 9.0),  # every matrix signals: the outer otherwise-like constant
    (150.0, U),  # no outer branch holds: "No matching branch"
])
def test_nested_backtracking_with_signalling_matrices(quantity, expected):
    program = nested_program()
    assert same(price(program, demand(quantity=quantity)), expected)


def test_signals_pass_through_formulas_rounding_and_environments():
    program = Program()
    program.add_matrix_procedure(0, matrix_of(((0, 10), 3.0)))
    program.add_formula_procedure(1, "$1 * 2", [0])
    program.add_round_procedure(2, 1, "UP", 1)
    program.add_setenv_procedure(3, {"a": 1.0}, 2)
    program.add_constant_procedure(4, 7.0)
    program.add_branching_procedure_with_quantity_pred(5, [(None, None, 3)], 4, True)
    assert [price(program, demand(quantity=q)) for q in (5.0, 50.0)] == [6.0, 7.0]


def test_batches_price_backtracking_programs_like_single_calls():
    program = nested_program()
    demands = [demand(quantity=float(q)) for q in range(-5, 160, 3)] * 20
    many = program.execute_many(demands, U)
    assert len(many) == len(demands)
    for d, got in zip(demands, many):
        assert same(got, program.execute(d, U))


# ---- class face ----------------------------------------------------------------------------------

TUPLES = {
    VALIDITY: "datetime, datetime, ProcedureIndex",
    EXECUTION: "datetime, datetime, ProcedureIndex",
    QUANTITY: "float, float, ProcedureIndex",
    MATCH_ATTR: "AttrId, CustomValue, ProcedureIndex",
    ATTR_IN_RANGE: "AttrId, CustomValue, CustomValue, ProcedureIndex",
}
BACKTRACK_LINES = ("\n\nIf `backtrack` is True we create a BacktrackingBranchingProcedure\n"
                   "instead of the BranchingProcedure.")
ATTR_LINES = ("\n\nIn this implementation, the type AttrId is just a string (we assume\n"
              "these attributes are always from the commodity).  The type CustomValue\n"
              "can be numbers (float, and int), strings, datetime, timedelta and\n"
              "`ExternalObject`:class:\n")
DOCS = {
    VALIDITY: "Add a branching procedure with branches using ValidityPredicate." + BACKTRACK_LINES,
    EXECUTION: "Add a branching procedure with branches using ExecutionPredicate." + BACKTRACK_LINES,
    QUANTITY: "Add a branching procedure with branches using QuantityPredicate." + BACKTRACK_LINES,
    MATCH_ATTR: "Add a branching procedure with branches using MatchesAttributePredicate" + BACKTRACK_LINES
                + ATTR_LINES,
    ATTR_IN_RANGE: "Add a branching procedure with branches using AttributeInRangePredicate" + BACKTRACK_LINES
                   + ATTR_LINES,
}


@pytest.mark.parametrize("method", METHODS)
def test_docstrings_and_text_signatures(method):
    function = getattr(Program, method)
    assert function.__text_signature__ == (
        f"(index: ProcedureIndex, branches: Sequence[Tuple[{TUPLES[method]}]], "
        "otherwise_procedure: Optional[ProcedureIndex], backtrack: bool, /)")
    assert function.__doc__ == DOCS[method]


def test_method_order():
    own = [name for name in vars(Program) if not name.startswith("__") and name != "procedure_index"]
    at = own.index("add_setfallback_procedure")
    assert own[at:] == ["add_setfallback_procedure", *METHODS, "add_matrix_procedure", "execute", "execute_many"]

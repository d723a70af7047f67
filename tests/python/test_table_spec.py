"""TableSpec: adding products, reading them back, and its argument and borrow rules."""

import collections
import weakref
from datetime import datetime, timedelta

import pytest

from quorrindel._lowlevel import ExternalObject, Program, TableSpec

T0 = datetime(2024, 3, 1, 12, 0)
THREE_ATTRS = [("demand", "a", []), ("request", "b", []), ("commodity", "c", [])]


@pytest.fixture
def spec():
    return TableSpec()


# ---- adding and reading back ---------------------------------------------------------------------

def test_a_new_specification_has_no_products(spec):
    assert spec.product_count() == 0


def test_an_empty_product_is_accepted_and_read_back(spec):
    assert spec.add_product(Program(), [], [], []) is None
    assert spec.product_count() == 1
    assert spec.product_spec(0) == ([], [], [])


def test_product_spec_reads_back_exactly_what_was_passed(spec):
    attrs = [("demand", "date", [(True, T0), (False, None)]),
             ("request", "quantity", [(True, 2.5)]),
             ("commodity", "", []),
             ("commodity", "", [(False, "x")])]
    table_attrs = [3, 0, 3]
    columns = [([0, 0, 2], True, False), ([], False, True)]
    spec.add_product(Program(), attrs, table_attrs, columns)
    got = spec.product_spec(0)
    assert got == (attrs, table_attrs, columns)
    # Built anew on every call.
    assert spec.product_spec(0) is not got and spec.product_spec(0)[0] is not got[0]


@pytest.mark.parametrize("sample, expected", [
    (1, 1.0), (True, 1.0), (2.5, 2.5), ("text", "text"), ("", ""), (T0, T0),
    (timedelta(days=-1, microseconds=5), timedelta(days=-1, microseconds=5)),
    (("product", 7), ExternalObject("product", 7)),
    (ExternalObject("product", 7), ExternalObject("product", 7)),
    (None, None),
])
def test_samples_come_back_as_their_python_values(spec, sample, expected):
    spec.add_product(Program(), [("commodity", "a", [(True, sample)])], [], [])
    [(_, _, [(_, back)])] = spec.product_spec(0)[0]
    assert back == expected and type(back) is type(expected)
    if isinstance(sample, ExternalObject):
        assert back is not sample


def test_products_are_addressed_in_the_order_added(spec):
    program = Program()
    for name in ("first", "second", "third"):
        spec.add_product(program, [("commodity", name, [])], [], [])
    assert [spec.product_spec(i)[0][0][1] for i in range(3)] == ["first", "second", "third"]


def test_named_tuples_and_other_sequences_are_accepted(spec):
    Attr = collections.namedtuple("Attr", "owner name domains")
    Domain = collections.namedtuple("Domain", "included sample")
    spec.add_product(Program(), (Attr("commodity", "a", (Domain(True, 1.0),)),), range(1), [(range(1), True, True)])
    assert spec.product_spec(0) == ([("commodity", "a", [(True, 1.0)])], [0], [([0], True, True)])


# ---- refusals --------------------------------------------------------------------------------------

@pytest.mark.parametrize("attrs, table_attrs, columns, message", [
    (THREE_ATTRS, [3], [], "Attribute index 3 out of range (3 attributes)"),
    (THREE_ATTRS, [], [([2, 3], True, True)], "Attribute index 3 out of range (3 attributes)"),
    ([], [0], [], "Attribute index 0 out of range (0 attributes)"),
    # table_attrs are checked before columns.
    (THREE_ATTRS, [0, 7], [([9], True, True)], "Attribute index 7 out of range (3 attributes)"),
    ([("Demand", "a", [])], [], [], "Invalid attribute owner 'Demand'; expected 'demand', 'request' or 'commodity'"),
    ([("demand ", "a", [])], [], [], "Invalid attribute owner 'demand '; expected 'demand', 'request' or 'commodity'"),
    ([(" demand", "a", [])], [], [], "Invalid attribute owner ' demand'; expected 'demand', 'request' or 'commodity'"),
    ([("", "a", [])], [], [], "Invalid attribute owner ''; expected 'demand', 'request' or 'commodity'"),
    # Owners are checked first, in attribute order.
    ([("demand", "a", []), ("REQUEST", "b", []), ("x", "c", [])], [5], [],
     "Invalid attribute owner 'REQUEST'; expected 'demand', 'request' or 'commodity'"),
])
def test_value_errors_leave_the_specification_unchanged(spec, attrs, table_attrs, columns, message):
    spec.add_product(Program(), [], [], [])
    with pytest.raises(ValueError) as info:
        spec.add_product(Program(), attrs, table_attrs, columns)
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)
    assert spec.product_count() == 1


def test_the_last_valid_index_is_accepted(spec):
    spec.add_product(Program(), THREE_ATTRS, [2], [([2], False, False)])
    assert spec.product_count() == 1


@pytest.mark.parametrize("args, error, message, note", [
    ((1, [], [], []), TypeError, "'int' object is not an instance of 'Program'", "program"),
    ((None, [], [], []), TypeError, "'None' is not an instance of 'Program'", "program"),
    ((Program(), [["demand", "a", []]], [], []), TypeError, "'list' object is not an instance of 'tuple'", "attrs"),
    ((Program(), [("demand", "a", [[True, 1.0]])], [], []), TypeError, "'list' object is not an instance of 'tuple'",
     "attrs"),
    ((Program(), [("demand", "a")], [], []), ValueError, "expected tuple of length 3, but got tuple of length 2",
     "attrs"),
    ((Program(), [("demand", "a", [(1, 1.0)])], [], []), TypeError, "'int' object is not an instance of 'bool'",
     "attrs"),
    ((Program(), [("demand", 5, [])], [], []), TypeError, "'int' object is not an instance of 'str'", "attrs"),
    ((Program(), [("demand", "a", [(True, object())])], [], []), TypeError,
     "Invalid type as typed value in programs 'object'", "attrs"),
    ((Program(), (a for a in []), [], []), TypeError, "'generator' object is not an instance of 'Sequence'", "attrs"),
    ((Program(), [], [-1], []), OverflowError, None, "table_attrs"),
    ((Program(), [], [], [[[0], True, True]]), TypeError, "'list' object is not an instance of 'tuple'", "columns"),
    ((Program(), [], [], [([0], True, 1)]), TypeError, "'int' object is not an instance of 'bool'", "columns"),
])
def test_conversion_failures_carry_the_parameter_note(spec, args, error, message, note):
    with pytest.raises(error) as info:
        spec.add_product(*args)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{note}'"]
    assert spec.product_count() == 0


def test_argument_matching(spec):
    with pytest.raises(TypeError) as info:
        spec.add_product(Program(), [], [])
    assert str(info.value) == "TableSpec.add_product() missing 1 required positional argument: 'columns'"
    spec.add_product(columns=[], table_attrs=[], attrs=[], program=Program())
    with pytest.raises(TypeError) as info:
        spec.product_count(1)
    assert "takes no arguments" in str(info.value)
    with pytest.raises(TypeError) as info:
        TableSpec(1)
    assert str(info.value) == "TableSpec.__new__() takes 0 positional arguments but 1 was given"


@pytest.mark.parametrize("index, error, message", [
    (1, IndexError, "Product index 1 out of range (1 products)"),
    (2**64 - 1, IndexError, "Product index 18446744073709551615 out of range (1 products)"),
    (-1, OverflowError, None),
    ("0", TypeError, None),
])
def test_product_spec_out_of_range(spec, index, error, message):
    spec.add_product(Program(), [], [], [])
    with pytest.raises(error) as info:
        spec.product_spec(index)
    if message is not None:
        assert str(info.value) == message
    else:
        assert info.value.__notes__ == ["while processing 'index'"]


def test_product_spec_takes_its_index_by_keyword_and_a_bool_as_an_integer(spec):
    spec.add_product(Program(), [], [], [])
    spec.add_product(Program(), [("commodity", "a", [])], [], [])
    assert spec.product_spec(index=True) == ([("commodity", "a", [])], [], [])
    assert spec.product_spec(False) == ([], [], [])


# ---- borrows ---------------------------------------------------------------------------------------

class Reentering:
    """A sequence of one attribute whose reading calls `hook` first."""

    def __init__(self, hook):
        self.hook = hook

    def __len__(self):
        return 1

    def __getitem__(self, i):
        if i > 0:
            raise IndexError
        self.hook()
        return ("commodity", "a", [])


@pytest.mark.parametrize("reenter, message", [
    (lambda s: s.product_count(), "Already mutably borrowed"),
    (lambda s: s.product_spec(0), "Already mutably borrowed"),
    (lambda s: s.iter_table_chunks(0, None, 1), "Already mutably borrowed"),
    (lambda s: s.generate_table(0, None), "Already mutably borrowed"),
    (lambda s: s.add_product(Program(), [], [], []), "Already borrowed"),
])
def test_reentering_while_add_product_converts(spec, reenter, message):
    seen = []

    def hook():
        with pytest.raises(RuntimeError) as info:
            reenter(spec)
        seen.append(str(info.value))

    spec.add_product(Program(), Reentering(hook), [], [])
    assert seen == [message]
    assert spec.product_count() == 1


def test_the_program_is_held_not_borrowed(spec):
    program = Program()
    spec.add_product(program, [], [], [])
    program.add_constant_procedure(0, 1.0)  # a builder still works: add_product took no borrow
    del program
    assert spec.product_count() == 1


# ---- class shape -----------------------------------------------------------------------------------

def test_class_shape(spec):
    assert TableSpec.__module__ == "quorrindel" and TableSpec.__qualname__ == "TableSpec"
    assert TableSpec.__text_signature__ == "()"
    assert TableSpec.__doc__ == "The table-generation input: one product specification per product."
    with pytest.raises(AttributeError):
        spec.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(spec)
    with pytest.raises(TypeError):
        type("Sub", (TableSpec,), {})


def test_method_table_and_signatures():
    methods = [name for name in vars(TableSpec) if not name.startswith("__")]
    assert methods == ["add_product", "product_count", "generate_table", "iter_table_chunks", "product_spec"]
    signatures = {name: getattr(TableSpec, name).__text_signature__ for name in methods}
    assert signatures == {
        "add_product": "($self, program, attrs, table_attrs, columns)",
        "product_count": "($self)",
        "generate_table": "($self, product, seed)",
        "iter_table_chunks": "($self, product, seed, chunk_size)",
        "product_spec": "($self, index)",
    }
    assert TableSpec.product_count.__doc__ == "The number of products in this table spec."

"""UnitaryDemand and NullDemand."""

import collections
import datetime as dt

import pytest

from quorrindel._lowlevel import ExternalObject, NullDemand, UnitaryDemand

T = dt.datetime(2020, 1, 1)
E = ExternalObject


class Key(str):
    pass


class Attrs(dict):
    pass


@pytest.fixture
def demand():
    return UnitaryDemand(dt.datetime(2021, 3, 4, 5, 6, 7, 890), 2.0, T, {"n": 1, "s": "text", "r": ("p", 7)})


# ---- construction ------------------------------------------------------------------------------

@pytest.mark.parametrize("args", [
    (T, 2, T, {}),
    (T, True, T, {}),
    (T, float("nan"), T, {}),
    (T, -float("inf"), T, {}),
    (T, 0.0, dt.datetime(1900, 1, 1), {}),
    (T, 1.0, T, Attrs(x=1)),
    (T, 1.0, T, collections.OrderedDict(x=1)),
    (T, 1.0, T, {Key("k"): "v"}),
])
def test_constructor_accepts(args):
    assert type(UnitaryDemand(*args)) is UnitaryDemand


def test_constructor_takes_keywords_and_keeps_the_attributes():
    d = UnitaryDemand(date=T, quantity=1, start_date=T, attrs={"x": 1, Key("k"): "v", "a\x00b": ("o", 1)})
    assert d.attr("x") == 1.0 and d.attr("k") == "v" and d.attr("a\x00b") == E("o", 1)
    assert d.attr("a") is None


@pytest.mark.parametrize("args, error, message, note", [
    ((None, 1.0, T, {}), TypeError, "'None' is not an instance of 'datetime'", "date"),
    ((dt.date(2020, 1, 1), 1.0, T, {}), TypeError, "'date' object is not an instance of 'datetime'", "date"),
    ((T.replace(tzinfo=dt.timezone.utc), 1.0, T, {}), ValueError, "Cannot pass a tz-aware datetime", "date"),
    ((T, 1.0, T.replace(fold=1), {}), ValueError, "Cannot pass a folded datetime", "start_date"),
    ((T, "2", T, {}), TypeError, "must be real number, not str", "quantity"),
    ((T, 2**1024, T, {}), OverflowError, "int too large to convert to float", "quantity"),
    ((T, 1.0, T, [("x", 1)]), TypeError, "'list' object is not an instance of 'dict'", "attrs"),
    ((T, 1.0, T, None), TypeError, "'None' is not an instance of 'dict'", "attrs"),
    ((T, 1.0, T, {1: 2}), TypeError, "'int' object is not an instance of 'str'", "attrs"),
    ((T, 1.0, T, {"x": None}), TypeError, "Invalid type as typed value in programs 'NoneType'", "attrs"),
    ((T, 1.0, T, {"\udc80": 1}), UnicodeEncodeError, None, "attrs"),
    ((T, 1.0, T, {"x": ("a", 1, 2)}), ValueError, "Expected a tuple with exactly two items", "attrs"),
    # the first failing entry in the dict's order
    ((T, 1.0, T, {"a": [], "b": None}), TypeError, "Invalid type as typed value in programs 'list'", "attrs"),
    # parameters in order: only the date is reported
    ((None, "x", None, None), TypeError, "'None' is not an instance of 'datetime'", "date"),
])
def test_constructor_refuses(args, error, message, note):
    with pytest.raises(error) as info:
        UnitaryDemand(*args)
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize("call, message", [
    (lambda: UnitaryDemand(), "UnitaryDemand.__new__() missing 4 required positional arguments: "
                              "'date', 'quantity', 'start_date', and 'attrs'"),
    (lambda: UnitaryDemand(T, 1, T, {}, 5), "UnitaryDemand.__new__() takes 4 positional arguments but 5 were given"),
    (lambda: UnitaryDemand(T, 1, T, attr={}), "UnitaryDemand.__new__() got an unexpected keyword argument 'attr'"),
    (lambda: UnitaryDemand.default().attr(), "UnitaryDemand.attr() missing 1 required positional argument: 'attr'"),
    (lambda: UnitaryDemand.default().replace_attr("x"),
     "UnitaryDemand.replace_attr() missing 1 required positional argument: 'value'"),
    (lambda: NullDemand(1), "NullDemand.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: NullDemand(x=1), "NullDemand.__new__() got an unexpected keyword argument 'x'"),
])
def test_argument_matching(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_default_takes_no_arguments():
    with pytest.raises(TypeError):
        UnitaryDemand.default(1)


# ---- reading -----------------------------------------------------------------------------------

def test_default_demand():
    d = UnitaryDemand.default()
    assert d.attr("x") is None
    assert d.date == dt.datetime(1970, 1, 1) and d.date.tzinfo is None
    assert type(UnitaryDemand.default()) is UnitaryDemand


def test_date_reads_back_a_new_naive_datetime_each_time(demand):
    first, second = demand.date, demand.date
    assert first == second == dt.datetime(2021, 3, 4, 5, 6, 7, 890)
    assert first is not second
    assert first.tzinfo is None and first.fold == 0


@pytest.mark.parametrize("name, expected", [("n", 1.0), ("s", "text"), ("r", E("p", 7)), ("N", None), ("", None)])
def test_attr(demand, name, expected):
    value = demand.attr(name)
    assert value == expected
    assert type(value) is type(expected)


def test_attr_keyword_and_str_subclass(demand):
    assert demand.attr(attr="n") == 1.0
    assert demand.attr(Key("s")) == "text"


@pytest.mark.parametrize("name, error", [(5, TypeError), (None, TypeError), ("\udc80", UnicodeEncodeError)])
def test_attr_name_refusals_carry_no_note(demand, name, error):
    with pytest.raises(error) as info:
        demand.attr(name)
    assert not hasattr(info.value, "__notes__")
    if error is TypeError:
        expected = "'None' is not an instance of 'str'" if name is None else "'int' object is not an instance of 'str'"
        assert str(info.value) == expected


@pytest.mark.parametrize("name", ["quantity", "start_date", "attrs"])
def test_other_fields_are_not_exposed(demand, name):
    with pytest.raises(AttributeError):
        getattr(demand, name)


# ---- replace_attr ------------------------------------------------------------------------------

def test_replace_attr_gives_a_new_demand_and_leaves_the_receiver():
    d = UnitaryDemand.default()
    e = d.replace_attr("x", 1)
    assert e is not d
    assert e.attr("x") == 1.0 and type(e.attr("x")) is float
    assert d.attr("x") is None
    assert e.date == d.date


def test_replace_attr_replaces_rather_than_adds(demand):
    e = demand.replace_attr("x", "a").replace_attr("x", 2.5)
    assert e.attr("x") == 2.5
    assert demand.replace_attr("n", "one").attr("n") == "one"
    assert demand.replace_attr("n", "one").attr("s") == "text"
    assert demand.attr("n") == 1.0


def test_replace_attr_with_a_reference():
    d = UnitaryDemand.default().replace_attr("owner", ("product", 7))
    first, second = d.attr("owner"), d.attr("owner")
    assert first == E("product", 7) and second == E("product", 7)
    assert first is not second


@pytest.mark.parametrize("args, error, message, note", [
    ((5, 1), TypeError, "'int' object is not an instance of 'str'", "attr"),
    (("x", None), TypeError, "Invalid type as typed value in programs 'NoneType'", "value"),
    (("x", [1]), TypeError, "Invalid type as typed value in programs 'list'", "value"),
    # attr is converted before value
    ((5, None), TypeError, "'int' object is not an instance of 'str'", "attr"),
])
def test_replace_attr_refusals(args, error, message, note):
    with pytest.raises(error) as info:
        UnitaryDemand.default().replace_attr(*args)
    assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{note}'"]


# ---- class shape -------------------------------------------------------------------------------

def test_identity_semantics():
    a, b = UnitaryDemand.default(), UnitaryDemand.default()
    assert a != b and not (a == b) and a == a
    assert {a: 1, b: 2}[a] == 1
    n = NullDemand()
    assert n == n and n != NullDemand() and {n: 1}[n] == 1


def test_documentation():
    assert UnitaryDemand.__doc__ == ""
    assert UnitaryDemand.__text_signature__ == "(date, quantity, start_date, attrs)"
    assert UnitaryDemand.default.__text_signature__ == "($cls)"
    assert UnitaryDemand.attr.__text_signature__ == "($self, attr)"
    assert UnitaryDemand.replace_attr.__text_signature__ == "($self, attr, value)"
    assert UnitaryDemand.date.__doc__ is None
    assert NullDemand.__text_signature__ == "()"
    assert NullDemand.__doc__ == ("The null demand.\n\n"
                                  "This demand doesn't implement any of the replace methods.  It mostly\n"
                                  "serves to test procedures which are invariant to the demand.")


@pytest.mark.parametrize("cls", [UnitaryDemand, NullDemand])
def test_classes_are_final_and_closed(cls):
    instance = NullDemand() if cls is NullDemand else UnitaryDemand.default()
    assert cls.__module__ == "quorrindel"
    assert repr(instance).startswith(f"<quorrindel.{cls.__name__} object at ")
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(AttributeError):
        instance.extra = 1


def test_date_is_read_only(demand):
    with pytest.raises(AttributeError):
        demand.date = T
    with pytest.raises(AttributeError):
        del demand.date

"""Typed values, date-times and durations between Python and the engine, through UnitaryDemand."""

import collections
import datetime as dt
import decimal
import math
import struct

import pytest
from hypothesis import given, settings, strategies as st

from quorrindel._lowlevel import ExternalObject, UnitaryDemand

E = ExternalObject
T = dt.datetime(2020, 1, 1)


def round_trip(value):
    return UnitaryDemand.default().replace_attr("v", value).attr("v")


def refusal(value):
    with pytest.raises(Exception) as info:
        UnitaryDemand.default().replace_attr("v", value)
    assert info.value.__notes__ == ["while processing 'value'"]
    return info.value


class Sub(ExternalObject):
    pass


class Text(str):
    pass


class Real(float):
    pass


class Integer(int):
    pass


class Moment(dt.datetime):
    pass


class Span(dt.timedelta):
    pass


class NoTzinfo(dt.datetime):
    """tzinfo cannot be read: the check passes."""

    @property
    def tzinfo(self):
        raise LookupError("no tzinfo")


class FoldSays(dt.datetime):
    @property
    def fold(self):
        return 1


Pair = collections.namedtuple("Pair", "name id")


# ---- typed values ------------------------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    (1.5, 1.5),
    (Real(2.5), 2.5),
    (3, 3.0),
    (True, 1.0),
    (False, 0.0),
    (Integer(4), 4.0),
    (2**64, 18446744073709551616.0),
    (-2**70, -1180591620717411303424.0),
    (2**63 + 1025, 9223372036854777856.0),      # correctly rounded, not through a 64-bit integer
    (2**53 + 1, 9007199254740992.0),
    (10**308, 1e308),
    ("x", "x"),
    ("", ""),
    ("a\x00b", "a\x00b"),
    ("é€😀", "é€😀"),
    (Text("t"), "t"),
    (("a", 1), E("a", 1)),
    (Pair("a", 2), E("a", 2)),
    (("", 2**64 - 1), E("", 2**64 - 1)),
    (E("b", 3), E("b", 3)),
    (Sub("c", 4), E("c", 4)),
    (dt.timedelta(0), dt.timedelta(0)),
    (dt.timedelta(microseconds=-1), dt.timedelta(days=-1, seconds=86399, microseconds=999999)),
    (dt.timedelta(days=30000), dt.timedelta(days=30000)),
    (dt.timedelta.max, dt.timedelta(days=999999999, seconds=86399, microseconds=999999)),
    (dt.timedelta.min, dt.timedelta(days=-999999999)),
    (dt.timedelta(days=-1, microseconds=1), dt.timedelta(days=-1, microseconds=1)),
    (Span(seconds=5), dt.timedelta(seconds=5)),
    (dt.datetime(2020, 1, 1, 12, 0, 0, 5), dt.datetime(2020, 1, 1, 12, 0, 0, 5)),
    (dt.datetime.min, dt.datetime(1, 1, 1)),
    (dt.datetime.max, dt.datetime(9999, 12, 31, 23, 59, 59, 999999)),
    (dt.datetime(2024, 2, 29, 23, 59, 59), dt.datetime(2024, 2, 29, 23, 59, 59)),
    (Moment(2021, 5, 6, 7, 8, 9, 10), dt.datetime(2021, 5, 6, 7, 8, 9, 10)),
    (NoTzinfo(2021, 5, 6), dt.datetime(2021, 5, 6)),
])
def test_typed_values_come_back_as_their_plain_kind(value, expected):
    result = round_trip(value)
    assert type(result) is type(expected)
    assert result == expected
    if isinstance(result, dt.datetime):
        assert result.tzinfo is None and result.fold == 0
    if isinstance(result, ExternalObject):
        assert result is not value


def test_a_reference_comes_back_as_a_new_object_each_time():
    demand = UnitaryDemand.default().replace_attr("v", E("a", 1))
    first, second = demand.attr("v"), demand.attr("v")
    assert first is not second and first == second


@pytest.mark.parametrize("value, error, message", [
    (None, TypeError, "Invalid type as typed value in programs 'NoneType'"),
    ([("a", 1)], TypeError, "Invalid type as typed value in programs 'list'"),
    (dt.date(2020, 1, 1), TypeError, "Invalid type as typed value in programs 'date'"),
    (decimal.Decimal(1), TypeError, "Invalid type as typed value in programs 'Decimal'"),
    (b"x", TypeError, "Invalid type as typed value in programs 'bytes'"),
    (dt.time(1), TypeError, "Invalid type as typed value in programs 'time'"),
    (2**1024, OverflowError, "int too large to convert to float"),
    (("a", 1, 2), ValueError, "Expected a tuple with exactly two items"),
    ((), ValueError, "Expected a tuple with exactly two items"),
    (("a", -1), OverflowError, "can't convert negative int to unsigned"),
    ((1, "a"), TypeError, "'int' object is not an instance of 'str'"),
    (("a", 1.5), TypeError, "'float' object cannot be interpreted as an integer"),
    ("\udc80", UnicodeEncodeError, None),
    (dt.datetime(2020, 1, 1, tzinfo=dt.timezone.utc), ValueError, "Cannot pass a tz-aware datetime"),
    (dt.datetime(2020, 1, 1, fold=1, tzinfo=dt.timezone.utc), ValueError, "Cannot pass a tz-aware datetime"),
    (dt.datetime(2020, 1, 1, fold=1), ValueError, "Cannot pass a folded datetime"),
    (FoldSays(2020, 1, 1), ValueError, "Cannot pass a folded datetime"),
])
def test_typed_value_refusals(value, error, message):
    error_value = refusal(value)
    assert type(error_value) is error
    if message is not None:
        assert str(error_value) == message


def test_type_name_of_a_refused_value_is_unqualified():
    class Outer:
        class Inner:
            pass

    assert str(refusal(Outer.Inner())) == "Invalid type as typed value in programs 'Inner'"


# ---- date-time and duration parameters ---------------------------------------------------------

@pytest.mark.parametrize("value, error, message", [
    (dt.date(2020, 1, 1), TypeError, "'date' object is not an instance of 'datetime'"),
    (None, TypeError, "'None' is not an instance of 'datetime'"),
    ("2020-01-01", TypeError, "'str' object is not an instance of 'datetime'"),
    (dt.datetime(2020, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=1))), ValueError,
     "Cannot pass a tz-aware datetime"),
    (dt.datetime(2020, 1, 1, fold=1), ValueError, "Cannot pass a folded datetime"),
])
def test_date_time_parameter_refusals(value, error, message):
    with pytest.raises(error) as info:
        UnitaryDemand(value, 1.0, T, {})
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'date'"]


@pytest.mark.parametrize("value", [
    dt.datetime(2020, 1, 1, 12, 0, 0, 5), dt.datetime.min, dt.datetime.max, Moment(1999, 12, 31, 23, 59, 59),
])
def test_demand_date_reads_back(value):
    date = UnitaryDemand(value, 1.0, T, {}).date
    assert type(date) is dt.datetime
    assert date == value and date.tzinfo is None and date.fold == 0


# ---- properties --------------------------------------------------------------------------------

def float_bits(x):
    return struct.pack("<d", x)


@settings(max_examples=300, deadline=None)
@given(st.floats(allow_nan=True, allow_infinity=True))
def test_floats_round_trip_bit_for_bit(x):
    assert float_bits(round_trip(x)) == float_bits(x)


@settings(max_examples=300, deadline=None)
@given(st.integers(min_value=-2**1023, max_value=2**1023))
def test_ints_come_back_as_the_nearest_float(n):
    result = round_trip(n)
    assert type(result) is float and result == float(n)


@settings(max_examples=300, deadline=None)
@given(st.text(st.characters(blacklist_categories=("Cs",))))
def test_texts_round_trip(text):
    assert round_trip(text) == text


@settings(max_examples=300, deadline=None)
@given(st.timedeltas())
def test_durations_round_trip(delta):
    result = round_trip(delta)
    assert type(result) is dt.timedelta and result == delta


@settings(max_examples=300, deadline=None)
@given(st.datetimes().map(lambda d: d.replace(fold=0)))
def test_date_times_round_trip(moment):
    result = round_trip(moment)
    assert type(result) is dt.datetime and result == moment and result.fold == 0
    assert UnitaryDemand(moment, 1.0, moment, {}).date == moment


@settings(max_examples=300, deadline=None)
@given(st.text(st.characters(blacklist_categories=("Cs",))), st.integers(min_value=0, max_value=2**64 - 1))
def test_references_round_trip(name, ident):
    assert round_trip((name, ident)) == E(name, ident)
    assert round_trip(E(name, ident)) == E(name, ident)
    assert round_trip((name, ident)) != E(name + "x", ident)


def test_nan_and_signed_zero_keep_their_sign():
    assert math.copysign(1.0, round_trip(-0.0)) == -1.0
    assert math.isnan(round_trip(float("nan")))

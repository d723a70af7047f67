import math
import struct

import pytest
from hypothesis import given, settings, strategies as st

from quorrindel._lowlevel import float_round

METHODS = ["UP", "DOWN", "HALF-UP"]


# ---- an independent reference of the three steps, on exact Python integers ----------------------

def _split(x):
    bits = struct.unpack("<Q", struct.pack("<d", x))[0]
    biased, stored = (bits >> 52) & 0x7FF, bits & ((1 << 52) - 1)
    if biased == 0:
        return stored, -1074
    return stored | (1 << 52), biased - 1075


def _to_decimal(x):
    if x == 0:
        return 0, 0
    m, e = _split(abs(x))
    if e >= 0:
        return m << e, 0
    k, s = m, -e
    for _ in range(-e):
        if k % 2 == 0:
            k, s = k // 2, s - 1
        elif 5 * k < 2**96:
            k *= 5
        else:
            k, s = k // 2, s - 1
    while s > 28:
        k, r = divmod(k, 10)
        s -= 1
        if k == 0:
            s = 0
        elif r >= 5:
            k += 1
    while s > 0 and k >= 2**52:
        k, r = divmod(k, 10)
        s -= 1
        if r >= 5:
            k += 1
    while s > 0 and k % 10 == 0:
        k, s = k // 10, s - 1
    return k, s


def _round_half_away(y):
    frac, whole = math.modf(y)
    if abs(frac) >= 0.5:
        whole += math.copysign(1.0, y)
    return whole


def reference(x, precision, method):
    if not math.isfinite(x) or abs(x) >= 2.0**96:
        return x
    negative = math.copysign(1.0, x) < 0
    k, s = _to_decimal(x)
    if precision < s:
        d = s - precision
        q, r = divmod(k, 10**d)
        if method == "UP":
            k = q + (r > 0)
        elif method == "DOWN":
            k = q
        else:
            k = q + (r >= 5 * 10 ** (d - 1))
        s = precision
    if k == 0:
        return 0.0
    if s == 0:
        magnitude = float(k)
    else:
        whole, fraction = divmod(k, 10**s)
        scale = float(10**s)
        f = float(fraction) / scale
        magnitude = float(whole) if f == 0 else _round_half_away((float(whole) + f) * scale) / scale
    return -magnitude if negative else magnitude


def same_float(a, b):
    return struct.pack("<d", a) == struct.pack("<d", b) or (math.isnan(a) and math.isnan(b))


prices = st.builds(lambda n, places: n / 10**places, st.integers(-(10**17), 10**17), st.integers(0, 20))
anything_finite = st.floats(allow_nan=False, allow_infinity=False, width=64)


@settings(max_examples=1500, deadline=None)
@given(st.one_of(prices, anything_finite, st.floats(-(2.0**97), 2.0**97)), st.integers(0, 255),
       st.sampled_from(METHODS))
def test_matches_the_reference_of_the_three_steps(value, precision, method):
    assert same_float(float_round(value, precision, method), reference(value, precision, method))


def test_reference_agrees_on_a_fixed_random_sample():
    import random
    rng = random.Random(20240611)
    for _ in range(3000):
        value = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if rng.random() < 0.5:
            value = rng.randint(-(10**15), 10**15) / 10 ** rng.randint(0, 17)
        precision, method = rng.randint(0, 255), rng.choice(METHODS)
        got, want = float_round(value, precision, method), reference(value, precision, method)
        assert same_float(got, want), (value, precision, method, got, want)


# ---- examples ---------------------------------------------------------------------------------

@pytest.mark.parametrize("value, precision, method, expected", [
    (2.675, 2, "HALF-UP", 2.68), (2.675, 2, "DOWN", 2.67), (2.675, 2, "UP", 2.68),
    (-2.675, 2, "HALF-UP", -2.68), (-2.675, 2, "DOWN", -2.67), (-2.675, 2, "UP", -2.68),
    (2.665, 2, "HALF-UP", 2.67), (1.005, 2, "HALF-UP", 1.01), (0.285, 2, "HALF-UP", 0.29),
    (1.45, 1, "HALF-UP", 1.5), (0.125, 2, "HALF-UP", 0.13), (0.125, 2, "DOWN", 0.12), (0.125, 2, "UP", 0.13),
    (-0.125, 2, "HALF-UP", -0.13), (2.5, 0, "HALF-UP", 3.0), (-2.5, 0, "HALF-UP", -3.0),
    (-0.5, 0, "HALF-UP", -1.0), (1234.5, 0, "HALF-UP", 1235.0), (2.4999999999999996, 0, "HALF-UP", 3.0),
    (0.1, 0, "UP", 1.0), (-0.1, 0, "UP", -1.0), (-0.1, 0, "DOWN", 0.0), (-0.1, 0, "HALF-UP", 0.0),
    (0.5, 0, "DOWN", 0.0), (0.0001, 2, "UP", 0.01), (-0.0001, 2, "UP", -0.01),
    (1.5e-07, 7, "UP", 2e-07), (1.5e-07, 7, "DOWN", 1e-07), (3.141592653589793, 4, "DOWN", 3.1415),
    (3.141592653589793, 4, "UP", 3.1416), (3.141592653589793, 2, "HALF-UP", 3.14), (2.9999, 2, "UP", 3.0),
    (2.9999, 2, "DOWN", 2.99), (19.999999999999996, 2, "DOWN", 20.0),
    (0.10726137068263475, 16, "DOWN", 0.1072613706826348), (0.10726137068263475, 20, "DOWN", 0.1072613706826348),
    (9.607747127435415, 14, "DOWN", 9.60774712743542), (123456789.12345679, 5, "HALF-UP", 123456789.12346),
    (450359962737049.56, 1, "DOWN", 450359962737050.0), (0.1, 255, "HALF-UP", 0.1),
    (413063139.5777587, 8, "HALF-UP", 413063139.5777588),
    (3, 0, "UP", 3.0), (0.5, True, "DOWN", 0.5),
])
def test_examples(value, precision, method, expected):
    result = float_round(value, precision, method)
    assert type(result) is float
    assert same_float(result, expected)


@pytest.mark.parametrize("value, expected", [
    (0.30000000000000004, 0.3), (1.0000000000000002, 1.0), (4503599627370495.5, 4503599627370496.0),
    (2251799813685247.75, 2251799813685248.0), (1e-30, 0.0), (-1e-30, 0.0), (5e-324, 0.0), (-0.0, 0.0),
    (0.0, 0.0), (1e20, 1e20), (4503599627370497.0, 4503599627370497.0),
    (79228162514264328797450928128.0, 79228162514264328797450928128.0),
    # No decimal form: returned unchanged.
    (2.0**96, 2.0**96), (-(2.0**100), -(2.0**100)), (math.inf, math.inf), (-math.inf, -math.inf),
])
def test_values_that_any_method_and_precision_leave_alike(value, expected):
    for method in METHODS:
        for precision in range(1 if value == 0.30000000000000004 else 0, 256):
            assert same_float(float_round(value, precision, method), expected), (method, precision)


def test_nan_comes_back_as_nan():
    assert all(math.isnan(float_round(math.nan, 2, m)) for m in METHODS)


def test_all_parameters_by_keyword():
    assert float_round(value=1.005, precision_digits=2, rounding_method="HALF-UP") == 1.01
    assert float_round(1.005, rounding_method="HALF-UP", precision_digits=2) == 1.01


@pytest.mark.parametrize("method", ["half-up", "HALF_UP", "up", " UP", "UP ", "", "Down", "a\x00b"])
def test_unknown_method_texts(method):
    with pytest.raises(ValueError) as info:
        float_round(1.5, 0, method)
    assert str(info.value) == f"Invalid rounding method {method}"
    assert not hasattr(info.value, "__notes__")


def test_method_is_checked_after_the_conversions_and_before_rounding():
    with pytest.raises(ValueError, match="^Invalid rounding method BAD$"):
        float_round(float("nan"), 2, "BAD")
    with pytest.raises(OverflowError):
        float_round(1.0, 256, "BAD")


@pytest.mark.parametrize("args, error, text, parameter", [
    ((1.5, 256, "UP"), OverflowError, "out of range integral type conversion attempted", "precision_digits"),
    ((1.5, -1, "UP"), OverflowError, "out of range integral type conversion attempted", "precision_digits"),
    ((1.5, 2**70, "UP"), OverflowError, None, "precision_digits"),
    ((1.5, 2.0, "UP"), TypeError, "'float' object cannot be interpreted as an integer", "precision_digits"),
    (("1.5", 2, "UP"), TypeError, "must be real number, not str", "value"),
    ((None, 2, "UP"), TypeError, "must be real number, not NoneType", "value"),
    ((10**400, 2, "UP"), OverflowError, "int too large to convert to float", "value"),
    ((1.5, 2, 1), TypeError, "'int' object is not an instance of 'str'", "rounding_method"),
    ((1.5, 2, None), TypeError, "'None' is not an instance of 'str'", "rounding_method"),
    ((1.5, 2, b"UP"), TypeError, "'bytes' object is not an instance of 'str'", "rounding_method"),
    ((1.5, 2, "UP\udc80"), UnicodeEncodeError, None, "rounding_method"),
])
def test_conversion_failures_carry_one_note_naming_the_parameter(args, error, text, parameter):
    with pytest.raises(error) as info:
        float_round(*args)
    assert type(info.value) is error
    if text is not None:
        assert str(info.value) == text
    assert info.value.__notes__ == [f"while processing '{parameter}'"]


class Decimalish:
    def __float__(self):
        return 2.675


class Digits:
    def __index__(self):
        return 2


class Method(str):
    pass


def test_accepts_float_and_index_conversions_and_str_subclasses():
    assert float_round(Decimalish(), Digits(), Method("HALF-UP")) == 2.68
    assert float_round(Digits(), 0, "UP") == 2.0

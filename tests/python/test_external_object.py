"""ExternalObject: construction, tuples, reference strings, equality and class shape."""

import collections
import subprocess
import sys
import os
import weakref

import pytest
import regex
from hypothesis import given, settings, strategies as st

from quorrindel._lowlevel import ExternalObject

E = ExternalObject
REFUSAL = "Expected a string with the format `(name, id)`, got '{}'"
TUPLE_SHAPE = "Expected a tuple with exactly two items"

Pair = collections.namedtuple("Pair", "name id")


class Sub(ExternalObject):
    pass


def notes(error):
    return getattr(error, "__notes__", [])


# ---- construction ------------------------------------------------------------------------------

@pytest.mark.parametrize("args, same_as", [
    (("a", 1), ("a", 1)),
    (("", 0), ("", 0)),
    (("a", True), ("a", 1)),
    (("a", 2**64 - 1), ("a", 18446744073709551615)),
    (("a\x00b", 3), ("a\x00b", 3)),
    (("é€😀", 3), ("é€😀", 3)),
])
def test_constructor_accepts(args, same_as):
    assert E(*args) == E(*same_as)


def test_constructor_keywords_and_name_kept_exactly():
    assert E(name="a", id=1) == E("a", 1)
    assert E("a\x00b", 1) != E("a", 1)
    # No normalisation: composed and decomposed forms differ.
    assert E("\u00e9", 1) != E("e\u0301", 1)


@pytest.mark.parametrize("args, error, message, note", [
    (("a", -1), OverflowError, "can't convert negative int to unsigned", "id"),
    (("a", 2**64), OverflowError, "int too big to convert", "id"),
    (("a", 1.0), TypeError, "'float' object cannot be interpreted as an integer", "id"),
    ((5, 1), TypeError, "'int' object is not an instance of 'str'", "name"),
    ((None, 1), TypeError, "'None' is not an instance of 'str'", "name"),
    (("\udc80", 1), UnicodeEncodeError, None, "name"),
    # name is converted before id
    ((5, -1), TypeError, "'int' object is not an instance of 'str'", "name"),
])
def test_constructor_refuses(args, error, message, note):
    with pytest.raises(error) as info:
        E(*args)
    if message is not None:
        assert str(info.value) == message
    assert notes(info.value) == [f"while processing '{note}'"]


@pytest.mark.parametrize("call, message", [
    (lambda: E(), "ExternalObject.__new__() missing 2 required positional arguments: 'name' and 'id'"),
    (lambda: E("a", 1, 2), "ExternalObject.__new__() takes 2 positional arguments but 3 were given"),
    (lambda: E("a", ident=1), "ExternalObject.__new__() got an unexpected keyword argument 'ident'"),
    (lambda: E.from_tuple(), "ExternalObject.from_tuple() missing 1 required positional argument: 'ob'"),
    (lambda: E.from_reference_string("a, 1", 2),
     "ExternalObject.from_reference_string() takes 1 positional arguments but 2 were given"),
])
def test_argument_matching(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# ---- equality ----------------------------------------------------------------------------------

@pytest.mark.parametrize("left, right, equal", [
    (E("a", 1), E("a", 1), True),
    (E("a", 1), E("b", 1), False),
    (E("a", 1), E("a", 2), False),
    (E("a", 1), ("a", 1), False),
    (E("a", 1), 5, False),
    (E("a", 1), None, False),
    (Sub("a", 1), E("a", 1), True),
    (E("a", 1), Sub("a", 1), True),
    (Sub("a", 1), Sub("a", 2), False),
])
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)
    assert (right == left) is equal


def test_comparison_with_a_foreign_object_falls_back_to_identity():
    a = E("a", 1)
    assert a == a
    assert a.__eq__(("a", 1)) is NotImplemented
    assert a.__ne__(5) is NotImplemented


@pytest.mark.parametrize("compare, name", [
    (lambda a, b: a < b, "Lt"), (lambda a, b: a <= b, "Le"),
    (lambda a, b: a > b, "Gt"), (lambda a, b: a >= b, "Ge"),
])
def test_ordering_is_refused(compare, name):
    with pytest.raises(TypeError) as info:
        compare(E("a", 1), E("b", 2))
    assert str(info.value) == f"Invalid cmp operator {name}"


def test_ordering_against_other_types_is_the_interpreters_error():
    with pytest.raises(TypeError) as info:
        E("a", 1) < 5
    assert str(info.value) == "'<' not supported between instances of 'quorrindel.ExternalObject' and 'int'"


def test_subclass_on_the_right_is_asked_first_with_the_reflected_operator():
    with pytest.raises(TypeError) as info:
        E("a", 1) < Sub("b", 2)
    assert str(info.value) == "Invalid cmp operator Gt"


# ---- class shape -------------------------------------------------------------------------------

def test_class_shape():
    assert E.__module__ == "quorrindel"
    assert E.__qualname__ == "ExternalObject"
    assert E.__text_signature__ == "(name, id)"
    assert "external namespace" in E.__doc__
    assert E.from_tuple.__text_signature__ == "($cls, ob)"
    assert E.from_tuple.__doc__ == "Create an external object from a tuple of `(name, id)`."
    assert E.from_reference_string.__text_signature__ == "($cls, ob)"
    assert E.from_reference_string.__doc__ == (
        "Create an external object from a string with format `(name, id)` -- the\n"
        "parenthesis are optional, but they MUST match if present.")
    assert repr(E("a", 1)).startswith("<quorrindel.ExternalObject object at ")
    assert not hasattr(E("a", 1), "name") and not hasattr(E("a", 1), "id")


@pytest.mark.parametrize("action, error", [
    (lambda: hash(E("a", 1)), TypeError),
    (lambda: {E("a", 1)}, TypeError),
    (lambda: weakref.ref(E("a", 1)), TypeError),
    (lambda: setattr(E("a", 1), "x", 1), AttributeError),
])
def test_instances_are_unhashable_and_closed(action, error):
    with pytest.raises(error):
        action()


def test_subclasses_get_their_own_instances_and_attributes():
    s = Sub("a", 1)
    assert type(s) is Sub
    s.extra = 5
    assert s.extra == 5 and s == E("a", 1)
    assert type(Sub.from_tuple(("a", 1))) is E
    assert type(Sub.from_reference_string("a, 1")) is E
    assert type(s.from_tuple(("a", 1))) is E


# ---- from_tuple --------------------------------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    (("a", 1), E("a", 1)),
    (Pair("a", 1), E("a", 1)),
    (("a", True), E("a", 1)),
    (("", 2**64 - 1), E("", 2**64 - 1)),
])
def test_from_tuple_accepts(value, expected):
    result = E.from_tuple(value)
    assert type(result) is E
    assert result == expected


@pytest.mark.parametrize("value, error, message", [
    (["a", 1], TypeError, TUPLE_SHAPE),
    ("a, 1", TypeError, TUPLE_SHAPE),
    (None, TypeError, TUPLE_SHAPE),
    (("a",), ValueError, TUPLE_SHAPE),
    (("a", 1, 2), ValueError, TUPLE_SHAPE),
    ((), ValueError, TUPLE_SHAPE),
    ((1, "a"), TypeError, "'int' object is not an instance of 'str'"),
    (("a", -1), OverflowError, "can't convert negative int to unsigned"),
    (("a", 1.0), TypeError, "'float' object cannot be interpreted as an integer"),
    (("\udc80", 1), UnicodeEncodeError, None),
])
def test_from_tuple_refuses_without_a_note(value, error, message):
    with pytest.raises(error) as info:
        E.from_tuple(value)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert notes(info.value) == []


# ---- from_reference_string ---------------------------------------------------------------------

@pytest.mark.parametrize("text, name, ident", [
    ("catalog.entry, 42", "catalog.entry", 42),
    ("(catalog.entry, 42)", "catalog.entry", 42),
    ("catalog.entry,42", "catalog.entry", 42),
    ("  catalog.entry ,\t42  ", "catalog.entry", 42),
    ("(a, 1", "a", 1),
    ("a, 1)", "a", 1),
    ("((a, 1))", "a", 1),
    ("x: a-b_c.d, 0007 tail", "a-b_c.d", 7),
    ("name 12, 34", "12", 34),
    ("a,b, 3", "b", 3),
    ("x,1,2", "x", 1),
    ("a,\n1", "a", 1),
    ("a, 12x", "a", 12),
    ("a, 1.5", "a", 1),
    ("a, 18446744073709551615", "a", 2**64 - 1),
    ("a, 000000000000000000000000018446744073709551615", "a", 2**64 - 1),
    ("\u0661\u0662, 3", "\u0661\u0662", 3),             # Arabic-Indic digits in the name
    ("Ωμέγα.ж_中, 9", "Ωμέγα.ж_中", 9),
    ("e\u0301\u200d, 9", "e\u0301\u200d", 9),           # marks and joiners are word characters
    ("a\u3000,\u00a0\u20281", "a", 1),                  # exotic white space on both sides
    ("a\x0b,\x851", "a", 1),
    ("\U0001d7ce\U0001d400, 5", "\U0001d7ce\U0001d400", 5),
    ("a\x00b, 1", "b", 1),
])
def test_from_reference_string_accepts(text, name, ident):
    result = E.from_reference_string(text)
    assert type(result) is E
    assert result == E(name, ident)


class Text(str):
    pass


class Unprintable(str):
    def __str__(self):
        raise RuntimeError("no text")


class Shown:
    def __str__(self):
        return "shown\udc80"


@pytest.mark.parametrize("value, shown", [
    ("a, b", "a, b"),
    ("a , , 1", "a , , 1"),
    ("", ""),
    ("()", "()"),
    ("(", "("),
    ("a, 18446744073709551616", "a, 18446744073709551616"),
    ("a, \u0661\u0662", "a, \u0661\u0662"),               # an id in another script's digits
    ("a, 1\u0662", "a, 1\u0662"),
    ("a\u200b, 1", "a\u200b, 1"),                         # U+200B is neither a word character nor space
    ("a\uff0c 1", "a\uff0c 1"),                           # a fullwidth comma is no comma
    ("a\u180e, 1", "a\u180e, 1"),
    (("a", 1), "('a', 1)"),
    (5, "5"),
    (None, "None"),
    (Shown(), "shown\ufffd"),
])
def test_from_reference_string_refuses(value, shown):
    with pytest.raises(ValueError) as info:
        E.from_reference_string(value)
    assert str(info.value) == REFUSAL.format(shown)
    assert notes(info.value) == []


def test_refusal_text_is_str_of_the_argument_itself():
    assert_refused(Text("(no match)"), "(no match)")


def assert_refused(value, shown):
    with pytest.raises(ValueError) as info:
        E.from_reference_string(value)
    assert str(info.value) == REFUSAL.format(shown)


def test_unprintable_argument_goes_to_the_unraisable_hook(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: seen.append(report))
    assert_refused(Unprintable("nothing here"), "<unprintable Unprintable object>")
    assert len(seen) == 1 and isinstance(seen[0].exc_value, RuntimeError)


def test_lone_surrogates_are_the_interpreters_error():
    with pytest.raises(UnicodeEncodeError):
        E.from_reference_string("a\udc80, 1")


@pytest.mark.parametrize("text", [
    "a" * 1_000_000,
    "1" * 1_000_000,
    "a," * 500_000,
    "a " * 500_000,
    "a, " * 333_333,
    " ," * 500_000,
    "a" + " " * 1_000_000 + "b",
    "x, " + "1" * 1_000_000,
    "\u0661\u0301" * 250_000,
])
def test_megabyte_texts_are_refused(text):
    assert_refused(text, text)


def test_megabyte_texts_are_found():
    name = "a" * 1_000_000
    assert E.from_reference_string(name + " ,  7") == E(name, 7)
    assert E.from_reference_string("x, " + "0" * 1_000_000 + "5") == E("x", 5)
    assert E.from_reference_string("a " * 500_000 + "b, 3") == E("b", 3)


def test_the_pattern_is_compiled_once_when_many_threads_use_it_first():
    script = (
        "import threading\n"
        "from quorrindel._lowlevel import ExternalObject as E\n"
        "barrier = threading.Barrier(8)\n"
        "results = []\n"
        "def run(i):\n"
        "    barrier.wait()\n"
        "    results.append(E.from_reference_string(f'n{i}, {i}') == E(f'n{i}', i))\n"
        "threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]\n"
        "[t.start() for t in threads]\n"
        "[t.join() for t in threads]\n"
        "assert results == [True] * 8, results\n"
    )
    subprocess.run([sys.executable, "-c", script], check=True, env=os.environ.copy(), timeout=120)


# An independent reading of reference strings: the plain backtracking pattern, with explicit Unicode
# properties in place of the shorthand classes.
WORD = r"\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200c\u200d"
REFERENCE = regex.compile(rf"(?P<name>[{WORD}._\-\p{{Nd}}]+)\p{{White_Space}}*,\p{{White_Space}}*(?P<id>\p{{Nd}}+)")


def reference(text):
    if text.startswith("(") and text.endswith(")"):
        text = text[1:-1]
    match = REFERENCE.search(text)
    if match is None:
        return None
    ident = match["id"]
    if not all("0" <= c <= "9" for c in ident) or int(ident) > 2**64 - 1:
        return None
    return match["name"], int(ident)


ALPHABET = (
    list("aZé") + list("αΩжЯבعक中한ก") + ["\U00010400", "\U0001d49c", "\u2167", "\u02b0"]  # letters, Nl, Lm
    + ["\u0301", "\u093f", "\u20dd", "\u0e31"]                                             # marks
    + list("07") + ["\u0663", "\u06f5", "\u0967", "\u0e51", "\uff13", "\U0001d7ce"]       # Nd of several scripts
    + ["\u00bd", "\u00b2", "\u2460"]                                                        # numbers, not Nd
    + ["_", "\u203f", "\u200c", "\u200d"]                                                   # connectors, joiners
    + list(".-,():;'/$") + ["\u060c", "\uff0c", "\u2010", "\u20ac", "\U0001f600", "\x00"]
    + [" ", "\t", "\n", "\x0b", "\x0c", "\r", "\x1c", "\x85", "\xa0", "\u1680", "\u2000", "\u2007",
       "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"]                          # white space
    + ["\u200b", "\u180e", "\ufeff"]                                                        # look-alikes
)
PIECES = [", ", ",", " , ", "\u3000,\u00a0", "12", "007", "18446744073709551615", "18446744073709551616",
          "(", ")", "a.b-c_d", "\u0661\u0662"]

NAME_LIKE = [c for c in ALPHABET if REFERENCE.fullmatch(c + ",0")] + ["."]
SPACES = [c for c in ALPHABET if regex.fullmatch(r"\p{White_Space}", c)]
DIGITS = [c for c in ALPHABET if regex.fullmatch(r"\p{Nd}", c)]

noise = st.lists(st.one_of(st.sampled_from(ALPHABET), st.sampled_from(PIECES)), max_size=30).map("".join)
# Mostly well-formed: a name, a comma between white space, digits, with noise around and inside.
shaped = st.tuples(
    noise.map(lambda s: s[:8]),
    st.lists(st.sampled_from(NAME_LIKE), min_size=1, max_size=6).map("".join),
    st.lists(st.sampled_from(SPACES), max_size=2).map("".join),
    st.sampled_from([",", ",", ",", "\uff0c", ";"]),
    st.lists(st.sampled_from(SPACES), max_size=2).map("".join),
    st.one_of(st.integers(0, 2**64 + 9).map(str), st.integers(0, 99).map(lambda n: f"00{n}"),
              st.lists(st.sampled_from(DIGITS), max_size=3).map("".join)),
    noise.map(lambda s: s[:8]),
).map("".join)
texts = st.one_of(noise, shaped, shaped.map(lambda s: f"({s})"))


@settings(max_examples=1500, deadline=None)
@given(texts)
def test_from_reference_string_matches_the_reference_reading(text):
    expected = reference(text)
    if expected is None:
        assert_refused(text, text)
    else:
        assert E.from_reference_string(text) == E(*expected)

"""Argument matching, conversions, borrows, class shapes and the fault guard of the binding layer.

`_binding_probe` is a test-only module built on the same layer; it reaches parameter kinds and class
shapes that the module's own classes use."""

import collections
import os
import re
import subprocess
import sys
import threading
import weakref
from datetime import datetime

import pytest

import _binding_probe as probe
from quorrindel import _lowlevel

REGISTRATION_ORDER = ["Program", "NullDemand", "ExternalObject", "PriceWrapper", "UnitaryDemand",
                      "MatrixProcedure", "MatrixRow", "TableSpec", "float_round"]


# ---- module ------------------------------------------------------------------------------------

def test_all_lists_the_registered_names_in_registration_order():
    expected = [name for name in REGISTRATION_ORDER if hasattr(_lowlevel, name)]
    assert _lowlevel.__all__ == expected
    assert expected[-1] == "float_round"
    assert not hasattr(_lowlevel, "TableChunkGenerator")


def test_float_round_is_a_builtin_of_the_module_with_its_text_signature():
    f = _lowlevel.float_round
    assert f.__module__ == _lowlevel.__name__ == "quorrindel._lowlevel"
    assert f.__name__ == "float_round"
    assert f.__text_signature__ == "(value, precision_digits, rounding_method)"
    assert f.__doc__ == ("Rounds the 'value' with as many precision digits (after the decimal point)\n"
                         "using a rounding method (one of \"UP\", \"DOWN\", \"HALF-UP\").")


def test_module_docstring():
    assert _lowlevel.__doc__.startswith("Native runtime that computes price tables fast.")


def test_a_second_module_object_reuses_the_classes_and_has_its_own_all():
    import importlib.util
    spec = importlib.util.find_spec("quorrindel._lowlevel")
    second = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(second)
    assert second is not _lowlevel
    assert second.__all__ == _lowlevel.__all__ and second.__all__ is not _lowlevel.__all__
    for name in second.__all__[:-1]:
        assert getattr(second, name) is getattr(_lowlevel, name)
    assert second.float_round.__self__ is second
    assert isinstance(second.UnitaryDemand.default(), _lowlevel.UnitaryDemand)


# ---- argument matching -------------------------------------------------------------------------

fr = _lowlevel.float_round


@pytest.mark.parametrize("call, message", [
    (lambda: fr(), "float_round() missing 3 required positional arguments: "
                   "'value', 'precision_digits', and 'rounding_method'"),
    (lambda: fr(2.675), "float_round() missing 2 required positional arguments: "
                        "'precision_digits' and 'rounding_method'"),
    (lambda: fr(2.675, 2), "float_round() missing 1 required positional argument: 'rounding_method'"),
    (lambda: fr(rounding_method="UP"), "float_round() missing 2 required positional arguments: "
                                       "'value' and 'precision_digits'"),
    (lambda: fr(1, 2, 3, 4), "float_round() takes 3 positional arguments but 4 were given"),
    (lambda: fr(1.0, 2, "UP", extra=1), "float_round() got an unexpected keyword argument 'extra'"),
    (lambda: fr(1.0, 2, "UP", value=1), "float_round() got multiple values for argument 'value'"),
    (lambda: fr(1.0, value=2, extra=1), "float_round() got multiple values for argument 'value'"),
    (lambda: fr(1.0, extra=1, value=2), "float_round() got an unexpected keyword argument 'extra'"),
    (lambda: fr(1, 2, 3, 4, nope=1), "float_round() takes 3 positional arguments but 4 were given"),
    (lambda: fr(**{"a\x00b": 1}), "float_round() got an unexpected keyword argument 'a\x00b'"),
    (lambda: fr(**{"x\udc80": 1}), "float_round() got an unexpected keyword argument 'x\ufffd'"),
    # Positional-only parameters given by keyword are reported after every keyword was taken, and
    # before missing ones.
    (lambda: probe.shape(a=1, b=2, c=3), "shape() got some positional-only arguments passed as keyword "
                                         "arguments: 'a' and 'b'"),
    (lambda: probe.shape(b=1, a=2), "shape() got some positional-only arguments passed as keyword "
                                    "arguments: 'b' and 'a'"),
    (lambda: probe.shape(1, 2, 3, a=1), "shape() got some positional-only arguments passed as keyword "
                                        "arguments: 'a'"),
    (lambda: probe.shape(a=1, zz=2), "shape() got an unexpected keyword argument 'zz'"),
    (lambda: probe.shape(1, 2, c=1, c2=2), "shape() got an unexpected keyword argument 'c2'"),
    (lambda: probe.shape(), "shape() missing 3 required positional arguments: 'a', 'b', and 'c'"),
    (lambda: probe.shape(1, 2, 3, 4, 5), "shape() takes from 3 to 4 positional arguments but 5 were given"),
    (lambda: probe.Base(1), "Base.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: probe.Base(x=1), "Base.__new__() got an unexpected keyword argument 'x'"),
    (lambda: probe.Cell(), "Cell.__new__() missing 1 required positional argument: 'value'"),
    (lambda: probe.Cell(1, value=2), "Cell.__new__() got multiple values for argument 'value'"),
    (lambda: probe.Cell(1).set(), "Cell.set() missing 1 required positional argument: 'value'"),
])
def test_matching_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


def test_optional_parameters_default_to_none_and_keywords_fill_the_rest():
    assert probe.shape(1, 2, 3) == (1, 2, 3, None)
    assert probe.shape(1, 2, d=4, c=3) == (1, 2, 3, 4)
    assert probe.Cell(value=7).value == 7


def test_methods_without_parameters_take_no_arguments():
    with pytest.raises(TypeError):
        probe.Cell.empty(1)
    assert probe.Cell.empty().value is None


# ---- conversions -------------------------------------------------------------------------------

class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floaty:
    def __float__(self):
        return 2.5


class OnlyGetitem:
    """A sequence without __len__."""

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError
        return "ab"[i]


class BadLen(OnlyGetitem):
    def __len__(self):
        raise ValueError("no length")


class HugeLen(OnlyGetitem):
    def __len__(self):
        return 2**62


class Text(str):
    pass


Pair = collections.namedtuple("Pair", "name id amount")


def _gen():
    yield "a"


@pytest.mark.parametrize("fn, value, expected", [
    (probe.take_index, 0, 0), (probe.take_index, True, 1), (probe.take_index, 2**64 - 1, 2**64 - 1),
    (probe.take_index, Index(5), 5), (probe.take_u64, False, 0), (probe.take_u64, 2**63, 2**63),
    (probe.take_u8, 255, 255), (probe.take_u8, True, 1), (probe.take_u8, Index(7), 7),
    (probe.take_f64, 3, 3.0), (probe.take_f64, Floaty(), 2.5), (probe.take_f64, Index(4), 4.0),
    (probe.take_flag, True, True), (probe.take_flag, False, False),
    (probe.take_str, "a\x00b", "a\x00b"), (probe.take_str, "é€😀", "é€😀"), (probe.take_str, Text("t"), "t"),
    (probe.take_optional, None, None), (probe.take_optional, 3, 3),
    (probe.take_sequence, ["a", "b"], ["a", "b"]), (probe.take_sequence, ("a",), ["a"]),
    (probe.take_sequence, [], []), (probe.take_sequence, OnlyGetitem(), ["a", "b"]),
    (probe.take_sequence, BadLen(), ["a", "b"]), (probe.take_sequence, HugeLen(), ["a", "b"]),
    (probe.take_dict, {"b": 1, "a": 2.5}, [("b", 1.0), ("a", 2.5)]),
    (probe.take_dict, collections.OrderedDict(x=1), [("x", 1.0)]),
    (probe.take_map, {"x": 1, "y": 2}, 2),
    (probe.take_record, ("n", 1, 2.5), ("n", 1, 2.5)), (probe.take_record, Pair("n", True, 3), ("n", 1, 3.0)),
    (probe.take_rows, [("r", {"k": [1, 2]}), ("s", {})], 2),
])
def test_conversions_accept(fn, value, expected):
    result = fn(value)
    assert result == expected
    assert type(result) is type(expected)


def test_any_object_passes_unchanged():
    marker = object()
    assert probe.take_any(marker) is marker
    assert probe.take_any(None) is None


@pytest.mark.parametrize("fn, value, error, message", [
    (probe.take_index, -1, OverflowError, "can't convert negative int to unsigned"),
    (probe.take_index, 2**64, OverflowError, "int too big to convert"),
    (probe.take_index, 1.0, TypeError, "'float' object cannot be interpreted as an integer"),
    (probe.take_u64, "1", TypeError, "'str' object cannot be interpreted as an integer"),
    (probe.take_u8, 256, OverflowError, "out of range integral type conversion attempted"),
    (probe.take_u8, -1, OverflowError, "out of range integral type conversion attempted"),
    (probe.take_u8, 2**64, OverflowError, None),
    (probe.take_f64, "1.0", TypeError, "must be real number, not str"),
    (probe.take_flag, 1, TypeError, "'int' object is not an instance of 'bool'"),
    (probe.take_flag, None, TypeError, "'None' is not an instance of 'bool'"),
    (probe.take_flag, type("bool_", (), {"__module__": "numpy"})(), TypeError,
     "object of type 'bool_' does not define a '__bool__' conversion"),
    (probe.take_flag, type("bool_", (), {"__module__": "elsewhere"})(), TypeError,
     "'bool_' object is not an instance of 'bool'"),
    (probe.take_str, b"x", TypeError, "'bytes' object is not an instance of 'str'"),
    (probe.take_str, "\udc80", UnicodeEncodeError, None),
    (probe.take_optional, -1, OverflowError, "can't convert negative int to unsigned"),
    (probe.take_sequence, "ab", TypeError, "a 'str' object cannot be taken as a sequence of items"),
    (probe.take_sequence, Text("ab"), TypeError, "a 'str' object cannot be taken as a sequence of items"),
    (probe.take_sequence, iter([]), TypeError, "'list_iterator' object is not an instance of 'Sequence'"),
    (probe.take_sequence, _gen(), TypeError, "'generator' object is not an instance of 'Sequence'"),
    (probe.take_sequence, {"a"}, TypeError, "'set' object is not an instance of 'Sequence'"),
    (probe.take_sequence, {"a": 1}, TypeError, "'dict' object is not an instance of 'Sequence'"),
    (probe.take_sequence, None, TypeError, "'None' is not an instance of 'Sequence'"),
    (probe.take_sequence, ["a", 1], TypeError, "'int' object is not an instance of 'str'"),
    (probe.take_dict, [], TypeError, "'list' object is not an instance of 'dict'"),
    (probe.take_dict, {1: 1.0}, TypeError, "'int' object is not an instance of 'str'"),
    (probe.take_dict, {"a": "x"}, TypeError, "must be real number, not str"),
    (probe.take_record, ("n", 1), ValueError, "expected tuple of length 3, but got tuple of length 2"),
    (probe.take_record, ("n", 1, 2, 3), ValueError, "expected tuple of length 3, but got tuple of length 4"),
    (probe.take_record, ["n", 1, 2.5], TypeError, "'list' object is not an instance of 'tuple'"),
    (probe.take_record, ("n", -1, 2.5), OverflowError, "can't convert negative int to unsigned"),
    (probe.take_cell, 1, TypeError, "'int' object is not an instance of 'Cell'"),
    (probe.take_cell, None, TypeError, "'None' is not an instance of 'Cell'"),
    (probe.copy_cell, probe.Base(), TypeError, "'Base' object is not an instance of 'Cell'"),
])
def test_conversions_refuse_with_one_note(fn, value, error, message):
    with pytest.raises(error) as info:
        fn(value)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'value'"]


class LengthRaises(OnlyGetitem):
    def __init__(self, error):
        self.error = error

    def __len__(self):
        raise self.error


def _datetime_raising(attribute, error):
    """A datetime whose `attribute` property raises `error`."""
    def raising(self):
        raise error
    return type("Raising", (datetime,), {attribute: property(raising)})(2020, 1, 1)


# A failing read that may count as absent (a length hint, tzinfo, fold) only swallows ordinary errors.
@pytest.mark.parametrize("call", [
    lambda error: probe.take_sequence(LengthRaises(error)),
    lambda error: _lowlevel.Program().execute_many(LengthRaises(error), None),
    lambda error: _lowlevel.UnitaryDemand(_datetime_raising("tzinfo", error), 1.0, datetime(2020, 1, 1), {}),
    lambda error: _lowlevel.UnitaryDemand(datetime(2020, 1, 1), 1.0, _datetime_raising("fold", error), {}),
])
@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_interrupts_and_exits_are_never_swallowed(call, error):
    with pytest.raises(error):
        call(error)


@pytest.mark.parametrize("rows, error, message", [
    ([("r", {"k": [1, 256]})], OverflowError, "out of range integral type conversion attempted"),
    ([("r", {"k": "ab"})], TypeError, "a 'str' object cannot be taken as a sequence of items"),
    ([("r", {"k": [1]}, 3)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ([("r", {2: [1]})], TypeError, "'int' object is not an instance of 'str'"),
    ([("r", [])], TypeError, "'list' object is not an instance of 'dict'"),
])
def test_errors_deep_inside_name_the_top_level_parameter_once(rows, error, message):
    with pytest.raises(error) as info:
        probe.take_rows(rows)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'rows'"]


def test_numpy_booleans_are_flags():
    numpy = pytest.importorskip("numpy")
    assert probe.take_flag(numpy.True_) is True
    assert probe.take_flag(numpy.bool_(False)) is False
    with pytest.raises(TypeError) as info:
        probe.take_flag(numpy.int64(1))
    assert str(info.value) == "'int64' object is not an instance of 'bool'"


def test_an_exception_that_refuses_the_note_is_kept_unchanged():
    class NoNotes(Exception):
        def add_note(self, note):
            raise RuntimeError("no notes here")

    class Raises:
        def __float__(self):
            raise NoNotes("original")

    with pytest.raises(NoNotes, match="^original$") as info:
        probe.take_f64(Raises())
    assert not hasattr(info.value, "__notes__")


def test_instances_by_copy_and_by_reference():
    payload = [1]
    cell = probe.Cell(payload)
    copy = probe.copy_cell(cell)
    assert copy is not cell and type(copy) is probe.Cell and copy.value is payload
    assert probe.take_cell(cell) is payload
    assert cell.pair(probe.Cell(2)) == ([1], 2)


# ---- borrows -----------------------------------------------------------------------------------

def test_shared_use_while_exclusive_fails_with_the_note_of_the_argument():
    cell = probe.Cell(0)

    class ReadsBack:
        def __float__(self):
            return cell.value

    with pytest.raises(RuntimeError) as info:
        cell.set_float(ReadsBack())
    assert str(info.value) == "Already mutably borrowed"
    assert info.value.__notes__ == ["while processing 'value'"]

    class PassesCell:
        def __float__(self):
            probe.take_cell(cell)
            return 1.0

    with pytest.raises(RuntimeError) as info:
        cell.set_float(PassesCell())
    assert str(info.value) == "Already mutably borrowed"
    assert cell.value == 0  # nothing ran
    cell.set_float(1)  # the borrow was given back
    assert cell.value == 1.0


def test_exclusive_use_while_shared_fails_but_shared_use_nests():
    cell = probe.Cell(0)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        cell.call(lambda: cell.set(1))
    assert cell.call(lambda: cell.value) == 0
    assert cell.call(lambda: cell.pair(cell)) == (0, 0)
    cell.set(2)
    assert cell.value == 2


def test_argument_errors_are_reported_while_the_object_is_in_use():
    cell = probe.Cell(0)
    with pytest.raises(TypeError, match=r"^Cell.set\(\) missing 1 required"):
        cell.call(lambda: cell.set())


# ---- class shapes ------------------------------------------------------------------------------

def test_class_shape():
    cell = probe.Cell(1)
    assert probe.Cell.__module__ == "quorrindel"
    assert probe.Cell.__name__ == probe.Cell.__qualname__ == "Cell"
    assert probe.Cell.__text_signature__ == "(value)"
    assert probe.Cell.__doc__ == "Holds one object."
    assert probe.Cell.set.__text_signature__ == "($self, value)"
    assert probe.Cell.of.__text_signature__ == "($cls, value)"
    with pytest.raises(AttributeError):
        cell.other = 1
    with pytest.raises(TypeError):
        weakref.ref(cell)
    with pytest.raises(TypeError):
        hash(cell)
    with pytest.raises(AttributeError):
        cell.value = 2
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (probe.Cell,), {})


def test_subclassable_class():
    class Sub(probe.Base):
        pass

    instances = [Sub() for _ in range(3)]
    assert all(isinstance(i, probe.Base) for i in instances)
    assert type(probe.Base()).__module__ == "quorrindel"
    with pytest.raises(AttributeError):
        probe.Base().x = 1


def test_class_without_constructor_iterates():
    countdown = probe.countdown(3)
    assert type(countdown).__module__ == "quorrindel"
    assert iter(countdown) is countdown
    assert list(countdown) == [3, 2, 1]
    assert next(countdown, None) is None
    with pytest.raises(TypeError, match="cannot create 'quorrindel.Countdown' instances"):
        type(countdown)()
    assert type(countdown).__text_signature__ is None


def test_comparison_falls_back_to_the_interpreter_for_other_operands():
    value = object()
    a, b = probe.Cell(value), probe.Cell(value)
    assert a == b and not (a != b)
    assert a != probe.Cell(1)
    assert a != 1 and not (a == 1)
    with pytest.raises(TypeError, match="'<' not supported"):
        a < b


def test_unprintable_objects_in_messages_go_to_the_unraisable_hook(monkeypatch):
    class Weird:
        def __str__(self):
            raise ValueError("cannot print")

    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: seen.append(report))
    weird = Weird()
    assert probe.display_text(weird) == "<unprintable Weird object>"
    assert probe.display_text("plain") == "plain"
    assert len(seen) == 1
    assert seen[0].object is weird and type(seen[0].exc_value) is ValueError
    assert repr(probe.Cell(weird)) == "Cell(<unprintable Weird object>)"


# ---- fault guard -------------------------------------------------------------------------------

def fault_class():
    try:
        probe.fault("probe")
    except BaseException as error:  # noqa: B036
        return type(error)


def test_native_fault_class():
    cls = fault_class()
    assert cls.__name__ == "NativeFault" and cls.__module__ == "quorrindel"
    assert cls.__bases__ == (BaseException,)
    assert "fails internally" in cls.__doc__


REPORT = re.compile(r"\nthread '(?P<thread>[^']+)' \((?P<tid>\d+)\) faulted at (?P<where>[^\n]+):(\d+):(\d+):\n"
                    r"(?P<text>[^\n]*)\n")


def test_fault_becomes_native_fault_with_its_report(capfd):
    cls = fault_class()
    capfd.readouterr()
    with pytest.raises(cls) as info:
        probe.fault("boom \x00 é")
    assert info.value.args == ("boom \x00 é",)
    assert not isinstance(info.value, Exception)
    report = REPORT.search(capfd.readouterr().err)
    assert report and report["thread"] == "main" and report["text"] == "boom \x00 é"
    assert report["where"].endswith("binding_probe.cpp")
    with pytest.raises(cls) as info:
        probe.fault(None)
    assert str(info.value) == "native code failed with an internal fault"


def test_faults_on_other_threads(capfd):
    cls = fault_class()
    capfd.readouterr()
    with pytest.raises(cls, match="^on a worker$"):
        probe.fault_in_thread("on a worker")
    assert REPORT.search(capfd.readouterr().err)["thread"] == "<unnamed>"

    caught = []

    def run():
        try:
            probe.fault("on a Python thread")
        except BaseException as error:  # noqa: B036
            caught.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    assert type(caught[0]) is cls
    assert REPORT.search(capfd.readouterr().err)["thread"] == "<unnamed>"


def test_a_native_fault_coming_back_through_python_continues_unwrapped(capfd):
    cls = fault_class()
    capfd.readouterr()
    with pytest.raises(cls) as info:
        probe.call(lambda: probe.fault("inner"))
    assert info.value.args == ("inner",)
    err = capfd.readouterr().err
    assert len(REPORT.findall(err)) == 1  # reported where it was raised, not again
    assert "A native fault came back from a call into Python and continues unchanged." in err
    assert "quorrindel.NativeFault: inner" in err

    class Faulty:
        def __float__(self):
            probe.fault("in a conversion")

        def __str__(self):
            probe.fault("in str")

    with pytest.raises(cls, match="^in a conversion$") as info:
        probe.take_f64(Faulty())
    assert not hasattr(info.value, "__notes__")
    with pytest.raises(cls, match="^in str$"):
        probe.display_text(Faulty())


def test_other_cpp_exceptions(capfd):
    cls = fault_class()
    with pytest.raises(MemoryError):
        probe.throw_bad_alloc()
    capfd.readouterr()
    with pytest.raises(cls, match="^engine broke$"):
        probe.throw_other()
    assert REPORT.search(capfd.readouterr().err)["text"] == "engine broke"


def _run(code, **env):
    environment = {k: v for k, v in os.environ.items() if k != "QUORRINDEL_BACKTRACE"}
    environment.update(env)
    environment["PYTHONPATH"] = os.pathsep.join(sys.path)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment,
                          timeout=120)


# Appending to an `__all__` that exists fails only when memory runs out: an exact-size list must grow
# on the next append, and the address space is capped just above what the process uses.
APPEND_FAILS = """
import resource, types
import _binding_probe as probe
module = types.ModuleType("m")
module.__all__ = [None] * 20_000_000
pages = int(open("/proc/self/statm").read().split()[0])
limit = pages * resource.getpagesize() + (8 << 20)
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
try:
    probe.add_to_module(module, "Extra", 1)
except BaseException as error:
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    print(type(error).__name__, error, type(error.__context__).__name__)
"""


@pytest.mark.skipif(bool(os.environ.get("QUORRINDEL_SANITIZED")), reason="the sanitizers reserve the address space")
def test_a_failed_registration_names_what_was_added_and_keeps_the_error():
    result = _run(APPEND_FAILS)
    assert result.stdout == "NativeFault could not append Extra to __all__ MemoryError\n", result.stderr
    assert REPORT.search(result.stderr)["text"] == "could not append Extra to __all__"


def test_registration_appends_to_all_then_sets_the_attribute():
    import types
    module = types.ModuleType("m")
    probe.add_to_module(module, "First", 1)
    probe.add_to_module(module, "Second", 2)
    assert module.__all__ == ["First", "Second"] and (module.First, module.Second) == (1, 2)
    module.__all__ = ("not", "a", "list")
    with pytest.raises(TypeError, match="^'tuple' object is not an instance of 'list'$"):
        probe.add_to_module(module, "Third", 3)


TWO_FAULTS = """
import _binding_probe as probe
for text in ("first", "second"):
    try:
        probe.fault(text)
    except BaseException as error:
        print(type(error).__name__, error)
"""


def test_first_fault_of_the_process_hints_at_the_backtrace_setting():
    result = _run(TWO_FAULTS)
    assert result.stdout == "NativeFault first\nNativeFault second\n"
    assert re.fullmatch(
        r"\nthread 'main' \(\d+\) faulted at [^\n]*binding_probe\.cpp:\d+:\d+:\nfirst\n"
        r"note: run with `QUORRINDEL_BACKTRACE=1` in the environment to display a backtrace\n"
        r"\nthread 'main' \(\d+\) faulted at [^\n]*binding_probe\.cpp:\d+:\d+:\nsecond\n", result.stderr)


@pytest.mark.parametrize("setting, backtrace", [("1", True), ("full", True), ("0", False)])
def test_backtrace_setting(setting, backtrace):
    result = _run(TWO_FAULTS, QUORRINDEL_BACKTRACE=setting)
    assert result.stdout == "NativeFault first\nNativeFault second\n"
    assert ("stack backtrace:\n" in result.stderr) is backtrace
    assert ("note: run with" in result.stderr) is not backtrace
    assert result.stderr.count("faulted at") == 2


# In a fresh process the first error passing through the module arises near the recursion limit: it
# stays the ordinary error (nothing there may need to create a class).
@pytest.mark.parametrize("code, expected", [
    ("""
def recurse():
    try:
        recurse()
    except RecursionError:
        _lowlevel.float_round("x", 1, "UP")
try:
    recurse()
except BaseException as error:
    print(type(error).__name__)
""", "TypeError\n"),
    ("""
wrapper = 1.0
for _ in range(5000):
    wrapper = _lowlevel.PriceWrapper(wrapper)
try:
    repr(wrapper)
except BaseException as error:
    print(type(error).__name__)
print(repr(_lowlevel.PriceWrapper(_lowlevel.PriceWrapper(2.5))))
""", "RecursionError\nPriceWrapper(PriceWrapper(2.5))\n"),
])
def test_errors_near_the_recursion_limit_stay_ordinary_errors(code, expected):
    result = _run("from quorrindel import _lowlevel\n" + code)
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, "")


# ---- references --------------------------------------------------------------------------------

def test_no_references_are_lost_on_success_or_failure_paths():
    import gc
    import tracemalloc

    cell = probe.Cell([1])

    def exercise():
        probe.take_rows([("r", {"k": [1, 2]}), ("s", {"x": []})])
        probe.take_dict({"a": 1.0})
        probe.take_record(Pair("n", 1, 2.0))
        probe.copy_cell(cell)
        cell.pair(cell)
        for bad in (lambda: probe.take_rows([("r", {"k": [1, 300]})]),
                    lambda: probe.take_sequence(["a", 1]),
                    lambda: probe.take_cell(None),
                    lambda: fr(1.0, 2, "UP", extra=1),
                    lambda: probe.shape(a=1, b=2)):
            try:
                bad()
            except Exception:
                pass
        try:
            probe.call(lambda: probe.fault_in_thread("x"))
        except BaseException:  # noqa: B036
            pass

    class Discard:  # the banner of a continued fault goes to sys.stderr; keep it out of the count
        def write(self, text):
            return len(text)

        def flush(self):
            pass

    import contextlib
    with contextlib.redirect_stderr(Discard()):
        for _ in range(50):
            exercise()
        gc.collect()
        tracemalloc.start()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(500):
            exercise()
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - before
        tracemalloc.stop()
    assert grown < 20_000, grown


def test_the_classes_and_arguments_keep_their_counts_across_calls():
    # Instances hold their (heap) class; a lost or doubled release of the class, of an argument or of
    # the undefined object shows here long before it crashes.
    import datetime
    import gc

    class Sub(_lowlevel.ExternalObject):
        pass

    Program, UnitaryDemand, E, W = (_lowlevel.Program, _lowlevel.UnitaryDemand, _lowlevel.ExternalObject,
                                    _lowlevel.PriceWrapper)
    t = datetime.datetime(2020, 1, 1)
    name, value, undefined = "n" * 20, object(), object()
    program = Program()
    program.add_getattr_procedure(0, name)
    demand = UnitaryDemand(t, 1.0, t, {name: 2.0, "r": (name, 1)})

    def exercise():
        program.copy().execute(demand, undefined)
        program.execute_many([demand, UnitaryDemand.default()], undefined)
        demand.replace_attr(name, Sub(name, 3)).attr(name)
        E.from_tuple((name, 1)) == Sub.from_reference_string("a, 1")
        repr(W(value)) and W(value) == W(value)
        for bad in (lambda: program.execute_many([demand, name], undefined),
                    lambda: program.add_constant_procedure(0, name),
                    lambda: UnitaryDemand(t, 1.0, t, {name: 1.0, "x": [value]}),
                    lambda: demand.replace_attr(name, (name, -1)),
                    lambda: E(name, value),
                    lambda: W(value) < W(value)):
            try:
                bad()
            except (TypeError, ValueError, OverflowError):
                pass

    watched = (Program, UnitaryDemand, E, W, Sub, t, name, value, undefined, program, demand)
    exercise()
    gc.collect()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(200):
        exercise()
    gc.collect()
    assert [sys.getrefcount(o) for o in watched] == before

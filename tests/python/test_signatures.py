"""Every text signature the module shows names exactly the parameters its argument matching accepts: the same
names, in the same order, positional-only exactly where it says "/", required exactly where there is no
default."""

import re
from datetime import datetime

import pytest

from quorrindel import _lowlevel

UNKNOWN = "zz_not_a_parameter"


def instances():
    program = _lowlevel.Program()
    program.add_constant_procedure(0, 1.0)
    spec = _lowlevel.TableSpec()
    spec.add_product(program, [], [], [])
    day = datetime(2024, 1, 1)
    return [program, _lowlevel.NullDemand(), _lowlevel.ExternalObject("a", 1), _lowlevel.PriceWrapper(1.0),
            _lowlevel.UnitaryDemand(day, 1.0, day, {}), _lowlevel.MatrixProcedure(), _lowlevel.MatrixRow(), spec]


def split_parameters(text):
    """The parameters of a text signature "(a, b: T[x, y] = 1, /)", at the top level of its brackets."""
    inner, depth, current, out = text[1:-1], 0, "", []
    for char in inner:
        depth += char in "[(" and 1 or char in "])" and -1 or 0
        if char == "," and depth == 0:
            out.append(current.strip())
            current = ""
        else:
            current += char
    if current.strip():
        out.append(current.strip())
    return out


def parse(text):
    """(names, required names, positional-only names) of a text signature, without $self or $cls."""
    names, required, positional_only = [], [], []
    for parameter in split_parameters(text):
        if parameter in ("$self", "$cls"):
            continue
        if parameter == "/":
            positional_only = list(names)
            continue
        name = re.match(r"\w+", parameter)[0]
        names.append(name)
        if "=" not in parameter:
            required.append(name)
    return names, required, positional_only


def callables():
    """(label, callable bound to its receiver, text signature) for every constructor, method and function."""
    found = []
    for instance in instances():
        cls = type(instance)
        found.append((cls.__name__, cls, cls.__text_signature__))
        for name, attribute in vars(cls).items():
            if name.startswith("__") or isinstance(attribute, type(_lowlevel.Program.procedure_index)):
                continue
            found.append((f"{cls.__name__}.{name}", getattr(instance, name), attribute.__text_signature__))
    found.append(("float_round", _lowlevel.float_round, _lowlevel.float_round.__text_signature__))
    return found


CALLABLES = callables()


def test_every_callable_has_a_text_signature():
    assert len(CALLABLES) > 40
    assert [label for label, _, text in CALLABLES if text is None] == []


def message_of(fn, *args, **kwargs):
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    return str(info.value)


@pytest.mark.parametrize("label, fn, text", CALLABLES, ids=[label for label, _, _ in CALLABLES])
def test_the_text_signature_names_exactly_what_the_call_accepts(label, fn, text):
    names, required, positional_only = parse(text)
    if not names:
        assert re.search(r"takes (no|0 positional) arguments", message_of(fn, 1))
        assert re.search(rf"takes no keyword arguments|unexpected keyword argument '{UNKNOWN}'",
                         message_of(fn, **{UNKNOWN: 1}))
        return
    # Required parameters, in order: what a call without arguments misses.
    if required:
        missing = re.search(r"missing \d+ required positional arguments?: (.*)$", message_of(fn))
        assert missing and re.findall(r"'(\w+)'", missing[1]) == required
    # How many may come by position.
    surplus = message_of(fn, *range(len(names) + 1))
    count = str(len(names)) if len(required) == len(names) else f"from {len(required)} to {len(names)}"
    assert f"takes {count} positional argument" in surplus
    # Which may come by keyword: an accepted keyword lets matching go on to the unknown one after it.
    for name in names:
        if name in positional_only:
            assert f"positional-only arguments passed as keyword arguments: '{name}'" in message_of(fn, **{name: 1})
        else:
            assert f"unexpected keyword argument '{UNKNOWN}'" in message_of(fn, **{name: 1, UNKNOWN: 1})

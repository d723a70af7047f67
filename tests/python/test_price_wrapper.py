"""PriceWrapper: the wrapped object, representation, comparison, class shape and collection."""

import gc
import weakref

import pytest

from quorrindel._lowlevel import PriceWrapper

P = PriceWrapper


class BadBool:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class BadEq:
    def __eq__(self, other):
        return BadBool()

    __hash__ = None


class EqAndNe:
    """Both == and != say True: != must be asked, not derived from ==."""

    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return True


class SurrogateRepr:
    def __repr__(self):
        return "x\udc80y"


class FailingRepr:
    def __repr__(self):
        raise KeyError("repr")


@pytest.mark.parametrize("value", [None, 1.5, "x", [1], P(None), object()])
def test_value_is_the_wrapped_object_itself(value):
    assert P(value).value is value
    assert P(value=value).value is value


def test_value_is_read_only():
    p = P(1.0)
    with pytest.raises(AttributeError):
        p.value = 2.0
    with pytest.raises(AttributeError):
        del p.value
    assert p.value == 1.0


@pytest.mark.parametrize("value, text", [
    (1.5, "PriceWrapper(1.5)"),
    ("x", "PriceWrapper('x')"),
    (None, "PriceWrapper(None)"),
    (P(None), "PriceWrapper(PriceWrapper(None))"),
    (SurrogateRepr(), "PriceWrapper(x\ufffdy)"),
    ("\udc80", "PriceWrapper('\\udc80')"),
])
def test_representation(value, text):
    assert repr(P(value)) == text
    assert str(P(value)) == text


def test_representation_failure_propagates():
    with pytest.raises(KeyError):
        repr(P(FailingRepr()))


NAN = float("nan")


@pytest.mark.parametrize("left, right, equal, unequal", [
    (P(1), P(1.0), True, False),
    (P(1.0), P(2.0), False, True),
    (P(None), P(None), True, False),
    (P(NAN), P(NAN), False, True),          # one and the same NaN object: no identity shortcut
    (P(EqAndNe()), P(EqAndNe()), True, True),
    (P(1.0), 1.0, False, True),
    (1.0, P(1.0), False, True),
])
def test_equality(left, right, equal, unequal):
    assert (left == right) is equal
    assert (left != right) is unequal


def test_a_falsy_comparison_result_without_truth_raises():
    with pytest.raises(ZeroDivisionError):
        P(BadEq()) == P(1)
    with pytest.raises(ZeroDivisionError):
        P(BadEq()) != P(1)


@pytest.mark.parametrize("compare, name", [
    (lambda a, b: a < b, "Lt"), (lambda a, b: a <= b, "Le"),
    (lambda a, b: a > b, "Gt"), (lambda a, b: a >= b, "Ge"),
])
def test_ordering_is_refused(compare, name):
    with pytest.raises(TypeError) as info:
        compare(P(1.0), P(2.0))
    assert str(info.value) == f"Invalid cmp operator {name}"


def test_ordering_against_other_types_is_the_interpreters_error():
    with pytest.raises(TypeError) as info:
        P(1.0) < 2.0
    assert str(info.value) == "'<' not supported between instances of 'quorrindel.PriceWrapper' and 'float'"


def test_class_shape():
    assert P.__module__ == "quorrindel"
    assert P.__text_signature__ == "(value)"
    assert P.__doc__.startswith("Marks the cells that represent prices in a price table.\n\n")
    assert "0.50.0" in P.__doc__
    assert P.value.__doc__ == "The wrapped price (a float) or the `Undefined` sentinel."
    with pytest.raises(TypeError):
        hash(P(1.0))
    with pytest.raises(TypeError):
        weakref.ref(P(1.0))
    with pytest.raises(AttributeError):
        P(1.0).other = 1
    with pytest.raises(TypeError):
        type("Sub", (P,), {})


@pytest.mark.parametrize("call, message", [
    (lambda: P(), "PriceWrapper.__new__() missing 1 required positional argument: 'value'"),
    (lambda: P(1, 2), "PriceWrapper.__new__() takes 1 positional arguments but 2 were given"),
    (lambda: P(price=1), "PriceWrapper.__new__() got an unexpected keyword argument 'price'"),
])
def test_argument_matching(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# ---- freeing and collection --------------------------------------------------------------------

def chain(depth):
    wrapper = P(None)
    for _ in range(depth):
        wrapper = P(wrapper)
    return wrapper


def test_a_million_deep_chain_is_freed_without_crash():
    wrapper = chain(1_000_000)
    del wrapper
    assert P(None).value is None


def test_deep_chains_refuse_recursion_instead_of_crashing():
    a, b = chain(100_000), chain(100_000)
    with pytest.raises(RecursionError):
        a == b
    with pytest.raises(RecursionError):
        repr(a)


class Node:
    pass


class Box(list):
    """A list that takes weak references."""


class Table(dict):
    pass


def through_list():
    box = Box()
    box.append(P(box))
    return box


def through_two_wrappers():
    box = Box()
    box.append(P(P(box)))
    return box


def through_an_attribute():
    node = Node()
    node.wrapper = P(node)
    return node


def through_a_dict():
    d = Table()
    d["x"] = P([P(d)])
    return d


@pytest.mark.parametrize("make_cycle", [through_list, through_two_wrappers, through_an_attribute, through_a_dict])
def test_a_cycle_through_value_is_collected(make_cycle):
    gc.collect()
    alive = weakref.ref(make_cycle())
    gc.collect()
    assert alive() is None


def test_the_collector_sees_the_wrapped_object():
    value = [1]
    assert value in gc.get_referents(P(value))
    assert gc.is_tracked(P(None))

"""Random programs that mix every procedure kind, built through the Python API, price every demand as an
independent reference interpreter written here does, through execute and execute_many alike.

The reference knows nothing of the module: it walks a model of the program that the generator records next
to each builder call, with its own value order, predicates, matrix rows, environments and formula
evaluation. Only decimal rounding comes from elsewhere: the reference of float_round's own tests."""

import math
import struct
from datetime import datetime, timedelta

from hypothesis import HealthCheck, given, settings, strategies as st

from quorrindel._lowlevel import ExternalObject, MatrixProcedure, MatrixRow, Program, UnitaryDemand
from test_float_round import reference as reference_round

UNDEFINED = "undefined"  # a result without a value (messages never reach Python)
SIGNAL = "signal"  # the backtracking signal

NAMES = ["a", "b"]
DATES = [datetime(2024, 1, 1), datetime(2024, 1, 15), datetime(2024, 2, 1), datetime(2024, 3, 1, 12)]


# ---- the reference interpreter -------------------------------------------------------------------

# Attribute and condition values as (kind, payload): number, text, duration, date-time, external reference.
NUMBER, TEXT, DURATION, DATETIME, REFERENCE = range(5)


def compare(left, right):
    """The total order of attribute values: by kind, then by payload; NaN equals every number."""
    if left[0] != right[0]:
        return -1 if left[0] < right[0] else 1
    a, b = left[1], right[1]
    return -1 if a < b else 1 if a > b else 0


def within(value, lower, upper, less_equal, less):
    return (lower is None or less_equal(lower, value)) and (upper is None or less(value, upper))


def value_within(value, lower, upper):
    return value is not None and within(value, lower, upper, lambda a, b: compare(a, b) <= 0,
                                        lambda a, b: compare(a, b) < 0)


def plain_within(value, lower, upper):
    return within(value, lower, upper, lambda a, b: a <= b, lambda a, b: a < b)


def predicate_holds(predicate, demand):
    kind, *args = predicate
    if kind == "validity":
        return plain_within(demand["date"], *args)
    if kind == "execution":
        return plain_within(demand["start_date"], *args)
    if kind == "quantity":
        return plain_within(demand["quantity"], *args)
    if kind == "match_attr":
        name, expected = args
        value = demand["attrs"].get(name)
        return value is not None and compare(value, expected) == 0
    if kind == "attr_in_range":
        name, lower, upper = args
        return value_within(demand["attrs"].get(name), lower, upper)
    assert kind == "otherwise"
    return True


def condition_holds(condition, demand):
    kind, *args = condition
    quantity = demand["quantity"]
    if kind == "demand_date_in_range":
        return args[0] <= demand["date"] < args[1]
    if kind == "demand_date_is":
        return args[0] == demand["date"]
    if kind == "start_date_in_range":
        return args[0] <= demand["start_date"] < args[1]
    if kind == "start_date_is":
        return args[0] == demand["start_date"]
    if kind == "quantity_in_range":
        return args[0] <= quantity < args[1]
    if kind == "quantity_is":
        return abs(args[0] - quantity) < 1e-9
    if kind == "attr_in_range":
        return value_within(demand["attrs"].get(args[0]), args[1], args[2])
    assert kind == "attr_is"
    value = demand["attrs"].get(args[0])
    return value is not None and compare(value, args[1]) == 0


def divide(a, b):
    try:
        return a / b
    except ZeroDivisionError:
        return math.nan if a == 0 or math.isnan(a) else math.copysign(math.inf, a) * math.copysign(1.0, b)


OPERATIONS = {"+": lambda a, b: a + b, "-": lambda a, b: a - b, "*": lambda a, b: a * b, "/": divide}


def evaluate(tree, env, substep):
    """A formula tree: ("literal", x), ("variable", name), ("substep", n), ("negate", t) or (op, l, r)."""
    kind = tree[0]
    if kind == "literal":
        return tree[1]
    if kind == "variable":
        return env.get(tree[1], UNDEFINED)
    if kind == "substep":
        return substep(tree[1])
    if kind == "negate":
        operand = evaluate(tree[1], env, substep)
        return operand if operand in (SIGNAL, UNDEFINED) else -operand
    left = evaluate(tree[1], env, substep)
    if left == SIGNAL:
        return left
    right = evaluate(tree[2], env, substep)
    if right == SIGNAL:
        return right
    if left == UNDEFINED or right == UNDEFINED:
        return UNDEFINED
    return OPERATIONS[kind](left, right)


def whole(function, x):
    """Float ceiling or floor as the C library gives them: infinities and NaN unchanged, zero keeps its sign."""
    if not math.isfinite(x):
        return x
    result = float(function(x))
    return math.copysign(0.0, x) if result == 0 else result


def run(model, index, env, level, demand):
    """The outcome of procedure `index`: a float, UNDEFINED or SIGNAL."""
    kind, *args = model[index]

    def sub(target, sub_env=env, sub_level=level):
        return run(model, target, sub_env, sub_level, demand)

    def mapped(target, function):
        outcome = sub(target)
        return outcome if outcome in (SIGNAL, UNDEFINED) else function(outcome)

    if kind == "constant":
        return args[0]
    if kind == "undefined":
        return UNDEFINED
    if kind == "getattr":
        value = demand["attrs"].get(args[0])
        return value[1] if value is not None and value[0] == NUMBER else UNDEFINED
    if kind == "varname":
        return env.get(args[0], args[1])
    if kind == "identity":
        return sub(args[0])
    if kind == "ceil":
        return mapped(args[0], lambda x: whole(math.ceil, x))
    if kind == "floor":
        return mapped(args[0], lambda x: whole(math.floor, x))
    if kind == "round":
        digits, method, target = args
        return mapped(target, lambda x: reference_round(x, digits, method))
    if kind == "setenv":
        return sub(args[1], {**env, **args[0]})
    if kind == "setfallback":
        return sub(args[1], {**args[0], **env})
    if kind == "formula":
        tree, targets = args
        return evaluate(tree, env, lambda n: sub(targets[n - 1]) if n <= len(targets) else UNDEFINED)
    if kind == "branch":
        for predicate, target in args[0]:
            if predicate_holds(predicate, demand):
                return sub(target)
        return UNDEFINED
    if kind == "backtracking_branch":
        inner = level + 1
        for predicate, target in args[0]:
            if predicate_holds(predicate, demand):
                outcome = sub(target, env, inner)
                if outcome != SIGNAL:
                    return outcome
        return SIGNAL if inner > 1 else UNDEFINED
    assert kind == "matrix"
    for conditions, variables, defaults, result in args[0]:
        if all(condition_holds(c, demand) for c in conditions):
            if isinstance(result, float):
                return result
            return evaluate(result, {**dict(defaults), **env, **dict(variables)}, lambda n: UNDEFINED)
    return SIGNAL if level > 0 else UNDEFINED


# ---- generators: each value drawn both for the API and for the model ----------------------------

# Mostly a few values that bounds, conditions, quantities and variables share, so that ranges and equalities
# hold often enough; any float now and then.
numbers = st.one_of(st.sampled_from([0.0, 1.0, 1.0, 2.5, 10.0, -1.0, math.nan, math.inf]), st.floats(width=64))


@st.composite
def typed_values(draw):
    """(value given to the API, the model's (kind, payload))."""
    kind = draw(st.sampled_from([NUMBER, NUMBER, TEXT, DURATION, DATETIME, REFERENCE]))
    if kind == NUMBER:
        x = draw(numbers | st.integers(-3, 3))
        return x, (NUMBER, float(x))
    if kind == TEXT:
        text = draw(st.sampled_from(["", "a", "b", "red", "é"]))
        return text, (TEXT, text.encode())
    if kind == DURATION:
        span = timedelta(hours=draw(st.integers(-30, 30)))
        return span, (DURATION, span)
    if kind == DATETIME:
        when = draw(st.sampled_from(DATES))
        return when, (DATETIME, when)
    name, id_ = draw(st.sampled_from(["m", "n"])), draw(st.integers(0, 3))
    given_as = draw(st.sampled_from([(name, id_), ExternalObject(name, id_)]))
    return given_as, (REFERENCE, (name.encode(), id_))


def optional(strategy):
    return st.none().map(lambda _: (None, None)) | strategy


optional_dates = st.none() | st.sampled_from(DATES)
optional_numbers = st.none() | numbers


@st.composite
def formulas(draw, refs, depth=0):
    """(formula text, tree)."""
    choice = draw(st.integers(0, 4 if depth < 2 else 2))
    if choice == 0:
        x = draw(st.floats(0, 100, allow_nan=False))
        return repr(x), ("literal", x)
    if choice == 1:
        name = draw(st.sampled_from(NAMES))
        return name, ("variable", name)
    if choice == 2:
        if refs == 0:
            x = draw(st.integers(0, 9))
            return str(x), ("literal", float(x))
        n = draw(st.integers(1, refs + 1))  # one past the list: undefined
        return draw(st.sampled_from(["$", "#"])) + str(n), ("substep", n)
    if choice == 3:
        text, tree = draw(formulas(refs, depth + 1))
        return f"-({text})", ("negate", tree)
    op = draw(st.sampled_from(list(OPERATIONS)))
    (left_text, left), (right_text, right) = draw(formulas(refs, depth + 1)), draw(formulas(refs, depth + 1))
    return f"({left_text} {op} {right_text})", (op, left, right)


@st.composite
def predicates(draw, kind):
    """(branch tuple without its target, the model's predicate)."""
    if kind in ("validity", "execution"):
        lower, upper = draw(optional_dates), draw(optional_dates)
        return (lower, upper), (kind, lower, upper)
    if kind == "quantity":
        lower, upper = draw(optional_numbers), draw(optional_numbers)
        return (lower, upper), (kind, lower, upper)
    name = draw(st.sampled_from(NAMES))
    if kind == "match_attr":
        given_as, model = draw(typed_values())
        return (name, given_as), (kind, name, model)
    (lower, lower_model), (upper, upper_model) = draw(optional(typed_values())), draw(optional(typed_values()))
    return (name, lower, upper), (kind, name, lower_model, upper_model)


@st.composite
def matrix_rows(draw):
    """Adds the calls of one row to a new MatrixRow; returns it with (result code, the model's row)."""
    row, conditions, variables, defaults = MatrixRow(), [], [], []
    for _ in range(draw(st.integers(0, 4))):
        kind = draw(st.sampled_from(["demand_date_in_range", "demand_date_is", "start_date_in_range",
                                     "start_date_is", "quantity_in_range", "quantity_is", "attr_in_range",
                                     "attr_is", "variable", "default"]))
        if kind in ("variable", "default"):
            name, value = draw(st.sampled_from(NAMES)), draw(numbers)
            getattr(row, "add_" + kind)(name, value)
            (variables if kind == "variable" else defaults).append((name, value))
            continue
        if kind.endswith("date_in_range"):
            args = (draw(st.sampled_from(DATES)), draw(st.sampled_from(DATES)))
            model = args
        elif kind.endswith("date_is"):
            args = model = (draw(st.sampled_from(DATES)),)
        elif kind == "quantity_in_range":
            args = model = (draw(numbers), draw(numbers))
        elif kind == "quantity_is":
            args = model = (draw(numbers),)
        elif kind == "attr_in_range":
            name = draw(st.sampled_from(NAMES))
            (lower, lower_model), (upper, upper_model) = draw(typed_values()), draw(typed_values())
            args, model = (name, lower, upper), (name, lower_model, upper_model)
        else:
            name = draw(st.sampled_from(NAMES))
            given_as, value_model = draw(typed_values())
            args, model = (name, given_as), (name, value_model)
        getattr(row, "add_condition_" + kind)(*args)
        conditions.append((kind, *model))
    if draw(st.booleans()):
        code = draw(numbers)
        result = float(code)
    else:
        code, result = draw(formulas(0))
    return row, code, (conditions, variables, defaults, result)


BRANCH_KINDS = ["validity", "execution", "quantity", "match_attr", "attr_in_range"]
# Leaves first; matrices and branches twice as likely as the others, so that backtracking nests often.
ALL_KINDS = ["constant", "undefined", "getattr", "varname", "matrix", "matrix", "identity", "ceil", "floor", "round",
             "setenv", "setfallback", "formula", *BRANCH_KINDS, *BRANCH_KINDS]


@st.composite
def programs(draw):
    """(Program, model: index -> procedure, entry index)."""
    program, model, added = Program(), {}, []
    for _ in range(draw(st.integers(2, 14))):
        index = draw(st.integers(0, 30).filter(lambda i: i not in model))
        kinds = ALL_KINDS if added else ALL_KINDS[:6]
        kind = draw(st.sampled_from(kinds))

        def sub():
            # Often one of the latest procedures, so that chains grow deep and most of the program is reachable.
            return draw(st.sampled_from(added[-2:]) | st.sampled_from(added))

        def env():
            return draw(st.dictionaries(st.sampled_from(NAMES), numbers, min_size=1))

        if kind == "constant":
            value = draw(numbers)
            program.add_constant_procedure(index, value)
            model[index] = ("constant", value)
        elif kind == "undefined":
            program.add_undefined_procedure(index, draw(st.none() | st.just("t")))
            model[index] = ("undefined",)
        elif kind == "getattr":
            name = draw(st.sampled_from(NAMES))
            program.add_getattr_procedure(index, name)
            model[index] = ("getattr", name)
        elif kind == "varname":
            name, default = draw(st.sampled_from(NAMES)), draw(numbers)
            program.add_varname_procedure(index, name, default)
            model[index] = ("varname", name, default)
        elif kind == "matrix":
            matrix, rows = MatrixProcedure(), []
            for _ in range(draw(st.integers(0, 3))):
                row, code, row_model = draw(matrix_rows())
                matrix.add_row(row, code)
                rows.append(row_model)
            program.add_matrix_procedure(index, matrix)
            model[index] = ("matrix", rows)
        elif kind in ("identity", "ceil", "floor"):
            target = sub()
            getattr(program, f"add_{kind}_procedure")(index, target)
            model[index] = (kind, target)
        elif kind == "round":
            digits, method, target = draw(st.integers(0, 6)), draw(st.sampled_from(["UP", "DOWN", "HALF-UP"])), sub()
            program.add_round_procedure(index, digits, method, target)
            model[index] = ("round", digits, method, target)
        elif kind in ("setenv", "setfallback"):
            variables, target = env(), sub()
            getattr(program, f"add_{kind}_procedure")(index, variables, target)
            model[index] = (kind, variables, target)
        elif kind == "formula":
            targets = [sub() for _ in range(draw(st.integers(0, 3)))]
            text, tree = draw(formulas(len(targets)))
            program.add_formula_procedure(index, text, targets)
            model[index] = ("formula", tree, targets)
        else:
            branches, branch_models = [], []
            for _ in range(draw(st.integers(0, 3))):
                given_as, predicate = draw(predicates(kind))
                target = sub()
                branches.append((*given_as, target))
                branch_models.append((predicate, target))
            otherwise = draw(st.none() | st.sampled_from(added))
            if otherwise is not None:
                branch_models.append((("otherwise",), otherwise))
            backtrack = draw(st.booleans())
            getattr(program, f"add_branching_procedure_with_{kind}_pred")(index, branches, otherwise, backtrack)
            model[index] = ("backtracking_branch" if backtrack else "branch", branch_models)
        added.append(index)
    return program, model, added[-1]


@st.composite
def demands(draw):
    """(UnitaryDemand, the model's demand)."""
    date, start_date = draw(st.sampled_from(DATES)), draw(st.sampled_from(DATES))
    quantity = draw(numbers)
    attrs, attr_models = {}, {}
    for name in NAMES:
        if draw(st.integers(0, 4)):  # most attributes are present
            attrs[name], attr_models[name] = draw(typed_values())
    return (UnitaryDemand(date, quantity, start_date, attrs),
            {"date": date, "start_date": start_date, "quantity": quantity, "attrs": attr_models})


# ---- the property --------------------------------------------------------------------------------

UNDEFINED_MARKER = object()


def same(got, expected):
    if expected == UNDEFINED:
        return got is UNDEFINED_MARKER
    return type(got) is float and struct.pack("<d", got) == struct.pack("<d", expected) or (
        type(got) is float and math.isnan(got) and math.isnan(expected))


@settings(max_examples=500, deadline=None, derandomize=True, database=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much])
@given(programs(), st.lists(demands(), min_size=4, max_size=16), st.integers(1, 30))
def test_prices_match_the_reference_interpreter(built, pairs, repeat):
    program, model, entry = built
    batch = [d for d, _ in pairs] * repeat  # long enough to be split over several workers
    many = program.execute_many(batch, UNDEFINED_MARKER)
    assert len(many) == len(batch)
    for position, (d, demand_model) in enumerate(pairs):
        expected = run(model, entry, {}, 0, demand_model)
        assert expected != SIGNAL  # no backtracking signal reaches the top
        single = program.execute(d, UNDEFINED_MARKER)
        assert same(single, expected), (position, single, expected)
        for copy in range(repeat):
            got = many[copy * len(pairs) + position]
            assert same(got, expected), (position, copy, got, expected)

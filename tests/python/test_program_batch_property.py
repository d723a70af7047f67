"""A batch prices every demand exactly as a single execution does, for random acyclic programs and every
pool size from 1 to 4 (the pool size is per process, so each size runs in its own interpreter)."""

import os
import subprocess
import sys
import textwrap

import pytest

PROPERTY = """
    import math
    from datetime import datetime, timedelta

    from hypothesis import given, settings, strategies as st, HealthCheck

    from quorrindel._lowlevel import Program, UnitaryDemand

    NAMES = ["a", "b", "c"]
    numbers = st.floats(allow_nan=True, allow_infinity=True, width=64) | st.integers(-5, 5)
    attr_values = numbers | st.sampled_from(["x", ""])

    @st.composite
    def expressions(draw, refs, depth=0):
        choice = draw(st.integers(0, 5 if depth < 3 else 2))
        if choice == 0:
            return repr(draw(st.floats(0, 100, allow_nan=False)))
        if choice == 1:
            return draw(st.sampled_from(NAMES))
        if choice == 2:
            return "$" + str(draw(st.integers(1, refs + 1)))  # one past the list: undefined
        if choice == 3:
            return "-(" + draw(expressions(refs, depth + 1)) + ")"
        op = draw(st.sampled_from(["+", "-", "*", "/"]))
        return "(" + draw(expressions(refs, depth + 1)) + " " + op + " " + draw(expressions(refs, depth + 1)) + ")"

    @st.composite
    def programs(draw):
        program = Program()
        added = []
        for _ in range(draw(st.integers(1, 12))):
            index = draw(st.integers(0, 40).filter(lambda i: i not in added))
            sub = (lambda: draw(st.sampled_from(added))) if added else None
            kinds = ["constant", "undefined", "getattr", "varname"]
            if added:
                kinds += ["identity", "ceil", "floor", "round", "setenv", "setfallback", "formula"]
            kind = draw(st.sampled_from(kinds))
            env = lambda: draw(st.dictionaries(st.sampled_from(NAMES), numbers, max_size=3))
            if kind == "constant":
                program.add_constant_procedure(index, draw(numbers))
            elif kind == "undefined":
                program.add_undefined_procedure(index, draw(st.none() | st.just("t")))
            elif kind == "getattr":
                program.add_getattr_procedure(index, draw(st.sampled_from(NAMES)))
            elif kind == "varname":
                program.add_varname_procedure(index, draw(st.sampled_from(NAMES)), draw(numbers))
            elif kind == "identity":
                program.add_identity_procedure(index, sub())
            elif kind == "ceil":
                program.add_ceil_procedure(index, sub())
            elif kind == "floor":
                program.add_floor_procedure(index, sub())
            elif kind == "round":
                program.add_round_procedure(index, draw(st.integers(0, 6)),
                                            draw(st.sampled_from(["UP", "DOWN", "HALF-UP"])), sub())
            elif kind == "setenv":
                program.add_setenv_procedure(index, env(), sub())
            elif kind == "setfallback":
                program.add_setfallback_procedure(index, env(), sub())
            else:
                refs = [sub() for _ in range(draw(st.integers(0, 3)))]
                program.add_formula_procedure(index, draw(expressions(len(refs))), refs)
            added.append(index)
        return program

    @st.composite
    def demands(draw):
        pool = [UnitaryDemand(datetime(2024, 1, 1) + timedelta(days=draw(st.integers(0, 9))), float(draw(numbers)),
                              datetime(2024, 1, 1), draw(st.dictionaries(st.sampled_from(NAMES), attr_values)))
                for _ in range(draw(st.integers(1, 6)))]
        # Long enough to be split over several workers; the items repeat a few distinct demands.
        size = draw(st.sampled_from([0, 1, 3, 255, 256, 257, 700, 2000]))
        rnd = draw(st.randoms(use_true_random=False))
        return [rnd.choice(pool) for _ in range(size)]

    def same(a, b):
        if a is UNDEFINED or b is UNDEFINED:
            return a is b
        return type(a) is type(b) is float and (a == b and math.copysign(1, a) == math.copysign(1, b)
                                                  or math.isnan(a) and math.isnan(b))

    UNDEFINED = object()

    @settings(max_examples=60, derandomize=True, deadline=None, database=None,
              suppress_health_check=list(HealthCheck))
    @given(programs(), demands())
    def batch_equals_single(program, batch):
        many = program.execute_many(batch, UNDEFINED)
        assert len(many) == len(batch)
        for d, got in zip(batch, many):
            assert same(got, program.execute(d, UNDEFINED)), (got, program.execute(d, UNDEFINED))

    batch_equals_single()
    import os
    print(len(os.listdir("/proc/self/task")) - 1)
"""


@pytest.mark.parametrize("workers", [1, 2, 3, 4])
def test_batches_equal_single_executions(workers):
    environment = dict(os.environ, QUORRINDEL_NUM_THREADS=str(workers), PYTHONPATH=os.pathsep.join(sys.path))
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(PROPERTY)], capture_output=True, text=True,
                            env=environment, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert int(result.stdout) == workers

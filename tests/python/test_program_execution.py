"""Program.execute and Program.execute_many: prices, undefined results, batches on the worker pool."""

import math
import os
import re
import subprocess
import sys
import textwrap
import threading
from datetime import datetime, timedelta

import pytest

from quorrindel._lowlevel import NullDemand, Program, UnitaryDemand

T0 = datetime(2024, 3, 1, 12, 0)
U = object()  # the caller's undefined marker


def demand(**attrs):
    return UnitaryDemand(T0, 1.0, T0, attrs)


def build(*steps):
    """A program from (method name, *args) steps, in order."""
    program = Program()
    for name, *args in steps:
        getattr(program, name)(*args)
    return program


# ---- one demand, every builder of this class -----------------------------------------------------

PRICES = [
    # (steps, attributes of the demand, expected price or U)
    ([("add_constant_procedure", 0, 2.5)], {}, 2.5),
    ([("add_constant_procedure", 0, 1)], {}, 1.0),
    ([("add_constant_procedure", 0, True)], {}, 1.0),
    ([("add_undefined_procedure", 0, "no price")], {}, U),
    ([("add_undefined_procedure", 0, None)], {}, U),
    ([("add_getattr_procedure", 0, "price")], {"price": 4.25}, 4.25),
    ([("add_getattr_procedure", 0, "price")], {"price": 3}, 3.0),
    ([("add_getattr_procedure", 0, "price")], {}, U),
    ([("add_getattr_procedure", 0, "price")], {"price": "4"}, U),
    ([("add_getattr_procedure", 0, "price")], {"Price": 1.0}, U),
    ([("add_varname_procedure", 0, "x", 3)], {}, 3.0),
    ([("add_varname_procedure", 0, "x", 3.0), ("add_setenv_procedure", 1, {"x": 1}, 0)], {}, 1.0),
    ([("add_varname_procedure", 0, "x", 3.0), ("add_setfallback_procedure", 1, {"x": 2.0}, 0)], {}, 2.0),
    ([("add_varname_procedure", 0, "x", 3.0), ("add_setfallback_procedure", 1, {"x": 2.0}, 0),
      ("add_setenv_procedure", 2, {"x": 1.0}, 1)], {}, 1.0),
    ([("add_varname_procedure", 0, "x", 3.0), ("add_setenv_procedure", 1, {"x": 1.0}, 0),
      ("add_setfallback_procedure", 2, {"x": 2.0}, 1)], {}, 1.0),
    ([("add_varname_procedure", 0, "x", 3.0), ("add_setenv_procedure", 1, {}, 0)], {}, 3.0),
    ([("add_constant_procedure", 0, -1.5), ("add_ceil_procedure", 1, 0)], {}, -1.0),
    ([("add_constant_procedure", 0, -1.5), ("add_floor_procedure", 1, 0)], {}, -2.0),
    ([("add_undefined_procedure", 0, "m"), ("add_ceil_procedure", 1, 0)], {}, U),
    ([("add_constant_procedure", 0, 2.675), ("add_round_procedure", 1, 2, "HALF-UP", 0)], {}, 2.68),
    ([("add_constant_procedure", 0, 2.671), ("add_round_procedure", 1, 2, "UP", 0)], {}, 2.68),
    ([("add_constant_procedure", 0, -2.679), ("add_round_procedure", 1, 2, "DOWN", 0)], {}, -2.67),
    ([("add_constant_procedure", 0, 7.0), ("add_identity_procedure", 1, 0)], {}, 7.0),
    ([("add_getattr_procedure", 0, "a"), ("add_constant_procedure", 1, 2.0),
      ("add_formula_procedure", 2, "$1 * #2 + 1", [0, 1])], {"a": 3.0}, 7.0),
    ([("add_getattr_procedure", 0, "a"), ("add_formula_procedure", 1, "$1 + $2", [0])], {"a": 3.0}, U),
    ([("add_constant_procedure", 0, 2.0), ("add_formula_procedure", 1, "$1 + $1", [0, 0])], {}, 4.0),
    ([("add_varname_procedure", 0, "rate", 0.0), ("add_formula_procedure", 1, "rate * 10 + $1", [0]),
      ("add_setenv_procedure", 2, {"rate": 0.5}, 1)], {}, 5.5),
    # The entry is the last procedure added, whatever the indexes.
    ([("add_constant_procedure", 9, 9.0), ("add_constant_procedure", 3, 3.0)], {}, 3.0),
]


@pytest.mark.parametrize("steps, attrs, expected", PRICES)
def test_prices_of_one_demand(steps, attrs, expected):
    program = build(*steps)
    d = demand(**attrs)
    result = program.execute(d, U)
    many = program.execute_many([d, d], U)
    if expected is U:
        assert result is U
        assert many[0] is U and many[1] is U
    else:
        assert type(result) is float and result == expected
        assert many == [expected, expected] and all(type(x) is float for x in many)


def test_nan_and_infinite_prices_pass_through():
    program = build(("add_getattr_procedure", 0, "q"))
    for value in (math.nan, math.inf, -math.inf, -0.0):
        [one, *_] = program.execute_many([demand(q=value)], U)
        assert math.copysign(1, one) == math.copysign(1, value) if not math.isnan(value) else math.isnan(one)
        assert str(program.execute(demand(q=value), U)) == str(one)


def test_empty_program_prices_every_demand_as_undefined():
    program = Program()
    d1, d2 = demand(), UnitaryDemand.default()
    assert program.execute(d1, U) is U
    result = program.execute_many([d1, d2], U)
    assert len(result) == 2 and result[0] is U and result[1] is U
    assert program.execute_many([], U) == []


@pytest.mark.parametrize("undefined", [None, U, 0, "none", math.nan])
def test_undefined_is_the_very_object_passed(undefined):
    program = build(("add_undefined_procedure", 0, None))
    assert program.execute(demand(), undefined) is undefined
    assert all(r is undefined for r in program.execute_many([demand()] * 3, undefined=undefined))


def test_copies_price_like_their_source_and_stay_independent():
    source = build(("add_getattr_procedure", 0, "a"), ("add_constant_procedure", 1, 2.0),
                   ("add_formula_procedure", 2, "$1 * $2", [0, 1]))
    clone = source.copy()
    d = demand(a=5.0)
    assert clone.execute(d, U) == source.execute(d, U) == 10.0
    clone.add_ceil_procedure(3, 2)
    clone.add_constant_procedure(4, 1.0)
    source.add_undefined_procedure(4, None)
    assert (source.execute(d, U), clone.execute(d, U)) == (U, 1.0)
    del source
    assert clone.execute_many([d], U) == [1.0]


# ---- batches -------------------------------------------------------------------------------------

class DemandSeq:
    """A sequence that is neither list nor tuple, optionally with a failing length."""

    def __init__(self, items, length=None):
        self.items, self.length = items, length

    def __getitem__(self, i):
        return self.items[i]

    def __len__(self):
        if self.length is None:
            raise RuntimeError("no length")
        return self.length


def test_batch_results_follow_the_input_order():
    program = build(("add_getattr_procedure", 0, "n"))
    demands = [demand(n=float(i)) if i % 5 else demand() for i in range(5000)]
    demands += demands[:100]  # the same objects again
    result = program.execute_many(demands, U)
    assert len(result) == len(demands)
    for i, (d, r) in enumerate(zip(demands, result)):
        expected = program.execute(d, U)
        assert r is U if expected is U else r == expected, i


@pytest.mark.parametrize("make", [
    tuple, list, lambda ds: DemandSeq(ds), lambda ds: DemandSeq(ds, length=1), lambda ds: DemandSeq(ds, length=10**9),
])
def test_any_sequence_of_demands(make):
    program = build(("add_getattr_procedure", 0, "n"))
    demands = [demand(n=float(i)) for i in range(10)]
    assert program.execute_many(make(demands), U) == [float(i) for i in range(10)]


class DemandList(list):
    """A list subclass that iterates in reverse: it is read as any sequence, not as a plain list."""

    def __iter__(self):
        return reversed(self)


class DemandTuple(tuple):
    pass


@pytest.mark.parametrize("make, order", [
    (DemandList, -1), (DemandTuple, 1), (lambda ds: DemandList(ds[:0]), 0), (tuple, 1), (lambda ds: (), 0),
])
def test_list_and_tuple_subclasses_are_read_as_sequences(make, order):
    program = build(("add_getattr_procedure", 0, "n"))
    demands = [demand(n=float(i)) for i in range(600)]
    expected = [float(i) for i in range(600)][::order] if order else []
    assert program.execute_many(make(demands), U) == expected


def test_batch_prices_keep_every_bit_beside_undefined_results():
    """Values and undefined results interleave; each price is the very float the engine made."""
    import struct

    quiet_nan_with_payload = struct.unpack("<d", struct.pack("<Q", 0x7FF8_0000_DEAD_BEEF))[0]
    values = [0.0, -0.0, math.inf, -math.inf, math.nan, -math.nan, quiet_nan_with_payload, 5e-324, 1.7976931348623157e308]
    program = build(("add_getattr_procedure", 0, "q"))
    demands = []
    for i in range(3000):
        demands.append(demand(q=values[i % len(values)]) if i % 4 else demand(q="not a number"))
    result = program.execute_many(demands, U)
    bits = lambda x: struct.pack("<d", x)  # noqa: E731
    for i, r in enumerate(result):
        if i % 4 == 0:
            assert r is U, i
        else:
            assert type(r) is float and bits(r) == bits(values[i % len(values)]), i


def test_batches_survive_the_garbage_collector_and_a_changing_input_on_other_threads():
    """The result list is filled while the lock is released; collections and changes to the input list
    made meanwhile by other threads touch neither it nor the demands being priced."""
    import gc

    program = build(("add_getattr_procedure", 0, "n"), ("add_constant_procedure", 1, 1.0),
                    ("add_formula_procedure", 2, "$1 + $2", [0, 1]))
    stop = threading.Event()
    shared = [demand(n=float(i)) for i in range(20_000)]

    def collect():
        while not stop.is_set():
            gc.collect()

    def churn():
        while not stop.is_set():
            shared[:] = shared[1:] + shared[:1]  # one step under the lock: always a rotation

    threads = [threading.Thread(target=collect), threading.Thread(target=churn)]
    for t in threads:
        t.start()
    try:
        for _ in range(20):
            mine = [demand(n=float(i)) if i % 3 else demand() for i in range(20_000)]
            result = program.execute_many(mine, U)
            assert all((r is U) if i % 3 == 0 else r == i + 1.0 for i, r in enumerate(result))
            result = program.execute_many(shared, U)
            assert sorted(result) == [i + 1.0 for i in range(20_000)]
    finally:
        stop.set()
        for t in threads:
            t.join()


@pytest.mark.parametrize("call, error, message, parameter", [
    (lambda p: p.execute_many((d for d in [demand()]), U), TypeError,
     "'generator' object is not an instance of 'Sequence'", "demands"),
    (lambda p: p.execute_many(iter([demand()]), U), TypeError,
     "'list_iterator' object is not an instance of 'Sequence'", "demands"),
    (lambda p: p.execute_many({demand()}, U), TypeError, "'set' object is not an instance of 'Sequence'", "demands"),
    (lambda p: p.execute_many("ab", U), TypeError, "a 'str' object cannot be taken as a sequence of items",
     "demands"),
    (lambda p: p.execute_many([demand(), 1], U), TypeError, "'int' object is not an instance of 'UnitaryDemand'",
     "demands"),
    (lambda p: p.execute_many([demand(), None], U), TypeError, "'None' is not an instance of 'UnitaryDemand'",
     "demands"),
    (lambda p: p.execute_many([NullDemand()], U), TypeError,
     "'NullDemand' object is not an instance of 'UnitaryDemand'", "demands"),
    (lambda p: p.execute(NullDemand(), U), TypeError, "'NullDemand' object is not an instance of 'UnitaryDemand'",
     "demand"),
    (lambda p: p.execute(None, U), TypeError, "'None' is not an instance of 'UnitaryDemand'", "demand"),
])
def test_demand_conversion_errors(call, error, message, parameter):
    with pytest.raises(error) as info:
        call(build(("add_constant_procedure", 0, 1.0)))
    assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{parameter}'"]


@pytest.mark.parametrize("call, message", [
    (lambda p: p.execute(demand()), "Program.execute() missing 1 required positional argument: 'undefined'"),
    (lambda p: p.execute(demand(), None, demand=demand()),
     "Program.execute() got multiple values for argument 'demand'"),
    (lambda p: p.execute_many(), "Program.execute_many() missing 2 required positional arguments: "
                                 "'demands' and 'undefined'"),
    (lambda p: p.execute_many([], None, 1), "Program.execute_many() takes 2 positional arguments but 3 were given"),
    (lambda p: p.execute_many([], undefined=None, extra=1),
     "Program.execute_many() got an unexpected keyword argument 'extra'"),
])
def test_argument_list_errors(call, message):
    with pytest.raises(TypeError) as info:
        call(Program())
    assert str(info.value) == message


def test_keywords_are_accepted():
    program = build(("add_constant_procedure", 0, 1.5))
    assert program.execute(demand=demand(), undefined=None) == 1.5
    assert program.execute_many(undefined=None, demands=[demand()]) == [1.5]


def test_a_batch_item_that_runs_python_code_cannot_change_the_program():
    program = build(("add_constant_procedure", 0, 1.5))
    seen = []

    class Items:
        def __len__(self):
            return 2

        def __getitem__(self, i):
            if i >= 2:
                raise IndexError
            for attempt in (lambda: program.add_constant_procedure(1, 1.0), lambda: program.copy(),
                            lambda: program.execute(demand(), U)):
                try:
                    seen.append(attempt())
                except RuntimeError as error:
                    seen.append(str(error))
            return demand()

    assert program.execute_many(Items(), U) == [1.5, 1.5]
    assert seen[0] == "Already borrowed" and type(seen[1]) is Program and seen[2] == 1.5
    assert program.procedure_index == 0


def test_batches_keep_no_references():
    d, undefined = demand(a=1.0), object()
    program = build(("add_getattr_procedure", 0, "a"), ("add_undefined_procedure", 1, None),
                    ("add_identity_procedure", 2, 1))
    before = (sys.getrefcount(d), sys.getrefcount(undefined))
    for _ in range(3):
        result = program.execute_many([d] * 300, undefined)
        assert sys.getrefcount(undefined) == before[1] + 300
        del result
        with pytest.raises(TypeError):
            program.execute_many([d] * 300 + [1], undefined)  # fails after 300 demands were taken
        assert program.execute(d, undefined) is undefined
    assert (sys.getrefcount(d), sys.getrefcount(undefined)) == before


def test_signatures_and_docstrings():
    assert Program.execute.__text_signature__ == "($self, demand, undefined)"
    assert Program.execute.__doc__.startswith("Execute the program on a given unitary demand.")
    assert "undefined" in Program.execute.__doc__
    assert Program.execute_many.__text_signature__ == "($self, demands, undefined)"
    assert Program.execute_many.__doc__ is None
    own = [name for name in vars(Program) if not name.startswith("__") and name != "procedure_index"]
    assert own[-2:] == ["execute", "execute_many"]


# ---- engine limits -------------------------------------------------------------------------------

def chain(depth):
    program = Program(depth + 1)
    program.add_constant_procedure(0, 1.0)
    for i in range(1, depth + 1):
        program.add_identity_procedure(i, i - 1)
    return program


def test_chains_too_deep_for_the_stack_fail_with_recursion_error(capfd):
    deep = chain(300_000)
    with pytest.raises(RecursionError, match="^pricing program nests too deeply$"):
        deep.execute(demand(), U)
    with pytest.raises(RecursionError, match="^pricing program nests too deeply$"):
        deep.execute_many([demand()] * 50, U)
    # Nothing is broken afterwards: the pool and the program still work.
    assert chain(1000).execute_many([demand()] * 50, U) == [1.0] * 50
    assert deep.copy().procedure_index == 300_000
    assert capfd.readouterr().err == ""


# ---- threads -------------------------------------------------------------------------------------

def test_builders_fail_while_a_batch_runs_on_another_thread():
    """The receiver stays borrowed while the lock is released; readers go on."""
    size = 4000
    for _ in range(6):
        program = chain(400)
        converted = threading.Event()
        demands = [demand()] * size

        class Signal:
            def __len__(self):
                return size

            def __getitem__(self, i):
                if i >= size:
                    converted.set()
                    raise IndexError
                return demands[i]

        results = {}
        batch = threading.Thread(target=lambda: results.setdefault("batch", program.execute_many(Signal(), U)))
        batch.start()
        converted.wait()
        try:
            program.add_constant_procedure(10**6, 1.0)
            outcome = "added"
        except RuntimeError as error:
            outcome = str(error)
        during = (program.execute(demand(), U), program.copy().procedure_index, program.procedure_index)
        batch.join()
        assert results["batch"] == [1.0] * size
        assert during == (1.0, 400, 400) or outcome == "added"
        if outcome == "Already borrowed":
            return
        assert outcome == "added"  # the batch was over before this thread ran: try a longer one
        size *= 4
    pytest.fail("never caught a batch in flight")


def _run(code, **env):
    environment = dict(os.environ)
    for name in ("QUORRINDEL_NUM_THREADS", "QUORRINDEL_POOL_SIZE", "QUORRINDEL_STACK_SIZE"):
        environment.pop(name, None)
    environment.update(env)
    environment["PYTHONPATH"] = os.pathsep.join(sys.path)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=environment, timeout=120)


COUNT_THREADS = """
    import os, sys
    from datetime import datetime
    from quorrindel._lowlevel import Program, UnitaryDemand
    if len(sys.argv) > 1:
        os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]))
    def threads():
        return len(os.listdir("/proc/self/task"))
    program = Program()
    program.add_constant_procedure(0, 1.0)
    before = threads()
    assert program.execute_many([], None) == []  # an empty batch creates the pool too
    after = threads()
    assert program.execute_many([UnitaryDemand.default()] * 1000, None) == [1.0] * 1000
    assert threads() == after
    print(after - before)
"""


def _cgroup_cpu_limit():
    try:
        quota, period = open("/sys/fs/cgroup/cpu.max").read().split()
        return math.ceil(int(quota) / int(period)) if quota != "max" else None
    except (OSError, ValueError):
        return None


def _processors():
    count = len(os.sched_getaffinity(0))
    limit = _cgroup_cpu_limit()
    return min(count, limit) if limit else count


@pytest.mark.parametrize("env, expected", [
    ({"QUORRINDEL_NUM_THREADS": "4"}, 4),
    ({"QUORRINDEL_NUM_THREADS": "1"}, 1),
    ({"QUORRINDEL_NUM_THREADS": "3", "QUORRINDEL_POOL_SIZE": "5"}, 3),
    ({"QUORRINDEL_NUM_THREADS": "abc", "QUORRINDEL_POOL_SIZE": "3"}, 3),
    ({"QUORRINDEL_POOL_SIZE": "2"}, 2),
    ({"QUORRINDEL_NUM_THREADS": "0", "QUORRINDEL_POOL_SIZE": "5"}, "processors"),
    ({}, "processors"),
    ({"QUORRINDEL_POOL_SIZE": "0"}, "processors"),
    ({"QUORRINDEL_POOL_SIZE": "-2"}, "processors"),
])
def test_pool_size_rules(env, expected):
    result = _run(COUNT_THREADS, **env)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) == (_processors() if expected == "processors" else expected)


def test_processor_count_honours_the_affinity_mask():
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs two processors")
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    environment.pop("QUORRINDEL_NUM_THREADS", None)
    environment.pop("QUORRINDEL_POOL_SIZE", None)
    for cpus in (1, 2):
        result = subprocess.run([sys.executable, "-c", textwrap.dedent(COUNT_THREADS), str(cpus)],
                                capture_output=True, text=True, env=environment, timeout=120)
        assert result.returncode == 0, result.stderr
        assert int(result.stdout) == cpus


# No worker stack can be mapped: larger than the whole address space.
@pytest.mark.parametrize("env, settings", [
    ({"QUORRINDEL_NUM_THREADS": "2", "QUORRINDEL_STACK_SIZE": str(2**60)},
     f'QUORRINDEL_NUM_THREADS="2", QUORRINDEL_POOL_SIZE not set, QUORRINDEL_STACK_SIZE="{2**60}"; '
     f"they ask for 2 workers with {2**60} bytes of stack each."),
    ({"QUORRINDEL_POOL_SIZE": "1", "QUORRINDEL_STACK_SIZE": "99999999999999999999999"},
     'QUORRINDEL_NUM_THREADS not set, QUORRINDEL_POOL_SIZE="1", QUORRINDEL_STACK_SIZE="99999999999999999999999"; '
     f"they ask for 1 worker with {2**64 - 1} bytes of stack each."),
])
def test_pool_that_cannot_start_fails_every_batch_the_same_way_and_names_the_settings(env, settings):
    result = _run("""
        from quorrindel._lowlevel import Program, UnitaryDemand
        program = Program()
        program.add_constant_procedure(0, 2.0)
        for _ in range(2):
            try:
                program.execute_many([UnitaryDemand.default()], None)
            except BaseException as error:
                print(type(error).__name__, error)
        print(program.execute(UnitaryDemand.default(), None))
    """, **env)
    lines = result.stdout.splitlines()
    assert len(lines) == 3 and lines[0] == lines[1] and lines[2] == "2.0"
    assert re.fullmatch(r"NativeFault The global thread pool has not been initialized\. A worker thread could not "
                        r"be started: [^.]+ \(errno \d+\)\. Settings in force: " + re.escape(settings), lines[0])
    assert result.stderr.count("The global thread pool has not been initialized.") == 2


def test_forked_child_prices_a_batch():
    result = _run("""
        import os, sys
        from quorrindel._lowlevel import Program, UnitaryDemand
        program = Program()
        program.add_constant_procedure(0, 2.0)
        batch = [UnitaryDemand.default()] * 5000
        assert program.execute_many(batch, None) == [2.0] * 5000  # the parent's pool runs
        pid = os.fork()
        if pid == 0:
            ok = program.execute_many(batch, None) == [2.0] * 5000
            threads = len(os.listdir("/proc/self/task"))
            os._exit(0 if ok and threads == 1 + 3 else 1)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status))
        assert program.execute_many(batch, None) == [2.0] * 5000  # and the parent's still does
    """, QUORRINDEL_NUM_THREADS="3")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "0\n"


# A thread holds the program (shared in a batch, exclusive in a builder) while it waits inside a
# conversion; the main thread forks meanwhile. The child has no such thread: the program is free there.
@pytest.mark.parametrize("hold", [
    "program.execute_many(Waits(), None)",
    "program.add_constant_procedure(1, Waits())",
])
def test_forked_child_drops_the_borrows_of_threads_it_does_not_have(hold):
    result = _run(f"""
        import os, sys, threading
        from quorrindel._lowlevel import Program, UnitaryDemand
        program = Program()
        program.add_constant_procedure(0, 1.0)
        inside, forked = threading.Event(), threading.Event()

        class Waits:
            def __len__(self):
                return 1

            def __getitem__(self, i):
                if i:
                    raise IndexError
                return float(self) and UnitaryDemand.default()

            def __float__(self):
                inside.set()
                forked.wait()
                return 2.0

        holder = threading.Thread(target=lambda: {hold})
        holder.start()
        inside.wait()
        if os.fork() == 0:
            try:
                program.add_constant_procedure(2, 3.0)
                print(program.execute_many([UnitaryDemand.default()], None), program.procedure_index)
            except BaseException as error:
                print(type(error).__name__, error)
            sys.stdout.flush()
            os._exit(0)
        os.wait()
        forked.set()
        holder.join()
        program.add_constant_procedure(5, 1.0)  # the parent's holder gave its borrow back as usual
        print(program.procedure_index)
    """)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "[3.0] 2\n5\n"


def test_forked_child_keeps_the_borrows_of_the_forking_thread():
    result = _run("""
        import os, sys
        from quorrindel._lowlevel import Program, UnitaryDemand
        program = Program()
        program.add_constant_procedure(0, 1.0)
        in_child = False

        class ForksWhileConverted:
            def __len__(self):
                return 1

            def __getitem__(self, i):
                global in_child
                if i:
                    raise IndexError
                in_child = os.fork() == 0
                if in_child:
                    try:
                        program.add_constant_procedure(1, 2.0)
                    except RuntimeError as error:
                        print("during the batch:", error)
                return UnitaryDemand.default()

        result = program.execute_many(ForksWhileConverted(), None)
        if in_child:
            program.add_constant_procedure(1, 2.0)
            print("after it:", result, program.execute(UnitaryDemand.default(), None))
            sys.stdout.flush()
            os._exit(0)
        os.wait()
    """)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "during the batch: Already borrowed\nafter it: [1.0] 2.0\n"


def test_batches_on_daemon_threads_do_not_crash_interpreter_shutdown():
    # The threads come back for the interpreter lock while the interpreter shuts down; they must not
    # touch Python objects any more.
    code = """
        import threading
        from quorrindel._lowlevel import Program, UnitaryDemand
        program = Program()
        program.add_constant_procedure(0, 1.0)
        for i in range(1, 200):
            program.add_identity_procedure(i, i - 1)
        batch = [UnitaryDemand.default()] * 2000
        running = threading.Barrier(9)
        def price_forever():
            running.wait()
            while True:
                assert program.execute_many(batch, None)[-1] == 1.0
        for _ in range(8):
            threading.Thread(target=price_forever, daemon=True).start()
        running.wait()
        print("exiting")
    """
    for _ in range(3):
        result = _run(code, QUORRINDEL_NUM_THREADS="2")
        assert (result.returncode, result.stdout, result.stderr) == (0, "exiting\n", "")


@pytest.mark.parametrize("which, error, message", [
    ("nesting", RecursionError, "pricing program nests too deeply"),
    ("backtracking", OverflowError, "backtracking branches nest more than 255 deep"),
])
def test_engine_limits_become_their_python_errors(which, error, message, capfd):
    import _binding_probe as probe

    with pytest.raises(error) as info:
        probe.throw_limit(which)
    assert str(info.value) == message
    assert capfd.readouterr().err == ""  # a limit is no internal fault: nothing is reported

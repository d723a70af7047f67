"""Price tables: TableSpec.generate_table, TableSpec.iter_table_chunks and TableChunkGenerator."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from datetime import datetime

import pytest

from quorrindel import _lowlevel
from quorrindel._lowlevel import Program, TableSpec, UnitaryDemand

T0 = datetime(2024, 3, 1, 12, 0)
SEED = UnitaryDemand(T0, 1.0, T0, {"base": 10.0})


def program_of(*steps):
    program = Program()
    for name, *args in steps:
        getattr(program, name)(*args)
    return program


def x_times_base():
    """price = x * base"""
    return program_of(("add_getattr_procedure", 0, "x"), ("add_getattr_procedure", 1, "base"),
                      ("add_formula_procedure", 2, "$1 * $2", [0, 1]))


def commodity(name, *samples, included=None):
    """A commodity-owned attribute whose domain values are all included unless `included` says otherwise."""
    flags = included if included is not None else [True] * len(samples)
    return ("commodity", name, list(zip(flags, samples)))


def table(attrs, program=None, table_attrs=()):
    spec = TableSpec()
    spec.add_product(program or x_times_base(), attrs, list(table_attrs), [])
    return spec


def chunks(spec, chunk_size, seed=SEED):
    return list(spec.iter_table_chunks(0, seed, chunk_size))


def items_of(chunk_list):
    return [(indices, price) for chunk in chunk_list for indices, price in zip(*chunk)]


FIVE = [commodity("x", 1.0, 2.0, 3.0, 4.0, 5.0)]


# ---- items ---------------------------------------------------------------------------------------

def test_items_are_positions_and_prices_first_attribute_outermost():
    spec = table([commodity("x", 1.0, 2.0), commodity("y", "a", "b", "c", included=[False, True, True])])
    assert spec.generate_table(0, SEED) == [([0, 1], 10.0), ([0, 2], 10.0), ([1, 1], 20.0), ([1, 2], 20.0)]


@pytest.mark.parametrize("chunk_size, sizes", [(2, [2, 2, 1]), (10, [5]), (5, [5]), (1, [1] * 5), (0, [1] * 5),
                                               (2**64 - 1, [5])])
def test_chunks_hold_at_most_chunk_size_items(chunk_size, sizes):
    got = chunks(table(FIVE), chunk_size)
    assert [len(indices) for indices, _ in got] == sizes
    assert all(type(c) is tuple and len(c) == 2 and len(c[0]) == len(c[1]) for c in got)
    assert items_of(got) == [([i], 10.0 * (i + 1)) for i in range(5)]


@pytest.mark.parametrize("attrs, table_attrs", [
    ([], []),
    ([commodity("x", 2.0, 3.0)], [0]),
    ([commodity("x", 2.0), commodity("y", 3.0)], [1, 0, 1]),
])
def test_no_enumerated_attribute_prices_the_seed_once(attrs, table_attrs):
    spec = table(attrs, program_of(("add_getattr_procedure", 0, "base")), table_attrs)
    assert spec.generate_table(0, SEED) == [([], 10.0)]
    assert chunks(spec, 3) == [([[]], [10.0])]


def test_table_attributes_are_left_out_of_the_enumeration_and_the_indices():
    spec = table([commodity("t", 7.0, 8.0), commodity("x", 1.0, 2.0)], table_attrs=[0])
    assert spec.generate_table(0, SEED) == [([0], 10.0), ([1], 20.0)]


@pytest.mark.parametrize("attrs", [
    [commodity("x", 1.0), ("demand", "y", [])],
    [commodity("x", 1.0, included=[False]), commodity("y", 1.0)],
])
def test_an_attribute_without_included_values_gives_an_empty_table(attrs):
    spec = table(attrs)
    assert spec.generate_table(0, SEED) == []
    generator = spec.iter_table_chunks(0, SEED, 4)
    with pytest.raises(StopIteration) as info:
        next(generator)
    assert info.value.value is None
    assert list(generator) == []


def test_undefined_results_are_none_whatever_their_message_and_zero_stays_zero():
    program = program_of(("add_getattr_procedure", 0, "x"), ("add_undefined_procedure", 1, "titled"),
                         ("add_undefined_procedure", 2, None), ("add_getattr_procedure", 3, "pick"),
                         ("add_formula_procedure", 4, "$1 + $2 * 0 + $3", [0, 3, 0]))
    spec = table([commodity("x", 0.0, -0.0, "text", None)], program)
    got = spec.generate_table(0, SEED)
    assert got == [([0], None), ([1], None), ([2], None), ([3], None)]  # "pick" is missing
    spec = table([commodity("x", 0.0, "text", None)], program_of(("add_getattr_procedure", 0, "x")))
    assert spec.generate_table(0, SEED) == [([0], 0.0), ([1], None), ([2], None)]
    spec = table([commodity("x", 1.0)], program_of(("add_undefined_procedure", 0, "titled")))
    assert spec.generate_table(0, SEED) == [([0], None)]


def test_an_empty_program_prices_every_row_as_none():
    assert table(FIVE, Program()).generate_table(0, SEED) == [([i], None) for i in range(5)]


@pytest.mark.parametrize("chunk_size", [0, 1, 2, 7, 24, 25, 1000])
def test_generate_table_equals_the_concatenated_chunks(chunk_size):
    spec = table([commodity("x", 1.0, 2.0, 3.0, included=[True, False, True]),
                  ("request", "quantity", [(True, 2.0), (True, 3.0)]),
                  commodity("base", 1.0, None, 100.0, "s", 0.5, 7.0)])
    whole = spec.generate_table(0, SEED)
    assert len(whole) == 24
    assert items_of(chunks(spec, chunk_size)) == whole


def test_samples_shape_the_derived_demands():
    # commodity attributes set or remove map entries; later attributes win.
    program = program_of(("add_getattr_procedure", 0, "base"))
    spec = table([commodity("base", 1.0, None), commodity("base", 5.0, "keep", included=[True, False])], program)
    assert spec.generate_table(0, SEED) == [([0, 0], 5.0), ([1, 0], 5.0)]
    spec = table([commodity("base", 5.0), commodity("base", None)], program)
    assert spec.generate_table(0, SEED) == [([0, 0], None)]
    # demand- and request-owned attributes of other names change nothing, whatever their samples.
    spec = table([("demand", "base", [(True, None)]), ("request", "base", [(True, "x")]),
                  ("request", "date", [(True, None)]), ("demand", "quantity", [(True, 1.0)])], program)
    assert spec.generate_table(0, SEED) == [([0, 0, 0, 0], 10.0)]


# ---- samples that do not fit -----------------------------------------------------------------------

@pytest.mark.parametrize("attr, message", [
    (("demand", "date", [(True, None)]), "Invalid sample None for attribute 'date'"),
    (("demand", "date", [(True, 1.0)]), "Invalid sample Some(Number(Totalized { item: 1.0 })) for attribute 'date'"),
    (("request", "quantity", [(True, "x")]), 'Invalid sample Some(Str("x")) for attribute \'quantity\''),
    (("request", "quantity", [(True, T0)]),
     "Invalid sample Some(DateTime(BareDateTime { value: 2024-03-01 12:00:00.0 })) for attribute 'quantity'"),
    (("commodity", "start_date", [(True, 0.00001)]),
     "Invalid sample Some(Number(Totalized { item: 1e-5 })) for attribute 'start_date'"),
    (("commodity", "start_date", [(True, ("product", 7))]),
     'Invalid sample Some(Reference(ExternalObject { name: "product", id: 7 })) for attribute \'start_date\''),
])
def test_misfitting_samples_raise_value_error(attr, message):
    spec = table([attr])
    with pytest.raises(ValueError) as info:
        spec.generate_table(0, SEED)
    assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        next(spec.iter_table_chunks(0, SEED, 1))
    assert str(info.value) == message


def test_fitting_samples_of_the_demand_fields_are_accepted():
    spec = table([("demand", "date", [(True, T0)]), ("request", "quantity", [(True, 3)]),
                  ("commodity", "start_date", [(True, None), (True, T0)])],
                 program_of(("add_constant_procedure", 0, 1.0)))
    assert spec.generate_table(0, SEED) == [([0, 0, 0], 1.0), ([0, 0, 1], 1.0)]


def test_a_failing_chunk_is_consumed_and_the_next_one_follows():
    spec = table([("request", "quantity", [(True, 1.0), (True, "bad"), (True, 2.0), (True, 3.0), (True, 4.0)])],
                 program_of(("add_constant_procedure", 0, 1.0)))
    generator = spec.iter_table_chunks(0, SEED, 2)
    with pytest.raises(ValueError, match="quantity"):
        next(generator)
    assert list(generator) == [([[2], [3]], [1.0, 1.0]), ([[4]], [1.0])]
    with pytest.raises(ValueError, match="quantity"):
        spec.generate_table(0, SEED)


def test_the_first_misfit_in_row_order_then_attribute_order_is_reported():
    spec = table([("request", "quantity", [(True, 1.0), (True, None)]), ("demand", "date", [(True, T0), (True, 2.0)])])
    with pytest.raises(ValueError) as info:
        spec.generate_table(0, SEED)
    assert str(info.value) == "Invalid sample Some(Number(Totalized { item: 2.0 })) for attribute 'date'"
    spec = table([("demand", "date", [(True, 2.0)]), ("request", "quantity", [(True, None)])])
    with pytest.raises(ValueError, match="'date'"):
        spec.generate_table(0, SEED)


# ---- lifecycle -------------------------------------------------------------------------------------

def test_after_the_end_next_keeps_signalling_the_end():
    generator = table(FIVE).iter_table_chunks(0, SEED, 10)
    assert iter(generator) is generator
    assert len(next(generator)[0]) == 5
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(generator)


def test_procedures_added_between_chunks_change_later_prices():
    program = x_times_base()
    generator = table(FIVE, program).iter_table_chunks(0, SEED, 2)
    assert next(generator)[1] == [10.0, 20.0]
    program.add_constant_procedure(9, -1.0)
    assert next(generator)[1] == [-1.0, -1.0]


def test_the_generator_owns_its_copies():
    spec = table(FIVE)
    seed = UnitaryDemand(T0, 1.0, T0, {"base": 1.0})
    generator = spec.iter_table_chunks(0, seed, 2)
    spec.add_product(Program(), [], [], [])
    del spec, seed
    assert items_of(list(generator)) == [([i], float(i + 1)) for i in range(5)]


@pytest.mark.parametrize("call", [
    lambda s: s.generate_table(1, SEED),
    lambda s: s.iter_table_chunks(1, SEED, 3),
])
def test_a_product_index_out_of_range_is_an_index_error(call):
    with pytest.raises(IndexError) as info:
        call(table(FIVE))
    assert str(info.value) == "Product index 1 out of range (1 products)"


@pytest.mark.parametrize("call, error, message, note", [
    (lambda s: s.iter_table_chunks(0, SEED, -1), OverflowError, None, "chunk_size"),
    (lambda s: s.iter_table_chunks(0, SEED, 1.5), TypeError, None, "chunk_size"),
    (lambda s: s.iter_table_chunks(-1, SEED, 1), OverflowError, None, "product"),
    (lambda s: s.iter_table_chunks(0, _lowlevel.NullDemand(), 1), TypeError,
     "'NullDemand' object is not an instance of 'UnitaryDemand'", "seed"),
    (lambda s: s.generate_table(0, None), TypeError, "'None' is not an instance of 'UnitaryDemand'", "seed"),
    # Conversions come before the product lookup.
    (lambda s: s.generate_table(5, None), TypeError, "'None' is not an instance of 'UnitaryDemand'", "seed"),
])
def test_argument_errors_carry_the_parameter_note(call, error, message, note):
    with pytest.raises(error) as info:
        call(table(FIVE))
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_keywords_are_accepted():
    spec = table(FIVE)
    assert spec.generate_table(seed=SEED, product=0) == items_of(spec.iter_table_chunks(chunk_size=3, seed=SEED,
                                                                                        product=0))


def test_the_generator_class_is_hidden_and_cannot_be_instantiated():
    generator = table(FIVE).iter_table_chunks(0, SEED, 1)
    cls = type(generator)
    assert cls.__module__ == "quorrindel" and cls.__qualname__ == "TableChunkGenerator"
    assert not hasattr(_lowlevel, "TableChunkGenerator")
    assert "TableChunkGenerator" not in _lowlevel.__all__
    assert cls.__doc__.startswith("A chunk-wise generator of resolved table demands.\n")
    assert cls.__text_signature__ is None
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(AttributeError):
        generator.anything = 1


def test_the_generator_type_is_created_on_first_use():
    script = textwrap.dedent("""
        import gc
        from quorrindel import _lowlevel
        def generator_types():
            return [t for t in gc.get_objects() if isinstance(t, type) and t.__name__ == "TableChunkGenerator"]
        assert generator_types() == []
        spec = _lowlevel.TableSpec()
        spec.add_product(_lowlevel.Program(), [], [], [])
        spec.iter_table_chunks(0, _lowlevel.UnitaryDemand.default(), 1)
        assert len(generator_types()) == 1
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=os.environ)
    assert out.stdout.strip() == "ok", out.stderr


# ---- borrows ---------------------------------------------------------------------------------------

class Index:
    """An integer whose conversion runs `hook` first."""

    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def __index__(self):
        self.hook()
        return self.value


def test_next_while_the_program_is_being_built_fails_and_consumes_its_chunk():
    program = x_times_base()
    generator = table(FIVE, program).iter_table_chunks(0, SEED, 2)
    seen = []

    def hook():
        with pytest.raises(RuntimeError) as info:
            next(generator)
        seen.append(str(info.value))

    program.add_constant_procedure(Index(5, hook), 1.0)
    assert seen == ["Already mutably borrowed"]
    assert next(generator) == ([[2], [3]], [1.0, 1.0])


def test_generate_table_while_the_program_is_being_built_fails():
    program = x_times_base()
    spec = table(FIVE, program)
    seen = []

    def hook():
        with pytest.raises(RuntimeError) as info:
            spec.generate_table(0, SEED)
        seen.append(str(info.value))

    program.add_constant_procedure(Index(5, hook), 1.0)
    assert seen == ["Already mutably borrowed"]


def slow_program():
    """A program whose price takes a while, so that a table stays long in the pool."""
    program = program_of(("add_getattr_procedure", 0, "x"))
    for i in range(1, 40):
        program.add_formula_procedure(i, "$1 * 0.5 + 1", [i - 1])
    return program


def big_table(program):
    values = [float(i) for i in range(100)]
    return table([commodity("x", *values), commodity("y", *values), commodity("z", *values[:20])], program)


def race(run, probe):
    """Runs `run` on another thread and `probe` on this one until either meets a borrow conflict or `run`
    ends; the conflicts seen."""
    started, done = threading.Event(), threading.Event()
    seen, failures = set(), []

    def target():
        started.set()
        try:
            run()
        except RuntimeError as e:
            seen.add(str(e))
        except BaseException as e:  # reported below
            failures.append(e)
        finally:
            done.set()

    thread = threading.Thread(target=target)
    thread.start()
    started.wait()
    while not done.is_set() and not seen:
        try:
            probe()
        except RuntimeError as e:
            seen.add(str(e))
    thread.join()
    assert not failures
    return seen


def test_add_product_fails_while_generate_table_runs_on_another_thread():
    spec = big_table(slow_program())
    seen = race(lambda: spec.generate_table(0, SEED), lambda: spec.add_product(Program(), [], [], []))
    assert seen == {"Already borrowed"}


def test_a_running_step_holds_its_generator_exclusively_and_its_program_shared():
    program = slow_program()
    # Executing the same program meanwhile is fine.
    generator = big_table(program).iter_table_chunks(0, SEED, 200_000)
    prices = []
    assert race(lambda: next(generator), lambda: prices.append(program.execute(SEED, None))) == set()
    assert prices and all(p is None for p in prices)  # the seed has no "x"
    generator = big_table(program).iter_table_chunks(0, SEED, 200_000)
    assert race(lambda: next(generator, None), lambda: next(generator, None)) == {"Already borrowed"}
    generator = big_table(program).iter_table_chunks(0, SEED, 200_000)
    assert race(lambda: next(generator), lambda: iter(generator)) == {"Already mutably borrowed"}
    generator = big_table(program).iter_table_chunks(0, SEED, 200_000)
    indexes = iter(range(1000, 10**9))
    assert race(lambda: next(generator),
                lambda: program.add_constant_procedure(next(indexes), 1.0)) == {"Already borrowed"}


# ---- size ------------------------------------------------------------------------------------------

SANITIZED = bool(os.environ.get("QUORRINDEL_SANITIZED"))


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_a_million_row_table_streams_in_chunks_with_flat_memory():
    values = [float(i) for i in range(100)]
    spec = table([commodity("x", *values), commodity("y", *values), commodity("base", *values)])
    rows, total, baseline = 0, 0.0, None
    for n, (indices, prices) in enumerate(spec.iter_table_chunks(0, SEED, 10_000)):
        assert len(indices) == len(prices) == 10_000
        assert indices[0] == [n, 0, 0] and indices[-1] == [n, 99, 99]
        rows += len(prices)
        total += sum(prices)
        if n == 10:
            baseline = resident_bytes()
    assert rows == 1_000_000
    assert total == 100 * sum(values) ** 2  # every x * base, once per y
    # Nothing accumulates from chunk to chunk. (Under the sanitizers freed memory is held in quarantine.)
    if not SANITIZED:
        assert resident_bytes() - baseline < 32 << 20


OUT_OF_MEMORY = """
    import resource
    from datetime import datetime
    from quorrindel._lowlevel import Program, TableSpec, UnitaryDemand

    program = Program()
    program.add_constant_procedure(0, 1.0)
    seed = UnitaryDemand(datetime(2024, 1, 1), 1.0, datetime(2024, 1, 1), {})
    spec = TableSpec()
    spec.add_product(program, [("commodity", "big", [(True, "x" * (64 << 20))]),
                               ("commodity", "n", [(True, float(i)) for i in range(16)])], [], [])
    spec.add_product(program, [("commodity", "n", [(True, float(i)) for i in range(16)])], [], [])
    generator = spec.iter_table_chunks(0, seed, 16)
    assert len(spec.generate_table(1, seed)) == 16  # the pool and its workers' heaps exist

    def vm_size():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    for name, call in [("next", lambda: next(generator)),
                       ("generate_table", lambda: spec.generate_table(0, seed)),
                       ("iter_table_chunks", lambda: spec.iter_table_chunks(0, seed, 16))]:
        resource.setrlimit(resource.RLIMIT_AS, (vm_size() + (32 << 20), hard))
        try:
            call()
            print(name, "no error")
        except MemoryError:
            print(name, "MemoryError")
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print("after", spec.generate_table(1, seed)[-1])
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator ends the process when memory runs out")
def test_running_out_of_memory_is_a_memory_error_also_on_the_workers():
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(OUT_OF_MEMORY)], capture_output=True, text=True,
                         env=os.environ, timeout=120)
    assert out.returncode == 0, out.stderr
    # The 64 MiB sample is copied into each derived demand on a worker, and into the generator's own
    # attributes on this thread.
    assert out.stdout.splitlines() == ["next MemoryError", "generate_table MemoryError",
                                       "iter_table_chunks MemoryError", "after ([15], 1.0)"]


# ---- whole tables of several internal batches ------------------------------------------------------
# generate_table prices a table in batches of 65,536 rows, the next batch on the pool while this thread
# builds the items of the one before.

def test_a_table_of_several_batches_holds_every_row_once_in_order():
    xs, ys = [float(i) for i in range(400)], [float(i) for i in range(370)]
    spec = table([commodity("x", *xs), commodity("y", *ys)],
                 program_of(("add_getattr_procedure", 0, "x"), ("add_getattr_procedure", 1, "y"),
                            ("add_formula_procedure", 2, "$1 * 1000 + $2", [0, 1])))
    whole = spec.generate_table(0, SEED)
    assert len(whole) == 400 * 370
    assert whole == [([x, y], x * 1000.0 + y) for x in range(400) for y in range(370)]
    assert whole == items_of(chunks(spec, 50_000))


def test_a_misfit_in_a_later_batch_fails_the_whole_table():
    quantities = [(True, float(i)) for i in range(200_000)]
    quantities[150_000] = (True, "bad")
    spec = table([("request", "quantity", quantities)], program_of(("add_constant_procedure", 0, 1.0)))
    with pytest.raises(ValueError, match="^Invalid sample Some\\(Str\\(\"bad\"\\)\\) for attribute 'quantity'$"):
        spec.generate_table(0, SEED)
    assert spec.product_count() == 1


def test_a_failure_while_a_later_batch_is_priced_fails_the_whole_table():
    """Rows from 100,000 on run a chain too deep for the workers' stacks."""
    program = Program(300_002)
    program.add_constant_procedure(0, 1.0)
    for i in range(1, 300_000):
        program.add_identity_procedure(i, i - 1)
    program.add_branching_procedure_with_quantity_pred(300_000, [(None, 100_000.0, 0)], 299_999, False)
    spec = table([("request", "quantity", [(True, float(i)) for i in range(140_000)])], program)
    with pytest.raises(RecursionError, match="^pricing program nests too deeply$"):
        spec.generate_table(0, SEED)
    program.add_constant_procedure(300_001, 2.0)  # the program is free again
    assert spec.generate_table(0, SEED)[-1] == ([139_999], 2.0)


# ---- interrupting a table --------------------------------------------------------------------------
# A table far too large to finish (2^40 rows): a signal whose handler raises must end generate_table
# within one internal batch, and leave everything as it was.

INTERRUPTED_TABLE = """
    import gc, os, signal, sys
    from datetime import datetime
    from quorrindel._lowlevel import Program, TableSpec, UnitaryDemand

    class Stop(Exception):
        pass

    def stop(signum, frame):
        raise Stop()

    signal.signal(signal.SIGUSR1, stop)
    program = Program()
    program.add_constant_procedure(0, 1.0)
    seed = UnitaryDemand(datetime(2024, 1, 1), 1.0, datetime(2024, 1, 1), {})
    spec = TableSpec()
    spec.add_product(program, [("commodity", f"a{i}", [(True, 0.0), (True, 1.0)]) for i in range(40)], [], [])
    collector_was_enabled = gc.isenabled()
    print("pricing", flush=True)
    try:
        spec.generate_table(0, seed)
        print("finished")
    except BaseException as error:
        print("raised", type(error).__name__)
    print("collector as before", gc.isenabled() == collector_was_enabled)
    program.add_constant_procedure(1, 2.0)  # the program is no longer held
    spec.add_product(program, [("commodity", "n", [(True, 0.0), (True, 1.0)])], [], [])
    print("new call", spec.generate_table(1, seed))
    print("first chunk", len(next(spec.iter_table_chunks(0, seed, 1000))[1]))
"""


def peak_resident_bytes(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next((int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:")), 0)
    except OSError:
        return 0


@pytest.mark.parametrize("signum, raised", [(signal.SIGINT, "KeyboardInterrupt"), (signal.SIGUSR1, "Stop")],
                         ids=["SIGINT", "SIGUSR1"])
def test_a_signal_whose_handler_raises_stops_generate_table(signum, raised):
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(INTERRUPTED_TABLE)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=os.environ)
    try:
        assert child.stdout.readline() == "pricing\n"
        time.sleep(0.3)
        child.send_signal(signum)
        # Unstopped, the table grows until memory runs out: end it long before that.
        deadline = time.monotonic() + 60
        while child.poll() is None and time.monotonic() < deadline and peak_resident_bytes(child.pid) < 4 << 30:
            time.sleep(0.05)
    finally:
        unstopped = child.poll() is None
        if unstopped:
            child.kill()
    out, err = child.communicate()
    assert not unstopped, "the table went on after the signal"
    assert child.returncode == 0, err
    assert out.splitlines() == [f"raised {raised}", "collector as before True", "new call [([0], 2.0), ([1], 2.0)]",
                                "first chunk 1000"]

"""Price-table speed: rows per second of a 1,000,000-row table, whole (generate_table) and streamed in
chunks of 10,000 (iter_table_chunks), for a cheap program and a 20-procedure program, with one worker and
with all; the share of wall time the calling thread holds the interpreter lock; and the cost of a table row
against Program.execute_many over the same demands built in advance.

The calling thread sleeps without the lock while the pool prices, so its CPU time is the time it holds
the lock. Each pool size runs in its own process (QUORRINDEL_NUM_THREADS). Run with PYTHONPATH pointing
at the built package (make bench does).

    python3 bench/bench_tables.py [--side N] [--repeat R]
"""

import argparse
import json
import os
import subprocess
import sys
import time
from datetime import datetime

T0 = datetime(2024, 1, 1)
CHUNK = 10_000


def cheap_program(lowlevel):
    """price = x * base"""
    p = lowlevel.Program()
    p.add_getattr_procedure(0, "x")
    p.add_getattr_procedure(1, "base")
    p.add_formula_procedure(2, "$1 * $2", [0, 1])
    return p


def twenty_procedure_program(lowlevel):
    """Attributes, variables, environments, formulas and rounding: 20 procedures."""
    p = lowlevel.Program(32)
    p.add_getattr_procedure(0, "x")
    p.add_getattr_procedure(1, "y")
    p.add_getattr_procedure(2, "z")
    p.add_getattr_procedure(3, "base")
    p.add_varname_procedure(4, "rate", 0.0)
    p.add_varname_procedure(5, "fee", 0.0)
    p.add_varname_procedure(6, "discount", 0.0)
    p.add_formula_procedure(7, "$1 * $2 + $3", [0, 3, 1])
    p.add_formula_procedure(8, "$1 * (1 + $2)", [7, 4])
    p.add_setfallback_procedure(9, {"rate": 0.2}, 8)
    p.add_formula_procedure(10, "$1 - $2 * $3 / 100", [9, 6, 2])
    p.add_setenv_procedure(11, {"discount": 3.0}, 10)
    p.add_round_procedure(12, 2, "HALF-UP", 11)
    p.add_formula_procedure(13, "$1 + $2", [12, 5])
    p.add_setfallback_procedure(14, {"fee": 1.5}, 13)
    p.add_ceil_procedure(15, 14)
    p.add_floor_procedure(16, 14)
    p.add_formula_procedure(17, "($1 + $2) / 2", [15, 16])
    p.add_round_procedure(18, 1, "UP", 17)
    p.add_identity_procedure(19, 18)
    return p


PROGRAMS = {"cheap (3 procedures)": cheap_program, "20 procedures": twenty_procedure_program}


def table_spec(lowlevel, program, side):
    values = [float(i) for i in range(side)]
    attr = lambda name: ("commodity", name, [(True, v) for v in values])
    spec = lowlevel.TableSpec()
    spec.add_product(program, [attr("x"), attr("y"), attr("z")], [], [])
    return spec


def timed(fn):
    """(wall seconds, seconds this thread ran) of one call."""
    cpu, wall = time.thread_time(), time.perf_counter()
    fn()
    return time.perf_counter() - wall, time.thread_time() - cpu


def best_of(repeat, fn):
    return min((timed(fn) for _ in range(repeat)), key=lambda t: t[0])


def worker(program_name, side, repeat):
    """Runs inside a child process, with the pool size of this process."""
    from quorrindel import _lowlevel

    program = PROGRAMS[program_name](_lowlevel)
    spec = table_spec(_lowlevel, program, side)
    seed = _lowlevel.UnitaryDemand(T0, 1.0, T0, {"base": 10.0})
    rows = side ** 3
    spec.generate_table(0, seed)  # the pool exists before timing

    def stream():
        for _ in spec.iter_table_chunks(0, seed, CHUNK):
            pass

    whole = best_of(repeat, lambda: spec.generate_table(0, seed))
    chunked = best_of(repeat, stream)
    # The same demands, built in advance, priced by execute_many (its result list is dropped, as above).
    demands = [_lowlevel.UnitaryDemand(T0, 1.0, T0, {"base": 10.0, "x": float(x), "y": float(y), "z": float(z)})
               for x in range(side) for y in range(side) for z in range(side)]
    assert program.execute_many(demands[:1000], None) == [p for _, p in spec.generate_table(0, seed)[:1000]]
    many = best_of(repeat, lambda: program.execute_many(demands, None))
    print(json.dumps({"rows": rows, "whole": whole, "chunked": chunked, "many": many}))


def in_subprocess(workers, program_name, side, repeat):
    env = dict(os.environ, QUORRINDEL_NUM_THREADS=str(workers))
    out = subprocess.run([sys.executable, __file__, "--worker", program_name, "--side", str(side),
                          "--repeat", str(repeat)], env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", type=int, default=100, help="domain values per attribute (3 attributes)")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--worker", choices=list(PROGRAMS))
    args = parser.parse_args()
    if args.worker:
        worker(args.worker, args.side, args.repeat)
        return

    cpus = len(os.sched_getaffinity(0))
    print(f"price tables of {args.side ** 3:,} rows (3 attributes of {args.side} values), best of {args.repeat}, "
          f"{cpus} processors available; chunks of {CHUNK:,}")
    print(f"{'program':<22}{'workers':>8}{'way':>18}{'rows/s':>14}{'lock held':>11}{'vs execute_many':>17}")
    for name in PROGRAMS:
        for workers in sorted({1, cpus}):
            r = in_subprocess(workers, name, args.side, args.repeat)
            many_wall = r["many"][0]
            for way, (wall, cpu) in [("generate_table", r["whole"]), ("iter_table_chunks", r["chunked"]),
                                     ("execute_many", r["many"])]:
                ratio = "" if way == "execute_many" else f"{wall / many_wall:.2f}x"
                print(f"{name:<22}{workers:>8}{way:>18}{r['rows'] / wall:>14,.0f}{cpu / wall:>11.0%}{ratio:>17}")


if __name__ == "__main__":
    main()

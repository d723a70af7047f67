"""Pricing speed: Program.execute, Program.execute_many with 1, 2 and all workers, and the same pricing
written as plain Python functions.

Each execute_many figure comes from its own process, the pool size set by QUORRINDEL_NUM_THREADS.
Run with PYTHONPATH pointing at the built package (make bench does).

    python3 bench/bench_execute.py [--size N] [--repeat R]
"""

import argparse
import json
import math
import os
import subprocess
import sys
import time
from datetime import datetime, timedelta
from decimal import ROUND_HALF_UP, Decimal

# ---- the pricing, in the module and in plain Python ------------------------------------------------

START = datetime(2024, 1, 1)


def sample_attrs(i):
    return {"base": 10.0 + (i % 997) * 0.37, "weight": 1.0 + (i % 13) * 0.5, "zone": "EU" if i % 3 else "US"}


def sample_demands(make, size):
    """`size` demands built by `make(date, quantity, start_date, attrs)`."""
    return [make(START + timedelta(days=i % 30), 1.0, START, sample_attrs(i)) for i in range(size)]


def build_program(lowlevel):
    """price = round_half_up(base * weight * (1 + rate) + fee, 2); rate and fee default to 20 % and 1.50."""
    p = lowlevel.Program(16)
    p.add_getattr_procedure(0, "base")
    p.add_getattr_procedure(1, "weight")
    p.add_varname_procedure(2, "rate", 0.0)
    p.add_varname_procedure(3, "fee", 0.0)
    p.add_formula_procedure(4, "$1 * $2 * (1 + $3) + $4", [0, 1, 2, 3])
    p.add_setfallback_procedure(5, {"rate": 0.2, "fee": 1.5}, 4)
    p.add_round_procedure(6, 2, "HALF-UP", 5)
    return p


def build_constant_program(lowlevel):
    p = lowlevel.Program()
    p.add_constant_procedure(0, 1.0)
    return p


class PlainDemand:
    __slots__ = ("date", "quantity", "start_date", "attrs")

    def __init__(self, date, quantity, start_date, attrs):
        self.date, self.quantity, self.start_date, self.attrs = date, quantity, start_date, attrs


def plain_price(demand):
    """The same pricing as build_program, the way one writes it without the module."""
    def attribute(name):
        value = demand.attrs.get(name)
        return value if isinstance(value, float) else None

    def variable(env, name, default):
        return env.get(name, default)

    env = {"rate": 0.2, "fee": 1.5}
    base, weight = attribute("base"), attribute("weight")
    if base is None or weight is None:
        return None
    price = base * weight * (1 + variable(env, "rate", 0.0)) + variable(env, "fee", 0.0)
    return float(Decimal(repr(price)).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP))


def plain_prices(demands):
    return [plain_price(d) for d in demands]


# ---- measuring ---------------------------------------------------------------------------------------

def best_of(repeat, fn):
    best = math.inf
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def worker(size, repeat, program_kind):
    """Runs inside a child process: execute_many timings with the pool size of this process."""
    from quorrindel import _lowlevel

    program = (build_program if program_kind == "pricing" else build_constant_program)(_lowlevel)
    demands = sample_demands(_lowlevel.UnitaryDemand, size)
    program.execute_many(demands[:100], None)  # the pool exists before timing
    seconds = best_of(repeat, lambda: program.execute_many(demands, None))
    threads = len(os.listdir("/proc/self/task"))
    print(json.dumps({"per_demand": seconds / size, "threads": threads}))


def in_subprocess(workers, size, repeat, program_kind):
    env = dict(os.environ, QUORRINDEL_NUM_THREADS=str(workers))
    out = subprocess.run([sys.executable, __file__, "--worker", program_kind, "--size", str(size),
                          "--repeat", str(repeat)], env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)["per_demand"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--worker", choices=["pricing", "constant"])
    args = parser.parse_args()
    if args.worker:
        worker(args.size, args.repeat, args.worker)
        return

    from quorrindel import _lowlevel

    size, repeat = args.size, args.repeat
    cpus = len(os.sched_getaffinity(0))
    program = build_program(_lowlevel)
    demands = sample_demands(_lowlevel.UnitaryDemand, size)
    plain = sample_demands(PlainDemand, size)

    # The module and the plain version agree before anything is timed.
    mine = program.execute_many(demands[:2000], None)
    theirs = plain_prices(plain[:2000])
    assert all(abs(a - b) < 0.011 for a, b in zip(mine, theirs)), "the two pricings disagree"

    ns = 1e9
    execute_one = best_of(repeat, lambda: [program.execute(d, None) for d in demands]) / size
    plain_one = best_of(max(1, repeat // 2), lambda: plain_prices(plain)) / size
    many = {w: in_subprocess(w, size, repeat, "pricing") for w in sorted({1, 2, cpus})}
    constant = {w: in_subprocess(w, size, repeat, "constant") for w in sorted({1, cpus})}

    print(f"pricing program of 7 procedures, {size:,} demands, best of {repeat}, {cpus} processors available")
    print(f"{'way of pricing':<34}{'ns/demand':>12}{'demands/s':>14}{'vs plain':>10}")
    rows = [("plain Python functions", plain_one), ("Program.execute (one by one)", execute_one)]
    rows += [(f"Program.execute_many, {w} worker{'s' if w > 1 else ''}", t) for w, t in many.items()]
    for name, t in rows:
        print(f"{name:<34}{t * ns:>12.1f}{1 / t:>14,.0f}{plain_one / t:>9.1f}x")
    print()
    for w, t in many.items():
        if w > 1:
            print(f"parallel efficiency with {w} workers: {many[1] / (w * t):.0%}")
    print("trivial constant program, execute_many: " +
          ", ".join(f"{w} worker{'s' if w > 1 else ''} {t * ns:.1f} ns/demand" for w, t in constant.items()))
    print(f"serial part (copy in + floats out) is at most {min(constant.values()) * ns:.1f} ns/demand")


if __name__ == "__main__":
    main()

"""The performance table: every figure the project sets a goal for, each a ratio of two things measured
side by side in this run, with its goal and whether it is met. `make bench` runs it.

    python3 bench/report.py [--build build/release] [--size N] [--repeat R] [--quick]

Batch figures come from child processes whose pool size is set by QUORRINDEL_NUM_THREADS; the C++
figures from the Google Benchmark programs in the build folder (JSON output). Absolute times vary
between machines, so only ratios are compared with goals.
"""

import argparse
import gc
import json
import os
import re
import resource
import subprocess
import sys
import tempfile
import time
from array import array
from datetime import datetime

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench_execute  # noqa: E402  (the 7-procedure program, its demands and its plain Python twin)
import tariff  # noqa: E402  (the 20-procedure tariff)

NS = 1e9


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def child(args, env_workers=None, timeout=900):
    env = dict(os.environ)
    if env_workers is not None:
        env["QUORRINDEL_NUM_THREADS"] = str(env_workers)
    out = subprocess.run([sys.executable, __file__, *args], env=env, capture_output=True, text=True, timeout=timeout)
    if out.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


# ---- child modes ---------------------------------------------------------------------------------------

def batches(size, repeat):
    """execute_many per demand with this process's pool: the 7-procedure program, a constant program and
    the 20-procedure tariff."""
    from quorrindel import _lowlevel

    seven = bench_execute.build_program(_lowlevel)
    constant = bench_execute.build_constant_program(_lowlevel)
    twenty = tariff.build_tariff(_lowlevel)
    demands = bench_execute.sample_demands(_lowlevel.UnitaryDemand, size)
    tariff_demands = tariff.sample(_lowlevel.UnitaryDemand, size)
    seven.execute_many(demands[:100], None)  # the pool exists before timing
    per = lambda program, ds: best_of(repeat, lambda: program.execute_many(ds, None)) / size  # noqa: E731
    return {"seven": per(seven, demands), "constant": per(constant, demands), "tariff": per(twenty, tariff_demands)}


def memory(size):
    """Peak RSS that execute_many adds beyond its result list, per demand, for `size` demands."""
    from quorrindel import _lowlevel

    program = bench_execute.build_constant_program(_lowlevel)
    demand = _lowlevel.UnitaryDemand(datetime(2024, 1, 1), 1.0, datetime(2024, 1, 1), {})
    demands = [demand] * size
    program.execute_many(demands[:1000], None)
    gc.collect()
    gc.disable()
    page = os.sysconf("SC_PAGE_SIZE")

    def rss():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * page

    before_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    result = program.execute_many(demands, None)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    after = rss()  # the result list is still alive; the batch's own memory has been returned
    assert len(result) == size and peak > before_peak
    return {"extra_per_demand": (peak - after) / size}


def tables(repeat):
    out = subprocess.run([sys.executable, os.path.join(HERE, "bench_tables.py"), "--worker", "20 procedures",
                          "--side", "100", "--repeat", str(repeat)], capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


# ---- C++ benchmarks --------------------------------------------------------------------------------------

def google_benchmark(path, filter_=None, min_time="0.3"):
    """[(name + label, ns per iteration)] of a Google Benchmark program, read from its JSON output."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = [path, f"--benchmark_out={out.name}", "--benchmark_out_format=json", f"--benchmark_min_time={min_time}"]
        if filter_:
            cmd.append(f"--benchmark_filter={filter_}")
        subprocess.run(cmd, capture_output=True, text=True, check=True)
        data = json.load(open(out.name))
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    return [(b["name"] + " " + b.get("label", ""), b["real_time"] * scale.get(b.get("time_unit", "ns"), 1.0))
            for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"]


def rounding_figures(build):
    """(fast path ns, reference ns) for price-like values rounded HALF-UP at 2 places. The benchmark's names
    are read loosely: a price-like case, the reference being the one named as such (or 'before')."""
    path = os.path.join(build, "bench_rounding")
    if not os.access(path, os.X_OK):
        return None, None
    runs = [r for r in google_benchmark(path) if re.search(r"price", r[0], re.I)]
    half = [r for r in runs if re.search(r"half", r[0], re.I)]
    runs = half or runs
    reference = [t for n, t in runs if re.search(r"refer|before|literal|three|slow", n, re.I)]
    fast = [t for n, t in runs if not re.search(r"refer|before|literal|three|slow", n, re.I)]
    return (min(fast) if fast else None), (min(reference) if reference else None)


def interpreter_figures(build):
    runs = dict(google_benchmark(os.path.join(build, "bench_interpreter"), min_time="0.5"))
    get = lambda name: next(t for n, t in runs.items() if n.startswith(name))  # noqa: E731
    return {r: (get(f"BM_Interpreter/{r}"), get(f"BM_HandWritten/{r}")) for r in ("0", "1")}


# ---- the table -------------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build", "release"))
    parser.add_argument("--size", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--memory-size", type=int, default=10_000_000)
    parser.add_argument("--mode", choices=["batches", "memory"])
    args = parser.parse_args()
    if args.mode == "batches":
        print(json.dumps(batches(args.size, args.repeat)))
        return
    if args.mode == "memory":
        print(json.dumps(memory(args.memory_size)))
        return

    from quorrindel import _lowlevel

    cpus = len(os.sched_getaffinity(0))
    size, repeat = args.size, args.repeat
    print(f"measuring: {size:,} demands per batch, best of {repeat}, {cpus} processors available ...",
          file=sys.stderr)

    rounding_fast, rounding_ref = rounding_figures(args.build)
    interp = interpreter_figures(args.build)
    one = child(["--mode", "batches", "--size", str(size), "--repeat", str(repeat)], 1)
    many = child(["--mode", "batches", "--size", str(size), "--repeat", str(repeat)], cpus)
    mem = child(["--mode", "memory", "--memory-size", str(args.memory_size)], cpus)
    table = tables(max(1, repeat // 2))

    # In this process: plain Python, execute one by one, a bare native call, making floats in C.
    seven = bench_execute.build_program(_lowlevel)
    twenty = tariff.build_tariff(_lowlevel)
    demands = bench_execute.sample_demands(_lowlevel.UnitaryDemand, size)
    plain = bench_execute.sample_demands(bench_execute.PlainDemand, size)
    plain_tariff_demands = tariff.sample(bench_execute.PlainDemand, size)
    mine = seven.execute_many(demands[:2000], None)
    theirs = bench_execute.plain_prices(plain[:2000])
    assert all(abs(a - b) < 0.011 for a, b in zip(mine, theirs)), "the two 7-procedure pricings disagree"
    plain_seven = best_of(max(1, repeat // 2), lambda: bench_execute.plain_prices(plain)) / size
    plain_twenty = best_of(max(1, repeat // 2),
                           lambda: [tariff.plain_tariff(d) for d in plain_tariff_demands]) / size
    execute_one = best_of(repeat, lambda: [seven.execute(d, None) for d in demands]) / size
    bare = {}.get
    bare_call = best_of(repeat, lambda: [bare(d, None) for d in demands]) / size
    source = array("d", range(size))
    make_floats = best_of(repeat, source.tolist) / size
    del twenty

    serial = many["constant"]  # a constant program on every worker: the batch is all serial part
    engine = one["seven"] - one["constant"]  # the pricing alone, one worker
    rows = []

    def row(figure, value, text, goal, met):
        rows.append((figure, text, goal, "n/a" if value is None else ("met" if met else "NOT met")))

    if rounding_fast is not None:
        ref = f" (reference {rounding_ref:.0f} ns)" if rounding_ref else ""
        row("decimal rounding, price-like, HALF-UP at 2", rounding_fast, f"{rounding_fast:.1f} ns{ref}", "<= 20 ns",
            rounding_fast <= 20)
    else:
        row("decimal rounding, price-like, HALF-UP at 2", None, "no figure", "<= 20 ns", False)
    i0, h0 = interp["0"]
    row("interpreter vs hand-written C++, 20 procedures, no rounding", 1, f"{i0 / h0:.2f}x ({i0:.0f} vs {h0:.0f} ns)",
        "<= 2.5x", i0 / h0 <= 2.5)
    i1, h1 = interp["1"]
    rows.append(("  the same with rounding", f"{i1 / h1:.2f}x ({i1:.0f} vs {h1:.0f} ns)", "", "(for reference)"))
    row("execute_many, 1 worker, vs plain Python (7 procedures)", 1,
        f"{plain_seven / one['seven']:.1f}x ({one['seven'] * NS:.0f} vs {plain_seven * NS:.0f} ns)", ">= 20x",
        plain_seven / one["seven"] >= 20)
    rows.append(("  the same, 20-procedure tariff", f"{plain_twenty / one['tariff']:.1f}x "
                 f"({one['tariff'] * NS:.0f} vs {plain_twenty * NS:.0f} ns)", "", "(for reference)"))
    row("serial part of a batch vs array('d').tolist()", 1,
        f"{serial / make_floats:.2f}x ({serial * NS:.1f} vs {make_floats * NS:.1f} ns)", "<= 1.25x",
        serial / make_floats <= 1.25)
    pricing_eff = (one["seven"] - serial) / (cpus * (many["seven"] - serial)) if many["seven"] > serial else None
    row(f"parallel efficiency of the pricing itself, {cpus} workers", pricing_eff,
        f"{pricing_eff:.0%}" if pricing_eff else "no figure", ">= 90%", pricing_eff is not None and pricing_eff >= 0.9)
    whole = one["seven"] / (cpus * many["seven"])
    amdahl = 1 / (serial / one["seven"] * cpus + (1 - serial / one["seven"]))
    rows.append((f"whole-call parallel efficiency, {cpus} workers, 7 procedures",
                 f"{whole:.0%} (Amdahl bound {amdahl:.0%})", "report", "reported"))
    row("extra memory of a batch of 10,000,000 demands", 1, f"{mem['extra_per_demand']:.1f} B/demand", "<= 16 B",
        mem["extra_per_demand"] <= 16)
    goal_execute = execute_one / (engine + bare_call)
    row("execute on one demand vs engine time + bare native call", 1,
        f"{goal_execute:.2f}x ({execute_one * NS:.0f} vs {engine * NS:.0f} + {bare_call * NS:.0f} ns)", "<= 1.5x",
        goal_execute <= 1.5)
    many_wall = table["many"][0]
    for way, key in [("generate_table", "whole"), ("iter_table_chunks", "chunked")]:
        ratio = table[key][0] / many_wall
        row(f"table rows/s vs execute_many, {way}, 20 procedures", 1, f"{ratio:.2f}x slower", "<= 1.3x",
            ratio <= 1.3)
    lock = table["chunked"][1] / table["chunked"][0]
    row("lock share of iter_table_chunks, 20 procedures, all workers", 1, f"{lock:.0%}", "< 30%", lock < 0.3)

    width = max(len(r[0]) for r in rows) + 2
    vwidth = max(len(r[1]) for r in rows) + 2
    print(f"{'figure':<{width}}{'measured':<{vwidth}}{'goal':<10}met")
    for figure, text, goal, met in rows:
        print(f"{figure:<{width}}{text:<{vwidth}}{goal:<10}{met}")


if __name__ == "__main__":
    main()

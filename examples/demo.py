"""Builds a small pricing program that branches on quantity and reads a matrix, prices a batch of demands
with it, and rounds a few floats."""

import time
from datetime import datetime, timedelta

from quorrindel._lowlevel import MatrixProcedure, MatrixRow, Program, UnitaryDemand, float_round

# price = round_half_up(base * weight * (1 + rate) + fee, 2); the rate comes from a small matrix by tier (gold
# 10 %, everyone else 20 %), the fee defaults to 1.50. From 10 pieces on, the unit price is 10 % lower.
rates = MatrixProcedure()
gold = MatrixRow()
gold.add_condition_attr_is("tier", "gold")
gold.add_variable("rate", 0.1)
rates.add_row(gold, "rate")
rates.add_row(MatrixRow(), 0.2)

program = Program()
program.add_getattr_procedure(0, "base")
program.add_getattr_procedure(1, "weight")
program.add_matrix_procedure(2, rates)
program.add_varname_procedure(3, "fee", 0.0)
program.add_formula_procedure(4, "$1 * $2 * (1 + $3) + $4", [0, 1, 2, 3])
program.add_setfallback_procedure(5, {"fee": 1.5}, 4)
program.add_round_procedure(6, 2, "HALF-UP", 5)
program.add_formula_procedure(7, "$1 * 0.9", [6])
program.add_round_procedure(8, 2, "HALF-UP", 7)
program.add_branching_procedure_with_quantity_pred(9, [(None, 10, 6), (10, None, 8)], None, False)

start = datetime(2024, 1, 1)
demands = [UnitaryDemand(start + timedelta(days=i % 30), 1.0, start,
                         {"base": 10.0 + (i % 97) * 0.25, "weight": 1.0 + (i % 7)})
           for i in range(200_000)]
demands[3] = UnitaryDemand(start, 1.0, start, {"base": 12.0})  # no weight: no price

program.execute_many(demands[:10], None)  # starts the worker pool
t0 = time.perf_counter()
prices = program.execute_many(demands, None)
seconds = time.perf_counter() - t0

print("first prices:", prices[:6])
print(f"priced {len(prices):,} demands in {seconds * 1000:.1f} ms: {len(prices) / seconds:,.0f} demands per second")
print("one by one:", program.execute(demands[0], None), program.execute(demands[3], "no price"))
print("by quantity and tier:", {(quantity, tier): program.execute(
    UnitaryDemand(start, quantity, start, {"base": 10.0, "weight": 2.0, "tier": tier}), None)
    for quantity in (1.0, 10.0) for tier in ("gold", "silver")})
for price in (2.675, 1.005):
    print(f"float_round({price}, 2): HALF-UP {float_round(price, 2, 'HALF-UP')}, UP {float_round(price, 2, 'UP')}")


def price_tables():
    """A readable price table of a sample product, then a table of a million rows streamed in chunks."""
    from tqdm import tqdm

    from quorrindel._lowlevel import TableSpec

    # Coffee beans: price = round_half_up(per_kg * weight * grade * (1 + vat), 2), vat 7 % unless set.
    beans = Program()
    beans.add_getattr_procedure(0, "per_kg")
    beans.add_getattr_procedure(1, "weight")
    beans.add_getattr_procedure(2, "grade")
    beans.add_varname_procedure(3, "vat", 0.0)
    beans.add_formula_procedure(4, "$1 * $2 * $3 * (1 + $4)", [0, 1, 2, 3])
    beans.add_setfallback_procedure(5, {"vat": 0.07}, 4)
    beans.add_round_procedure(6, 2, "HALF-UP", 5)

    weights = [("250 g", 0.25), ("500 g", 0.5), ("1 kg", 1.0), ("5 kg", 5.0)]
    grades = [("standard", 1.0), ("premium", 1.25), ("reserve", 1.6), ("sample", None)]
    spec = TableSpec()
    spec.add_product(
        beans,
        [("commodity", "weight", [(label != "5 kg", w) for label, w in weights]),  # 5 kg is not sold
         ("commodity", "grade", [(True, g) for _, g in grades])],                   # a sample has no grade
        [], [])
    seed = UnitaryDemand(datetime(2024, 6, 1), 1.0, datetime(2024, 6, 1), {"per_kg": 18.90})
    prices = {tuple(indices): price for indices, price in spec.generate_table(0, seed)}

    print("\ncoffee beans at 18.90 per kg, 7 % VAT")
    print(f"{'':>8}" + "".join(f"{label:>11}" for label, _ in grades))
    for w, (label, _) in enumerate(weights):
        if not any((w, g) in prices for g in range(len(grades))):
            continue
        cells = [prices[(w, g)] for g in range(len(grades))]
        print(f"{label:>8}" + "".join(f"{'-' if p is None else f'{p:.2f}':>11}" for p in cells))

    # A million rows: 100 weights x 100 grades x 100 prices per kg, priced 10,000 at a time.
    values = [round(0.1 * (i + 1), 1) for i in range(100)]
    spec.add_product(beans, [("commodity", name, [(True, v) for v in values])
                             for name in ("weight", "grade", "per_kg")], [], [])
    rows, total = 100 ** 3, 0.0
    with tqdm(total=rows, unit=" rows", unit_scale=True, desc="streaming a price table") as progress:
        for indices, chunk_prices in spec.iter_table_chunks(1, seed, 10_000):
            total += sum(chunk_prices)
            progress.update(len(indices))
    print(f"{rows:,} prices, total {total:,.2f}")


price_tables()

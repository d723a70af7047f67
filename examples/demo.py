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

"""A 20-procedure tariff (quantity branches, a shipping matrix, a promotion matrix under a backtracking
branch, formulas over variables, environments, decimal rounding), built as a module Program and written
as plain Python functions beside it. bench_interpreter.cpp holds the same tariff in C++, built for the
interpreter and written by hand.
"""

from datetime import datetime
from decimal import ROUND_HALF_UP, Decimal

FROM, UNTIL = datetime(2024, 1, 1), datetime(2025, 1, 1)
ENTRY = 19


def build_tariff(lowlevel, rounding=True):
    p = lowlevel.Program(32)
    p.add_getattr_procedure(0, "base_price")
    p.add_getattr_procedure(1, "weight")
    p.add_varname_procedure(2, "discount", 0.0)
    p.add_formula_procedure(3, "$1 * (1 - discount)", [0])

    def row(*calls):
        r = lowlevel.MatrixRow()
        for name, *args in calls:
            getattr(r, name)(*args)
        return r

    shipping = lowlevel.MatrixProcedure()
    light = ("add_condition_attr_in_range", "weight", 0.0, 10.0)
    shipping.add_row(row(("add_condition_attr_is", "region", "EU"), light, ("add_variable", "rate", 2.5),
                         ("add_default", "flat", 3.0)), "rate * 4 + flat")
    shipping.add_row(row(("add_condition_attr_is", "region", "EU")), 12.0)
    shipping.add_row(row(("add_condition_attr_is", "region", "US"), light, ("add_variable", "rate", 3.0)), "rate * 2")
    shipping.add_row(row(("add_condition_attr_is", "region", "US")), 15.0)
    shipping.add_row(row(), 20.0)
    p.add_matrix_procedure(4, shipping)
    p.add_formula_procedure(5, "$1 * units + $2", [3, 4])
    p.add_setenv_procedure(6, {"discount": 0.0, "units": 1.0}, 5)
    p.add_setenv_procedure(7, {"discount": 0.05, "units": 10.0}, 5)
    p.add_setenv_procedure(8, {"discount": 0.12, "units": 100.0}, 5)
    p.add_branching_procedure_with_quantity_pred(9, [(None, 10.0, 6), (10.0, 100.0, 7)], 8, False)
    p.add_varname_procedure(10, "tax", 0.0)
    p.add_formula_procedure(11, "$1 * (1 + tax)", [9])
    p.add_setfallback_procedure(12, {"tax": 0.2}, 11)
    if rounding:
        p.add_round_procedure(13, 2, "HALF-UP", 12)
    else:
        p.add_identity_procedure(13, 12)
    # Only sale items have a promotion row; others signal and the backtracking branch moves on.
    promo = lowlevel.MatrixProcedure()
    promo.add_row(row(("add_condition_attr_is", "category", "sale"), ("add_variable", "pct", 0.1)), "pct")
    p.add_matrix_procedure(14, promo)
    p.add_formula_procedure(15, "(1 - $1) * $2", [14, 13])
    p.add_branching_procedure_with_validity_pred(16, [(FROM, UNTIL, 15)], 13, True)
    p.add_constant_procedure(17, 1.5)
    p.add_formula_procedure(18, "$1 + $2", [16, 17])
    if rounding:
        p.add_round_procedure(ENTRY, 2, "HALF-UP", 18)
    else:
        p.add_identity_procedure(ENTRY, 18)
    return p


def sample(make, size):
    """`size` demands cycling through every region, category and quantity band, built by
    make(date, quantity, start_date, attrs)."""
    regions, categories = ["EU", "US", "APAC"], ["sale", "regular", "clearance"]
    quantities = [1.0, 5.0, 10.0, 50.0, 100.0, 500.0]
    dates = [datetime(2023, 6, 1), datetime(2024, 3, 15), datetime(2024, 12, 31)]
    out = []
    for i in range(size):
        k = i % 54
        when = dates[k % 3]
        attrs = {"base_price": 9.99 + k, "region": regions[k // 18], "weight": 12.5 if k % 4 == 0 else 0.5 + k % 7,
                 "category": categories[k // 6 % 3], "sku": f"SKU-{k}"}
        out.append(make(when, quantities[k % 6], when, attrs))
    return out


# ---- the same tariff as plain Python functions --------------------------------------------------------

def half_up(x):
    return float(Decimal(repr(x)).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP))


def number_attr(demand, name):
    value = demand.attrs.get(name)
    return value if isinstance(value, float) else None


def shipping_cost(demand):
    region, weight = demand.attrs.get("region"), demand.attrs.get("weight")
    light = isinstance(weight, float) and 0.0 <= weight < 10.0
    if region == "EU":
        return 2.5 * 4 + 3.0 if light else 12.0
    if region == "US":
        return 3.0 * 2 if light else 15.0
    return 20.0


def line_price(demand):
    base = number_attr(demand, "base_price")
    if base is None:
        return None
    q = demand.quantity
    discount, units = (0.0, 1.0) if q < 10 else (0.05, 10.0) if q < 100 else (0.12, 100.0)
    return base * (1 - discount) * units + shipping_cost(demand)


def plain_tariff(demand, rounding=True):
    line = line_price(demand)
    if line is None:
        return None
    taxed = line * (1 + 0.2)
    if rounding:
        taxed = half_up(taxed)
    promoted = taxed
    if FROM <= demand.date < UNTIL and demand.attrs.get("category") == "sale":
        promoted = (1 - 0.1) * taxed
    total = promoted + 1.5
    return half_up(total) if rounding else total

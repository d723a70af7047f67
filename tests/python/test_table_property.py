"""Random products against an independent reference of table generation written here: the enumeration,
the sample rules, the first misfit's message, and the prices of the derived demands."""

import itertools
from datetime import datetime, timedelta

from hypothesis import HealthCheck, given, settings, strategies as st

from quorrindel._lowlevel import ExternalObject, Program, TableSpec, UnitaryDemand

NAMES = ["date", "quantity", "start_date", "a", "b"]
OBSERVED = ["a", "b", "date", "quantity"]  # the map entries the prices reveal

samples = st.one_of(
    st.none(),
    st.sampled_from([0.0, 1.0, 2.5, -3.0, 100.0]),
    st.sampled_from(["x", "", "a b"]),
    st.sampled_from([datetime(2024, 1, 5), datetime(2023, 12, 31, 9, 7, 3, 250000)]),
    st.sampled_from([timedelta(days=1), timedelta(microseconds=-1)]),
    st.sampled_from([("p", 1), ("q", 2)]),  # references; ExternalObject has no readable fields
)
attrs = st.lists(st.tuples(st.sampled_from(["demand", "request", "commodity"]), st.sampled_from(NAMES),
                           st.lists(st.tuples(st.booleans(), samples), max_size=3)), max_size=5)


# ---- the reference -----------------------------------------------------------------------------------

def float_text(x):
    if x == int(x) and abs(x) < 1e16:
        return f"{x:.1f}"
    return repr(x)


def debug_text(sample):
    """The debug text of a sample, for the kinds the strategy above draws."""
    if sample is None:
        return "None"
    if isinstance(sample, float):
        inner = f"Number(Totalized {{ item: {float_text(sample)} }})"
    elif isinstance(sample, str):
        inner = f'Str("{sample}")'
    elif isinstance(sample, datetime):
        fraction = f"{sample.microsecond * 1000:09d}".rstrip("0") or "0"
        inner = (f"DateTime(BareDateTime {{ value: {sample.year:04d}-{sample.month:02d}-{sample.day:02d} "
                 f"{sample.hour}:{sample.minute:02d}:{sample.second:02d}.{fraction} }})")
    elif isinstance(sample, timedelta):
        total_us = (sample.days * 86400 + sample.seconds) * 10**6 + sample.microseconds
        seconds = int(total_us / 10**6)  # toward zero: both parts carry the same sign
        nanos = (total_us - seconds * 10**6) * 1000
        inner = f"Duration(BareTimeDelta {{ value: SignedDuration {{ seconds: {seconds}, nanoseconds: {nanos} }} }})"
    else:
        name, id_ = sample
        inner = f'Reference(ExternalObject {{ name: "{name}", id: {id_} }})'
    return f"Some({inner})"


class Misfit(Exception):
    pass


def derive(seed, enumerated, combination):
    """The derived demand as (date, quantity, start_date, attrs); Misfit for a sample that does not fit."""
    date, quantity, start, values = seed
    values = dict(values)
    for (owner, name, domains), position in zip(enumerated, combination):
        sample = domains[position][1]
        field = {("demand", "date"): "date", ("request", "quantity"): "quantity",
                 ("commodity", "start_date"): "start_date"}.get((owner, name))
        ok = {"date": isinstance(sample, datetime),
              "quantity": isinstance(sample, float),
              "start_date": sample is None or isinstance(sample, datetime),
              None: True}[field]
        if not ok:
            raise Misfit(f"Invalid sample {debug_text(sample)} for attribute '{field}'")
        if field == "date":
            date = sample
        elif field == "quantity":
            quantity = sample
        elif field == "start_date":
            start = sample
        elif owner == "commodity":
            if sample is None:
                values.pop(name, None)
            else:
                values[name] = sample
    return date, quantity, start if start is not None else date, values


def reference_table(product_attrs, table_attrs, seed, observed):
    """The items of the table priced by `getattr(observed)`, or the message of the first misfit."""
    enumerated = [a for i, a in enumerate(product_attrs) if i not in set(table_attrs)]
    choices = [[p for p, (included, _) in enumerate(domains) if included] for _, _, domains in enumerated]
    items = []
    for combination in itertools.product(*choices):
        try:
            _, _, _, values = derive(seed, enumerated, combination)
        except Misfit as e:
            return str(e)
        value = values.get(observed)
        items.append((list(combination), float(value) if isinstance(value, (int, float)) else None))
    return items


# ---- the property ------------------------------------------------------------------------------------

def to_float(sample):
    return float(sample) if isinstance(sample, (int, bool)) else sample


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(attrs, st.lists(st.integers(0, 4), max_size=3), st.dictionaries(st.sampled_from(OBSERVED), samples.filter(
    lambda s: s is not None), max_size=3), st.integers(0, 9))
def test_tables_match_the_reference(product_attrs, table_attrs, seed_values, chunk_size):
    table_attrs = [i for i in table_attrs if i < len(product_attrs)]
    product_attrs = [(o, n, [(inc, to_float(s)) for inc, s in d]) for o, n, d in product_attrs]
    seed_values = {k: ExternalObject(*v) if isinstance(v, tuple) else to_float(v) for k, v in seed_values.items()}
    seed = (datetime(2024, 2, 1), 2.0, datetime(2024, 2, 2), seed_values)
    spec = TableSpec()
    for name in OBSERVED:
        program = Program()
        program.add_getattr_procedure(0, name)
        spec.add_product(program, product_attrs, table_attrs, [])
    seed_demand = UnitaryDemand(*seed)
    for product, name in enumerate(OBSERVED):
        expected = reference_table(product_attrs, table_attrs, seed, name)
        if isinstance(expected, str):
            try:
                spec.generate_table(product, seed_demand)
                raise AssertionError("no error")
            except ValueError as e:
                assert str(e) == expected
            continue
        assert spec.generate_table(product, seed_demand) == expected
        got = [item for indices, prices in spec.iter_table_chunks(product, seed_demand, chunk_size)
               for item in zip(indices, prices)]
        assert got == expected

"""The README's code runs as written: the tour's blocks in order in one process, the Dask example as a script
of its own on a local cluster of worker processes."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

from quorrindel._lowlevel import UnitaryDemand
from test_table_property import derive  # the reference derivation of a row's demand

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), re.MULTILINE | re.DOTALL)
DISTRIBUTED = [block for block in BLOCKS if "LocalCluster" in block]
TOUR = [block for block in BLOCKS if block not in DISTRIBUTED]


def run_script(path, code):
    path.write_text(code, encoding="utf-8")
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, str(path)], capture_output=True, text=True, env=environment,
                          cwd=path.parent, timeout=300)


def test_the_readme_has_a_tour_and_a_distributed_example():
    assert len(TOUR) >= 4 and len(DISTRIBUTED) == 1


def test_the_tour_runs_as_written(tmp_path):
    result = run_script(tmp_path / "tour.py", "\n".join(TOUR))
    assert result.returncode == 0, result.stderr


def test_the_tour_tables_price_each_row_as_execute_prices_its_order():
    tour = {}
    exec(compile("\n".join(TOUR), "README.md", "exec"), tour)
    spec, paper, day = tour["spec"], tour["paper"], tour["day"]
    seed_parts = (day, 1.0, day, {})
    assert spec.product_count() == 2
    for product in range(spec.product_count()):
        attrs, table_attrs, _ = spec.product_spec(product)
        assert table_attrs == [] and ("request", "quantity") in [(owner, name) for owner, name, _ in attrs]
        table = spec.generate_table(product, UnitaryDemand(*seed_parts))
        orders = [UnitaryDemand(*derive(seed_parts, attrs, indices)) for indices, _ in table]
        assert [price for _, price in table] == paper.execute_many(orders, None)
        assert len({price for _, price in table}) > 2  # both grades and several quantity tiers


def test_the_distributed_example_runs_on_a_local_cluster_of_processes(tmp_path):
    pytest.importorskip("distributed")
    result = run_script(tmp_path / "distributed_tables.py", DISTRIBUTED[0])
    assert result.returncode == 0, result.stderr

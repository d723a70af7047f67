"""The typing stub accepts what the module accepts and refuses what it refuses (stubtest, run by `make test`,
checks its names and parameters against the built module; this checks its types where they matter)."""

import pathlib
import textwrap

import pytest

api = pytest.importorskip("mypy.api")

STUB_ROOT = pathlib.Path(__file__).resolve().parents[2] / "python"


def type_errors(tmp_path, code):
    path = tmp_path / "snippet.py"
    path.write_text(textwrap.dedent(code), encoding="utf-8")
    out, _, _ = api.run([str(path), "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                         "--python-version", "3.11", "--config-file", "", "--no-error-summary"])
    return [line.split(": error: ")[1] for line in out.splitlines() if ": error: " in line]


@pytest.fixture
def mypy_path(monkeypatch):
    monkeypatch.setenv("MYPYPATH", str(STUB_ROOT))


def test_the_stub_types_a_typical_use(tmp_path, mypy_path):
    assert type_errors(tmp_path, """
        from datetime import datetime
        from quorrindel._lowlevel import MatrixProcedure, MatrixRow, Program, TableSpec, UnitaryDemand

        row = MatrixRow()
        row.add_condition_attr_is("grade", "recycled")
        matrix = MatrixProcedure()
        matrix.add_row(row, "0.04")
        program = Program()
        program.add_matrix_procedure(0, matrix)
        program.add_setenv_procedure(1, {"rate": 2}, 0)
        program.add_branching_procedure_with_quantity_pred(2, [(None, 500.0, 1)], None, False)
        day = datetime(2025, 1, 1)
        demand = UnitaryDemand(day, 1.0, day, {"sheets": 100.0, "owner": ("res.partner", 7)})
        price: float | str = program.execute(demand, "no price")
        prices: list[float | None] = program.execute_many([demand], None)
        spec = TableSpec()
        spec.add_product(program, [("commodity", "sheets", [(True, 1.0), (False, None)])], [], [])
        for indices, chunk in spec.iter_table_chunks(0, demand, 10):
            total: float = sum(p for p in chunk if p is not None)
        """) == []


@pytest.mark.parametrize("call", [
    # Only a dict converts, not any mapping.
    'program.add_setenv_procedure(1, MappingProxyType({"rate": 2.0}), 0)',
    'UnitaryDemand(day, 1.0, day, MappingProxyType({"a": 1.0}))',
    # Positional-only.
    "program.add_branching_procedure_with_quantity_pred(index=2, branches=[], otherwise_procedure=None, backtrack=False)",
    # Not a module attribute.
    "from quorrindel._lowlevel import TableChunkGenerator",
    # A price is a float or the caller's own undefined object.
    'text: str = program.execute(UnitaryDemand.default(), "none")',
])
def test_the_stub_refuses_what_the_module_refuses(tmp_path, mypy_path, call):
    errors = type_errors(tmp_path, f"""
        from datetime import datetime
        from types import MappingProxyType
        from quorrindel._lowlevel import Program, UnitaryDemand

        program = Program()
        day = datetime(2025, 1, 1)
        {call}
        """)
    assert errors

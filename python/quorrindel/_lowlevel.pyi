"""Native runtime that computes price tables fast."""

import datetime
from typing import Any, List, Mapping, Optional, Sequence, Tuple, Union, final

__all__: list[str]

_TypedValue = Union[float, int, str, datetime.timedelta, datetime.datetime, "ExternalObject", tuple[str, int]]

ProcedureIndex = int
AttrId = str
CustomValue = _TypedValue

@final
class Program:
    """A representation of a pricing program."""
    def __init__(self, capacity: Optional[int] = None) -> None: ...
    @property
    def procedure_index(self) -> int: ...
    def copy(self) -> "Program": ...
    def add_identity_procedure(self, index: ProcedureIndex, proc: ProcedureIndex) -> None: ...
    def add_undefined_procedure(self, index: int, title: Optional[str]) -> None: ...
    def add_constant_procedure(self, index: int, value: float) -> None: ...
    def add_getattr_procedure(self, index: int, attr: str) -> None: ...
    def add_varname_procedure(self, index: ProcedureIndex, varname: str, default: float) -> None: ...
    def add_formula_procedure(self, index: ProcedureIndex, code: str, procedures: List[ProcedureIndex]) -> None: ...
    def add_ceil_procedure(self, index: ProcedureIndex, proc: ProcedureIndex) -> None: ...
    def add_floor_procedure(self, index: ProcedureIndex, proc: ProcedureIndex) -> None: ...
    def add_round_procedure(self, index: ProcedureIndex, digits: int, method: str, proc: ProcedureIndex) -> None: ...
    def add_setenv_procedure(self, index: ProcedureIndex, environment: Mapping[str, float], proc: ProcedureIndex) -> None: ...
    def add_setfallback_procedure(self, index: ProcedureIndex, environment: Mapping[str, float], proc: ProcedureIndex) -> None: ...
    def add_branching_procedure_with_validity_pred(
        self,
        index: ProcedureIndex,
        branches: Sequence[Tuple[Optional[datetime.datetime], Optional[datetime.datetime], ProcedureIndex]],
        otherwise_procedure: Optional[ProcedureIndex],
        backtrack: bool,
        /,
    ) -> None: ...
    def add_branching_procedure_with_execution_pred(
        self,
        index: ProcedureIndex,
        branches: Sequence[Tuple[Optional[datetime.datetime], Optional[datetime.datetime], ProcedureIndex]],
        otherwise_procedure: Optional[ProcedureIndex],
        backtrack: bool,
        /,
    ) -> None: ...
    def add_branching_procedure_with_quantity_pred(
        self,
        index: ProcedureIndex,
        branches: Sequence[Tuple[Optional[float], Optional[float], ProcedureIndex]],
        otherwise_procedure: Optional[ProcedureIndex],
        backtrack: bool,
        /,
    ) -> None: ...
    def add_branching_procedure_with_match_attr_pred(
        self,
        index: ProcedureIndex,
        branches: Sequence[Tuple[AttrId, CustomValue, ProcedureIndex]],
        otherwise_procedure: Optional[ProcedureIndex],
        backtrack: bool,
        /,
    ) -> None: ...
    def add_branching_procedure_with_attr_in_range_pred(
        self,
        index: ProcedureIndex,
        branches: Sequence[Tuple[AttrId, Optional[CustomValue], Optional[CustomValue], ProcedureIndex]],
        otherwise_procedure: Optional[ProcedureIndex],
        backtrack: bool,
        /,
    ) -> None: ...
    def add_matrix_procedure(self, index: ProcedureIndex, matrix: MatrixProcedure) -> None:
        """Add a matrix procedure to the program."""
    def execute(self, demand: UnitaryDemand, undefined: Any) -> Any:
        """Execute the program on a given unitary demand."""
    def execute_many(self, demands: Sequence[UnitaryDemand], undefined: Any) -> list[Any]: ...

@final
class NullDemand:
    """The null demand.

    This demand doesn't implement any of the replace methods.  It mostly
    serves to test procedures which are invariant to the demand."""

    def __init__(self) -> None: ...

class ExternalObject:
    """External objects represent values that live in an external namespace, such as the
    model namespace of an outside application.

    Their identifiers are unsigned 64-bit integers."""

    def __init__(self, name: str, id: int) -> None: ...
    @classmethod
    def from_tuple(cls, ob: Any) -> ExternalObject:
        """Create an external object from a tuple of `(name, id)`."""
    @classmethod
    def from_reference_string(cls, ob: Any) -> ExternalObject:
        """Create an external object from a string with format `(name, id)` -- the
        parenthesis are optional, but they MUST match if present."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class PriceWrapper:
    """Marks the cells that represent prices in a price table.

    This is the standard wrapper for the price class of the package's table generation: the
    cells that hold a price are wrapped in it, so that consumers can tell them from attribute
    values with an instance check against `PriceWrapper`. The wrapped value is a float price
    or the package's `Undefined` sentinel.

    .. versionadded:: 0.50.0"""

    def __init__(self, value: Any) -> None: ...
    @property
    def value(self) -> Any:
        """The wrapped price (a float) or the `Undefined` sentinel."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class UnitaryDemand:
    def __init__(
        self,
        date: datetime.datetime,
        quantity: float,
        start_date: datetime.datetime,
        attrs: dict[str, _TypedValue],
    ) -> None: ...
    @classmethod
    def default(cls) -> UnitaryDemand: ...
    def attr(self, attr: str) -> Union[float, str, datetime.timedelta, datetime.datetime, ExternalObject, None]: ...
    def replace_attr(self, attr: str, value: _TypedValue) -> UnitaryDemand: ...
    @property
    def date(self) -> datetime.datetime: ...

@final
class MatrixProcedure:
    """A procedure which computes prices based on a matrix.

    Each row has many conditions, variables, defaults and a result.  All the
    conditions must match in order to get the result.  The first row for which
    the demand matches all conditions returns.

    If no row matches, signal a backtrack or return Undefined."""

    def __init__(self) -> None: ...
    def add_row(self, row: MatrixRow, code: Union[int, float, str]) -> None:
        """Add a row to the matrix."""

@final
class MatrixRow:
    """The row of conditions, variables and defaults."""

    def __init__(self) -> None: ...
    def add_condition_demand_date_in_range(self, start: datetime.datetime, end: datetime.datetime) -> None: ...
    def add_condition_demand_date_is(self, date: datetime.datetime) -> None: ...
    def add_condition_start_date_in_range(self, start: datetime.datetime, end: datetime.datetime) -> None: ...
    def add_condition_start_date_is(self, date: datetime.datetime) -> None: ...
    def add_condition_quantity_in_range(self, min: float, max: float) -> None: ...
    def add_condition_quantity_is(self, quantity: float) -> None: ...
    def add_condition_attr_in_range(self, attr: str, lower: _TypedValue, upper: _TypedValue) -> None: ...
    def add_condition_attr_is(self, attr: str, value: _TypedValue) -> None: ...
    def add_variable(self, variable: str, value: float) -> None: ...
    def add_default(self, variable: str, value: float) -> None: ...

_DomainSpec = tuple[bool, Optional[_TypedValue]]
_AttrSpec = tuple[str, str, Sequence[_DomainSpec]]
_ColumnSpec = tuple[Sequence[int], bool, bool]

@final
class TableSpec:
    """The table-generation input: one product specification per product."""
    def __init__(self) -> None: ...
    def add_product(
        self, program: Program, attrs: Sequence[_AttrSpec], table_attrs: Sequence[int], columns: Sequence[_ColumnSpec]
    ) -> None:
        """Add a product to the specification."""
    def product_count(self) -> int:
        """The number of products in the specification."""
    def generate_table(self, product: int, seed: UnitaryDemand) -> list[tuple[list[int], Optional[float]]]:
        """Generate the demands of one product's table and resolve their prices."""
    def iter_table_chunks(self, product: int, seed: UnitaryDemand, chunk_size: int) -> TableChunkGenerator:
        """Create a chunk-wise generator over one product's table demands."""
    def product_spec(
        self, index: int
    ) -> tuple[list[tuple[str, str, list[tuple[bool, Any]]]], list[int], list[tuple[list[int], bool, bool]]]:
        """Read back a product's specification."""

@final
class TableChunkGenerator:
    """A chunk-wise generator of resolved table demands (not a module attribute; made by
    `TableSpec.iter_table_chunks`)."""
    def __iter__(self) -> TableChunkGenerator: ...
    def __next__(self) -> tuple[list[list[int]], list[Optional[float]]]: ...

def float_round(value: float, precision_digits: int, rounding_method: str) -> float:
    """Rounds the 'value' with as many precision digits (after the decimal point)
    using a rounding method (one of "UP", "DOWN", "HALF-UP")."""

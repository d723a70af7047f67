"""Native runtime that computes price tables fast."""

import datetime
from collections.abc import Sequence
from typing import Any, Optional, TypeVar, Union, final

from typing_extensions import Self, disjoint_base

__all__ = [
    "Program",
    "NullDemand",
    "ExternalObject",
    "PriceWrapper",
    "UnitaryDemand",
    "MatrixProcedure",
    "MatrixRow",
    "TableSpec",
    "float_round",
]

# What converts to a typed value (a demand attribute, a condition, a domain sample): a number, a
# str, a duration, a date-time without time zone, an external object or its (name, id) tuple.
_TypedValue = Union[float, str, datetime.timedelta, datetime.datetime, "ExternalObject", tuple[str, int]]
# What a typed value reads back as: numbers are floats, (name, id) tuples external objects.
_TypedValueOut = Union[float, str, datetime.timedelta, datetime.datetime, "ExternalObject"]

# A procedure index: an unsigned machine word chosen by the caller.
_ProcedureIndex = int
# The caller's object for "no price", handed back unchanged.
_Undefined = TypeVar("_Undefined")

@final
class Program:
    """A representation of a pricing program."""

    def __new__(cls, capacity: Optional[int] = None) -> Self: ...
    @property
    def procedure_index(self) -> _ProcedureIndex: ...
    def copy(self) -> Program: ...
    def add_identity_procedure(self, index: _ProcedureIndex, proc: _ProcedureIndex) -> None: ...
    def add_undefined_procedure(self, index: _ProcedureIndex, title: Optional[str]) -> None: ...
    def add_constant_procedure(self, index: _ProcedureIndex, value: float) -> None: ...
    def add_getattr_procedure(self, index: _ProcedureIndex, attr: str) -> None: ...
    def add_varname_procedure(self, index: _ProcedureIndex, varname: str, default: float) -> None: ...
    def add_formula_procedure(
        self, index: _ProcedureIndex, code: str, procedures: Sequence[_ProcedureIndex]
    ) -> None: ...
    def add_ceil_procedure(self, index: _ProcedureIndex, proc: _ProcedureIndex) -> None: ...
    def add_floor_procedure(self, index: _ProcedureIndex, proc: _ProcedureIndex) -> None: ...
    def add_round_procedure(self, index: _ProcedureIndex, digits: int, method: str, proc: _ProcedureIndex) -> None: ...
    # Only a dict (or a dict subclass) converts, not any mapping.
    def add_setenv_procedure(
        self, index: _ProcedureIndex, environment: dict[str, float], proc: _ProcedureIndex
    ) -> None: ...
    def add_setfallback_procedure(
        self, index: _ProcedureIndex, environment: dict[str, float], proc: _ProcedureIndex
    ) -> None: ...
    def add_branching_procedure_with_validity_pred(
        self,
        index: _ProcedureIndex,
        branches: Sequence[tuple[Optional[datetime.datetime], Optional[datetime.datetime], _ProcedureIndex]],
        otherwise_procedure: Optional[_ProcedureIndex],
        backtrack: bool,
        /,
    ) -> None: ...
    def add_branching_procedure_with_execution_pred(
        self,
        index: _ProcedureIndex,
        branches: Sequence[tuple[Optional[datetime.datetime], Optional[datetime.datetime], _ProcedureIndex]],
        otherwise_procedure: Optional[_ProcedureIndex],
        backtrack: bool,
        /,
    ) -> None: ...
    def add_branching_procedure_with_quantity_pred(
        self,
        index: _ProcedureIndex,
        branches: Sequence[tuple[Optional[float], Optional[float], _ProcedureIndex]],
        otherwise_procedure: Optional[_ProcedureIndex],
        backtrack: bool,
        /,
    ) -> None: ...
    def add_branching_procedure_with_match_attr_pred(
        self,
        index: _ProcedureIndex,
        branches: Sequence[tuple[str, _TypedValue, _ProcedureIndex]],
        otherwise_procedure: Optional[_ProcedureIndex],
        backtrack: bool,
        /,
    ) -> None: ...
    def add_branching_procedure_with_attr_in_range_pred(
        self,
        index: _ProcedureIndex,
        branches: Sequence[tuple[str, Optional[_TypedValue], Optional[_TypedValue], _ProcedureIndex]],
        otherwise_procedure: Optional[_ProcedureIndex],
        backtrack: bool,
        /,
    ) -> None: ...
    def add_matrix_procedure(self, index: _ProcedureIndex, matrix: MatrixProcedure) -> None:
        """Add a matrix procedure to the program."""
    def execute(self, demand: UnitaryDemand, undefined: _Undefined) -> Union[float, _Undefined]:
        """Execute the program on a given unitary demand."""
    def execute_many(
        self, demands: Sequence[UnitaryDemand], undefined: _Undefined
    ) -> list[Union[float, _Undefined]]: ...

@final
class NullDemand:
    """The null demand.

    This demand doesn't implement any of the replace methods.  It mostly
    serves to test procedures which are invariant to the demand."""

    def __new__(cls) -> Self: ...

@disjoint_base
class ExternalObject:
    """External objects represent values that live in an external namespace, such as the
    model namespace of an outside application.

    Their identifiers are unsigned 64-bit integers."""

    def __new__(cls, name: str, id: int) -> Self: ...
    @classmethod
    def from_tuple(cls, ob: tuple[str, int]) -> ExternalObject:
        """Create an external object from a tuple of `(name, id)`."""
    @classmethod
    def from_reference_string(cls, ob: str) -> ExternalObject:
        """Create an external object from a string with format `(name, id)` -- the
        parenthesis are optional, but they MUST match if present."""
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class PriceWrapper:
    """Marks the cells that represent prices in a price table.

    This is the standard wrapper for the price class of the package's table generation: the
    cells that hold a price are wrapped in it, so that consumers can tell them from attribute
    values with an instance check against `PriceWrapper`. The wrapped value is a float price
    or the package's `Undefined` sentinel.

    .. versionadded:: 0.50.0"""

    def __new__(cls, value: Any) -> Self: ...
    @property
    def value(self) -> Any:
        """The wrapped price (a float) or the `Undefined` sentinel."""
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    __hash__: None  # type: ignore[assignment]

@final
class UnitaryDemand:
    # Only a dict (or a dict subclass) of attributes converts, not any mapping.
    def __new__(
        cls,
        date: datetime.datetime,
        quantity: float,
        start_date: datetime.datetime,
        attrs: dict[str, _TypedValue],
    ) -> Self: ...
    @classmethod
    def default(cls) -> UnitaryDemand: ...
    def attr(self, attr: str) -> Optional[_TypedValueOut]: ...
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

    def __new__(cls) -> Self: ...
    def add_row(self, row: MatrixRow, code: Union[float, str]) -> None:
        """Add a row to the matrix."""

@final
class MatrixRow:
    """The row of conditions, variables and defaults."""

    def __new__(cls) -> Self: ...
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

# A product's attribute: (owner, name, domain); a domain sample is (included, value or None).
_DomainSample = tuple[bool, Optional[_TypedValue]]
_AttrSpec = tuple[str, str, Sequence[_DomainSample]]
# A column: (attribute positions, flag, flag).
_ColumnSpec = tuple[Sequence[int], bool, bool]

@final
class TableSpec:
    """The table-generation input: one product specification per product."""

    def __new__(cls) -> Self: ...
    def add_product(
        self,
        program: Program,
        attrs: Sequence[_AttrSpec],
        table_attrs: Sequence[int],
        columns: Sequence[_ColumnSpec],
    ) -> None:
        """Add a product to this table spec."""
    def product_count(self) -> int:
        """The number of products in this table spec."""
    def generate_table(self, product: int, seed: UnitaryDemand) -> list[tuple[list[int], Optional[float]]]:
        """Generate the demands of one product's table and resolve their prices."""
    def iter_table_chunks(self, product: int, seed: UnitaryDemand, chunk_size: int) -> _TableChunkGenerator:
        """Create a chunk-wise generator over one product's table demands."""
    def product_spec(
        self, index: int
    ) -> tuple[
        list[tuple[str, str, list[tuple[bool, Optional[_TypedValueOut]]]]],
        list[int],
        list[tuple[list[int], bool, bool]],
    ]:
        """Read back a product's specification."""

# The class `TableChunkGenerator` of the module, which is not a module attribute: only
# `TableSpec.iter_table_chunks` makes its instances. Each step yields the domain indices of up to
# `chunk_size` table rows and their prices (None where there is none).
@final
class _TableChunkGenerator:
    def __iter__(self) -> Self: ...
    def __next__(self) -> tuple[list[list[int]], list[Optional[float]]]: ...

def float_round(value: float, precision_digits: int, rounding_method: str) -> float:
    """Rounds the 'value' with as many precision digits (after the decimal point)
    using a rounding method (one of "UP", "DOWN", "HALF-UP")."""

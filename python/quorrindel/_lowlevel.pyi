"""Native runtime that computes price tables fast."""

__all__: list[str]

def float_round(value: float, precision_digits: int, rounding_method: str) -> float:
    """Rounds the 'value' with as many precision digits (after the decimal point)
    using a rounding method (one of "UP", "DOWN", "HALF-UP")."""

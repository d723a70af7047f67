"""Rounds a few prices in decimal arithmetic."""

from quorrindel._lowlevel import float_round

for price in (2.675, 1.005, 19.999, 0.125):
    print(f"{price!r:>8} -> HALF-UP {float_round(price, 2, 'HALF-UP')!r:>6}"
          f"  UP {float_round(price, 2, 'UP')!r:>6}  DOWN {float_round(price, 2, 'DOWN')!r:>6}")

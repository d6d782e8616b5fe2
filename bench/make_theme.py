#!/usr/bin/env python3
"""Writes a deterministic benchmark theme.

    make_theme.py DIR typical   300 files shaped like a real theme (Liquid, JSON, assets; 1-100 KB)
    make_theme.py DIR small     1,000 small Liquid snippets (200-1,000 bytes)
    make_theme.py DIR bulk      300 files, about 15 MB: the typical text files and 96 larger assets
"""

import random
import sys
from pathlib import Path


def laid_out(layout, rng):
    """(path, size) for each (folder, count, suffix, smallest, largest) row, sizes drawn in order."""
    for folder, count, suffix, low, high in layout:
        for index in range(count):
            yield f"{folder}/{folder[:-1]}-{index:03}{suffix}", rng.randint(low, high)


def typical(rng):
    layout = [("layout", 4, ".liquid", 2_000, 12_000), ("templates", 26, ".json", 500, 4_000),
              ("sections", 90, ".liquid", 1_500, 20_000), ("snippets", 90, ".liquid", 500, 8_000),
              ("locales", 20, ".json", 3_000, 30_000), ("config", 2, ".json", 5_000, 40_000),
              ("assets", 68, ".css", 4_000, 100_000)]
    yield from laid_out(layout, rng)


def bulk(rng):
    layout = [("layout", 4, ".liquid", 2_000, 12_000), ("templates", 26, ".json", 500, 4_000),
              ("sections", 70, ".liquid", 1_500, 20_000), ("snippets", 82, ".liquid", 500, 8_000),
              ("locales", 20, ".json", 3_000, 30_000), ("config", 2, ".json", 5_000, 40_000),
              ("assets", 96, ".css", 40_000, 250_000)]
    yield from laid_out(layout, rng)


def small(rng):
    for index in range(1000):
        yield f"snippets/part-{index:04}.liquid", rng.randint(200, 1_000)


def main():
    root, kind = Path(sys.argv[1]), sys.argv[2]
    rng = random.Random(42)
    alphabet = b"abcdefghijklmnopqrstuvwxyz {}<>%-_\n"
    # Each random byte picks a letter of the alphabet, as rng.choice would, only faster.
    table = bytes(alphabet[i % len(alphabet)] for i in range(256))
    for path, size in {"typical": typical, "small": small, "bulk": bulk}[kind](rng):
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        if kind == "bulk":
            target.write_bytes(rng.randbytes(size).translate(table))
        else:
            target.write_bytes(bytes(rng.choice(alphabet) for _ in range(size)))


if __name__ == "__main__":
    main()

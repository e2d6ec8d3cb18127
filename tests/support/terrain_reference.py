#!/usr/bin/python3
"""Terrain grid reference: the game's generator, the weighted tile choice, the quarter masks and the grid build,
written out plainly. Reads a stage description as JSON on standard input:
  {"seed": int, "base": int, "grid": [[cell, ...], ...],
   "layers": [{"categories": [c per frame], "weights": [w per frame]}, ...]}
and prints the terrain grid, one row per line, cells as signed 32-bit decimals separated by spaces. The last line
is "left-out <n>": the number of picks whose frame did not fit a reference (frame above 30)."""
import json
import sys

MASK = (1 << 48) - 1
MASK_TABLE = [(-1, 0), (5, 0), (5, 2), (2, 0), (5, 1), (3, 0), (4, 2), (1, 0),
              (5, 3), (4, 0), (3, 2), (1, 2), (2, 1), (1, 1), (1, 3), (0, 0)]
STAMP = [[1, 3, 2], [5, 15, 10], [4, 12, 8]]


def int32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


class Random48:
    def __init__(self, seed):
        self.state = (seed ^ 0x5DEECE66D) & MASK

    def next(self, bits):
        self.state = (self.state * 0x5DEECE66D + 0xB) & MASK
        return int32(self.state >> (48 - bits))

    def next_int_below(self, n):
        if n <= 0:
            raise ValueError("n must be positive")
        if n & -n == n:
            return int32((n * self.next(31)) >> 31)
        while True:
            bits = self.next(31)
            val = bits % n
            if int32(bits - val + (n - 1)) >= 0:
                return val


def pick_variant(rng, layer, category):
    if category == -1:
        return -1
    lists = [[f for f, c in enumerate(layer["categories"]) if c == k] for k in range(6)]
    frames = lists[category] or lists[0]
    total = sum(layer["weights"][f] for f in frames)
    if total == 0:
        return -1
    r = rng.next_int_below(total)
    for f in frames:
        r -= layer["weights"][f]
        if r < 1:
            return f
    return -1


def quarter_masks(grid, v):
    rows, cols = len(grid), len(grid[0])
    masks = [[0] * (cols + 2) for _ in range(rows + 2)]
    for i in range(rows):
        for j in range(cols):
            if grid[i][j] == v:
                for a in range(3):
                    for b in range(3):
                        masks[i + a][j + b] |= STAMP[a][b]
    return masks


def reference(layer, frame, transform):
    return (frame + 1) | transform << 5 | layer << 7


def stack(a, r):
    u = a & 0xFFFFFFFF
    if u >> 22 == 0:
        return int32(r << 22)
    if u & 0x3FF800:
        return int32((u & 0xFFFFF800) | (r & 0x7FF))
    return int32((u & 0xFFC00000) | (r & 0x7FF) << 11)


def build(desc):
    grid, seed, base, layers = desc["grid"], desc["seed"], desc["base"], desc["layers"]
    rows, cols = len(grid), len(grid[0])
    out = [[0] * cols for _ in range(rows)]
    left_out = 0
    if base != -1:
        rng = Random48(seed)
        for i in range(rows):
            for j in range(cols):
                frame = pick_variant(rng, layers[base], MASK_TABLE[15][0])
                if frame == -1:
                    continue
                if frame > 30:
                    left_out += 1
                    continue
                out[i][j] = int32(reference(base, frame, 0) << 22)
    for v, layer in enumerate(layers):
        if v == base:
            continue
        rng = Random48(seed)
        masks = quarter_masks(grid, v)
        for i in range(rows):
            for j in range(cols):
                m = masks[i + 1][j + 1]
                category, transform = MASK_TABLE[m]
                frame = pick_variant(rng, layer, category)
                if frame == -1:
                    continue
                if frame > 30:
                    left_out += 1
                    continue
                r = reference(v, frame, transform)
                out[i][j] = int32(r << 22) if m == 15 else stack(out[i][j], r)
    return out, left_out


def main():
    grid, left_out = build(json.load(sys.stdin))
    for row in grid:
        print(" ".join(str(c) for c in row))
    print("left-out", left_out)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks that every component includes only itself and the components beneath it.

Usage: check_layers.py ROOT LAYERS, where each line of LAYERS is "name folder dependency...", as CMake writes it.
A layer may lie in a folder of another: its files are then its own, and the outer layer keeps the rest.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)

# Vocabulary types without state or dependencies, which even the lowest layer and the simulator use.
VOCABULARY = {f"cutils/{name}.h" for name in ("assert", "bit_field", "bits", "flags", "result", "scope_guard")}


def reachable(name, dependencies):
    seen, pending = set(), [name]
    while pending:
        if (current := pending.pop()) not in seen:
            seen.add(current)
            pending += dependencies.get(current, [])
    return seen


def main(root, layers):
    rows = [line.split() for line in layers.read_text().splitlines()]
    owners = {root / folder: name for name, folder, *_ in rows}
    dependencies = {name: beneath for name, _, *beneath in rows}

    def owner(path):
        return next((owners[folder] for folder in path.parents if folder in owners), None)

    faults = []
    for folder, name in owners.items():
        allowed = reachable(name, dependencies) | {None}
        for source in folder.rglob("*"):
            if source.suffix not in (".h", ".cpp") or "tests" in source.relative_to(root).parts:
                continue
            if owner(source) != name:
                continue
            for header in set(INCLUDE.findall(source.read_text())) - VOCABULARY:
                used = owner(root / "driver/product" / header) or owner(root / header)
                if used not in allowed:
                    faults.append(f"{source.relative_to(root)}: {header} belongs to {used}, which is not beneath {name}")
    print("\n".join(sorted(faults)) or f"{len(rows)} components keep to their layers")
    return bool(faults)


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1]), Path(sys.argv[2])))

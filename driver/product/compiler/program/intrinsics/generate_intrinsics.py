#!/usr/bin/env python3
"""Generates the enumeration and the C++ table of the GPU's intrinsics.

usage: generate_intrinsics.py intrinsics.txt OUTPUT_DIRECTORY
"""

import dataclasses
import pathlib
import re
import sys

BANNER = "// Generated from intrinsics.txt. Do not edit.\n"
ROW = re.compile(r"(\d+) (\w+) +([\w,]+)\((.*)\) +([a-z +]+?) : (.*)")
THREE_LANE_ROW = re.compile(r"(\d+) (\w+) = (\w+)")


@dataclasses.dataclass
class Operand:
    type: str
    name: str

    @property
    def is_constant(self):
        return self.name.startswith("#")

    @property
    def is_resource(self):
        return self.name.startswith("@")


@dataclasses.dataclass
class Intrinsic:
    number: int
    name: str
    results: list
    operands: list
    variadic: bool
    effects: list
    meaning: str
    three_lanes_of: str = "None"

    def signature(self):
        operands = [f"{operand.type} {operand.name.lstrip('#@')}" for operand in self.operands]
        return f"{','.join(self.results) or 'void'}({', '.join(operands + ['...'] * self.variadic)})"


def parse_row(match):
    number, name, results, operands, effects, meaning = match.groups()
    words = [word for word in operands.split(", ") if word]
    return Intrinsic(int(number), name, [result for result in results.split(",") if result != "void"],
                     [Operand(*word.split()) for word in words if word != "..."], "..." in words, effects.split(),
                     meaning)


def three_lane_form(number, name, base):
    def widen(type_name):
        return type_name.replace("v3", "v4")

    return dataclasses.replace(base, number=number, name=name, results=[widen(result) for result in base.results],
                               operands=[Operand(widen(operand.type), operand.name) for operand in base.operands],
                               meaning=f"{base.name} on three of four lanes", three_lanes_of=base.name)


def parse(path):
    intrinsics = {}
    for line in path.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        if match := THREE_LANE_ROW.fullmatch(line):
            intrinsic = three_lane_form(int(match[1]), match[2], intrinsics[match[3]])
        elif match := ROW.fullmatch(line):
            intrinsic = parse_row(match)
        else:
            sys.exit(f"{path}: cannot read '{line}'")
        if any(intrinsic.name == other.name or intrinsic.number == other.number for other in intrinsics.values()):
            sys.exit(f"{path}: '{line}' repeats a name or a number")
        intrinsics[intrinsic.name] = intrinsic
    return sorted(intrinsics.values(), key=lambda intrinsic: intrinsic.number)


def enumeration(intrinsics):
    return BANNER + "".join(f"{i.name} = {i.number},  // {i.signature()}: {i.meaning}\n" for i in intrinsics)


def table(intrinsics):
    def types(names):
        return "{" + ", ".join(f"TypeCode::{name.capitalize()}" for name in names) + "}"

    def mask(intrinsic, test):
        return sum(1 << position for position, operand in enumerate(intrinsic.operands) if test(operand))

    def flag(value):
        return "true" if value else "false"

    rows = []
    for i in intrinsics:
        rows.append(f'{{VestrelIntrinsic::{i.name}, VestrelIntrinsic::{i.three_lanes_of}, "{i.name}", '
                    f"IntrinsicEffect::{i.effects[0].capitalize()}, {flag('+warp' in i.effects)}, "
                    f"{flag('+varies' in i.effects)}, {flag('+active' in i.effects)}, {flag(i.variadic)}, "
                    f"{mask(i, lambda operand: operand.is_constant)}, {mask(i, lambda operand: operand.is_resource)}, "
                    f"{types(i.results)}, {types(operand.type for operand in i.operands)}}},\n")
    return BANNER + "".join(rows)


def main():
    intrinsics = parse(pathlib.Path(sys.argv[1]))
    directory = pathlib.Path(sys.argv[2])
    directory.mkdir(parents=True, exist_ok=True)
    for name, make in (("intrinsic_names.inc", enumeration), ("intrinsic_table.inc", table)):
        (directory / name).write_text(make(intrinsics))


main()

#!/usr/bin/env python3
"""Writes the exported GL functions and the declarations of their bodies.

usage: generate_entries.py ENTRY_TABLE GL_XML OUTPUT_DIRECTORY
"""

import dataclasses
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

BANNER = "// Generated from entries.txt by generate_entries.py.\n"
API_CLASSES = {"none": "None", "both": "Both", "es1": "Gles1", "es2": "Gles2"}


@dataclasses.dataclass
class Entry:
    name: str
    number: int
    api_class: str
    options: dict
    result: str = ""
    parameters: tuple = ()  # Pairs of declaration and name.

    @property
    def body(self):
        """glTexStorage2DMultisampleOES => gles_tex_storage2d_multisample; glFogxOES => gles1_fogx"""
        words = re.sub(r"(?<=[a-z])(?=[A-Z])|(?<=.)(?=[A-Z][a-z])", "_", self.stem)
        return self.options.get("body", ("gles1_" if self.api_class == "es1" else "gles_") + words.lower())

    @property
    def stem(self):
        return re.sub(r"(EXT|OES|KHR)$", "", self.name.removeprefix("gl"))

    @property
    def declarations(self):
        return [declaration for declaration, _ in self.parameters]

    @property
    def arguments(self):
        return [name for _, name in self.parameters]


def read_entries(table, registry):
    rows = [line.split() for line in table.read_text().splitlines() if line and not line.startswith("#")]
    entries = [Entry(name, number, api_class, dict(option.split("=") for option in options))
               for number, (name, api_class, *options) in enumerate(rows, start=1)]
    if [entry.name for entry in entries] != sorted({entry.name for entry in entries}):
        sys.exit(f"{table}: the names must be unique and in byte order")

    commands = {command.findtext("proto/name"): command
                for command in ElementTree.parse(registry).iterfind("commands/command")}
    later_bodies = {entry.stem: entry.body for entry in entries if entry.api_class != "es1"}
    for entry in entries:
        if entry.api_class == "es1" and entry.stem in later_bodies:
            entry.options["body"] = later_bodies[entry.stem]
        command = commands[entry.name if entry.name in commands else entry.name + "OES"]
        entry.result = "".join(command.find("proto").itertext()).removesuffix(command.findtext("proto/name")).strip()
        entry.parameters = [("".join(parameter.itertext()), parameter.findtext("name"))
                            for parameter in command.iterfind("param")]
    return entries


def bodies_header(entries, for_gles1):
    """A body that only GLES 1.x entries call is declared with the GLES 1.x types."""
    later = {entry.body for entry in entries if entry.api_class != "es1"}
    bodies = {}
    for entry in entries:
        if (entry.body not in later) == for_gles1 and "operation" not in entry.options:
            parameters = ", ".join(["gles_context& ctx"] + entry.declarations)
            bodies.setdefault(entry.body, f"{entry.result} {entry.body}({parameters});\n")
    api_header = "gles/fixed_function/gles1_api.h" if for_gles1 else "gles/context/gl_api.h"
    return (f'{BANNER}#pragma once\n\n#include "{api_header}"\n\nnamespace quor {{\n\n'
            f'struct gles_context;\n\n{"".join(bodies.values())}\n}}  // namespace quor\n')


def exported_function(entry):
    operation = entry.options.get("operation")
    callee = f"ctx->operations->{operation}" if operation else entry.body
    refused = "" if entry.result == "void" else " " + entry.options.get("refused", "{}")
    on_lost = ""
    if "when_lost" in entry.options:
        on_lost = f', [&] {{ {entry.options["when_lost"]}({", ".join(entry.arguments)}); }}'
    kind = "Draw" if entry.options.get("draws") == "yes" else "Other"
    return (f'GL_APICALL {entry.result} GL_APIENTRY {entry.name}({", ".join(entry.declarations)}) {{\n'
            f"  gles_context* ctx = gles_enter<ApiClass::{API_CLASSES[entry.api_class]}, EntryKind::{kind}>"
            f"({entry.number}{on_lost});\n"
            f"  if (!ctx) return{refused};\n"
            f'  return {callee}({", ".join(["*ctx"] + entry.arguments)});\n}}\n')


def entries_source(entries):
    functions = "\n".join(exported_function(entry) for entry in entries)
    rows = "".join(f'    {{"{entry.name}", gles_proc({entry.name})}},\n' for entry in entries)
    return (f'{BANNER}#include "gles/context/entry/frame.h"\n#include "gles/fixed_function/entry_bodies_gles1.h"\n\nusing namespace quor;\n\n'
            f'extern "C" {{\n\n{functions}\n}}\n\n'
            f"static const gles_proc_record kProcTable[] = {{\n{rows}}};\n\n"
            "std::span<const gles_proc_record> quor::gles_get_proc_table() { return kProcTable; }\n")


def main():
    table, registry, output = map(pathlib.Path, sys.argv[1:])
    entries = read_entries(table, registry)
    # Each header lies in the folder of the layer whose types it declares the bodies with.
    for folder in ("context/entry", "fixed_function"):
        (output / folder).mkdir(parents=True, exist_ok=True)
    (output / "context/entry/entry_bodies.h").write_text(bodies_header(entries, for_gles1=False))
    (output / "fixed_function/entry_bodies_gles1.h").write_text(bodies_header(entries, for_gles1=True))
    (output / "context/entry/entries.cpp").write_text(entries_source(entries))


if __name__ == "__main__":
    main()

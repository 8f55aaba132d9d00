#!/usr/bin/env python3
"""Writes a table of every exported GL function: its parameters' kinds, and a call from an array of values.

usage: generate_calls.py ENTRY_TABLE GL_XML OUTPUT_FILE
"""

import pathlib
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "driver/product/gles/context/entry"))
from generate_entries import API_CLASSES, read_entries  # noqa: E402

BANNER = "// Generated from entries.txt and the GL registry by generate_calls.py.\n"

# The C type that each GL type is passed as, and the kind of value it carries.
SCALARS = {
    "GLenum": ("uint32_t", "Enum"), "GLbitfield": ("uint32_t", "Bitfield"), "GLuint": ("uint32_t", "Unsigned"),
    "GLint": ("int32_t", "Integer"), "GLsizei": ("int32_t", "Size"), "GLsizeiptr": ("int64_t", "Size"),
    "GLintptr": ("int64_t", "Integer"), "GLint64": ("int64_t", "Integer"), "GLuint64": ("uint64_t", "Unsigned"),
    "GLshort": ("int16_t", "Integer"), "GLushort": ("uint16_t", "Unsigned"), "GLbyte": ("int8_t", "Integer"),
    "GLubyte": ("uint8_t", "Unsigned"), "GLboolean": ("uint8_t", "Boolean"), "GLchar": ("char", "Integer"),
    "GLfixed": ("int32_t", "Real"), "GLclampx": ("int32_t", "Real"), "GLfloat": ("float", "Real"),
    "GLclampf": ("float", "Real"),
}
HANDLES = {"GLsync", "GLeglImageOES", "GLeglClientBufferEXT", "GLDEBUGPROC", "GLDEBUGPROCKHR"}


def parameter_kind(parameter):
    """The C type and the kind of one <param> of the registry."""
    text = "".join(parameter.itertext())
    ptype = parameter.findtext("ptype") or ""
    if "*" in text or ptype in HANDLES:
        return "const void*", "Pointer"
    c_type, kind = SCALARS[ptype]
    if ptype == "GLuint" and parameter.get("class"):
        kind = "Name"
    return c_type, kind


def row(entry, command):
    parameters = [parameter_kind(parameter) for parameter in command.iterfind("param")]
    types = ", ".join(c_type for c_type, _ in parameters)
    casts = []
    for index, (c_type, _) in enumerate(parameters):
        cast = "reinterpret_cast" if c_type == "const void*" else "static_cast"
        source = f"static_cast<uintptr_t>(values[{index}])" if cast == "reinterpret_cast" else f"values[{index}]"
        casts.append(f"{cast}<{c_type}>({source})")
    kinds = ", ".join(f"Kind::{kind}" for _, kind in parameters)
    call = (f"[](void* function, [[maybe_unused]] const Values& values) {{ "
            f"reinterpret_cast<void (*)({types})>(function)({', '.join(casts)}); }}")
    return f'    {{"{entry.name}", ApiClass::{API_CLASSES[entry.api_class]}, {{{kinds}}}, {call}}},\n'


def main():
    table, registry, output = map(pathlib.Path, sys.argv[1:])
    entries = read_entries(table, registry)
    commands = {command.findtext("proto/name"): command
                for command in ElementTree.parse(registry).iterfind("commands/command")}
    rows = "".join(row(entry, commands[entry.name if entry.name in commands else entry.name + "OES"])
                   for entry in entries)
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_text(f"{BANNER}{rows}")


if __name__ == "__main__":
    main()

"""Writes the built-in declaration tables as C++: generate_builtins.py OUTPUT

One record list for each set of names that share their overloads, one declaration callback for each name, and the
sorted name tables that the matchers search."""
import sys

from builtin_families import CONST, CONVERGENT, GENERAL, PURE, VARIADIC, WIDE, all_overloads

# The record's flag word.
VERSION_MASK = 0xFFFF
ATTRIBUTE_BITS = {CONST: 1 << 16, PURE: 1 << 17, CONVERGENT: 1 << 18, VARIADIC: 1 << 19}
COUNT_SHIFT = 20
MAX_PARAMETERS = 6  # The record's parameter slots; the flag word could count 15.

CONVERT = "convert_"
CONVERT_UCHAR = "convert_uchar"


def flag_word(record):
    word = record.version & VERSION_MASK
    for attribute in record.attributes:
        word |= ATTRIBUTE_BITS[attribute]
    return word | len(record.parameters) << COUNT_SHIFT


def quoted(text):
    return "nullptr" if text is None else f'"{text}"'


def record_row(record):
    if len(record.parameters) > MAX_PARAMETERS:
        sys.exit(f"a record has {len(record.parameters)} parameters, more than {MAX_PARAMETERS}")
    parameters = ", ".join(quoted(p) for p in record.parameters)
    return (f"    {{{quoted(record.result)}, {quoted(record.extension)}, 0x{flag_word(record):x}, "
            f"{{{parameters}}}}},\n")


def check_names(groups):
    seen = {}
    for group in groups:
        for name in group.names:
            if name in seen:
                sys.exit(f"{name} is declared twice")
            seen[name] = group


def name_table(identifier, entries):
    text = f"constexpr clcc_builtin_entry {identifier}[] = {{\n"
    for key, callback in sorted(entries):
        text += f'    {{"{key}", {callback}}},\n'
    if not entries:
        text += "    {nullptr, nullptr},\n"
    text += "};\n\n"
    size = len(entries)
    return text, f"std::span<const clcc_builtin_entry>({identifier}, {size})"


def main(output):
    groups = all_overloads()
    check_names(groups)
    out = ['#include "compiler/opencl/frontend/builtin_tables.h"\n\n', "namespace quor {\nnamespace {\n\n"]
    tables = {"general": [], "convert": [], "convert_uchar": [], "wide": []}
    for index, group in enumerate(groups):
        out.append(f"constexpr clcc_builtin_overload kList{index}[] = {{\n")
        out.extend(record_row(record) for record in group.records)
        out.append("};\n\n")
        for name in group.names:
            callback = f"declare_{name}"
            out.append(f"void {callback}(CLCC_BUILTIN_CALLBACK_PARAMETERS) {{\n")
            out.append(f'  clcc_builtin_offer("{name}", kList{index}, CLCC_BUILTIN_CALLBACK_ARGUMENTS);\n}}\n\n')
            if group.table == WIDE:
                tables["wide"].append((name, callback))
            elif name.startswith(CONVERT_UCHAR):
                tables["convert_uchar"].append((name[len(CONVERT_UCHAR):], callback))
            elif name.startswith(CONVERT):
                tables["convert"].append((name[len(CONVERT):], callback))
            else:
                assert group.table == GENERAL
                tables["general"].append((name, callback))
    spans = {}
    for key, entries in tables.items():
        text, spans[key] = name_table(f"k{key.title().replace('_', '')}Names", entries)
        out.append(text)
    out.append("}  // namespace\n\n")
    out.append("const clcc_builtin_name_tables& clcc_builtin_names() {\n")
    out.append("  static const clcc_builtin_name_tables tables{" + ", ".join(
        spans[key] for key in ("general", "convert", "convert_uchar", "wide")) + "};\n")
    out.append("  return tables;\n}\n\n}  // namespace quor\n")
    with open(output, "w", encoding="utf-8") as file:
        file.write("".join(out))


if __name__ == "__main__":
    main(sys.argv[1])

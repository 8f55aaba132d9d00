"""The OpenCL C built-in functions that the front end declares on first use, family by family.

Each family is a list of `Overloads`: the names that share one list of records, and the records. A record is
written as `record(result, parameters, version, attributes, extension)` with the type strings of the declaration
hook: "%N" an address space (1 global, 2 local, 3 constant, 4 private, 5 generic), "*" a pointer, "!C" and "!V"
const and volatile on what it points to, then a type name declared by typedef at file scope."""
from dataclasses import dataclass, field

CL11 = 110
CL12 = 120
CL20 = 200

CONST = "const"
PURE = "pure"
CONVERGENT = "convergent"
VARIADIC = "variadic"

FP16 = "cl_khr_fp16"
# Declared so that overload resolution finds it, and every call of it is an error.
INVALID = "invalid"
SUBGROUPS = "cl_khr_subgroups"

# The name tables: the general one, and the one consulted only for 64-bit devices.
GENERAL = "general"
WIDE = "64"

SCALARS = {
    "char": "__clcc_char",
    "uchar": "uchar",
    "short": "__clcc_short",
    "ushort": "ushort",
    "int": "__clcc_int",
    "uint": "uint",
    "long": "__clcc_long",
    "ulong": "ulong",
    "float": "__clcc_float",
    "half": "__clcc_half",
}
SIGNED = {"char": "char", "uchar": "char", "short": "short", "ushort": "short", "int": "int", "uint": "int",
          "long": "long", "ulong": "long"}
INTEGERS = ["char", "uchar", "short", "ushort", "int", "uint", "long", "ulong"]
ELEMENTS = INTEGERS + ["float", "half"]
ELEMENT_BYTES = {"char": 1, "uchar": 1, "short": 2, "ushort": 2, "int": 4, "uint": 4, "long": 8, "ulong": 8,
                 "float": 4, "half": 2}
VECTOR_WIDTHS = [2, 3, 4, 8, 16]
# The conversions and reinterpretations also have width 5, a type that the prelude does not declare.
VALUE_WIDTHS = [1, 2, 3, 4, 5, 8, 16]
VOID = "__clcc_void"


@dataclass(frozen=True)
class Record:
    result: str
    parameters: tuple
    version: int
    attributes: frozenset
    extension: str | None


@dataclass
class Overloads:
    names: list
    records: list
    table: str = GENERAL
    family: str = field(default="")


def record(result, parameters, version, attributes=(), extension=None):
    return Record(result, tuple(parameters), version, frozenset(attributes), extension)


def value(type_name):
    """A parameter passed by value."""
    return "%4" + type_name


def type_of(element, width=1):
    return SCALARS[element] if width == 1 else f"{element}{width}"


def width_suffix(width):
    return "" if width == 1 else str(width)


def byte_size(element, width=1):
    return ELEMENT_BYTES[element] * (4 if width == 3 else width)


def half_extension(*elements):
    return FP16 if "half" in elements else None


# Work-item, work-group and sub-group functions.

COLLECTIVE_TYPES = ["int", "uint", "long", "ulong", "float", "half"]
COLLECTIVE_OPERATIONS = [f"{kind}_{operation}" for kind in ["reduce", "scan_exclusive", "scan_inclusive"]
                         for operation in ["add", "min", "max"]]
WORK_GROUP_REDUCE_ORDER = ["long", "half", "float", "ulong", "int", "uint"]
SUB_GROUP_REDUCE_ORDER = ["uint", "int", "long", "float", "half", "ulong"]


def sub_group_extension(element):
    return FP16 if element == "half" else SUBGROUPS


def work_item_family():
    dimension_names = ["get_global_id", "get_global_size", "get_local_id", "get_local_size", "get_group_id",
                       "get_num_groups", "get_global_offset"]
    broadcasts = [record(type_of(t), [value(type_of(t))] + [value("size_t")] * dimensions, CL20)
                  for dimensions in (1, 2, 3) for t in COLLECTIVE_TYPES]
    return [
        Overloads(dimension_names, [record("size_t", [value("uint")], CL11, [CONST])], WIDE),
        Overloads(["get_enqueued_local_size"], [record("size_t", [value("uint")], CL20, [CONST])], WIDE),
        Overloads(["get_work_dim"], [record("uint", [], CL11, [CONST])], WIDE),
        Overloads(["get_global_linear_id", "get_local_linear_id"], [record("size_t", [], CL20, [CONST])], WIDE),
        Overloads(["work_group_all", "work_group_any"], [record("__clcc_int", [value("__clcc_int")], CL11)]),
        Overloads(["work_group_broadcast"], broadcasts),
        Overloads([f"work_group_{operation}" for operation in COLLECTIVE_OPERATIONS],
                  [record(type_of(t), [value(type_of(t))], CL20) for t in WORK_GROUP_REDUCE_ORDER]),
        Overloads(["sub_group_all", "sub_group_any"],
                  [record("__clcc_int", [value("__clcc_int")], CL20, extension=SUBGROUPS)]),
        Overloads(["sub_group_broadcast"],
                  [record(type_of(t), [value(type_of(t)), value("uint")], CL20, extension=sub_group_extension(t))
                   for t in COLLECTIVE_TYPES]),
        Overloads([f"sub_group_{operation}" for operation in COLLECTIVE_OPERATIONS],
                  [record(type_of(t), [value(type_of(t))], CL20, extension=sub_group_extension(t))
                   for t in SUB_GROUP_REDUCE_ORDER]),
        Overloads(["get_sub_group_size", "get_max_sub_group_size", "get_num_sub_groups",
                   "get_enqueued_num_sub_groups", "get_sub_group_id", "get_sub_group_local_id"],
                  [record("uint", [], CL20, extension=SUBGROUPS)]),
    ]


# Fences, barriers and the component-wise logical operators on integer vectors.

def fence_family():
    flags = value("cl_mem_fence_flags")
    scope = value("memory_scope")
    return [
        Overloads(["barrier", "mem_fence", "read_mem_fence", "write_mem_fence"],
                  [record(VOID, [flags], CL11, [CONVERGENT])]),
        Overloads(["work_group_barrier"],
                  [record(VOID, [flags], CL20, [CONVERGENT]), record(VOID, [flags, scope], CL20, [CONVERGENT])]),
        Overloads(["sub_group_barrier"], [record(VOID, [flags], CL20, [CONVERGENT], SUBGROUPS),
                                          record(VOID, [flags, scope], CL20, [CONVERGENT], SUBGROUPS)]),
        Overloads(["atomic_work_item_fence"], [record(VOID, [flags, value("memory_order"), scope], CL12)]),
        Overloads(["get_fence"], [record("cl_mem_fence_flags", [f"%4*!C%{space}{VOID}"], version)
                                  for space, version in ((5, CL20), (1, CL12), (2, CL12), (4, CL12))]),
        Overloads(["__opencl_binop_and", "__opencl_binop_or"],
                  [record(f"{SIGNED[e]}{n}", [value(f"{e}{n}")] * 2, CL11, [CONST])
                   for e in INTEGERS for n in VECTOR_WIDTHS]),
    ]


# Conversions, reinterpretations and the size of a width-5 value.

ROUNDINGS = ["", "_rte", "_rtz", "_rtp", "_rtn"]


def conversion(destination, source, width):
    return record(type_of(destination, width), [value(type_of(source, width))], CL11, [CONST],
                  half_extension(destination, source))


def conversion_family():
    groups = []
    for destination in ELEMENTS:
        saturations = ["", "_sat"] if destination in INTEGERS else [""]
        for width in VALUE_WIDTHS:
            names = [f"convert_{destination}{width_suffix(width)}{saturation}{rounding}"
                     for saturation in saturations for rounding in ROUNDINGS]
            groups.append(Overloads(names, [conversion(destination, source, width) for source in ELEMENTS]))
    return groups


def reinterpretations(result, size, destination_is_half):
    """Every scalar source, those of another size as "invalid" records, and the vectors of the same size."""
    def extension(element):
        return FP16 if destination_is_half or element == "half" else None
    records = [record(result, [value(type_of(element))], CL11, [CONST],
                      extension(element) if byte_size(element) == size else INVALID) for element in ELEMENTS]
    records += [record(result, [value(type_of(element, width))], CL11, [CONST], extension(element))
                for element in ELEMENTS for width in VALUE_WIDTHS
                if width > 1 and byte_size(element, width) == size]
    return records


def reinterpretation_family():
    groups = [Overloads([f"as_{element}{width_suffix(width)}"],
                        reinterpretations(type_of(element, width), byte_size(element, width), element == "half"))
              for element in ELEMENTS for width in VALUE_WIDTHS]
    address_sized = ["size_t", "intptr_t", "uintptr_t", "ptrdiff_t"]
    groups += [Overloads([f"as_{name}"], reinterpretations(name, 8, False), WIDE) for name in address_sized]
    groups.append(Overloads(["__sizeof5"], [record("__clcc_int", [value(type_of(element, width))], CL11, [CONST],
                                                   half_extension(element))
                                            for element in ELEMENTS for width in VALUE_WIDTHS]))
    return groups


FAMILIES = [work_item_family, fence_family, conversion_family, reinterpretation_family]


def all_overloads():
    return [overloads for family in FAMILIES for overloads in family()]

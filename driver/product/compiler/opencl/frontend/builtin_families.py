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
WORK_GROUP_REDUCTIONS = ["work_group_reduce_add", "work_group_reduce_min", "work_group_reduce_max",
                         "work_group_scan_exclusive_add", "work_group_scan_exclusive_min",
                         "work_group_scan_exclusive_max", "work_group_scan_inclusive_add",
                         "work_group_scan_inclusive_min", "work_group_scan_inclusive_max"]
SUB_GROUP_REDUCTIONS = [name.replace("work_group_", "sub_group_") for name in WORK_GROUP_REDUCTIONS]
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
        Overloads(WORK_GROUP_REDUCTIONS,
                  [record(type_of(t), [value(type_of(t))], CL20) for t in WORK_GROUP_REDUCE_ORDER]),
        Overloads(["sub_group_all", "sub_group_any"],
                  [record("__clcc_int", [value("__clcc_int")], CL20, extension=SUBGROUPS)]),
        Overloads(["sub_group_broadcast"],
                  [record(type_of(t), [value(type_of(t)), value("uint")], CL20, extension=sub_group_extension(t))
                   for t in COLLECTIVE_TYPES]),
        Overloads(SUB_GROUP_REDUCTIONS,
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
    address_sized = [("as_size_t", "size_t"), ("as_intptr_t", "intptr_t"), ("as_uintptr_t", "uintptr_t"),
                     ("as_ptrdiff_t", "ptrdiff_t")]
    groups += [Overloads([name], reinterpretations(result, 8, False), WIDE) for name, result in address_sized]
    groups.append(Overloads(["__sizeof5"], [record("__clcc_int", [value(type_of(element, width))], CL11, [CONST],
                                                   half_extension(element))
                                            for element in ELEMENTS for width in VALUE_WIDTHS]))
    return groups


# Integer, common, geometric and relational functions. A type is an (element, width) pair here.

INTEGER_TYPES = [(element, width) for element in INTEGERS for width in VALUE_WIDTHS]
FLOATING_TYPES = [(element, width) for element in ["float", "half"] for width in VALUE_WIDTHS]
ARITHMETIC_TYPES = INTEGER_TYPES + FLOATING_TYPES
GEOMETRIC_WIDTHS = [1, 2, 3, 4, 5]


def unsigned(t):
    element, width = t
    return (element if element.startswith("u") else "u" + element, width)


def scalar(t):
    return (t[0], 1)


def typed(result, parameters, version=CL11, attributes=(CONST,)):
    """A record over (element, width) types, or over whole type strings for parameters that are no values;
    "cl_khr_fp16" when the result or a value parameter is a half."""
    elements = [result[0]] + [p[0] for p in parameters if isinstance(p, tuple)]
    strings = [value(type_of(*p)) if isinstance(p, tuple) else p for p in parameters]
    return record(type_of(*result), strings, version, attributes, half_extension(*elements))


def relational_result(t):
    element, width = t
    if width == 1:
        return ("int", 1)
    return ("short" if element == "half" else "int", width)


def selector(t):
    element, width = t
    if element == "float":
        return ("int", width)
    if element == "half":
        return ("short", width)
    return (SIGNED[element], width)


def one_argument_floating():
    return [typed(t, [t]) for t in FLOATING_TYPES]


def integer_family():
    upsamples = [("short", "char", "uchar"), ("ushort", "uchar", "uchar"), ("int", "short", "ushort"),
                 ("uint", "ushort", "ushort"), ("long", "int", "uint"), ("ulong", "uint", "uint")]
    twenty_four = [(element, width) for element in ["int", "uint"] for width in VALUE_WIDTHS]
    return [
        Overloads(["abs"], [typed(unsigned(t), [t]) for t in INTEGER_TYPES]),
        Overloads(["abs_diff"], [typed(unsigned(t), [t, t]) for t in INTEGER_TYPES]),
        Overloads(["add_sat", "hadd", "mul_hi", "rhadd", "rotate", "sub_sat"],
                  [typed(t, [t, t]) for t in INTEGER_TYPES]),
        Overloads(["mad_hi", "mad_sat"], [typed(t, [t, t, t]) for t in INTEGER_TYPES]),
        Overloads(["clz"], [typed(t, [t]) for t in INTEGER_TYPES]),
        Overloads(["popcount"], [typed(t, [t], CL12) for t in INTEGER_TYPES]),
        Overloads(["ctz"], [typed(t, [t], CL20) for t in INTEGER_TYPES]),
        Overloads(["mad24"], [typed(t, [t, t, t]) for t in twenty_four]),
        Overloads(["mul24"], [typed(t, [t, t]) for t in twenty_four]),
        Overloads(["upsample"], [typed((result, width), [(high, width), (low, width)])
                                 for result, high, low in upsamples for width in VALUE_WIDTHS]),
    ]


def common_family():
    vectors = [t for t in ARITHMETIC_TYPES if t[1] > 1]
    floating_vectors = [t for t in FLOATING_TYPES if t[1] > 1]
    return [
        Overloads(["max", "min"], [typed(t, [t, t]) for t in ARITHMETIC_TYPES] +
                  [typed(t, [t, scalar(t)]) for t in vectors]),
        Overloads(["clamp"], [typed(t, [t, t, t]) for t in ARITHMETIC_TYPES] +
                  [typed(t, [t, scalar(t), scalar(t)]) for t in vectors]),
        Overloads(["mix"], [typed(t, [t, t, t]) for t in FLOATING_TYPES] +
                  [typed(t, [t, t, scalar(t)]) for t in floating_vectors]),
        Overloads(["step"], [typed(t, [t, t]) for t in FLOATING_TYPES] +
                  [typed(t, [scalar(t), t]) for t in floating_vectors]),
        # The scalar-edge form exists for half vectors only.
        Overloads(["smoothstep"], [typed(t, [t, t, t]) for t in FLOATING_TYPES] +
                  [typed(t, [scalar(t), scalar(t), t]) for t in floating_vectors if t[0] == "half"]),
    ]


def geometric_family():
    floating = [(element, width) for element in ["float", "half"] for width in GEOMETRIC_WIDTHS]
    fast = [("float", width) for width in GEOMETRIC_WIDTHS]
    crosses = [(element, width) for element in ["float", "half"] for width in (3, 4)]
    return [
        Overloads(["cross"], [typed(t, [t, t]) for t in crosses]),
        Overloads(["dot", "distance"], [typed(scalar(t), [t, t]) for t in floating]),
        Overloads(["length"], [typed(scalar(t), [t]) for t in floating]),
        Overloads(["normalize"], [typed(t, [t]) for t in floating]),
        Overloads(["fast_distance"], [typed(scalar(t), [t, t]) for t in fast]),
        Overloads(["fast_length"], [typed(scalar(t), [t]) for t in fast]),
        Overloads(["fast_normalize"], [typed(t, [t]) for t in fast]),
    ]


def relational_family():
    tests = ["isequal", "isnotequal", "isgreater", "isgreaterequal", "isless", "islessequal", "islessgreater",
             "isordered", "isunordered"]
    signed_types = [(element, width) for element in ["char", "short", "int", "long"] for width in VALUE_WIDTHS]
    return [
        Overloads(tests, [typed(relational_result(t), [t, t]) for t in FLOATING_TYPES]),
        Overloads(["isfinite", "isinf", "isnan", "isnormal", "signbit"],
                  [typed(relational_result(t), [t]) for t in FLOATING_TYPES]),
        Overloads(["any", "all"], [typed(("int", 1), [t]) for t in signed_types]),
        Overloads(["bitselect"], [typed(t, [t, t, t]) for t in ARITHMETIC_TYPES]),
        Overloads(["select"], [typed(t, [t, t, k]) for t in ARITHMETIC_TYPES
                               for k in (selector(t), unsigned(selector(t)))]),
    ]


# Math functions.

POINTER_SPACES = [1, 2, 4, 5]  # Global, local, private and generic pointees, in every version.


def pointer_to(space, t):
    return f"%4*%{space}{type_of(*t)}"


def int_of(t):
    return ("int", t[1])


def math_family():
    one_argument = ["acos", "acosh", "acospi", "asin", "asinh", "asinpi", "atan", "atanh", "atanpi", "cbrt", "ceil",
                    "cos", "cosh", "cospi", "erf", "erfc", "exp", "exp10", "exp2", "expm1", "fabs", "floor", "lgamma",
                    "log", "log10", "log1p", "log2", "logb", "rint", "round", "rsqrt", "sin", "sinh", "sinpi", "sqrt",
                    "tan", "tanh", "tanpi", "tgamma", "trunc", "degrees", "radians", "sign"]
    two_arguments = ["atan2", "atan2pi", "copysign", "fdim", "fmod", "hypot", "maxmag", "minmag", "nextafter", "pow",
                     "powr", "remainder"]
    reduced = ["cos", "exp", "exp10", "exp2", "log", "log10", "log2", "recip", "rsqrt", "sin", "sqrt", "tan"]
    floats = [t for t in FLOATING_TYPES if t[0] == "float"]
    vectors = [t for t in FLOATING_TYPES if t[1] > 1]
    no_attribute = ()
    return [
        Overloads(one_argument, one_argument_floating()),
        Overloads(two_arguments, [typed(t, [t, t]) for t in FLOATING_TYPES]),
        Overloads(["fma", "mad"], [typed(t, [t, t, t]) for t in FLOATING_TYPES]),
        Overloads(["fmax", "fmin"], [typed(t, [t, t]) for t in FLOATING_TYPES] +
                  [typed(t, [t, scalar(t)]) for t in vectors]),
        Overloads(["ilogb"], [typed(int_of(t), [t]) for t in FLOATING_TYPES]),
        # No scalar exponent for width 5.
        Overloads(["ldexp"], [typed(t, [t, int_of(t)]) for t in FLOATING_TYPES] +
                  [typed(t, [t, ("int", 1)]) for t in vectors if t[1] != 5]),
        Overloads(["nan"], [typed(t, [("uint" if t[0] == "float" else "ushort", t[1])]) for t in FLOATING_TYPES]),
        Overloads(["pown", "rootn"], [typed(t, [t, int_of(t)]) for t in FLOATING_TYPES]),
        Overloads(["fract", "modf", "sincos"], [typed(t, [t, pointer_to(space, t)], CL11, no_attribute)
                                                for t in FLOATING_TYPES for space in POINTER_SPACES]),
        Overloads(["frexp", "lgamma_r"], [typed(t, [t, pointer_to(space, int_of(t))], CL11, no_attribute)
                                          for t in FLOATING_TYPES for space in POINTER_SPACES]),
        Overloads(["remquo"], [typed(t, [t, t, pointer_to(space, int_of(t))], CL11, no_attribute)
                               for t in FLOATING_TYPES for space in POINTER_SPACES]),
        Overloads([f"{prefix}_{name}" for prefix in ("half", "native") for name in reduced],
                  [typed(t, [t]) for t in floats]),
        Overloads(["half_divide", "half_powr", "native_divide", "native_powr"], [typed(t, [t, t]) for t in floats]),
    ]


# Atomics.

GLOBAL = 1
LOCAL = 2
PRIVATE = 4
GENERIC = 5
ATOMIC_PAIRS = [("atomic_int", "__clcc_int"), ("atomic_uint", "uint"), ("atomic_long", "__clcc_long"),
                ("atomic_ulong", "ulong"), ("atomic_float", "__clcc_float")]
ATOMIC_INTEGER_PAIRS = ATOMIC_PAIRS[:4]
# The objects of the OpenCL C 2.0 functions, with the version that has them.
ATOMIC_OBJECT_SPACES = [(GENERIC, CL20), (GLOBAL, CL12), (LOCAL, CL12), (PRIVATE, CL12)]
ATOMIC_EXTENSION_TYPES = ("__clcc_int", "uint", "__clcc_long", "ulong")
BITWISE_FETCHES = ["atomic_fetch_and", "atomic_fetch_or", "atomic_fetch_xor", "atomic_fetch_min", "atomic_fetch_max"]
BITWISE_FETCHES_EXPLICIT = ["atomic_fetch_and_explicit", "atomic_fetch_or_explicit", "atomic_fetch_xor_explicit",
                            "atomic_fetch_min_explicit", "atomic_fetch_max_explicit"]
ORDER = value("memory_order")
SCOPE = value("memory_scope")
BOOL = "__clcc_bool"


def volatile_pointer(space, type_name):
    return f"%4*!V%{space}{type_name}"


def extension_atomic(type_name, space, extended):
    group = "extended" if extended else "base"
    if type_name in ("__clcc_long", "ulong"):
        return f"cl_khr_int64_{group}_atomics"
    return f"cl_khr_{'global' if space == GLOBAL else 'local'}_int32_{group}_atomics"


def atomics_11(operands, types=("__clcc_int", "uint"), extension=None, extended=False):
    """Records on volatile global and local objects, with `operands` further values of the object's type."""
    return [record(t, [volatile_pointer(space, t)] + [value(t)] * operands, CL11,
                   extension=extension_atomic(t, space, extended) if extension else None)
            for t in types for space in (GLOBAL, LOCAL)]


def atomics_20(result, operands, pairs=ATOMIC_PAIRS):
    """Records on every object space; `result` and `operands` map (atomic, value type, space) to type strings."""
    return [record(result(pair, space), [volatile_pointer(space, pair[0])] + operands(pair, space), version)
            for pair in pairs for space, version in ATOMIC_OBJECT_SPACES]


def explicit(records, orders=1):
    """Each record with its memory orders appended, and once more with the scope after them."""
    forms = []
    for plain in records:
        ordered = plain.parameters + (ORDER,) * orders
        forms.append(Record(plain.result, ordered, plain.version, plain.attributes, plain.extension))
        forms.append(Record(plain.result, ordered + (SCOPE,), plain.version, plain.attributes, plain.extension))
    return forms


def atomic_family():
    binary = ["atomic_add", "atomic_sub", "atomic_min", "atomic_max", "atomic_and", "atomic_or", "atomic_xor"]
    with_type = lambda pair, space: pair[1]
    with_value = lambda pair, space: [value(pair[1])]
    expected = lambda pair, space: [f"%4*%{GENERIC if space == GENERIC else PRIVATE}{pair[1]}", value(pair[1])]
    nothing = lambda pair, space: []
    stores = atomics_20(lambda pair, space: VOID, with_value)
    loads = atomics_20(with_type, nothing)
    exchanges = atomics_20(with_type, with_value)
    compare_exchanges = atomics_20(lambda pair, space: BOOL, expected)
    pointer_sized = [record("uintptr_t", [volatile_pointer(space, "atomic_uintptr_t"), value("ptrdiff_t")], version)
                     for space, version in ATOMIC_OBJECT_SPACES]
    fetch_arithmetic = atomics_20(with_type, with_value, ATOMIC_INTEGER_PAIRS) + pointer_sized
    fetch_bitwise = atomics_20(with_type, with_value, ATOMIC_INTEGER_PAIRS)
    flag = [("atomic_flag", None)]
    test_and_set = atomics_20(lambda pair, space: BOOL, nothing, flag)
    clear = atomics_20(lambda pair, space: VOID, nothing, flag)
    return [
        Overloads(binary, atomics_11(1)),
        Overloads(["atomic_xchg"], atomics_11(1, ("__clcc_int", "uint", "__clcc_float"))),
        Overloads(["atomic_inc", "atomic_dec"], atomics_11(0)),
        Overloads(["atomic_cmpxchg"], atomics_11(2)),
        Overloads(["atom_add", "atom_sub", "atom_xchg"], atomics_11(1, ATOMIC_EXTENSION_TYPES, True)),
        Overloads(["atom_inc", "atom_dec"], atomics_11(0, ATOMIC_EXTENSION_TYPES, True)),
        Overloads(["atom_cmpxchg"], atomics_11(2, ATOMIC_EXTENSION_TYPES, True)),
        Overloads(["atom_min", "atom_max", "atom_and", "atom_or", "atom_xor"],
                  atomics_11(1, ATOMIC_EXTENSION_TYPES, True, extended=True)),
        Overloads(["atomic_init", "atomic_store"], stores),
        Overloads(["atomic_store_explicit"], explicit(stores)),
        Overloads(["atomic_load"], loads),
        Overloads(["atomic_load_explicit"], explicit(loads)),
        Overloads(["atomic_exchange"], exchanges),
        Overloads(["atomic_exchange_explicit"], explicit(exchanges)),
        Overloads(["atomic_compare_exchange_strong", "atomic_compare_exchange_weak"], compare_exchanges),
        Overloads(["atomic_compare_exchange_strong_explicit", "atomic_compare_exchange_weak_explicit"],
                  explicit(compare_exchanges, orders=2)),
        Overloads(["atomic_fetch_add", "atomic_fetch_sub"], fetch_arithmetic),
        Overloads(["atomic_fetch_add_explicit", "atomic_fetch_sub_explicit"], explicit(fetch_arithmetic)),
        Overloads(BITWISE_FETCHES, fetch_bitwise),
        Overloads(BITWISE_FETCHES_EXPLICIT, explicit(fetch_bitwise)),
        Overloads(["atomic_flag_test_and_set"], test_and_set),
        Overloads(["atomic_flag_test_and_set_explicit"], explicit(test_and_set)),
        Overloads(["atomic_flag_clear"], clear),
        Overloads(["atomic_flag_clear_explicit"], explicit(clear)),
    ]

# Vector data loads and stores, asynchronous copies, printf and shuffles.

CONSTANT = 3
PRINTF = "cl_oxu_printf"
DATA_WIDTHS = [2, 3, 4, 5, 8, 16]
SHUFFLE_WIDTHS = [2, 4, 5, 8, 16]
# The spaces of the pointees of loads and stores, with the version that has them.
LOAD_SPACES = [(GLOBAL, CL11), (LOCAL, CL11), (CONSTANT, CL11), (PRIVATE, CL11), (GENERIC, CL20)]
STORE_SPACES = [(GLOBAL, CL11), (LOCAL, CL11), (PRIVATE, CL11), (GENERIC, CL20)]
HALF_STORE_SPACES = [(GLOBAL, CL11), (LOCAL, CL11), (PRIVATE, CL11), (GENERIC, CL11)]
SIZE = value("size_t")
MASKS = {"char": "uchar", "uchar": "uchar", "short": "ushort", "ushort": "ushort", "half": "ushort", "int": "uint",
         "uint": "uint", "float": "uint", "long": "ulong", "ulong": "ulong"}


def vector_data_family():
    groups = []
    for width in DATA_WIDTHS:
        groups.append(Overloads([f"vload{width}"], [
            record(type_of(element, width), [SIZE, f"%4*!C%{space}{type_of(element)}"], version, [PURE],
                   half_extension(element))
            for element in ELEMENTS for space, version in LOAD_SPACES]))
        groups.append(Overloads([f"vstore{width}"], [
            record(VOID, [value(type_of(element, width)), SIZE, f"%4*%{space}{type_of(element)}"], version, [],
                   half_extension(element))
            for element in ELEMENTS for space, version in STORE_SPACES]))
    half = SCALARS["half"]
    for width in [1] + DATA_WIDTHS:
        suffix = width_suffix(width)
        groups.append(Overloads([f"vload_half{suffix}", f"vloada_half{suffix}"], [
            record(type_of("float", width), [SIZE, f"%4*!C%{space}{half}"], version, [PURE])
            for space, version in LOAD_SPACES]))
        groups.append(Overloads([f"{name}{suffix}{rounding}" for name in ("vstore_half", "vstorea_half")
                                 for rounding in ROUNDINGS], [
            record(VOID, [value(type_of("float", width)), SIZE, f"%4*%{space}{half}"], version)
            for space, version in HALF_STORE_SPACES]))
    return groups


def async_copy_family():
    def copies(strided):
        stride = [SIZE] if strided else []
        return [record("event_t", [f"%4*%{to}{type_of(*t)}", f"%4*!C%{source}{type_of(*t)}", SIZE] + stride +
                       [value("event_t")], CL11, [], half_extension(t[0]))
                for to, source in ((LOCAL, GLOBAL), (GLOBAL, LOCAL)) for t in ARITHMETIC_TYPES]
    return [
        Overloads(["async_work_group_copy"], copies(False)),
        Overloads(["async_work_group_strided_copy"], copies(True)),
        Overloads(["prefetch"], [record(VOID, [f"%4*!C%{GLOBAL}{type_of(*t)}", SIZE], CL11) for t in ARITHMETIC_TYPES]),
        Overloads(["wait_group_events"], [record(VOID, [value("__clcc_int"), f"%4*%{PRIVATE}event_t"], CL11,
                                                 [CONVERGENT])]),
    ]


def miscellaneous_family():
    def shuffles(inputs):
        return [record(type_of(element, width), [value(type_of(element, source))] * inputs +
                       [value(type_of(MASKS[element], width))], CL11, [CONST], half_extension(element))
                for element in ELEMENTS for source in SHUFFLE_WIDTHS for width in SHUFFLE_WIDTHS]
    return [
        Overloads(["printf"], [record("__clcc_int", [f"%4*!C%{CONSTANT}{SCALARS['char']}"], CL11, [VARIADIC],
                                      PRINTF)]),
        Overloads(["shuffle"], shuffles(1)),
        Overloads(["shuffle2"], shuffles(2)),
        Overloads(["__get_printf_buffer"], [record(f"*%{GLOBAL}{SCALARS['char']}", [], CL11, [CONST])], WIDE),
        Overloads(["__rs_native_powr"], [record(type_of("float", width), [value(type_of("float", width))] * 2, CL11)
                                         for width in (1, 4)], WIDE),
    ]


# Images. Each typedef of the prelude binds an image type to an access qualifier.

IMAGE_WRITES_3D = "cl_khr_3d_image_writes"
# Image type, integer coordinate, float coordinate (none: no sampler reads).
IMAGE_TYPES = [("image1d", "__clcc_int", "__clcc_float"), ("image1d_buffer", "__clcc_int", None),
               ("image1d_array", "int2", "float2"), ("image2d", "int2", "float2"),
               ("image2d_array", "int4", "float4"), ("image3d", "int4", "float4"),
               ("image2d_depth", "int2", "float2"), ("image2d_array_depth", "int4", "float4")]
DEPTH_IMAGES = ("image2d_depth", "image2d_array_depth")
SAMPLED_IMAGES = ("image1d", "image2d", "image3d", "image1d_array", "image2d_array")
UNSAMPLED_IMAGES = SAMPLED_IMAGES + ("image1d_buffer",)
READS = {"read_imagef": "float4", "read_imagei": "int4", "read_imageui": "uint4", "read_imageh": "half4"}
WRITES = {"write_imagef": "float4", "write_imagei": "int4", "write_imageui": "uint4", "write_imageh": "half4"}
COORDINATES = {image: (integer, real) for image, integer, real in IMAGE_TYPES}


def image(image_type, access):
    return value(f"__clcc_{image_type}_{access}_t")


def image_version(image_type, access):
    """Of queries and writes."""
    if access == "rw" or image_type in DEPTH_IMAGES:
        return CL20
    return CL11 if image_type in ("image2d", "image3d") else CL12


def sampled_version(image_type):
    if image_type in DEPTH_IMAGES:
        return CL20
    return CL11 if image_type in ("image2d", "image3d") else CL12


def image_family():
    every = [(t, access) for t, _, _ in IMAGE_TYPES for access in ("ro", "wo", "rw")]
    def queries(result, types):
        return [record(result(t), [image(t, access)], image_version(t, access), [CONST])
                for t, access in every if t in types]
    with_height = ("image2d", "image2d_array", "image3d", "image2d_depth", "image2d_array_depth")
    groups = [
        Overloads(["get_image_width", "get_image_channel_data_type", "get_image_channel_order"],
                  queries(lambda t: "__clcc_int", [t for t, _, _ in IMAGE_TYPES])),
        Overloads(["get_image_height"], queries(lambda t: "__clcc_int", with_height)),
        Overloads(["get_image_depth"], queries(lambda t: "__clcc_int", ("image3d",))),
        Overloads(["get_image_dim"], queries(lambda t: "int4" if t == "image3d" else "int2", with_height)),
        Overloads(["get_image_array_size"],
                  queries(lambda t: "size_t", ("image1d_array", "image2d_array", "image2d_array_depth"))),
    ]
    for name, result in READS.items():
        half = name == "read_imageh"
        sampled = [record(result, [image(t, "ro"), value("sampler_t"), value(coordinate)],
                          CL12 if half and t == "image3d" else sampled_version(t), [PURE], FP16 if half else None)
                   for t in SAMPLED_IMAGES for coordinate in COORDINATES[t]]
        unsampled = [record(result, [image(t, access), value(COORDINATES[t][0])], CL20 if access == "rw" else CL12,
                            [PURE]) for t in UNSAMPLED_IMAGES for access in ("ro", "rw")]
        if name == "read_imagef":
            sampled += [record("__clcc_float", [image(t, access), value("sampler_t"), value(coordinate)], CL20, [PURE])
                        for t in DEPTH_IMAGES for access in ("ro", "rw") for coordinate in COORDINATES[t]]
            unsampled += [record("__clcc_float", [image(t, access), value(COORDINATES[t][0])], CL20, [PURE])
                          for t in DEPTH_IMAGES for access in ("ro", "rw")]
        groups.append(Overloads([name], sampled + unsampled))
    for name, data in WRITES.items():
        half = name == "write_imageh"
        def extension(t, access):
            if half:
                return None if t == "image1d_buffer" or (t, access) == ("image3d", "wo") else FP16
            return IMAGE_WRITES_3D if t == "image3d" else None
        forms = [(t, access) for t in ("image1d", "image1d_buffer", "image1d_array", "image2d", "image2d_array",
                                       "image3d") for access in ("wo", "rw")
                 if not (half and (t, access) == ("image3d", "rw"))]
        records = [record(VOID, [image(t, access), value(COORDINATES[t][0]), value(data)],
                          image_version(t, access), [], extension(t, access)) for t, access in forms]
        if name == "write_imagef":
            records += [record(VOID, [image(t, access), value(COORDINATES[t][0]), value("__clcc_float")], CL20)
                        for t in DEPTH_IMAGES for access in ("wo", "rw")]
        groups.append(Overloads([name], records))
    return groups


# Device-side enqueue and device events.

def enqueue_family():
    event = value("clk_event_t")
    sizes = [value("size_t"), "*!C%4size_t"]
    return [
        Overloads(["enqueue_marker"], [record("__clcc_int", [value("queue_t"), value("uint"), "%4*!C%5clk_event_t",
                                                             "%4*%5clk_event_t"], CL20)]),
        Overloads(["get_default_queue"], [record("queue_t", [], CL20, [CONST])]),
        Overloads(["ndrange_1D"], [record("ndrange_t", [sizes[0]] * count, CL20, [CONST]) for count in (1, 2, 3)]),
        Overloads(["ndrange_2D", "ndrange_3D"],
                  [record("ndrange_t", [sizes[1]] * count, CL20, [CONST]) for count in (1, 2, 3)]),
        Overloads(["create_user_event"], [record("clk_event_t", [], CL11)]),
        Overloads(["retain_event", "release_event"], [record(VOID, [event], CL11)]),
        Overloads(["set_user_event_status"], [record(VOID, [event, value("__clcc_int")], CL11)]),
        Overloads(["is_valid_event"], [record(BOOL, [event], CL11)]),
        Overloads(["capture_event_profiling_info"],
                  [record(VOID, [event, value("clk_profiling_info"), f"%4*%{GLOBAL}{VOID}"], CL20)]),
        Overloads(["is_valid_reserve_id"], [record(BOOL, [value("reserve_id_t")], CL20, [CONST])]),
    ]


# The GPU maker's own extensions.

def vendor_family():
    dot = "cl_oxu_integer_dot_product_int8"
    accumulate8 = "cl_oxu_integer_dot_product_accumulate_int8"
    accumulate16 = "cl_oxu_integer_dot_product_accumulate_int16"
    saturate8 = "cl_oxu_integer_dot_product_accumulate_saturate_int8"
    matrix = "cl_oxu_matrix_multiply"
    int_ = SCALARS["int"]
    def dots(pairs, extension, accumulate):
        return [record(result, [value(operand)] * 2 + ([value(result)] if accumulate else []), CL11, [CONST],
                       extension) for operand, result in pairs]
    signed8, unsigned8 = ("char4", int_), ("uchar4", "uint")
    matrix_step = [CONST, CONVERGENT]
    return [
        Overloads(["oxu_dot"], dots([unsigned8, signed8], dot, False)),
        Overloads(["oxu_dot_acc"], dots([signed8, unsigned8], accumulate8, True) +
                  dots([("short2", int_), ("ushort2", "uint")], accumulate16, True)),
        Overloads(["oxu_dot_acc_sat"], dots([unsigned8, signed8], saturate8, True)),
        Overloads(["oxu_get_core_id"], [record("uint", [], CL11, [CONST], "cl_oxu_core_id")]),
        Overloads(["oxu_clock_sample"], [record("ulong", [value("clock_source_oxu")], CL11, [],
                                                "cl_oxu_clock_sample")]),
        Overloads(["oxu_matrix_multiply"],
                  [record(result, [value(a), value(a), value(result)], CL12, matrix_step, matrix)
                   for a, result in (("char4", int_), (SCALARS["float"], SCALARS["float"]), ("uchar4", "uint"))]),
        Overloads(["oxu_matrix_multiply_af0_bf0", "oxu_matrix_multiply_af0_bf1", "oxu_matrix_multiply_af1_bf0",
                   "oxu_matrix_multiply_af1_bf1"],
                  [record(SCALARS["float"], [value("half2")] * 2 + [value(SCALARS["float"])], CL12, matrix_step,
                          matrix)]),
    ]


FAMILIES = [work_item_family, fence_family, conversion_family, reinterpretation_family, integer_family,
            common_family, geometric_family, relational_family, math_family, atomic_family, vector_data_family,
            async_copy_family, miscellaneous_family, image_family, enqueue_family, vendor_family]


def all_overloads():
    return [overloads for family in FAMILIES for overloads in family()]

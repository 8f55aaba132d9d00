"""Writes printf_arguments.ll: the function that takes printf's next argument by its type, which the formatter knows
only as a number: element * 6 + the width's index, in the orders of `ELEMENTS` and `WIDTHS`, as printf.cl counts them.

    printf_arguments.py OUTPUT
"""

import sys

ELEMENTS = ["i8", "i16", "i32", "i64", "half", "float"]
WIDTHS = [1, 2, 3, 4, 8, 16]
# A scalar narrower than 32 bits is never passed: C promotes it, to int or to float.
PROMOTED = {"i8", "i16", "half"}
# Vectors of three that no register holds: calls pass those of long lane by lane, and those of char as four.
BY_LANES = {("i64", 3)}
AS_FOUR = {("i8", 3)}


def type_of(element, width):
    return element if width == 1 else f"<{width} x {element}>"


def take(number, element, width):
    """The block that takes argument type `number` into %out."""
    value = type_of(element, width)
    name = f"%value{number}"
    if (element, width) in BY_LANES:
        text = ""
        vector = "undef"
        for lane in range(width):
            built = name if lane == width - 1 else f"%lanes{number}.{lane}"
            text += (f"  %lane{number}.{lane} = va_arg i8* %list, {element}\n"
                     f"  {built} = insertelement {value} {vector}, {element} %lane{number}.{lane}, i32 {lane}\n")
            vector = built
    elif (element, width) in AS_FOUR:
        text = (f"  %four{number} = va_arg i8* %list, <4 x {element}>\n"
                f"  {name} = shufflevector <4 x {element}> %four{number}, <4 x {element}> undef, "
                f"<3 x i32> <i32 0, i32 1, i32 2>\n")
    else:
        text = f"  {name} = va_arg i8* %list, {value}\n"
    return (f"take{number}:\n{text}"
            f"  %slot{number} = bitcast i8* %out to {value}*\n"
            f"  store {value} {name}, {value}* %slot{number}, align 8\n"
            f"  br label %done\n")


def main(output):
    cases = []
    blocks = []
    for e, element in enumerate(ELEMENTS):
        for w, width in enumerate(WIDTHS):
            if width == 1 and element in PROMOTED:
                continue
            number = e * len(WIDTHS) + w
            cases.append(f"    i32 {number}, label %take{number}")
            blocks.append(take(number, element, width))
    text = ("; Made by printf_arguments.py.\n\n"
            "define void @__vesl_printf_take(i8* %list, i32 %type, i8* %out) #0 {\n"
            "entry:\n"
            "  switch i32 %type, label %done [\n" + "\n".join(cases) + "\n  ]\n\n" + "\n".join(blocks) +
            "\ndone:\n  ret void\n}\n\nattributes #0 = { alwaysinline nounwind }\n")
    with open(output, "w") as out:
        out.write(text)


if __name__ == "__main__":
    main(sys.argv[1])

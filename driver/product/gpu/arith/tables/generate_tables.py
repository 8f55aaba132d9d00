#!/usr/bin/env python3
"""Computes the coefficient tables of the GPU's function units. Usage: generate_tables.py [--report] OUTPUT

The arithmetic is decimal, so the tables do not depend on the host's mathematics library.

The hardware's documentation gives seven rows of the segment table, not how the others were fitted. The rows here are
this fit's own: the documented ones go into the output beside them, for the tests to compare, and --report lists those
that the fit does not reproduce.
"""
import struct
import sys
from decimal import Decimal, getcontext
from pathlib import Path

getcontext().prec = 100
ONE, TWO = Decimal(1), Decimal(2)
VALUE_SCALE = 1 << 28
POSITIONS = 1 << 20
# The far reduction of sine and cosine: the exponent field of 39086, where it begins, and the words of 2/pi, which
# count quarter turns in units of 2^-TWO_OVER_PI_UNIT_BITS.
TWO_OVER_PI_FIRST_FIELD = 142
TWO_OVER_PI_WORDS = 4
TWO_OVER_PI_WORD_BITS = 23
TWO_OVER_PI_UNIT_BITS = 63
# Of a single-precision float: its exponent fields, and the field of 1 with the significand read as an integer.
SINGLE_FIELDS = 256
SINGLE_INTEGER_BIAS = 127 + 23
# The rows that the hardware's documentation gives.
DOCUMENTED_ROWS = {0: (4, 1024, 262144, 268435489), 63: (63, 7815, 1016563, 528611439), 64: (-54, 4342, -370727, 189812541),
              128: (1, 986, 363408, 268435472), 192: (12, -1451, 370730, 189812538), 256: (92, -5768, 554831, 213057373),
              304: (-663, 31411, -1512725, 387270507)}


def chebyshev_cubic(function):
    """The coefficients, constant first, of the cubic that meets `function` at the four Chebyshev points of [0, 1]."""
    cosines = [sign * (2 + inner * TWO.sqrt()).sqrt() / 2 for sign in (1, -1) for inner in (1, -1)]
    points = [(1 + cosine) / 2 for cosine in cosines]
    total = [Decimal(0)] * 4
    for point in points:
        term = [function(point)]
        for other in points:
            if other != point:
                term = [(low - high * other) / (point - other) for low, high in zip([0] + term, term + [0])]
        total = [a + b for a, b in zip(total, term)]
    return total


def segment_row(function, half_ulp):
    a0, a1, a2, a3 = (coefficient * VALUE_SCALE for coefficient in chebyshev_cubic(function))
    # What rounding takes from a coefficient is made up, as far as it can be, by those of lower degree.
    lost = a3 - 32 * round(a3 / 32)
    a2, a1, a0 = a2 + lost * 3 / 2, a1 - lost * 9 / 16, a0 + lost / 32
    lost = a2 - 16 * round(a2 / 16)
    a1, a0 = a1 + lost, a0 - lost / 8
    a0 += (a1 - 8 * round(a1 / 8)) / 2
    return round(a3 / 32), round(a2 / 16), round(a1 / 8), round(a0) + half_ulp


def evaluate(row, t):
    c0, c1, c2, c3 = row
    return (2 * c2 * t + ((t >> 5) ** 2 >> 12) * (((t >> 10) * c0 >> 5) + 16 * c1) + (c3 << 18)) >> 18


def log2_ratio(m):
    return (m.ln() / (m - 1) if m != 1 else ONE) / TWO.ln()


def coefficient_rows():
    def group(count, half_ulp, function):
        return [segment_row(lambda u, index=index: function((index + u) / count), half_ulp) for index in range(count)]

    third = ONE / 3
    rows = group(64, 16, lambda x: 2 / (2 - x - TWO ** -23))
    rows += group(32, 8, lambda x: 1 / (2 + 2 * x).sqrt()) + group(32, 8, lambda x: 1 / (1 + x).sqrt())
    rows += group(64, 16, lambda x: TWO ** x)
    rows += group(32, 8, lambda x: (2 + 2 * x).sqrt() / 2) + group(32, 8, lambda x: (1 + x).sqrt() / 2)
    for scale in (4, 2, 1):
        rows += group(16, 8, lambda x: (scale * (1 + x)) ** third / 2)
    rows += group(8, 16, lambda x: log2_ratio(1 + x / 2)) + group(8, 16, lambda x: log2_ratio((3 + x) / 4))

    # The largest argument of the exponential must carry into infinity.
    last = rows[191]
    rows[191] = last[:3] + (last[3] + max(0, 2 * VALUE_SCALE - evaluate(last, POSITIONS - 4)),)
    return rows


def unreproduced_rows(rows):
    """The documented rows that the fit gives otherwise, each with the fit's row."""
    return {index: rows[index] for index, row in DOCUMENTED_ROWS.items() if rows[index] != row}


def cube_root_estimates():
    def value(x):
        return 8192 * 2 / x ** (ONE / 3)

    step = ONE / 32
    words = []
    for index in range(17):
        x = 1 + 2 * step * index
        above, below = round(2 * (value(x) - value(x + step))), round(2 * (value(x - step) - value(x)))
        words.append((round(value(x)) % 0x4000) << 18 | above << 9 | below)
    return words


def arc_cotangent(n):
    return sum(Decimal(-1) ** k / ((2 * k + 1) * Decimal(n) ** (2 * k + 1)) for k in range(80))


def half_pi():
    return 2 * (4 * arc_cotangent(5) - arc_cotangent(239))


def turns_per_radian():
    """1 / (2 pi) in 64-bit words, from the word before the point on."""
    bits = int(TWO ** 256 / (4 * half_pi()))
    return [bits >> shift & (1 << 64) - 1 for shift in range(256, -1, -64)]


def two_over_pi_words():
    """For each exponent field of |x| from the first that the far reduction meets: 2/pi in four floats of 23 bits each.

    The words are scaled so that |x| times them counts quarter turns in units of 2^-63.
    """
    quarter_turn = half_pi()
    rows = []
    for field in range(TWO_OVER_PI_FIRST_FIELD, SINGLE_FIELDS):
        # Bit k of 2/pi, of weight 2^-k, times the significand counts 2^(field - SINGLE_INTEGER_BIAS - k) quarter
        # turns: the first bit kept counts half turns, and those above it whole turns.
        first = field - SINGLE_INTEGER_BIAS - 1
        row = []
        for word in range(TWO_OVER_PI_WORDS):
            last = first + TWO_OVER_PI_WORD_BITS * word + TWO_OVER_PI_WORD_BITS - 1
            chunk = int(TWO ** last / quarter_turn) % (1 << TWO_OVER_PI_WORD_BITS) if last >= 0 else 0
            row.append(single(Decimal(chunk) * TWO ** (TWO_OVER_PI_UNIT_BITS - last)))
        rows.append(tuple(row))
    return rows


def single(value):
    return struct.unpack("<I", struct.pack("<f", float(value)))[0]


def from_single(bits):
    return Decimal(struct.unpack("<f", struct.pack("<I", bits))[0])


def logarithm_rows(base):
    """For each segment of the logarithm: -log(factor), then that in a part of 16 fraction bits and the rest."""
    factors = [1 + Decimal(code) / 32 if code < 16 else Decimal(code) / 32 for code in range(32)]
    factors[11], factors[20] = Decimal("1.015625"), Decimal("0.984375")
    rows = []
    for factor in factors:
        value = -factor.ln() / base if factor != 1 else Decimal(0)
        high = Decimal(round(value * 65536)) / 65536
        rows.append((single(value), single(high), single(value - high)))
    return rows


def array(declaration, rows):
    def text(row):
        return "{" + ", ".join(map(text, row)) + "}" if isinstance(row, tuple) else str(row)

    def entry(row):
        return text(row) if isinstance(row, tuple) else hex(row)

    return f"constexpr {declaration}[] = {{\n" + "".join(f"    {entry(row)},\n" for row in rows) + "};\n"


def main(output, report):
    powers = [TWO ** (Decimal(index) / 16) for index in range(16)]
    rows = coefficient_rows()
    if report:
        for index, row in unreproduced_rows(rows).items():
            print(f"row {index}: documented {DOCUMENTED_ROWS[index]}, fitted {row}")
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_text("// Generated by generate_tables.py. Do not edit.\n" +
                      array("SegmentRow kCoefficients", rows) +
                      array("DocumentedRow kDocumentedRows",
                            [(index, row) for index, row in DOCUMENTED_ROWS.items()]) +
                      array("uint32_t kRcbrtEstimates", cube_root_estimates()) +
                      array("uint64_t kTurnsPerRadian", turns_per_radian()) +
                      array("TwoOverPiWords kTwoOverPiRows", two_over_pi_words()) +
                      array("LogarithmRow kLog2Rows", logarithm_rows(TWO.ln())) +
                      array("LogarithmRow kLnRows", logarithm_rows(ONE)) +
                      array("F32 kExp2Fractions", [single(power) for power in powers]) +
                      array("F32 kExp2FractionErrors", [single(power - from_single(single(power))) for power in powers]))


if __name__ == "__main__":
    main(Path(sys.argv[-1]), "--report" in sys.argv[1:-1])

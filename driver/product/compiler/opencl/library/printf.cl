// printf, formatted on the GPU by C's rules and OpenCL C's vectors. The variadic entry (printf.ll) hands over two
// copies of its arguments: a message is formatted once to measure it and once to write it. An atomic add on the
// printf buffer's write position reserves the message's bytes; byte i of a message reserved at W goes to (W + i) mod P
// in the buffer's ring of P bytes, and the runtime passes the text on when commands complete. A message longer than
// the ring is dropped. Floats are exact: each is expanded to all its decimal digits, which are rounded like C's, to
// the nearest and ties to even.

#include "library.h"

#pragma OPENCL EXTENSION cl_khr_fp16 : enable

// The GPU address of the printf buffer: a header of two words, the ring's capacity and the write position, then the
// ring. The write position counts every byte reserved since the buffer was made; it does not wrap at the capacity.
extern global const ulong __vesl_printf_buffer;

enum {
  kCapacityWord,
  kWrittenWord,
  kHeaderWords,
};

enum { kPrintfSucceeded = 0, kPrintfFailed = -1 };

// What a variable argument is, as printf_arguments.ll takes it: an element type and a width.
typedef enum { kChar, kShort, kInt, kLong, kHalf, kFloat } element_type;
constant uint kWidths[] = {1, 2, 3, 4, 8, 16};
#define WIDTH_COUNT 6

// Moves the next variable argument, of type `element` * WIDTH_COUNT + the width's index in kWidths, from the list at
// `list` into `out`.
void __vesl_printf_take(private void* list, uint type, private void* out);

// The bytes of an argument: a vector of up to 16 elements of up to 8 bytes.
typedef union {
  ulong words[16];
  char chars[16];
  short shorts[16];
  int ints[16];
  long longs[16];
  half halves[16];
  float floats[16];
} argument_bytes;

// The index of a width in kWidths, or WIDTH_COUNT for a width that is not there.
static uint width_index(uint lanes) {
  uint width = 0;
  while (width < WIDTH_COUNT && kWidths[width] != lanes) ++width;
  return width;
}

static void take_argument(private void* list, element_type element, uint lanes, private argument_bytes* out) {
  __vesl_printf_take(list, element * WIDTH_COUNT + width_index(lanes), out);
}

// ---- The text of a message

// Counts a message's bytes; once its bytes are reserved, also writes them, into the ring.
typedef struct {
  global uchar* ring;  // Null while the message is measured.
  uint mask;           // Capacity - 1.
  uint at;             // The write position at which the message was reserved.
  uint reserved;       // Bytes reserved.
  uint count;          // Bytes so far.
} text_sink;

static void put(private text_sink* sink, uchar c) {
  if (sink->ring && sink->count < sink->reserved) sink->ring[(sink->at + sink->count) & sink->mask] = c;
  ++sink->count;
}

static void put_repeated(private text_sink* sink, uchar c, int count) {
  for (int i = 0; i < count; ++i) put(sink, c);
}

// ---- Conversion specifications: %[flags][width][.precision][vn][length]conversion

typedef enum { kNoLength, kCharLength, kShortLength, kIntLength, kLongLength } length_modifier;

typedef struct {
  bool left;       // '-': padded on the right.
  bool plus;       // '+'
  bool space;      // ' '
  bool alternate;  // '#'
  bool zeros;      // '0': padded with zeros after the sign.
  int width;
  int precision;  // -1 when none is given.
  uint lanes;     // 1 for a scalar.
  length_modifier length;
  char conversion;
} conversion_spec;

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

#define CASE_BIT 0x20  // Clear in the upper-case letters of ASCII.
static char lower(char c) { return c | CASE_BIT; }

static int parse_number(constant char* private* at) {
  int value = 0;
  while (is_digit(**at)) value = value * 10 + (*(*at)++ - '0');
  return value;
}

static int take_int(private void* list) {
  argument_bytes bytes;
  take_argument(list, kInt, 1, &bytes);
  return bytes.ints[0];
}

// Reads the conversion after a '%'; where it ends, or null when it is none.
static constant char* parse_spec(constant char* at, private conversion_spec* spec, private void* list) {
  *spec = (conversion_spec){false, false, false, false, false, 0, -1, 1, kNoLength, 0};
  for (;; ++at) {
    if (*at == '-') spec->left = true;
    else if (*at == '+') spec->plus = true;
    else if (*at == ' ') spec->space = true;
    else if (*at == '#') spec->alternate = true;
    else if (*at == '0') spec->zeros = true;
    else break;
  }
  if (*at == '*') {
    ++at;
    spec->width = take_int(list);
    if (spec->width < 0) {
      spec->left = true;
      spec->width = -spec->width;
    }
  } else {
    spec->width = parse_number(&at);
  }
  if (*at == '.') {
    ++at;
    if (*at == '*') {
      ++at;
      spec->precision = max(take_int(list), -1);
    } else {
      spec->precision = parse_number(&at);
    }
  }
  if (*at == 'v') {
    ++at;
    spec->lanes = parse_number(&at);
    // A vector has at least two lanes.
    if (spec->lanes == 1 || width_index(spec->lanes) == WIDTH_COUNT) return 0;
  }
  if (at[0] == 'h' && at[1] == 'h') {
    spec->length = kCharLength;
    at += 2;
  } else if (at[0] == 'h' && at[1] == 'l') {
    spec->length = kIntLength;
    at += 2;
  } else if (at[0] == 'h') {
    spec->length = kShortLength;
    ++at;
  } else if (at[0] == 'l') {
    spec->length = kLongLength;
    ++at;
  }
  spec->conversion = *at;
  return spec->conversion ? at + 1 : 0;
}

// ---- Fields: a prefix (sign, "0x"), zeros, a body, padded to the width with spaces

typedef struct {
  char text[4];
  int length;
} field_prefix;

static void add_prefix(private field_prefix* prefix, char c) { prefix->text[prefix->length++] = c; }

static void add_sign(private field_prefix* prefix, const private conversion_spec* spec, bool negative) {
  if (negative) add_prefix(prefix, '-');
  else if (spec->plus) add_prefix(prefix, '+');
  else if (spec->space) add_prefix(prefix, ' ');
}

typedef struct {
  int spaces_before;
  int zeros;
  int spaces_after;
} field_padding;

// Writes the padding before the body, and says what goes after it.
static field_padding open_field(private text_sink* sink, const private conversion_spec* spec,
                                const private field_prefix* prefix, int body, bool zero_fill) {
  field_padding padding = {0, 0, 0};
  int room = max(spec->width - prefix->length - body, 0);
  if (spec->left) padding.spaces_after = room;
  else if (zero_fill && spec->zeros) padding.zeros = room;
  else padding.spaces_before = room;
  put_repeated(sink, ' ', padding.spaces_before);
  for (int i = 0; i < prefix->length; ++i) put(sink, prefix->text[i]);
  put_repeated(sink, '0', padding.zeros);
  return padding;
}

static void close_field(private text_sink* sink, field_padding padding) {
  put_repeated(sink, ' ', padding.spaces_after);
}

// ---- Integers

#define MAX_INTEGER_DIGITS 22  // Of 64 bits in octal.

static char digit_char(uint digit, bool upper) {
  return digit < 10 ? '0' + digit : (upper ? 'A' : 'a') + digit - 10;
}

// `signs`: whether the sign flags apply. `hex_prefix`: "0x" before a value that is not zero.
static void put_integer(private text_sink* sink, const private conversion_spec* spec, ulong magnitude, bool negative,
                        bool signs, bool hex_prefix) {
  char conversion = spec->conversion;
  uint base = conversion == 'o' ? 8 : conversion == 'x' || conversion == 'X' || conversion == 'p' ? 16 : 10;
  bool upper = conversion == 'X';
  char digits[MAX_INTEGER_DIGITS];
  int count = 0;
  for (ulong rest = magnitude; rest; rest /= base) digits[count++] = digit_char(rest % base, upper);
  int precision = spec->precision < 0 ? 1 : spec->precision;
  int zeros = max(precision - count, 0);
  if (conversion == 'o' && spec->alternate && zeros == 0) zeros = 1;
  field_prefix prefix = {{0}, 0};
  if (signs) add_sign(&prefix, spec, negative);
  if (hex_prefix && magnitude) {
    add_prefix(&prefix, '0');
    add_prefix(&prefix, upper ? 'X' : 'x');
  }
  field_padding padding = open_field(sink, spec, &prefix, zeros + count, spec->precision < 0);
  put_repeated(sink, '0', zeros);
  while (count) put(sink, digits[--count]);
  close_field(sink, padding);
}

// ---- Floats

#define FRACTION_BITS 23
#define FRACTION_MASK 0x7FFFFFu
#define HIDDEN_BIT 0x800000u
#define EXPONENT_BIAS 127
#define SIGN_BIT 0x80000000u
#define EXPONENT_FIELD 0xFFu

// All the decimal digits of a float's magnitude: 0.d0 d1 d2 ... x 10^point, without leading or trailing zeros. At
// most 39 digits before the point (2^128) and 149 after it (2^-149), of which at most 8 and 149 come together.
#define DECIMAL_DIGITS 160
typedef struct {
  uchar digit[DECIMAL_DIGITS];
  int count;  // 0 for zero.
  int point;
} decimal;

static uint digit_at(const private decimal* value, int index) {
  return index >= 0 && index < value->count ? value->digit[index] : 0;
}

// Words of 32 bits, the least significant first.
#define WHOLE_WORDS 4     // The integer part: 24 bits shifted by up to 104.
#define FRACTION_WORDS 5  // The fraction, as a fixed point of 160 bits: up to 149 of them.

// Divides the number in `words` by 10; the remainder.
static uint divide_by_ten(private uint* words) {
  ulong remainder = 0;
  for (int i = WHOLE_WORDS - 1; i >= 0; --i) {
    ulong part = (remainder << 32) | words[i];
    words[i] = (uint)(part / 10);
    remainder = part % 10;
  }
  return (uint)remainder;
}

static bool is_zero(const private uint* words, int count) {
  for (int i = 0; i < count; ++i)
    if (words[i]) return false;
  return true;
}

// Multiplies the fraction by 10; the digit that leaves it above the point.
static uint times_ten(private uint* words) {
  ulong carry = 0;
  for (int i = 0; i < FRACTION_WORDS; ++i) {
    ulong part = (ulong)words[i] * 10 + carry;
    words[i] = (uint)part;
    carry = part >> 32;
  }
  return (uint)carry;
}

static void strip_trailing_zeros(private decimal* value) {
  while (value->count && value->digit[value->count - 1] == 0) --value->count;
}

// The decimal expansion of the magnitude of a finite float, given its bits.
static void decimal_of(uint bits, private decimal* out) {
  uint field = (bits >> FRACTION_BITS) & EXPONENT_FIELD;
  uint mantissa = field ? (bits & FRACTION_MASK) | HIDDEN_BIT : bits & FRACTION_MASK;
  int exponent = (field ? (int)field : 1) - EXPONENT_BIAS - FRACTION_BITS;  // value = mantissa x 2^exponent
  out->count = 0;
  out->point = 1;
  if (!mantissa) return;
  uint whole[WHOLE_WORDS] = {0, 0, 0, 0};
  uint fraction[FRACTION_WORDS] = {0, 0, 0, 0, 0};
  if (exponent >= 0) {
    ulong shifted = (ulong)mantissa << (exponent % 32);
    whole[exponent / 32] = (uint)shifted;
    if (exponent / 32 + 1 < WHOLE_WORDS) whole[exponent / 32 + 1] = (uint)(shifted >> 32);
  } else {
    int fraction_bits = -exponent;
    uint integer_part = fraction_bits < 32 ? mantissa >> fraction_bits : 0;
    uint below = fraction_bits < 32 ? mantissa & ((1u << fraction_bits) - 1) : mantissa;
    whole[0] = integer_part;
    int shift = FRACTION_WORDS * 32 - fraction_bits;
    ulong shifted = (ulong)below << (shift % 32);
    fraction[shift / 32] = (uint)shifted;
    if (shift / 32 + 1 < FRACTION_WORDS) fraction[shift / 32 + 1] = (uint)(shifted >> 32);
  }
  uchar reversed[40];
  int whole_digits = 0;
  while (!is_zero(whole, WHOLE_WORDS)) reversed[whole_digits++] = divide_by_ten(whole);
  for (int i = 0; i < whole_digits; ++i) out->digit[i] = reversed[whole_digits - 1 - i];
  out->count = whole_digits;
  out->point = whole_digits;
  while (!is_zero(fraction, FRACTION_WORDS) && out->count < DECIMAL_DIGITS) {
    uint digit = times_ten(fraction);
    if (out->count == 0 && digit == 0) --out->point;
    else out->digit[out->count++] = digit;
  }
  strip_trailing_zeros(out);
}

// Keeps the first `keep` digits, rounded to the nearest, ties to even.
static void round_decimal(private decimal* value, int keep) {
  if (keep >= value->count) return;
  if (keep < 0) {
    value->count = 0;
    return;
  }
  uint next = value->digit[keep];
  bool more = value->count > keep + 1;
  bool odd = keep > 0 && (value->digit[keep - 1] & 1);
  value->count = keep;
  if (next > 5 || (next == 5 && (more || odd))) {
    int at = keep - 1;
    while (at >= 0 && value->digit[at] == 9) --at;
    if (at < 0) {
      value->digit[0] = 1;
      value->count = 1;
      ++value->point;
    } else {
      ++value->digit[at];
      value->count = at + 1;
    }
  }
  strip_trailing_zeros(value);
}

static int decimal_exponent(const private decimal* value) { return value->count ? value->point - 1 : 0; }

static int exponent_digits(int exponent, int least) {
  int digits = 1;
  for (int rest = abs(exponent) / 10; rest; rest /= 10) ++digits;
  return max(digits, least);
}

static void put_exponent(private text_sink* sink, char letter, int exponent, int least) {
  put(sink, letter);
  put(sink, exponent < 0 ? '-' : '+');
  int digits = exponent_digits(exponent, least);
  uint magnitude = abs(exponent);
  uint scale = 1;
  for (int i = 1; i < digits; ++i) scale *= 10;
  for (; scale; scale /= 10) put(sink, '0' + magnitude / scale % 10);
}

// The styles of f and e, with `precision` digits after the point.
static int fixed_length(const private decimal* value, int precision, bool point) {
  return max(value->point, 1) + (precision > 0 || point) + precision;
}

static void put_fixed(private text_sink* sink, const private decimal* value, int precision, bool point) {
  if (value->point <= 0) put(sink, '0');
  for (int i = 0; i < value->point; ++i) put(sink, '0' + digit_at(value, i));
  if (precision > 0 || point) put(sink, '.');
  for (int i = 0; i < precision; ++i) put(sink, '0' + digit_at(value, value->point + i));
}

#define LEAST_EXPONENT_DIGITS 2

static int scientific_length(const private decimal* value, int precision, bool point) {
  return 1 + (precision > 0 || point) + precision + 2 + exponent_digits(decimal_exponent(value), LEAST_EXPONENT_DIGITS);
}

static void put_scientific(private text_sink* sink, const private decimal* value, int precision, bool point,
                           bool upper) {
  put(sink, '0' + digit_at(value, 0));
  if (precision > 0 || point) put(sink, '.');
  for (int i = 1; i <= precision; ++i) put(sink, '0' + digit_at(value, i));
  put_exponent(sink, upper ? 'E' : 'e', decimal_exponent(value), LEAST_EXPONENT_DIGITS);
}

#define DEFAULT_PRECISION 6

static void put_decimal_float(private text_sink* sink, const private conversion_spec* spec, uint bits,
                              const private field_prefix* prefix) {
  decimal value;
  decimal_of(bits, &value);
  char conversion = lower(spec->conversion);
  int precision = spec->precision < 0 ? DEFAULT_PRECISION : spec->precision;
  bool scientific = conversion == 'e';
  if (conversion == 'f') {
    round_decimal(&value, value.point + precision);
  } else if (conversion == 'e') {
    round_decimal(&value, precision + 1);
  } else {
    int significant = max(precision, 1);
    round_decimal(&value, significant);
    int exponent = decimal_exponent(&value);
    scientific = !(significant > exponent && exponent >= -4);
    precision = scientific ? significant - 1 : significant - 1 - exponent;
    if (!spec->alternate) {
      int written = scientific ? value.count - 1 : value.count - value.point;
      precision = min(precision, max(written, 0));
    }
  }
  bool upper = spec->conversion != conversion;
  int body = scientific ? scientific_length(&value, precision, spec->alternate)
                        : fixed_length(&value, precision, spec->alternate);
  field_padding padding = open_field(sink, spec, prefix, body, true);
  if (scientific) put_scientific(sink, &value, precision, spec->alternate, upper);
  else put_fixed(sink, &value, precision, spec->alternate);
  close_field(sink, padding);
}

// %a: the float as the double that it equals, 0x1.hhh...p+d, with the 13 hex digits of a double's fraction.
#define HEX_DIGITS 13
#define HEX_FRACTION_BITS (4 * HEX_DIGITS)
#define HEX_DIGIT_MASK 0xF

static void put_hex_float(private text_sink* sink, const private conversion_spec* spec, uint bits,
                          private field_prefix* prefix) {
  uint field = (bits >> FRACTION_BITS) & EXPONENT_FIELD;
  uint mantissa = field ? (bits & FRACTION_MASK) | HIDDEN_BIT : bits & FRACTION_MASK;
  int exponent = 0;
  ulong significand = 0;  // The leading digit, then 52 bits of fraction.
  if (mantissa) {
    exponent = (field ? (int)field : 1) - EXPONENT_BIAS;
    while (!(mantissa & HIDDEN_BIT)) {
      mantissa <<= 1;
      --exponent;
    }
    significand = (ulong)mantissa << (HEX_FRACTION_BITS - FRACTION_BITS);
  }
  int digits = spec->precision;
  if (digits < 0) {
    digits = HEX_DIGITS;
    while (digits && !((significand >> (4 * (HEX_DIGITS - digits))) & HEX_DIGIT_MASK)) --digits;
  } else if (digits < HEX_DIGITS) {
    int shift = 4 * (HEX_DIGITS - digits);
    ulong rest = significand & ((1UL << shift) - 1);
    ulong midpoint = 1UL << (shift - 1);
    ulong kept = significand >> shift;
    if (rest > midpoint || (rest == midpoint && (kept & 1))) ++kept;
    significand = kept << shift;
  }
  bool upper = spec->conversion == 'A';
  add_prefix(prefix, '0');
  add_prefix(prefix, upper ? 'X' : 'x');
  bool point = digits > 0 || spec->alternate;
  int body = 1 + point + digits + 2 + exponent_digits(exponent, 1);
  field_padding padding = open_field(sink, spec, prefix, body, true);
  put(sink, digit_char(significand >> HEX_FRACTION_BITS, upper));
  if (point) put(sink, '.');
  for (int i = 0; i < digits; ++i) {
    int shift = HEX_FRACTION_BITS - 4 * (i + 1);
    put(sink, shift >= 0 ? digit_char((significand >> shift) & HEX_DIGIT_MASK, upper) : '0');
  }
  put_exponent(sink, upper ? 'P' : 'p', exponent, 1);
  close_field(sink, padding);
}

static void put_float(private text_sink* sink, const private conversion_spec* spec, float x) {
  uint bits = as_uint(x);
  field_prefix prefix = {{0}, 0};
  add_sign(&prefix, spec, bits & SIGN_BIT);
  uint magnitude = bits & ~SIGN_BIT;
  if (isfinite(x)) {
    if (lower(spec->conversion) == 'a') put_hex_float(sink, spec, magnitude, &prefix);
    else put_decimal_float(sink, spec, magnitude, &prefix);
    return;
  }
  bool upper = spec->conversion >= 'A' && spec->conversion <= 'Z';
  constant char* name = isnan(x) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
  field_padding padding = open_field(sink, spec, &prefix, 3, false);
  for (int i = 0; i < 3; ++i) put(sink, name[i]);
  close_field(sink, padding);
}

// ---- Characters, strings, pointers

static void put_char(private text_sink* sink, const private conversion_spec* spec, uchar c) {
  field_prefix prefix = {{0}, 0};
  field_padding padding = open_field(sink, spec, &prefix, 1, false);
  put(sink, c);
  close_field(sink, padding);
}

static void put_string(private text_sink* sink, const private conversion_spec* spec, constant char* text) {
  if (!text) text = "(null)";
  int length = 0;
  while (text[length] && (spec->precision < 0 || length < spec->precision)) ++length;
  field_prefix prefix = {{0}, 0};
  field_padding padding = open_field(sink, spec, &prefix, length, false);
  for (int i = 0; i < length; ++i) put(sink, text[i]);
  close_field(sink, padding);
}

static void put_pointer(private text_sink* sink, const private conversion_spec* spec, ulong address) {
  if (address) {
    put_integer(sink, spec, address, false, true, true);
    return;
  }
  conversion_spec nil = *spec;
  nil.precision = -1;
  put_string(sink, &nil, "(nil)");
}

// ---- Conversions

static bool is_integer_conversion(char c) {
  return c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X';
}

static bool is_float_conversion(char c) {
  char letter = lower(c);
  return letter == 'f' || letter == 'e' || letter == 'g' || letter == 'a';
}

// The element type that a conversion takes, or -1 for a conversion that it cannot take.
static int element_of(const private conversion_spec* spec) {
  char c = spec->conversion;
  bool vector = spec->lanes > 1;
  if (is_integer_conversion(c)) {
    if (!vector) return spec->length == kLongLength ? kLong : spec->length == kIntLength ? -1 : kInt;
    switch (spec->length) {
      case kCharLength: return kChar;
      case kShortLength: return kShort;
      case kLongLength: return kLong;
      default: return kInt;
    }
  }
  if (is_float_conversion(c)) {
    if (spec->length == kCharLength) return -1;
    if (!vector) return spec->length == kIntLength ? -1 : kFloat;
    // No doubles: a vector of them cannot be passed.
    if (spec->length == kLongLength) return -1;
    return spec->length == kShortLength ? kHalf : kFloat;
  }
  if (vector || spec->length != kNoLength) return -1;
  if (c == 'c') return kInt;
  if (c == 's' || c == 'p') return kLong;
  return -1;
}

static long signed_element(const private argument_bytes* bytes, element_type element, length_modifier length,
                           uint lane) {
  switch (element) {
    case kChar: return bytes->chars[lane];
    case kShort: return bytes->shorts[lane];
    case kLong: return bytes->longs[lane];
    default: break;
  }
  int value = bytes->ints[lane];
  return length == kCharLength ? (char)value : length == kShortLength ? (short)value : value;
}

static ulong unsigned_element(const private argument_bytes* bytes, element_type element, length_modifier length,
                              uint lane) {
  switch (element) {
    case kChar: return (uchar)bytes->chars[lane];
    case kShort: return (ushort)bytes->shorts[lane];
    case kLong: return (ulong)bytes->longs[lane];
    default: break;
  }
  uint value = (uint)bytes->ints[lane];
  return length == kCharLength ? (uchar)value : length == kShortLength ? (ushort)value : value;
}

static void put_element(private text_sink* sink, const private conversion_spec* spec,
                        const private argument_bytes* bytes, element_type element, uint lane) {
  char c = spec->conversion;
  if (c == 'd' || c == 'i') {
    long value = signed_element(bytes, element, spec->length, lane);
    put_integer(sink, spec, value < 0 ? -(ulong)value : (ulong)value, value < 0, true, false);
  } else if (is_integer_conversion(c)) {
    bool hex_prefix = spec->alternate && lower(c) == 'x';
    put_integer(sink, spec, unsigned_element(bytes, element, spec->length, lane), false, false, hex_prefix);
  } else if (is_float_conversion(c)) {
    put_float(sink, spec, element == kHalf ? (float)bytes->halves[lane] : bytes->floats[lane]);
  } else if (c == 'c') {
    put_char(sink, spec, (uchar)bytes->ints[0]);
  } else if (c == 's') {
    put_string(sink, spec, (constant char*)bytes->longs[0]);
  } else {
    put_pointer(sink, spec, (ulong)bytes->longs[0]);
  }
}

// Writes one conversion; false when it cannot be taken.
static bool put_conversion(private text_sink* sink, const private conversion_spec* spec, private void* list) {
  if (spec->conversion == '%') {
    put(sink, '%');
    return true;
  }
  int element = element_of(spec);
  if (element < 0) return false;
  argument_bytes bytes;
  take_argument(list, element, spec->lanes, &bytes);
  for (uint lane = 0; lane < spec->lanes; ++lane) {
    if (lane) put(sink, ',');
    put_element(sink, spec, &bytes, element, lane);
  }
  return true;
}

// One pass over the format; false for a format that cannot be taken.
static bool format_message(constant char* format, private void* list, private text_sink* sink) {
  constant char* at = format;
  while (*at) {
    if (*at != '%') {
      put(sink, *at++);
      continue;
    }
    conversion_spec spec;
    at = parse_spec(at + 1, &spec, list);
    if (!at || !put_conversion(sink, &spec, list)) return false;
  }
  return true;
}

// The body of printf. `measured` and `written` are two copies of its arguments, one for each pass.
int __vesl_printf(constant char* format, private void* measured, private void* written) {
  global uint* header = (global uint*)__vesl_printf_buffer;
  if (!header) return kPrintfFailed;
  text_sink sink = {0, 0, 0, 0, 0};
  private void* lists[2] = {measured, written};
  for (int pass = 0; pass < 2; ++pass) {
    sink.count = 0;
    if (!format_message(format, lists[pass], &sink)) return kPrintfFailed;
    if (sink.ring) break;
    uint capacity = header[kCapacityWord];
    if (sink.count > capacity) return kPrintfFailed;
    sink.reserved = sink.count;
    sink.mask = capacity - 1;
    sink.at = atomic_add((volatile global uint*)&header[kWrittenWord], sink.count);
    sink.ring = (global uchar*)(header + kHeaderWords);
  }
  return kPrintfSucceeded;
}

// The printf buffer itself, for the runtime's own kernels.
global char* OVERLOADABLE __get_printf_buffer(void) { return (global char*)__vesl_printf_buffer; }

// The integer functions. Each is written once for the scalars; the vector forms go lane by lane.

#include "library.h"
#include "vector_forms.h"

#define BITS_OF(value, type) __builtin_astype((value), type)

// For each integer type: its unsigned type, its width in bits, its least and largest values.
#define SIGNED_TYPES(X)                                                  \
  X(char, uchar, 8, CHAR_MIN, CHAR_MAX)                                  \
  X(short, ushort, 16, SHRT_MIN, SHRT_MAX)                               \
  X(int, uint, 32, INT_MIN, INT_MAX)                                     \
  X(long, ulong, 64, LONG_MIN, LONG_MAX)
#define UNSIGNED_TYPES(X)                                                \
  X(uchar, uchar, 8, 0, UCHAR_MAX)                                       \
  X(ushort, ushort, 16, 0, USHRT_MAX)                                    \
  X(uint, uint, 32, 0, UINT_MAX)                                         \
  X(ulong, ulong, 64, 0, ULONG_MAX)
#define INTEGER_TYPES(X) SIGNED_TYPES(X) UNSIGNED_TYPES(X)

// ---- Every integer type

#define COMMON_INTEGER(T, U, bits, least, largest)                                                          \
  U OVERLOADABLE abs(T x) { return x < 0 ? (U)0 - (U)x : (U)x; }                                          \
  U OVERLOADABLE abs_diff(T x, T y) { return x > y ? (U)x - (U)y : (U)y - (U)x; }                         \
  T OVERLOADABLE hadd(T x, T y) { return (x >> 1) + (y >> 1) + (x & y & 1); }                             \
  T OVERLOADABLE rhadd(T x, T y) { return (x >> 1) + (y >> 1) + ((x | y) & 1); }                          \
  T OVERLOADABLE rotate(T x, T count) {                                                                    \
    U n = (U)count & (bits - 1);                                                                            \
    return n == 0 ? x : (T)(((U)x << n) | ((U)x >> (bits - n)));                                            \
  }                                                                                                         \
  T OVERLOADABLE clz(T x) { return (T)leading_zeros((U)x, bits); }                                         \
  T OVERLOADABLE ctz(T x) { return x == 0 ? (T)bits : (T)trailing_zeros((U)x); }                          \
  T OVERLOADABLE popcount(T x) { return (T)ones((U)x); }                                                   \
  T OVERLOADABLE mad_hi(T a, T b, T c) { return mul_hi(a, b) + c; }                                       \
  T OVERLOADABLE max(T x, T y) { return x > y ? x : y; }                                                   \
  T OVERLOADABLE min(T x, T y) { return x < y ? x : y; }                                                   \
  T OVERLOADABLE clamp(T x, T low, T high) { return min(max(x, low), high); }                              \
  T OVERLOADABLE bitselect(T a, T b, T c) { return (a & ~c) | (b & c); }

static uint leading_zeros_of_word(uint x) { return x == 0 ? 32 : (uint)__builtin_clz(x); }
static uint OVERLOADABLE leading_zeros(ulong x, uint bits) {
  uint high = (uint)(x >> 32);
  return high ? leading_zeros_of_word(high) : 32 + leading_zeros_of_word((uint)x);
}
static uint OVERLOADABLE leading_zeros(uint x, uint bits) { return leading_zeros_of_word(x) - (32 - bits); }
static uint OVERLOADABLE leading_zeros(ushort x, uint bits) { return leading_zeros((uint)x, bits); }
static uint OVERLOADABLE leading_zeros(uchar x, uint bits) { return leading_zeros((uint)x, bits); }
static uint OVERLOADABLE trailing_zeros(ulong x) { return (uint)__builtin_ctzl(x); }
static uint OVERLOADABLE trailing_zeros(uint x) { return (uint)__builtin_ctz(x); }
static uint OVERLOADABLE trailing_zeros(ushort x) { return (uint)__builtin_ctz(x); }
static uint OVERLOADABLE trailing_zeros(uchar x) { return (uint)__builtin_ctz(x); }
static uint OVERLOADABLE ones(ulong x) { return (uint)__builtin_popcountl(x); }
static uint OVERLOADABLE ones(uint x) { return (uint)__builtin_popcount(x); }
static uint OVERLOADABLE ones(ushort x) { return (uint)__builtin_popcount(x); }
static uint OVERLOADABLE ones(uchar x) { return (uint)__builtin_popcount(x); }

// ---- The high half of a product, and the saturating operations

// Narrower types multiply in a wider one, where a * b + c cannot overflow; 64-bit ones multiply their 32-bit halves.
#define NARROW_PRODUCTS(T, least, largest, bits, Wide, Sum)                                                 \
  T OVERLOADABLE mul_hi(T x, T y) { return (T)(((Wide)x * (Wide)y) >> bits); }                            \
  T OVERLOADABLE mad_sat(T a, T b, T c) {                                                                  \
    Sum sum = (Sum)a * (Sum)b + (Sum)c;                                                                     \
    return (T)(sum < (Sum)least ? (Sum)least : sum > (Sum)largest ? (Sum)largest : sum);                  \
  }

NARROW_PRODUCTS(char, CHAR_MIN, CHAR_MAX, 8, int, long)
NARROW_PRODUCTS(uchar, 0, UCHAR_MAX, 8, uint, long)
NARROW_PRODUCTS(short, SHRT_MIN, SHRT_MAX, 16, int, long)
NARROW_PRODUCTS(ushort, 0, USHRT_MAX, 16, uint, long)
NARROW_PRODUCTS(int, INT_MIN, INT_MAX, 32, long, long)
NARROW_PRODUCTS(uint, 0, UINT_MAX, 32, ulong, ulong)

#define LOW_WORD 0xffffffffu

// The 128-bit product of x and y as two words.
static ulong product_high(ulong x, ulong y, ulong* low) {
  ulong x0 = x & LOW_WORD, x1 = x >> 32, y0 = y & LOW_WORD, y1 = y >> 32;
  ulong p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
  ulong middle = (p00 >> 32) + (p01 & LOW_WORD) + (p10 & LOW_WORD);
  *low = (middle << 32) | (p00 & LOW_WORD);
  return p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

ulong OVERLOADABLE mul_hi(ulong x, ulong y) {
  ulong low;
  return product_high(x, y, &low);
}

// A signed product's high word is the unsigned one less each operand where the other is negative.
long OVERLOADABLE mul_hi(long x, long y) {
  ulong low;
  ulong high = product_high((ulong)x, (ulong)y, &low);
  if (x < 0) high -= (ulong)y;
  if (y < 0) high -= (ulong)x;
  return (long)high;
}

ulong OVERLOADABLE mad_sat(ulong a, ulong b, ulong c) {
  ulong low;
  ulong high = product_high(a, b, &low);
  ulong sum = low + c;
  return high != 0 || sum < low ? ULONG_MAX : sum;
}

// The signed product as a 128-bit number, then the sum, compared with the range of long.
long OVERLOADABLE mad_sat(long a, long b, long c) {
  ulong low;
  ulong high = product_high((ulong)a, (ulong)b, &low);
  if (a < 0) high -= (ulong)b;
  if (b < 0) high -= (ulong)a;
  ulong sum = low + (ulong)c;
  ulong carry = sum < low ? 1 : 0;
  high += carry + (c < 0 ? ULONG_MAX : 0);
  long top = (long)high;
  if (top < -1 || (top == -1 && (long)sum >= 0)) return LONG_MIN;
  if (top > 0 || (top == 0 && (long)sum < 0)) return LONG_MAX;
  return (long)sum;
}

#define SIGNED_SATURATING(T, U, bits, least, largest)                                                       \
  T OVERLOADABLE add_sat(T x, T y) {                                                                       \
    T sum = (T)((U)x + (U)y);                                                                              \
    if (((x ^ sum) & (y ^ sum)) < 0) return x < 0 ? (T)least : (T)largest;                                \
    return sum;                                                                                             \
  }                                                                                                         \
  T OVERLOADABLE sub_sat(T x, T y) {                                                                       \
    T difference = (T)((U)x - (U)y);                                                                       \
    if (((x ^ y) & (x ^ difference)) < 0) return x < 0 ? (T)least : (T)largest;                           \
    return difference;                                                                                      \
  }
#define UNSIGNED_SATURATING(T, U, bits, least, largest)                                                     \
  T OVERLOADABLE add_sat(T x, T y) {                                                                       \
    T sum = (T)(x + y);                                                                                     \
    return sum < x ? (T)largest : sum;                                                                      \
  }                                                                                                         \
  T OVERLOADABLE sub_sat(T x, T y) { return x > y ? (T)(x - y) : (T)0; }

INTEGER_TYPES(COMMON_INTEGER)
SIGNED_TYPES(SIGNED_SATURATING)
UNSIGNED_TYPES(UNSIGNED_SATURATING)

// ---- 24-bit products, and the joining of two halves

int OVERLOADABLE mul24(int x, int y) { return ((x << 8) >> 8) * ((y << 8) >> 8); }
uint OVERLOADABLE mul24(uint x, uint y) { return (x & 0xffffffu) * (y & 0xffffffu); }
int OVERLOADABLE mad24(int x, int y, int z) { return mul24(x, y) + z; }
uint OVERLOADABLE mad24(uint x, uint y, uint z) { return mul24(x, y) + z; }

short OVERLOADABLE upsample(char high, uchar low) { return (short)((ushort)(uchar)high << 8 | low); }
ushort OVERLOADABLE upsample(uchar high, uchar low) { return (ushort)((ushort)high << 8 | low); }
int OVERLOADABLE upsample(short high, ushort low) { return (int)((uint)(ushort)high << 16 | low); }
uint OVERLOADABLE upsample(ushort high, ushort low) { return (uint)high << 16 | low; }
long OVERLOADABLE upsample(int high, uint low) { return (long)((ulong)(uint)high << 32 | low); }
ulong OVERLOADABLE upsample(uint high, uint low) { return (ulong)high << 32 | low; }

// ---- The vector forms

#define INTEGER_VECTORS(T, U, bits, least, largest)                                                         \
  VECTORS_1(U, T, abs) VECTORS_2(U, T, abs_diff) VECTORS_2(T, T, hadd) VECTORS_2(T, T, rhadd)              \
  VECTORS_2(T, T, rotate) VECTORS_1(T, T, clz) VECTORS_1(T, T, ctz) VECTORS_1(T, T, popcount)              \
  VECTORS_2(T, T, mul_hi) VECTORS_3(T, T, mad_hi) VECTORS_3(T, T, mad_sat) VECTORS_2(T, T, add_sat)        \
  VECTORS_2(T, T, sub_sat) VECTORS_2(T, T, max) VECTORS_2(T, T, min) VECTORS_3(T, T, clamp)                \
  VECTORS_3(T, T, bitselect)
INTEGER_TYPES(INTEGER_VECTORS)

VECTORS_2(int, int, mul24)
VECTORS_2(uint, uint, mul24)
VECTORS_3(int, int, mad24)
VECTORS_3(uint, uint, mad24)
VECTORS_MIXED(short, char, uchar, upsample)
VECTORS_MIXED(ushort, uchar, uchar, upsample)
VECTORS_MIXED(int, short, ushort, upsample)
VECTORS_MIXED(uint, ushort, ushort, upsample)
VECTORS_MIXED(long, int, uint, upsample)
VECTORS_MIXED(ulong, uint, uint, upsample)

// max, min and clamp of a vector with scalar operands.
#define SCALAR_OPERANDS_AT(E, n)                                                                             \
  E##n OVERLOADABLE max(E##n x, E y) { return max(x, (E##n)(y)); }                                         \
  E##n OVERLOADABLE min(E##n x, E y) { return min(x, (E##n)(y)); }                                         \
  E##n OVERLOADABLE clamp(E##n x, E low, E high) { return clamp(x, (E##n)(low), (E##n)(high)); }
#define SCALAR_OPERANDS(T, U, bits, least, largest) AT_EVERY_WIDTH(SCALAR_OPERANDS_AT, T)
INTEGER_TYPES(SCALAR_OPERANDS)

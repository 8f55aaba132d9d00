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

#define LOW_24_BITS 0xffffffu
#define ABOVE_24_BITS 8  // The shift that takes bit 23 to the sign.
int OVERLOADABLE mul24(int x, int y) {
  return ((x << ABOVE_24_BITS) >> ABOVE_24_BITS) * ((y << ABOVE_24_BITS) >> ABOVE_24_BITS);
}
uint OVERLOADABLE mul24(uint x, uint y) { return (x & LOW_24_BITS) * (y & LOW_24_BITS); }
int OVERLOADABLE mad24(int x, int y, int z) { return mul24(x, y) + z; }
uint OVERLOADABLE mad24(uint x, uint y, uint z) { return mul24(x, y) + z; }

short OVERLOADABLE upsample(char high, uchar low) { return (short)((ushort)(uchar)high << 8 | low); }
ushort OVERLOADABLE upsample(uchar high, uchar low) { return (ushort)((ushort)high << 8 | low); }
int OVERLOADABLE upsample(short high, ushort low) { return (int)((uint)(ushort)high << 16 | low); }
uint OVERLOADABLE upsample(ushort high, ushort low) { return (uint)high << 16 | low; }
long OVERLOADABLE upsample(int high, uint low) { return (long)((ulong)(uint)high << 32 | low); }
ulong OVERLOADABLE upsample(uint high, uint low) { return (ulong)high << 32 | low; }

// ---- The generic vector forms, the same in every lane: selections in place of branches. Only the functions whose
// calls reach the library are generic; the compiler makes the others of IR or intrinsics before any link.

#define AS(x, type) __builtin_astype((x), type)
#define TO(x, type) __builtin_convertvector((x), type)

// The set bits of each lane, summed in pairs, nibbles and bytes, then the bytes by one product.
#define BIT_COUNT_LANES(U, bits)                                                                             \
  static U##5 OVERLOADABLE ones_in_lanes(U##5 x) {                                                          \
    x = x - ((x >> (U)1) & (U)0x5555555555555555ul);                                                        \
    x = (x & (U)0x3333333333333333ul) + ((x >> (U)2) & (U)0x3333333333333333ul);                            \
    x = (x + (x >> (U)4)) & (U)0x0f0f0f0f0f0f0f0ful;                                                        \
    return (x * (U)0x0101010101010101ul) >> (U)(bits - 8);                                                  \
  }
BIT_COUNT_LANES(uchar, 8)
BIT_COUNT_LANES(ushort, 16)
BIT_COUNT_LANES(uint, 32)
BIT_COUNT_LANES(ulong, 64)

// The zeros below the lowest set bit are the set bits of the lane less one, masked below that bit. A rotation by 0
// takes the word twice, since a shift counts modulo the lane's bits.
#define GENERIC_INTEGER(T, U, bits, least, largest)                                                         \
  T##5 OVERLOADABLE ctz(T##5 x) {                                                                           \
    U##5 word = AS(x, U##5);                                                                                 \
    return AS(ones_in_lanes((word & -word) - (U)1), T##5);                                                   \
  }                                                                                                          \
  T##5 OVERLOADABLE max(T##5 x, T##5 y) { return __builtin_elementwise_max(x, y); }                         \
  T##5 OVERLOADABLE min(T##5 x, T##5 y) { return __builtin_elementwise_min(x, y); }                         \
  T##5 OVERLOADABLE rotate(T##5 x, T##5 count) {                                                            \
    U##5 word = AS(x, U##5), n = AS(count, U##5) & (U)(bits - 1);                                           \
    return AS((word << n) | (word >> (((U)bits - n) & (U)(bits - 1))), T##5);                              \
  }
INTEGER_TYPES(GENERIC_INTEGER)

// Narrower types multiply in a wider one, as their scalar forms do.
#define GENERIC_NARROW_PRODUCTS(T, least, largest, Sum)                                                     \
  T##5 OVERLOADABLE mad_sat(T##5 a, T##5 b, T##5 c) {                                                      \
    Sum##5 sum = TO(a, Sum##5) * TO(b, Sum##5) + TO(c, Sum##5);                                              \
    sum = sum < (Sum)least ? (Sum##5)((Sum)least) : sum;                                                     \
    return TO(sum > (Sum)largest ? (Sum##5)((Sum)largest) : sum, T##5);                                      \
  }

GENERIC_NARROW_PRODUCTS(char, CHAR_MIN, CHAR_MAX, long)
GENERIC_NARROW_PRODUCTS(uchar, 0, UCHAR_MAX, long)
GENERIC_NARROW_PRODUCTS(short, SHRT_MIN, SHRT_MAX, long)
GENERIC_NARROW_PRODUCTS(ushort, 0, USHRT_MAX, long)
GENERIC_NARROW_PRODUCTS(int, INT_MIN, INT_MAX, long)
GENERIC_NARROW_PRODUCTS(uint, 0, UINT_MAX, ulong)

// The 128-bit products of the lanes of x and y as two words.
static ulong5 product_high_lanes(ulong5 x, ulong5 y, ulong5* low) {
  ulong5 x0 = x & LOW_WORD, x1 = x >> 32, y0 = y & LOW_WORD, y1 = y >> 32;
  ulong5 p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
  ulong5 middle = (p00 >> 32) + (p01 & LOW_WORD) + (p10 & LOW_WORD);
  *low = (middle << 32) | (p00 & LOW_WORD);
  return p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

// The high words of signed products: the unsigned ones less each operand where the other is negative.
static ulong5 signed_product_high_lanes(long5 x, long5 y, ulong5* low) {
  ulong5 high = product_high_lanes(AS(x, ulong5), AS(y, ulong5), low);
  high -= x < 0 ? AS(y, ulong5) : (ulong5)(0);
  return high - (y < 0 ? AS(x, ulong5) : (ulong5)(0));
}

ulong5 OVERLOADABLE mul_hi(ulong5 x, ulong5 y) {
  ulong5 low;
  return product_high_lanes(x, y, &low);
}

long5 OVERLOADABLE mul_hi(long5 x, long5 y) {
  ulong5 low;
  return AS(signed_product_high_lanes(x, y, &low), long5);
}

ulong5 OVERLOADABLE mad_hi(ulong5 a, ulong5 b, ulong5 c) { return mul_hi(a, b) + c; }
long5 OVERLOADABLE mad_hi(long5 a, long5 b, long5 c) { return mul_hi(a, b) + c; }

ulong5 OVERLOADABLE mad_sat(ulong5 a, ulong5 b, ulong5 c) {
  ulong5 low;
  ulong5 high = product_high_lanes(a, b, &low);
  ulong5 sum = low + c;
  return high != 0 || sum < low ? (ulong5)(ULONG_MAX) : sum;
}

long5 OVERLOADABLE mad_sat(long5 a, long5 b, long5 c) {
  ulong5 low;
  ulong5 high = signed_product_high_lanes(a, b, &low);
  ulong5 sum = low + AS(c, ulong5);
  high += (sum < low ? (ulong5)(1) : (ulong5)(0)) + (c < 0 ? (ulong5)(ULONG_MAX) : (ulong5)(0));
  long5 top = AS(high, long5), bottom = AS(sum, long5);
  long5 result = top < -1 || (top == -1 && bottom >= 0) ? (long5)(LONG_MIN) : bottom;
  return top > 0 || (top == 0 && bottom < 0) ? (long5)(LONG_MAX) : result;
}

// The library's own calls of the other widths, whose bodies the link makes.
#define DECLARED_INTEGER_WIDTHS(T, U, bits, least, largest) DECLARED_WIDTHS_2(max, T) DECLARED_WIDTHS_2(min, T)
INTEGER_TYPES(DECLARED_INTEGER_WIDTHS)

// ---- The vector forms that the compiler makes before any link, lane by lane

#define INTEGER_VECTORS(T, U, bits, least, largest)                                                         \
  VECTORS_1(U, T, abs) VECTORS_2(U, T, abs_diff) VECTORS_2(T, T, hadd) VECTORS_2(T, T, rhadd)              \
  VECTORS_1(T, T, clz) VECTORS_1(T, T, popcount) VECTORS_2(T, T, add_sat)          \
  VECTORS_2(T, T, sub_sat) VECTORS_3(T, T, clamp) VECTORS_3(T, T, bitselect)
INTEGER_TYPES(INTEGER_VECTORS)

#define NARROW_VECTORS(T) VECTORS_2(T, T, mul_hi) VECTORS_3(T, T, mad_hi)
NARROW_VECTORS(char)
NARROW_VECTORS(uchar)
NARROW_VECTORS(short)
NARROW_VECTORS(ushort)
NARROW_VECTORS(int)
NARROW_VECTORS(uint)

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

// ---- The GPU maker's dot products: of four bytes, or to a sum of four bytes or two 16-bit halves

// The products cannot overflow; the sum wraps, or saturates to the result's range, as a 64-bit sum would.
static uint OVERLOADABLE products(uchar4 a, uchar4 b) {
  return (uint)a.x * b.x + (uint)a.y * b.y + (uint)a.z * b.z + (uint)a.w * b.w;
}
static int OVERLOADABLE products(char4 a, char4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
static uint OVERLOADABLE products(ushort2 a, ushort2 b) { return (uint)a.x * b.x + (uint)a.y * b.y; }
static long OVERLOADABLE products(short2 a, short2 b) { return (long)(a.x * b.x) + a.y * b.y; }

uint OVERLOADABLE oxu_dot(uchar4 a, uchar4 b) { return products(a, b); }
int OVERLOADABLE oxu_dot(char4 a, char4 b) { return products(a, b); }
uint OVERLOADABLE oxu_dot_acc(uchar4 a, uchar4 b, uint sum) { return sum + products(a, b); }
int OVERLOADABLE oxu_dot_acc(char4 a, char4 b, int sum) { return (int)((uint)sum + (uint)products(a, b)); }
uint OVERLOADABLE oxu_dot_acc(ushort2 a, ushort2 b, uint sum) { return sum + products(a, b); }
int OVERLOADABLE oxu_dot_acc(short2 a, short2 b, int sum) { return (int)((uint)sum + (uint)products(a, b)); }
uint OVERLOADABLE oxu_dot_acc_sat(uchar4 a, uchar4 b, uint sum) {
  return (uint)min((ulong)sum + products(a, b), (ulong)UINT_MAX);
}
int OVERLOADABLE oxu_dot_acc_sat(char4 a, char4 b, int sum) {
  return (int)clamp((long)sum + products(a, b), (long)INT_MIN, (long)INT_MAX);
}

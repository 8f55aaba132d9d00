// The common, relational and geometric functions.

#include "library.h"
#include "vector_forms.h"

#define BITS_OF(value, type) __builtin_astype((value), type)

// ---- Common functions on float and half

// The functions that the compiler does not replace are generic for vectors: T is float, half or their vectors of 5.
#define COMMON_FLOAT(T)                                                                                      \
  T OVERLOADABLE mix(T x, T y, T a) { return x + (y - x) * a; }                                           \
  T OVERLOADABLE step(T edge, T x) { return x < edge ? (T)0 : (T)1; }                                     \
  T OVERLOADABLE smoothstep(T edge0, T edge1, T x) {                                                      \
    T t = clamp((x - edge0) / (edge1 - edge0), (T)0, (T)1);                                               \
    return t * t * ((T)3 - (T)2 * t);                                                                      \
  }                                                                                                        \
  T OVERLOADABLE degrees(T radians) { return radians * (T)(180 / M_PI_F); }                               \
  T OVERLOADABLE radians(T degrees) { return degrees * (T)(M_PI_F / 180); }                               \
  T OVERLOADABLE sign(T x) { return x > (T)0 ? (T)1 : x < (T)0 ? (T)-1 : x == x ? x * (T)0 : (T)0; }

#define MIN_MAX_CLAMP(T)                                                                                     \
  T OVERLOADABLE max(T x, T y) { return fmax(x, y); }                                                     \
  T OVERLOADABLE min(T x, T y) { return fmin(x, y); }                                                     \
  T OVERLOADABLE clamp(T x, T low, T high) { return fmin(fmax(x, low), high); }

COMMON_FLOAT(float)
COMMON_FLOAT(half)
COMMON_FLOAT(float5)
COMMON_FLOAT(half5)
MIN_MAX_CLAMP(float)
MIN_MAX_CLAMP(half)
#define DECLARED_COMMON_WIDTHS(T) DECLARED_WIDTHS_3(mix, T) DECLARED_WIDTHS_2(step, T) DECLARED_WIDTHS_3(smoothstep, T)
DECLARED_COMMON_WIDTHS(float)
DECLARED_COMMON_WIDTHS(half)

// The compiler makes max, min and clamp of floats its own operations before a program's link; their vector forms are
// written out.
#define MIN_MAX_CLAMP_VECTORS(T) VECTORS_2(T, T, max) VECTORS_2(T, T, min) VECTORS_3(T, T, clamp)

MIN_MAX_CLAMP_VECTORS(float)
MIN_MAX_CLAMP_VECTORS(half)

// The vector forms that take scalars for some operands.
#define SCALAR_OPERANDS_AT(E, n)                                                                             \
  E##n OVERLOADABLE max(E##n x, E y) { return max(x, (E##n)(y)); }                                         \
  E##n OVERLOADABLE min(E##n x, E y) { return min(x, (E##n)(y)); }                                         \
  E##n OVERLOADABLE clamp(E##n x, E low, E high) { return clamp(x, (E##n)(low), (E##n)(high)); }
#define FLOAT_SCALAR_OPERANDS_AT(E, n)                                                                       \
  E##n OVERLOADABLE mix(E##n x, E##n y, E a) { return mix(x, y, (E##n)(a)); }                              \
  E##n OVERLOADABLE step(E edge, E##n x) { return step((E##n)(edge), x); }

AT_EVERY_WIDTH(SCALAR_OPERANDS_AT, float)
AT_EVERY_WIDTH(SCALAR_OPERANDS_AT, half)
AT_EVERY_WIDTH(FLOAT_SCALAR_OPERANDS_AT, float)
AT_EVERY_WIDTH(FLOAT_SCALAR_OPERANDS_AT, half)

#define HALF_SMOOTHSTEP_AT(E, n) \
  E##n OVERLOADABLE smoothstep(E edge0, E edge1, E##n x) { return smoothstep((E##n)(edge0), (E##n)(edge1), x); }
AT_EVERY_WIDTH(HALF_SMOOTHSTEP_AT, half)

// ---- Relational functions: 1 or 0 for a scalar, all ones or none in each lane of a vector

// Each test, for the scalar F with result R and for its vectors with the masks M of their lanes' size.
#define TESTS_2(F, M)                                                                                        \
  TEST_2(F, M, isequal, x == y)                                                                              \
  TEST_2(F, M, isnotequal, x != y)                                                                           \
  TEST_2(F, M, isgreater, x > y)                                                                             \
  TEST_2(F, M, isgreaterequal, x >= y)                                                                       \
  TEST_2(F, M, isless, x < y)                                                                                \
  TEST_2(F, M, islessequal, x <= y)                                                                          \
  TEST_2(F, M, islessgreater, (x < y) | (x > y))                                                             \
  TEST_2(F, M, isordered, (x == x) & (y == y))                                                               \
  TEST_2(F, M, isunordered, (x != x) | (y != y))
#define TESTS_1(F, M, I, least)                                                                                     \
  TEST_1(F, M, isnan, x != x)                                                                                \
  TEST_1(F, M, isinf, fabs(x) == (F)INFINITY)                                                               \
  TEST_1(F, M, isfinite, fabs(x) < (F)INFINITY)                                                             \
  TEST_1(F, M, isnormal, (fabs(x) >= (F)least) & (fabs(x) < (F)INFINITY))                           \
  TEST_1(F, M, signbit, BITS_OF(x, I) < (I)0)

#define SCALAR_TEST_2(F, M, name, test) int OVERLOADABLE name(F x, F y) { return (test) ? 1 : 0; }
#define SCALAR_TEST_1(F, M, name, test) int OVERLOADABLE name(F x) { return (test) ? 1 : 0; }
#define TEST_2 SCALAR_TEST_2
#define TEST_1 SCALAR_TEST_1
TESTS_2(float, int)
TESTS_2(half, int)
TESTS_1(float, int, int, FLT_MIN)
TESTS_1(half, int, short, HALF_MIN)
#undef TEST_2
#undef TEST_1

#define VECTOR_TEST_2(F, M, name, test) M OVERLOADABLE name(F x, F y) { return test; }
#define VECTOR_TEST_1(F, M, name, test) M OVERLOADABLE name(F x) { return test; }
#define TEST_2 VECTOR_TEST_2
#define TEST_1 VECTOR_TEST_1
#define TESTS_AT(E, M, n, least) TESTS_2(E##n, M##n) TESTS_1(E##n, M##n, M##n, least)
TESTS_AT(float, int, 2, FLT_MIN)
TESTS_AT(float, int, 3, FLT_MIN)
TESTS_AT(float, int, 4, FLT_MIN)
TESTS_AT(float, int, 8, FLT_MIN)
TESTS_AT(float, int, 16, FLT_MIN)
TESTS_AT(half, short, 2, HALF_MIN)
TESTS_AT(half, short, 3, HALF_MIN)
TESTS_AT(half, short, 4, HALF_MIN)
TESTS_AT(half, short, 8, HALF_MIN)
TESTS_AT(half, short, 16, HALF_MIN)
#undef TEST_2
#undef TEST_1

// any and all look at the top bit of each lane.
#define ANY_ALL(T)                                                                                           \
  int OVERLOADABLE any(T x) { return x < 0; }                                                              \
  int OVERLOADABLE all(T x) { return x < 0; }                                                              \
  int OVERLOADABLE any(T##2 x) { return any(x.s0) | any(x.s1); }                                          \
  int OVERLOADABLE all(T##2 x) { return all(x.s0) & all(x.s1); }                                          \
  int OVERLOADABLE any(T##3 x) { return any(x.s0) | any(x.s1) | any(x.s2); }                              \
  int OVERLOADABLE all(T##3 x) { return all(x.s0) & all(x.s1) & all(x.s2); }                              \
  int OVERLOADABLE any(T##4 x) { return any(x.lo) | any(x.hi); }                                          \
  int OVERLOADABLE all(T##4 x) { return all(x.lo) & all(x.hi); }                                          \
  int OVERLOADABLE any(T##8 x) { return any(x.lo) | any(x.hi); }                                          \
  int OVERLOADABLE all(T##8 x) { return all(x.lo) & all(x.hi); }                                          \
  int OVERLOADABLE any(T##16 x) { return any(x.lo) | any(x.hi); }                                         \
  int OVERLOADABLE all(T##16 x) { return all(x.lo) & all(x.hi); }
ANY_ALL(char)
ANY_ALL(short)
ANY_ALL(int)
ANY_ALL(long)

// select takes b where the selector's top bit is set, a elsewhere; a scalar selector tests for not zero.
#define SELECT(T, K, UK)                                                                                     \
  T OVERLOADABLE select(T a, T b, K c) { return c ? b : a; }                                              \
  T OVERLOADABLE select(T a, T b, UK c) { return c ? b : a; }
#define SELECT_AT(T, K, UK, n)                                                                               \
  T##n OVERLOADABLE select(T##n a, T##n b, K##n c) { return c < (K##n)0 ? b : a; }                        \
  T##n OVERLOADABLE select(T##n a, T##n b, UK##n c) { return BITS_OF(c, K##n) < (K##n)0 ? b : a; }
#define SELECTS(T, K, UK)                                                                                    \
  SELECT(T, K, UK)                                                                                           \
  SELECT_AT(T, K, UK, 2) SELECT_AT(T, K, UK, 3) SELECT_AT(T, K, UK, 4) SELECT_AT(T, K, UK, 8) SELECT_AT(T, K, UK, 16)
SELECTS(char, char, uchar)
SELECTS(uchar, char, uchar)
SELECTS(short, short, ushort)
SELECTS(ushort, short, ushort)
SELECTS(int, int, uint)
SELECTS(uint, int, uint)
SELECTS(long, long, ulong)
SELECTS(ulong, long, ulong)
SELECTS(float, int, uint)
SELECTS(half, short, ushort)

// bitselect on floats works on their bits.
#define FLOAT_BITSELECT(F, I)                                                                                \
  F OVERLOADABLE bitselect(F a, F b, F c) {                                                                 \
    I mask = BITS_OF(c, I);                                                                                  \
    I bits = (BITS_OF(a, I) & ~mask) | (BITS_OF(b, I) & mask);                                               \
    return BITS_OF(bits, F);                                                                                 \
  }
#define FLOAT_BITSELECTS(F, I)                                                                               \
  FLOAT_BITSELECT(F, I) FLOAT_BITSELECT(F##2, I##2) FLOAT_BITSELECT(F##3, I##3) FLOAT_BITSELECT(F##4, I##4)  \
  FLOAT_BITSELECT(F##8, I##8) FLOAT_BITSELECT(F##16, I##16)
FLOAT_BITSELECTS(float, uint)
FLOAT_BITSELECTS(half, ushort)

// ---- Geometric functions, on widths 1 to 4: the vector forms are generic, but for cross, which exists at 3 and 4

#define GEOMETRIC(F, S)                                                                                      \
  S OVERLOADABLE dot(F x, F y) { return sum_of(x * y); }                                                   \
  S OVERLOADABLE length(F x) {                                                                              \
    S largest = largest_magnitude(x);                                                                       \
    if (largest == (S)0 || largest == (S)INFINITY || largest != largest) return largest;                   \
    int scale = ilogb(largest);                                                                              \
    F scaled = ldexp(x, -scale);                                                                             \
    return ldexp(sqrt(dot(scaled, scaled)), scale);                                                         \
  }                                                                                                          \
  S OVERLOADABLE distance(F x, F y) { return length(x - y); }                                               \
  F OVERLOADABLE normalize(F x) {                                                                            \
    S largest = largest_magnitude(x);                                                                       \
    if (largest == (S)0 || largest != largest) return x;                                                    \
    if (largest == (S)INFINITY) {                                                                           \
      x = __builtin_elementwise_abs(x) == (F)INFINITY ? copysign((F)1, x) : x * (F)0;                      \
      largest = (S)1;                                                                                        \
    }                                                                                                        \
    F scaled = ldexp(x, -ilogb(largest));                                                                    \
    return scaled * rsqrt(dot(scaled, scaled));                                                              \
  }

// The lanes of a vector at any width: their sum, in lane order from a zero that leaves the first lane as it is, and
// their largest magnitude, a NaN lane counting only when every lane is one.
float lanes_summed_in_order(float start, float5 x) LLVM_INTRINSIC(vector.reduce.fadd.v5f32);
half lanes_summed_in_order_half(half start, half5 x) LLVM_INTRINSIC(vector.reduce.fadd.v5f16);
static float OVERLOADABLE sum_of(float x) { return x; }
static float OVERLOADABLE sum_of(float5 x) { return lanes_summed_in_order(-0.0f, x); }
static half OVERLOADABLE sum_of(half x) { return x; }
static half OVERLOADABLE sum_of(half5 x) { return lanes_summed_in_order_half(-(half)0, x); }
static float OVERLOADABLE largest_magnitude(float x) { return fabs(x); }
static float OVERLOADABLE largest_magnitude(float5 x) { return __builtin_reduce_max(__builtin_elementwise_abs(x)); }
static half OVERLOADABLE largest_magnitude(half x) { return fabs(x); }
static half OVERLOADABLE largest_magnitude(half5 x) { return __builtin_reduce_max(__builtin_elementwise_abs(x)); }

GEOMETRIC(float, float)
GEOMETRIC(float5, float)
GEOMETRIC(half, half)
GEOMETRIC(half5, half)

float3 OVERLOADABLE cross(float3 x, float3 y) { return x.yzx * y.zxy - x.zxy * y.yzx; }
float4 OVERLOADABLE cross(float4 x, float4 y) { return (float4)(cross(x.xyz, y.xyz), 0.0f); }
half3 OVERLOADABLE cross(half3 x, half3 y) { return x.yzx * y.zxy - x.zxy * y.yzx; }
half4 OVERLOADABLE cross(half4 x, half4 y) { return (half4)(cross(x.xyz, y.xyz), (half)0); }

#define FAST_GEOMETRIC(F)                                                                                    \
  float OVERLOADABLE fast_length(F x) { return half_sqrt(dot(x, x)); }                                     \
  float OVERLOADABLE fast_distance(F x, F y) { return fast_length(x - y); }                                \
  F OVERLOADABLE fast_normalize(F x) {                                                                       \
    float squares = dot(x, x);                                                                               \
    return squares == 0.0f ? x : x * half_rsqrt(squares);                                                    \
  }
FAST_GEOMETRIC(float)
FAST_GEOMETRIC(float5)

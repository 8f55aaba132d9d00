// The math functions on float, and from them on half and on vectors. Most have an instruction of the GPU within the
// full profile's limits; the others are built from those, exactly where the standard asks for an exact result.

#include "library.h"
#include "vector_forms.h"

#define F32(number) VESTREL_INTRINSIC(number.f32)

// ---- One instruction of the GPU each

// Each lane by itself, so the vector forms are generic ones of the intrinsic's vector form.
#define V5F32(number) VESTREL_INTRINSIC(number.v5f32)

#define GPU_1(name, number)                                                      \
  float __vestrel_##name(float x) F32(number);                                   \
  float5 __vestrel_##name##_lanes(float5 x) V5F32(number);                       \
  float OVERLOADABLE name(float x) { return __vestrel_##name(x); }             \
  float5 OVERLOADABLE name(float5 x) { return __vestrel_##name##_lanes(x); }   \
  GENERIC_HALF_1(name)

#define GPU_2(name, number)                                                                \
  float __vestrel_##name(float x, float y) F32(number);                                    \
  float5 __vestrel_##name##_lanes(float5 x, float5 y) V5F32(number);                       \
  float OVERLOADABLE name(float x, float y) { return __vestrel_##name(x, y); }           \
  float5 OVERLOADABLE name(float5 x, float5 y) { return __vestrel_##name##_lanes(x, y); } \
  GENERIC_HALF_2(name)

GPU_1(acos, 1382)
GPU_1(acosh, 1383)
GPU_1(asin, 1384)
GPU_1(asinh, 1385)
GPU_1(atan, 1386)
GPU_1(atanh, 1388)
GPU_1(cos, 1402)
GPU_1(cosh, 1404)
GPU_1(cospi, 1405)
GPU_1(sin, 1627)
GPU_1(sinh, 1629)
GPU_1(sinpi, 1630)
GPU_1(tanh, 1644)
GPU_1(exp, 1419)
GPU_1(exp2, 1422)
GPU_1(exp10, 1421)
GPU_1(expm1, 1424)
GPU_1(log, 1550)
GPU_1(log2, 1554)
GPU_1(log10, 1552)
GPU_1(log1p, 1553)
GPU_1(sqrt, 1636)
GPU_1(rsqrt, 1622)
GPU_1(cbrt, 1397)
GPU_1(logb, 1556)
GPU_2(atan2, 1387)
GPU_2(pow, 1562)
GPU_2(powr, 1563)

// ---- The rounding and sign operations, which the compiler framework knows

#define FRAMEWORK_1(name, builtin)                                   \
  float OVERLOADABLE name(float x) { return builtin(x); }          \
  ALL_FORMS_1(name)
#define FRAMEWORK_2(name, builtin)                                          \
  float OVERLOADABLE name(float x, float y) { return builtin(x, y); }     \
  ALL_FORMS_2(name)

// Those that the framework also has for vectors, whose vector forms are generic.
#define LANEWISE_1(name, builtin, lanewise)                            \
  float OVERLOADABLE name(float x) { return builtin(x); }            \
  float5 OVERLOADABLE name(float5 x) { return lanewise(x); }         \
  GENERIC_HALF_1(name)
#define LANEWISE_2(name, builtin, lanewise)                                       \
  float OVERLOADABLE name(float x, float y) { return builtin(x, y); }           \
  float5 OVERLOADABLE name(float5 x, float5 y) { return lanewise(x, y); }       \
  GENERIC_HALF_2(name)

LANEWISE_1(fabs, __builtin_fabsf, __builtin_elementwise_abs)
LANEWISE_1(floor, __builtin_floorf, __builtin_elementwise_floor)
LANEWISE_1(ceil, __builtin_ceilf, __builtin_elementwise_ceil)
LANEWISE_1(trunc, __builtin_truncf, __builtin_elementwise_trunc)
FRAMEWORK_1(round, __builtin_roundf)
FRAMEWORK_1(rint, __builtin_rintf)
FRAMEWORK_2(copysign, __builtin_copysignf)
LANEWISE_2(fmin, __builtin_fminf, __builtin_elementwise_min)
LANEWISE_2(fmax, __builtin_fmaxf, __builtin_elementwise_max)

float OVERLOADABLE fma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
ALL_FORMS_3(fma)
float OVERLOADABLE mad(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
ALL_FORMS_3(mad)

// fmin and fmax with a scalar second operand.
#define WITH_SCALAR(f, E)                                                                                      \
  E##2 OVERLOADABLE f(E##2 x, E y) { return f(x, (E##2)(y)); }                                               \
  E##3 OVERLOADABLE f(E##3 x, E y) { return f(x, (E##3)(y)); }                                               \
  E##4 OVERLOADABLE f(E##4 x, E y) { return f(x, (E##4)(y)); }                                               \
  E##8 OVERLOADABLE f(E##8 x, E y) { return f(x, (E##8)(y)); }                                               \
  E##16 OVERLOADABLE f(E##16 x, E y) { return f(x, (E##16)(y)); }

DECLARED_WIDTHS_2(fmin, float)
DECLARED_WIDTHS_2(fmax, float)
DECLARED_WIDTHS_2(fmin, half)
DECLARED_WIDTHS_2(fmax, half)
WITH_SCALAR(fmin, float)
WITH_SCALAR(fmax, float)
WITH_SCALAR(fmin, half)
WITH_SCALAR(fmax, half)

// ---- Built from the instructions

// The sign of each lane of `x` on the magnitudes of `magnitude`.
static float5 with_sign_of(float5 magnitude, float5 x) {
  int5 sign = __builtin_astype(x, int5) & (int5)(INT_MIN);
  return __builtin_astype((__builtin_astype(magnitude, int5) & (int5)(INT_MAX)) | sign, float5);
}


// 1 / pi in two parts, whose sum is exact to twice a float's precision.
#define INVERSE_PI_HIGH 0x1.45f306p-2f
#define INVERSE_PI_LOW 0x1.b93910p-27f

static float over_pi(float x) { return __builtin_fmaf(x, INVERSE_PI_HIGH, x * INVERSE_PI_LOW); }

float OVERLOADABLE tan(float x) { return sin(x) / cos(x); }
float OVERLOADABLE tanpi(float x) { return sinpi(x) / cospi(x); }
float5 OVERLOADABLE tan(float5 x) { return sin(x) / cos(x); }
float5 OVERLOADABLE tanpi(float5 x) { return sinpi(x) / cospi(x); }
GENERIC_HALF_1(tan)
GENERIC_HALF_1(tanpi)
float OVERLOADABLE asinpi(float x) { return over_pi(asin(x)); }
float OVERLOADABLE acospi(float x) { return over_pi(acos(x)); }
float OVERLOADABLE atanpi(float x) { return over_pi(atan(x)); }
float OVERLOADABLE atan2pi(float y, float x) { return over_pi(atan2(y, x)); }
ALL_FORMS_1(asinpi)
ALL_FORMS_1(acospi)
ALL_FORMS_1(atanpi)
ALL_FORMS_2(atan2pi)

float OVERLOADABLE fdim(float x, float y) {
  if (x != x || y != y) return x + y;
  return x > y ? x - y : 0.0f;
}
ALL_FORMS_2(fdim)

float OVERLOADABLE maxmag(float x, float y) {
  float a = fabs(x), b = fabs(y);
  return a > b ? x : b > a ? y : fmax(x, y);
}
float OVERLOADABLE minmag(float x, float y) {
  float a = fabs(x), b = fabs(y);
  return a < b ? x : b < a ? y : fmin(x, y);
}
ALL_FORMS_2(maxmag)
ALL_FORMS_2(minmag)

float OVERLOADABLE nextafter(float x, float y) {
  if (x != x || y != y) return x + y;
  if (x == y) return y;
  if (x == 0.0f) return __builtin_copysignf(__builtin_astype(1, float), y);
  int bits = __builtin_astype(x, int);
  bits += (x < y) == (x > 0.0f) ? 1 : -1;
  return __builtin_astype(bits, float);
}
VECTORS_2(float, float, nextafter)
// A half steps by its own ulps: a step of a float's would round back.
half OVERLOADABLE nextafter(half x, half y) {
  if (x != x || y != y) return x + y;
  if (x == y) return y;
  if (x == 0.0f) return copysign(__builtin_astype((ushort)1, half), y);
  short bits = __builtin_astype(x, short);
  bits += (x < y) == (x > 0.0f) ? 1 : -1;
  return __builtin_astype(bits, half);
}
VECTORS_2(half, half, nextafter)

// x * 2^exponent and the parts of frexp.
float __vestrel_ldexp(float x, int exponent) VESTREL_INTRINSIC(1529.f32.i32);
float __vestrel_frexp_mantissa(float x) F32(1457);
int __vestrel_frexp_exponent(float x) VESTREL_INTRINSIC(1456.i32.f32);
int __vestrel_ilogb(float x) VESTREL_INTRINSIC(1501.i32.f32);

float OVERLOADABLE ldexp(float x, int exponent) { return __vestrel_ldexp(x, exponent); }
VECTORS_MIXED(float, float, int, ldexp)
half OVERLOADABLE ldexp(half x, int exponent) { return (half)ldexp((float)x, exponent); }
VECTORS_MIXED(half, half, int, ldexp)
// For the library's generic bodies; the compiler makes an intrinsic of the float form.
float5 OVERLOADABLE ldexp(float5 x, int5 exponent);
half5 OVERLOADABLE ldexp(half5 x, int5 exponent) { return TO_HALF5(ldexp(TO_FLOAT5(x), exponent)); }
#define LDEXP_SCALAR(E)                                                                        \
  E##2 OVERLOADABLE ldexp(E##2 x, int n) { return ldexp(x, (int2)(n)); }                     \
  E##3 OVERLOADABLE ldexp(E##3 x, int n) { return ldexp(x, (int3)(n)); }                     \
  E##4 OVERLOADABLE ldexp(E##4 x, int n) { return ldexp(x, (int4)(n)); }                     \
  E##8 OVERLOADABLE ldexp(E##8 x, int n) { return ldexp(x, (int8)(n)); }                     \
  E##16 OVERLOADABLE ldexp(E##16 x, int n) { return ldexp(x, (int16)(n)); }
LDEXP_SCALAR(float)
LDEXP_SCALAR(half)

int OVERLOADABLE ilogb(float x) { return __vestrel_ilogb(x); }
VECTORS_1(int, float, ilogb)
int OVERLOADABLE ilogb(half x) { return ilogb((float)x); }
VECTORS_1(int, half, ilogb)

#define QUIET_NAN_BITS 0x7fc00000u
#define HALF_QUIET_NAN_BITS 0x7e00
float OVERLOADABLE nan(uint code) { return __builtin_astype(QUIET_NAN_BITS | code, float); }
VECTORS_1(float, uint, nan)
half OVERLOADABLE nan(ushort code) { return __builtin_astype((ushort)(HALF_QUIET_NAN_BITS | code), half); }
VECTORS_1(half, ushort, nan)

// x^n by pow on |x|, whose sign an odd n gives back. Past 2^24 n is no float: pow takes the nearest, and the power of
// the rest, at most 64, corrects it. Wherever the power is finite and not 0 there, |x| is so near 1 that the
// correction is too, and it cannot leave the floats.
float OVERLOADABLE pown(float x, int n) {
  float whole = (float)n;
  float rest = (float)((long)n - (long)whole);
  float magnitude = pow(fabs(x), whole);
  if (rest != 0.0f && magnitude != 0.0f && magnitude != INFINITY) magnitude *= pow(fabs(x), rest);
  return (n & 1) ? __builtin_copysignf(magnitude, x) : magnitude;
}
float5 OVERLOADABLE pown(float5 x, int5 n) {
  float5 whole = __builtin_convertvector(n, float5);
  long5 missed = __builtin_convertvector(n, long5) - __builtin_convertvector(whole, long5);
  float5 rest = __builtin_convertvector(missed, float5);
  float5 magnitude = pow(fabs(x), whole);
  int5 corrected = rest != 0.0f && magnitude != 0.0f && magnitude != INFINITY;
  magnitude = corrected ? magnitude * pow(fabs(x), rest) : magnitude;
  return (n & 1) != 0 ? with_sign_of(magnitude, x) : magnitude;
}
GENERIC_HALF_MIXED(pown, int)

// The root of a negative x is that of |x|, negated, for an odd n; an even n gives a root of 0 its positive sign.
float OVERLOADABLE rootn(float x, int n) {
  if (n == 0 || (x < 0.0f && (n & 1) == 0)) return __builtin_nanf("");
  float magnitude = pow(fabs(x), 1.0f / (float)n);
  return (n & 1) ? __builtin_copysignf(magnitude, x) : magnitude;
}
float5 OVERLOADABLE rootn(float5 x, int5 n) {
  float5 magnitude = pow(fabs(x), (float5)(1.0f) / __builtin_convertvector(n, float5));
  int5 undefined = n == 0 || (x < 0.0f && (n & 1) == 0);
  return undefined ? (float5)(__builtin_nanf("")) : (n & 1) != 0 ? with_sign_of(magnitude, x) : magnitude;
}
GENERIC_HALF_MIXED(rootn, int)

// hypot without overflow or underflow in between: both scaled by the larger's power of two.
float OVERLOADABLE hypot(float x, float y) {
  float a = fabs(x), b = fabs(y);
  if (a == INFINITY || b == INFINITY) return INFINITY;
  if (a != a || b != b) return a + b;
  float larger = fmax(a, b), smaller = fmin(a, b);
  if (larger == 0.0f) return 0.0f;
  int scale = ilogb(larger);
  larger = ldexp(larger, -scale);
  smaller = ldexp(smaller, -scale);
  return ldexp(sqrt(__builtin_fmaf(larger, larger, smaller * smaller)), scale);
}
ALL_FORMS_2(hypot)

// ---- fmod, remainder and remquo, exact: the remainder of the integer significands, shifted a word at a time

#define SIGNIFICAND_BITS 23
#define IMPLICIT_BIT (1u << SIGNIFICAND_BITS)
#define MAGNITUDE_BITS 0x7fffffffu  // All but the sign.
#define EXPONENT_BIAS 127
#define SHIFT_STEP 32

// |x| = significand * 2^exponent, the significand an integer below 2^24.
static void split(float x, uint* significand, int* exponent) {
  uint bits = __builtin_astype(x, uint) & MAGNITUDE_BITS;
  int biased = (int)(bits >> SIGNIFICAND_BITS);
  *significand = bits & (IMPLICIT_BIT - 1);
  if (biased) *significand |= IMPLICIT_BIT;
  *exponent = (biased ? biased : 1) - EXPONENT_BIAS - SIGNIFICAND_BITS;
}

// |x| mod |y| for finite x and nonzero finite y, with the low bits of the quotient.
static float remainder_of_magnitudes(float x, float y, uint* quotient) {
  uint mx, my;
  int ex, ey;
  split(x, &mx, &ex);
  split(y, &my, &ey);
  *quotient = 0;
  if (ex < ey || (ex == ey && mx < my)) {
    if (ex < ey) return fabs(x);
  }
  ulong rest = mx, divisor = my;
  uint low_quotient = 0;
  for (int shift = ex - ey; shift > 0;) {
    int step = shift < SHIFT_STEP ? shift : SHIFT_STEP;
    low_quotient = (uint)((((ulong)low_quotient << step) + (rest << step) / divisor));
    rest = (rest << step) % divisor;
    shift -= step;
  }
  if (ex >= ey) {
    low_quotient = (uint)(((ulong)low_quotient) + rest / divisor);
    rest %= divisor;
  }
  *quotient = low_quotient;
  return ldexp((float)rest, ey);
}

float OVERLOADABLE fmod(float x, float y) {
  if (x != x || y != y || fabs(x) == INFINITY || y == 0.0f) return __builtin_nanf("");
  if (fabs(y) == INFINITY) return x;
  uint quotient;
  return __builtin_copysignf(remainder_of_magnitudes(x, y, &quotient), x);
}

// The same in every lane, as the scalar form divides: the quotient's low 32 bits are the same whatever the steps.
// Lanes whose result the division does not give divide by 1 and take it afterwards; every lane takes as many steps as
// the largest difference of exponents needs, a step of 0 bits leaving a lane as it is.
#define LARGEST_EXPONENT (254 - EXPONENT_BIAS - SIGNIFICAND_BITS)
#define SMALLEST_EXPONENT (1 - EXPONENT_BIAS - SIGNIFICAND_BITS)
#define SHIFT_ROUNDS ((LARGEST_EXPONENT - SMALLEST_EXPONENT + SHIFT_STEP - 1) / SHIFT_STEP)

float5 __vestrel_ldexp_lanes(float5 x, int5 exponent) VESTREL_INTRINSIC(1529.v5f32.v5i32);

static void split_lanes(float5 x, uint5* significand, int5* exponent) {
  uint5 bits = __builtin_astype(x, uint5) & MAGNITUDE_BITS;
  int5 biased = __builtin_astype(bits >> SIGNIFICAND_BITS, int5);
  *significand = bits & (IMPLICIT_BIT - 1);
  *significand = biased != 0 ? *significand | IMPLICIT_BIT : *significand;
  *exponent = (biased != 0 ? biased : (int5)(1)) - EXPONENT_BIAS - SIGNIFICAND_BITS;
}

static float5 remainder_of_magnitudes_lanes(float5 x, float5 y, uint5* quotient) {
  uint5 mx, my;
  int5 ex, ey;
  split_lanes(x, &mx, &ex);
  split_lanes(y, &my, &ey);
  ulong5 rest = __builtin_convertvector(mx, ulong5);
  ulong5 divisor = __builtin_convertvector(my == 0 ? (uint5)(1) : my, ulong5);
  uint5 low_quotient = 0;
  int5 shift = ex - ey;
  for (int round = 0; round < SHIFT_ROUNDS; ++round) {
    int5 step = shift < SHIFT_STEP ? shift : (int5)(SHIFT_STEP);
    step = step > 0 ? step : (int5)(0);
    ulong5 wide_step = __builtin_convertvector(step, ulong5);
    ulong5 shifted = rest << wide_step;
    ulong5 moved_quotient = __builtin_convertvector(low_quotient, ulong5) << wide_step;
    low_quotient = __builtin_convertvector(moved_quotient + shifted / divisor, uint5);
    rest = shifted % divisor;
    shift -= step;
  }
  low_quotient += __builtin_convertvector(rest / divisor, uint5);
  rest %= divisor;
  int5 smaller = ex < ey;
  *quotient = smaller ? (uint5)(0) : low_quotient;
  return smaller ? fabs(x) : __vestrel_ldexp_lanes(__builtin_convertvector(rest, float5), ey);
}

// Where fmod, remainder and remquo have no number to give.
static int5 undefined_remainder(float5 x, float5 y) { return x != x || y != y || fabs(x) == INFINITY || y == 0.0f; }

float5 OVERLOADABLE fmod(float5 x, float5 y) {
  uint5 quotient;
  float5 rest = with_sign_of(remainder_of_magnitudes_lanes(x, y, &quotient), x);
  rest = fabs(y) == INFINITY ? x : rest;
  return undefined_remainder(x, y) ? (float5)(__builtin_nanf("")) : rest;
}
GENERIC_HALF_2(fmod)

#define QUOTIENT_BITS 0x7f  // The low bits of the quotient that remquo gives.

// The remainder to the nearest quotient, ties to the even one, and the quotient's low bits with its sign.
static float nearest_remainder(float x, float y, int* quotient) {
  *quotient = 0;
  if (x != x || y != y || fabs(x) == INFINITY || y == 0.0f) return __builtin_nanf("");
  if (fabs(y) == INFINITY) return x;
  uint low;
  float rest = remainder_of_magnitudes(x, y, &low);
  float divisor = fabs(y);
  // rest < divisor, so 2 * rest is exact unless it overflows, which it cannot below divisor.
  if (rest > divisor - rest || (rest == divisor - rest && (low & 1))) {
    rest -= divisor;
    ++low;
  }
  int sign = (x < 0.0f) != (y < 0.0f) ? -1 : 1;
  *quotient = sign * (int)(low & QUOTIENT_BITS);
  return __builtin_copysignf(1.0f, x) * rest;
}

float OVERLOADABLE remainder(float x, float y) {
  int quotient;
  return nearest_remainder(x, y, &quotient);
}


static float5 nearest_remainder_lanes(float5 x, float5 y, int5* quotient) {
  uint5 low;
  float5 rest = remainder_of_magnitudes_lanes(x, y, &low);
  float5 divisor = fabs(y);
  int5 up = rest > divisor - rest || (rest == divisor - rest && (low & 1) != 0);
  rest = up ? rest - divisor : rest;
  low = up ? low + 1 : low;
  int5 sign = (x < 0.0f) != (y < 0.0f) ? (int5)(-1) : (int5)(1);
  int5 nearest = sign * __builtin_astype(low & QUOTIENT_BITS, int5);
  float5 value = with_sign_of((float5)(1.0f), x) * rest;
  int5 whole = undefined_remainder(x, y) || fabs(y) == INFINITY;
  *quotient = whole ? (int5)(0) : nearest;
  value = fabs(y) == INFINITY ? x : value;
  return undefined_remainder(x, y) ? (float5)(__builtin_nanf("")) : value;
}

float5 OVERLOADABLE remainder(float5 x, float5 y) {
  int5 quotient;
  return nearest_remainder_lanes(x, y, &quotient);
}
GENERIC_HALF_2(remainder)

// ---- The functions that write a second result through a pointer, in each address space

float OVERLOADABLE fract(float x, private float* whole) {
  float below = floor(x);
  *whole = below;
  if (x != x) return x;
  // A zero keeps its sign, which x - floor(x) would lose.
  if (fabs(x) == INFINITY || x == 0.0f) return __builtin_copysignf(0.0f, x);
  return fmin(x - below, 0x1.fffffep-1f);
}

float OVERLOADABLE modf(float x, private float* whole) {
  float integral = trunc(x);
  *whole = integral;
  if (fabs(x) == INFINITY) return __builtin_copysignf(0.0f, x);
  return __builtin_copysignf(x - integral, x);
}

float OVERLOADABLE sincos(float x, private float* cosine) {
  *cosine = cos(x);
  return sin(x);
}

float OVERLOADABLE frexp(float x, private int* exponent) {
  *exponent = __vestrel_frexp_exponent(x);
  return __vestrel_frexp_mantissa(x);
}

float OVERLOADABLE remquo(float x, float y, private int* quotient) { return nearest_remainder(x, y, quotient); }

// A form of `f` for each type T from its private float form: the second result goes through a private temporary.
#define POINTER_FORMS_IN(T, P, AS, f)                                                                         \
  T OVERLOADABLE f(T x, AS P* second) {                                                                          \
    P value;                                                                                                     \
    T result = f(x, (private P*)&value);                                                                        \
    *second = value;                                                                                             \
    return result;                                                                                               \
  }

// The private vector form, lane by lane through the scalar form.
#define POINTER_VECTOR(T, P, f, n, lanes)                                                                     \
  T##n OVERLOADABLE f(T##n x, private P##n* second) {                                                            \
    T##n result;                                                                                                 \
    P##n values;                                                                                                 \
    for (int lane = 0; lane < lanes; ++lane) {                                                                   \
      P value;                                                                                                   \
      result[lane] = f(x[lane], (private P*)&value);                                                            \
      values[lane] = value;                                                                                      \
    }                                                                                                            \
    *second = values;                                                                                            \
    return result;                                                                                               \
  }

// The result is rounded to half by `rounded`.
#define HALF_POINTER(f, P, HP, rounded)                                                                          \
  half OVERLOADABLE f(half x, private HP* second) {                                                              \
    P value;                                                                                                     \
    half result = rounded(f((float)x, (private P*)&value));                                                     \
    *second = (HP)value;                                                                                         \
    return result;                                                                                               \
  }

#define POINTER_TYPE_FORMS(T, P, f)                                                                              \
  POINTER_VECTOR(T, P, f, 2, 2)                                                                               \
  POINTER_VECTOR(T, P, f, 3, 3)                                                                               \
  POINTER_VECTOR(T, P, f, 4, 4)                                                                               \
  POINTER_VECTOR(T, P, f, 8, 8)                                                                               \
  POINTER_VECTOR(T, P, f, 16, 16)                                                                             \
  POINTER_IN_SPACES(T, P, f)                                                                                     \
  POINTER_IN_SPACES(T##2, P##2, f)                                                                               \
  POINTER_IN_SPACES(T##3, P##3, f)                                                                               \
  POINTER_IN_SPACES(T##4, P##4, f)                                                                               \
  POINTER_IN_SPACES(T##8, P##8, f)                                                                               \
  POINTER_IN_SPACES(T##16, P##16, f)

#define POINTER_IN_SPACES(T, P, f)            \
  POINTER_FORMS_IN(T, P, global, f)        \
  POINTER_FORMS_IN(T, P, local, f)         \
  POINTER_FORMS_IN(T, P, generic, f)

// A fraction below 1 may round to 1 in half, whose fraction stops below it.
#define HALF_BELOW_ONE ((half)0x1.ffcp-1f)
static half OVERLOADABLE fraction_to_half(float x) {
  half rounded = (half)x;
  return rounded == (half)1 ? HALF_BELOW_ONE : rounded;
}
static half5 OVERLOADABLE fraction_to_half(float5 x) {
  half5 rounded = TO_HALF5(x);
  return rounded == (half)1 ? (half5)(HALF_BELOW_ONE) : rounded;
}
#define TO_HALF(x) ((half)(x))

HALF_POINTER(fract, float, half, fraction_to_half)
HALF_POINTER(modf, float, half, TO_HALF)
HALF_POINTER(sincos, float, half, TO_HALF)
HALF_POINTER(frexp, int, int, TO_HALF)
static float5 fract_lanes(float5 x, private float5* whole) {
  float5 below = floor(x);
  *whole = below;
  float5 part = fmin(x - below, (float5)(0x1.fffffep-1f));
  part = fabs(x) == (float5)(INFINITY) || x == 0.0f ? with_sign_of((float5)(0.0f), x) : part;
  return x != x ? x : part;
}

static float5 modf_lanes(float5 x, private float5* whole) {
  float5 integral = trunc(x);
  *whole = integral;
  float5 part = fabs(x) == (float5)(INFINITY) ? (float5)(0.0f) : x - integral;
  return with_sign_of(part, x);
}

// The generic forms of a function of the two above in address space AS, in float and, rounded once, in half.
// The second result is of element P for float and HP for half, `to_half` making the one the other; `rounded` rounds
// the result to half.
#define GENERIC_POINTER_IN(f, AS, P, HP, to_half, rounded)           \
  float5 OVERLOADABLE f(float5 x, AS P##5* second) {                 \
    P##5 value;                                                      \
    float5 result = f##_lanes(x, &value);                            \
    *second = value;                                                 \
    return result;                                                   \
  }                                                                  \
  half5 OVERLOADABLE f(half5 x, AS HP##5* second) {                  \
    P##5 value;                                                      \
    half5 result = rounded(f##_lanes(TO_FLOAT5(x), &value));         \
    *second = to_half(value);                                        \
    return result;                                                   \
  }
#define GENERIC_POINTER(f, P, HP, to_half, rounded)                                                              \
  GENERIC_POINTER_IN(f, private, P, HP, to_half, rounded) GENERIC_POINTER_IN(f, global, P, HP, to_half, rounded)  \
  GENERIC_POINTER_IN(f, local, P, HP, to_half, rounded) GENERIC_POINTER_IN(f, generic, P, HP, to_half, rounded)
#define KEPT(x) (x)
GENERIC_POINTER(fract, float, half, TO_HALF5, fraction_to_half)
GENERIC_POINTER(modf, float, half, TO_HALF5, TO_HALF5)

// sincos is sin and cos, each generic.
#define GENERIC_SINCOS_IN(T, AS)                                  \
  T##5 OVERLOADABLE sincos(T##5 x, AS T##5* cosine) {             \
    *cosine = cos(x);                                             \
    return sin(x);                                                \
  }
#define GENERIC_SINCOS(T)                                                                                        \
  GENERIC_SINCOS_IN(T, private) GENERIC_SINCOS_IN(T, global) GENERIC_SINCOS_IN(T, local)                        \
  GENERIC_SINCOS_IN(T, generic)
#define POINTER_FUNCTIONS(T)                                                                                     \
  POINTER_IN_SPACES(T, T, fract) POINTER_IN_SPACES(T, T, modf) POINTER_IN_SPACES(T, T, sincos) GENERIC_SINCOS(T) \
  POINTER_TYPE_FORMS(T, int, frexp)
POINTER_FUNCTIONS(float)
POINTER_FUNCTIONS(half)

#define REMQUO_IN(T, P, AS)                                                                                      \
  T OVERLOADABLE remquo(T x, T y, AS P* quotient) {                                                              \
    P value;                                                                                                     \
    T result = remquo(x, y, (private P*)&value);                                                                \
    *quotient = value;                                                                                           \
    return result;                                                                                               \
  }
#define GENERIC_REMQUO_IN(AS)                                                                                    \
  float5 OVERLOADABLE remquo(float5 x, float5 y, AS int5* quotient) {                                            \
    int5 value;                                                                                                  \
    float5 result = nearest_remainder_lanes(x, y, &value);                                                       \
    *quotient = value;                                                                                           \
    return result;                                                                                               \
  }                                                                                                              \
  half5 OVERLOADABLE remquo(half5 x, half5 y, AS int5* quotient) {                                               \
    int5 value;                                                                                                  \
    half5 result = TO_HALF5(nearest_remainder_lanes(TO_FLOAT5(x), TO_FLOAT5(y), &value));                       \
    *quotient = value;                                                                                           \
    return result;                                                                                               \
  }
#define REMQUO_FORMS(T, P) REMQUO_IN(T, P, global) REMQUO_IN(T, P, local) REMQUO_IN(T, P, generic)

half OVERLOADABLE remquo(half x, half y, private int* quotient) {
  return (half)remquo((float)x, (float)y, quotient);
}
REMQUO_FORMS(float, int)
REMQUO_FORMS(half, int)
GENERIC_REMQUO_IN(private)
GENERIC_REMQUO_IN(global)
GENERIC_REMQUO_IN(local)
GENERIC_REMQUO_IN(generic)

// ---- The forms of lower precision: the half_ forms are the full ones, the native_ forms the GPU's fast ones

#define SAME_AS(prefix, name)                                          \
  float OVERLOADABLE prefix##name(float x) { return name(x); }       \
  VECTORS_1(float, float, prefix##name)

SAME_AS(half_, cos)
SAME_AS(half_, exp)
SAME_AS(half_, exp10)
SAME_AS(half_, exp2)
SAME_AS(half_, log)
SAME_AS(half_, log10)
SAME_AS(half_, log2)
SAME_AS(half_, rsqrt)
SAME_AS(half_, sin)
SAME_AS(half_, sqrt)
SAME_AS(half_, tan)
float OVERLOADABLE half_recip(float x) { return 1.0f / x; }
VECTORS_1(float, float, half_recip)
float OVERLOADABLE half_divide(float x, float y) { return x / y; }
VECTORS_2(float, float, half_divide)
float OVERLOADABLE half_powr(float x, float y) { return powr(x, y); }
VECTORS_2(float, float, half_powr)

#define NATIVE(name, number)                                                  \
  float __vestrel_native_##name(float x) F32(number);                         \
  float OVERLOADABLE native_##name(float x) { return __vestrel_native_##name(x); } \
  VECTORS_1(float, float, native_##name)

NATIVE(cos, 1401)
NATIVE(sin, 1626)
NATIVE(exp, 1484)
NATIVE(exp10, 1485)
NATIVE(exp2, 1486)
NATIVE(log, 1488)
NATIVE(log10, 1489)
NATIVE(log2, 1490)
NATIVE(recip, 1491)
NATIVE(rsqrt, 1492)
NATIVE(sqrt, 1493)
float OVERLOADABLE native_tan(float x) { return native_sin(x) / native_cos(x); }
VECTORS_1(float, float, native_tan)
float __vestrel_native_divide(float x, float y) F32(1483);
float OVERLOADABLE native_divide(float x, float y) { return __vestrel_native_divide(x, y); }
VECTORS_2(float, float, native_divide)
float OVERLOADABLE native_powr(float x, float y) { return native_exp2(y * native_log2(x)); }
VECTORS_2(float, float, native_powr)
// The runtime's own name of native_powr, in the two forms that it is declared.
float OVERLOADABLE __rs_native_powr(float x, float y) { return native_powr(x, y); }
float4 OVERLOADABLE __rs_native_powr(float4 x, float4 y) { return native_powr(x, y); }

// ---- The error function: a series near 0, the continued fraction of erfc away from it

#define TWO_OVER_SQRT_PI 0x1.20dd76p+0f
#define ONE_OVER_SQRT_PI 0x1.20dd76p-1f
#define SERIES_END 1.0f
#define SERIES_TERMS 12
#define FRACTION_TERMS 60
#define HIGH_BITS_MASK 0xfffff000u
#define ERFC_VANISHES 10.1f  // Beyond it erfc is below the least float.

// erf(x) for |x| < 1: x times the series in x^2, whose coefficients are (-1)^n / (n! (2n + 1)).
static float erf_series(float x) {
  float square = x * x;
  float sum = 0.0f;
  float factorial = 1.0f;
  float coefficients[SERIES_TERMS];
  for (int n = 0; n < SERIES_TERMS; ++n) {
    coefficients[n] = ((n & 1) ? -1.0f : 1.0f) / (factorial * (float)(2 * n + 1));
    factorial *= (float)(n + 1);
  }
  for (int n = SERIES_TERMS - 1; n >= 0; --n) sum = __builtin_fmaf(sum, square, coefficients[n]);
  return x * (sum * TWO_OVER_SQRT_PI);
}

// e^(-x^2), with x^2 taken apart so that its rounding does not reach the exponent.
static float exp_of_minus_square(float x) {
  float high = __builtin_astype(__builtin_astype(x, uint) & HIGH_BITS_MASK, float);
  float low = x - high;
  return exp(-high * high) * exp(-__builtin_fmaf(2.0f * high, low, low * low));
}

// erfc(x) for x >= 1: e^(-x^2) / sqrt(pi) / (x + 1/2 / (x + 1 / (x + 3/2 / (x + ...)))), from the far end.
static float erfc_fraction(float x) {
  if (x > ERFC_VANISHES) return 0.0f;
  float tail = x;
  for (int n = FRACTION_TERMS; n >= 1; --n) tail = x + (0.5f * (float)n) / tail;
  return exp_of_minus_square(x) * ONE_OVER_SQRT_PI / tail;
}

float OVERLOADABLE erf(float x) {
  float magnitude = fabs(x);
  if (magnitude < SERIES_END) return erf_series(x);
  if (x != x) return x;
  return __builtin_copysignf(1.0f - erfc_fraction(magnitude), x);
}

float OVERLOADABLE erfc(float x) {
  if (x != x) return x;
  if (fabs(x) < SERIES_END) return 1.0f - erf_series(x);
  float tail = erfc_fraction(fabs(x));
  return x > 0.0f ? tail : 2.0f - tail;
}
ALL_FORMS_1(erf)
ALL_FORMS_1(erfc)

// ---- The logarithm of the gamma function: Stirling's series far from 0, the recurrence to reach it, and the
// reflection for negative arguments. The standard sets no bound on its error.

#define STIRLING_START 8.0f
#define HALF_LOG_TWO_PI 0x1.d67f1cp-1f
#define PI 0x1.921fb6p+1f

static float log_gamma_of_positive(float x) {
  float shift = 0.0f;
  float product = 1.0f;
  while (x < STIRLING_START) {
    product *= x;
    x += 1.0f;
  }
  shift = log(product);
  float inverse = 1.0f / x, square = inverse * inverse;
  float series = inverse * (1.0f / 12 - square * (1.0f / 360 - square * (1.0f / 1260 - square * (1.0f / 1680))));
  return (x - 0.5f) * log(x) - x + HALF_LOG_TWO_PI + series - shift;
}

float OVERLOADABLE lgamma_r(float x, private int* sign) {
  *sign = 1;
  if (x != x) return x;
  if (fabs(x) == INFINITY) return INFINITY;
  if (x > 0.0f) return log_gamma_of_positive(x);
  if (x == trunc(x)) return INFINITY;
  // Gamma(x) Gamma(1 - x) = pi / sin(pi x)
  float sine = sinpi(x);
  *sign = sine < 0.0f ? -1 : 1;
  return log(PI / fabs(sine)) - log_gamma_of_positive(1.0f - x);
}

// From any x > 0 the recurrence reaches the series' start in as many steps as the start, so the lanes take that many,
// each lane that has reached it standing still.
static float5 log_gamma_of_positive_lanes(float5 x) {
  float5 product = 1.0f;
  for (int step = 0; step < (int)STIRLING_START; ++step) {
    int5 below = x < STIRLING_START;
    product = below ? product * x : product;
    x = below ? x + 1.0f : x;
  }
  float5 shift = log(product);
  float5 inverse = 1.0f / x, square = inverse * inverse;
  float5 series = inverse * (1.0f / 12 - square * (1.0f / 360 - square * (1.0f / 1260 - square * (1.0f / 1680))));
  return (x - 0.5f) * log(x) - x + HALF_LOG_TWO_PI + series - shift;
}

static float5 lgamma_r_lanes(float5 x, private int5* sign) {
  int5 reflected = x <= 0.0f;
  float5 positive = log_gamma_of_positive_lanes(reflected ? 1.0f - x : x);
  float5 sine = sinpi(x);
  *sign = reflected && x != trunc(x) && sine < 0.0f ? (int5)(-1) : (int5)(1);
  float5 value = reflected ? log(PI / fabs(sine)) - positive : positive;
  int5 infinite = fabs(x) == INFINITY || (reflected && x == trunc(x));
  value = infinite ? (float5)(INFINITY) : value;
  return x != x ? x : value;
}

float OVERLOADABLE lgamma(float x) {
  int sign;
  return lgamma_r(x, &sign);
}
float5 OVERLOADABLE lgamma(float5 x) {
  int5 sign;
  return lgamma_r_lanes(x, &sign);
}
GENERIC_HALF_1(lgamma)

// ---- The gamma function: Gamma(1 + t) for t in [0, 1] by a polynomial, moved to x by the recurrence,
//
//   Gamma(x) = Gamma(1 + t) (x - 1) (x - 2) ... (1 + t)        for x >= 1, t = x - floor(x)
//   Gamma(x) = Gamma(1 + s) / ((x + m) ... (x + 1)) / x        for x < 1, s = x + m in [0, 1)
//
// The factors are exact or pairs of floats, the products pairs, so that only the polynomial and the last roundings
// err. Factors of 2 or more are scaled by 2^-5, so that no product leaves the floats, and the scale is undone last.

#define GAMMA_OVERFLOW 0x1.18522p+5f  // 35.0401: above it Gamma(x) exceeds the largest float.
#define GAMMA_VANISHES -46.0f         // Below it |Gamma(x)| is below half the least float.
#define FACTOR_SCALE_EXPONENT 5
#define SCALED_FACTORS 2.0f  // The least factor that is scaled.

// A value as the sum of two floats, the low one within half an ulp of the high one.
typedef struct {
  float high;
  float low;
} float_pair;

static float_pair two_sum(float a, float b) {
  float sum = a + b;
  float b_part = sum - a;
  return (float_pair){sum, (a - (sum - b_part)) + (b - b_part)};
}

static float_pair pair_times(float_pair a, float_pair b) {
  float product = a.high * b.high;
  float error = __builtin_fmaf(a.high, b.high, -product) + (a.high * b.low + a.low * b.high);
  float high = product + error;
  return (float_pair){high, error - (high - product)};
}

static float_pair pair_divided(float_pair a, float_pair b) {
  float quotient = a.high / b.high;
  if (isinf(quotient)) return (float_pair){quotient, 0.0f};
  float remainder = __builtin_fmaf(-quotient, b.high, a.high) + a.low - quotient * b.low;
  float correction = remainder / b.high;
  float high = quotient + correction;
  return (float_pair){high, correction - (high - quotient)};
}

// Gamma(1 + t), t in [0, 1]: a polynomial in 2t - 1 of Chebyshev's fit, then t's low part by the slope there.
constant float kGammaOfOnePlus[] = {
    0x1.c5bf8ap-1f,  0x1.08ea8cp-6f,  0x1.a8c4dap-4f, -0x1.b77b38p-7f, 0x1.283c2ap-7f,  -0x1.3d7a4ap-9f, 0x1.e002b0p-11f,
    -0x1.38d548p-12f, 0x1.aa1d66p-14f, -0x1.06a350p-15f, 0x1.5a1808p-17f, -0x1.6ff06cp-18f, 0x1.f967e8p-20f};
#define EULER_GAMMA 0x1.2788d0p-1f  // The slope at t = 0 is minus it, and it grows by about 1 up to t = 1.

static float_pair gamma_of_one_plus(float_pair t) {
  float u = __builtin_fmaf(2.0f, t.high, -1.0f);
  float sum = 0.0f;
  for (int i = 12; i >= 0; --i) sum = __builtin_fmaf(sum, u, kGammaOfOnePlus[i]);
  return two_sum(sum, t.low * (t.high - EULER_GAMMA));
}

static float_pair scaled_factor(float_pair factor, private int* scaled) {
  if (fabs(factor.high) < SCALED_FACTORS) return factor;
  ++*scaled;
  return (float_pair){ldexp(factor.high, -FACTOR_SCALE_EXPONENT), ldexp(factor.low, -FACTOR_SCALE_EXPONENT)};
}

float OVERLOADABLE tgamma(float x) {
  if (x != x || x == INFINITY) return x;
  if (x == 0.0f) return 1.0f / x;
  if (x < 0.0f && x == trunc(x)) return NAN;
  if (x > GAMMA_OVERFLOW) return INFINITY;
  if (x < GAMMA_VANISHES) return ((int)ceil(-x) & 1) ? -0.0f : 0.0f;
  int scaled = 0;
  float_pair product = {1.0f, 0.0f};
  float_pair value;
  if (x >= 1.0f) {
    float whole = floor(x);
    for (float k = 1.0f; k < whole; k += 1.0f) product = pair_times(product, scaled_factor((float_pair){x - k, 0.0f}, &scaled));
    value = pair_times(gamma_of_one_plus((float_pair){x - whole, 0.0f}), product);
  } else {
    float count = x < 0.0f ? ceil(-x) : 0.0f;
    for (float k = 1.0f; k <= count; k += 1.0f) product = pair_times(product, scaled_factor(two_sum(x, k), &scaled));
    // A small x divides last, so that a large quotient is not scaled out of the floats first.
    bool small = x > -1.0f;
    if (!small) product = pair_times(product, scaled_factor((float_pair){x, 0.0f}, &scaled));
    value = pair_divided(gamma_of_one_plus(two_sum(x, count)), product);
    if (small) value = pair_divided(value, (float_pair){x, 0.0f});
  }
  return ldexp(value.high + value.low, scaled * FACTOR_SCALE_EXPONENT * (x >= 1.0f ? 1 : -1));
}
ALL_FORMS_1(tgamma)
HALF_POINTER(lgamma_r, int, int, TO_HALF)
POINTER_IN_SPACES(float, int, lgamma_r)
POINTER_IN_SPACES(half, int, lgamma_r)
GENERIC_POINTER(lgamma_r, int, int, KEPT, TO_HALF5)

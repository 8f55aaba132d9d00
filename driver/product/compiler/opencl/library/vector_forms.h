// Vector and half forms of the library's functions, made from their scalar float form. A vector form works lane by
// lane, halving a vector until its lanes are scalars, so every lane equals the scalar function of its lane. A half
// form computes in float and rounds once.
#pragma once

#pragma OPENCL EXTENSION cl_khr_fp16 : enable

// f(x) for each vector of element E, given f(E).
#define VECTORS_1(R, E, f)                                                  \
  R##2 OVERLOADABLE f(E##2 x) { return (R##2)(f(x.s0), f(x.s1)); }          \
  R##3 OVERLOADABLE f(E##3 x) { return (R##3)(f(x.s0), f(x.s1), f(x.s2)); } \
  R##4 OVERLOADABLE f(E##4 x) { return (R##4)(f(x.lo), f(x.hi)); }          \
  R##8 OVERLOADABLE f(E##8 x) { return (R##8)(f(x.lo), f(x.hi)); }          \
  R##16 OVERLOADABLE f(E##16 x) { return (R##16)(f(x.lo), f(x.hi)); }

#define VECTORS_2(R, E, f)                                                                            \
  R##2 OVERLOADABLE f(E##2 x, E##2 y) { return (R##2)(f(x.s0, y.s0), f(x.s1, y.s1)); }                \
  R##3 OVERLOADABLE f(E##3 x, E##3 y) { return (R##3)(f(x.s0, y.s0), f(x.s1, y.s1), f(x.s2, y.s2)); } \
  R##4 OVERLOADABLE f(E##4 x, E##4 y) { return (R##4)(f(x.lo, y.lo), f(x.hi, y.hi)); }                \
  R##8 OVERLOADABLE f(E##8 x, E##8 y) { return (R##8)(f(x.lo, y.lo), f(x.hi, y.hi)); }                \
  R##16 OVERLOADABLE f(E##16 x, E##16 y) { return (R##16)(f(x.lo, y.lo), f(x.hi, y.hi)); }

#define VECTORS_3(R, E, f)                                                                                 \
  R##2 OVERLOADABLE f(E##2 x, E##2 y, E##2 z) { return (R##2)(f(x.s0, y.s0, z.s0), f(x.s1, y.s1, z.s1)); } \
  R##3 OVERLOADABLE f(E##3 x, E##3 y, E##3 z) {                                                            \
    return (R##3)(f(x.s0, y.s0, z.s0), f(x.s1, y.s1, z.s1), f(x.s2, y.s2, z.s2));                          \
  }                                                                                                        \
  R##4 OVERLOADABLE f(E##4 x, E##4 y, E##4 z) { return (R##4)(f(x.lo, y.lo, z.lo), f(x.hi, y.hi, z.hi)); } \
  R##8 OVERLOADABLE f(E##8 x, E##8 y, E##8 z) { return (R##8)(f(x.lo, y.lo, z.lo), f(x.hi, y.hi, z.hi)); } \
  R##16 OVERLOADABLE f(E##16 x, E##16 y, E##16 z) { return (R##16)(f(x.lo, y.lo, z.lo), f(x.hi, y.hi, z.hi)); }

// Vector forms whose second operand is a vector of another element O.
#define VECTORS_MIXED(R, E, O, f)                                                                     \
  R##2 OVERLOADABLE f(E##2 x, O##2 y) { return (R##2)(f(x.s0, y.s0), f(x.s1, y.s1)); }                \
  R##3 OVERLOADABLE f(E##3 x, O##3 y) { return (R##3)(f(x.s0, y.s0), f(x.s1, y.s1), f(x.s2, y.s2)); } \
  R##4 OVERLOADABLE f(E##4 x, O##4 y) { return (R##4)(f(x.lo, y.lo), f(x.hi, y.hi)); }                \
  R##8 OVERLOADABLE f(E##8 x, O##8 y) { return (R##8)(f(x.lo, y.lo), f(x.hi, y.hi)); }                \
  R##16 OVERLOADABLE f(E##16 x, O##16 y) { return (R##16)(f(x.lo, y.lo), f(x.hi, y.hi)); }

// The half forms of a float function, scalar and vector.
#define HALF_1(f)                                           \
  half OVERLOADABLE f(half x) { return (half)f((float)x); } \
  VECTORS_1(half, half, f)
#define HALF_2(f)                                                             \
  half OVERLOADABLE f(half x, half y) { return (half)f((float)x, (float)y); } \
  VECTORS_2(half, half, f)
#define HALF_3(f)                                                                               \
  half OVERLOADABLE f(half x, half y, half z) { return (half)f((float)x, (float)y, (float)z); } \
  VECTORS_3(half, half, f)

// The generic half forms of a float function, scalar and of 5 lanes, which compute in float and round once.
#define TO_FLOAT5(x) __builtin_convertvector((x), float5)
#define TO_HALF5(x) __builtin_convertvector((x), half5)
#define GENERIC_HALF_1(f)                                   \
  half OVERLOADABLE f(half x) { return (half)f((float)x); } \
  half5 OVERLOADABLE f(half5 x) { return TO_HALF5(f(TO_FLOAT5(x))); }
#define GENERIC_HALF_2(f)                                                     \
  half OVERLOADABLE f(half x, half y) { return (half)f((float)x, (float)y); } \
  half5 OVERLOADABLE f(half5 x, half5 y) { return TO_HALF5(f(TO_FLOAT5(x), TO_FLOAT5(y))); }
#define GENERIC_HALF_MIXED(f, O)                                    \
  half OVERLOADABLE f(half x, O y) { return (half)f((float)x, y); } \
  half5 OVERLOADABLE f(half5 x, O##5 y) { return TO_HALF5(f(TO_FLOAT5(x), y)); }

// The declarations of a generic two-operand function at the other widths, for the library's own calls; the link
// makes their bodies.
#define DECLARED_WIDTHS_2(f, E)        \
  E##2 OVERLOADABLE f(E##2 x, E##2 y); \
  E##3 OVERLOADABLE f(E##3 x, E##3 y); \
  E##4 OVERLOADABLE f(E##4 x, E##4 y); \
  E##8 OVERLOADABLE f(E##8 x, E##8 y); \
  E##16 OVERLOADABLE f(E##16 x, E##16 y);
#define DECLARED_WIDTHS_3(f, E)                \
  E##2 OVERLOADABLE f(E##2 x, E##2 y, E##2 z); \
  E##3 OVERLOADABLE f(E##3 x, E##3 y, E##3 z); \
  E##4 OVERLOADABLE f(E##4 x, E##4 y, E##4 z); \
  E##8 OVERLOADABLE f(E##8 x, E##8 y, E##8 z); \
  E##16 OVERLOADABLE f(E##16 x, E##16 y, E##16 z);

// M(E, n) for each vector width n.
#define AT_EVERY_WIDTH(M, E) M(E, 2) M(E, 3) M(E, 4) M(E, 8) M(E, 16)

// Every form of a function whose scalar float form is defined.
#define ALL_FORMS_1(f) VECTORS_1(float, float, f) HALF_1(f)
#define ALL_FORMS_2(f) VECTORS_2(float, float, f) HALF_2(f)
#define ALL_FORMS_3(f) VECTORS_3(float, float, f) HALF_3(f)

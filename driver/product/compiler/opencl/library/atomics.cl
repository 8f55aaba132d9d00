// The atomic functions: those of OpenCL C 1.x and of the atomics extensions, which are relaxed, and those of OpenCL C
// 2.0, whose defaults are sequential consistency across the device. Floats are exchanged, loaded and stored as the
// integers of their bits.

#include "library.h"

#pragma OPENCL EXTENSION cl_khr_int64_base_atomics : enable
#pragma OPENCL EXTENSION cl_khr_int64_extended_atomics : enable

#define RELAXED __ATOMIC_RELAXED
#define BITS_OF(value, type) __builtin_astype((value), type)

// ---- OpenCL C 1.x and the extensions: global and local objects, every operation relaxed

#define FETCH_AND_MODIFY(name, operation, T, AS) \
  T OVERLOADABLE name(volatile AS T* object, T operand) { return __atomic_fetch_##operation(object, operand, RELAXED); }

#define STEP(name, operation, T, AS) \
  T OVERLOADABLE name(volatile AS T* object) { return __atomic_fetch_##operation(object, (T)1, RELAXED); }

#define EXCHANGES(prefix, T, AS)                                                              \
  T OVERLOADABLE prefix##xchg(volatile AS T* object, T operand) {                             \
    return __atomic_exchange_n(object, operand, RELAXED);                                     \
  }                                                                                           \
  T OVERLOADABLE prefix##cmpxchg(volatile AS T* object, T expected, T desired) {              \
    __atomic_compare_exchange_n(object, &expected, desired, false, RELAXED, RELAXED);         \
    return expected;                                                                          \
  }

#define LEGACY_ATOMICS(prefix, T, AS)         \
  FETCH_AND_MODIFY(prefix##add, add, T, AS)   \
  FETCH_AND_MODIFY(prefix##sub, sub, T, AS)   \
  FETCH_AND_MODIFY(prefix##min, min, T, AS)   \
  FETCH_AND_MODIFY(prefix##max, max, T, AS)   \
  FETCH_AND_MODIFY(prefix##and, and, T, AS)   \
  FETCH_AND_MODIFY(prefix##or, or, T, AS)     \
  FETCH_AND_MODIFY(prefix##xor, xor, T, AS)   \
  STEP(prefix##inc, add, T, AS)               \
  STEP(prefix##dec, sub, T, AS)               \
  EXCHANGES(prefix, T, AS)

#define LEGACY_IN_BOTH_SPACES(prefix, T) LEGACY_ATOMICS(prefix, T, global) LEGACY_ATOMICS(prefix, T, local)

LEGACY_IN_BOTH_SPACES(atomic_, int)
LEGACY_IN_BOTH_SPACES(atomic_, uint)
LEGACY_IN_BOTH_SPACES(atom_, int)
LEGACY_IN_BOTH_SPACES(atom_, uint)
LEGACY_IN_BOTH_SPACES(atom_, long)
LEGACY_IN_BOTH_SPACES(atom_, ulong)

#define FLOAT_EXCHANGE(AS)                                                                          \
  float OVERLOADABLE atomic_xchg(volatile AS float* object, float operand) {                        \
    return BITS_OF(atomic_xchg((volatile AS int*)object, BITS_OF(operand, int)), float);            \
  }

FLOAT_EXCHANGE(global)
FLOAT_EXCHANGE(local)

// ---- OpenCL C 2.0: objects in every address space; `expected` is private for an object in a named one
//
// Every scope gets the device's: the GPU keeps no memory apart by scope, and a scope that is wider than the one asked
// for is never wrong. Passing the one scope on keeps each operation to one instruction for each order.

#define ANY_SCOPE memory_scope_device

#define DEFAULT_ORDER memory_order_seq_cst
#define DEFAULT_SCOPE memory_scope_device

// The plain form and the explicit form without a scope of an operation whose explicit form with a scope is defined.
#define DEFAULTS(R, name, A, AS, parameters, arguments)                                                 \
  R OVERLOADABLE atomic_##name(volatile AS A* object parameters) {                                     \
    return atomic_##name##_explicit(object arguments, DEFAULT_ORDER, DEFAULT_SCOPE);                   \
  }                                                                                                    \
  R OVERLOADABLE atomic_##name##_explicit(volatile AS A* object parameters, memory_order order) {      \
    return atomic_##name##_explicit(object arguments, order, DEFAULT_SCOPE);                           \
  }

#define COMMA ,

#define FETCH(name, A, C, AS, Operand)                                                                     \
  C OVERLOADABLE atomic_fetch_##name##_explicit(volatile AS A* object, Operand operand, memory_order order, \
                                               memory_scope scope) {                                      \
    return __opencl_atomic_fetch_##name(object, operand, order, ANY_SCOPE);                                   \
  }                                                                                                        \
  DEFAULTS(C, fetch_##name, A, AS, COMMA Operand operand, COMMA operand)

#define COMPARE_EXCHANGE(strength, A, C, AS, EXPECTED_AS)                                                          \
  bool OVERLOADABLE atomic_compare_exchange_##strength##_explicit(volatile AS A* object, EXPECTED_AS C* expected,  \
                                                                  C desired, memory_order success,                \
                                                                  memory_order failure, memory_scope scope) {     \
    return __opencl_atomic_compare_exchange_##strength(object, expected, desired, success, failure, ANY_SCOPE);      \
  }                                                                                                                \
  bool OVERLOADABLE atomic_compare_exchange_##strength(volatile AS A* object, EXPECTED_AS C* expected, C desired) { \
    return atomic_compare_exchange_##strength##_explicit(object, expected, desired, DEFAULT_ORDER, DEFAULT_ORDER,  \
                                                         DEFAULT_SCOPE);                                          \
  }                                                                                                                \
  bool OVERLOADABLE atomic_compare_exchange_##strength##_explicit(volatile AS A* object, EXPECTED_AS C* expected,  \
                                                                  C desired, memory_order success,                \
                                                                  memory_order failure) {                         \
    return atomic_compare_exchange_##strength##_explicit(object, expected, desired, success, failure,             \
                                                         DEFAULT_SCOPE);                                          \
  }

#define INTEGER_ATOMICS(A, C, AS, EXPECTED_AS)                                                                   \
  void OVERLOADABLE atomic_init(volatile AS A* object, C value) { __opencl_atomic_init(object, value); }         \
  void OVERLOADABLE atomic_store_explicit(volatile AS A* object, C value, memory_order order, memory_scope scope) { \
    __opencl_atomic_store(object, value, order, ANY_SCOPE);                                                          \
  }                                                                                                              \
  DEFAULTS(void, store, A, AS, COMMA C value, COMMA value)                                                       \
  C OVERLOADABLE atomic_load_explicit(volatile AS A* object, memory_order order, memory_scope scope) {           \
    return __opencl_atomic_load(object, order, ANY_SCOPE);                                                           \
  }                                                                                                              \
  DEFAULTS(C, load, A, AS, , )                                                                                   \
  C OVERLOADABLE atomic_exchange_explicit(volatile AS A* object, C value, memory_order order, memory_scope scope) { \
    return __opencl_atomic_exchange(object, value, order, ANY_SCOPE);                                                \
  }                                                                                                              \
  DEFAULTS(C, exchange, A, AS, COMMA C value, COMMA value)                                                       \
  COMPARE_EXCHANGE(strong, A, C, AS, EXPECTED_AS)                                                                \
  COMPARE_EXCHANGE(weak, A, C, AS, EXPECTED_AS)                                                                  \
  FETCH(add, A, C, AS, C)                                                                                        \
  FETCH(sub, A, C, AS, C)                                                                                        \
  FETCH(and, A, C, AS, C)                                                                                        \
  FETCH(or, A, C, AS, C)                                                                                         \
  FETCH(xor, A, C, AS, C)                                                                                        \
  FETCH(min, A, C, AS, C)                                                                                        \
  FETCH(max, A, C, AS, C)

// A float goes through the integer operation on its bits; compare-exchange compares bits, as the standard's does.
#define FLOAT_ATOMICS(AS, EXPECTED_AS)                                                                              \
  void OVERLOADABLE atomic_init(volatile AS atomic_float* object, float value) {                                   \
    atomic_init((volatile AS atomic_int*)object, BITS_OF(value, int));                                              \
  }                                                                                                                 \
  void OVERLOADABLE atomic_store_explicit(volatile AS atomic_float* object, float value, memory_order order,        \
                                          memory_scope scope) {                                                     \
    atomic_store_explicit((volatile AS atomic_int*)object, BITS_OF(value, int), order, scope);                      \
  }                                                                                                                 \
  DEFAULTS(void, store, atomic_float, AS, COMMA float value, COMMA value)                                           \
  float OVERLOADABLE atomic_load_explicit(volatile AS atomic_float* object, memory_order order, memory_scope scope) { \
    return BITS_OF(atomic_load_explicit((volatile AS atomic_int*)object, order, scope), float);                     \
  }                                                                                                                 \
  DEFAULTS(float, load, atomic_float, AS, , )                                                                       \
  float OVERLOADABLE atomic_exchange_explicit(volatile AS atomic_float* object, float value, memory_order order,    \
                                              memory_scope scope) {                                                 \
    return BITS_OF(atomic_exchange_explicit((volatile AS atomic_int*)object, BITS_OF(value, int), order, scope),    \
                   float);                                                                                          \
  }                                                                                                                 \
  DEFAULTS(float, exchange, atomic_float, AS, COMMA float value, COMMA value)                                       \
  FLOAT_COMPARE_EXCHANGE(strong, AS, EXPECTED_AS)                                                                   \
  FLOAT_COMPARE_EXCHANGE(weak, AS, EXPECTED_AS)

#define FLOAT_COMPARE_EXCHANGE(strength, AS, EXPECTED_AS)                                                           \
  bool OVERLOADABLE atomic_compare_exchange_##strength##_explicit(volatile AS atomic_float* object,                \
                                                                  EXPECTED_AS float* expected, float desired,      \
                                                                  memory_order success, memory_order failure,     \
                                                                  memory_scope scope) {                            \
    return atomic_compare_exchange_##strength##_explicit((volatile AS atomic_int*)object, (EXPECTED_AS int*)expected, \
                                                         BITS_OF(desired, int), success, failure, scope);         \
  }                                                                                                                 \
  bool OVERLOADABLE atomic_compare_exchange_##strength(volatile AS atomic_float* object, EXPECTED_AS float* expected, \
                                                       float desired) {                                            \
    return atomic_compare_exchange_##strength##_explicit(object, expected, desired, DEFAULT_ORDER, DEFAULT_ORDER,   \
                                                         DEFAULT_SCOPE);                                           \
  }                                                                                                                 \
  bool OVERLOADABLE atomic_compare_exchange_##strength##_explicit(volatile AS atomic_float* object,                \
                                                                  EXPECTED_AS float* expected, float desired,      \
                                                                  memory_order success, memory_order failure) {    \
    return atomic_compare_exchange_##strength##_explicit(object, expected, desired, success, failure,              \
                                                         DEFAULT_SCOPE);                                           \
  }

#define FLAGS(AS)                                                                                                 \
  bool OVERLOADABLE atomic_flag_test_and_set_explicit(volatile AS atomic_flag* flag, memory_order order,         \
                                                      memory_scope scope) {                                      \
    return atomic_exchange_explicit(flag, 1, order, scope) != 0;                                                 \
  }                                                                                                               \
  DEFAULTS(bool, flag_test_and_set, atomic_flag, AS, , )                                                          \
  void OVERLOADABLE atomic_flag_clear_explicit(volatile AS atomic_flag* flag, memory_order order, memory_scope scope) { \
    atomic_store_explicit(flag, 0, order, scope);                                                                \
  }                                                                                                               \
  DEFAULTS(void, flag_clear, atomic_flag, AS, , )

#define ATOMICS_IN(AS, EXPECTED_AS)                      \
  INTEGER_ATOMICS(atomic_int, int, AS, EXPECTED_AS)      \
  INTEGER_ATOMICS(atomic_uint, uint, AS, EXPECTED_AS)    \
  INTEGER_ATOMICS(atomic_long, long, AS, EXPECTED_AS)    \
  INTEGER_ATOMICS(atomic_ulong, ulong, AS, EXPECTED_AS)  \
  FETCH(add, atomic_uintptr_t, uintptr_t, AS, ptrdiff_t) \
  FETCH(sub, atomic_uintptr_t, uintptr_t, AS, ptrdiff_t) \
  FLOAT_ATOMICS(AS, EXPECTED_AS)                         \
  FLAGS(AS)

ATOMICS_IN(global, private)
ATOMICS_IN(local, private)
ATOMICS_IN(private, private)
ATOMICS_IN(generic, generic)

// Reading constant nodes. The predicates take any node, and are false for one that is no constant.
#pragma once

#include <cstdint>
#include <optional>

#include "compiler/shader/lir/node.h"

namespace quor {

// A lane's bits, zero-extended or sign-extended, and a float lane's value.
uint64_t cmpbep_const_get_lane_int(const cmpbep_node* constant, unsigned lane = 0);
int64_t cmpbep_const_get_lane_sint(const cmpbep_node* constant, unsigned lane = 0);
double cmpbep_const_get_lane_double(const cmpbep_node* constant, unsigned lane = 0);

// All bits are zero, so -0.0 is not.
bool cmpbep_const_is_zero(const cmpbep_node* node);
// Every lane, sign-extended, is `value`.
bool cmpbep_const_is_int_splat(const cmpbep_node* node, int64_t value);
// Every lane is a float that compares equal to `value`.
bool cmpbep_const_is_float_splat(const cmpbep_node* node, double value);
// The bits that all lanes have, if they agree.
std::optional<uint64_t> cmpbep_const_get_splat(const cmpbep_node* node);
bool cmpbep_const_all_positive_finite(const cmpbep_node* node);
// Both are constants with the same type and bits.
bool cmpbep_const_lanes_equal(const cmpbep_node* a, const cmpbep_node* b);

// A double as the bits of a half, a single or a double, rounded to nearest even.
uint16_t cmpbep_f64_to_f16_bits(double value);
uint32_t cmpbep_f64_to_f32_bits(double value);
uint64_t cmpbep_f64_bits(double value);
// Between a double and the bits of a float lane of the size, rounding to nearest. Any size but half and single holds
// a double.
uint64_t cmpbep_double_to_float_bits(double value, lir::Size size);
double cmpbep_float_bits_to_double(uint64_t bits, lir::Size size);

}  // namespace quor

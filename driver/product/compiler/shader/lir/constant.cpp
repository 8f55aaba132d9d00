// Reading constant nodes.
#include "compiler/shader/lir/constant.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "gpu/arith/ieee_float.h"

namespace quor {

using namespace lir;

namespace {

// The constant test comes first, so a predicate may read the payload without checking the node
// itself. The scan stops at the first lane that fails.
template <typename Predicate>
bool all_lanes(const Node* node, Predicate holds) {
  if (!node->is_constant()) return false;
  for (unsigned lane = 0; lane < node->type.lanes; ++lane) {
    if (!holds(lane)) return false;
  }
  return true;
}

}  // namespace

uint16_t cmpbep_f64_to_f16_bits(double value) {
  return gpu::cmpbep_sf_f64_to_f16(cmpbep_f64_bits(value), gpu::Rounding::NearestEven);
}

uint32_t cmpbep_f64_to_f32_bits(double value) {
  return gpu::cmpbep_sf_f64_to_f32(cmpbep_f64_bits(value), gpu::Rounding::NearestEven);
}

uint64_t cmpbep_f64_bits(double value) { return std::bit_cast<uint64_t>(value); }

uint64_t cmpbep_double_to_float_bits(double value, Size size) {
  switch (size) {
    case Size::B16: return cmpbep_f64_to_f16_bits(value);
    case Size::B32: return cmpbep_f64_to_f32_bits(value);
    default: return cmpbep_f64_bits(value);
  }
}

// Exact: half precision widens through single.
double cmpbep_float_bits_to_double(uint64_t bits, Size size) {
  switch (size) {
    case Size::B16:
      return std::bit_cast<double>(gpu::cmpbep_sf_f32_to_f64(gpu::cmpbep_sf_f16_to_f32(static_cast<uint16_t>(bits))));
    case Size::B32: return std::bit_cast<double>(gpu::cmpbep_sf_f32_to_f64(static_cast<uint32_t>(bits)));
    default: return std::bit_cast<double>(bits);
  }
}

uint64_t cmpbep_const_get_lane_int(const Node* constant, unsigned lane) {
  // Lanes are packed without gaps: lane 2 of a 16-bit vector is bytes 4 and 5 of the payload. The
  // copy fills the low bytes of a zeroed word, which leaves the lane zero-extended. The lane
  // number is not checked here.
  const unsigned bytes = constant->type.lane_bytes();
  uint64_t bits = 0;
  std::memcpy(&bits, constant->payload.data + lane * bytes, bytes);
  return bits;
}

int64_t cmpbep_const_get_lane_sint(const Node* constant, unsigned lane) {
  // Moves the lane's top bit to bit 63 and shifts back arithmetically. An 8-bit 0x80 moves up by
  // 56 and comes back as -128; a 64-bit lane moves by 0.
  const unsigned unused_bits = 64 - constant->type.lane_bits();
  return static_cast<int64_t>(cmpbep_const_get_lane_int(constant, lane) << unused_bits) >> unused_bits;
}

double cmpbep_const_get_lane_double(const Node* constant, unsigned lane) {
  return cmpbep_float_bits_to_double(cmpbep_const_get_lane_int(constant, lane), constant->type.size);
}

bool cmpbep_const_is_zero(const Node* node) { return cmpbep_const_is_int_splat(node, 0); }

// The value must be given sign-extended too: 8-bit lanes of 0xff match -1, not 255.
bool cmpbep_const_is_int_splat(const Node* node, int64_t value) {
  return all_lanes(node, [&](unsigned lane) { return cmpbep_const_get_lane_sint(node, lane) == value; });
}

bool cmpbep_const_is_float_splat(const Node* node, double value) {
  // The comparison is by value, so 0.0 also matches a lane of -0.0, and a NaN matches nothing.
  return node->type.is_float() &&
         all_lanes(node, [&](unsigned lane) { return cmpbep_const_get_lane_double(node, lane) == value; });
}

std::optional<uint64_t> cmpbep_const_get_splat(const Node* node) {
  // Lane 0 is read as an argument, before the splat test can look at the node, so the constant
  // test has to stand here as well. The result is zero-extended: a splat of 8-bit 0xff gives 255.
  if (!node->is_constant() || !cmpbep_const_is_int_splat(node, cmpbep_const_get_lane_sint(node))) return std::nullopt;
  return cmpbep_const_get_lane_int(node);
}

bool cmpbep_const_all_positive_finite(const Node* node) {
  return node->type.is_float() && all_lanes(node, [&](unsigned lane) {
           const double value = cmpbep_const_get_lane_double(node, lane);
           // The first test already rejects NaN and both zeros; the second is there for infinity.
           return value > 0 && std::isfinite(value);
         });
}

bool cmpbep_const_lanes_equal(const Node* a, const Node* b) {
  // Equal types make the two sizes equal before the bytes are compared. As patterns, identical
  // NaNs are equal, while 0.0 and -0.0 differ.
  return a->is_constant() && b->is_constant() && a->type == b->type &&
         std::memcmp(a->payload.data, b->payload.data, cmpbep_type_size_bytes(a->type)) == 0;
}

}  // namespace quor

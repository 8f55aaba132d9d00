// The lane evaluators of LIR's operations: each gives one lane of an operation's result from the values of its
// operands, with the bits that the GPU would give. The constant folder and the evaluation of whole nodes both read
// lanes through them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "compiler/shader/lir/fold.h"
#include "cutils/bits.h"
#include "gpu/arith/soft_float.h"

namespace quor::eval {

using namespace lir;

using Bits = std::optional<uint64_t>;

// One lane of one operand.
struct Lane {
  // Only the low `type.lane_bits()` bits count as the lane's value when `as_signed` reads it.
  uint64_t bits = 0;
  // The operand's whole type, of which the lane uses just the width. The defaults make a zero
  // 8-bit lane, which is what a missing operand reads as.
  Type type = kI8;

  // The sign bit is the top bit of the lane, not of the word: 0xff in an 8-bit lane gives -1,
  // while the same bits in a 16-bit lane give 255.
  int64_t as_signed() const { return sign_extend(bits, type.lane_bits()); }
  // The width alone picks the format, so an integer lane gets the same answer as a float lane of
  // its size; whether the bits are a float at all is for the evaluator to know.
  gpu::FloatFormat format() const { return gpu::float_format(type.lane_bits()); }
};

// All 64 bits are set for true, so the result is right for lanes of every width: cut to 8 bits it
// is 0xff, cut to 16 bits 0xffff. A plain 1 would leave the other bits of the lane clear.
inline uint64_t mask_of(bool truth) { return truth ? ~uint64_t{0} : 0; }

// The node and its operands' values, as the evaluators read them.
class Frame {
 public:
  // Nothing is copied: the node and the array behind `operands` must both outlive the frame.
  Frame(const Node* node, std::span<const cmpbep_value> operands) : node_(node), operands_(operands) {}

  const Node* node() const { return node_; }
  // Reads through the node pointer, so a frame made with a null node must not be asked for its
  // payload.
  const Payload& payload() const { return node_->payload; }
  // Counts the values that the frame was given, not the operands that the node itself has.
  unsigned operand_count() const { return operands_.size(); }
  // A missing operand reads as zero.
  Lane at(unsigned operand, unsigned lane) const {
    // Only the operand index is checked here; `lane` goes on to the value as it is. With two
    // operands, `at(2, 0)` gives the default lane: zero bits, 8 bits wide.
    return operand < operands_.size() ? Lane{operands_[operand][lane], operands_[operand].type} : Lane{};
  }
  // The format of the first operand, not of the result. An evaluator whose result has another lane
  // width has to take that width from the node. In a frame without operands the width is the 8
  // bits of the default lane.
  gpu::FloatFormat format() const { return at(0, 0).format(); }
  // The value of operand `index` as the evaluators read it: a view of the operand's lanes, not a copy.
  friend const cmpbep_value& cmpbep_fold_operand_view(const Frame& frame, unsigned index) {
    // Unlike `at`, this has no fallback: `index` must be below `operand_count()`. The reference
    // points into the caller's array, so it stays good after the frame is gone. Being defined
    // inside the class, the function is found only through its `Frame` argument.
    return frame.operands_[index];
  }

 private:
  const Node* node_;
  std::span<const cmpbep_value> operands_;
};

// Computes one lane of the result. Nothing when the lane format is not modelled.
using LaneFold = Bits (*)(const Frame& frame, unsigned lane);

// The evaluators. Each computes lane `lane` of the node's result; the bits need not be cut to the lane width.
Bits cmpbep_fold_iadd(const Frame& frame, unsigned lane);
// Because results may be uncut, 3 - 5 in 8-bit lanes may come back as 0xfffffffffffffffe; whoever
// stores the lane keeps the low 8 bits, 0xfe.
Bits cmpbep_fold_isub(const Frame& frame, unsigned lane);
Bits cmpbep_fold_imul(const Frame& frame, unsigned lane);
Bits cmpbep_fold_ineg(const Frame& frame, unsigned lane);
Bits cmpbep_fold_iabs(const Frame& frame, unsigned lane);
Bits cmpbep_fold_udiv(const Frame& frame, unsigned lane);
Bits cmpbep_fold_sdiv(const Frame& frame, unsigned lane);
Bits cmpbep_fold_and(const Frame& frame, unsigned lane);
Bits cmpbep_fold_and_not(const Frame& frame, unsigned lane);
Bits cmpbep_fold_nand(const Frame& frame, unsigned lane);
Bits cmpbep_fold_nor(const Frame& frame, unsigned lane);
Bits cmpbep_fold_not(const Frame& frame, unsigned lane);
Bits cmpbep_fold_or(const Frame& frame, unsigned lane);
Bits cmpbep_fold_or_not(const Frame& frame, unsigned lane);
Bits cmpbep_fold_xnor(const Frame& frame, unsigned lane);
Bits cmpbep_fold_xor(const Frame& frame, unsigned lane);
Bits cmpbep_fold_select(const Frame& frame, unsigned lane);
Bits cmpbep_fold_identity(const Frame& frame, unsigned lane);
Bits cmpbep_fold_smax(const Frame& frame, unsigned lane);
Bits cmpbep_fold_smin(const Frame& frame, unsigned lane);
Bits cmpbep_fold_sclamp(const Frame& frame, unsigned lane);
Bits cmpbep_fold_umax(const Frame& frame, unsigned lane);
Bits cmpbep_fold_umin(const Frame& frame, unsigned lane);
Bits cmpbep_fold_uclamp(const Frame& frame, unsigned lane);
Bits cmpbep_fold_shl(const Frame& frame, unsigned lane);
Bits cmpbep_fold_lshr(const Frame& frame, unsigned lane);
Bits cmpbep_fold_ashr(const Frame& frame, unsigned lane);
Bits cmpbep_fold_clz(const Frame& frame, unsigned lane);
Bits cmpbep_fold_count_sign_bits(const Frame& frame, unsigned lane);
Bits cmpbep_fold_popcount(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cmp_eq(const Frame& frame, unsigned lane);
Bits cmpbep_fold_icmp(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fcmp(const Frame& frame, unsigned lane);
// A frame shows every lane of its operands, so a result lane may depend on more than the operand
// lanes of the same number without needing another signature.
Bits cmpbep_fold_icmp_all(const Frame& frame, unsigned lane);
Bits cmpbep_fold_icmp_any(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cmp_all(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cmp_any(const Frame& frame, unsigned lane);
// An empty result differs from a lane of zero bits: callers must test the optional before they
// read it.
Bits cmpbep_fold_fadd(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fsub(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fmul(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fneg(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fabs(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fmax(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fmin(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fmax_nan(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fmin_nan(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fceil(const Frame& frame, unsigned lane);
Bits cmpbep_fold_ffloor(const Frame& frame, unsigned lane);
Bits cmpbep_fold_ftrunc(const Frame& frame, unsigned lane);
Bits cmpbep_fold_froundeven(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fround(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fsaturate(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fclamp_snorm(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fsat_pos(const Frame& frame, unsigned lane);
Bits cmpbep_fold_ldexp(const Frame& frame, unsigned lane);
Bits cmpbep_fold_derivative(const Frame& frame, unsigned lane);
Bits cmpbep_fold_frcp(const Frame& frame, unsigned lane);
Bits cmpbep_fold_frsq(const Frame& frame, unsigned lane);
Bits cmpbep_fold_lut_unary(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fpow(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fdot(const Frame& frame, unsigned lane);
Bits cmpbep_fold_fma(const Frame& frame, unsigned lane);
// Where operand and result widths differ, `frame.format()` describes the operand side only.
Bits cmpbep_fold_fconvert(const Frame& frame, unsigned lane);
Bits cmpbep_fold_bool_widen(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cvt_int_to_bool(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cvt_bool_to_float(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cvt_bool_to_int(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cvt_float_to_bool(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cvt_float_to_sint(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cvt_float_to_uint(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cvt_sint_to_float(const Frame& frame, unsigned lane);
Bits cmpbep_fold_cvt_uint_to_float(const Frame& frame, unsigned lane);
Bits cmpbep_fold_trunc(const Frame& frame, unsigned lane);
Bits cmpbep_fold_zext(const Frame& frame, unsigned lane);
Bits cmpbep_fold_sext(const Frame& frame, unsigned lane);
Bits cmpbep_fold_widen_high(const Frame& frame, unsigned lane);
Bits cmpbep_fold_narrow_high(const Frame& frame, unsigned lane);
Bits cmpbep_fold_widen_replicate(const Frame& frame, unsigned lane);
Bits cmpbep_fold_narrow_sat_s(const Frame& frame, unsigned lane);
Bits cmpbep_fold_narrow_sat_u(const Frame& frame, unsigned lane);
// The selectors in a swizzle's payload can be undefined for some lanes, so `defined` has to be
// asked before a selector is used as an index.
Bits cmpbep_fold_swizzle(const Frame& frame, unsigned lane);
Bits cmpbep_fold_combine(const Frame& frame, unsigned lane);
Bits cmpbep_fold_extract_lane(const Frame& frame, unsigned lane);
Bits cmpbep_fold_insert(const Frame& frame, unsigned lane);
Bits cmpbep_fold_bitcast(const Frame& frame, unsigned lane);

}  // namespace quor::eval

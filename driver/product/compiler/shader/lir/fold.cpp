#include "compiler/shader/lir/fold.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "cutils/bits.h"
#include "gpu/arith/lookup_unit.h"
#include "gpu/arith/math_functions.h"
#include "gpu/arith/soft_float.h"

namespace quor {

using namespace lir;

namespace {

using Bits = std::optional<uint64_t>;
using gpu::LutFunction;

// One lane of one operand.
struct Lane {
  uint64_t bits = 0;
  Type type = kI8;

  int64_t as_signed() const { return sign_extend(bits, type.lane_bits()); }
  gpu::FloatFormat format() const { return gpu::float_format(type.lane_bits()); }
};

uint64_t mask_of(bool truth) { return truth ? ~uint64_t{0} : 0; }

bool compare(Condition condition, Lane a, Lane b) {
  switch (condition) {
    case Condition::Equal: return a.bits == b.bits;
    case Condition::NotEqual: return a.bits != b.bits;
    case Condition::SignedGe: return a.as_signed() >= b.as_signed();
    case Condition::SignedGt: return a.as_signed() > b.as_signed();
    case Condition::SignedLe: return a.as_signed() <= b.as_signed();
    case Condition::SignedLt: return a.as_signed() < b.as_signed();
    case Condition::UnsignedGe: return a.bits >= b.bits;
    case Condition::UnsignedGt: return a.bits > b.bits;
    case Condition::UnsignedLe: return a.bits <= b.bits;
    case Condition::UnsignedLt: return a.bits < b.bits;
    case Condition::FloatEq: return gpu::soft_eq(a.format(), a.bits, b.bits);
    case Condition::FloatNe: return !gpu::soft_eq(a.format(), a.bits, b.bits);
    case Condition::FloatGe: return gpu::soft_le(a.format(), b.bits, a.bits);
    case Condition::FloatGt: return gpu::soft_lt(a.format(), b.bits, a.bits);
    case Condition::FloatLe: return gpu::soft_le(a.format(), a.bits, b.bits);
    case Condition::FloatLt: return gpu::soft_lt(a.format(), a.bits, b.bits);
  }
  return false;
}

// The results need not be cut to the lane width.
Bits integer_lane(Opcode op, Lane a, Lane b, Lane c) {
  const unsigned width = a.type.lane_bits();
  const unsigned shift = b.bits % width;
  const auto leading_zeros = [&](uint64_t bits) { return std::countl_zero(bits & a.type.lane_ones()) - (64 - width); };
  switch (op) {
    case CMPBE_OP_IADD: return a.bits + (a.type.is_pointer() ? b.as_signed() : b.bits);
    case CMPBE_OP_ISUB: return a.bits - b.bits;
    case CMPBE_OP_IMUL: return a.bits * b.bits;
    case CMPBE_OP_INEG: return -a.bits;
    case CMPBE_OP_IABS: return a.as_signed() < 0 ? -a.bits : a.bits;
    case CMPBE_OP_UDIV: return b.bits == 0 ? mask_of(true) : a.bits / b.bits;
    case CMPBE_OP_SDIV:
      return b.bits == 0 ? mask_of(true) : b.as_signed() == -1 ? -a.bits : a.as_signed() / b.as_signed();
    case CMPBE_OP_AND: return a.bits & b.bits;
    case CMPBE_OP_ANDN: return a.bits & ~b.bits;
    case CMPBE_OP_NAND: return ~(a.bits & b.bits);
    case CMPBE_OP_NOR: return ~(a.bits | b.bits);
    case CMPBE_OP_NOT: return ~a.bits;
    case CMPBE_OP_OR: return a.bits | b.bits;
    case CMPBE_OP_ORN: return a.bits | ~b.bits;
    case CMPBE_OP_XNOR: return ~(a.bits ^ b.bits);
    case CMPBE_OP_XOR: return a.bits ^ b.bits;
    case CMPBE_OP_BITSELECT:
      return c.type.is_bool() ? (c.bits ? a.bits : b.bits) : (a.bits & c.bits) | (b.bits & ~c.bits);
    case CMPBE_OP_SMAX: return std::max(a.as_signed(), b.as_signed());
    case CMPBE_OP_SMIN: return std::min(a.as_signed(), b.as_signed());
    case CMPBE_OP_SCLAMP: return std::min(std::max(a.as_signed(), b.as_signed()), c.as_signed());
    case CMPBE_OP_UMAX: return std::max(a.bits, b.bits);
    case CMPBE_OP_UMIN: return std::min(a.bits, b.bits);
    case CMPBE_OP_UCLAMP: return std::min(std::max(a.bits, b.bits), c.bits);
    case CMPBE_OP_SHL: return a.bits << shift;
    case CMPBE_OP_LSR: return a.bits >> shift;
    case CMPBE_OP_ASR: return a.as_signed() >> shift;
    case CMPBE_OP_CLZ: return leading_zeros(a.bits);
    case CMPBE_OP_CLS: return leading_zeros(a.as_signed() < 0 ? ~a.bits : a.bits);
    case CMPBE_OP_POPCOUNT: return std::popcount(a.bits);
    case CMPBE_OP_IDENTITY: return a.bits;
    default: return std::nullopt;
  }
}

Bits convert_lane(const Node* node, Lane a) {
  const Type to = node->type;
  const int growth = static_cast<int>(to.lane_bits()) - static_cast<int>(a.type.lane_bits());
  const gpu::SoftResult as_float{gpu::float_format(to.lane_bits()), static_cast<gpu::Rounding>(node->payload.rounding)};
  const auto largest_signed = static_cast<int64_t>(to.lane_ones() >> 1);
  switch (node->op) {
    case CMPBE_OP_FWIDEN:
    case CMPBE_OP_FNARROW: return gpu::soft_convert(a.format(), a.bits, as_float);
    case CMPBE_OP_BWIDEN:
    case CMPBE_OP_BNARROW:
    case CMPBE_OP_I2B: return mask_of(a.bits);
    case CMPBE_OP_B2F: return a.bits ? as_float.format.one() : 0;
    case CMPBE_OP_B2I: return a.bits != 0;
    case CMPBE_OP_F2B: return mask_of(!a.format().is_zero(a.bits));
    case CMPBE_OP_F2S: return gpu::soft_to_signed(a.format(), a.bits, to.lane_bits(), as_float.mode);
    case CMPBE_OP_F2U: return gpu::soft_to_unsigned(a.format(), a.bits, to.lane_bits(), as_float.mode);
    case CMPBE_OP_S2F: return gpu::soft_from_signed(a.as_signed(), as_float);
    case CMPBE_OP_U2F: return gpu::soft_from_unsigned(a.bits, as_float);
    case CMPBE_OP_TRUNC:
    case CMPBE_OP_ZEXT: return a.bits;
    case CMPBE_OP_SEXT: return a.as_signed();
    case CMPBE_OP_WIDEN_HIGH: return a.bits << std::max(growth, 0);
    case CMPBE_OP_NARROW_HIGH: return a.bits >> std::max(-growth, 0);
    case CMPBE_OP_WIDEN_REPLICATE: return a.bits * (to.lane_ones() / a.type.lane_ones());
    case CMPBE_OP_SNARROW_SAT: return std::clamp(a.as_signed(), -largest_signed - 1, largest_signed);
    case CMPBE_OP_UNARROW_SAT: return std::min(a.bits, to.lane_ones());
    default: return std::nullopt;
  }
}

Bits look_up(LutFunction function, const gpu::LutLanes& a, const gpu::LutLanes& b = {}) {
  const std::optional<gpu::LutLanes> result = gpu::cmpbep_lut_eval(function, a, b);
  return result ? Bits((*result)[0]) : std::nullopt;
}

// The functions that the GPU takes from tables.
Bits estimate_lane(const Node* node, Lane a, Lane b) {
  const Opcode op = node->op;
  const auto x = static_cast<uint32_t>(a.bits);
  if (a.type.size == Size::B16) return op == CMPBE_OP_FRCP ? Bits(gpu::cmpbep_ref_f16_rcp(x)) : std::nullopt;
  if (a.type.size == Size::B64) {
    return op == CMPBE_OP_FRCP   ? gpu::cmpbep_lut_f64_rcp(a.bits)
           : op == CMPBE_OP_FRSQ ? Bits(gpu::cmpbep_lut_f64_rsqrt(a.bits))
                                 : std::nullopt;
  }
  const gpu::GpuAluModel model{node->context().has_feature(gpu::Feature::ISA_implements_instructions_table2)};
  switch (op) {
    case CMPBE_OP_FRCP: return gpu::gpualu_model_rcp(x, model);
    case CMPBE_OP_FRSQ: return gpu::gpualu_model_rsqrt(x, model);
    case CMPBE_OP_FEXP: return look_up(LutFunction::Exp, {x});
    case CMPBE_OP_FEXP2: return look_up(LutFunction::Exp2, {x});
    case CMPBE_OP_FLOG2: return look_up(LutFunction::Log2, {x});
    case CMPBE_OP_FSQRT: return look_up(LutFunction::Sqrt, {x});
    case CMPBE_OP_FPOW: {
      const auto record = gpu::cmpbep_lut_eval(LutFunction::PowBegin, {x}, {static_cast<uint32_t>(b.bits)});
      return record ? look_up(LutFunction::FinishWithMultiply, *record) : std::nullopt;
    }
    default: return std::nullopt;
  }
}

Bits float_lane(const Node* node, Lane a, Lane b) {
  // Scaling by more than this takes any finite value out of range.
  constexpr int64_t kMaxScale = 4096;
  const gpu::FloatFormat format = a.format();
  const auto round = [&](gpu::Rounding mode) { return gpu::soft_round_integral(format, a.bits, mode); };
  const auto clamp = [&](uint64_t low) {
    return gpu::soft_min(format, gpu::soft_max(format, a.bits, low), format.one());
  };
  const auto scale = [&](gpu::Rounding mode) {
    return gpu::soft_convert(format, a.bits,
                             {format, mode, static_cast<int>(std::clamp(b.as_signed(), -kMaxScale, kMaxScale))});
  };
  switch (node->op) {
    case CMPBE_OP_FADD: return gpu::soft_add(format, a.bits, b.bits, {format}, 0);
    case CMPBE_OP_FSUB: return gpu::soft_add(format, a.bits, b.bits ^ format.sign_bit(), {format}, 0);
    case CMPBE_OP_FMUL: return gpu::soft_mul(format, a.bits, b.bits, {format}, 0);
    case CMPBE_OP_FNEG: return a.bits ^ format.sign_bit();
    case CMPBE_OP_FABS: return format.magnitude(a.bits);
    case CMPBE_OP_FMAX_NUM: return gpu::soft_max_num(format, a.bits, b.bits);
    case CMPBE_OP_FMIN_NUM: return gpu::soft_min_num(format, a.bits, b.bits);
    case CMPBE_OP_FMAX: return gpu::soft_max(format, a.bits, b.bits);
    case CMPBE_OP_FMIN: return gpu::soft_min(format, a.bits, b.bits);
    case CMPBE_OP_FCEIL: return round(gpu::Rounding::Up);
    case CMPBE_OP_FFLOOR: return round(gpu::Rounding::Down);
    case CMPBE_OP_FTRUNC: return round(gpu::Rounding::TowardZero);
    case CMPBE_OP_FROUNDEVEN: return round(gpu::Rounding::NearestEven);
    case CMPBE_OP_FROUND: return round(gpu::Rounding::NearestAway);
    case CMPBE_OP_FSAT: return clamp(0);
    case CMPBE_OP_FSAT_SIGNED: return clamp(format.one() | format.sign_bit());
    case CMPBE_OP_FSAT_POS: return gpu::soft_max(format, a.bits, 0);
    case CMPBE_OP_LDEXP: return scale(gpu::Rounding::NearestEven);
    case CMPBE_OP_LDEXP_RTZ: return scale(gpu::Rounding::TowardZero);
    case CMPBE_OP_DERIVATIVE: return 0;
    default: return estimate_lane(node, a, b);
  }
}

class Evaluation {
 public:
  Evaluation(const Node* node, std::span<const cmpbep_value> operands) : node_(node), operands_(operands) {}

  Bits lane(unsigned i) const {
    const Payload& payload = node_->payload;
    switch (node_->op) {
      case CMPBE_OP_SWIZZLE: {
        const uint8_t source = payload.lanes.defined(i) ? payload.lanes[i] : cmpbep_lanes_first_defined(payload.lanes);
        return source == kUndefinedLane ? 0 : operands_[0][source];
      }
      case CMPBE_OP_COMBINE: return operands_[payload.lanes[i]][i];
      case CMPBE_OP_EXTRACT: return operands_[0][std::min<uint64_t>(operands_[1][0], operands_[0].type.lanes - 1)];
      case CMPBE_OP_INSERT: return operands_[0][0] == i ? operands_[1][0] : operands_[2][i];
      case CMPBE_OP_BITCAST: return reinterpreted(i);
      case CMPBE_OP_ALL:
      case CMPBE_OP_IEQ_ALL:
      case CMPBE_OP_FCMP_ALL:
      case CMPBE_OP_ICMP_ALL: return mask_of(true_lanes() == operands_[0].type.lanes);
      case CMPBE_OP_ANY:
      case CMPBE_OP_IEQ_ANY:
      case CMPBE_OP_FCMP_ANY:
      case CMPBE_OP_ICMP_ANY: return mask_of(true_lanes() > 0);
      case CMPBE_OP_IEQ:
      case CMPBE_OP_FCMP:
      case CMPBE_OP_ICMP: return mask_of(compare(payload.condition, at(0, i), at(1, i)));
      case CMPBE_OP_FDOT: return dot_product();
      case CMPBE_OP_FMA:
        return i ? 0 : gpu::soft_fma(format(), at(0, 0).bits, at(0, 1).bits, at(1, 0).bits, {format()}, 0, 0);
      default: break;
    }
    if (cmpbep_opcode_is_conversion(node_->op)) return convert_lane(node_, at(0, i));
    if (Bits bits = integer_lane(node_->op, at(0, i), at(1, i), at(2, i))) return bits;
    return operands_[0].type.is_float() ? float_lane(node_, at(0, i), at(1, i)) : std::nullopt;
  }

 private:
  Lane at(unsigned operand, unsigned lane) const {
    return operand < operands_.size() ? Lane{operands_[operand][lane], operands_[operand].type} : Lane{};
  }
  gpu::FloatFormat format() const { return at(0, 0).format(); }

  unsigned true_lanes() const {
    unsigned count = 0;
    for (unsigned i = 0; i < operands_[0].type.lanes; ++i) {
      count += operands_.size() == 1 ? at(0, i).bits != 0 : compare(node_->payload.condition, at(0, i), at(1, i));
    }
    return count;
  }

  uint64_t dot_product() const {
    uint64_t sum = 0;
    for (unsigned i = 0; i < operands_[0].type.lanes; ++i) {
      sum = gpu::soft_add(format(), sum, gpu::soft_mul(format(), at(0, i).bits, at(1, i).bits, {format()}, 0),
                          {format()}, 0);
    }
    return sum;
  }

  uint64_t reinterpreted(unsigned lane) const {
    const unsigned from_bytes = operands_[0].type.lane_bytes();
    const unsigned to_bytes = node_->type.lane_bytes();
    uint64_t bits = 0;
    for (unsigned i = 0, byte = lane * to_bytes; i < to_bytes; ++i, ++byte) {
      bits |= (operands_[0][byte / from_bytes] >> 8 * (byte % from_bytes) & UINT8_MAX) << 8 * i;
    }
    return bits;
  }

  const Node* node_;
  std::span<const cmpbep_value> operands_;
};

}  // namespace

cmpbep_value cmpbep_value::of(const Node* constant) {
  cmpbep_value value{constant->type};
  for (unsigned i = 0; i < value.type.lanes; ++i) value.lanes[i] = cmpbep_const_get_lane_int(constant, i);
  return value;
}

std::optional<cmpbep_value> cmpbep_eval_node(const Node* node, std::span<const cmpbep_value> operands) {
  if (node->is_constant()) return cmpbep_value::of(node);
  if (operands.empty() || node->type.is_none()) return std::nullopt;
  const Evaluation evaluation(node, operands);
  cmpbep_value result{node->type};
  for (unsigned i = 0; i < node->type.lanes; ++i) {
    const Bits bits = evaluation.lane(i);
    if (!bits) return std::nullopt;
    result.lanes[i] = *bits & node->type.lane_ones();
  }
  return result;
}

Node* cmpbep_fold_constant_node(Node* node) {
  if (!has_trait(node->op, trait::Foldable) || !std::ranges::all_of(node->operands, &Node::is_constant)) return node;
  std::vector<cmpbep_value> operands;
  for (const Node* operand : node->operands) operands.push_back(cmpbep_value::of(operand));
  const std::optional<cmpbep_value> value = cmpbep_eval_node(node, operands);
  return value ? Builder::before(node).constant(node->type, value->lanes) : node;
}

}  // namespace quor

// The group instructions of SPIR-V, from ballots, lane shuffles and the own lane index.
//
// Without the hardware's identity, a shuffle from an inactive lane gives 0; the arithmetic forms then replace such a
// value by the identity of their operation before they combine it, unless that identity is 0 itself.

#include "compiler/shader/spirv/subgroups.h"

#include <algorithm>
#include <array>
#include <bit>

#include "compiler/shader/lowering/stage_inputs.h"

namespace quor {

using namespace lir;
using spv::Op;

namespace {

constexpr unsigned kQuadLog2 = 2;
constexpr unsigned kPairLog2 = 1;
// Log2 of 16 lanes, the widest warp. A lane count below 16 that is no power of two also takes this
// group.
constexpr unsigned kLargestClusterLog2 = 4;
constexpr uint32_t kQuadLaneMask = 3;
constexpr unsigned kMaskBits = 16;
// The 8-bit multiply identity, which no shuffle takes as its own.
constexpr uint32_t kByteMultiplyIdentity = 0x01010101;

// The numbers are those of SPIR-V's GroupOperation, so an instruction's operand is compared with
// them as it stands.
enum GroupOperation : uint32_t { kReduce = 0, kInclusiveScan = 1, kExclusiveScan = 2, kClusteredReduce = 3 };

struct ArithmeticRow {
  Op opcode;
  Opcode op;
  std::array<uint32_t, 4> identity;  // By width: 8, 16, 32 and 64 bits.
};

constexpr std::array<uint32_t, 4> kZero = {0, 0, 0, 0};
constexpr std::array<uint32_t, 4> kAllOnes = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0};

// At 16 and 32 bits a word holds the element that leaves the other operand unchanged, repeated to
// fill 32 bits: 1.0 as a half is 0x3C00, so FMul has 0x3C003C00. A minimum starts from the largest
// value and a maximum from the smallest, 0x7FFF7FFF and 0x80008000 for the signed 16-bit forms.
constexpr ArithmeticRow kArithmetic[] = {
    {Op::OpGroupNonUniformIAdd, CMPBE_OP_IADD, kZero},
    {Op::OpGroupNonUniformFAdd, CMPBE_OP_FADD, kZero},
    {Op::OpGroupNonUniformIMul, CMPBE_OP_IMUL, {kByteMultiplyIdentity, 0x00010001, 0x00000001, 0}},
    {Op::OpGroupNonUniformFMul, CMPBE_OP_FMUL, {0, 0x3C003C00, 0x3F800000, 0}},
    {Op::OpGroupNonUniformSMin, CMPBE_OP_SMIN, {0x7F7F7F7F, 0x7FFF7FFF, 0x7FFFFFFF, 0}},
    {Op::OpGroupNonUniformUMin, CMPBE_OP_UMIN, kAllOnes},
    {Op::OpGroupNonUniformFMin, CMPBE_OP_FMIN_NUM, {0, 0x7C007C00, 0x7F800000, 0}},
    {Op::OpGroupNonUniformSMax, CMPBE_OP_SMAX, {0x80808080, 0x80008000, 0x80000000, 0}},
    {Op::OpGroupNonUniformUMax, CMPBE_OP_UMAX, kZero},
    {Op::OpGroupNonUniformFMax, CMPBE_OP_FMAX_NUM, {0, 0xFC00FC00, 0xFF800000, 0}},
    {Op::OpGroupNonUniformBitwiseAnd, CMPBE_OP_AND, kAllOnes},
    {Op::OpGroupNonUniformBitwiseOr, CMPBE_OP_OR, kZero},
    {Op::OpGroupNonUniformBitwiseXor, CMPBE_OP_XOR, kZero},
    {Op::OpGroupNonUniformLogicalAnd, CMPBE_OP_AND, kAllOnes},
    {Op::OpGroupNonUniformLogicalOr, CMPBE_OP_OR, kZero},
    {Op::OpGroupNonUniformLogicalXor, CMPBE_OP_XOR, kZero},
};

// Null for an opcode outside the table, which callers use as the test for an arithmetic form.
const ArithmeticRow* arithmetic_row(Op opcode) {
  const ArithmeticRow* row = std::ranges::find(kArithmetic, opcode, &ArithmeticRow::opcode);
  return row == std::end(kArithmetic) ? nullptr : row;
}

Node* lane_index(const Builder& b) { return b.node(CMPBE_OP_LANE_INDEX, kI32); }
Node* lane_index16(const Builder& b) { return b.resize(lane_index(b), Size::B16); }
// The shift is made at 32 bits and then cut to 16, so lane 16 gives 0x10000 and after the cut 0.
// Callers that subtract 1 to get a mask of the lanes below rely on this: 0 - 1 is 0xFFFF, the full
// mask of a 16-lane warp, while lane 4 gives 0x10 - 1 = 0xF.
Node* bit16(const Builder& b, Node* lane) {
  return b.resize(b.op(CMPBE_OP_SHL, cmpbep_const_int(b, 1), b.resize(lane, Size::B32)), Size::B16);
}
// The constant 1 is a vote that is true in every running lane, so its ballot is the mask of active
// lanes.
Node* active_lanes16(const Builder& b, const spirv_subgroup_target& target) {
  return b.resize(cmpbep_spirv_ballot(b, target, cmpbep_const_int(b, 1)), Size::B16);
}

// A 16-bit boolean brought to the width and lanes of `like`.
Node* boolean_like(const Builder& b, Node* mask, Type like) {
  return cmpbep_convert_bool(b, mask, cmpbep_type_with_kind(like, Kind::Bool));
}

// The identity word as a value of the type, narrower elements repeating.
Node* identity_value(const Builder& b, uint32_t identity, Type type) {
  // The word is splatted as an integer and then bitcast, because a conversion would change the
  // bits: 0x3F800000 has to become 1.0, not the float nearest to that integer.
  const Type bits = cmpbep_type_with_kind(type, Kind::Int);
  return b.bitcast(type, cmpbep_const_splat(b, bits, identity));
}

Node* mask_with_size(const Builder& b, const spirv_subgroup_target& target) {
  return b.int_op(CMPBE_OP_ISUB, bit16(b, cmpbep_const_int(b, target.warp_width)), 1);
}

Node* shuffle_from(const Builder& b, Node* value, uint32_t offset, unsigned group_log2, uint32_t identity,
                   spirv_shuffle_mode mode) {
  return cmpbep_spirv_build_shuffle(b, value, cmpbep_const_int(b, offset), group_log2, identity, mode);
}

// Scans with the hardware's identity: the shuffles reach back 0 (or 1) to N - 1 (or N) lanes.
Node* scan_with_identity(const Builder& b, Opcode op, Node* value, unsigned lanes, unsigned group_log2,
                         uint32_t identity, bool inclusive) {
  // An inclusive scan starts at the own lane, an exclusive one at the lane before it. With 4 lanes
  // the exclusive form reaches back 1 to 4, so lane 2 combines lanes 1 and 0 and two sources below
  // the group. Nothing here compares lanes, so the shuffle itself has to give the identity for
  // those two.
  const uint32_t first = inclusive ? 0 : 1;
  Node* result = nullptr;
  for (uint32_t back = first; back < first + lanes; ++back) {
    // Unsigned wraparound makes the negative offset: back 1 gives 0xFFFFFFFF, which the Add mode
    // adds to the lane as -1.
    Node* term = shuffle_from(b, value, 0u - back, group_log2, identity, spirv_shuffle_mode::Add);
    result = result ? b.op(op, result, term) : term;
  }
  return result;
}

// What one source lane contributes to a reduction or scan, seen from the running lane. An inactive
// source and, in a scan, a source past the own lane both become the identity, so the caller can
// combine the terms of all lanes without a branch.
Node* cmpbep_spirv_group_lane_term(const Builder& b, const spirv_subgroup_target& target, Node* value, uint32_t lane,
                                   unsigned group_log2, uint32_t identity, uint32_t operation) {
  // The byte multiply word has to be put in by the select below even on hardware that fills in
  // identities.
  const bool shuffle_gives_identity = target.hardware_identity && identity != kByteMultiplyIdentity;
  Node* source = cmpbep_const_int(b, lane, 1, Size::B16);
  Node* term = cmpbep_spirv_build_shuffle(b, value, source, group_log2, shuffle_gives_identity ? identity : 0,
                                          spirv_shuffle_mode::Index);
  // With identity 0 the shuffle's own 0 for an inactive lane is already right, so the ballot and
  // select are saved.
  if (!shuffle_gives_identity && identity != 0)
    term = cmpbep_spirv_mask_inactive_source(b, target, term, source, identity);
  if (operation == kReduce || operation == kClusteredReduce) return term;
  // Inclusive lane 2 takes sources 0, 1 and 2; exclusive lane 2 takes 0 and 1. Exclusive lane 0
  // takes none and is left with the identity.
  const Condition reaches = operation == kInclusiveScan ? Condition::UnsignedLe : Condition::UnsignedLt;
  Node* included = b.compare(reaches, source, lane_index16(b));
  return b.select(boolean_like(b, included, value->type), term, identity_value(b, identity, value->type));
}

}  // namespace

spirv_subgroup_target cmpbep_spirv_subgroup_target(const Context& context) {
  const unsigned width = cmpbep_target_warp_width(context);
  // The count of trailing zeros is the log2 only because a warp width is a power of two: 8 gives
  // 3.
  return {width, static_cast<unsigned>(std::countr_zero(width)),
          context.has_feature(gpu::Feature::ISA_implements_instructions_warp_lane_mask) ||
              context.has_feature(gpu::Feature::Family_kelmarr)};
}

Node* cmpbep_spirv_build_shuffle(const Builder& b, Node* value, Node* lane, unsigned group_log2, uint32_t identity,
                                 spirv_shuffle_mode mode) {
  const Type type = value->type;
  // The shuffle node takes the integer type of the same shape; the bitcast back at the end
  // restores the boolean without changing its bits.
  if (type.is_bool()) value = b.bitcast(cmpbep_type_with_kind(type, Kind::Int), value);
  if (lane->type != kI32) lane = b.resize(lane, Size::B32);
  Payload payload;
  payload.subgroup = {group_log2, identity, static_cast<uint32_t>(mode)};
  Node* shuffled = b.node(CMPBE_OP_SHUFFLE, value->type, {value, lane}, payload);
  return type.is_bool() ? b.bitcast(type, shuffled) : shuffled;
}

Node* cmpbep_spirv_ballot(const Builder& b, const spirv_subgroup_target& target, Node* predicate) {
  // The result has one 32-bit lane mask for each component of the predicate, which the all-equal
  // test needs for vectors.
  Payload payload;
  payload.subgroup.cluster = target.warp_width_log2;
  return b.node(CMPBE_OP_BALLOT, cmpbep_type_with_lanes(kI32, predicate->type.lanes), {predicate}, payload);
}

Node* cmpbep_spirv_first_active_lane(const Builder& b, const spirv_subgroup_target& target) {
  // Reversing the bits and counting leading zeros finds the lowest set bit. Active lanes 1 and 2
  // are 0x0006, reversed 0x6000, with one leading zero: lane 1. The mask is never empty, since the
  // lane that runs this is active. The count is right only on a 16-bit value.
  return b.op(CMPBE_OP_CLZ, b.op(CMPBE_OP_BITREV, active_lanes16(b, target)));
}

Node* cmpbep_spirv_ballot_low_bits(const Builder& b, Node* ballot) {
  const Type element = cmpbep_type_with_lanes(ballot->type, 1);
  // With 8-bit elements the low 16 lanes are spread over the first two components, so both are
  // taken and joined. Otherwise the first component holds them.
  if (element.size == Size::B8) return b.bitcast(kI16, b.take_lanes(ballot, 2));
  return b.resize(b.lane(ballot, 0), Size::B16);
}

Node* cmpbep_spirv_mask_inactive_source(const Builder& b, const spirv_subgroup_target& target, Node* shuffled,
                                        Node* source, uint32_t identity) {
  // The source's bit is tested in the active mask: with lanes 0, 1 and 3 active the mask is 0xB,
  // and source 2 gives 0xB & 0x4 = 0, which selects the identity.
  Node* active = b.node(CMPBE_OP_I2B, kBool16, {b.bit_and(active_lanes16(b, target), bit16(b, source))});
  return b.select(boolean_like(b, active, shuffled->type), shuffled, identity_value(b, identity, shuffled->type));
}

// An empty result means the opcode has no row, which differs from an identity of 0. The size
// indexes the row, so its enumerators must keep the order of the table's widths.
std::optional<uint32_t> cmpbep_spirv_group_identity(Op opcode, Size size) {
  const ArithmeticRow* row = arithmetic_row(opcode);
  if (!row) return std::nullopt;
  return row->identity[static_cast<unsigned>(size)];
}

Node* cmpbep_spirv_group_elect(const Builder& b, const spirv_subgroup_target& target, Type result) {
  // Only one lane can equal the lowest active lane, so one lane is elected.
  Node* elected = b.compare(Condition::Equal, lane_index16(b), cmpbep_spirv_first_active_lane(b, target));
  return cmpbep_convert_bool(b, elected, result);
}

Node* cmpbep_spirv_group_all_any(const Builder& b, const spirv_subgroup_target& target, bool is_all, Node* predicate) {
  Node* lanes = cmpbep_spirv_ballot(
      b, target, b.node(CMPBE_OP_B2I, cmpbep_type_with_kind(predicate->type, Kind::Int), {predicate}));
  // An inactive lane never sets its bit, so "all" compares with the mask of active lanes and not
  // with all ones. With lanes 0 to 2 active and the predicate true in 0 and 1, the ballots are 0x3
  // and 0x7: all is false, any is true.
  Node* verdict = is_all ? b.compare(Condition::Equal, lanes, cmpbep_spirv_ballot(b, target, cmpbep_const_int(b, 1)))
                         : b.compare(Condition::NotEqual, lanes, cmpbep_const_int(b, 0));
  return cmpbep_convert_bool(b, verdict, predicate->type);
}

Node* cmpbep_spirv_group_all_equal(const Builder& b, const spirv_subgroup_target& target, Node* value, Type result) {
  Node* first = cmpbep_spirv_group_broadcast_first(b, target, value);
  // Each lane compares itself with the first active lane. Floats take the float comparison, not
  // the one of bits, so 0 and -0 agree.
  Node* equal = b.compare(value->type.is_float() ? Condition::FloatEq : Condition::Equal, value, first);
  const Type ints = cmpbep_type_with_kind(equal->type, Kind::Int);
  Node* agreeing = cmpbep_spirv_ballot(b, target, b.node(CMPBE_OP_B2I, ints, {equal}));
  Node* active = cmpbep_spirv_ballot(b, target, cmpbep_const_int(b, 1, value->type.lanes));
  // The masks are compared per component and then merged. For a two-component value in lanes 0 to
  // 2, {0x7, 0x5} against {0x7, 0x7} is false because lane 1 differs in the second component.
  Node* all = b.node(CMPBE_OP_ALL, kBool32, {b.compare(Condition::Equal, agreeing, active)});
  return cmpbep_convert_bool(b, all, result);
}

Node* cmpbep_spirv_group_broadcast_first(const Builder& b, const spirv_subgroup_target& target, Node* value) {
  // The source is active by construction, so the identity of 0 never reaches the result.
  return cmpbep_spirv_build_shuffle(b, value, cmpbep_spirv_first_active_lane(b, target), target.warp_width_log2, 0,
                                    spirv_shuffle_mode::Index);
}

Node* cmpbep_spirv_group_ballot(const Builder& b, const spirv_subgroup_target& target, Node* predicate, Type result) {
  // The ballot only asks whether the integer is nonzero, so the boolean's bits serve without a
  // conversion to 0 or 1.
  Node* integers = b.bitcast(cmpbep_type_with_kind(predicate->type, Kind::Int), predicate);
  return cmpbep_build_ballot_vector(b, result, cmpbep_spirv_ballot(b, target, integers));
}

Node* cmpbep_spirv_group_ballot_bit(const Builder& b, Node* ballot, Node* lane, Type result) {
  Node* bit = bit16(b, lane ? lane : lane_index(b));
  // A lane index from 16 to 31 loses its bit in the cut to 16 bits and reads as not set.
  Node* set = b.node(CMPBE_OP_I2B, kBool16, {b.bit_and(cmpbep_spirv_ballot_low_bits(b, ballot), bit)});
  return cmpbep_convert_bool(b, set, result);
}

Node* cmpbep_spirv_group_ballot_bit_count(const Builder& b, Node* ballot, uint32_t operation, Type result) {
  // How many lanes, from lane 0 up, are counted. There is no target argument here, so a reduction
  // reads the subgroup size as an input.
  Node* lanes = operation == kReduce          ? cmpbep_load_builtin_input(b, BuiltinId::SubgroupSize, kI32)
                : operation == kInclusiveScan ? b.int_op(CMPBE_OP_IADD, lane_index(b), 1)
                                              : lane_index(b);
  // For ballot 0xB in lane 3, the inclusive scan makes (1 << 4) - 1 = 0xF and counts 3 bits, the
  // exclusive one makes 0x7 and counts 2. Exclusive lane 0 gets an empty mask and counts 0.
  Node* below = b.int_op(CMPBE_OP_ISUB, bit16(b, lanes), 1);
  Node* counted = b.bit_and(below, cmpbep_spirv_ballot_low_bits(b, ballot));
  return b.op(CMPBE_OP_POPCOUNT, b.resize(counted, result.size));
}

Node* cmpbep_spirv_group_ballot_find(const Builder& b, const spirv_subgroup_target& target, Node* ballot, bool msb,
                                     Type result) {
  // Bits at or above the warp width name no lane and are cleared first, or the search for the
  // highest bit could return one of them.
  Node* mask = b.bit_and(cmpbep_spirv_ballot_low_bits(b, ballot), mask_with_size(b, target));
  // The highest lane is 15 minus the leading zeros: 0x0006 has 13 of them, which gives lane 2. The
  // lowest is found by reversal, as for the first active lane.
  Node* lane = msb ? b.isub(cmpbep_const_int(b, kMaskBits - 1, 1, Size::B16), b.op(CMPBE_OP_CLZ, mask))
                   : b.op(CMPBE_OP_CLZ, b.op(CMPBE_OP_BITREV, mask));
  return b.resize(lane, result.size);
}

Node* cmpbep_spirv_group_shuffle(const Builder& b, const spirv_subgroup_target& target, Op opcode, Node* value,
                                 Node* operand) {
  const unsigned group = target.warp_width_log2;
  const auto indexed = [&](Node* lane) {
    return cmpbep_spirv_build_shuffle(b, value, lane, group, 0, spirv_shuffle_mode::Index);
  };
  // The lane index has 32 bits, so the operand is brought to the same width before the two are
  // combined.
  Node* wide = b.resize(operand, Size::B32);
  switch (opcode) {
    case Op::OpGroupNonUniformShuffle: return indexed(operand);
    // Without the hardware's identity the source lane is computed here and passed by index; the
    // Xor and Add modes are used only with it.
    case Op::OpGroupNonUniformShuffleXor:
      if (target.hardware_identity)
        return cmpbep_spirv_build_shuffle(b, value, operand, group, 0, spirv_shuffle_mode::Xor);
      return indexed(b.op(CMPBE_OP_XOR, lane_index(b), wide));
    // The source is the own lane less the delta: lane 5 with delta 2 reads lane 3. This form goes
    // by index on both kinds of target.
    case Op::OpGroupNonUniformShuffleUp: return indexed(b.isub(lane_index(b), wide));
    case Op::OpGroupNonUniformShuffleDown:
      if (target.hardware_identity)
        return cmpbep_spirv_build_shuffle(b, value, operand, group, 0, spirv_shuffle_mode::Add);
      return indexed(b.iadd(lane_index(b), wide));
    case Op::OpGroupNonUniformQuadBroadcast:
      return cmpbep_spirv_build_shuffle(b, value, operand, kQuadLog2, 0, spirv_shuffle_mode::Index);
    default: return nullptr;
  }
}

Node* cmpbep_spirv_group_quad_swap(const Builder& b, const spirv_subgroup_target& target, Node* value,
                                   uint32_t direction) {
  // Directions 0, 1 and 2 (horizontal, vertical, diagonal) become the masks 1, 2 and 3 to flip in
  // the lane's place in its quad.
  const uint32_t partner = direction + 1;
  if (target.hardware_identity) return shuffle_from(b, value, partner, kQuadLog2, 0, spirv_shuffle_mode::Xor);
  constexpr uint32_t kDiagonal = 2;
  Node* position = b.int_op(CMPBE_OP_AND, lane_index(b), kQuadLaneMask);
  // Within a quad, 3 - position equals 3 XOR position: place 1 reads place 2 either way.
  Node* source = direction == kDiagonal ? b.isub(cmpbep_const_int(b, partner), position)
                                        : b.op(CMPBE_OP_XOR, cmpbep_const_int(b, partner), position);
  // The source differs from lane to lane, so all four places are read with constant indices and
  // the right one is selected. Place 0 is the starting value and therefore needs no comparison.
  Node* result = shuffle_from(b, value, 0, kQuadLog2, 0, spirv_shuffle_mode::Index);
  for (uint32_t lane = 1; lane <= kQuadLaneMask; ++lane) {
    Node* from_lane = shuffle_from(b, value, lane, kQuadLog2, 0, spirv_shuffle_mode::Index);
    Node* chosen = b.compare(Condition::Equal, source, cmpbep_const_int(b, lane));
    result = b.select(boolean_like(b, chosen, value->type), from_lane, result);
  }
  return result;
}

Node* cmpbep_spirv_group_arithmetic(const Builder& b, const spirv_subgroup_target& target, Op opcode,
                                    uint32_t operation, Node* value, uint32_t cluster) {
  const ArithmeticRow* row = arithmetic_row(opcode);
  if (!row || operation > kClusteredReduce) return nullptr;
  const uint32_t identity = row->identity[static_cast<unsigned>(value->type.size)];
  // A cluster wider than the warp is cut to the warp; 0 means no cluster. A cluster of one lane
  // has nothing to combine, so the value is returned as it is.
  const unsigned lanes = cluster ? std::min(target.warp_width, cluster) : target.warp_width;
  if (lanes == 1) return value;
  const unsigned group = std::has_single_bit(lanes) && lanes < 16 ? std::countr_zero(lanes) : kLargestClusterLog2;
  const bool scan = operation == kInclusiveScan || operation == kExclusiveScan;
  // Scans alone take the shorter form, as they need no lane comparisons there. The byte multiply
  // stays out because the shuffle cannot supply its identity.
  if (target.hardware_identity && identity != kByteMultiplyIdentity && scan)
    return scan_with_identity(b, row->op, value, lanes, group, identity, operation == kInclusiveScan);
  // A pair needs one shuffle instead of two terms: the partner is the own lane with its lowest bit
  // flipped. Only the partner may be inactive, so only its value is masked. The shuffle uses a
  // quad, which contains the pair.
  if (group == kPairLog2) {
    Node* partner = b.op(CMPBE_OP_XOR, lane_index16(b), cmpbep_const_int(b, 1, 1, Size::B16));
    Node* other = cmpbep_spirv_build_shuffle(b, value, partner, kQuadLog2, 0, spirv_shuffle_mode::Index);
    if (identity != 0) other = cmpbep_spirv_mask_inactive_source(b, target, other, partner, identity);
    return b.op(row->op, other, value);
  }
  // Lane 0 is the starting value, so the loop combines lanes 1 up to the last. An add over 4 lanes
  // with 5, 7, an inactive lane and 2 gives 5 + 7 + 0 + 2 = 14.
  Node* result = cmpbep_spirv_group_lane_term(b, target, value, 0, group, identity, operation);
  for (uint32_t lane = 1; lane < lanes; ++lane)
    result = b.op(row->op, result, cmpbep_spirv_group_lane_term(b, target, value, lane, group, identity, operation));
  return result;
}

}  // namespace quor

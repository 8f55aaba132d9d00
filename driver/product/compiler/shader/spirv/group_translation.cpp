// The translators of the group instructions: OpGroupNonUniform* and the subgroup instructions of the KHR extensions,
// each of which needs its capability declared.

#include <algorithm>

#include "compiler/shader/spirv/constants.h"
#include "compiler/shader/spirv/instructions.h"
#include "compiler/shader/spirv/opcode_table.h"
#include "compiler/shader/spirv/subgroups.h"

namespace quor {

using namespace lir;
using spv::Capability;
using spv::Op;

namespace {

// Lowers group and subgroup instructions to LIR nodes. The dispatch rows at the end send each
// opcode to one of two entry points, which check that the leading words are present and differ in
// where the operands begin. Both hand over to a short-lived GroupInstruction, which checks the
// declared capabilities, settles the type and width of the result, and then picks an emitter by
// opcode. The operand readers depend on that width, so it has to be settled before they run.
// Operands that are absent or have no value turn into null nodes on the way up and end the
// translation.
enum Word : unsigned { kResultType = 0, kResult = 1, kScope = 2 };
// The operands of OpGroupNonUniform* follow the scope; those of the KHR forms the result.
constexpr unsigned kGroupOperands = 3;
// With this base, operand 0 of OpSubgroupAllKHR, {type, result, predicate}, is word 2.
// OpGroupNonUniformAll, {type, result, scope, predicate}, has the same operand at word 3, so one
// case can serve both.
constexpr unsigned kKhrOperands = 2;
// QuadBroadcast and QuadSwap work within groups of 2^2 lanes.
constexpr unsigned kQuadLog2 = 2;

// The capabilities that each instruction needs: one of the two.
struct CapabilityRow {
  // The row covers every opcode from `first` to `last`, both included, and so relies on the
  // numbering of SPIR-V: Elect is 333, and All, Any and AllEqual are 334 to 336.
  Op first;
  Op last;
  Capability capability;
  // Repeats `capability` where one alone will do, so the check needs no marker for an absent
  // alternative.
  Capability alternative;
};
// The rows must not overlap, since the search stops at the first that matches.
// OpSubgroupReadInvocationKHR has a row of its own although it shares the ballot capability: the
// vote opcodes are numbered between it and the other ballot ones. Arithmetic is the row with two
// different capabilities, because clustered operations have one to themselves.
constexpr CapabilityRow kCapabilities[] = {
    {Op::OpGroupNonUniformElect, Op::OpGroupNonUniformElect, Capability::GroupNonUniform, Capability::GroupNonUniform},
    {Op::OpGroupNonUniformAll, Op::OpGroupNonUniformAllEqual, Capability::GroupNonUniformVote,
     Capability::GroupNonUniformVote},
    {Op::OpGroupNonUniformBroadcast, Op::OpGroupNonUniformBallotFindMSB, Capability::GroupNonUniformBallot,
     Capability::GroupNonUniformBallot},
    {Op::OpGroupNonUniformShuffle, Op::OpGroupNonUniformShuffleXor, Capability::GroupNonUniformShuffle,
     Capability::GroupNonUniformShuffle},
    {Op::OpGroupNonUniformShuffleUp, Op::OpGroupNonUniformShuffleDown, Capability::GroupNonUniformShuffleRelative,
     Capability::GroupNonUniformShuffleRelative},
    {Op::OpGroupNonUniformIAdd, Op::OpGroupNonUniformLogicalXor, Capability::GroupNonUniformArithmetic,
     Capability::GroupNonUniformClustered},
    {Op::OpGroupNonUniformQuadBroadcast, Op::OpGroupNonUniformQuadSwap, Capability::GroupNonUniformQuad,
     Capability::GroupNonUniformQuad},
    {Op::OpSubgroupBallotKHR, Op::OpSubgroupFirstInvocationKHR, Capability::SubgroupBallotKHR,
     Capability::SubgroupBallotKHR},
    {Op::OpSubgroupReadInvocationKHR, Op::OpSubgroupReadInvocationKHR, Capability::SubgroupBallotKHR,
     Capability::SubgroupBallotKHR},
    {Op::OpSubgroupAllKHR, Op::OpSubgroupAllEqualKHR, Capability::SubgroupVoteKHR, Capability::SubgroupVoteKHR},
};

// Extensions number their capabilities in the thousands, so a value may lie beyond the set that
// the reader keeps. Such a capability counts as not declared, and the bound is tested first so
// that test() is not asked for a bit outside the set.
bool declared(const spirv_translator& t, Capability capability) {
  const auto bit = static_cast<uint32_t>(capability);
  return bit < spirv_reader::kCapabilityBits && t.capabilities.test(bit);
}

bool has_capability(spirv_translator& t, Op opcode) {
  const auto found = std::ranges::find_if(
      kCapabilities, [opcode](const CapabilityRow& row) { return opcode >= row.first && opcode <= row.last; });
  // An opcode outside the table ends here without a message. The opcodes of kRows all lie within
  // some row.
  if (found == std::end(kCapabilities)) return false;
  if (declared(t, found->capability) || declared(t, found->alternative)) return true;
  return cmpbep_spirv_invalid(t, "%s without its capability\n", spirv_opcode_name(static_cast<uint32_t>(opcode)));
}

// Lives for the translation of one instruction. It holds a reference to the translator and a view
// of the words, so it must not outlast the call that made it.
class GroupInstruction {
 public:
  GroupInstruction(spirv_translator& t, Op opcode, std::span<const uint32_t> words, unsigned first)
      : t_(t),
        opcode_(opcode),
        words_(words),
        first_(first),
        b_(cmpbep_spirv_builder(t)),
        target_(cmpbep_spirv_subgroup_target(t.context)) {}

  // Reads words 0 and 1 without a check of its own, so the entry points have to reject shorter
  // instructions before they construct the object.
  bool translate() {
    if (!has_capability(t_, opcode_)) return false;
    const spirv_scalar_description* scalar = cmpbep_spirv_scalar_of(t_, words_[kResultType]);
    if (!scalar) return cmpbep_spirv_invalid(t_, "Group instruction of a result that is no scalar or vector\n");
    // Two widths are kept. result_ has that of the declared type, which arithmetic() uses; size_
    // is chosen for this result id as well, and is what at_width() and build() go by.
    result_ = cmpbep_spirv_numeric_lir_type(*scalar);
    size_ = cmpbep_spirv_result_size_class(t_, words_[kResult], *scalar);
    Node* node = build();
    if (!node)
      return failed_ || cmpbep_spirv_invalid(t_, "Group instruction %s with an operand without a value\n",
                                             spirv_opcode_name(static_cast<uint32_t>(opcode_)));
    return cmpbep_spirv_set_node(t_, words_[kResult], node);
  }

 private:
  // Operand `index`, counted from the first after the scope (or the result), at the result width, or as it is.
  Node* at_width(unsigned index) {
    // With four words and operands from word 3, operand 0 is word 3 and operand 1 would be word 4,
    // so it yields null instead of a read past the end.
    if (first_ + index >= words_.size()) return nullptr;
    return cmpbep_spirv_operand_at_size(t_, words_[first_ + index], size_);
  }
  // For operands whose width has nothing to do with that of the result, such as a ballot of 32-bit
  // words that is reduced to a boolean.
  Node* own(unsigned index) {
    if (first_ + index >= words_.size()) return nullptr;
    return cmpbep_spirv_operand_node(t_, words_[first_ + index]);
  }
  // For operands that are numbers in the instruction stream itself, like the group operation. The
  // word is returned as it stands and is not looked up as an id.
  uint32_t literal(unsigned index) const { return first_ + index < words_.size() ? words_[first_ + index] : 0; }
  // For operands that are ids of constants: the value has to be known during translation, and its
  // first component is taken.
  uint32_t constant(unsigned index) {
    if (first_ + index >= words_.size()) return 0;
    return static_cast<uint32_t>(spirv_constant_component(t_, words_[first_ + index], 0));
  }

  // `group_log2` sets the group within which `lane` counts: 2 means the four lanes of a quad, 5
  // would mean 32 lanes. The null test lets callers pass the results of the operand readers
  // straight in.
  Node* shuffle(Node* value, Node* lane, unsigned group_log2) {
    if (!value || !lane) return nullptr;
    return cmpbep_spirv_build_shuffle(b_, value, lane, group_log2, 0, spirv_shuffle_mode::Index);
  }

  Node* build() {
    // The declared type with its width replaced by size_, so that a node made from it agrees with
    // the operands that at_width() delivers.
    const Type result = cmpbep_type_with_size_class(result_, size_);
    switch (opcode_) {
      case Op::OpGroupNonUniformElect: return cmpbep_spirv_group_elect(b_, target_, result);
      case Op::OpGroupNonUniformAll:
      case Op::OpGroupNonUniformAny:
      case Op::OpSubgroupAllKHR:
      case Op::OpSubgroupAnyKHR: {
        // The emitter is given no result type, so the predicate is brought to the width of the
        // result beforehand.
        Node* predicate = at_width(0);
        const bool is_all = opcode_ == Op::OpGroupNonUniformAll || opcode_ == Op::OpSubgroupAllKHR;
        return predicate ? cmpbep_spirv_group_all_any(b_, target_, is_all, predicate) : nullptr;
      }
      case Op::OpGroupNonUniformAllEqual:
      case Op::OpSubgroupAllEqualKHR: {
        // The compared value may be a float or an integer while the result is a boolean, so it
        // keeps its own width and the result type is passed beside it.
        Node* value = own(0);
        return value ? cmpbep_spirv_group_all_equal(b_, target_, value, result) : nullptr;
      }
      case Op::OpGroupNonUniformBroadcast:
      case Op::OpSubgroupReadInvocationKHR: return shuffle(at_width(0), own(1), target_.warp_width_log2);
      case Op::OpGroupNonUniformBroadcastFirst:
      case Op::OpSubgroupFirstInvocationKHR: {
        Node* value = at_width(0);
        return value ? cmpbep_spirv_group_broadcast_first(b_, target_, value) : nullptr;
      }
      case Op::OpGroupNonUniformBallot:
      case Op::OpSubgroupBallotKHR: {
        Node* predicate = own(0);
        return predicate ? cmpbep_spirv_group_ballot(b_, target_, predicate, result) : nullptr;
      }
      case Op::OpGroupNonUniformInverseBallot:
      case Op::OpGroupNonUniformBallotBitExtract: {
        Node* ballot = own(0);
        // An inverse ballot names no lane, which the emitter is told by a null one. For a bit
        // extract null means that the operand is missing, and the test below has to catch it, or
        // the instruction would be emitted as an inverse ballot.
        Node* lane = opcode_ == Op::OpGroupNonUniformBallotBitExtract
                         ? (first_ + 1 < words_.size() ? cmpbep_spirv_operand_at_size(t_, words_[first_ + 1], Size::B32)
                                                       : nullptr)
                         : nullptr;
        if (!ballot || (opcode_ == Op::OpGroupNonUniformBallotBitExtract && !lane)) return nullptr;
        return cmpbep_spirv_group_ballot_bit(b_, ballot, lane, result);
      }
      case Op::OpGroupNonUniformBallotBitCount: {
        // The group operation comes before the ballot here: of {type, result, scope, operation,
        // ballot}, the literal is word 3 and the ballot word 4.
        Node* ballot = own(1);
        return ballot ? cmpbep_spirv_group_ballot_bit_count(b_, ballot, literal(0), result) : nullptr;
      }
      case Op::OpGroupNonUniformBallotFindLSB:
      case Op::OpGroupNonUniformBallotFindMSB: {
        Node* ballot = own(0);
        return ballot ? cmpbep_spirv_group_ballot_find(b_, target_, ballot,
                                                       opcode_ == Op::OpGroupNonUniformBallotFindMSB, result)
                      : nullptr;
      }
      case Op::OpGroupNonUniformShuffle:
      case Op::OpGroupNonUniformShuffleXor:
      case Op::OpGroupNonUniformShuffleUp:
      case Op::OpGroupNonUniformShuffleDown: {
        Node* value = at_width(0);
        Node* operand = opcode_ == Op::OpGroupNonUniformShuffle ? at_width(1) : own(1);
        if (!value || !operand) return nullptr;
        return cmpbep_spirv_group_shuffle(b_, target_, opcode_, value, operand);
      }
      case Op::OpGroupNonUniformQuadBroadcast: return shuffle(at_width(0), own(1), kQuadLog2);
      case Op::OpGroupNonUniformQuadSwap: {
        Node* value = at_width(0);
        // The direction is the id of a constant, not a literal, so it goes through constant(); the
        // emitter receives a plain number.
        return value ? cmpbep_spirv_group_quad_swap(b_, target_, value, constant(1)) : nullptr;
      }
      // Only arithmetic opcodes get here: has_capability() has turned away any opcode without a
      // row, and the other opcodes in its rows have a case above.
      default: return arithmetic();
    }
  }

  // Group arithmetic computes at the width of its result, whatever the precision.
  Node* arithmetic() {
    // The operation is operand 0 and the value operand 1, so an OpGroupNonUniformIAdd has at least
    // five words, and a cluster size would be the sixth.
    if (first_ + 1 >= words_.size()) return nullptr;
    Node* value = cmpbep_spirv_operand_at_size(t_, words_[first_ + 1], result_.size);
    if (!value) return nullptr;
    // Only a clustered operation carries this operand. Without it the emitter gets 0; with the id
    // of a constant 8 it gets 8.
    const uint32_t cluster = first_ + 2 < words_.size() ? constant(2) : 0;
    Node* node = cmpbep_spirv_group_arithmetic(b_, target_, opcode_, literal(0), value, cluster);
    if (!node)
      failed_ = cmpbep_spirv_invalid(t_, "Group operation %u of %s is not known\n", literal(0),
                                     spirv_opcode_name(static_cast<uint32_t>(opcode_)));
    return node;
  }

  spirv_translator& t_;
  Op opcode_;
  std::span<const uint32_t> words_;
  unsigned first_;
  Builder b_;
  spirv_subgroup_target target_;
  // This and size_ are empty until translate() fills them, which it does before it calls build().
  Type result_{};
  Size size_{};
  bool failed_ = false;
};

// Three words suffice at this point, as OpGroupNonUniformElect has no operand after the scope.
// Whatever else an opcode needs is checked when it is read.
bool cmpbep_spirv_translate_group_op(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  if (words.size() <= kScope) return cmpbep_spirv_invalid(t, "Group instruction without its operands\n");
  return GroupInstruction(t, static_cast<Op>(opcode), words, kGroupOperands).translate();
}

bool cmpbep_spirv_translate_subgroup_khr(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  if (words.size() <= kResult) return cmpbep_spirv_invalid(t, "Group instruction without its operands\n");
  return GroupInstruction(t, static_cast<Op>(opcode), words, kKhrOperands).translate();
}

constexpr spirv_dispatch_row row(Op opcode, spirv_translate_function translate) {
  return {static_cast<uint32_t>(opcode), translate};
}

// An opcode added here also needs a row in kCapabilities, or it is refused, and a case in build(),
// or it is taken for arithmetic.
constexpr spirv_dispatch_row kRows[] = {
    row(Op::OpGroupNonUniformElect, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformAll, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformAny, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformAllEqual, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformBroadcast, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformBroadcastFirst, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformBallot, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformInverseBallot, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformBallotBitExtract, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformBallotBitCount, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformBallotFindLSB, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformBallotFindMSB, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformShuffle, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformShuffleXor, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformShuffleUp, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformShuffleDown, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformIAdd, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformFAdd, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformIMul, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformFMul, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformSMin, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformUMin, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformFMin, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformSMax, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformUMax, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformFMax, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformBitwiseAnd, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformBitwiseOr, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformBitwiseXor, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformLogicalAnd, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformLogicalOr, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformLogicalXor, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformQuadBroadcast, cmpbep_spirv_translate_group_op),
    row(Op::OpGroupNonUniformQuadSwap, cmpbep_spirv_translate_group_op),
    row(Op::OpSubgroupBallotKHR, cmpbep_spirv_translate_subgroup_khr),
    row(Op::OpSubgroupFirstInvocationKHR, cmpbep_spirv_translate_subgroup_khr),
    row(Op::OpSubgroupAllKHR, cmpbep_spirv_translate_subgroup_khr),
    row(Op::OpSubgroupAnyKHR, cmpbep_spirv_translate_subgroup_khr),
    row(Op::OpSubgroupAllEqualKHR, cmpbep_spirv_translate_subgroup_khr),
    row(Op::OpSubgroupReadInvocationKHR, cmpbep_spirv_translate_subgroup_khr),
};

}  // namespace

spirv_dispatch_rows cmpbep_spirv_group_rows() { return kRows; }

}  // namespace quor

// The SPIR-V group instructions on LIR values, built from three subgroup operations: the ballot, the lane shuffle and
// the own lane index. A subgroup is one warp of 4, 8 or 16 lanes, and every lane mask is handled in its low 16 bits.
#pragma once

#include <optional>

#include <spirv/unified1/spirv.hpp11>

#include "compiler/shader/lir/builder.h"

namespace quor {

// What the GPU offers the group instructions.
struct spirv_subgroup_target {
  unsigned warp_width;
  unsigned warp_width_log2;
  // The shuffle gives its identity for an inactive source lane by itself.
  bool hardware_identity;
};
spirv_subgroup_target cmpbep_spirv_subgroup_target(const lir::Context& context);

// How a shuffle finds its source lane.
enum class spirv_shuffle_mode : uint32_t { Index = 0, Xor = 1, Add = 3 };

// The value of another lane of the aligned group of 2^group_log2 lanes. A boolean travels as an integer.
lir::Node* cmpbep_spirv_build_shuffle(const lir::Builder& b, lir::Node* value, lir::Node* lane, unsigned group_log2,
                                      uint32_t identity, spirv_shuffle_mode mode);
// The lanes whose `predicate`, an integer, is not zero, among the active ones.
lir::Node* cmpbep_spirv_ballot(const lir::Builder& b, const spirv_subgroup_target& target, lir::Node* predicate);
// The lowest active lane, as a 16-bit integer.
lir::Node* cmpbep_spirv_first_active_lane(const lir::Builder& b, const spirv_subgroup_target& target);
// The first 16 bits of a ballot vector.
lir::Node* cmpbep_spirv_ballot_low_bits(const lir::Builder& b, lir::Node* ballot);
// `shuffled` where the source lane is active, else `identity`.
lir::Node* cmpbep_spirv_mask_inactive_source(const lir::Builder& b, const spirv_subgroup_target& target,
                                             lir::Node* shuffled, lir::Node* source, uint32_t identity);

// The identity element of a group arithmetic operation at a width, as a 32-bit word that repeats narrower elements.
std::optional<uint32_t> cmpbep_spirv_group_identity(spv::Op opcode, lir::Size size);

// The instructions, from operands at the result's width. `result` is the result type.
lir::Node* cmpbep_spirv_group_elect(const lir::Builder& b, const spirv_subgroup_target& target, lir::Type result);
lir::Node* cmpbep_spirv_group_all_any(const lir::Builder& b, const spirv_subgroup_target& target, bool is_all,
                                      lir::Node* predicate);
lir::Node* cmpbep_spirv_group_all_equal(const lir::Builder& b, const spirv_subgroup_target& target, lir::Node* value,
                                        lir::Type result);
lir::Node* cmpbep_spirv_group_broadcast_first(const lir::Builder& b, const spirv_subgroup_target& target,
                                              lir::Node* value);
lir::Node* cmpbep_spirv_group_ballot(const lir::Builder& b, const spirv_subgroup_target& target, lir::Node* predicate,
                                     lir::Type result);
// OpGroupNonUniformInverseBallot with a null `lane`, else OpGroupNonUniformBallotBitExtract.
lir::Node* cmpbep_spirv_group_ballot_bit(const lir::Builder& b, lir::Node* ballot, lir::Node* lane, lir::Type result);
// Reduce, InclusiveScan or ExclusiveScan of OpGroupNonUniformBallotBitCount.
lir::Node* cmpbep_spirv_group_ballot_bit_count(const lir::Builder& b, lir::Node* ballot, uint32_t operation,
                                               lir::Type result);
lir::Node* cmpbep_spirv_group_ballot_find(const lir::Builder& b, const spirv_subgroup_target& target, lir::Node* ballot,
                                          bool msb, lir::Type result);
// OpGroupNonUniformShuffle, ShuffleXor, ShuffleUp and ShuffleDown.
lir::Node* cmpbep_spirv_group_shuffle(const lir::Builder& b, const spirv_subgroup_target& target, spv::Op opcode,
                                      lir::Node* value, lir::Node* operand);
lir::Node* cmpbep_spirv_group_quad_swap(const lir::Builder& b, const spirv_subgroup_target& target, lir::Node* value,
                                        uint32_t direction);
// The arithmetic forms, from OpGroupNonUniformIAdd to OpGroupNonUniformLogicalXor. `cluster` is the cluster size of
// a ClusteredReduce, else 0. Null for an opcode or group operation that is none of them.
lir::Node* cmpbep_spirv_group_arithmetic(const lir::Builder& b, const spirv_subgroup_target& target, spv::Op opcode,
                                         uint32_t operation, lir::Node* value, uint32_t cluster);

}  // namespace quor

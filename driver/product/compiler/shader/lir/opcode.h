// The operations of LIR and what all passes know about each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quor {

enum cmpbep_opcode : uint8_t {
#define LIR_OPCODE(number, name, text, operands, payload, traits) CMPBE_OP_##name = number,
#include "compiler/shader/lir/opcodes.def"
#undef LIR_OPCODE
};

namespace lir {

using Opcode = cmpbep_opcode;

// Each value that an opcode's byte can hold, so that a table by opcode has a place for every one.
inline constexpr size_t kOpcodeValues = size_t{1} << (8 * sizeof(Opcode));

// Which member of a node's payload an operation uses.
enum class PayloadKind : uint8_t {
  None,
  Condition,
  Rounding,
  Index,
  Symbol,
  Callee,
  Constant,
  Lanes,
  Allocation,
  Access,
  Barrier,
  Texture,
  Subgroup,
};

namespace trait {
enum : uint16_t {
  Plain = 0,
  Lanewise = 1 << 0,  // Each lane of the result follows from the same lane of the operands.
  Foldable = 1 << 1,  // The constant folder computes it.
  Commutative = 1 << 2,
  Effect = 1 << 3,     // Acts on something other than addressed memory; never removed or merged.
  Ordered = 1 << 4,    // Keeps its place among the effects, because it sees other invocations.
  Droppable = 1 << 5,  // Removed when unused even where it is pinned.
  Memory = 1 << 6,
  Reads = 1 << 7,
  Writes = 1 << 8,
};
}  // namespace trait

inline constexpr uint8_t kVariadic = 0xFF;

struct OpcodeInfo {
  std::string_view name;  // Empty for a number that is no operation.
  uint8_t operands = 0;
  PayloadKind payload = PayloadKind::None;
  uint16_t traits = trait::Plain;
};

extern const std::array<OpcodeInfo, 256> kOpcodeTable;

inline const OpcodeInfo& info(Opcode op) { return kOpcodeTable[op]; }
inline bool has_trait(Opcode op, uint16_t any_of) { return info(op).traits & any_of; }

// The variant of a stage input or output operation: the operations of one family differ only in this.
enum class DataClass : uint8_t { Float, Signed, Unsigned };

// The member of the family that `float_op` (one of the ..._F operations) heads.
constexpr Opcode in_family(Opcode float_op, DataClass data) {
  const Opcode first[] = {CMPBE_OP_IMAGE_LOAD_F, CMPBE_OP_IMAGE_LOAD_S, CMPBE_OP_IMAGE_LOAD_U};
  return static_cast<Opcode>(first[static_cast<int>(data)] + (float_op - CMPBE_OP_IMAGE_LOAD_F));
}

// The ..._F operation for a member of its family; any other operation as it is.
constexpr Opcode family_of(Opcode op) {
  for (Opcode first : {CMPBE_OP_IMAGE_LOAD_S, CMPBE_OP_IMAGE_LOAD_U}) {
    if (op >= first && op <= first + (CMPBE_OP_IMAGE_STORE_F - CMPBE_OP_IMAGE_LOAD_F)) {
      return static_cast<Opcode>(CMPBE_OP_IMAGE_LOAD_F + (op - first));
    }
  }
  return op;
}

}  // namespace lir

constexpr bool cmpbep_opcode_is_conversion(cmpbep_opcode op) { return op >= CMPBE_OP_FWIDEN && op <= CMPBE_OP_ZEXT; }
constexpr bool cmpbep_opcode_is_texture(cmpbep_opcode op) {
  return op >= CMPBE_OP_TEX_LOD_QUERY && op <= CMPBE_OP_TEX_FETCH;
}
constexpr bool cmpbep_opcode_is_atomic(cmpbep_opcode op) {
  return op >= CMPBE_OP_ATOMIC_ADD && op <= CMPBE_OP_ATOMIC_XOR;
}
inline bool cmpbep_opcode_is_comparison(cmpbep_opcode op) {
  return lir::info(op).payload == lir::PayloadKind::Condition;
}
inline bool cmpbep_opcode_takes_float_mode(cmpbep_opcode op) {
  return lir::info(op).payload == lir::PayloadKind::Rounding;
}
inline bool cmpbep_opcode_is_lane_separable(cmpbep_opcode op) { return lir::has_trait(op, lir::trait::Lanewise); }
inline bool cmpbep_opcode_accesses_memory(cmpbep_opcode op) { return lir::has_trait(op, lir::trait::Memory); }
// A read of memory with no other effect. A volatile load counts as one; where volatile accesses must keep apart, the
// test for them comes first.
constexpr bool cmpbep_op_is_plain_read(cmpbep_opcode op) {
  switch (op) {
    case CMPBE_OP_INPUT_LOAD_F:
    case CMPBE_OP_INPUT_LOAD_INDEXED_F:
    case CMPBE_OP_UNIFORM_LOAD:
    case CMPBE_OP_LOAD:
    case CMPBE_OP_INPUT_LOAD_S:
    case CMPBE_OP_INPUT_LOAD_INDEXED_S:
    case CMPBE_OP_INPUT_LOAD_U:
    case CMPBE_OP_INPUT_LOAD_INDEXED_U:
    case CMPBE_OP_VOLATILE_LOAD: return true;
    default: return false;
  }
}

}  // namespace quor

// The target's own kinds of SelectionDAG node, and the one name space in which nodes and intrinsics are looked up.

#pragma once

#include <llvm/CodeGen/SelectionDAGNodes.h>
#include <llvm/IR/Intrinsics.h>

#include <optional>

#include "compiler/program/intrinsics.h"

namespace llvm {

namespace VestrelISD {

enum NodeType : unsigned {
  FIRST_NUMBER = ISD::BUILTIN_OP_END,

  RETYPE,          // (x): the same register bits as another type; what a wider view adds is undefined
  EXTRACT_SUBREG,  // (tuple, word number): one word as an i32
  REG_SEQUENCE,    // (i32 words...): a tuple
  FAU_READ,  // (external symbol, FauSelector): a named slot of the fast-access uniforms or special value, or a word
  FRAME_ADDRESS,  // (frame index, offset): a stack object's offset in private memory
  SYMBOL_WORD,    // (target symbol with a half flag): one word of an address
  NOT,            // (x): every bit of x complemented
  BIT0_MASK,      // (x): all ones where bit 0 of x is set, else 0; an integer or integer vector of one word at most
  UMUL_WIDE,      // (a, b: i32) -> i64: the whole unsigned product of two words

  LANE_SHUFFLE_MOD,  // (word, lane, packed modifier list): the word as another lane of the warp holds it
  // (chain, predicate, packed modifier list) -> (mask, chain): a bit for each lane of the cluster that the list names,
  // set where the predicate holds
  INTRINSIC_1659_MOD,

  EXTRACT_LANE1,  // (word): byte 1, 2 or 3 moved to byte 0
  EXTRACT_LANE2,
  EXTRACT_LANE3,
  SPLAT_LANE0,  // (word): the low or the high 16 bits in both halves
  SPLAT_LANE1,
  SWAP_LANES,
  FPEXT_LANE0,  // (word, or a lone half for LANE0): the low or the high half of a word, as a half widened to a float
  FPEXT_LANE1,

  FSAT_POS,     // (x): max(x, 0)
  FSAT_SIGNED,  // (x): x clamped to [-1, 1]
  FSAT,         // (x): x clamped to [0, 1]

  CALL,           // (chain, callee words..., registers..., mask, glue)
  CALL_PRELOADS,  // the same, never to return, with preloaded registers among the registers
  RETURN,         // (chain, registers..., glue)
  RETURN_ENTRY,   // ends the thread

  // Texture lookups: (S, T, message word, staged words..., control word). The kind counts the staged words, and the
  // result is the tuple of the registers that carried them, where the texel comes back. Just before selection the
  // staged words become that one tuple: (S, T, message word, tuple, control word).
  TEXTURE,
  TEXTURE_1,
  TEXTURE_2,
  TEXTURE_3,
  TEXTURE_4,
  TEXTURE_5,
  TEXTURE_6,
  TEXTURE_7,
  TEXTURE_8,
  // The short forms, which hold their indices: (S, T, texture, sampler, control word) of a 2D texture at the computed
  // level (A) or at level 0 (B), and (S, T, R, texture, sampler, control word) of a cube map (C).
  TEXTURE_IMM_A,
  TEXTURE_IMM_B,
  TEXTURE_IMM_C,

  // (x): the sine of x in lane 0 and its cosine in lane 1, from one reduction of x; of the fast forms (the intrinsics
  // CosFast and SinFast) and of the precise ones (Cos and Sin).
  PAIR_1401_1626,
  PAIR_1402_1627,
};

// Which part of its named 64-bit slot a FAU_READ reads.
enum class FauSelector : unsigned { WholeSlot, LowWord, HighWord };

// The texture lookup that stages `Words` words.
constexpr NodeType getTextureNode(unsigned Words) { return NodeType(TEXTURE + Words); }

// The operand of a texture lookup that holds its first staged word, or the tuple of them.
constexpr unsigned FirstStagedOperand = 3;

// The number of words that a texture lookup stages, or nothing for another node.
constexpr std::optional<unsigned> getStagedWordCount(unsigned Opcode) {
  if (Opcode < TEXTURE || Opcode > TEXTURE_8) return std::nullopt;
  return Opcode - TEXTURE;
}

// The byte of its word that an EXTRACT_LANE node moves to byte 0, or nothing for another node.
constexpr std::optional<unsigned> getExtractedByte(unsigned Opcode) {
  if (Opcode < EXTRACT_LANE1 || Opcode > EXTRACT_LANE3) return std::nullopt;
  return Opcode - EXTRACT_LANE1 + 1;
}

// The EXTRACT_LANE node that moves byte `Byte` (1 to 3) of a word to byte 0.
constexpr NodeType getExtractLaneNode(unsigned Byte) { return NodeType(EXTRACT_LANE1 + Byte - 1); }

// Whether `Opcode` moves the bytes or halves of one word.
constexpr bool isLaneMove(unsigned Opcode) { return Opcode >= EXTRACT_LANE1 && Opcode <= SWAP_LANES; }

}  // namespace VestrelISD

namespace Vestrel {

using Intr = quor::VestrelIntrinsic;

// The GPU's intrinsics take the ids after LLVM's own.
constexpr unsigned toIntrinsicID(Intr Which) { return Intrinsic::num_intrinsics + unsigned(Which); }
constexpr Intr fromIntrinsicID(uint64_t ID) {
  return ID < Intrinsic::num_intrinsics ? Intr::None : Intr(ID - Intrinsic::num_intrinsics);
}

// The GPU intrinsic that `N` calls, or None.
inline Intr getIntrinsic(const SDNode* N) {
  switch (N->getOpcode()) {
    case ISD::INTRINSIC_WO_CHAIN: return fromIntrinsicID(N->getConstantOperandVal(0));
    case ISD::INTRINSIC_W_CHAIN:
    case ISD::INTRINSIC_VOID: return fromIntrinsicID(N->getConstantOperandVal(1));
    default: return Intr::None;
  }
}

// The operands of `N` without the chain, the id of an intrinsic and the flag of FP_ROUND, which only says whether the
// rounding is known to be exact (and is a pointer-sized constant where LLVM's legaliser makes it).
inline ArrayRef<SDUse> getValueOperands(const SDNode* N) {
  constexpr unsigned RoundedValue = 1;
  if (N->getOpcode() == ISD::FP_ROUND) return N->ops().take_front(RoundedValue);
  if (getIntrinsic(N) == Intr::None) return N->ops();
  return N->ops().drop_front(N->getOpcode() == ISD::INTRINSIC_WO_CHAIN ? 1 : 2);
}

// What a node computes: a kind of node, or a GPU intrinsic.
class Operation {
 public:
  constexpr Operation(ISD::NodeType Kind) : Key(Kind) {}
  constexpr Operation(VestrelISD::NodeType Kind) : Key(Kind) {}
  constexpr Operation(Intr Which) : Key(FirstIntrinsic + unsigned(Which)) {}
  explicit Operation(const SDNode* N)
      : Operation(getIntrinsic(N) == Intr::None ? Operation(ISD::NodeType(N->getOpcode())) : getIntrinsic(N)) {}

  constexpr unsigned key() const { return Key; }
  constexpr bool isIntrinsic() const { return Key >= FirstIntrinsic; }
  constexpr bool operator==(const Operation&) const = default;

 private:
  static constexpr unsigned FirstIntrinsic = ISD::FIRST_TARGET_MEMORY_OPCODE;
  unsigned Key;
};

}  // namespace Vestrel
}  // namespace llvm

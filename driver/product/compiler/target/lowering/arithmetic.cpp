// Brings arithmetic to a type that has an instruction: vectors are split into words and then lanes, narrow integers
// and halves are computed in 32 bits, and 64-bit integers in pairs of words.

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/selection/patterns.h"

namespace llvm::Vestrel {
namespace {

using Words = NodeBuilder::Words;

// In these operations each result bit depends only on the operand bits at the same position, so a
// value of any lane type can be cut into 32-bit words.
bool isBitwise(Operation What) { return isOneOf(What, ISD::AND, ISD::OR, ISD::XOR, Intr::BitSelect); }

// How an operand of a narrow integer operation must fill its word for the 32-bit operation to give the same low bits.
ISD::NodeType getNeededExtension(Operation What) {
  // In an add, subtract or multiply, carries only move upwards, so whatever fills the high bits
  // cannot reach the low ones that are kept.
  if (isBitwise(What) || isOneOf(What, ISD::ADD, ISD::SUB, ISD::MUL, ISD::SHL)) return ISD::ANY_EXTEND;
  // These read the sign from the top of the word. An i8 of 0x80 shifted right by one must give
  // 0xC0, which needs copies of the sign above bit 7; with zeros there it would give 0x40.
  bool IsSigned = isOneOf(What, ISD::SRA, ISD::SDIV, ISD::SREM, ISD::SMIN, ISD::SMAX);
  return IsSigned ? ISD::SIGN_EXTEND : ISD::ZERO_EXTEND;
}

SDValue promoteInteger(const NodeBuilder& B, SDValue Op) {
  unsigned Bits = Op.getScalarValueSizeInBits();
  Words Operands;
  for (SDValue Operand : getValueOperands(Op.getNode()))
    Operands.push_back(B.node(getNeededExtension(Operation(Op.getNode())), MVT::i32, {Operand}));

  SDValue Wide = B.rebuildNodeWithOperands(Op.getNode(), MVT::i32, Operands);
  // The zero-extended word has extra leading zeros. An i8 of 1 counts 31 in 32 bits, and 31 - 24
  // is 7; an i8 of 0 counts 32 and gives 8, its full width.
  if (Op.getOpcode() == ISD::CTLZ) Wide = B.binary(ISD::SUB, Wide, WordBits - Bits);
  // Reversing the word leaves the wanted bits at its top. An i8 of 0x01 becomes 0x80000000, and
  // the shift by 24 brings it down to 0x80.
  if (Op.getOpcode() == ISD::BITREVERSE) Wide = B.binary(ISD::SRL, Wide, WordBits - Bits);
  return B.retypeIfNeeded(Op.getValueType(), Wide);
}

SDValue promoteHalf(const NodeBuilder& B, SDValue Op) {
  Words Operands;
  for (SDValue Operand : getValueOperands(Op.getNode())) {
    if (Operand.getValueType() == MVT::f16) Operand = B.node(ISD::FP_EXTEND, MVT::f32, {Operand});
    // An integer operand beside a half, such as an exponent, may be negative, so it is
    // sign-extended.
    if (Operand.getValueType().isScalarInteger()) Operand = B.DAG.getSExtOrTrunc(Operand, B.DL, MVT::i32);
    Operands.push_back(Operand);
  }
  // The result type is independent of the operands: a half can yield an integer, which is computed
  // as i32 and then resized, or a float, which is computed as f32 and then rounded if it is
  // narrower.
  if (Op.getValueType().isInteger())
    return B.resize(Op.getValueType(), B.rebuildNodeWithOperands(Op.getNode(), MVT::i32, Operands));
  return B.DAG.getFPExtendOrRound(B.rebuildNodeWithOperands(Op.getNode(), MVT::f32, Operands), B.DL, Op.getValueType());
}

// Applies the operation to word 0 of all operands, then to word 1, and so on. Each operand must
// therefore lay out its lanes as the result does. A v4i16 add with a word type of v2i16 becomes
// two v2i16 adds.
SDValue applyPerRegisterWord(const NodeBuilder& B, SDValue Op, EVT WordType) {
  Words Parts;
  for (unsigned Word = 0; Word < getWordCount(Op.getValueType()); ++Word) {
    Words Operands;
    for (SDValue Operand : getValueOperands(Op.getNode()))
      Operands.push_back(B.extractRegisterWord(Operand, Word, WordType));
    Parts.push_back(B.rebuildNodeWithOperands(Op.getNode(), WordType, Operands));
  }
  return B.joinRegisterWords(Op.getValueType(), Parts);
}

SDValue unrollVectorOp(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  Words Lanes;
  for (unsigned Lane = 0; Lane < VT.getVectorNumElements(); ++Lane) {
    Words Operands;
    for (SDValue Operand : getValueOperands(Op.getNode())) {
      // This operand is a type, not a value, as in a sign extension within a register. It must
      // shrink from the vector type to the lane type along with the operation. Scalar operands are
      // shared by all lanes unchanged.
      if (const auto* Inner = dyn_cast<VTSDNode>(Operand)) Operand = B.DAG.getValueType(Inner->getVT().getScalarType());
      Operands.push_back(Operand.getValueType().isVector() ? B.extractLane(Operand, Lane) : Operand);
    }
    Lanes.push_back(B.rebuildNodeWithOperands(Op.getNode(), VT.getVectorElementType(), Operands));
  }
  return B.DAG.getBuildVector(VT, B.DL, Lanes);
}

SDValue lowerCopySign(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  // Converting the sign operand to the result type moves its sign bit to the position that the
  // mask selects.
  SDValue Sign = B.DAG.getFPExtendOrRound(Op.getOperand(1), B.DL, VT);
  // The mask is 0x8000 for a half and 0x80000000 for a float. The type must fit one word, which
  // holds because `lowerArithmetic` sends doubles elsewhere first.
  uint32_t SignBit = 1u << (VT.getFixedSizeInBits() - 1);
  return B.retypeIfNeeded(VT, B.intrinsic(Intr::BitSelect, MVT::i32,
                                          {B.getLowPart(Op.getOperand(0)), B.getLowPart(Sign), B.word(SignBit)}));
}

}  // namespace

// An empty result means that nothing was combined.
SDValue combineSplit64Logic(const NodeBuilder& B, SDValue Op) {
  if (Op.getValueSizeInBits() != 2 * WordBits) return {};
  return applyPerRegisterWord(B, Op, MVT::i32);
}

SDValue lowerVectorOpByParts(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  Operation What(Op.getNode());
  if (isBitwise(What)) return applyPerRegisterWord(B, Op, MVT::i32);

  MVT Group = MVT::getVectorVT(VT.getSimpleVT().getVectorElementType(), getLaneGroupWidth(VT));
  // Working by groups needs operands of the result's own type, or the same word of two operands
  // would hold different lanes. Conversions, and operations with a scalar or type operand, are
  // unrolled instead.
  bool HasOneType =
      all_of(getValueOperands(Op.getNode()), [&](SDValue Operand) { return Operand.getValueType() == VT; });
  if (HasOneType && isSelectable(What, Group, Group)) return applyPerRegisterWord(B, Op, Group);
  return unrollVectorOp(B, Op);
}

SDValue lowerArithmetic(const NodeBuilder& B, SDValue Op) {
  // A node that already has an instruction must be returned unchanged before anything else, as the
  // legaliser takes that to mean it is legal.
  if (isSelectable(Op.getNode())) return Op;
  EVT VT = Op.getValueType();
  // The intrinsics take the words of 2/pi that the far reduction reads.
  if (VT == MVT::f32 && isOneOf(Op.getOpcode(), unsigned(ISD::FSIN), unsigned(ISD::FCOS)))
    return B.node(ISD::INTRINSIC_WO_CHAIN, VT,
                  {B.immediate(toIntrinsicID(Op.getOpcode() == ISD::FSIN ? Intr::Sin : Intr::Cos)), Op.getOperand(0)},
                  Op->getFlags());
  if (VT.isVector()) return lowerVectorOpByParts(B, Op);

  // The first operand's type picks the path, since a conversion may start from a wide integer and
  // end in a narrow type. Doubles on either side go first, so the copysign and half cases below
  // never see a double result.
  EVT Source = getValueOperands(Op.getNode()).front().getValueType();
  if (Source == MVT::f64 || VT == MVT::f64) return lowerDoubleArithmetic(B, Op);
  if (Op.getOpcode() == ISD::FCOPYSIGN) return lowerCopySign(B, Op);
  if (Source == MVT::f16) return promoteHalf(B, Op);
  if (Source == MVT::i64)
    return isBitwise(Operation(Op.getNode())) ? applyPerRegisterWord(B, Op, MVT::i32) : lowerWideInteger(B, Op);
  if (Source.getFixedSizeInBits() < WordBits) return promoteInteger(B, Op);
  return B.unsupported(Op.getNode(), "Cannot select: " + describeOperation(Op.getNode()));
}

SDValue lowerSETCC(const NodeBuilder& B, SDValue Op) {
  EVT Compared = Op.getOperand(0).getValueType();
  if (Compared == MVT::i64) return B.DAG.getZExtOrTrunc(lowerWideCompare(B, Op), B.DL, Op.getValueType());
  if (Compared == MVT::f64) return lowerDoubleArithmetic(B, Op);

  ISD::CondCode Condition = cast<CondCodeSDNode>(Op.getOperand(2))->get();
  // Widening must keep the order of the operands. As i8, 0xFF is less than 1 when signed (-1) but
  // not when unsigned (255), so the condition picks the extension. Equality works with zero
  // extension, and every half is exact as a float.
  auto Widen = [&](SDValue Operand) {
    if (Compared.isFloatingPoint()) return B.node(ISD::FP_EXTEND, MVT::f32, {Operand});
    return B.node(ISD::isSignedIntSetCC(Condition) ? ISD::SIGN_EXTEND : ISD::ZERO_EXTEND, MVT::i32, {Operand});
  };
  return B.DAG.getSetCC(B.DL, Op.getValueType(), Widen(Op.getOperand(0)), Widen(Op.getOperand(1)), Condition);
}

SDValue lowerSELECT(const NodeBuilder& B, SDValue Op) {
  // A select only moves bits, so any type can be chosen word by word under the same condition. An
  // i64 takes two selects.
  Words Parts = B.splitIntoRegisterWords(Op.getOperand(1));
  for (auto Word : enumerate(Parts))
    Word.value() = B.select(Op.getOperand(0), Word.value(), B.extractRegisterWord(Op.getOperand(2), Word.index()));
  return B.joinRegisterWords(Op.getValueType(), Parts);
}

}  // namespace llvm::Vestrel

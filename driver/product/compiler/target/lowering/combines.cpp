// The target's DAG combines.
//
// Lowering leaves much traffic between tuples, words and lanes. Most combines here make a reader take its bits straight
// from where they were made.

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/lowering/target_lowering.h"

namespace llvm {

using namespace Vestrel;

namespace {

// The word in which a narrow value lies, and the position of its lowest bit there.
struct LaneOrigin {
  SDValue Word;
  unsigned FirstBit;
};

LaneOrigin traceHalf(SDValue V, unsigned FirstBit) {
  for (;; V = V.getOperand(0)) {
    switch (V.getOpcode()) {
      case VestrelISD::RETYPE: break;
      case VestrelISD::SPLAT_LANE0: FirstBit = 0; break;
      case VestrelISD::SPLAT_LANE1: FirstBit = HalfBits; break;
      case VestrelISD::SWAP_LANES: FirstBit ^= HalfBits; break;
      case ISD::BUILD_VECTOR:
        if (V.getScalarValueSizeInBits() != HalfBits) return {V, FirstBit};
        return traceHalf(V.getOperand(FirstBit / HalfBits), 0);
      default: return {V, FirstBit};
    }
  }
}

LaneOrigin traceByte(SDValue V) {
  while (V.getOpcode() == VestrelISD::RETYPE) V = V.getOperand(0);
  std::optional<unsigned> Byte = VestrelISD::getExtractedByte(V.getOpcode());
  if (!Byte) return {V, 0};
  SDValue Word = V.getOperand(0);
  while (Word.getOpcode() == VestrelISD::RETYPE) Word = Word.getOperand(0);
  return {Word, *Byte * ByteBits};
}

// The word whose halves are `Low` and `High`, when they come from one word.
SDValue swizzleHalves(const NodeBuilder& B, EVT VT, LaneOrigin Low, LaneOrigin High) {
  if (Low.Word.isUndef()) Low = {High.Word, 0};
  if (High.Word.isUndef()) High = {Low.Word, HalfBits};
  if (Low.Word != High.Word) return {};

  SDValue Word = B.retypeIfNeeded(MVT::i32, Low.Word);
  if (Low.FirstBit == High.FirstBit)
    Word = B.unary(Low.FirstBit ? VestrelISD::SPLAT_LANE1 : VestrelISD::SPLAT_LANE0, Word);
  else if (Low.FirstBit)
    Word = B.unary(VestrelISD::SWAP_LANES, Word);
  return B.retypeIfNeeded(VT, Word);
}

SDValue combineLaneNode(const NodeBuilder& B, SDValue Op) {
  LaneOrigin Low = traceHalf(Op, 0);
  LaneOrigin High = traceHalf(Op, HalfBits);
  std::optional<uint64_t> LowBits = packConstantVector(Low.Word);
  std::optional<uint64_t> HighBits = packConstantVector(High.Word);
  if (LowBits && HighBits)
    return B.word(uint16_t(*LowBits >> Low.FirstBit) | uint32_t(*HighBits >> High.FirstBit) << HalfBits);
  return swizzleHalves(B, MVT::i32, Low, High);
}

SDValue combineExtractLaneOfBuildVector(const NodeBuilder& B, SDValue Op) {
  LaneOrigin Byte = traceByte(Op);
  if (std::optional<uint64_t> Bits = packConstantVector(Byte.Word)) return B.word(uint8_t(*Bits >> Byte.FirstBit));
  unsigned Lane = Byte.FirstBit / ByteBits;
  if (Byte.Word.getOpcode() != ISD::BUILD_VECTOR || Byte.Word.getScalarValueSizeInBits() != ByteBits ||
      Lane >= Byte.Word.getNumOperands())
    return {};
  return B.retypeIfNeeded(MVT::i32, Byte.Word.getOperand(Lane));
}

SDValue combineBuildVectorOfLanes(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  if (getWordCount(VT) != 1 || packConstantVector(Op)) return {};
  if (VT.getScalarSizeInBits() == HalfBits)
    return swizzleHalves(B, VT, traceHalf(Op.getOperand(0), 0), traceHalf(Op.getOperand(1), 0));

  SDValue Word = traceByte(Op.getOperand(0)).Word;
  for (auto Lane : enumerate(Op->ops())) {
    LaneOrigin Byte = traceByte(Lane.value());
    if (!Byte.Word.isUndef() && (Byte.Word != Word || Byte.FirstBit != Lane.index() * ByteBits)) return {};
  }
  return B.retypeIfNeeded(VT, Word);
}

// A narrow reader takes its lane from where it was made.
SDValue combineRetype(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  SDValue Source = Op.getOperand(0);
  if (VT != MVT::Untyped && VT.getFixedSizeInBits() <= HalfBits) {
    if (LaneOrigin Low = traceHalf(Op, 0); Low.FirstBit == 0) Source = Low.Word;
  }
  if (SDValue Known = B.retypeWithoutNode(VT, Source)) return Known;
  SDValue Retyped = skipRetypes(Source);
  return Retyped == Op.getOperand(0) ? SDValue() : B.node(VestrelISD::RETYPE, VT, {Retyped});
}

SDValue combineFrameOffset(const NodeBuilder& B, SDValue Op) {
  SDValue Base = Op.getOperand(0);
  const auto* Offset = dyn_cast<ConstantSDNode>(Op.getOperand(1));
  if (!Offset || Base.getOpcode() != VestrelISD::FRAME_ADDRESS) return {};
  return B.node(VestrelISD::FRAME_ADDRESS, MVT::i32,
                {Base.getOperand(0), B.immediate(Base.getConstantOperandVal(1) + Offset->getSExtValue())});
}

// A half widened to a float is read in its half of the word:
//
//   fp_extend (retype (splat_lane1 w))   =>   fpext_lane1 w
SDValue combineFPExtendOfLane(const NodeBuilder& B, SDValue Op) {
  SDValue Half = Op.getOperand(0);
  if (Half.getValueType() != MVT::f16 || Op.getValueType() != MVT::f32) return {};
  SDValue Lane = Half.getOpcode() == VestrelISD::RETYPE ? Half.getOperand(0) : Half;
  if (Lane.getOpcode() == VestrelISD::SPLAT_LANE1)
    return B.node(VestrelISD::FPEXT_LANE1, MVT::f32, {B.retypeIfNeeded(MVT::i32, Lane.getOperand(0))});
  if (Lane.getOpcode() == VestrelISD::SPLAT_LANE0)
    return B.node(VestrelISD::FPEXT_LANE0, MVT::f32, {B.retypeIfNeeded(MVT::i32, Lane.getOperand(0))});
  return B.node(VestrelISD::FPEXT_LANE0, MVT::f32, {Half});
}

SDValue combineBitcastOfSignFlip(const NodeBuilder& B, SDValue Op) {
  SDValue Flip = Op.getOperand(0);
  if (!Op.getValueType().isFloatingPoint() || Op.getValueType().isVector() || Flip.getOpcode() != ISD::XOR) return {};
  const auto* Mask = dyn_cast<ConstantSDNode>(Flip.getOperand(1));
  if (!Mask || !Mask->getAPIntValue().isSignMask()) return {};
  return B.unary(ISD::FNEG, B.DAG.getBitcast(Op.getValueType(), Flip.getOperand(0)));
}

std::optional<double> getSplatValue(SDValue V) {
  const ConstantFPSDNode* Known = isConstOrConstSplatFP(V, /*AllowUndefs=*/true);
  if (!Known || Known->isNaN() || (Known->isZero() && Known->isNegative())) return std::nullopt;
  return Known->getValueAPF().convertToDouble();
}

// The result modifiers clamp to [0, inf), [0, 1] and [-1, 1] for nothing.
SDValue combineFloatClamp(const NodeBuilder& B, SDValue Op) {
  SDValue Inner = Op.getOperand(0);
  std::optional<double> Bound = getSplatValue(Op.getOperand(1));
  if (!Bound || getWordCount(Op.getValueType()) != 1) return {};
  if (Op.getOpcode() == ISD::FMAXNUM) return *Bound == 0.0 ? B.unary(VestrelISD::FSAT_POS, Inner) : SDValue();

  std::optional<double> Lower;
  if (Inner.getOpcode() == VestrelISD::FSAT_POS) Lower = 0.0;
  if (Inner.getOpcode() == ISD::FMAXNUM) Lower = getSplatValue(Inner.getOperand(1));
  if (*Bound != 1.0 || !Lower) return {};
  if (*Lower == 0.0) return B.unary(VestrelISD::FSAT, Inner.getOperand(0));
  return *Lower == -1.0 ? B.unary(VestrelISD::FSAT_SIGNED, Inner.getOperand(0)) : SDValue();
}

// A narrow sum or product of wide values is the sum or product of their low words:
//
//   trunc i32 (add i64 a, b)   =>   add i32 (trunc a), (trunc b)
SDValue combineTruncateOfArith(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  SDValue Wide = Op.getOperand(0);
  if (!Wide.hasOneUse() || VT.getSizeInBits() > WordBits || Wide.getValueSizeInBits() <= WordBits ||
      !isOneOf(ISD::NodeType(Wide.getOpcode()), ISD::ADD, ISD::MUL))
    return {};
  return B.node(Wide.getOpcode(), VT,
                {B.node(ISD::TRUNCATE, VT, {Wide.getOperand(0)}), B.node(ISD::TRUNCATE, VT, {Wide.getOperand(1)})});
}

// Byte `Byte`, or half `Byte / 2`, of the word `X`, as an i8 or an i16 that extends to the whole word.
SDValue readLane(const NodeBuilder& B, SDValue X, unsigned Byte, unsigned Bits) {
  if (Bits == HalfBits) return B.retypeIfNeeded(MVT::i16, B.unary(VestrelISD::SPLAT_LANE1, X));
  return B.retypeIfNeeded(MVT::i8, B.unary(VestrelISD::getExtractLaneNode(Byte), X));
}

// A constant shift right of a word, or nothing.
std::optional<unsigned> getWordShiftRight(SDValue Shift) {
  if (!isOneOf(ISD::NodeType(Shift.getOpcode()), ISD::SRA, ISD::SRL) || Shift.getValueType() != MVT::i32)
    return std::nullopt;
  const auto* Amount = dyn_cast<ConstantSDNode>(Shift.getOperand(1));
  return Amount ? std::optional<unsigned>(Amount->getZExtValue()) : std::nullopt;
}

// A byte or the high half of a word, shifted down and masked, is read where it lies:
//
//   and (srl x, 16), 0xffff   =>   zext (splat_lane1 x)
//   and (sra x, 8), 0xff      =>   zext (extract_lane1 x)
SDValue combineAndOfShift(const NodeBuilder& B, SDValue Op) {
  SDValue Shift = Op.getOperand(0);
  const auto* Mask = dyn_cast<ConstantSDNode>(Op.getOperand(1));
  std::optional<unsigned> Amount = getWordShiftRight(Shift);
  if (!Mask || !Amount) return {};
  unsigned Bits = Mask->getAPIntValue().isMask(ByteBits)   ? ByteBits
                  : Mask->getAPIntValue().isMask(HalfBits) ? HalfBits
                                                           : 0;
  bool IsLane = Bits == ByteBits ? isOneOf(*Amount, ByteBits, 2 * ByteBits, 3 * ByteBits) : Bits && *Amount == HalfBits;
  if (!IsLane) return {};
  return B.node(ISD::ZERO_EXTEND, Op.getValueType(), {readLane(B, Shift.getOperand(0), *Amount / ByteBits, Bits)});
}

// The top byte or the high half of a word, shifted down, is read where it lies:
//
//   sra x, 24   =>   sext (extract_lane3 x)
//   srl x, 16   =>   zext (splat_lane1 x)
SDValue combineShiftToLane(const NodeBuilder& B, SDValue Op) {
  std::optional<unsigned> Amount = getWordShiftRight(Op);
  if (!Amount || (*Amount != 3 * ByteBits && *Amount != HalfBits)) return {};
  unsigned Extension = Op.getOpcode() == ISD::SRA ? ISD::SIGN_EXTEND : ISD::ZERO_EXTEND;
  return B.node(Extension, Op.getValueType(), {readLane(B, Op.getOperand(0), *Amount / ByteBits, WordBits - *Amount)});
}

// A word of a tuple, taken from where the tuple was made.
SDValue combineExtractSubreg(const NodeBuilder& B, SDValue Op) {
  SDValue Tuple = Op.getOperand(0);
  unsigned Word = Op.getConstantOperandVal(1);
  bool IsLowWordOfWide =
      Word == 0 && Tuple.getValueType() != MVT::Untyped && Tuple.getValueSizeInBits() == 2 * WordBits;
  if (IsLowWordOfWide && Tuple.getOpcode() == ISD::SRL) {
    const auto* Amount = dyn_cast<ConstantSDNode>(Tuple.getOperand(1));
    if (Amount && Amount->getZExtValue() == WordBits) return B.getHighPart(Tuple.getOperand(0));
  }
  if (IsLowWordOfWide && Tuple.getOpcode() == ISD::ZERO_EXTEND && Tuple.getOperand(0).getValueType() == MVT::i32)
    return Tuple.getOperand(0);
  if (SDValue Known = B.registerWordWithoutExtract(Tuple, Word)) return Known;
  // Past its re-typings the tuple is another operand; without them the extract is the one it would make again.
  return Tuple.getOpcode() == VestrelISD::RETYPE ? B.extractRegisterWord(Tuple, Word) : SDValue();
}

// A complement is one source modifier, where a XOR would read its mask as a constant:
//
//   xor x, 0xffffffff   =>   not x
//
// The undefined top byte of three bytes in a word need not be complemented.
SDValue combineXorAllOnes(const NodeBuilder& B, SDValue Op) {
  SDValue X = Op.getOperand(0);
  std::optional<uint64_t> Mask = packConstantVector(Op.getOperand(1));
  unsigned Bits = Op.getValueSizeInBits();
  if (!Mask || Bits > 64) return {};
  bool IsThreeBytes = X.getOpcode() == ISD::BUILD_VECTOR && X.getScalarValueSizeInBits() == ByteBits &&
                      X.getOperand(X.getNumOperands() - 1).isUndef();
  uint64_t AllOnes = maskTrailingOnes<uint64_t>(IsThreeBytes ? 3 * ByteBits : Bits);
  return *Mask == AllOnes ? B.unary(VestrelISD::NOT, X) : SDValue();
}

// A boolean widened with its sign is all ones or 0. A 64-bit one is that in both words:
//
//   sext_inreg x, i1   =>   bit0_mask x
SDValue combineSignExtendInRegOfBool(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  if (cast<VTSDNode>(Op.getOperand(1))->getVT() != MVT::i1 || VT.isVector()) return Op;
  if (VT.getSizeInBits() <= WordBits) return B.unary(VestrelISD::BIT0_MASK, Op.getOperand(0));
  SDValue Mask = B.node(VestrelISD::BIT0_MASK, MVT::i32, {B.getLowPart(Op.getOperand(0))});
  return B.joinRegisterWords(VT, {Mask, Mask});
}

// A choice between all ones and 0 of one word on a comparison is the comparison's own mask:
//
//   select (setcc a, b, cc), -1, 0          =>   bit0_mask (setcc a, b, cc)
//   select (xor (setcc a, b, cc), 1), 0, -1  =>   bit0_mask (setcc a, b, cc)
SDValue combineSelectOfMasks(const NodeBuilder& B, SDValue Op) {
  SDValue Condition = Op.getOperand(0), IfTrue = Op.getOperand(1), IfFalse = Op.getOperand(2);
  EVT VT = Op.getValueType();
  if (!VT.isInteger() || VT.getSizeInBits() > WordBits) return {};
  if (Condition.getOpcode() == ISD::XOR && isOneConstant(Condition.getOperand(1))) {
    Condition = Condition.getOperand(0);
    std::swap(IfTrue, IfFalse);
  }
  if (Condition.getOpcode() != ISD::SETCC || packConstantVector(IfFalse) != 0u ||
      packConstantVector(IfTrue) != maskTrailingOnes<uint64_t>(VT.getSizeInBits()))
    return {};
  return B.node(VestrelISD::BIT0_MASK, VT, {Condition});
}

SDValue combineBit0MaskOfConstant(const NodeBuilder& B, SDValue Op) {
  const auto* Known = dyn_cast<ConstantSDNode>(Op.getOperand(0));
  if (!Known) return {};
  EVT VT = Op.getValueType();
  return Known->getAPIntValue()[0] ? B.DAG.getAllOnesConstant(B.DL, VT) : B.DAG.getConstant(0, B.DL, VT);
}

// A product of two words is one instruction a word, so that a word nobody reads costs nothing:
//
//   umul_wide a, b   =>   reg_sequence (mul a, b), (mulhu a, b)
SDValue combineWideProduct(const NodeBuilder& B, SDValue Op) {
  SDValue A = Op.getOperand(0), Other = Op.getOperand(1);
  return B.joinRegisterWords(Op.getValueType(), {B.binary(ISD::MUL, A, Other), B.binary(ISD::MULHU, A, Other)});
}

// A tuple is joined again from its words. Most tuples are words of their own already, and not all the words of one
// value in order, and would be joined into the same node: that is known without looking the node up again.
SDValue combineRegisterSequence(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  NodeBuilder::Words Parts(Op->op_values());
  unsigned Count = VT == MVT::Untyped ? Parts.size() : getWordCount(VT);
  bool AreWords = Count == Parts.size() && all_of(Parts, [](SDValue Part) { return Part.getValueType() == MVT::i32; });
  if (Count > 1 && AreWords && !findWholeTuple(Parts)) return {};
  return B.joinRegisterWords(VT, Parts);
}

SDValue combineBeforeTypeLegalization(const NodeBuilder& B, SDValue Op) {
  switch (Op.getOpcode()) {
    case ISD::EXTRACT_VECTOR_ELT: return combineExtractOfTruncate(B, Op);
    case ISD::VECTOR_SHUFFLE: return combineSplatShuffle(B, Op);
    case ISD::AND:
      if (SDValue Lane = combineAndOfShift(B, Op)) return Lane;
      return combineBooleanLogic(B, Op);
    case ISD::OR:
    case ISD::XOR: return combineBooleanLogic(B, Op);
    case ISD::SRA:
    case ISD::SRL: return combineShiftToLane(B, Op);
    case ISD::SELECT: return combineSelectCondition(B, Op);
    case ISD::SETCC: return combineBooleanSetCC(B, Op);
    case ISD::TRUNCATE: return combineTruncateOfArith(B, Op);
    case ISD::SINT_TO_FP:
    case ISD::UINT_TO_FP: return combineBooleanToFP(B, Op);
    case ISD::BITCAST: return combineBitcastOfSignFlip(B, Op);
    case ISD::BRCOND: return combineBranchCondition(B, Op);
    default: return {};
  }
}

SDValue combineAfterLegalization(const NodeBuilder& B, SDValue Op) {
  switch (Op.getOpcode()) {
    case ISD::INTRINSIC_WO_CHAIN: return combinePairedIntrinsic(B, Op);
    case VestrelISD::RETYPE: return combineRetype(B, Op);
    case VestrelISD::EXTRACT_SUBREG: return combineExtractSubreg(B, Op);
    case VestrelISD::REG_SEQUENCE: return combineRegisterSequence(B, Op);
    case VestrelISD::SPLAT_LANE0:
    case VestrelISD::SPLAT_LANE1:
    case VestrelISD::SWAP_LANES: return combineLaneNode(B, Op);
    case VestrelISD::EXTRACT_LANE1:
    case VestrelISD::EXTRACT_LANE2:
    case VestrelISD::EXTRACT_LANE3: return combineExtractLaneOfBuildVector(B, Op);
    case ISD::BUILD_VECTOR:
      if (SDValue Late = combineLateBuildVector(B, Op)) return Late;
      return combineBuildVectorOfLanes(B, Op);
    case ISD::FP_ROUND: return combineRoundToHalf(B, Op);
    case ISD::FP_EXTEND: return combineFPExtendOfLane(B, Op);
    case VestrelISD::FSAT_POS:
    case VestrelISD::FSAT_SIGNED:
    case VestrelISD::FSAT: return combineSaturateOfRetype(B, Op);
    case ISD::ADD: return combineFrameOffset(B, Op);
    case ISD::AND:
    case ISD::OR:
    // A 64-bit complement is the complement of each word.
    case VestrelISD::NOT: return combineSplit64Logic(B, Op);
    case ISD::XOR:
      if (SDValue Complement = combineXorAllOnes(B, Op)) return Complement;
      return combineSplit64Logic(B, Op);
    case ISD::FMINNUM:
    case ISD::FMAXNUM: return combineFloatClamp(B, Op);
    case ISD::SIGN_EXTEND_INREG: return combineSignExtendInRegOfBool(B, Op);
    case ISD::SELECT: return combineSelectOfMasks(B, Op);
    case VestrelISD::BIT0_MASK: return combineBit0MaskOfConstant(B, Op);
    case VestrelISD::UMUL_WIDE: return combineWideProduct(B, Op);
    default: return {};
  }
}

// The operations that LLVM's search for a negation looks into; it gives nothing for any other.
bool mayHaveNegation(unsigned Opcode) {
  return isOneOf(Opcode, unsigned(ISD::ConstantFP), unsigned(ISD::BUILD_VECTOR), unsigned(ISD::FADD),
                 unsigned(ISD::FSUB), unsigned(ISD::FMUL), unsigned(ISD::FDIV), unsigned(ISD::FMA), unsigned(ISD::FMAD),
                 unsigned(ISD::FP_EXTEND), unsigned(ISD::FP_ROUND), unsigned(ISD::FSIN));
}

// The operands that LLVM's search for a negation of `Op` negates in turn, for the operations whose negation it makes
// only from one of theirs; nothing for the others.
std::optional<ArrayRef<SDUse>> getSearchedOperands(SDValue Op) {
  constexpr unsigned BothTerms = 2, Addend = 2, OneOperand = 1;
  switch (Op.getOpcode()) {
    case ISD::FADD:
    case ISD::FMUL:
    case ISD::FDIV: return Op->ops().take_front(BothTerms);
    case ISD::FMA:
    case ISD::FMAD: return Op->ops().slice(Addend, OneOperand);
    case ISD::FP_EXTEND:
    case ISD::FP_ROUND:
    case ISD::FSIN: return Op->ops().take_front(OneOperand);
    default: return std::nullopt;
  }
}

}  // namespace

bool VestrelTargetLowering::hasNoNegation(SDValue Op, unsigned Depth) const {
  constexpr unsigned MaxNegationDepth = 1;
  unsigned Opcode = Op.getOpcode();
  if (Opcode == ISD::FNEG || Opcode == ISD::ConstantFP) return false;
  if (Depth > MaxNegationDepth || !mayHaveNegation(Opcode)) return true;
  bool IsFreeWidening = Opcode == ISD::FP_EXTEND && isFPExtFree(Op.getValueType(), Op.getOperand(0).getValueType());
  return !Op.hasOneUse() && !IsFreeWidening;
}

// A negation is a free source modifier here, so the combiner's search for an operand whose negation costs less looks
// only one operation down; past that it takes only a negation that is already there, or a constant. The search makes
// nodes at each level that it passes, and starts again at each link of a chain of sums and products: on a long block of
// arithmetic it was over half of what the combiner cost.
//
// The combiner asks for the negation of each operand of every sum and product that it visits, most of them values that
// the search gives nothing for: another kind of node, or a value that something else reads too and that only a free
// widening may pass. Those are answered here, as the search would answer them, and so is an operation that the search
// negates only by negating its operands, none of which it would negate one level down.
SDValue VestrelTargetLowering::getNegatedExpression(SDValue Op, SelectionDAG& DAG, bool LegalOps, bool OptForSize,
                                                    NegatibleCost& Cost, unsigned Depth) const {
  if (hasNoNegation(Op, Depth)) return SDValue();
  std::optional<ArrayRef<SDUse>> Searched = getSearchedOperands(Op);
  if (Searched && all_of(*Searched, [&](SDValue Operand) { return hasNoNegation(Operand, Depth + 1); }))
    return SDValue();
  return TargetLowering::getNegatedExpression(Op, DAG, LegalOps, OptForSize, Cost, Depth);
}

SDValue VestrelTargetLowering::PerformDAGCombine(SDNode* N, DAGCombinerInfo& DCI) const {
  NodeBuilder B(DCI.DAG, SDLoc(N));
  // Returns `N` itself when it replaced `N` and its partner.
  if (DCI.isBeforeLegalize() && isa<LSBaseSDNode>(N)) return mergeThreeElementAccesses(B, DCI, N);
  SDValue Op(N, 0);
  SDValue Replacement;
  if (DCI.isBeforeLegalize()) Replacement = combineBeforeTypeLegalization(B, Op);
  if (DCI.isAfterLegalizeDAG()) Replacement = combineAfterLegalization(B, Op);
  return Replacement == Op ? SDValue() : Replacement;
}

}  // namespace llvm

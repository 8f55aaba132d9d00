// Routes the GPU's intrinsics, and lowers those that read what a thread starts with or that are made of ordinary nodes.

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/selection/patterns.h"
#include "gpu/isa/registers.h"

namespace llvm::Vestrel {
namespace {

using Words = NodeBuilder::Words;

constexpr std::pair<Intr, SpecialPurposeRegs> Preloads[] = {
    {Intr::SampleWord, SpecialPurposeRegs::SampleWord},         {Intr::Coverage, SpecialPurposeRegs::Coverage},
    {Intr::PrimitiveFlags, SpecialPurposeRegs::PrimitiveFlags}, {Intr::PrimitiveId, SpecialPurposeRegs::PrimitiveId},
    {Intr::InstanceId, SpecialPurposeRegs::InstanceId},         {Intr::VertexId, SpecialPurposeRegs::VertexId}};

// Inputs that the GPU preloads as two 16-bit values in one register.
constexpr std::pair<Intr, SpecialPurposeRegs> PairPreloads[] = {
    {Intr::PixelPosition, SpecialPurposeRegs::PixelPosition},
    {Intr::LocalIdXY, SpecialPurposeRegs::LocalIdXY},
    {Intr::LocalIdZ, SpecialPurposeRegs::LocalIdZ}};

constexpr std::pair<Intr, ISD::NodeType> GenericEquivalents[] = {
    {Intr::Abs, ISD::ABS}, {Intr::HandleAdd, ISD::ADD}, {Intr::AddressAdd, ISD::ADD}, {Intr::CopySign, ISD::FCOPYSIGN}};

// Any dimension but 1 and 2 is x.
SDValue lowerIdOfDimension(const NodeBuilder& B, SDValue Dimension, SpecialPurposeRegs OfX) {
  auto Read = [&](unsigned Axis) { return lowerSpecialInputRead(B, SpecialPurposeRegs(unsigned(OfX) + Axis)); };
  if (const auto* Known = dyn_cast<ConstantSDNode>(Dimension))
    return Read(Known->getZExtValue() <= 2 ? Known->getZExtValue() : 0);
  return B.select(B.compare(Dimension, ISD::SETEQ, B.word(1)), Read(1),
                  B.select(B.compare(Dimension, ISD::SETEQ, B.word(2)), Read(2), Read(0)));
}

using VestrelISD::FauSelector;

// The values of the special slots that intrinsics read: what their FAU_READ asks for.
struct SpecialValue {
  Intr Which;
  ISA::FauSlot Slot;
  MVT VT;
  FauSelector Selector;
};

constexpr SpecialValue SpecialValues[] = {
    {Intr::CoreId, ISA::FauSlot::CoreId, MVT::i32, FauSelector::LowWord},
    {Intr::LaneId, ISA::FauSlot::LaneId, MVT::i32, FauSelector::LowWord},
    {Intr::SamplePositions, ISA::FauSlot::Sample, MVT::i64, FauSelector::WholeSlot},
};

SDValue lowerSpecialValue(const NodeBuilder& B, EVT VT, const SpecialValue& Value) {
  return B.retypeIfNeeded(VT, B.buildFAURead(ISA::getFAUSlotName(Value.Slot).data(), Value.VT, Value.Selector));
}

// A slot of the uniforms, its low word or its high word, at the slot that the call names by a constant. A word that
// the call reads as a whole word of another type is read in that type, without a re-typing of the read.
SDValue lowerUniformSlotRead(const NodeBuilder& B, SDValue Op) {
  uint64_t Slot = Op.getConstantOperandVal(1);
  if (Slot >= FauSlotCount) return B.unsupported(Op.getNode(), "a uniform slot beyond the fast-access uniforms");
  EVT Word = Op.getValueSizeInBits() == WordBits ? Op.getValueType() : EVT(MVT::i32);
  switch (getIntrinsic(Op.getNode())) {
    case Intr::ReadFauHigh:
      return B.retypeIfNeeded(Op.getValueType(), B.buildUniformRead(Slot, Word, FauSelector::HighWord));
    case Intr::ReadFauLow:
      return B.retypeIfNeeded(Op.getValueType(), B.buildFAUReadOfSlot(ISA::getUniformNames(), Slot, Word));
    default: return B.retypeIfNeeded(Op.getValueType(), B.buildUniformRead(Slot, MVT::i64, FauSelector::WholeSlot));
  }
}

// The conversion of an external texture's sample to RGB, from two rows of half-precision coefficients in consecutive
// uniform slots at a byte offset. With r, g and b the constant terms of red, green and blue:
//
//   row 0: the weight of luma, g / 2, g / 2 - r, g / 2 - b
//   row 1: green's weights of U and V, red's weight of V, blue's weight of U
//
//   t = luma weight * Y + g / 2;   R = t + V * red's V - (g / 2 - r);   G = t + U * green's U + V * green's V + g / 2;
//   B = t + U * blue's U - (g / 2 - b);   alpha stays.
SDValue lowerColourTransform(const NodeBuilder& B, SDValue Op) {
  enum Channel { Y, U, V, Alpha };
  enum Constants { LumaWeight, HalfGreen, HalfGreenLessRed, HalfGreenLessBlue };
  enum Weights { GreenOfU, GreenOfV, RedOfV, BlueOfU };
  constexpr unsigned RowCount = 2;
  const EVT Row = MVT::v4f16;
  uint64_t First = Op.getConstantOperandVal(2) / FauSlotBytes;
  if (First + RowCount > FauSlotCount) return B.unsupported(Op.getNode(), "colour transform beyond the uniform slots");
  Words Sample = B.extractLanes(Op.getOperand(1));
  auto ReadRow = [&](unsigned Slot) { return B.extractLanes(B.buildUniformRead(Slot, Row, FauSelector::WholeSlot)); };
  Words Constant = ReadRow(First);
  Words Weight = ReadRow(First + 1);
  auto multiplyAdd = [&](SDValue X, SDValue Y, SDValue Z) { return B.node(ISD::FMA, MVT::f16, {X, Y, Z}); };
  SDValue Luma = multiplyAdd(Constant[LumaWeight], Sample[Y], Constant[HalfGreen]);
  SDValue Red = B.binary(ISD::FSUB, multiplyAdd(Weight[RedOfV], Sample[V], Luma), Constant[HalfGreenLessRed]);
  SDValue Green =
      B.binary(ISD::FADD, multiplyAdd(Weight[GreenOfV], Sample[V], multiplyAdd(Weight[GreenOfU], Sample[U], Luma)),
               Constant[HalfGreen]);
  SDValue Blue = B.binary(ISD::FSUB, multiplyAdd(Weight[BlueOfU], Sample[U], Luma), Constant[HalfGreenLessBlue]);
  return B.DAG.getBuildVector(Op.getValueType(), B.DL, {Red, Green, Blue, Sample[Alpha]});
}

SDValue lowerInput(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  Intr Which = getIntrinsic(Op.getNode());
  for (auto [Read, Input] : Preloads) {
    if (Read == Which) return B.retypeIfNeeded(VT, lowerSpecialInputRead(B, Input));
  }
  for (auto [Read, Input] : PairPreloads) {
    if (Read == Which) return B.retypeIfNeeded(VT, lowerSpecialInputPair(B, Input));
  }
  for (const SpecialValue& Value : SpecialValues) {
    if (Value.Which == Which) return lowerSpecialValue(B, VT, Value);
  }
  switch (Which) {
    case Intr::GlobalId: return lowerIdOfDimension(B, Op.getOperand(1), SpecialPurposeRegs::GlobalIdX);
    case Intr::WorkGroupId: return lowerIdOfDimension(B, Op.getOperand(1), SpecialPurposeRegs::WorkGroupIdX);
    case Intr::ReadFauSlot:
    case Intr::ReadFauLow:
    case Intr::ReadFauHigh: return lowerUniformSlotRead(B, Op);
    case Intr::TransformColour: return lowerColourTransform(B, Op);
    case Intr::PrivateSegmentBase: return B.DAG.getConstant(ISA::kPrivateWindow, B.DL, VT);
    case Intr::LocalSegmentBase: return B.DAG.getConstant(ISA::kWorkGroupWindow, B.DL, VT);
    default: return {};
  }
}

// The integer intrinsics on a scalar of any width.
class IntegerExpansions {
 public:
  IntegerExpansions(const NodeBuilder& B, SDValue Op)
      : B(B), VT(Op.getValueType()), Width(VT.getScalarSizeInBits()), Operands(getValueOperands(Op.getNode())) {}

  SDValue lower(Intr Which) const {
    switch (Which) {
      case Intr::AbsDiffSigned: return lowerAbsoluteDifference(ISD::SMAX, ISD::SMIN);
      case Intr::AbsDiffUnsigned: return lowerAbsoluteDifference(ISD::UMAX, ISD::UMIN);
      case Intr::BitExtractSigned: return lowerBitfieldExtract(ISD::SRA);
      case Intr::BitExtractUnsigned: return lowerBitfieldExtract(ISD::SRL);
      case Intr::BitInsert: return lowerBitfieldInsert();
      case Intr::RotateLeft: return B.binary(ISD::ROTL, Operands[0], amount(1));
      case Intr::HalvingAddSigned: return halvingAdd(ISD::AND, ISD::SRA, ISD::ADD);
      case Intr::HalvingAddUnsigned: return halvingAdd(ISD::AND, ISD::SRL, ISD::ADD);
      case Intr::RoundingAddSigned: return halvingAdd(ISD::OR, ISD::SRA, ISD::SUB);
      case Intr::RoundingAddUnsigned: return halvingAdd(ISD::OR, ISD::SRL, ISD::SUB);
      case Intr::LeadingZerosOrOnes:
        return B.select(B.compare(Operands[0], ISD::SETEQ, number(0)), number(-1), B.unary(ISD::CTLZ, Operands[0]));
      default: return {};
    }
  }

 private:
  SDValue number(int64_t Value) const { return B.DAG.getConstant(APInt(Width, Value, /*isSigned=*/true), B.DL, VT); }
  SDValue amount(unsigned Operand) const { return B.DAG.getZExtOrTrunc(Operands[Operand], B.DL, MVT::i32); }
  SDValue withinWidth(SDValue Amount) const { return B.binary(ISD::AND, Amount, Width - 1); }

  SDValue lowerAbsoluteDifference(unsigned Larger, unsigned Smaller) const {
    return B.binary(ISD::SUB, B.binary(Larger, Operands[0], Operands[1]), B.binary(Smaller, Operands[0], Operands[1]));
  }

  SDValue halvingAdd(unsigned Common, unsigned Shift, unsigned Combine) const {
    SDValue Half = B.binary(Shift, B.binary(ISD::XOR, Operands[0], Operands[1]), 1);
    return B.binary(Combine, B.binary(Common, Operands[0], Operands[1]), Half);
  }

  // The field goes to the top of the value and from there to the bottom. One that runs past the top ends there.
  SDValue lowerBitfieldExtract(unsigned ShiftDown) const {
    SDValue Offset = withinWidth(amount(1));
    SDValue Above = B.binary(ISD::SMAX, B.binary(ISD::SUB, B.word(Width), B.binary(ISD::ADD, Offset, amount(2))), 0);
    SDValue Field = B.binary(ShiftDown, B.binary(ISD::SHL, Operands[0], withinWidth(Above)),
                             withinWidth(B.binary(ISD::ADD, Above, Offset)));
    return B.select(B.compare(amount(2), ISD::SETEQ, B.word(0)), number(0), Field);
  }

  SDValue lowerBitfieldInsert() const {
    SDValue Offset = withinWidth(amount(2));
    SDValue Ones = B.DAG.getNOT(B.DL, B.binary(ISD::SHL, number(-1), withinWidth(amount(3))), VT);
    Ones = B.select(B.compare(amount(3), ISD::SETUGE, B.word(Width)), number(-1), Ones);
    return B.intrinsic(Intr::BitSelect, VT,
                       {Operands[0], B.binary(ISD::SHL, Operands[1], Offset), B.binary(ISD::SHL, Ones, Offset)});
  }

  const NodeBuilder& B;
  EVT VT;
  unsigned Width;
  ArrayRef<SDUse> Operands;
};

// The components of a vector as floats, scaled by a power of two where their squares could overflow, and their sum of
// squares.
struct ScaledVector {
  Words Components;
  SDValue Exponent;  // that undoes the scaling
  SDValue SumOfSquares;
};

ScaledVector scaleVector(const NodeBuilder& B, SDValue Vector) {
  ScaledVector Scaled{Vector.getValueType().isVector() ? B.extractLanes(Vector) : Words{Vector}};
  for (SDValue& Component : Scaled.Components) Component = B.DAG.getFPExtendOrRound(Component, B.DL, MVT::f32);

  if (Vector.getValueType().getScalarType() != MVT::f16) {
    SDValue Largest = B.real(0.0);
    for (SDValue Component : Scaled.Components)
      Largest = B.binary(ISD::FMAXNUM, B.unary(ISD::FABS, Component), Largest);
    Scaled.Exponent = B.intrinsic(Intr::FrexpExponent, MVT::i32, {Largest});
    for (SDValue& Component : Scaled.Components)
      Component = B.intrinsic(Intr::Ldexp, MVT::f32, {Component, B.binary(ISD::SUB, B.word(0), Scaled.Exponent)});
  }
  for (SDValue Component : Scaled.Components) {
    Scaled.SumOfSquares = Scaled.SumOfSquares ? B.node(ISD::FMA, MVT::f32, {Component, Component, Scaled.SumOfSquares})
                                              : B.binary(ISD::FMUL, Component, Component);
  }
  return Scaled;
}

SDValue lowerLength(const NodeBuilder& B, SDValue Op) {
  ScaledVector Scaled = scaleVector(B, Op.getOperand(1));
  SDValue Length = B.intrinsic(Scaled.Exponent ? Intr::SqrtPrecise : Intr::Sqrt, MVT::f32, {Scaled.SumOfSquares});
  if (Scaled.Exponent) Length = B.intrinsic(Intr::Ldexp, MVT::f32, {Length, Scaled.Exponent});
  return B.DAG.getFPExtendOrRound(Length, B.DL, Op.getValueType());
}

SDValue lowerNormalize(const NodeBuilder& B, SDValue Op) {
  EVT VT = Op.getValueType();
  ScaledVector Scaled = scaleVector(B, Op.getOperand(1));
  SDValue Scale = B.intrinsic(Scaled.Exponent ? Intr::RsqrtPrecise : Intr::Rsqrt, MVT::f32, {Scaled.SumOfSquares});
  for (SDValue& Component : Scaled.Components)
    Component = B.DAG.getFPExtendOrRound(B.intrinsic(Intr::MulZeroWins, MVT::f32, {Component, Scale}), B.DL,
                                         VT.getScalarType());
  if (!VT.isVector()) return Scaled.Components.front();
  Scaled.Components.resize(VT.getVectorNumElements(), B.undefined(VT.getScalarType()));
  return B.DAG.getBuildVector(VT, B.DL, Scaled.Components);
}

SDValue lowerGeometry(const NodeBuilder& B, SDValue Op) {
  switch (getIntrinsic(Op.getNode())) {
    case Intr::Length:
    case Intr::LengthHalf: return lowerLength(B, Op);
    case Intr::Normalize:
    case Intr::NormalizeHalf: return lowerNormalize(B, Op);
    default: return {};
  }
}

SDValue lowerLaneWise(const NodeBuilder& B, SDValue Op) {
  Intr Which = getIntrinsic(Op.getNode());
  EVT VT = Op.getValueType();
  if (isSelectable(Op.getNode())) return Op;
  if (isConversion(Which)) return lowerConversion(B, Op);
  if (VT.isVector()) return lowerVectorOpByParts(B, Op);
  if (Which == Intr::IsNan)
    return B.DAG.getZExtOrTrunc(B.compare(Op.getOperand(1), ISD::SETUNE, Op.getOperand(1)), B.DL, VT);
  if (Which == Intr::BitSelect) return B.retypeIfNeeded(VT, lowerVectorOpByParts(B, Op));
  if (SDValue Expanded = IntegerExpansions(B, Op).lower(Which)) return Expanded;
  return lowerArithmetic(B, Op);
}

// An intrinsic that reads no memory but is declared without its attributes (hand-written IR) comes with a chain that
// its value does not need: the value becomes a call without one, lowered as such, and the chain passes through
// unchanged.
SDValue dropChain(const NodeBuilder& B, SDValue Op) {
  SDValue Value =
      B.DAG.getNode(ISD::INTRINSIC_WO_CHAIN, B.DL, Op.getValueType(), Words(Op->op_begin() + 1, Op->op_end()));
  return B.DAG.getMergeValues({Value, Op.getOperand(0)}, B.DL);
}

// The families of intrinsics that have lowerings of their own, each returning an empty value for the others.
SDValue lowerByFamily(const NodeBuilder& B, SDValue Op) {
  for (auto* Lower :
       {lowerInput, lowerMessageIntrinsic, lowerTextureIntrinsic, lowerCrossLaneIntrinsic, lowerGeometry}) {
    if (SDValue Lowered = Lower(B, Op)) return Lowered;
  }
  return {};
}

SDValue reportUnselectable(const NodeBuilder& B, SDValue Op) {
  return B.unsupported(Op.getNode(), "Cannot select: " + describeOperation(Op.getNode()));
}

}  // namespace

SDValue lowerSpecialInputRead(const NodeBuilder& B, SpecialPurposeRegs Input) {
  Register Copy = B.DAG.getMachineFunction().addLiveIn(getSpecialPurposeReg(Input), &GPRegsRegClass);
  return B.DAG.getCopyFromReg(B.DAG.getEntryNode(), SDLoc(), Copy, MVT::i32);
}

SDValue lowerSpecialInputPair(const NodeBuilder& B, SpecialPurposeRegs Input) {
  return B.retypeIfNeeded(MVT::v2i16, lowerSpecialInputRead(B, Input));
}

// The sine and the cosine of one value share the reduction of that value: when the partner of `Op`'s intrinsic reads
// the same value, each becomes a lane of one pair node, which the DAG shares between them.
SDValue combinePairedIntrinsic(const NodeBuilder& B, SDValue Op) {
  struct PairedIntrinsic {
    Intr Which, Partner;
    VestrelISD::NodeType Pair;
    unsigned Lane;
  };
  constexpr unsigned SineLane = 0, CosineLane = 1;
  constexpr PairedIntrinsic Pairs[] = {
      {Intr::CosFast, Intr::SinFast, VestrelISD::PAIR_1401_1626, CosineLane},
      {Intr::SinFast, Intr::CosFast, VestrelISD::PAIR_1401_1626, SineLane},
      {Intr::Cos, Intr::Sin, VestrelISD::PAIR_1402_1627, CosineLane},
      {Intr::Sin, Intr::Cos, VestrelISD::PAIR_1402_1627, SineLane},
  };
  const PairedIntrinsic* Row =
      find_if(Pairs, [&](const PairedIntrinsic& Each) { return Each.Which == getIntrinsic(Op.getNode()); });
  if (Row == std::end(Pairs) || Op.getValueType() != MVT::f32) return {};
  SDValue X = getValueOperands(Op.getNode()).front();
  bool HasPartner = any_of(X->uses(), [&](const SDNode* User) {
    if (User->getOpcode() == Row->Pair) return true;
    return getIntrinsic(User) == Row->Partner && User->getValueType(0) == MVT::f32 &&
           getValueOperands(User).front() == X;
  });
  if (!HasPartner) return {};
  Words Operands = {X};
  if (readsWordsOfTwoOverPi(Row->Which)) Operands.push_back(getWordsOfTwoOverPi(B, Op));
  SDValue Pair = B.node(Row->Pair, MVT::v2f32, Operands, Op->getFlags());
  return B.extractRegisterWord(Pair, Row->Lane, MVT::f32);
}

SDValue lowerIntrinsicWithoutChain(const NodeBuilder& B, SDValue Op) {
  Intr Which = getIntrinsic(Op.getNode());
  for (auto [Named, Kind] : GenericEquivalents) {
    if (Named == Which) return B.node(Kind, Op.getValueType(), Words(Op->op_begin() + 1, Op->op_end()));
  }
  if (Which == Intr::None) return reportUnselectable(B, Op);
  if (SDValue Rebuilt = lowerThreeLaneForm(B, Op)) return Rebuilt;
  if (SDValue Lowered = lowerByFamily(B, Op)) return Lowered;
  if (SDValue Paired = combinePairedIntrinsic(B, Op)) return Paired;
  if (SDValue WithWords = addWordsOfTwoOverPi(B, Op)) return WithWords;
  if (quor::getIntrinsicInfo(Which).effect == quor::IntrinsicEffect::Lanewise) return lowerLaneWise(B, Op);
  return isSelectable(Op.getNode()) ? Op : reportUnselectable(B, Op);
}

SDValue lowerIntrinsicWithChain(const NodeBuilder& B, SDValue Op) {
  Intr Which = getIntrinsic(Op.getNode());
  if (Which == Intr::None) return reportUnselectable(B, Op);
  if (Which == Intr::JumpWithPreloads) return lowerPreloadForwardingCall(B, Op);
  quor::IntrinsicEffect Effect = quor::getIntrinsicInfo(Which).effect;
  bool ReadsNothing = Effect == quor::IntrinsicEffect::Lanewise || Effect == quor::IntrinsicEffect::Pure;
  if (ReadsNothing && Op.getOpcode() == ISD::INTRINSIC_W_CHAIN) return dropChain(B, Op);
  if (SDValue Rebuilt = lowerThreeLaneForm(B, Op)) return Rebuilt;
  if (SDValue Lowered = lowerByFamily(B, Op)) return Lowered;
  return isSelectable(Op.getNode()) ? Op : reportUnselectable(B, Op);
}

}  // namespace llvm::Vestrel

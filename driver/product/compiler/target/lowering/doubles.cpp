// Double-precision arithmetic, on the GPUs that have its instructions. They read and write register pairs and run
// only in 64-bit clauses, which the clause former opens for them. Negation and absolute value change the sign bit in
// the high word. The operations that the instruction set lacks are built from the steps of double_steps.h.

#include "compiler/target/lowering/double_steps.h"
#include "compiler/target/lowering/lowering.h"
#include "compiler/target/lowering/machine_nodes.h"
#include "compiler/target/lowering/node_machine.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/selection/patterns.h"

namespace llvm::Vestrel {
namespace {

constexpr uint32_t HighSignBit = 0x8000'0000;

SDValue wide(const NodeBuilder& B, unsigned Opcode, EVT VT, ArrayRef<NodeSource> Sources, Modifiers List = {}) {
  return buildValue(B, Opcode, VT, Sources, List);
}

// A word as the low word of a pair, whose high word is undefined.
SDValue toPair(const NodeBuilder& B, SDValue Word) {
  return B.joinRegisterWords(MVT::i64, {B.retypeIfNeeded(MVT::i32, Word)});
}

// The low word passes through untouched: 1.0 has the high word 0x3ff00000, and its negation
// differs only in having 0xbff00000 there.
SDValue lowerSignOperation(const NodeBuilder& B, SDValue Op) {
  SDValue X = Op.getOperand(0);
  SDValue High = B.getHighPart(X);
  switch (Op.getOpcode()) {
    case ISD::FNEG: return B.insertRegisterWord(X, 1, B.binary(ISD::XOR, High, HighSignBit));
    case ISD::FABS: return B.insertRegisterWord(X, 1, B.binary(ISD::AND, High, ~HighSignBit));
    default: {
      // The sign may come from a float of another width; as a double it has its sign in bit 31 of
      // the high word, where the mask below picks it.
      SDValue Sign = B.getHighPart(B.DAG.getFPExtendOrRound(Op.getOperand(1), B.DL, MVT::f64));
      return B.insertRegisterWord(X, 1, B.intrinsic(Intr::BitSelect, MVT::i32, {High, Sign, B.word(HighSignBit)}));
    }
  }
}

SDValue fromDouble(const NodeBuilder& B, SDValue Op, SDValue X) {
  EVT VT = Op.getValueType();
  switch (Op.getOpcode()) {
    case ISD::FP_ROUND: {
      SDValue Single = B.getLowPart(wide(B, F64_TO_F32, MVT::i64, {X}));
      return B.DAG.getFPExtendOrRound(B.retypeIfNeeded(MVT::f32, Single), B.DL, VT);
    }
    case ISD::FP_TO_SINT:
    case ISD::FP_TO_UINT: {
      unsigned Opcode = Op.getOpcode() == ISD::FP_TO_SINT ? F64_TO_S64 : F64_TO_U64;
      // The conversion is to 64 bits whatever the result, and a narrower one keeps the low bits:
      // -3.7 gives -3, whose low 32 bits are still -3. Nothing is clamped here; the saturating
      // intrinsics go through `convertDoubleToInteger`.
      return B.DAG.getZExtOrTrunc(wide(B, Opcode, MVT::i64, {X}, {Mod::round_zero}), B.DL, VT);
    }
    // An intrinsic that narrows a double with a rounding of its own arrives with an intrinsic's
    // opcode and is reported here.
    default: return B.unsupported(Op.getNode(), "Cannot select: " + describeOperation(Op.getNode()));
  }
}

SDValue toDouble(const NodeBuilder& B, SDValue Op, SDValue X) {
  switch (Op.getOpcode()) {
    case ISD::FP_EXTEND: return wide(B, F32_TO_F64, MVT::f64, {toPair(B, B.DAG.getFPExtendOrRound(X, B.DL, MVT::f32))});
    // The extension must match the signedness: a byte 0xff is -1 here and 255 in the unsigned
    // case.
    case ISD::SINT_TO_FP: return wide(B, S64_TO_F64, MVT::f64, {B.DAG.getSExtOrTrunc(X, B.DL, MVT::i64)});
    case ISD::UINT_TO_FP: return wide(B, U64_TO_F64, MVT::f64, {B.DAG.getZExtOrTrunc(X, B.DL, MVT::i64)});
    default: return B.unsupported(Op.getNode(), "Cannot select: " + describeOperation(Op.getNode()));
  }
}

}  // namespace

bool hasDoublePrecision(const NodeBuilder& B) { return getSubtarget(B.DAG.getMachineFunction()).features().IsaFp64; }

SDValue lowerDoubleArithmetic(const NodeBuilder& B, SDValue Op) {
  if (!hasDoublePrecision(B)) return B.unsupported(Op.getNode(), "this GPU has no double-precision arithmetic");
  SDValue X = getValueOperands(Op.getNode()).front();
  if (X.getValueType() != MVT::f64) return toDouble(B, Op, X);
  // A comparison also gives something other than a double, but it is no conversion and has its
  // case below.
  if (Op.getValueType() != MVT::f64 && Op.getOpcode() != ISD::SETCC) return fromDouble(B, Op, X);

  const Modifiers Negated = Modifiers().add(Mod::neg);
  // `Steps` keeps a reference to `Machine`, which therefore has to be a local that outlives it.
  const NodeMachine Machine(B);
  const DoubleSteps<NodeMachine> Steps(Machine);
  switch (Op.getOpcode()) {
    case ISD::FADD: return wide(B, FADD_F64, MVT::f64, {X, Op.getOperand(1)});
    case ISD::FSUB: return wide(B, FADD_F64, MVT::f64, {X, NodeSource(Op.getOperand(1), Negated)});
    case ISD::FMUL: return wide(B, FMUL_F64, MVT::f64, {X, Op.getOperand(1)});
    case ISD::FMA: return wide(B, FMA_F64, MVT::f64, {X, Op.getOperand(1), Op.getOperand(2)});
    case ISD::FNEG:
    case ISD::FABS:
    case ISD::FCOPYSIGN: return lowerSignOperation(B, Op);
    case ISD::FDIV: return Steps.divide(X, Op.getOperand(1));
    case ISD::FSQRT: return Steps.squareRoot(X);
    case ISD::FFLOOR: return Steps.roundToWhole(X, {Mod::round_down});
    // For 2.3, adding 2^52 rounds up to 2^52 + 3, and subtracting it leaves 3.
    case ISD::FCEIL: return Steps.roundToWhole(X, {Mod::round_up});
    case ISD::FTRUNC: return Steps.roundToWhole(X, {Mod::round_zero});
    case ISD::FRINT:
    case ISD::FNEARBYINT:
    // Without a modifier ties go to even, so 2.5 gives 2, whereas FROUND below gives 3.
    case ISD::FROUNDEVEN: return Steps.roundToWhole(X, {});
    case ISD::FROUND: return Steps.roundHalfAway(X);
    case ISD::FMINNUM: return Steps.extreme(X, Op.getOperand(1), Mod::lt);
    case ISD::FMAXNUM: return Steps.extreme(X, Op.getOperand(1), Mod::gt);
    // For -0 and +0, OR keeps the sign bit and gives -0, while AND clears it for the maximum.
    case ISD::FMINIMUM: return Steps.extremeOrNaN(X, Op.getOperand(1), Mod::lt, ISD::OR);
    case ISD::FMAXIMUM: return Steps.extremeOrNaN(X, Op.getOperand(1), Mod::gt, ISD::AND);
    case ISD::SETCC: {
      Mod Test = getComparisonTest(cast<CondCodeSDNode>(Op.getOperand(2))->get());
      SDValue Truth = B.getLowPart(wide(B, FCMP_F64, MVT::i64, {X, Op.getOperand(1)}, {Test, Mod::i1}));
      return B.DAG.getZExtOrTrunc(Truth, B.DL, Op.getValueType());
    }
    default: return B.unsupported(Op.getNode(), "Cannot select: " + describeOperation(Op.getNode()));
  }
}

}  // namespace llvm::Vestrel

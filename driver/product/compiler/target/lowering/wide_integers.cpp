// 64-bit integer arithmetic in 32-bit words. It is spelt out before selection, so that the combiner drops the half
// that nobody reads: an address in private or shared memory has no high word. The GPUs with 64-bit clauses multiply
// pairs in one instruction where the high word is read. A division branches, so it is left to the custom inserter,
// which divides in doubles where the GPU has them and in words elsewhere. A 64-bit clause holds only instructions on
// pairs, so an addition stays in words, beside the 32-bit code around it.

#include <llvm/Support/KnownBits.h>

#include "compiler/target/lowering/lowering.h"
#include "compiler/target/lowering/machine_nodes.h"
#include "compiler/target/lowering/node_machine.h"
#include "compiler/target/lowering/wide_division_steps.h"
#include "compiler/target/lowering/word_steps.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/selection/patterns.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned PairBits = 64;

WordPair expandSelect64(const NodeBuilder& B, SDValue Condition, WordPair IfTrue, WordPair IfFalse) {
  return {B.select(Condition, IfTrue.Low, IfFalse.Low), B.select(Condition, IfTrue.High, IfFalse.High)};
}

SDValue expandCompare64(const NodeBuilder& B, WordPair X, ISD::CondCode Condition, WordPair Y) {
  if (ISD::isIntEqualitySetCC(Condition)) {
    SDValue Difference = B.binary(ISD::OR, B.binary(ISD::XOR, X.Low, Y.Low), B.binary(ISD::XOR, X.High, Y.High));
    return B.compare(Difference, Condition, B.word(0));
  }
  bool IsLess = isOneOf(Condition, ISD::SETLT, ISD::SETLE, ISD::SETULT, ISD::SETULE);
  ISD::CondCode Unsigned =
      ISD::isTrueWhenEqual(Condition) ? (IsLess ? ISD::SETULE : ISD::SETUGE) : (IsLess ? ISD::SETULT : ISD::SETUGT);
  return B.select(B.compare(X.High, ISD::SETEQ, Y.High), B.compare(X.Low, Unsigned, Y.Low),
                  B.compare(X.High, Condition, Y.High));
}

// The machine of word_steps.h and wide_division_steps.h that builds nodes.
class WideNodeMachine : public NodeMachine {
 public:
  using Pair = WordPair;
  using NodeMachine::NodeMachine;

  SDValue join(WordPair Words) const { return B.join(Words); }
  WordPair split(SDValue X) const { return B.split(X); }
  SDValue signOf(WordPair X) const { return B.binary(ISD::SRA, X.High, WordBits - 1); }
  // `X` when `Sign` is 0 and `-X` when it is all ones.
  WordPair applySign(WordPair X, SDValue Sign) const {
    return expandSub64(*this, {B.binary(ISD::XOR, X.Low, Sign), B.binary(ISD::XOR, X.High, Sign)}, {Sign, Sign});
  }
  SDValue compare64(WordPair X, ISD::CondCode Condition, WordPair Y) const {
    return expandCompare64(B, X, Condition, Y);
  }
  SDValue wideConstant(uint64_t Bits) const { return B.DAG.getConstant(Bits, B.DL, MVT::i64); }

  SDValue selectIfNonZero(SDValue Tested, SDValue IfSo, SDValue IfNot) const {
    return B.select(B.compare(Tested, ISD::SETNE, B.word(0)), IfSo, IfNot);
  }
  SDValue addWithCarry(SDValue X, SDValue Y, SDValue Carry) const {
    return B.binary(ISD::ADD, B.binary(ISD::ADD, X, Y), Carry);
  }
  SDValue subtractWithBorrow(SDValue X, SDValue Y, SDValue Borrow) const {
    return B.binary(ISD::SUB, B.binary(ISD::SUB, X, Y), Borrow);
  }
  WordPair multiplyWide(SDValue X, SDValue Y) const { return B.split(B.node(VestrelISD::UMUL_WIDE, MVT::i64, {X, Y})); }
  SDValue shiftLeftAcross(WordPair X, SDValue Within) const {
    SDValue Crossing = B.binary(ISD::SRL, B.binary(ISD::SRL, X.Low, 1), B.binary(ISD::XOR, Within, WordBits - 1));
    return B.binary(ISD::OR, B.binary(ISD::SHL, X.High, Within), Crossing);
  }
  SDValue countLeadingZeros(SDValue X) const { return B.unary(ISD::CTLZ, X); }
  SDValue wordToFloat(SDValue Word, Intr Conversion) const { return B.intrinsic(Conversion, MVT::f32, {Word}); }
  SDValue floatToWord(SDValue X) const { return B.intrinsic(Intr::ToUnsignedTowardZero, MVT::i32, {X}); }
  SDValue ldexp(SDValue X, SDValue Exponent) const { return B.intrinsic(Intr::Ldexp, MVT::f32, {X, Exponent}); }
  SDValue exponentOf(SDValue X) const { return B.intrinsic(Intr::FrexpExponent, MVT::i32, {X}); }
};

// The bits that cross between the words move in two steps, since a shift by a whole word is undefined.
WordPair expandShiftRight64(const NodeBuilder& B, unsigned Kind, WordPair X, SDValue Amount) {
  SDValue Within = B.binary(ISD::AND, Amount, WordBits - 1);
  SDValue Remaining = B.binary(ISD::XOR, Within, WordBits - 1);
  SDValue CrossesWord = B.compare(B.binary(ISD::AND, Amount, WordBits), ISD::SETNE, B.word(0));
  SDValue High = B.binary(Kind, X.High, Within);
  SDValue Crossing = B.binary(ISD::SHL, B.binary(ISD::SHL, X.High, 1), Remaining);
  return expandSelect64(B, CrossesWord, {High, Kind == ISD::SRA ? WideNodeMachine(B).signOf(X) : B.word(0)},
                        {B.binary(ISD::OR, B.binary(ISD::SRL, X.Low, Within), Crossing), High});
}

SDValue expandCountLeadingZeros64(const NodeBuilder& B, WordPair X) {
  return B.select(B.compare(X.High, ISD::SETEQ, B.word(0)), B.binary(ISD::ADD, B.unary(ISD::CTLZ, X.Low), WordBits),
                  B.unary(ISD::CTLZ, X.High));
}

SDValue expandMulHigh64(const NodeBuilder& B, SDValue X, SDValue Y, bool IsSigned) {
  unsigned ShiftDown = IsSigned ? ISD::SRA : ISD::SRL;
  auto Low = [&](SDValue V) { return B.join({B.getLowPart(V), B.word(0)}); };
  auto High = [&](SDValue V) { return B.binary(ShiftDown, V, WordBits); };
  auto MulAdd = [&](SDValue P, SDValue Q, SDValue R) { return B.binary(ISD::ADD, B.binary(ISD::MUL, P, Q), R); };

  SDValue First = MulAdd(High(X), Low(Y), B.binary(ISD::SRL, B.binary(ISD::MUL, Low(X), Low(Y)), WordBits));
  SDValue Second = MulAdd(Low(X), High(Y), Low(First));
  return B.binary(ISD::ADD, MulAdd(High(X), High(Y), High(First)), High(Second));
}

// The pseudo instruction of the division, which the custom inserter expands where it can branch.
SDValue buildDivisionPseudo(const NodeBuilder& B, SDValue Dividend, SDValue Divisor, WideDivisionForm Form) {
  SDValue Operands[] = {Dividend, Divisor, B.DAG.getTargetConstant(Form.bits(), B.DL, MVT::i32)};
  return SDValue(B.DAG.getMachineNode(DIVREM_I64, B.DL, MVT::i64, Operands), 0);
}

// In words, the division has no sign: it takes the magnitudes, and the quotient takes the sign of both operands and the
// remainder that of the dividend.
SDValue expandDivRemInWords(const NodeBuilder& B, SDValue Dividend, SDValue Divisor, bool IsSigned,
                            bool WantsRemainder) {
  const WideDivisionForm Form{.IsSigned = false, .WantsRemainder = WantsRemainder, .InWords = true};
  if (!IsSigned) return buildDivisionPseudo(B, Dividend, Divisor, Form);
  WideNodeMachine M(B);
  WordPair X = B.split(Dividend), Y = B.split(Divisor);
  SDValue Magnitude =
      buildDivisionPseudo(B, B.join(M.applySign(X, M.signOf(X))), B.join(M.applySign(Y, M.signOf(Y))), Form);
  SDValue Sign = WantsRemainder ? M.signOf(X) : B.binary(ISD::XOR, M.signOf(X), M.signOf(Y));
  return B.join(M.applySign(B.split(Magnitude), Sign));
}

SDValue pairInstruction(const NodeBuilder& B, unsigned Opcode, EVT VT, ArrayRef<NodeSource> Sources) {
  return buildValue(B, Opcode, VT, Sources);
}

// Whether what is known of the dividend, as a whole or by its high word, keeps it below the bound of the
// single-product division.
bool isKnownSmallDividend(const NodeBuilder& B, SDValue Dividend, bool IsSigned) {
  constexpr unsigned SmallBits = 44;  // 2^44 lies below the bound
  constexpr unsigned FreeHighBits = PairBits - SmallBits;
  SDValue High = B.split(Dividend).High;
  if (IsSigned) return std::max(B.DAG.ComputeNumSignBits(Dividend), B.DAG.ComputeNumSignBits(High)) > FreeHighBits;
  return std::max(B.DAG.computeKnownBits(Dividend).countMinLeadingZeros(),
                  B.DAG.computeKnownBits(High).countMinLeadingZeros()) >= FreeHighBits;
}

// A dividend that is not known to be small is tested at run time, in the custom inserter, which can branch.
SDValue expandDivRemInDoubles(const NodeBuilder& B, SDValue Dividend, SDValue Divisor, bool IsSigned,
                              bool WantsRemainder) {
  if (!isKnownSmallDividend(B, Dividend, IsSigned))
    return buildDivisionPseudo(B, Dividend, Divisor, {IsSigned, WantsRemainder});
  WideNodeMachine Machine(B);
  WideQuotient<WideNodeMachine> Result = divideSmallInDoubles(Machine, B.split(Dividend), B.split(Divisor), IsSigned);
  return B.join(WantsRemainder ? Result.Remainder : Result.Quotient);
}

bool hasPairInstructions(const NodeBuilder& B) {
  return getSubtarget(B.DAG.getMachineFunction()).features().Isa64BitClauses;
}

bool dividesInDoubles(const NodeBuilder& B) { return hasPairInstructions(B) && hasDoublePrecision(B); }

// Only truncations read the value: the combiner can drop its high word if it is spelt out in words.
bool isReadOnlyInItsLowWord(SDValue Op) {
  return all_of(Op->uses(), [](const SDNode* User) {
    return User->getOpcode() == ISD::TRUNCATE && User->getValueType(0).getFixedSizeInBits() <= WordBits;
  });
}

// The conversion of a magnitude that rounds a negative value as `Conversion` does.
Intr mirrored(Intr Conversion) {
  if (Conversion == Intr::FromUnsignedUp) return Intr::FromUnsignedDown;
  return Conversion == Intr::FromUnsignedDown ? Intr::FromUnsignedUp : Conversion;
}

}  // namespace

SDValue lowerWideInteger(const NodeBuilder& B, SDValue Op) {
  ArrayRef<SDUse> Operands = getValueOperands(Op.getNode());
  WordPair X = B.split(Operands.front());
  WordPair Y = B.split(Operands.back());
  WideNodeMachine M(B);
  auto Extreme = [&](ISD::CondCode TakesFirst) {
    return B.join(expandSelect64(B, expandCompare64(B, X, TakesFirst, Y), X, Y));
  };

  if (Op.getOpcode() == ISD::MUL && hasPairInstructions(B) && !isReadOnlyInItsLowWord(Op))
    return pairInstruction(B, IMUL_I64, MVT::i64, {Operands[0], Operands[1]});
  if (isOneOf(Op.getOpcode(), ISD::UDIV, ISD::UREM, ISD::SDIV, ISD::SREM)) {
    bool IsSigned = isOneOf(Op.getOpcode(), ISD::SDIV, ISD::SREM);
    bool WantsRemainder = isOneOf(Op.getOpcode(), ISD::UREM, ISD::SREM);
    if (dividesInDoubles(B))
      return expandDivRemInDoubles(B, Operands.front(), Operands.back(), IsSigned, WantsRemainder);
    return expandDivRemInWords(B, Operands.front(), Operands.back(), IsSigned, WantsRemainder);
  }

  switch (Op.getOpcode()) {
    case ISD::ADD: return B.join(expandAdd64(M, X, Y));
    case ISD::SUB: return B.join(expandSub64(M, X, Y));
    case ISD::MUL: return B.join(expandMul64(M, X, Y));
    case ISD::MULHS: return expandMulHigh64(B, Operands[0], Operands[1], /*IsSigned=*/true);
    case ISD::MULHU: return expandMulHigh64(B, Operands[0], Operands[1], /*IsSigned=*/false);
    case ISD::SHL: return B.join(expandShiftLeft64(M, X, Y.Low));
    case ISD::SRA:
    case ISD::SRL: return B.join(expandShiftRight64(B, Op.getOpcode(), X, Y.Low));
    case ISD::SMIN: return Extreme(ISD::SETLT);
    case ISD::SMAX: return Extreme(ISD::SETGT);
    case ISD::UMIN: return Extreme(ISD::SETULT);
    case ISD::UMAX: return Extreme(ISD::SETUGT);
    case ISD::CTLZ: return B.join({expandCountLeadingZeros64(B, X), B.word(0)});
    case ISD::CTPOP:
      return B.join({B.binary(ISD::ADD, B.unary(ISD::CTPOP, X.Low), B.unary(ISD::CTPOP, X.High)), B.word(0)});
    case ISD::BITREVERSE: return B.join({B.unary(ISD::BITREVERSE, X.High), B.unary(ISD::BITREVERSE, X.Low)});
    default: return B.unsupported(Op.getNode(), "Cannot select: " + describeOperation(Op.getNode()));
  }
}

SDValue lowerWideCompare(const NodeBuilder& B, SDValue Op) {
  return expandCompare64(B, B.split(Op.getOperand(0)), cast<CondCodeSDNode>(Op.getOperand(2))->get(),
                         B.split(Op.getOperand(1)));
}

SDValue convertWideIntegerToFloat(const NodeBuilder& B, SDValue X, bool IsSigned, Intr WordConversion) {
  WideNodeMachine M(B);
  WordPair Pair = B.split(X);
  if (!IsSigned) return expandU64ToFloat(M, Pair, WordConversion);
  WordPair Magnitude = M.applySign(Pair, M.signOf(Pair));
  return B.select(B.compare(Pair.High, ISD::SETLT, B.word(0)),
                  B.unary(ISD::FNEG, expandU64ToFloat(M, Magnitude, mirrored(WordConversion))),
                  expandU64ToFloat(M, Magnitude, WordConversion));
}

// Saturates as the 32-bit conversions do; a NaN gives 0.
SDValue convertFloatToWideInteger(const NodeBuilder& B, SDValue Whole, bool IsSigned) {
  SDValue Magnitude = B.unary(IsSigned ? unsigned(ISD::FABS) : VestrelISD::FSAT_POS, Whole);
  SDValue Overflows = B.compare(Magnitude, ISD::SETOGE, B.real(std::ldexp(1.0, IsSigned ? PairBits - 1 : PairBits)));
  WideNodeMachine M(B);
  WordPair Exact = expandFloatToU64(M, Magnitude);
  if (!IsSigned) return B.join(expandSelect64(B, Overflows, {B.word(UINT32_MAX), B.word(UINT32_MAX)}, Exact));

  SDValue Sign = B.binary(ISD::SRA, B.getLowPart(Whole), WordBits - 1);
  WordPair Limit = {B.binary(ISD::XOR, Sign, UINT32_MAX), B.binary(ISD::XOR, Sign, INT32_MAX)};
  return B.join(expandSelect64(B, Overflows, Limit, M.applySign(Exact, Sign)));
}

}  // namespace llvm::Vestrel

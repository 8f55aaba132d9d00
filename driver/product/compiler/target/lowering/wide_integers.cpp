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
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/selection/patterns.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned PairBits = 64;
constexpr unsigned FloatMantissaBits = 24;

WordPair expandAdd64(const NodeBuilder& B, WordPair X, WordPair Y) {
  SDValue Low = B.binary(ISD::ADD, X.Low, Y.Low);
  SDValue Carry = B.compare(Low, ISD::SETULT, Y.Low);
  return {Low, B.binary(ISD::ADD, B.binary(ISD::ADD, X.High, Y.High), Carry)};
}

WordPair expandSub64(const NodeBuilder& B, WordPair X, WordPair Y) {
  SDValue Borrow = B.compare(X.Low, ISD::SETULT, Y.Low);
  return {B.binary(ISD::SUB, X.Low, Y.Low), B.binary(ISD::SUB, B.binary(ISD::SUB, X.High, Y.High), Borrow)};
}

// The cross products reach the high word only.
WordPair expandMul64(const NodeBuilder& B, WordPair X, WordPair Y) {
  WordPair Low = B.split(B.node(VestrelISD::UMUL_WIDE, MVT::i64, {X.Low, Y.Low}));
  SDValue Cross = B.binary(ISD::ADD, B.binary(ISD::MUL, X.Low, Y.High), B.binary(ISD::MUL, X.High, Y.Low));
  return {Low.Low, B.binary(ISD::ADD, Low.High, Cross)};
}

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

// `X` when `Sign` is 0 and `-X` when it is all ones.
WordPair applySign(const NodeBuilder& B, WordPair X, SDValue Sign) {
  return expandSub64(B, {B.binary(ISD::XOR, X.Low, Sign), B.binary(ISD::XOR, X.High, Sign)}, {Sign, Sign});
}

SDValue signOf(const NodeBuilder& B, WordPair X) { return B.binary(ISD::SRA, X.High, WordBits - 1); }

// The bits that cross between the words move in two steps, since a shift by a whole word is undefined.
WordPair expandShift64(const NodeBuilder& B, unsigned Kind, WordPair X, SDValue Amount) {
  SDValue Within = B.binary(ISD::AND, Amount, WordBits - 1);
  SDValue Remaining = B.binary(ISD::XOR, Within, WordBits - 1);
  SDValue CrossesWord = B.compare(B.binary(ISD::AND, Amount, WordBits), ISD::SETNE, B.word(0));
  if (Kind == ISD::SHL) {
    SDValue Low = B.binary(ISD::SHL, X.Low, Within);
    SDValue Crossing = B.binary(ISD::SRL, B.binary(ISD::SRL, X.Low, 1), Remaining);
    return expandSelect64(B, CrossesWord, {B.word(0), Low},
                          {Low, B.binary(ISD::OR, B.binary(ISD::SHL, X.High, Within), Crossing)});
  }
  SDValue High = B.binary(Kind, X.High, Within);
  SDValue Crossing = B.binary(ISD::SHL, B.binary(ISD::SHL, X.High, 1), Remaining);
  return expandSelect64(B, CrossesWord, {High, Kind == ISD::SRA ? signOf(B, X) : B.word(0)},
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

// The top word of the normalised value decides the rounding, with a sticky bit for all that lies below it.
SDValue expandU64ToFloat(const NodeBuilder& B, WordPair X, Intr WordConversion) {
  SDValue Shift = B.unary(ISD::CTLZ, X.High);
  WordPair Normalised = expandShift64(B, ISD::SHL, X, Shift);
  SDValue Top = B.binary(ISD::OR, Normalised.High, B.compare(Normalised.Low, ISD::SETNE, B.word(0)));
  SDValue Exponent = B.binary(ISD::SUB, B.word(WordBits), Shift);
  return B.intrinsic(Intr::Ldexp, MVT::f32, {B.intrinsic(WordConversion, MVT::f32, {Top}), Exponent});
}

// Truncates a float that is not negative and lies below 2^64.
WordPair expandFloatToU64(const NodeBuilder& B, SDValue X) {
  SDValue Excess = B.binary(ISD::SUB, B.intrinsic(Intr::FrexpExponent, MVT::i32, {X}), FloatMantissaBits);
  SDValue Shift = B.binary(ISD::SMAX, Excess, 0);
  SDValue Scaled = B.intrinsic(Intr::Ldexp, MVT::f32, {X, B.binary(ISD::SUB, B.word(0), Shift)});
  return expandShift64(B, ISD::SHL, {B.intrinsic(Intr::ToUnsignedTowardZero, MVT::i32, {Scaled}), B.word(0)}, Shift);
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
  WordPair X = B.split(Dividend), Y = B.split(Divisor);
  SDValue Magnitude =
      buildDivisionPseudo(B, B.join(applySign(B, X, signOf(B, X))), B.join(applySign(B, Y, signOf(B, Y))), Form);
  SDValue Sign = WantsRemainder ? signOf(B, X) : B.binary(ISD::XOR, signOf(B, X), signOf(B, Y));
  return B.join(applySign(B, B.split(Magnitude), Sign));
}

SDValue pairInstruction(const NodeBuilder& B, unsigned Opcode, EVT VT, ArrayRef<NodeSource> Sources) {
  return buildValue(B, Opcode, VT, Sources);
}

// The steps of wide_division_steps.h as nodes, with the word helpers above.
class WideNodeMachine : public NodeMachine {
 public:
  using Pair = WordPair;
  using NodeMachine::NodeMachine;

  SDValue join(WordPair Words) const { return B.join(Words); }
  WordPair split(SDValue X) const { return B.split(X); }
  SDValue signOf(WordPair X) const { return Vestrel::signOf(B, X); }
  WordPair applySign(WordPair X, SDValue Sign) const { return Vestrel::applySign(B, X, Sign); }
  SDValue compare64(WordPair X, ISD::CondCode Condition, WordPair Y) const {
    return expandCompare64(B, X, Condition, Y);
  }
  SDValue wideConstant(uint64_t Bits) const { return B.DAG.getConstant(Bits, B.DL, MVT::i64); }
};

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
    case ISD::ADD: return B.join(expandAdd64(B, X, Y));
    case ISD::SUB: return B.join(expandSub64(B, X, Y));
    case ISD::MUL: return B.join(expandMul64(B, X, Y));
    case ISD::MULHS: return expandMulHigh64(B, Operands[0], Operands[1], /*IsSigned=*/true);
    case ISD::MULHU: return expandMulHigh64(B, Operands[0], Operands[1], /*IsSigned=*/false);
    case ISD::SHL:
    case ISD::SRA:
    case ISD::SRL: return B.join(expandShift64(B, Op.getOpcode(), X, Y.Low));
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
  WordPair Pair = B.split(X);
  if (!IsSigned) return expandU64ToFloat(B, Pair, WordConversion);
  WordPair Magnitude = applySign(B, Pair, signOf(B, Pair));
  return B.select(B.compare(Pair.High, ISD::SETLT, B.word(0)),
                  B.unary(ISD::FNEG, expandU64ToFloat(B, Magnitude, mirrored(WordConversion))),
                  expandU64ToFloat(B, Magnitude, WordConversion));
}

// Saturates as the 32-bit conversions do; a NaN gives 0.
SDValue convertFloatToWideInteger(const NodeBuilder& B, SDValue Whole, bool IsSigned) {
  SDValue Magnitude = B.unary(IsSigned ? unsigned(ISD::FABS) : VestrelISD::FSAT_POS, Whole);
  SDValue Overflows = B.compare(Magnitude, ISD::SETOGE, B.real(std::ldexp(1.0, IsSigned ? PairBits - 1 : PairBits)));
  WordPair Exact = expandFloatToU64(B, Magnitude);
  if (!IsSigned) return B.join(expandSelect64(B, Overflows, {B.word(UINT32_MAX), B.word(UINT32_MAX)}, Exact));

  SDValue Sign = B.binary(ISD::SRA, B.getLowPart(Whole), WordBits - 1);
  WordPair Limit = {B.binary(ISD::XOR, Sign, UINT32_MAX), B.binary(ISD::XOR, Sign, INT32_MAX)};
  return B.join(expandSelect64(B, Overflows, Limit, applySign(B, Exact, Sign)));
}

}  // namespace llvm::Vestrel

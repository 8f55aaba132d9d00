// 64-bit integer division. Warps whose dividends are all small take a short path; the others take quotient digits.
//
// Through doubles, on the GPUs that have them and 64-bit clauses, for the dividends that the lowering cannot prove
// small:
//
//   start:  a, b as doubles; r = 1/b, raised; BRANCH_WARP.all |a| < 1.5 * 2^44, short
//   long:   two digits of |a| / |b|, the last step and the sign; JUMP join
//   short:  trunc(a * r)
//   join:   phi(long, short), of the quotient or the remainder
//
// The steps are those of wide_division_steps.h, written here into machine instructions on register pairs.
//
// In words, on the others, without sign (the lowering takes the magnitudes):
//
//   start:  BRANCH_WARP.all (a.hi | b.hi) == 0 and a.lo < 5657852, short
//   long:   four digits of a / b from a float reciprocal of b, each with its exact remainder, and the last step
//   short:  the 32-bit quotient trunc(a.lo * r), with r = 1/b.lo raised by one unit in the last place
//   join:   phi(long, short), of the quotient or the remainder

#include <bit>

#include "compiler/target/expansion/routines.h"
#include "compiler/target/lowering/wide_division_steps.h"
#include "compiler/target/lowering/word_steps.h"

namespace llvm::Vestrel {
namespace {

struct Words {
  Source Low;
  Source High;
};

// The `Machine` of wide_division_steps.h and word_steps.h that writes machine instructions where its builder stands. A
// `Value` is a virtual register, a pair for the instructions of 64-bit clauses and a word for the others.
class PairMachine {
 public:
  using Value = Vestrel::Source;
  using Source = Vestrel::Source;
  using Pair = Words;

  explicit PairMachine(const SequenceBuilder& Builder) : B(Builder) {}

  Value word(uint32_t Bits) const { return B.emit(MOV_I32, {Bits}); }
  Value wideConstant(uint64_t Bits) const { return join({word(Lo_32(Bits)), word(Hi_32(Bits))}); }
  Value constant(double Number) const { return wideConstant(std::bit_cast<uint64_t>(Number)); }

  // A constant `Y` stays an immediate operand.
  Value binary(unsigned Kind, Value X, Source Y) const {
    switch (Kind) {
      case ISD::ADD: return B.emit(IADD_I32, {X, Y});
      case ISD::SUB: return B.emit(ISUB_I32, {X, Y});
      case ISD::MUL: return B.emit(IMUL_I32, {X, Y});
      case ISD::XOR: return B.emit(XOR_I32, {X, Y});
      case ISD::AND: return B.emit(AND_I32, {X, Y});
      case ISD::OR: return B.emit(OR_I32, {X, Y});
      case ISD::SHL: return B.emit(LSHIFT_I32, {X, Y});
      case ISD::SMAX: return B.emit(IMAX_S32, {X, Y});
      default: llvm_unreachable("the division takes no other operation on words");
    }
  }
  // 1 or 0.
  Value compare(Value X, ISD::CondCode Condition, Value Y) const {
    switch (Condition) {
      case ISD::SETULT: return B.emit(ICMP_U32, {X, Y}, {Mod::lt});
      case ISD::SETNE: return B.emit(ICMP_U32, {X, Y}, {Mod::ne});
      default: llvm_unreachable("the division takes no other comparison of words");
    }
  }
  Value selectIfNonZero(Value Tested, Value IfSo, Value IfNot) const {
    return B.emit(MUX_I32, {IfNot, IfSo, Tested}, {Mod::int_zero});
  }
  Value addWithCarry(Value X, Value Y, Value Carry) const { return B.emit(IADDC_I32, {X, Y, Carry}); }
  Value subtractWithBorrow(Value X, Value Y, Value Borrow) const { return B.emit(ISUBB_I32, {X, Y, Borrow}); }
  Words multiplyWide(Value X, Value Y) const { return {B.emit(IMUL_I32, {X, Y}), B.emit(IMUL_HIGH_U32, {X, Y})}; }
  Value shiftLeftAcross(Words X, Value Within) const { return B.emit(LSHIFT_DOUBLE_I32, {X.Low, X.High, Within}); }
  Value countLeadingZeros(Value X) const { return B.emit(CLZ_U32, {X}); }
  Value wordToFloat(Value Word, Intr Conversion) const {
    assert(Conversion == Intr::FromUnsignedNearest && "the division rounds only to nearest");
    (void)Conversion;
    return B.emit(U32_TO_F32, {Word});
  }
  Value floatToWord(Value X) const { return B.emit(F32_TO_U32, {X}, {Mod::round_zero}); }
  Value ldexp(Value X, Value Exponent) const { return B.ldexp(X, Exponent); }
  Value exponentOf(Value X) const { return B.exponent(X); }

  // Every instruction that the steps name here is one of 64-bit clauses, on pairs.
  Value instruction(unsigned Opcode, std::initializer_list<Source> Sources, Modifiers List = {}) const {
    return B.emit(Opcode, ArrayRef<Source>(Sources), List);
  }

  Value low(Value X) const { return copyWord(X, /*High=*/false); }
  Value high(Value X) const { return copyWord(X, /*High=*/true); }
  Value asFloat(Value Word) const { return Word; }
  // A word as the low word of a pair, whose high word is undefined.
  Value asPair(Value Word) const {
    Register Undefined = newPair(), Result = newPair();
    B.beginWithNewDef(TargetOpcode::IMPLICIT_DEF, Undefined).finish();
    B.beginWithNewDef(TargetOpcode::INSERT_SUBREG, Result)
        .addSourceOperand(MachineOperand::CreateReg(Undefined, /*isDef=*/false))
        .addSource(Word)
        .addSourceImm(subreg_0)
        .finish();
    return Result;
  }
  Value estimate(Intr Which, Value X) const {
    assert(Which == Intr::ReciprocalPrecise && "the division takes no other estimate");
    (void)Which;
    return expandReciprocal(B, X);
  }
  Source negated(Value X) const { return -X; }
  Source magnitude(Value X) const { return abs(X); }

  Value join(Words X) const { return B.buildNewPair64(X.Low, X.High); }
  Words split(Value X) const { return {low(X), high(X)}; }
  Value signOf(Words X) const { return B.emit(ARSHIFT_I32, {X.High, uint32_t(WordBits - 1)}); }
  // (X ^ Sign) - Sign: X when Sign is 0, -X when it is all ones.
  Words applySign(Words X, Value Sign) const {
    Value Flipped = join({binary(ISD::XOR, X.Low, Sign), binary(ISD::XOR, X.High, Sign)});
    return split(instruction(ISUB_I64, {Flipped, join({Sign, Sign})}));
  }
  // 1 or 0 in a word, for the unsigned conditions: the high words decide unless they are equal.
  Value compare64(Words X, ISD::CondCode Condition, Words Y) const {
    UnsignedTest Test = unsignedTest(Condition);
    Value HighDecides = B.emit(ICMP_U32, {X.High, Y.High}, {Test.Strict});
    Value HighEqual = B.emit(ICMP_U32, {X.High, Y.High}, {Mod::eq});
    Value LowHolds = B.emit(ICMP_U32, {X.Low, Y.Low}, {Test.Whole});
    return binary(ISD::OR, HighDecides, binary(ISD::AND, HighEqual, LowHolds));
  }

 private:
  struct UnsignedTest {
    Mod Whole;
    Mod Strict;  // the same without equality
  };
  static UnsignedTest unsignedTest(ISD::CondCode Condition) {
    switch (Condition) {
      case ISD::SETULT: return {Mod::lt, Mod::lt};
      case ISD::SETULE: return {Mod::le, Mod::lt};
      case ISD::SETUGT: return {Mod::gt, Mod::gt};
      case ISD::SETUGE: return {Mod::ge, Mod::gt};
      default: llvm_unreachable("the division compares pairs only without sign");
    }
  }

  Register newPair() const { return B.getFunction().getRegInfo().createVirtualRegister(&GP64RegsRegClass); }
  Register newWord() const { return B.getFunction().getRegInfo().createVirtualRegister(&GPRegsRegClass); }

  // One word of the pair `X`, in a register of its own.
  Value copyWord(Value X, bool High) const {
    Register Word = newWord();
    VestrelMIBuilder::Open Copy = B.beginWithNewDef(TargetOpcode::COPY, Word);
    const Register Pair = X.Operand.getReg();
    (High ? Copy.addSourceHigh(Pair) : Copy.addSourceLow(Pair)).finish();
    return Word;
  }

  SequenceBuilder B;
};

// Each step takes about 20 more bits of the quotient from a single-precision estimate. The offsets keep an estimate
// from exceeding the true digit, so that the remainder never turns negative; the last step adds the one that may be
// missing.
Words expandDivRemU64General(const SequenceBuilder& B, Words Dividend, Words Divisor, bool WantsRemainder) {
  constexpr float StepOffsets[] = {-0x1.8p42f, -0x1.8p22f, -6.0f, -0.5f};
  PairMachine M(B);
  const Source Zero = M.word(0);
  Source Reciprocal = expandReciprocalMaybeFast(B, expandU64ToFloat(M, Divisor, Intr::FromUnsignedNearest));
  Words Quotient = {Zero, Zero}, Remainder = Dividend;
  for (float Offset : StepOffsets) {
    Source Digit =
        B.fma(expandU64ToFloat(M, Remainder, Intr::FromUnsignedNearest), Reciprocal, Offset, {Mod::clamp_0_inf});
    Quotient = expandAdd64(M, Quotient, expandFloatToU64(M, Digit));
    Remainder = expandSub64(M, Dividend, expandMul64(M, Quotient, Divisor));
  }
  Source OneShort = M.compare64(Remainder, ISD::SETUGE, Divisor);
  if (!WantsRemainder) return expandAdd64(M, Quotient, {OneShort, Zero});
  return expandSub64(M, Remainder,
                     {M.selectIfNonZero(OneShort, Divisor.Low, Zero), M.selectIfNonZero(OneShort, Divisor.High, Zero)});
}

MachineBasicBlock* expandDivRemU64(MachineInstr& MI, Source X, Source Y, bool WantsRemainder) {
  SplitBlocks Blocks = splitIntoTwoPaths(MI);
  MachineBasicBlock &Long = *Blocks.Sides[0], &Short = *Blocks.Sides[1], &Join = *Blocks.Join;

  SequenceBuilder AtStart(MI);
  PairMachine InStart(AtStart);
  Words Dividend = InStart.split(X), Divisor = InStart.split(Y);
  Source Wide = AtStart.emit(OR_I32, {Dividend.High, Divisor.High});
  Source Large = AtStart.emit(ICMP_U32, {Dividend.Low, SmallWordDividendBound}, {Mod::ge});
  Source IsSmall = AtStart.emit(ICMP_U32, {AtStart.emit(OR_I32, {Wide, Large}), uint32_t(0)}, {Mod::eq});
  AtStart.begin(BRANCH_WARP).addSource(IsSmall).finishWithBlock(&Short, {Mod::all});

  SequenceBuilder InLongBlock(AtStart, Long, Long.end());
  Source LongResult =
      PairMachine(InLongBlock).join(expandDivRemU64General(InLongBlock, Dividend, Divisor, WantsRemainder));
  InLongBlock.begin(JUMP).finishWithBlock(&Join);

  SequenceBuilder InShort(AtStart, Short, Short.end());
  PairMachine ShortPairs(InShort);
  Source Reciprocal = raiseReciprocal(InShort, expandReciprocal(InShort, InShort.emit(U32_TO_F32, {Divisor.Low})));
  Source Product = InShort.mul(InShort.emit(U32_TO_F32, {Dividend.Low}), Reciprocal, {Mod::round_zero});
  Source Quotient = InShort.emit(F32_TO_U32, {Product}, {Mod::round_zero});
  Source Low =
      WantsRemainder ? InShort.integerSub(Dividend.Low, InShort.emit(IMUL_I32, {Quotient, Divisor.Low})) : Quotient;
  Source ShortResult = ShortPairs.join({Low, ShortPairs.word(0)});

  Source Joined = joinValues(Join, {LongResult, &Long}, {ShortResult, &Short}, GP64RegsRegClass);
  return replaceResult(MI, Joined, &Join);
}

}  // namespace

MachineBasicBlock* expandWideDivision(MachineInstr& MI) {
  constexpr unsigned DividendOperand = 1, DivisorOperand = 2, FormOperand = 3;
  const WideDivisionForm Form = WideDivisionForm::fromBits(MI.getOperand(FormOperand).getImm());
  const bool IsSigned = Form.IsSigned, WantsRemainder = Form.WantsRemainder;
  Source X(MI.getOperand(DividendOperand)), Y(MI.getOperand(DivisorOperand));
  if (Form.InWords) return expandDivRemU64(MI, X, Y, WantsRemainder);

  SplitBlocks Blocks = splitIntoTwoPaths(MI);
  MachineBasicBlock &Long = *Blocks.Sides[0], &Short = *Blocks.Sides[1], &Join = *Blocks.Join;

  SequenceBuilder InStart(MI);
  PairMachine AtStart(InStart);
  Words Dividend = AtStart.split(X), Divisor = AtStart.split(Y);
  DoublesOfDivision<PairMachine> Doubles = toDoubles(AtStart, Dividend, Divisor, IsSigned);
  Source IsSmall = isSmallDividend(AtStart, Doubles);
  InStart.begin(BRANCH_WARP).addSource(IsSmall).finishWithBlock(&Short, {Mod::all});

  auto Wanted = [&](const WideQuotient<PairMachine>& Result) {
    return WantsRemainder ? Result.Remainder : Result.Quotient;
  };
  SequenceBuilder InLongBlock(InStart, Long, Long.end());
  PairMachine InLong(InLongBlock);
  Source LongResult = InLong.join(Wanted(divideInDoubles(InLong, Dividend, Divisor, IsSigned, Doubles)));
  InLongBlock.begin(JUMP).finishWithBlock(&Join);

  PairMachine InShort(SequenceBuilder(InStart, Short, Short.end()));
  Source ShortResult = InShort.join(Wanted(divideSmallInDoubles(InShort, Dividend, Divisor, IsSigned, Doubles)));

  Source Joined = joinValues(Join, {LongResult, &Long}, {ShortResult, &Short}, GP64RegsRegClass);
  return replaceResult(MI, Joined, &Join);
}

}  // namespace llvm::Vestrel

// 64-bit integer division through doubles, for the dividends that the lowering cannot prove small. Warps whose
// dividends are all small take one product with the raised reciprocal; the others take two quotient digits:
//
//   start:  a, b as doubles; r = 1/b, raised; BRANCH_WARP.all |a| < 1.5 * 2^44, short
//   long:   two digits of |a| / |b|, the last step and the sign; JUMP join
//   short:  trunc(a * r)
//   join:   phi(long, short), of the quotient or the remainder
//
// The steps are those of wide_division_steps.h, written here into machine instructions on register pairs.

#include <bit>

#include "compiler/target/expansion/routines.h"
#include "compiler/target/lowering/wide_division_steps.h"

namespace llvm::Vestrel {
namespace {

struct Words {
  Source Low;
  Source High;
};

// The `Machine` of wide_division_steps.h that writes machine instructions where its builder stands. A `Value` is a
// virtual register, a pair for the instructions of 64-bit clauses and a word for the others.
class PairMachine {
 public:
  using Value = Vestrel::Source;
  using Source = Vestrel::Source;
  using Pair = Words;

  explicit PairMachine(const SequenceBuilder& Builder) : B(Builder) {}

  Value word(uint32_t Bits) const { return B.emit(MOV_I32, {Bits}); }
  Value wideConstant(uint64_t Bits) const { return join({word(Lo_32(Bits)), word(Hi_32(Bits))}); }
  Value constant(double Number) const { return wideConstant(std::bit_cast<uint64_t>(Number)); }

  Value binary(unsigned Kind, Value X, Value Y) const {
    switch (Kind) {
      case ISD::XOR: return B.emit(XOR_I32, {X, Y});
      case ISD::AND: return B.emit(AND_I32, {X, Y});
      case ISD::OR: return B.emit(OR_I32, {X, Y});
      default: llvm_unreachable("the division takes no other operation on words");
    }
  }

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
  static constexpr unsigned WordBits = 32;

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

}  // namespace

MachineBasicBlock* expandWideDivision(MachineInstr& MI) {
  constexpr unsigned DividendOperand = 1, DivisorOperand = 2, FormOperand = 3;
  const WideDivisionForm Form = WideDivisionForm::fromBits(MI.getOperand(FormOperand).getImm());
  const bool IsSigned = Form.IsSigned, WantsRemainder = Form.WantsRemainder;
  Source X(MI.getOperand(DividendOperand)), Y(MI.getOperand(DivisorOperand));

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

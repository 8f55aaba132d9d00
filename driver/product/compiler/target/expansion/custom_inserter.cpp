// The routines of the custom inserter: the instruction sequences of operations that no single instruction does, such
// as divisions, remainders and the flushing of denormals.

#include "compiler/target/expansion/expansions.h"
#include "compiler/target/expansion/routines.h"

namespace llvm {

using namespace Vestrel;

namespace {

using Sources = ArrayRef<Source>;
using Routine = Source (*)(const SequenceBuilder&, Sources);

// The routine is a template argument, so each instantiation is a plain function with the `Routine`
// signature and can stand in the table as a pointer.
template <UnaryRoutine* Expand>
Source unary(const SequenceBuilder& B, Sources In) {
  return Expand(B, In[0]);
}

// The sources keep the order of the pseudo instruction's operands; for a division `In[0]` is the
// dividend and `In[1]` the divisor.
template <BinaryRoutine* Expand>
Source binary(const SequenceBuilder& B, Sources In) {
  return Expand(B, In[0], In[1]);
}

// Signedness and width enter through the conversion `ToFloat` alone. The quotient comes back
// through a signed conversion in either case, which suffices because quotients of 8 or 16 bits fit
// in a signed word.
template <unsigned ToFloat, bool WantsRemainder>
Source narrowDivision(const SequenceBuilder& B, Sources In) {
  return expandNarrowDivision(B, In[0], In[1], ToFloat, WantsRemainder);
}

// A denormal becomes the zero of its sign.
template <unsigned Compare, uint32_t SmallestNormal, uint32_t Magnitude>
Source flushDenormal(const SequenceBuilder& B, Sources In) {
  // The comparison yields a mask of all ones where it holds. It also holds for zero, which the
  // masking below leaves as it is.
  Source IsDenormal = B.emit(Compare, {abs(In[0]), SmallestNormal}, {Mod::lt, Mod::m1});
  // Clears the magnitude and keeps the sign. For 0x80000001 the mask is all ones, its AND with
  // `Magnitude` is 0x7fffffff, and the inverse leaves 0x80000000, which is -0.0. For a normal
  // number the inverse is all ones and the value passes unchanged.
  return B.emit(AND_I32, {In[0], B.emit(AND_I32, {IsDenormal, Magnitude}).with(Mod::not_)});
}
constexpr auto flushSingle = flushDenormal<FCMP_F32, 0x0080'0000, 0x7fff'ffff>;
// Both constants repeat the pattern of one half in each lane, so the two halves are tested and
// flushed independently.
constexpr auto flushHalves = flushDenormal<FCMP_V2F16, 0x0400'0400, 0x7fff'7fff>;

// `exponent` counts from a mantissa in [0.5, 1), hence the -1: 8.0 is 0.5 * 2^4 and gives 3. Zero
// gives INT32_MIN.
Source expandIlogb(const SequenceBuilder& B, Source X) {
  Source OfFinite = B.selectIf(X, Mod::eq, 0.0f, INT32_MIN, B.integerAdd(B.exponent(X), -1));
  // The comparison is false for a NaN as well as for infinity, so both give INT32_MAX. Zero passes
  // it and keeps the value chosen above.
  return B.selectIf(abs(X), Mod::lt, INFINITY, OfFinite, INT32_MAX);
}

// Like `expandIlogb`, but with a float result: zero gives -infinity, while infinity of either sign
// gives +infinity and a NaN stays a NaN.
Source expandLogb(const SequenceBuilder& B, Source X) {
  Source OfFinite = B.selectIf(X, Mod::eq, 0.0f, -INFINITY, B.add(B.toFloat(B.exponent(X)), -1.0f));
  return B.selectIf(abs(X), Mod::lt, INFINITY, OfFinite, B.plain(abs(X)));
}

// Each 16-bit selector becomes those of its two bytes.
Source expandPermute16(const SequenceBuilder& B, Sources In) {
  constexpr uint32_t LaneSelectors = 0x0003'0003, BothBytesTwice = 0x0202, UpperBytes = 0x0100'0100;
  // The mask leaves selectors of 0 to 3, so a product is at most 0x0606 and can't carry into the
  // upper lane. Each selector s becomes the byte pair 2s, 2s.
  Source Bytes = B.emit(IMUL_I32, {B.emit(AND_I32, {In[2], LaneSelectors}), BothBytesTwice});
  // The doubled selectors are even, so the OR adds 1 to the upper byte of each pair. Selectors
  // 0x00010002 become 0x02020404 and then 0x03020504: the low lane takes bytes 4 and 5, the high
  // lane bytes 2 and 3.
  return B.emit(PERMUTE_V4I8, {In[0], In[1], B.emit(OR_I32, {Bytes, UpperBytes})});
}

// One row of the table. The operation and both types form the key; exactly one of `Expand` and
// `Splitting` is to be set.
struct Expansion {
  Operation What;
  Routine Expand;
  MVT::SimpleValueType Result = MVT::f32;
  // A row that names one type uses it for result and operand alike. A row with `Splitting` must
  // spell out both types to reach that field.
  MVT::SimpleValueType Operand = Result;
  SplittingRoutine* Splitting = nullptr;  // instead of `Expand`
};

// A row's index is the routine number that the pseudo instruction carries. The search takes the
// first match, so a second row with the same operation and types would never be reached.
constexpr Expansion Expansions[] = {
    {Intr::Reciprocal, unary<expandReciprocalMaybeFast>},
    {Intr::ReciprocalPrecise, unary<expandReciprocal>},
    {Intr::ReciprocalFast, unary<expandReciprocalEstimate>},
    {Intr::Rsqrt, unary<expandRsqrtMaybeFast>},
    {Intr::RsqrtPrecise, unary<expandRsqrt>},
    {Intr::RsqrtFast, unary<expandRsqrtEstimate>},
    {Intr::Sqrt, unary<expandSqrtMaybeFast>},
    {Intr::SqrtPrecise, unary<expandSqrt>},
    {Intr::SqrtFast, unary<expandSqrtEstimate>},
    {Intr::SqrtExact, unary<expandSqrtExact>},
    {ISD::FSQRT, unary<expandSqrtExact>},
    {Intr::Sqrt, unary<expandSqrtOfHalf>, MVT::f16},
    {Intr::SqrtPrecise, unary<expandSqrtOfHalf>, MVT::f16},
    {Intr::Cbrt, unary<expandCbrt>},
    {ISD::FDIV, binary<expandDivide>},
    {ISD::FDIV, binary<expandDivideOfHalves>, MVT::f16},
    {Intr::DivideNative, binary<expandDivide>},
    {Intr::DivideFast, binary<expandDivideEstimate>},
    {Intr::DivideExact, binary<expandDivideExact>},
    {ISD::FREM, nullptr, MVT::f32, MVT::f32, expandRemainder},

    {Intr::Exp, unary<expandExpMaybeFast>},
    {Intr::ExpPrecise, unary<expandExp>},
    {Intr::ExpFast, unary<expandExpLow>},
    {ISD::FEXP, unary<expandExp>},
    {Intr::Exp2, unary<expandExp2MaybeFast>},
    {Intr::Exp2Precise, unary<expandExp2>},
    {Intr::Exp2Fast, unary<expandExp2Low>},
    {ISD::FEXP2, unary<expandExp2>},
    {Intr::Exp2OfProductFast, binary<expandExp2OfProduct>},
    {Intr::Exp10, unary<expandExp10>},
    {Intr::Exp10Fast, unary<expandExp10Low>},
    {Intr::Expm1, unary<expandExpCore>},
    {Intr::Sinh, unary<expandSinh>},
    {Intr::Cosh, unary<expandCosh>},
    {Intr::Tanh, unary<expandTanh>},
    {Intr::Pow, binary<expandPow>},
    {Intr::Powr, binary<expandPowr>},
    {ISD::FPOW, binary<expandPow>},

    {Intr::Log, unary<expandLogMaybeFast>},
    {Intr::LogPrecise, unary<expandLog>},
    {Intr::LogFast, unary<expandLogLow>},
    {ISD::FLOG, unary<expandLog>},
    {Intr::Log2, unary<expandLog2MaybeFast>},
    {Intr::Log2Precise, unary<expandLog2>},
    {Intr::Log2Fast, unary<expandLog2Low>},
    {ISD::FLOG2, unary<expandLog2>},
    {Intr::Log10, unary<expandLog10>},
    {Intr::Log10Fast, unary<expandLog10Low>},
    {ISD::FLOG10, unary<expandLog10>},
    {Intr::Log1p, unary<expandLog1p>},
    {Intr::Asinh, unary<expandAsinh>},
    {Intr::Acosh, unary<expandAcosh>},
    {Intr::Atanh, unary<expandAtanh>},

    {Intr::Sin, nullptr, MVT::f32, MVT::f32, expandSin},
    {Intr::SinFast, unary<expandSinLow>},
    {Intr::SinPi, unary<expandSinPi>},
    {Intr::Cos, nullptr, MVT::f32, MVT::f32, expandCos},
    {Intr::CosFast, unary<expandCosLow>},
    {Intr::CosPi, unary<expandCosPi>},
    {VestrelISD::PAIR_1401_1626, unary<expandSinAndCosLow>, MVT::v2f32, MVT::f32},
    {VestrelISD::PAIR_1402_1627, nullptr, MVT::v2f32, MVT::f32, expandSinAndCos},
    {Intr::Asin, unary<expandAsin>},
    {Intr::Acos, unary<expandAcos>},
    {Intr::Atan, unary<expandAtan>},
    {Intr::Atan2, binary<expandAtan2>},

    {Intr::FlushDenormal, flushSingle},
    {Intr::FlushDenormal, flushHalves, MVT::f16},
    {Intr::FlushDenormal, flushHalves, MVT::v2f16},
    {Intr::Ilogb, unary<expandIlogb>, MVT::i32, MVT::f32},
    {Intr::Logb, unary<expandLogb>},

    {ISD::UDIV, nullptr, MVT::i32, MVT::i32, expandUDiv},
    {ISD::UREM, nullptr, MVT::i32, MVT::i32, expandURem},
    {ISD::SDIV, nullptr, MVT::i32, MVT::i32, expandSDiv},
    {ISD::SREM, nullptr, MVT::i32, MVT::i32, expandSRem},
    {ISD::UDIV, narrowDivision<U16_TO_F32, false>, MVT::i16},
    {ISD::UREM, narrowDivision<U16_TO_F32, true>, MVT::i16},
    {ISD::SDIV, narrowDivision<S16_TO_F32, false>, MVT::i16},
    {ISD::SREM, narrowDivision<S16_TO_F32, true>, MVT::i16},
    {ISD::UDIV, narrowDivision<U8_TO_F32, false>, MVT::i8},
    {ISD::UREM, narrowDivision<U8_TO_F32, true>, MVT::i8},
    {ISD::SDIV, narrowDivision<S8_TO_F32, false>, MVT::i8},
    {ISD::SREM, narrowDivision<S8_TO_F32, true>, MVT::i8},

    {ISD::ROTL,
     [](const SequenceBuilder& B, Sources In) {
       // With the same word as both halves, the bits shifted out of one copy come in from the
       // other: 0x80000001 rotated left by 1 gives 0x00000003.
       return B.emit(LSHIFT_DOUBLE_I32, {In[0], In[0], In[1]});
     },
     MVT::i32},
    {ISD::ROTR,
     [](const SequenceBuilder& B, Sources In) {
       return B.emit(RSHIFT_DOUBLE_I32, {In[0], In[0], In[1]});
     },
     MVT::i32},
    {Intr::BitSelect,
     [](const SequenceBuilder& B, Sources In) {
       // The first two sources change places, while the mask stays last. Passing them in their own
       // order would pick the opposite source for each bit.
       return B.emit(MUX_I32, {In[1], In[0], In[2]}, {Mod::bit});
     },
     MVT::i32},
    {Intr::Permute16, expandPermute16, MVT::v2i16},
};

// Returns the block in which the code after `MI` continues.
MachineBasicBlock* expand(MachineInstr& MI) {
  // Operand 0 is the result, operand 1 the routine number, and the sources follow.
  constexpr unsigned RoutineOperand = 1;
  SmallVector<Source, 3> In(MI.operands_begin() + RoutineOperand + 1, MI.operands_end());
  const Expansion& Row = Expansions[MI.getOperand(RoutineOperand).getImm()];
  // A splitting routine replaces `MI` itself and may move the code after it to another block, as
  // the divisions do through `replaceResult`. Its block is therefore returned at once, without
  // touching `MI` again.
  if (Row.Splitting) return Row.Splitting(MI, In);
  Source Result = Row.Expand(SequenceBuilder(MI), In);

  // The block, the result register and the register info are read first, since `MI` is gone after
  // the erasure.
  MachineBasicBlock* Block = MI.getParent();
  Register Replaced = MI.getOperand(0).getReg();
  MachineRegisterInfo& MRI = MI.getMF()->getRegInfo();
  MI.eraseFromParent();
  // The new register is renamed to the old one, so users of the result need no change. Erasing the
  // pseudo first leaves the old register with a single definition. The routine must return a
  // register, not an immediate.
  MRI.replaceRegWith(Result.Operand.getReg(), Replaced);
  return Block;
}

}  // namespace

// The types must match exactly; nothing is widened or converted. An operation without a row for
// them gives `nullopt`, and otherwise the result is the index that `expand` later reads from the
// pseudo instruction.
std::optional<unsigned> Vestrel::findExpansion(Operation What, MVT Result, MVT Operand) {
  const Expansion* Found = find_if(Expansions, [&](const Expansion& Row) {
    return Row.What == What && Row.Result == Result.SimpleTy && Row.Operand == Operand.SimpleTy;
  });
  return Found == std::end(Expansions) ? std::nullopt : std::optional<unsigned>(Found - Expansions);
}

MachineBasicBlock* VestrelTargetLowering::EmitInstrWithCustomInserter(MachineInstr& MI,
                                                                      MachineBasicBlock* Block) const {
  if (MI.getOpcode() == DIVREM_I64) return expandWideDivision(MI);
  // Whatever is neither of the two opcodes tested here must have the operand layout that `expand`
  // reads, with a routine number in operand 1.
  if (MI.getOpcode() != TEXC_STAGED_WIDE) return expand(MI);
  // Only the opcode changes. The operands stay in place and no block is split, so the code
  // continues in `Block`.
  MI.setDesc(Subtarget.getInstrInfo()->get(TEXC_STAGED));
  return Block;
}

}  // namespace llvm

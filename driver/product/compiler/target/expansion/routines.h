// The routines of the custom inserter. Each writes its instructions through `B` and returns the register of the result.
// They contain no branches, so that the lanes of a warp stay together; only the splitting routines below branch, around
// work that few lanes need.

#pragma once

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/subtarget.h"

namespace llvm::Vestrel {

class SequenceBuilder : public VestrelMIBuilder {
 public:
  using VestrelMIBuilder::VestrelMIBuilder;

  // Whether the GPU has the second-generation table instructions, which flush denormals.
  bool hasTable2() const { return getSubtarget(getFunction()).features().IsaTable2; }
  // Whether even the functions that promise denormals may use them.
  bool allowsFastVariants() const {
    return hasTable2() && getFunction().getTarget().Options.getRawFP32DenormalMode() == DenormalMode::getPositiveZero();
  }

  Source add(Source X, Source Y, Modifiers List = {}) const { return emit(FADD_F32, {X, Y}, List); }
  Source mul(Source X, Source Y, Modifiers List = {}) const { return emit(FMUL_F32, {X, Y}, List); }
  Source fma(Source X, Source Y, Source Z, Modifiers List = {}) const { return emit(FMA_F32, {X, Y, Z}, List); }
  // The same, times 2^N.
  Source addScaled(Source X, Source Y, Source N, Modifiers List = {}) const {
    return emit(FADD_RSCALE_F32, {X, Y, N}, List);
  }
  // X * Y * 2^N: with the reciprocal parts of a divisor, the quotient.
  Source emitScaledProduct(Source X, Source Y, Source N, Modifiers List = {}) const {
    return emit(FMUL_RSCALE_F32, {X, Y, N}, List);
  }
  Source fmaScaled(Source X, Source Y, Source Z, Source N, Modifiers List = {}) const {
    return emit(FMA_RSCALE_F32, {X, Y, Z, N}, List);
  }
  Source ldexp(Source X, Source N, Modifiers List = {}) const { return emit(LDEXP_F32, {X, N}, List); }
  Source mantissa(Source X, Modifiers List = {}) const { return emit(FREXPM_F32, {X}, List); }
  Source exponent(Source X, Modifiers List = {}) const { return emit(FREXPE_F32, {X}, List); }
  Source toFloat(Source X) const { return emit(S32_TO_F32, {X}); }
  // `X` with its modifiers applied, for the instructions that take none.
  Source plain(Source X) const { return emit(FABSNEG_F32, {X}); }

  Source integerAdd(Source X, Source Y) const { return emit(IADD_I32, {X, Y}); }
  Source integerSub(Source X, Source Y) const { return emit(ISUB_I32, {X, Y}); }

  Source copySign(Source Magnitude, Source Sign) const { return emit(MUX_I32, {Sign, Magnitude, SignBit}, {Mod::bit}); }
  Source selectIfNegative(Source Tested, Source IfSo, Source IfNot) const {
    return emit(MUX_I32, {IfSo, IfNot, Tested}, {Mod::neg});
  }
  Source selectIf(Source Left, Mod Test, Source Right, Source IfSo, Source IfNot) const {
    return emit(MUX_I32, {IfNot, IfSo, emit(FCMP_F32, {Left, Right}, {Test})}, {Mod::int_zero});
  }

  static constexpr uint32_t SignBit = 0x8000'0000;
};

using UnaryRoutine = Source(const SequenceBuilder& B, Source X);
using BinaryRoutine = Source(const SequenceBuilder& B, Source X, Source Y);

// roots.cpp. The plain forms take a Newton step; "MaybeFast" ones flush denormals where the GPU has an instruction for
// them; "Estimate" ones have the precision of the tables.
UnaryRoutine expandReciprocal, expandReciprocalMaybeFast, expandReciprocalEstimate;
// 1 / the half in the low 16 bits of a word, as a float.
UnaryRoutine expandReciprocalOfLowHalf;
// X / Y of halves: X times the reciprocal of Y, narrowed into both halves of the result.
BinaryRoutine expandDivideOfHalves;
// X, a half in the low 16 bits of a word, times the float `Reciprocal`, narrowed into both halves of the result.
BinaryRoutine emitHalfProduct;
UnaryRoutine expandRsqrt, expandRsqrtMaybeFast, expandRsqrtEstimate;
UnaryRoutine expandSqrt, expandSqrtMaybeFast, expandSqrtEstimate, expandSqrtExact, expandSqrtOfHalf, expandCbrt;
BinaryRoutine expandDivide, expandDivideEstimate, expandDivideExact;

// exponentials.cpp. "Low" forms have about half precision.
UnaryRoutine expandExp, expandExpMaybeFast, expandExpLow, expandExpCore;
UnaryRoutine expandExp2, expandExp2MaybeFast, expandExp2Low, expandExp10, expandExp10Low;
UnaryRoutine expandSinh, expandCosh, expandTanh;
BinaryRoutine expandExp2OfProduct, expandPow, expandPowr;

// logarithms.cpp
UnaryRoutine expandLog, expandLogMaybeFast, expandLogLow, expandLog1p;
UnaryRoutine expandLog2, expandLog2MaybeFast, expandLog2Low, expandLog10, expandLog10Low;
UnaryRoutine expandAsinh, expandAcosh, expandAtanh;

// The routines that split the block at `MI` take its sources, define its result, and return the block in which the
// code after it continues.
using SplittingRoutine = MachineBasicBlock*(MachineInstr& MI, ArrayRef<Source> In);

// block_splitting.cpp. `Start` holds the code up to and including `MI` and ends at it; `Sides` follow it in order,
// then `Join`, which holds the code after `MI` and the block's successors. One of `Start` and `Join` is the block that
// held `MI` and the other a new block, so a caller holds on to neither by the old block. The caller adds the edges and
// the branches between them.
struct SplitBlocks {
  MachineBasicBlock* Start;
  SmallVector<MachineBasicBlock*, 2> Sides;
  MachineBasicBlock* Join;
};
SplitBlocks splitAround(MachineInstr& MI, unsigned SideCount);
// Two sides, each reached from the start and going on to the join: the first falls through from the start, the second
// takes a branch.
SplitBlocks splitIntoTwoPaths(MachineInstr& MI);
// What a PHI takes where control comes from `From`.
struct IncomingValue {
  Source Value;
  MachineBasicBlock* From;
};
// A PHI at the start of `Join` of a value from each of the two blocks, in registers of `Class`.
Source joinValues(MachineBasicBlock& Join, const IncomingValue& First, const IncomingValue& Second,
                  const TargetRegisterClass& Class = GPRegsRegClass);
// A value that a block carries from one turn of its loop to the next: `Initial` on entry from `From`, then what
// `next` gives, which must be called once, in the loop's own block.
class LoopValue {
 public:
  LoopValue(MachineInstrBuilder Phi, MachineBasicBlock& Loop) : Phi(Phi), Loop(&Loop) {}
  Source current() const { return Phi->getOperand(0).getReg(); }
  void next(Source Value) { Phi.addReg(Value.Operand.getReg()).addMBB(Loop); }

 private:
  MachineInstrBuilder Phi;
  MachineBasicBlock* Loop;
};
LoopValue startLoopValue(MachineBasicBlock& Loop, Source Initial, MachineBasicBlock& From);
// Erases `MI`, whose result becomes `Value`, and returns `Join`.
MachineBasicBlock* replaceResult(MachineInstr& MI, Source Value, MachineBasicBlock* Join);

// trigonometry.cpp. Sine and cosine of any argument split.
UnaryRoutine expandSinLow, expandSinPi, expandCosLow, expandCosPi;
SplittingRoutine expandSin, expandCos;
// Both of one argument, the sine in the low word of a pair and the cosine in the high word.
UnaryRoutine expandSinAndCosLow;
SplittingRoutine expandSinAndCos;
UnaryRoutine expandAsin, expandAcos, expandAtan;
BinaryRoutine expandAtan2;

// division.cpp. The 32-bit forms split.
//
// Up to this magnitude of a 32-bit dividend, its product with the divisor's reciprocal raised by one unit in the last
// place, truncated, is the quotient: the short path of a warp whose dividends are all that small.
constexpr uint32_t SmallWordDividendBound = 5657852;
// The float just above a reciprocal, its bits plus one, so that a product with it is never below the exact quotient.
UnaryRoutine raiseReciprocal;
SplittingRoutine expandUDiv, expandURem, expandSDiv, expandSRem;
// wide_division.cpp. The pseudo instruction that divides register pairs, through doubles or in words.
MachineBasicBlock* expandWideDivision(MachineInstr& MI);
// remainder.cpp. The float remainder loops until every lane of the warp has reduced its dividend.
SplittingRoutine expandRemainder;
// For operands of 8 or 16 bits, which the instruction `ToFloat` converts.
Source expandNarrowDivision(const SequenceBuilder& B, Source X, Source Y, unsigned ToFloat, bool WantsRemainder);

// Constants that several functions share.
constexpr float Ln2 = 0x1.62e43p-1f;
constexpr float Log2E = 0x1.715476p0f;
constexpr float Log2ELow = 0x1.4ae0cp-26f;  // what Log2E lacks
constexpr float OneThird = 0x1.555556p-2f;

}  // namespace llvm::Vestrel

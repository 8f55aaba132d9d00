// The remainder of a float division, as C's fmod: exact, with the sign of x.

#include <limits>

#include "compiler/target/expansion/routines.h"

namespace llvm::Vestrel {
namespace {

// The exponents of the largest float and of the smallest denormal, as FREXPE gives them, differ by this much.
constexpr int32_t WidestExponentGap = 276;

// The special cases: x for an infinite y; no number for a zero y, an infinite x or an operand that is none.
Source applySpecialCases(const SequenceBuilder& B, Source X, Source Y, Source OfFinite) {
  constexpr float NoNumber = std::numeric_limits<float>::quiet_NaN();
  Source OfNonZeroDivisor = B.selectIf(abs(Y), Mod::eq, 0.0f, NoNumber, OfFinite);
  Source OfFiniteDividend = B.selectIf(abs(X), Mod::lt, INFINITY, OfNonZeroDivisor, NoNumber);
  return B.selectIf(abs(Y), Mod::le, INFINITY, OfFiniteDividend, NoNumber);
}

}  // namespace

// |y|, scaled to the exponent of |x|, is halved step by step back to |y| and subtracted from the remainder wherever
// it fits. The remainder stays below twice the scaled divisor, so each subtraction is exact. Lanes that need fewer
// steps than the rest of the warp have r < |y| = s, and their further steps change nothing:
//
//   start:  r = |x|; n = clamp(e(x) - e(y), 0, 276); s = |y| 2^n; count = n + 1
//   loop:   r = r - s unless that is negative; s = max(s / 2, |y|); count = count - 1
//           BRANCH_WARP.any count, loop
//   join:   r with the sign of x, then the special cases
MachineBasicBlock* expandRemainder(MachineInstr& MI, ArrayRef<Source> In) {
  Source X = In[0], Y = In[1];
  SplitBlocks Blocks = splitAround(MI, 1);
  MachineBasicBlock &Start = *Blocks.Start, &Loop = *Blocks.Sides[0], &Join = *Blocks.Join;
  Start.addSuccessor(&Loop);
  Loop.addSuccessor(&Loop);
  Loop.addSuccessor(&Join);

  SequenceBuilder AtStart(MI);
  Source Divisor = AtStart.plain(abs(Y));
  Source Gap = AtStart.integerSub(AtStart.exponent(X), AtStart.exponent(Y));
  Source Steps = AtStart.emit(IMIN_S32, {AtStart.emit(IMAX_S32, {Gap, 0}), WidestExponentGap});
  Source FirstScaled = AtStart.ldexp(Divisor, Steps);
  Source FirstCount = AtStart.integerAdd(Steps, 1);

  LoopValue Remainder = startLoopValue(Loop, AtStart.plain(abs(X)), Start);
  LoopValue Scaled = startLoopValue(Loop, FirstScaled, Start);
  LoopValue Count = startLoopValue(Loop, FirstCount, Start);
  SequenceBuilder InLoop(AtStart, Loop, Loop.end());
  Source Reduced = InLoop.add(Remainder.current(), -Scaled.current());
  Source NextRemainder = InLoop.selectIfNegative(Reduced, Remainder.current(), Reduced);
  Remainder.next(NextRemainder);
  Scaled.next(InLoop.emit(FMAX_F32, {InLoop.mul(Scaled.current(), 0.5f), Divisor}));
  Source Left = InLoop.emit(ISUB_U32, {Count.current(), 1}, {Mod::sat});
  Count.next(Left);
  InLoop.begin(BRANCH_WARP).addSource(Left).finishWithBlock(&Loop, {Mod::any});

  SequenceBuilder AtJoin(AtStart, Join, Join.getFirstNonPHI());
  Source Result = applySpecialCases(AtJoin, X, Y, AtJoin.copySign(NextRemainder, X));
  return replaceResult(MI, Result, &Join);
}

}  // namespace llvm::Vestrel

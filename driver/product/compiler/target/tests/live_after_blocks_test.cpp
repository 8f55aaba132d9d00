// What is live after each block, as the post-RA scheduler finds it while it walks the blocks from the last up: the
// blocks below a loop know it as soon as they are reached, the loop and the blocks above it only from the whole
// function. A value that a block leaves in a register for the blocks below keeps that register either way.

#include <gtest/gtest.h>

#include "compiler/target/tests/kernel_fixture.h"

namespace llvm::Vestrel {
namespace {

// Values made above a loop whose trip count differs between the lanes, read on both sides of a branch below it. The
// loop's recurrence has no closed form that would replace the loop, and each side of the branch is too long to become
// a select. The block below the loop reads its product `%c` at once, from a temporary, and leaves it for the blocks
// below: only what is live after that block keeps `%c` in a register.
constexpr const char* ValuesAroundALoop = R"(
    define i32 @f(i32 %x) {
    entry:
      %a = mul i32 %x, 3
      %b = add i32 %x, 7
      br label %loop
    loop:
      %i = phi i32 [0, %entry], [%next, %loop]
      %s = phi i32 [%b, %entry], [%t, %loop]
      %next = add i32 %i, 1
      %again = icmp ult i32 %next, %x
      %m = mul i32 %s, 5
      %t = xor i32 %m, %i
      br i1 %again, label %loop, label %after
    after:
      %c = mul i32 %t, %a
      %odd = and i32 %c, 1
      %isodd = icmp ne i32 %odd, 0
      br i1 %isodd, label %left, label %right
    left:
      %l1 = mul i32 %c, %a
      %l2 = mul i32 %l1, %c
      %l = add i32 %l2, %a
      br label %join
    right:
      %r1 = mul i32 %c, %b
      %r2 = mul i32 %r1, %c
      %r = sub i32 %r2, %b
      br label %join
    join:
      %j = phi i32 [%l, %left], [%r, %right]
      %k = xor i32 %j, %a
      ret i32 %k
    })";

uint32_t valuesAroundALoop(uint32_t X) {
  const uint32_t A = X * 3, B = X + 7;
  uint32_t Sum = B, Round = 0, T = 0;
  do {
    T = (Sum * 5) ^ Round;
    Sum = T;
    ++Round;
  } while (Round < X);
  const uint32_t C = T * A;
  return ((C & 1) ? C * A * C + A : C * B * C - B) ^ A;
}

TEST(LiveAfterBlocks, ValuesReadBelowALoopKeepTheirRegisters) {
  expectResultsOfOneWarp(ValuesAroundALoop, valuesAroundALoop);
}

}  // namespace
}  // namespace llvm::Vestrel

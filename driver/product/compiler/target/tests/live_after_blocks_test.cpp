// What is live after each block, as the post-RA scheduler finds it while it walks the blocks from the last up: the
// blocks below a loop know it as soon as they are reached, the loop and the blocks above it only from the whole
// function. A value that a block leaves in a register for the blocks below keeps that register either way.

#include <gtest/gtest.h>

#include "compiler/target/tests/kernel_fixture.h"

namespace llvm::Vestrel {
namespace {

// Values made above a loop whose trip count differs between the lanes, read on both sides of a branch below it.
constexpr const char* ValuesAroundALoop = R"(
    define i32 @f(i32 %x) {
    entry:
      %a = mul i32 %x, 3
      %b = add i32 %x, 7
      br label %loop
    loop:
      %i = phi i32 [0, %entry], [%next, %loop]
      %s = phi i32 [%b, %entry], [%t, %loop]
      %t = add i32 %s, %i
      %next = add i32 %i, 1
      %again = icmp ult i32 %next, %x
      br i1 %again, label %loop, label %after
    after:
      %c = mul i32 %t, %a
      %odd = and i32 %x, 1
      %isodd = icmp ne i32 %odd, 0
      br i1 %isodd, label %left, label %right
    left:
      %l = add i32 %c, %a
      br label %join
    right:
      %r = sub i32 %c, %b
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
    T = Sum + Round;
    Sum = T;
    ++Round;
  } while (Round < X);
  const uint32_t C = T * A;
  return ((X & 1) ? C + A : C - B) ^ A;
}

TEST(LiveAfterBlocks, ValuesReadBelowALoopKeepTheirRegisters) {
  expectResultsOfOneWarp(ValuesAroundALoop, valuesAroundALoop);
}

}  // namespace
}  // namespace llvm::Vestrel

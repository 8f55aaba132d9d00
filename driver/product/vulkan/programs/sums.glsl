// Sums of 32-bit counts that saturate at NONE, which is more than any memory holds, for the programs that include
// it after a NONE of all ones.
#ifndef SUMS_GLSL
#define SUMS_GLSL

// The sum, or NONE when it does not fit.
uint saturatingAdd(uint a, uint b) {
  uint carry, sum = uaddCarry(a, b, carry);
  return carry == 0u ? sum : NONE;
}

#endif

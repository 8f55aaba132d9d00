// Booleans, lanes of words, truncated sums and words of tuples, which the combines rewrite before and after
// legalisation, against LLVM's constant folder.

#include <gtest/gtest.h>

#include "compiler/target/tests/kernel_fixture.h"

namespace llvm::Vestrel {
namespace {

// Feeds small LLVM IR functions to the compiler and judges the outcome in two ways:
// checkAgainstFolder must hand back an empty string, and in the later tests the disassembly is
// also searched for instruction names. The first table asks for right values alone. The tables
// after it hold bare bodies, which a test wraps in a function header and a ret before it makes
// both checks on the same text. Neither check replaces the other: a right value can come from slow
// code, and an expected instruction can sit in code that computes a wrong value. Wherever a Kernel
// is built here, it is run before its disassembly is read.
struct Case {
  // Printed when the case fails, so it has to tell the rows apart without the IR at hand.
  const char* Name;
  // A whole module, not just a body: the function is called @f, and a row that calls an intrinsic
  // declares it after the closing brace, as the two clamping rows do.
  const char* Text;
};

const Case Cases[] = {
    {"booleans of halves as numbers", R"(
define <2 x half> @f(<2 x i16> %a) {
  %s = ashr <2 x i16> %a, <i16 15, i16 15>
  %c = trunc <2 x i16> %s to <2 x i1>
  %u = uitofp <2 x i1> %c to <2 x half>
  %v = sitofp <2 x i1> %c to <2 x half>
  %r = fsub <2 x half> %u, %v
  ret <2 x half> %r
})"},
    {"branches on a truncated boolean and on both lanes of an unordered half compare", R"(
define i32 @f(i32 %a, <2 x half> %b, <2 x half> %c, i32 %d) {
entry:
  %m = and i32 %a, 1
  %t = trunc i32 %m to i1
  br i1 %t, label %first, label %second
first:
  %x = add i32 %d, 3
  br label %second
second:
  %y = phi i32 [ %x, %first ], [ %d, %entry ]
  %p = fcmp ult <2 x half> %b, %c
  %l = extractelement <2 x i1> %p, i32 1
  %h = extractelement <2 x i1> %p, i32 0
  %both = and i1 %l, %h
  br i1 %both, label %third, label %end
third:
  %z = mul i32 %y, 5
  br label %end
end:
  %r = phi i32 [ %z, %third ], [ %y, %second ]
  ret i32 %r
})"},
    {"compares of bytes and of halves together", R"(
define i32 @f(i8 %a, i8 %b, i16 %c, i16 %d) {
  %x = icmp ult i8 %a, %b
  %y = icmp slt i16 %c, %d
  %p = and i1 %x, %y
  %r = zext i1 %p to i32
  ret i32 %r
})"},
    {"extensions of lanes of packed vectors", R"(
define i32 @f(<4 x i8> %a, <2 x i16> %b) {
  %x = extractelement <4 x i8> %a, i32 2
  %y = extractelement <4 x i8> %a, i32 3
  %z = extractelement <2 x i16> %b, i32 1
  %p = sext i8 %x to i32
  %q = zext i8 %y to i32
  %r0 = sext i16 %z to i32
  %s = add i32 %p, %q
  %r = mul i32 %s, %r0
  ret i32 %r
})"},
    {"widened halves of a pair", R"(
define <2 x float> @f(<2 x half> %a) {
  %r = fpext <2 x half> %a to <2 x float>
  ret <2 x float> %r
})"},
    {"bytes of a narrow vector gathered in order", R"(
define <4 x i8> @f(<3 x i8> %a) {
  %r = shufflevector <3 x i8> %a, <3 x i8> undef, <4 x i32> <i32 0, i32 1, i32 2, i32 undef>
  ret <4 x i8> %r
})"},
    {"a choice on both lanes of a half compare", R"(
define float @f(<2 x half> %a, <2 x half> %b, float %c, float %d) {
  %x = fcmp olt <2 x half> %a, %b
  %l = extractelement <2 x i1> %x, i32 0
  %h = extractelement <2 x i1> %x, i32 1
  %both = and i1 %l, %h
  %r = select i1 %both, float %c, float %d
  ret float %r
})"},
    {"logic of truncated words", R"(
define i32 @f(i32 %a, i32 %b, i32 %c) {
  %x = trunc i32 %a to i1
  %y = trunc i32 %b to i1
  %z = trunc i32 %c to i1
  %p = and i1 %x, %y
  %q = xor i1 %p, %z
  %r = zext i1 %q to i32
  ret i32 %r
})"},
    {"logic of a half compare and a truncated word", R"(
define i32 @f(half %a, half %b, i32 %c) {
  %x = fcmp olt half %a, %b
  %y = trunc i32 %c to i1
  %p = or i1 %x, %y
  %r = zext i1 %p to i32
  ret i32 %r
})"},
    {"logic with constants", R"(
define i16 @f(i16 %a, i16 %b) {
  %x = trunc i16 %a to i1
  %p = xor i1 %x, true
  %y = trunc i16 %b to i1
  %q = or i1 %y, false
  %s = and i1 %p, %q
  %t = zext i1 %p to i16
  %u = zext i1 %s to i16
  %r = add i16 %t, %u
  ret i16 %r
})"},
    {"logic of truncated pairs with constant pairs", R"(
define <2 x i16> @f(<2 x i16> %a, <2 x i16> %b) {
  %x = trunc <2 x i16> %a to <2 x i1>
  %p = and <2 x i1> %x, <i1 true, i1 false>
  %r = sext <2 x i1> %p to <2 x i16>
  ret <2 x i16> %r
})"},
    {"compares of halves, of 64-bit words and of bytes", R"(
define i32 @f(<2 x half> %a, <2 x half> %b, i64 %c) {
  %x = fcmp ole <2 x half> %a, %b
  %l = extractelement <2 x i1> %x, i32 1
  %w = trunc i64 %c to i32
  %y = icmp ugt i64 %c, 12345678901
  %v = trunc i32 %w to i8
  %z = icmp slt i8 %v, -3
  %p = and i1 %l, %y
  %q = or i1 %p, %z
  %r = zext i1 %q to i32
  ret i32 %r
})"},
    {"lane of a truncated vector", R"(
define i32 @f(<4 x i32> %a, i32 %b) {
  %x = trunc <4 x i32> %a to <4 x i1>
  %l = extractelement <4 x i1> %x, i32 2
  %r = select i1 %l, i32 %b, i32 7
  ret i32 %r
})"},
    {"branch on a truncated word that is 0 or 1, and on one that is not", R"(
define i32 @f(i32 %a, i32 %b) {
entry:
  %m = and i32 %a, 1
  %x = trunc i32 %m to i1
  br i1 %x, label %one, label %other
one:
  %y = trunc i32 %b to i1
  br i1 %y, label %odd, label %other
odd:
  ret i32 3
other:
  ret i32 %b
})"},
    {"branch and select on both lanes of a compare of halves", R"(
define float @f(<2 x half> %a, <2 x half> %b, float %c) {
entry:
  %x = fcmp olt <2 x half> %a, %b
  %l0 = extractelement <2 x i1> %x, i32 0
  %l1 = extractelement <2 x i1> %x, i32 1
  %both = and i1 %l1, %l0
  %s = select i1 %both, float %c, float 2.0
  br i1 %both, label %yes, label %no
yes:
  ret float %s
no:
  %n = fneg float %s
  ret float %n
})"},
    {"select of doubles and of wide values on truncated words", R"(
define i64 @f(i64 %a, i64 %b, i16 %c) {
  %x = trunc i16 %c to i1
  %r = select i1 %x, i64 %a, i64 %b
  ret i64 %r
})"},
    {"splat of a lane of a subvector", R"(
define <4 x i32> @f(<4 x i32> %a, <4 x i32> %b) {
  %v = shufflevector <4 x i32> %a, <4 x i32> %b, <8 x i32> <i32 0, i32 1, i32 2, i32 3, i32 4, i32 5, i32 6, i32 7>
  %h = shufflevector <8 x i32> %v, <8 x i32> undef, <4 x i32> <i32 4, i32 5, i32 6, i32 7>
  %r = shufflevector <4 x i32> %h, <4 x i32> undef, <4 x i32> <i32 2, i32 2, i32 2, i32 2>
  ret <4 x i32> %r
})"},
    {"splat with the vector second", R"(
define <2 x i32> @f(<2 x i32> %a) {
  %r = shufflevector <2 x i32> undef, <2 x i32> %a, <2 x i32> <i32 3, i32 3>
  ret <2 x i32> %r
})"},
    {"booleans to floats", R"(
define <2 x half> @f(<2 x half> %a, <2 x half> %b, i32 %c) {
  %x = fcmp ogt <2 x half> %a, %b
  %u = uitofp <2 x i1> %x to <2 x half>
  %m = and i32 %c, 1
  %y = trunc i32 %m to i1
  %s = sitofp i1 %y to half
  %t = uitofp i1 %y to float
  %h = fptrunc float %t to half
  %w = insertelement <2 x half> %u, half %s, i32 0
  %v = insertelement <2 x half> <half 0.0, half 0.0>, half %h, i32 1
  %r = fadd <2 x half> %w, %v
  ret <2 x half> %r
})"},
    {"signed booleans of a word to a float", R"(
define float @f(i32 %a, i32 %b) {
  %x = icmp slt i32 %a, %b
  %w = sext i1 %x to i32
  %y = trunc i32 %w to i1
  %r = sitofp i1 %y to float
  ret float %r
})"},
    {"narrow sums and products of wide values", R"(
define i32 @f(i64 %a, i64 %b, i32 %c) {
  %s = add i64 %a, %b
  %p = mul i64 %a, %b
  %t = trunc i64 %s to i32
  %u = trunc i64 %p to i16
  %w = zext i16 %u to i32
  %q = add i32 %t, %w
  %r = xor i32 %q, %c
  ret i32 %r
})"},
    {"a sum that is used whole as well", R"(
define i64 @f(i64 %a, i64 %b) {
  %s = add i64 %a, %b
  %t = trunc i64 %s to i32
  %w = zext i32 %t to i64
  %r = xor i64 %w, %s
  ret i64 %r
})"},
    {"words of shifted and extended wide values", R"(
define i32 @f(i64 %a, i32 %b) {
  %h = lshr i64 %a, 32
  %e = zext i32 %b to i64
  %s = add i64 %h, %e
  %t = trunc i64 %s to i32
  %u = trunc i64 %h to i32
  %r = sub i32 %t, %u
  ret i32 %r
})"},
    {"the same float narrowed into both halves, and alone", R"(
define <2 x half> @f(float %a, float %b) {
  %h = fptrunc float %a to half
  %v = insertelement <2 x half> undef, half %h, i32 0
  %w = insertelement <2 x half> %v, half %h, i32 1
  %c = fptrunc float %b to half
  %s = fadd half %h, %c
  %r = insertelement <2 x half> %w, half %s, i32 1
  ret <2 x half> %r
})"},
    {"both halves of a pair widened", R"(
define float @f(<2 x half> %a, <2 x half> %b) {
  %s = fmul <2 x half> %a, %b
  %l = extractelement <2 x half> %s, i32 0
  %h = extractelement <2 x half> %s, i32 1
  %x = fpext half %l to float
  %y = fpext half %h to float
  %r = fsub float %x, %y
  ret float %r
})"},
    {"two pairs of bytes into one word", R"(
define <4 x i8> @f(<2 x i8> %a, <2 x i8> %b) {
  %x = add <2 x i8> %a, %b
  %y = sub <2 x i8> %a, %b
  %r = shufflevector <2 x i8> %x, <2 x i8> %y, <4 x i32> <i32 0, i32 1, i32 2, i32 3>
  ret <4 x i8> %r
})"},
    {"a half of a pair clamped", R"(
define half @f(<2 x half> %a) {
  %l = extractelement <2 x half> %a, i32 1
  %m = call half @llvm.maxnum.f16(half %l, half 0.0)
  %r = call half @llvm.minnum.f16(half %m, half 1.0)
  ret half %r
}
declare half @llvm.maxnum.f16(half, half)
declare half @llvm.minnum.f16(half, half))"},
    {"a pair of halves seen as a float, clamped as halves", R"(
define <2 x half> @f(float %a) {
  %v = bitcast float %a to <2 x half>
  %m = call <2 x half> @llvm.maxnum.v2f16(<2 x half> %v, <2 x half> zeroinitializer)
  %r = call <2 x half> @llvm.minnum.v2f16(<2 x half> %m, <2 x half> <half 1.0, half 1.0>)
  ret <2 x half> %r
}
declare <2 x half> @llvm.maxnum.v2f16(<2 x half>, <2 x half>)
declare <2 x half> @llvm.minnum.v2f16(<2 x half>, <2 x half>))"},
    {"64-bit logic, split into words after the combiner has seen it whole", R"(
define i32 @f(i64 %a, i64 %b, i32 %c) {
  %w = zext i32 %c to i64
  %h = shl i64 %w, 32
  %o = or i64 %a, %h
  %x = xor i64 %o, %b
  %n = xor i64 %x, -1
  %m = and i64 %n, 281470681808895
  %s = lshr i64 %m, 16
  %l = trunc i64 %s to i32
  %t = trunc i64 %m to i32
  %r = add i32 %l, %t
  ret i32 %r
})"},
    {"booleans widened with their sign, to masks of every width", R"(
define i64 @f(i32 %a, i32 %b, i16 %c, i64 %d) {
  %x = icmp slt i32 %a, %b
  %m = sext i1 %x to i32
  %y = trunc i16 %c to i1
  %n = sext i1 %y to i16
  %z = trunc i64 %d to i1
  %w = sext i1 %z to i64
  %s = select i1 %x, i16 0, i16 -1
  %t = xor i16 %n, %s
  %u = zext i16 %t to i32
  %v = add i32 %m, %u
  %e = zext i32 %v to i64
  %r = xor i64 %e, %w
  ret i64 %r
})"},
    {"masks of booleans read as signed numbers of every width", R"(
define i64 @f(i32 %a, i32 %b, i64 %c, i16 %d) {
  %x = icmp sgt i32 %a, %b
  %m = sext i1 %x to i32
  %s = ashr i32 %m, 7
  %n = icmp slt i32 %s, 0
  %e = sext i1 %n to i64
  %l = icmp ult i64 %c, 1000
  %w = sext i1 %l to i64
  %h = lshr i64 %w, 33
  %j = ashr i64 %e, 40
  %k = add i64 %h, %j
  %y = trunc i16 %d to i1
  %q = sext i1 %y to i16
  %t = sext i16 %q to i64
  %u = mul i64 %k, %t
  %v = sext i32 %m to i64
  %z = sub i64 %u, %v
  %r = xor i64 %z, %w
  ret i64 %r
})"},
    {"masks of halves, of bytes and of pairs chosen on one comparison", R"(
define i32 @f(i32 %a, i32 %b, i32 %c) {
  %x = icmp eq i32 %a, %b
  %s = select i1 %x, <2 x i16> <i16 -1, i16 -1>, <2 x i16> zeroinitializer
  %t = bitcast <2 x i16> %s to i32
  %m = sext i1 %x to i32
  %u = trunc i32 %m to i8
  %v = sext i8 %u to i32
  %w = ashr i32 %t, 3
  %y = icmp sle i32 %a, %c
  %z = select i1 %y, i8 -1, i8 0
  %o = sext i8 %z to i32
  %p = and i32 %w, %v
  %q = add i32 %p, %o
  %r = mul i32 %q, %c
  ret i32 %r
})"},
    {"masks of constant and of known booleans", R"(
define i32 @f(i32 %a) {
  %h = shl i32 %a, 31
  %m = ashr i32 %h, 31
  %o = or i32 %a, 1
  %p = shl i32 %o, 31
  %n = ashr i32 %p, 31
  %x = and i32 %m, %n
  %k = and i32 %n, 7
  %r = add i32 %x, %k
  ret i32 %r
})"},
    {"negations of a chain of products and sums, near the constants and far from them", R"(
define float @f(float %a, float %b, float %c) {
  %m = fmul nsz float %a, 1.5
  %s = fadd nsz float %m, 0.25
  %t = fmul nsz float %s, %b
  %u = fadd nsz float %t, -2.0
  %n = fneg nsz float %u
  %v = fsub nsz float %c, %n
  %w = fmul nsz float %n, -3.0
  %x = fneg nsz float %m
  %y = fmul nsz float %x, %c
  %z = fadd nsz float %v, %w
  %r = fsub nsz float %z, %y
  ret float %r
})"},
};

// Looks at results alone, so a combine that stops firing goes unnoticed here as long as the values
// stay right; the tests below pin the shape of the code.
TEST(Combines, AgreeWithTheFolder) {
  // EXPECT rather than ASSERT lets the loop go on after a failure, so one run reports all the rows
  // that disagree. Comparing with "" makes the returned string part of the failure message.
  for (const Case& Each : Cases) EXPECT_EQ(checkAgainstFolder(Each.Text), "") << Each.Name;
}

// One conversion serves both halves and the half alone.
TEST(Combines, OneNarrowingOfAFloatServesItsPair) {
  // %h has three readers: lane 0 of the pair, lane 1 of the pair, and the scalar sum %s. The last
  // insert overwrites lane 0 of %r, so the function returns h + h in lane 0 and h + 1 in lane 1:
  // for %a = 2.0 that is 4.0 and 3.0.
  Kernel Subject(R"(
define <2 x half> @f(float %a) {
  %h = fptrunc float %a to half
  %v = insertelement <2 x half> undef, half %h, i32 0
  %w = insertelement <2 x half> %v, half %h, i32 1
  %s = fadd half %h, %h
  %r = fadd <2 x half> %w, <half 1.0, half 1.0>
  %t = insertelement <2 x half> %r, half %s, i32 0
  ret <2 x half> %t
})");
  // What the run computes is not examined in this test; it is the code that counts.
  Subject.run(Subject.makeRows(1));
  std::string Code = Subject.disassembly();
  // The count must be exactly one. Two would mean that the pair and the lone half were narrowed
  // separately, and none that the conversion took another form, which this test would report as
  // well. The code is printed on failure because the count alone does not show which reader went
  // astray.
  EXPECT_EQ(StringRef(Code).count("V2F32_TO_V2F16"), 1u) << Code;
}

// Takes a complete module, so callers wrap their bodies first. It checks no values; callers pair
// it with checkAgainstFolder on the same text.
std::string disassemble(const std::string& Text) {
  Kernel Subject(Text);
  Subject.run(Subject.makeRows(1));
  // Returned by value, since Subject is destroyed at the end of the call.
  return Subject.disassembly();
}

// The body has to define %r as an i32 and must not return it: the test appends the ret.
struct ProductCase {
  const char* Body;       // of %r from the pairs %a and %b
  unsigned HighProducts;  // of the low words, which only the high word of the whole reads
};
// With 32-bit words, the high word of the product is the high half of a.low * b.low plus the low
// halves of the two cross products. The first row reads bits 0 to 31 and needs no high half. The
// second reads bits 32 to 63 and needs one. The third reads bits 16 to 47, which straddle both
// words, and needs one too: 65536 * 65536 is 2^32, whose low word is 0, so the expected 65536
// comes entirely from the high half.
const ProductCase ProductCases[] = {
    {"%p = mul i64 %a, %b\n%r = trunc i64 %p to i32", 0},
    {"%p = mul i64 %a, %b\n%s = lshr i64 %p, 32\n%r = trunc i64 %s to i32", 1},
    {"%p = mul i64 %a, %b\n%s = lshr i64 %p, 16\n%r = trunc i64 %s to i32", 1},
};

// A product of pairs multiplies word by word, and leaves out the words that nobody reads.
TEST(Combines, AWideProductMultipliesTheWordsThatAreRead) {
  for (const ProductCase& Each : ProductCases) {
    // The std::string at the front is needed: two character pointers cannot be joined with +.
    std::string Text = std::string("define i32 @f(i64 %a, i64 %b) {\n") + Each.Body + "\nret i32 %r\n}\n";
    EXPECT_EQ(checkAgainstFolder(Text), "") << Each.Body;
    std::string Code = disassemble(Text);
    // An exact count catches both a high product that nobody reads and a missing one.
    EXPECT_EQ(StringRef(Code).count("IMUL_HIGH_U32"), Each.HighProducts) << Each.Body << "\n" << Code;
  }
  // Here both words are returned, and the value alone is checked. With both factors at 2^32 - 1
  // the low word is 1 and the high word 0xFFFFFFFE, all of it carried up from the product of the
  // low words.
  EXPECT_EQ(checkAgainstFolder("define i64 @f(i64 %a, i64 %b) {\n%r = mul i64 %a, %b\nret i64 %r\n}\n"), "");
}

// The body defines %r as an i32 from %a alone; the ret is added by the test.
struct LaneCase {
  const char* Body;         // of %r from the word %a
  const char* Instruction;  // that reads the lane where it lies
};

// A lane is a byte or a half that starts at a multiple of its own width. Where a mask follows an
// arithmetic shift, it drops the copied sign bits, so the unsigned read is right: 0x00800000 or
// 0xFF800000 shifted by 16 and masked with 255 gives 0x80 either way. Without a mask, the shift by
// 24 or 16 decides the sign of the read. The last two rows take bits 8 to 23, which cross the
// middle of the word, and bits 8 to 31, which are 24 wide, so a real shift must remain.
const LaneCase LaneCases[] = {
    {"%s = lshr i32 %a, 16\n%r = and i32 %s, 65535", "U16_TO_U32"},
    {"%s = ashr i32 %a, 16\n%r = and i32 %s, 65535", "U16_TO_U32"},
    {"%s = lshr i32 %a, 8\n%r = and i32 %s, 255", "U8_TO_U32"},
    {"%s = ashr i32 %a, 16\n%r = and i32 %s, 255", "U8_TO_U32"},
    {"%s = lshr i32 %a, 24\n%r = and i32 %s, 255", "U8_TO_U32"},
    {"%r = ashr i32 %a, 24", "S8_TO_S32"},
    {"%r = lshr i32 %a, 24", "U8_TO_U32"},
    {"%r = ashr i32 %a, 16", "S16_TO_S32"},
    {"%r = lshr i32 %a, 16", "U16_TO_U32"},
    // Not a lane.
    {"%s = lshr i32 %a, 8\n%r = and i32 %s, 65535", "RSHIFT_I32"},
    {"%r = ashr i32 %a, 8", "ARSHIFT_I32"},
};

TEST(Combines, ShiftedLanesAreReadWhereTheyLie) {
  for (const LaneCase& Each : LaneCases) {
    std::string Text = std::string("define i32 @f(i32 %a) {\n") + Each.Body + "\nret i32 %r\n}\n";
    EXPECT_EQ(checkAgainstFolder(Text), "") << Each.Body;
    std::string Code = disassemble(Text);
    // Tells a lane read from a shift, but not which lane was read; the value check above settles
    // that.
    EXPECT_NE(Code.find(Each.Instruction), std::string::npos) << Each.Body << "\n" << Code;
    // Holds for the rows that keep their shift too: no row may bring in an instruction of this
    // name.
    EXPECT_EQ(Code.find("SWZ_"), std::string::npos) << Each.Body << "\n" << Code;
  }
}

// The body may leave %b unread, but it must define %r as an i32.
struct ComplementCase {
  const char* Body;  // of %r from the words %a and %b
  // Works in both directions: false demands that no complemented source appears at all.
  bool IsComplement;
};

// The complement has to be found through a bitcast of a pair and through 64-bit words that are
// split later. In the fourth row the shift by 32 drops the word that held the 5, and what is left
// is the complement of %a. The fifth row subtracts ~b from ~a, which equals b - a: for a = 3 and b
// = 10 it is -4 - (-11) = 7. The last row flips 31 bits and keeps the top one, so a complement
// would give a wrong sign.
const ComplementCase ComplementCases[] = {
    {"%r = xor i32 %a, -1", true},
    {"%n = xor i32 %b, -1\n%r = and i32 %a, %n", true},
    {"%v = bitcast i32 %a to <2 x i16>\n%n = xor <2 x i16> %v, <i16 -1, i16 -1>\n%r = bitcast <2 x i16> %n to i32",
     true},
    {"%w = zext i32 %a to i64\n%h = shl i64 %w, 32\n%o = or i64 %h, 5\n%n = xor i64 %o, -1\n%s = lshr i64 %n, 32\n"
     "%r = trunc i64 %s to i32",
     true},
    {"%x = zext i32 %a to i64\n%y = zext i32 %b to i64\n%h = shl i64 %y, 32\n%o = or i64 %x, %h\n"
     "%n = xor i64 %o, -1\n%s = lshr i64 %n, 32\n%l = trunc i64 %n to i32\n%t = trunc i64 %s to i32\n"
     "%r = sub i32 %l, %t",
     true},
    // Not every bit.
    {"%r = xor i32 %a, 2147483647", false},
};

// A XOR with all ones becomes a complemented source, so the mask takes no constant.
TEST(Combines, AComplementIsASourceModifier) {
  for (const ComplementCase& Each : ComplementCases) {
    std::string Text = std::string("define i32 @f(i32 %a, i32 %b) {\n") + Each.Body + "\nret i32 %r\n}\n";
    EXPECT_EQ(checkAgainstFolder(Text), "") << Each.Body;
    std::string Code = disassemble(Text);
    // Comparing two booleans covers presence and absence with one check.
    EXPECT_EQ(Code.find(".not") != std::string::npos, Each.IsComplement) << Each.Body << "\n" << Code;
  }
}

// A comparison widened with its sign, or chosen between all ones and 0, is the comparison itself, which gives all ones
// for true: no shift moves its bit to the top.
TEST(Combines, ASignedBooleanOfAComparisonIsItsMask) {
  // The third body inverts twice: if %a equals %b, %x is true, %y is false, and the select takes
  // its second value, -1. So it is the mask of the equality itself, and both the xor and the
  // swapped arms have to be seen through.
  for (const char* Body : {"%x = icmp slt i32 %a, %b\n%r = sext i1 %x to i32",
                           "%x = icmp ult i32 %a, %b\n%r = select i1 %x, i32 -1, i32 0",
                           "%x = icmp eq i32 %a, %b\n%y = xor i1 %x, true\n%r = select i1 %y, i32 0, i32 -1"}) {
    std::string Text = std::string("define i32 @f(i32 %a, i32 %b) {\n") + Body + "\nret i32 %r\n}\n";
    EXPECT_EQ(checkAgainstFolder(Text), "") << Body;
    std::string Code = disassemble(Text);
    // The search covers the whole text, so it shows that the form occurs, while the value check
    // ties it to the right result.
    EXPECT_NE(Code.find(".m1"), std::string::npos) << Body << "\n" << Code;
    // Leaves out the type suffix, so a left shift of another width would fail the test as well.
    EXPECT_EQ(Code.find("LSHIFT"), std::string::npos) << Body << "\n" << Code;
  }
}

}  // namespace
}  // namespace llvm::Vestrel

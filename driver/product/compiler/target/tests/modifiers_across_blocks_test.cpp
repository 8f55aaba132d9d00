// Modifiers made in one block and read in two others, where only the machine passes can fold them, against LLVM's
// constant folder. Some fold and some must stay.

#include <gtest/gtest.h>

#include <regex>

#include "compiler/target/tests/kernel_fixture.h"

namespace llvm::Vestrel {
namespace {

// Turns each pair of IR snippets into one function and compares what it computes with the result
// of constant folding. The first snippet makes %m in the entry block; the second reads it in a
// conditional block and, with its names changed, once more in the block where the paths join. The
// function returns the sum of both readings, so a wrong fold in either of them can change the
// result. The snippets are plain text, and the pieces fit together only through the names of their
// values.
struct Case {
  const char* Name;
  const char* Before;  // makes %m from %a, %b and %c, of type i32
  // This text goes into the function twice, so it may not define a name that Before or the frame
  // around it uses, such as %k, %o, %p or %q, nor two names that differ only by a 2 at the end.
  const char* After;   // makes %r, an i32, from %m and %b
};

// Two examples of the difference between folding and staying. If the high half of %x is 0x8001,
// its sign extension is 0xFFFF8001, whose own high half is 0xFFFF: reading that as the high half
// of %x would be wrong. If the high halves of %x are taken twice, the low byte of the upper copy
// is byte 2 of %x, so the reader can take that byte directly. Likewise a zero-extended byte 0xFF,
// read as a signed half, is 255 and not -1.
const Case Cases[] = {
    {"negated halves, high half widened", "%h = bitcast i32 %a to <2 x half>\n%m = fneg <2 x half> %h",
     "%e = extractelement <2 x half> %m, i32 1\n%w = fpext half %e to float\n%bf = bitcast i32 %b to float\n"
     "%s = fadd float %w, %bf\n%r = bitcast float %s to i32"},
    {"negated single read as halves", "%f = bitcast i32 %a to float\n%m = fneg float %f",
     "%h = bitcast float %m to <2 x half>\n%bh = bitcast i32 %b to <2 x half>\n%s = fadd <2 x half> %h, %bh\n"
     "%r = bitcast <2 x half> %s to i32"},
    {"negated single, low half widened", "%f = bitcast i32 %a to float\n%m = fneg float %f",
     "%h = bitcast float %m to <2 x half>\n%e = extractelement <2 x half> %h, i32 0\n%w = fpext half %e to float\n"
     "%bf = bitcast i32 %b to float\n%s = fadd float %w, %bf\n%r = bitcast float %s to i32"},
    {"absolute single negated", "%f = bitcast i32 %a to float\n%m = call float @llvm.fabs.f32(float %f)",
     "%n = fneg float %m\n%bf = bitcast i32 %b to float\n%s = fmul float %n, %bf\n%r = bitcast float %s to i32"},
    {"negated single, absolute", "%f = bitcast i32 %a to float\n%m = fneg float %f",
     "%n = call float @llvm.fabs.f32(float %m)\n%bf = bitcast i32 %b to float\n%s = fadd float %n, %bf\n"
     "%r = bitcast float %s to i32"},
    {"swapped halves, high half twice",
     "%x = mul i32 %a, %c\n%h = bitcast i32 %x to <2 x half>\n"
     "%m = shufflevector <2 x half> %h, <2 x half> undef, <2 x i32> <i32 1, i32 0>",
     "%y = shufflevector <2 x half> %m, <2 x half> undef, <2 x i32> <i32 1, i32 1>\n%bh = bitcast i32 %b to <2 x "
     "half>\n"
     "%s = fmul <2 x half> %y, %bh\n%r = bitcast <2 x half> %s to i32"},
    {"swapped negated halves, low half widened",
     "%x = mul i32 %a, %c\n%h = bitcast i32 %x to <2 x half>\n%n = fneg <2 x half> %h\n"
     "%m = shufflevector <2 x half> %n, <2 x half> undef, <2 x i32> <i32 1, i32 0>",
     "%e = extractelement <2 x half> %m, i32 0\n%w = fpext half %e to float\n%bf = bitcast i32 %b to float\n"
     "%s = fadd float %w, %bf\n%r = bitcast float %s to i32"},
    {"absolute halves negated",
     "%h = bitcast i32 %a to <2 x half>\n%m = call <2 x half> @llvm.fabs.v2f16(<2 x half> %h)",
     "%n = fneg <2 x half> %m\n%bh = bitcast i32 %b to <2 x half>\n%s = fadd <2 x half> %n, %bh\n"
     "%r = bitcast <2 x half> %s to i32"},
    {"absolute halves, high half widened and negated",
     "%h = bitcast i32 %a to <2 x half>\n%m = call <2 x half> @llvm.fabs.v2f16(<2 x half> %h)",
     "%e = extractelement <2 x half> %m, i32 1\n%w = fpext half %e to float\n%n = fneg float %w\n"
     "%bf = bitcast i32 %b to float\n%s = fadd float %n, %bf\n%r = bitcast float %s to i32"},
    {"widened high half read as halves",
     "%h = bitcast i32 %a to <2 x half>\n%e = extractelement <2 x half> %h, i32 1\n%w = fpext half %e to float\n"
     "%m = bitcast float %w to i32",
     "%v = bitcast i32 %m to <2 x half>\n%bh = bitcast i32 %b to <2 x half>\n%s = fadd <2 x half> %v, %bh\n"
     "%r = bitcast <2 x half> %s to i32"},
    {"zero-extended high half, low half", "%x = mul i32 %a, %c\n%m = lshr i32 %x, 16",
     "%t = trunc i32 %m to i16\n%bh = trunc i32 %b to i16\n%v0 = insertelement <2 x i16> undef, i16 %t, i32 0\n"
     "%v = insertelement <2 x i16> %v0, i16 %bh, i32 1\n%r = bitcast <2 x i16> %v to i32"},
    {"sign-extended high half, high half", "%x = mul i32 %a, %c\n%m = ashr i32 %x, 16",
     "%v = bitcast i32 %m to <2 x i16>\n%e = extractelement <2 x i16> %v, i32 1\n%bh = trunc i32 %b to i16\n"
     "%v0 = insertelement <2 x i16> undef, i16 %e, i32 0\n%w = insertelement <2 x i16> %v0, i16 %bh, i32 1\n"
     "%r = bitcast <2 x i16> %w to i32"},
    {"sign-extended half, low half to float", "%x = mul i32 %a, %c\n%m = ashr i32 %x, 16",
     "%t = trunc i32 %m to i16\n%y = sitofp i16 %t to float\n%r = bitcast float %y to i32"},
    {"zero-extended byte, byte 0 sign-extended", "%x = mul i32 %a, %c\n%s = lshr i32 %x, 16\n%m = and i32 %s, 255",
     "%t = trunc i32 %m to i8\n%y = sext i8 %t to i32\n%r = mul i32 %y, %b"},
    {"sign-extended byte, byte 1 zero-extended", "%x = mul i32 %a, %c\n%m = ashr i32 %x, 24",
     "%t = lshr i32 %m, 8\n%u = trunc i32 %t to i8\n%y = zext i8 %u to i32\n%r = mul i32 %y, %b"},
    {"zero-extended byte, low half sign-extended", "%x = mul i32 %a, %c\n%s = lshr i32 %x, 8\n%m = and i32 %s, 255",
     "%t = trunc i32 %m to i16\n%y = sext i16 %t to i32\n%r = mul i32 %y, %b"},
    {"high integer halves twice, a byte of them",
     "%x = mul i32 %a, %c\n%v = bitcast i32 %x to <2 x i16>\n"
     "%w = shufflevector <2 x i16> %v, <2 x i16> undef, <2 x i32> <i32 1, i32 1>\n%m = bitcast <2 x i16> %w to i32",
     "%t = lshr i32 %m, 16\n%u = trunc i32 %t to i8\n%y = sext i8 %u to i32\n%r = mul i32 %y, %b"},
};

// `Code` again, with names of its own and %c in place of %b.
std::string renamed(const std::string& Code) {
  // The match takes the longest name, so %bf is found as a whole and not as %b with an f behind
  // it. Functions such as @llvm.fabs.f32 start with another sign and are left alone.
  static const std::regex Local(R"(%([a-z][a-z0-9]*))");
  std::string Result;
  size_t Done = 0;
  for (std::sregex_iterator Each(Code.begin(), Code.end(), Local), End; Each != End; ++Each) {
    std::string Name = (*Each)[1];
    Result += Code.substr(Done, Each->position() - Done);
    // A value may be defined only once in a function, so the names made by the snippet get a 2,
    // while %m, %a and %c still mean the values from outside. For example, "%bf = bitcast i32 %b
    // to float" becomes "%bf2 = bitcast i32 %c to float".
    Result += Name == "b" ? "%c" : Name == "m" || Name == "a" || Name == "c" ? "%" + Name : "%" + Name + "2";
    Done = Each->position() + Each->length();
  }
  // The text behind the last name has not been copied yet; if there was no name at all, this is
  // the whole snippet.
  return Result + Code.substr(Done);
}

// %m is read in two blocks, so that it stays where it is made.
std::string program(const Case& Each) {
  // The branch depends on %c alone: below 7, unsigned, the first reading reaches the phi as %r,
  // otherwise %b xor 5 does. The second reading runs on both paths, and its result is %r2 because
  // renaming turns %r into that, so each After has to define %r.
  return std::string(
             "declare float @llvm.fabs.f32(float)\ndeclare <2 x half> @llvm.fabs.v2f16(<2 x half>)\n"
             "define i32 @f(i32 %a, i32 %b, i32 %c) {\nentry:\n") +
         Each.Before + "\n%k = icmp ult i32 %c, 7\nbr i1 %k, label %then, label %else\nthen:\n" + Each.After +
         "\nbr label %end\nelse:\n%o = xor i32 %b, 5\nbr label %end\nend:\n"
         "%p = phi i32 [ %r, %then ], [ %o, %else ]\n" +
         renamed(Each.After) + "\n%q = add i32 %p, %r2\nret i32 %q\n}\n";
}

TEST(ModifiersAcrossBlocks, ComputeWhatTheFolderSays) {
  // An empty text means agreement. Any other answer is reported with the name of the case, and the
  // loop goes on to the next one.
  for (const Case& Each : Cases) EXPECT_EQ(checkAgainstFolder(program(Each)), "") << Each.Name;
}

}  // namespace
}  // namespace llvm::Vestrel

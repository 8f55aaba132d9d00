// The sums of products that are fused before selection, and those left to the combiner, as text in and text out.

#include "compiler/target/selection/fused_multiply_adds.h"

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <optional>

namespace llvm {
namespace {

// Runs short LLVM IR bodies through formFusedMultiplyAdds and compares the printed blocks with
// what should be left afterwards. A table supplies each body, the expected text, extra function
// attributes and the fusion mode. printFunction wraps a body into a whole module, transforms it on
// request and prints its blocks. The expected text takes the same road without the transformation,
// so both sides share the printer's spelling. Vectors do not fit that scalar wrapper and get a
// test of their own, which looks at the returned flag instead of the text.
struct Case {
  // Only labels a failed comparison; no row is looked up by it.
  const char* Name;
  // Has to define `%s` as a float and end with a newline, because the return is appended straight
  // after it. It may open further blocks, as ProductOfAnotherBlock does; the return then lands in
  // the last one.
  const char* Body;      // of `@f(float %a, float %b, float %c)`, which returns `%s`
  // Value names and instruction order count in the comparison: a fused call has to carry the name
  // of the sum that it replaces, and a product that nothing reads any more has to be gone.
  const char* Expected;  // the body after fusion; null when it stays as it is
  // Goes between the parameter list and the opening brace of the tested function only. The
  // expected side is printed without it, which makes no difference by itself because function
  // attributes are not part of the printed blocks.
  const char* Attributes = "";
  // Rows are filled by position, so one that wants another mode has to give Attributes as well.
  FPOpFusion::FPOpFusionMode Fusion = FPOpFusion::Standard;
};

// The blocks of `@f` with `Body` as LLVM prints them, after the fusion when `Fusion` is given.
std::string printFunction(StringRef Body, StringRef Attributes, std::optional<FPOpFusion::FPOpFusionMode> Fusion) {
  // The declaration of the intrinsic lets expected bodies that call it parse; it is harmless to
  // bodies that do not. For the row UnsafeArithmetic the header ends in `float %c)
  // "unsafe-fp-math"="true" {`. The concatenation is a Twine, which only refers to its pieces, so
  // it is turned into a string within the same expression, before the temporaries die.
  std::string Text = ("declare float @llvm.fma.f32(float, float, float)\n"
                      "define float @f(float %a, float %b, float %c) " +
                      Attributes + " {\nentry:\n" + Body + "  ret float %s\n}\n")
                         .str();
  // Declared before the module because the module's types and constants live in it: locals are
  // destroyed in reverse order, so the context goes last.
  LLVMContext Context;
  SMDiagnostic Diagnostic;
  std::unique_ptr<Module> M = parseAssemblyString(Text, Diagnostic, Context);
  if (!M) return "cannot parse: " + Diagnostic.getMessage().str();
  Function& F = *M->getFunction("f");
  // Without a mode the text is merely parsed and printed again, which evens out spacing and the
  // spelling of constants. That is how the expected side is made.
  if (Fusion) formFusedMultiplyAdds(F, *Fusion);
  std::string Printed;
  raw_string_ostream Out(Printed);
  // Printing block by block leaves out the function header and the declaration of the intrinsic,
  // so neither can make the two sides differ.
  for (const BasicBlock& Block : F) Block.print(Out);
  // str() flushes the stream into Printed before the result is copied out.
  return Out.str();
}

// Many rows come in pairs that differ in one condition, such as ProductByTwo against
// ProductByMinusTwo, so a changed rule shows up as one side of a pair failing. In
// FirstProductReadTwice, `%p` is read by `%t` and `%s` and has to survive, so `%q`, which has one
// reader, is fused instead and `%p` becomes the addend. Decimal constants have to be exact in
// float, as 0.5 and 3.0 are, or LLVM's parser rejects the body.
const Case Cases[] = {
    {"ProductThenAddend", "  %p = fmul nsz contract float %a, %b\n  %s = fadd nsz contract float %p, %c\n",
     "  %s = call nsz contract float @llvm.fma.f32(float %a, float %b, float %c)\n"},
    {"AddendThenProduct", "  %p = fmul contract float %a, %b\n  %s = fadd contract float %c, %p\n",
     "  %s = call contract float @llvm.fma.f32(float %a, float %b, float %c)\n"},
    // The DAG puts a lone constant second.
    {"ConstantFactorFirst", "  %p = fmul contract float 5.000000e-01, %a\n  %s = fadd contract float %p, %c\n",
     "  %s = call contract float @llvm.fma.f32(float %a, float 5.000000e-01, float %c)\n"},
    {"ConstantAddend", "  %p = fmul contract float %a, %b\n  %s = fadd contract float 1.000000e+00, %p\n",
     "  %s = call contract float @llvm.fma.f32(float %a, float %b, float 1.000000e+00)\n"},
    // Of two products the first operand is fused, and the second is its addend.
    {"TwoProducts",
     "  %p = fmul contract float %a, %b\n  %q = fmul contract float %b, %c\n  %s = fadd contract float %p, %q\n",
     "  %q = fmul contract float %b, %c\n  %s = call contract float @llvm.fma.f32(float %a, float %b, float %q)\n"},
    {"FirstProductReadTwice",
     "  %p = fmul contract float %a, %b\n  %q = fmul contract float %b, %c\n  %t = fadd contract float %p, %q\n"
     "  %s = fadd contract float %t, %p\n",
     "  %p = fmul contract float %a, %b\n  %t = call contract float @llvm.fma.f32(float %b, float %c, float %p)\n"
     "  %s = fadd contract float %t, %p\n"},
    {"SumWithoutContraction", "  %p = fmul contract float %a, %b\n  %s = fadd float %p, %c\n", nullptr},
    {"ProductWithoutContraction", "  %p = fmul float %a, %b\n  %s = fadd contract float %p, %c\n", nullptr},
    // The combiner looks at the later sum first, while the product that it fuses still reads the earlier sum.
    {"ProductOfEarlierSum",
     "  %p = fmul contract float %a, %b\n  %t = fadd contract float %p, %c\n  %m = fmul contract float %t, %b\n"
     "  %q = fmul contract float %c, 3.000000e+00\n  %s = fadd contract float %m, %q\n",
     "  %t = call contract float @llvm.fma.f32(float %a, float %b, float %c)\n"
     "  %q = fmul contract float %c, 3.000000e+00\n"
     "  %s = call contract float @llvm.fma.f32(float %t, float %b, float %q)\n"},
    {"ProductReadTwice",
     "  %p = fmul contract float %a, %b\n  %t = fadd contract float %p, %c\n  %s = fadd contract float %t, %p\n",
     nullptr},
    // The DAG makes one node of the two products, read by both sums.
    {"EqualProducts",
     "  %p = fmul contract float %a, %b\n  %q = fmul contract float %a, %b\n  %t = fadd contract float %p, %c\n"
     "  %u = fadd contract float %q, %c\n  %s = fadd float %t, %u\n",
     nullptr},
    {"ProductOfAnotherBlock",
     "  %p = fmul contract float %a, %b\n  br label %next\nnext:\n  %s = fadd contract float %p, %c\n", nullptr},
    {"ZeroAddend", "  %p = fmul nsz contract float %a, %b\n  %s = fadd nsz contract float %p, 0.000000e+00\n", nullptr},
    {"ProductByOne", "  %p = fmul contract float %a, 1.000000e+00\n  %s = fadd contract float %p, %c\n", nullptr},
    {"ProductByMinusTwo", "  %p = fmul contract float %a, -2.000000e+00\n  %s = fadd contract float %p, %c\n", nullptr},
    {"ProductByTwo", "  %p = fmul contract float %a, 2.000000e+00\n  %s = fadd contract float %p, %c\n",
     "  %s = call contract float @llvm.fma.f32(float %a, float 2.000000e+00, float %c)\n"},
    {"UndefAddend", "  %p = fmul contract float %a, %b\n  %s = fadd contract float %p, undef\n", nullptr},
    // The combiner would rather make the sum a difference.
    {"NegatedAddend", "  %n = fneg float %c\n  %p = fmul contract float %a, %b\n  %s = fadd contract float %p, %n\n",
     nullptr},
    {"ProductOfNegation",
     "  %n = fneg float %a\n  %p = fmul contract float %n, %b\n  %s = fadd contract float %p, %c\n", nullptr},
    {"AddendOfProductOfNegation",
     "  %n = fneg float %a\n  %m = fmul float %n, %b\n  %p = fmul contract float %c, %b\n"
     "  %s = fadd contract float %p, %m\n",
     nullptr},
    {"NegationTwoOperationsDown",
     "  %n = fneg float %a\n  %m = fmul float %n, %b\n  %d = fmul float %m, %b\n  %p = fmul contract float %d, %b\n"
     "  %s = fadd contract float %p, %c\n",
     "  %n = fneg float %a\n  %m = fmul float %n, %b\n  %d = fmul float %m, %b\n"
     "  %s = call contract float @llvm.fma.f32(float %d, float %b, float %c)\n"},
    {"AddendDifferenceFromZero",
     "  %z = fsub float 0.000000e+00, %c\n  %p = fmul contract float %a, %b\n  %s = fadd contract float %p, %z\n",
     nullptr},
    {"AddendDifference",
     "  %z = fsub float %b, %c\n  %p = fmul contract float %a, %b\n  %s = fadd contract float %p, %z\n",
     "  %z = fsub float %b, %c\n  %s = call contract float @llvm.fma.f32(float %a, float %b, float %z)\n"},
    // A reader might ask for the negation of a sum that ignores the sign of zero.
    {"NegatedSum",
     "  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, %c\n  %s = fneg float %t\n", nullptr},
    {"NegatedSumKeepingSignedZeros",
     "  %p = fmul contract float %a, %b\n  %t = fadd contract float %p, %c\n  %s = fneg float %t\n",
     "  %t = call contract float @llvm.fma.f32(float %a, float %b, float %c)\n  %s = fneg float %t\n"},
    {"SumNegatedThroughSignedZerosAttribute",
     "  %p = fmul contract float %a, %b\n  %t = fadd contract float %p, %c\n  %s = fneg float %t\n", nullptr,
     "\"no-signed-zeros-fp-math\"=\"true\""},
    {"SumSubtracted",
     "  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, %c\n  %s = fsub nsz float %a, %t\n",
     nullptr},
    {"SumTimesNegation",
     "  %n = fneg float %c\n  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, %b\n"
     "  %s = fmul nsz float %t, %n\n",
     nullptr},
    {"SumTimesOpaqueValue",
     "  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, %b\n  %s = fmul nsz float %t, %c\n",
     "  %t = call nsz contract float @llvm.fma.f32(float %a, float %b, float %b)\n  %s = fmul nsz float %t, %c\n"},
    {"ConstantAddendOfSumInProduct",
     "  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, 5.000000e-01\n"
     "  %s = fmul nsz float %t, %c\n",
     nullptr},
    // The search negates a constant that one node reads, or whose negation a node reads; no other.
    {"ConstantAddendReadAgain",
     "  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, 5.000000e-01\n"
     "  %u = fadd nsz float %c, 5.000000e-01\n  %s = fmul nsz float %t, %u\n",
     "  %t = call nsz contract float @llvm.fma.f32(float %a, float %b, float 5.000000e-01)\n"
     "  %u = fadd nsz float %c, 5.000000e-01\n  %s = fmul nsz float %t, %u\n"},
    {"ConstantAddendReadAgainBesideItsNegation",
     "  %n = fmul float %c, -5.000000e-01\n  %p = fmul nsz contract float %a, %b\n"
     "  %t = fadd nsz contract float %p, 5.000000e-01\n  %u = fadd nsz float %n, 5.000000e-01\n"
     "  %s = fmul nsz float %t, %u\n",
     nullptr},
    {"ConstantAddendReadAgainBesideNegation",
     "  %n = fneg float %c\n  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, 5.000000e-01\n"
     "  %u = fadd nsz float %c, 5.000000e-01\n  %v = fmul nsz float %t, %u\n  %s = fmul float %v, %n\n",
     nullptr},
    {"ConstantAddendReadAgainBesideDifference",
     "  %d = fsub float %c, %b\n  %p = fmul nsz contract float %a, %b\n"
     "  %t = fadd nsz contract float %p, 5.000000e-01\n  %u = fadd nsz float %d, 5.000000e-01\n"
     "  %s = fmul nsz float %t, %u\n",
     nullptr},
    // Readers that the combiner drops before it looks at the sum: one that nothing reads, one that it may
    // reassociate, one that it folds into a selection of constants, a product by two that it makes a sum.
    {"ConstantAddendReadAgainByUnreadSum",
     "  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, 5.000000e-01\n"
     "  %u = fadd nsz float %c, 5.000000e-01\n  %s = fmul nsz float %t, %c\n",
     nullptr},
    {"ConstantAddendReadAgainByReassociableSum",
     "  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, 5.000000e-01\n"
     "  %u = fadd reassoc nsz float %c, 5.000000e-01\n  %s = fmul nsz float %t, %u\n",
     nullptr},
    {"ConstantAddendReadAgainBySumOfSelection",
     "  %k = fcmp olt float %a, %c\n  %l = select i1 %k, float %a, float %c\n"
     "  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, 5.000000e-01\n"
     "  %u = fadd nsz float %l, 5.000000e-01\n  %s = fmul nsz float %t, %u\n",
     nullptr},
    {"ConstantAddendReadAgainByProductByTwo",
     "  %p = fmul nsz contract float %a, %b\n  %t = fadd nsz contract float %p, 2.000000e+00\n"
     "  %u = fmul nsz float %c, 2.000000e+00\n  %s = fmul nsz float %t, %u\n",
     nullptr},
    {"UnsafeArithmetic", "  %p = fmul contract float %a, %b\n  %s = fadd contract float %p, %c\n", nullptr,
     "\"unsafe-fp-math\"=\"true\""},
    {"FusingEverything", "  %p = fmul contract float %a, %b\n  %s = fadd contract float %p, %c\n", nullptr, "",
     FPOpFusion::Fast},
};

// Each row builds two modules in contexts of their own, one transformed and one not, so nothing
// carries over from one row to the next.
TEST(FusedMultiplyAdds, FusesWhereTheCombinerWouldAndLeavesTheRest) {
  for (const Case& Subject : Cases) {
    // A null Expected falls back to Body, which turns the comparison into a check that the pass
    // left the function untouched. The attributes are dropped and no mode is passed, so
    // formFusedMultiplyAdds does not run on this side.
    std::string Expected = printFunction(Subject.Expected ? Subject.Expected : Subject.Body, "", std::nullopt);
    // A mismatch does not end the loop, so one run reports every failing row by its name.
    EXPECT_EQ(printFunction(Subject.Body, Subject.Attributes, Subject.Fusion), Expected) << Subject.Name;
  }
}

// The body has the shape of a row that is fused for scalar floats: both operations allow
// contraction and the product has one reader in its own block. With the flags and the shape right,
// the type is what has to keep the pass away.
TEST(FusedMultiplyAdds, LeavesSumsOfVectorsToTheCombiner) {
  LLVMContext Context;
  SMDiagnostic Diagnostic;
  // Parsed here directly because printFunction fixes the parameters and the result to float.
  std::unique_ptr<Module> M = parseAssemblyString(
      "define <2 x half> @f(<2 x half> %a, <2 x half> %b, <2 x half> %c) {\n"
      "  %p = fmul contract <2 x half> %a, %b\n  %s = fadd contract <2 x half> %p, %c\n  ret <2 x half> %s\n}\n",
      Diagnostic, Context);
  // Stops the test on a parse error, as the next line dereferences the module.
  ASSERT_TRUE(M) << Diagnostic.getMessage().str();
  // The pass has to report that it formed nothing; the text is not compared.
  EXPECT_FALSE(formFusedMultiplyAdds(*M->getFunction("f"), FPOpFusion::Standard));
}

}  // namespace
}  // namespace llvm

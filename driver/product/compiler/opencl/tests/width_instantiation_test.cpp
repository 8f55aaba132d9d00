// The copies of the library's generic functions for the widths that calls need.

#include "compiler/opencl/width_instantiation.h"

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

namespace quor {
namespace {

// Checks the width copies on small IR texts. The name functions get plain strings, while the
// fixture parses a module to serve as the library, has a copy made in it and searches the copy's
// printed body. A copy is asked for by a name that the library already declares, or through a
// program module whose calls decide the widths. Two tests also run LLVM's verifier over the
// library, which finds types that don't agree.
struct WidthCase {
  const char* name;
  uint32_t width;
  const char* generic;
};

TEST(WidthOfName, IsTheOneWidthOfItsVectors) {
  // The name with Dv4_ and Dv8_ has two widths and gives 0, while rootn names 16 twice and still
  // has one width. The name at width 5 is its own generic form, and sinf has no vector in its
  // name.
  const WidthCase cases[] = {
      {"_Z3sinDv3_f", 3, "_Z3sinDv5_f"},
      {"_Z5fractDv3_fPU3AS1S_", 3, "_Z5fractDv5_fPU3AS1S_"},
      {"_Z5rootnDv16_fDv16_i", 16, "_Z5rootnDv5_fDv5_i"},
      {"_Z3maxDv4_iDv8_i", 0, ""},
      {"_Z3sinDv5_f", 5, "_Z3sinDv5_f"},
      {"_Z3sinf", 0, ""},
  };
  for (const WidthCase& row : cases) {
    std::string generic;
    EXPECT_EQ(clcc_vector_width_of_name(row.name, generic), row.width) << row.name;
    // A result of 0 leaves the output string as it was, so there is no generic name to compare.
    if (row.width) {
      EXPECT_EQ(generic, row.generic) << row.name;
    }
  }
  EXPECT_EQ(clcc_name_at_width("llvm.vestrel.1627.v5f32", 16), "llvm.vestrel.1627.v16f32");
  EXPECT_EQ(clcc_name_at_width("_Z5rootnDv5_fDv5_i", 2), "_Z5rootnDv2_fDv2_i");
}

class WidthInstantiationTest : public testing::Test {
 protected:
  // A second call replaces the module, and references to the former one and its functions then
  // dangle.
  llvm::Module& parse(const char* text) {
    llvm::SMDiagnostic problem;
    library = llvm::parseAssemblyString(text, problem, context);
    EXPECT_TRUE(library) << problem.getMessage().str();
    return *library;
  }
  std::string text(const llvm::Function& function) {
    std::string printed;
    llvm::raw_string_ostream stream(printed);
    function.print(stream);
    return stream.str();
  }

  // Declared ahead of the module so that it is destroyed after it: members go in reverse order,
  // and a module must not outlive its context.
  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> library;
};

// The 3-wide tan is declared because a copy is cloned into an existing function; the 3-wide sin is
// absent, so that making tan has to create it. The body of tan has a case for each rule: calls, a
// splat of 0.5, a zero vector, a 4-wide constant that must stay, and an array of 5.
constexpr const char* kGenerics = R"(
declare <5 x float> @llvm.vestrel.1627.v5f32(<5 x float>) readnone
define <5 x float> @_Z3sinDv5_f(<5 x float> %x) {
  %r = call <5 x float> @llvm.vestrel.1627.v5f32(<5 x float> %x)
  ret <5 x float> %r
}
define <5 x float> @_Z3tanDv5_f(<5 x float> %x) {
  %s = call <5 x float> @_Z3sinDv5_f(<5 x float> %x)
  %t = call <5 x float> @_Z3sinDv5_f(<5 x float> %s)
  %h = fmul <5 x float> %t, <float 0.5, float 0.5, float 0.5, float 0.5, float 0.5>
  %k = fadd <5 x float> %h, zeroinitializer
  %four = fadd <4 x float> zeroinitializer, <float 1.0, float 2.0, float 3.0, float 4.0>
  %slots = alloca [5 x float]
  ret <5 x float> %k
}
declare <3 x float> @_Z3tanDv3_f(<3 x float>)
)";

// A generic that calls another generic brings that one's copy too; splats and arrays follow the width, vectors of
// other widths stay.
TEST_F(WidthInstantiationTest, CopiesAGenericWithWhatItCalls) {
  llvm::Module& module = parse(kGenerics);
  llvm::Function* tan3 = clcc_builtin_linker_instantiate("_Z3tanDv3_f", module);
  ASSERT_TRUE(tan3);
  EXPECT_EQ(tan3->getLinkage(), llvm::GlobalValue::LinkOnceODRLinkage);
  const llvm::Function* sin3 = module.getFunction("_Z3sinDv3_f");
  ASSERT_TRUE(sin3);
  EXPECT_FALSE(sin3->isDeclaration());
  // The intrinsic has to exist at width 3 as a declaration and gets no body.
  EXPECT_TRUE(module.getFunction("llvm.vestrel.1627.v3f32"));
  std::string body = text(*tan3);
  EXPECT_NE(body.find("fmul <3 x float> %t, <float 5.000000e-01, float 5.000000e-01, float 5.000000e-01>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("fadd <3 x float> %h, zeroinitializer"), std::string::npos) << body;
  EXPECT_NE(body.find("fadd <4 x float> zeroinitializer, <float 1.0"), std::string::npos) << body;
  EXPECT_NE(body.find("alloca [3 x float]"), std::string::npos) << body;
  // Once it has a body, the function is returned as it is and not cloned again.
  EXPECT_EQ(clcc_builtin_linker_instantiate("_Z3tanDv3_f", module), tan3);
}

// A call that the library serves by no generic keeps its declaration.
TEST_F(WidthInstantiationTest, LeavesWhatHasNoGenericForm) {
  llvm::Module& module = parse(R"(
declare <3 x float> @_Z3cosDv3_f(<3 x float>)
define void @k(<3 x float> %x) {
  %c = call <3 x float> @_Z3cosDv3_f(<3 x float> %x)
  ret void
}
)");
  EXPECT_EQ(clcc_builtin_linker_instantiate("_Z3cosDv3_f", module), nullptr);
  EXPECT_TRUE(module.getFunction("_Z3cosDv3_f")->isDeclaration());
}

// The program's calls get their widths made in the library, which then verifies.
TEST_F(WidthInstantiationTest, MakesTheWidthsThatAProgramCalls) {
  llvm::Module& module = parse(kGenerics);
  llvm::SMDiagnostic problem;
  // Parsed in the library's context, since types are carried from one module to the other and
  // types of two contexts never match.
  std::unique_ptr<llvm::Module> program = llvm::parseAssemblyString(R"(
declare <16 x float> @_Z3sinDv16_f(<16 x float>)
define <16 x float> @k(<16 x float> %x) {
  %s = call <16 x float> @_Z3sinDv16_f(<16 x float> %x)
  ret <16 x float> %s
}
)",
                                                                    problem, context);
  ASSERT_TRUE(program);
  clcc_instantiate_called_widths(*program, module);
  const llvm::Function* sin16 = module.getFunction("_Z3sinDv16_f");
  ASSERT_TRUE(sin16);
  EXPECT_FALSE(sin16->isDeclaration());
  std::string problems;
  llvm::raw_string_ostream stream(problems);
  // verifyModule returns true for a broken module and writes the reasons to the stream.
  EXPECT_FALSE(llvm::verifyModule(module, &stream)) << stream.str();
}

// A scalar splat to the generic width becomes one of the copy's width.
TEST_F(WidthInstantiationTest, SplatsOfScalarsFollowTheWidth) {
  // The splat of %s is no constant, so it has no ready counterpart: the insert and the shuffle are
  // cloned with 3-wide types, and the mask of five zeros is replaced by one of three afterwards.
  llvm::Module& module = parse(R"(
define <5 x float> @_Z5scaleDv5_ff(<5 x float> %x, float %s) {
  %lane = insertelement <5 x float> poison, float %s, i64 0
  %all = shufflevector <5 x float> %lane, <5 x float> poison, <5 x i32> zeroinitializer
  %r = fmul <5 x float> %x, %all
  ret <5 x float> %r
}
declare <3 x float> @_Z5scaleDv3_ff(<3 x float>, float)
)");
  llvm::Function* scale3 = clcc_builtin_linker_instantiate("_Z5scaleDv3_ff", module);
  ASSERT_TRUE(scale3);
  std::string body = text(*scale3);
  EXPECT_NE(body.find("shufflevector <3 x float> %lane, <3 x float> poison, <3 x i32> zeroinitializer"),
            std::string::npos)
      << body;
  std::string problems;
  llvm::raw_string_ostream stream(problems);
  EXPECT_FALSE(llvm::verifyModule(module, &stream)) << stream.str();
}

}  // namespace
}  // namespace quor

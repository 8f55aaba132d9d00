#include <gmock/gmock.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>

#include "compiler/opencl/builtin_library.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/library/library_closure.h"
#include "compiler/opencl/library/library_lowering.h"

namespace quor {
namespace {

using testing::HasSubstr;
using testing::Not;

class LibraryBuildTest : public testing::Test {
 protected:
  // A second call replaces and destroys the fixture's module, so a reference from an earlier call
  // must not be used after it.
  llvm::Module& parse(const std::string& text) {
    llvm::SMDiagnostic problem;
    module = llvm::parseAssemblyString(text, problem, context);
    EXPECT_TRUE(module) << problem.getMessage().str();
    return *module;
  }

  // Declared before `module` and so destroyed after it, since an LLVM module must not outlive its
  // context.
  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> module;
};

// One module and the verdict expected on it. `line` is sought in the report as a substring, so it
// may stop partway through a symbol.
struct ClosureCase {
  const char* declaration;
  const char* line;
  bool closed;
};

class LibraryClosureTest : public LibraryBuildTest, public testing::WithParamInterface<ClosureCase> {};

TEST_P(LibraryClosureTest, LeavesOnlyWhatTheLinkProvides) {
  const ClosureCase& row = GetParam();
  clcc_library_closure closure = clcc_check_library_closure(parse(row.declaration));
  EXPECT_EQ(closure.closed, row.closed) << closure.report;
  EXPECT_THAT(closure.report, HasSubstr(row.line));
}

// Accepted symbols are reported too, after two spaces instead of `unknown:`, so each row can check
// its text. A familiar prefix is not enough: __vesl_global_size is accepted, __vesl_table is not.
// The same switch fails as a declaration and passes with an initializer.
INSTANTIATE_TEST_SUITE_P(
    Declarations, LibraryClosureTest,
    testing::Values(
        ClosureCase{"declare float @_Z7missingf(float)", "unknown: function _Z7missingf", false},
        ClosureCase{"declare i32 @_Z3anyDv4_i(<4 x i32>)", "  function _Z3anyDv4_i", true},
        ClosureCase{"declare i32 @_Z22sub_group_reduce_max_ii(i32)", "  function _Z22sub", true},
        ClosureCase{"declare i32 @__vestrel_wmask(i32)", "  function __vestrel_wmask", true},
        ClosureCase{"declare i32 @__gpu_convert_image_to_index(i32)", "  function __gpu_convert", true},
        ClosureCase{"@__vesl_global_size = external addrspace(1) constant [4 x i64]", "  global __vesl_global_size",
                    true},
        ClosureCase{"@__vesl_table = external addrspace(1) constant i32", "unknown: global __vesl_table", false},
        ClosureCase{"@__vesl_needs_offset = external addrspace(2) constant i32", "unknown: global __vesl_needs_offset",
                    false},
        ClosureCase{"@__vesl_needs_offset = addrspace(2) constant i32 1", "  global __vesl_needs_offset", true}));

TEST_F(LibraryBuildTest, StandInsBecomeTheIntrinsicsTheyName) {
  llvm::Module& library = parse(R"(
declare i32 @llvm.vestrel.1464(i32) convergent
define i32 @f() {
  %id = call i32 @llvm.vestrel.1464(i32 1) convergent
  ret i32 %id
}
)");
  std::string problems;
  ASSERT_TRUE(clcc_lower_library(library, problems)) << problems;
  const llvm::Function* intrinsic = library.getFunction("llvm.vestrel.1464");
  ASSERT_TRUE(intrinsic);
  EXPECT_TRUE(intrinsic->doesNotAccessMemory());
  EXPECT_FALSE(intrinsic->isConvergent());
  // The call in f is the one user of the declaration, so this reaches it from the intrinsic and
  // shows that f still makes the call.
  auto* call = llvm::cast<llvm::CallInst>(intrinsic->user_back());
  EXPECT_FALSE(call->isConvergent());
  EXPECT_EQ(call->getFunction(), library.getFunction("f"));
}

// Both problems sit in one module and both messages are expected, so the lowering has to go on
// after the first.
TEST_F(LibraryBuildTest, RefusesStandInsThatNameNoIntrinsicOrDisagreeWithIt) {
  llvm::Module& library = parse(R"(
declare i32 @llvm.vestrel.1(i32)
declare i64 @llvm.vestrel.1480(i32)
define i64 @f() {
  %a = call i32 @llvm.vestrel.1(i32 0)
  %b = call i64 @llvm.vestrel.1480(i32 0)
  ret i64 %b
}
)");
  std::string problems;
  EXPECT_FALSE(clcc_lower_library(library, problems));
  EXPECT_THAT(problems, HasSubstr("'llvm.vestrel.1' names no intrinsic"));
  EXPECT_THAT(problems, HasSubstr("'llvm.vestrel.1480' is declared with another signature than its intrinsic"));
}

// The closure cases above refuse this declaration as unknown. Lowering gives it the value 1 and
// the check then passes, so a library has to be lowered before its closure is checked.
TEST_F(LibraryBuildTest, DefinesTheOffsetSwitchThatTheSourcesOnlyDeclare) {
  llvm::Module& library = parse("@__vesl_needs_offset = external addrspace(2) constant i32");
  std::string problems;
  ASSERT_TRUE(clcc_lower_library(library, problems)) << problems;
  const llvm::GlobalVariable* needs_offset = library.getGlobalVariable("__vesl_needs_offset");
  ASSERT_TRUE(needs_offset->hasInitializer());
  EXPECT_TRUE(needs_offset->getInitializer()->isOneValue());
  EXPECT_TRUE(clcc_check_library_closure(library).closed);
}

// A context reads the library once, for all its jobs; another context reads its own.
TEST_F(LibraryBuildTest, EachContextReadsTheLibraryOnce) {
  llvm::LLVMContext other;  // Outlives the modules of the caches.
  clcc_builtin_module_cache first, second;
  llvm::Module* library = clcc_get_builtin_module(first, context, kDeviceLibraryKey);
  ASSERT_TRUE(library);
  // The same pointer shows that the second request did not read the library again.
  EXPECT_EQ(clcc_get_builtin_module(first, context, kDeviceLibraryKey), library);
  llvm::Module* own = clcc_get_builtin_module(second, other, kDeviceLibraryKey);
  ASSERT_TRUE(own);
  EXPECT_NE(own, library);
  EXPECT_TRUE(library->getFunction("_Z13get_global_idj"));
}

// Bytes that are no bitcode give no library, on every request; a key without a library gives none.
TEST_F(LibraryBuildTest, ALibraryThatDoesNotParseIsNone) {
  constexpr int kBrokenKey = 77;
  static constexpr uint8_t kNotBitcode[] = {'B', 'C', 0xc0, 0xde, 1, 2, 3};
  clcc_register_builtin_library(kBrokenKey, kNotBitcode);
  clcc_builtin_module_cache cache;
  EXPECT_FALSE(clcc_get_builtin_module(cache, context, kBrokenKey));
  // Asked again because a failed read must not leave an entry that a later request takes for a
  // library.
  EXPECT_FALSE(clcc_get_builtin_module(cache, context, kBrokenKey));
  EXPECT_FALSE(clcc_get_builtin_module(cache, context, kOtherLibraryKey));
}

// A generic body that its copies for other widths could not follow fails the library's build.
TEST_F(LibraryBuildTest, RefusesGenericsThatDependOnTheirWidth) {
  // `body` must define %r, which the wrapper below returns. `why` is the reason expected in the
  // report, empty where the body is acceptable.
  struct Case {
    const char* body;
    const char* why;
  };
  // Nothing in a body may rest on its five lanes: a copy with three has no lane 4, and no
  // counterpart for a constant of 1 to 5. A splat passes as a whole pattern, a scalar put into
  // lane 0 of poison and then spread by a zero mask. The three bodies after it each break one part
  // of that: the poison, the insertion or the spreading.
  const Case cases[] = {
      {"%r = fadd <5 x float> %x, <float 1.0, float 2.0, float 3.0, float 4.0, float 5.0>",
       "has a constant whose lanes differ"},
      {"%e = extractelement <5 x float> %x, i32 4\n  %r = fadd <5 x float> %x, %x", "takes a lane by its number"},
      {"%s = alloca { <5 x float> }\n  %r = fadd <5 x float> %x, %x", "has a structure"},
      {"%r = fadd <5 x float> %x, <float 2.0, float 2.0, float 2.0, float 2.0, float 2.0>", ""},
      // The splat of a scalar, but no other lane taken or given by its number.
      {"%l = insertelement <5 x float> poison, float 2.0, i64 0\n"
       "  %r = shufflevector <5 x float> %l, <5 x float> poison, <5 x i32> zeroinitializer",
       ""},
      {"%l = insertelement <5 x float> %x, float 2.0, i64 0\n"
       "  %r = shufflevector <5 x float> %l, <5 x float> poison, <5 x i32> zeroinitializer",
       "takes a lane by its number"},
      {"%r = shufflevector <5 x float> %x, <5 x float> poison, <5 x i32> zeroinitializer",
       "takes a lane by its number"},
      {"%l = insertelement <5 x float> poison, float 2.0, i64 0\n  %r = fadd <5 x float> %l, %x",
       "takes a lane by its number"},
  };
  for (const Case& row : cases) {
    clcc_library_closure closure = clcc_check_library_closure(parse(
        std::string("define <5 x float> @_Z1fDv5_f(<5 x float> %x) {\n  ") + row.body + "\n  ret <5 x float> %r\n}"));
    EXPECT_EQ(closure.closed, *row.why == 0) << closure.report;
    if (*row.why) {
      EXPECT_THAT(closure.report, HasSubstr(std::string("generic _Z1fDv5_f ") + row.why));
    }
  }
}

// A call at a width that the library's generic form serves is left to the link.
TEST_F(LibraryBuildTest, CallsAtOtherWidthsOfAGenericAreClosed) {
  // f has a five-lane definition, so its three-lane declaration is served and stays out of the
  // report altogether. g is declared at the same width without a generic form, and that alone
  // leaves the library open.
  clcc_library_closure closure = clcc_check_library_closure(parse(R"(
define <5 x float> @_Z1fDv5_f(<5 x float> %x) {
  ret <5 x float> %x
}
declare <3 x float> @_Z1fDv3_f(<3 x float>)
declare <3 x float> @_Z1gDv3_f(<3 x float>)
)"));
  EXPECT_FALSE(closure.closed);
  EXPECT_THAT(closure.report, Not(HasSubstr("_Z1fDv3_f")));
  EXPECT_THAT(closure.report, HasSubstr("unknown: function _Z1gDv3_f"));
}

}  // namespace
}  // namespace quor

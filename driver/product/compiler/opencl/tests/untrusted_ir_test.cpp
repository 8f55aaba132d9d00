#include <gtest/gtest.h>

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/ErrorHandling.h>

#include <string_view>

#include "compiler/codegen/fatal_errors.h"
#include "compiler/opencl/binary/untrusted_ir.h"

namespace quor {
namespace {

constexpr std::string_view kSoundIr = "define void @f() {\n  ret void\n}\n";

// Parsing an application's IR catches LLVM's fatal errors on its own thread; the compiles that run after it, or beside
// it, must still get theirs as a failure and not an end of the process.
TEST(UntrustedIrTest, LeavesTheCatchOfFatalErrorsToTheCompilesAfterIt) {
  EXPECT_EQ(runCatchingFatalErrors([] { llvm::report_fatal_error("before"); }), "before");
  llvm::LLVMContext context;
  EXPECT_NE(clcc_parse_untrusted_ir(llvm::MemoryBufferRef(kSoundIr, "sound"), context), nullptr);
  EXPECT_EQ(runCatchingFatalErrors([] { llvm::report_fatal_error("after"); }), "after");
}

}  // namespace
}  // namespace quor

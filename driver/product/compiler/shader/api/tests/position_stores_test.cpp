// A vertex shader's position store reaches the IR passes at the end of its block's code, where they would move it:
// made anywhere else, the move would change the function between the two runs of the combiner, and the second would
// sweep it again.

#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/program/intrinsics.h"
#include "compiler/shader/api/tests/test_compile.h"

namespace quor::test {
namespace {

TEST(PositionStores, EndTheCodeOfTheirBlockWhereverTheSourceWritesThem) {
  // The position is written first, and the outputs after it are stored after it in LIR.
  const std::string source =
      "#version 300 es\nin vec4 p;\nout vec2 a;\nout float b;\n"
      "void main() {\n  gl_Position = p;\n  a = p.xy * 2.0;\n  b = p.z + 1.0;\n}\n";
  size_t stores = 0;
  size_t storesBefore = 0;  // Of other outputs, before the position store in its block.
  Compile compile{.sources = {{CMPBE_SHADER_VERTEX, source}}};
  compile.inspect = [&](cmpbep_context& context) {
    for (llvm::Function& function : *context.llvm_module) {
      for (llvm::BasicBlock& block : function) {
        size_t others = 0;
        for (llvm::Instruction& instruction : block) {
          const VestrelIntrinsic id = getVestrelIntrinsic(&instruction);
          if (id == VestrelIntrinsic::StoreConverted) ++others;
          if (id != VestrelIntrinsic::StorePosition) continue;
          ++stores;
          storesBefore += others;
          EXPECT_EQ(instruction.getNextNode(), block.getTerminator());
        }
      }
    }
  };
  const Outcome outcome = run(compile);
  ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  EXPECT_EQ(stores, 1u);
  EXPECT_GE(storesBefore, 2u);  // Those of `a` and `b`.
}

}  // namespace
}  // namespace quor::test

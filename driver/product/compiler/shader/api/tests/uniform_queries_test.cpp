// The IR that reaches the passes asks for the buffer and the offset of a uniform once in each block that reads it,
// however many reads of the source the block holds, and every block that reads it asks on its own.

#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <map>
#include <vector>

#include "compiler/program/intrinsics.h"
#include "compiler/shader/api/tests/test_compile.h"

namespace quor::test {
namespace {

TEST(UniformQueries, AreMadeOnceInEachBlockThatReadsTheUniform) {
  constexpr const char* kSource = R"(#version 310 es
    precision highp float;
    struct Light { vec3 direction; float intensity; };
    uniform Light lights[4];
    in float c;
    out vec4 o;
    void main() {
      float x = lights[1].intensity * lights[2].intensity + dot(lights[1].direction, lights[2].direction);
      if (c > 0.5) x += lights[3].intensity * lights[1].intensity + lights[0].intensity;
      o = vec4(x, lights[0].direction);
    })";
  size_t blocksWithQueries = 0, repeated = 0;
  bool isBroken = true;
  Compile compile{.sources = {{CMPBE_SHADER_FRAGMENT, kSource}}};
  compile.inspect = [&](cmpbep_context& context) {
    isBroken = llvm::verifyModule(*context.llvm_module, &llvm::errs());
    for (llvm::Function& function : *context.llvm_module) {
      for (llvm::BasicBlock& block : function) {
        std::map<std::vector<const llvm::Value*>, int> queries;
        for (llvm::Instruction& instruction : block) {
          auto* call =
              asIntrinsicCall(&instruction, {VestrelIntrinsic::UniformBlockOf, VestrelIntrinsic::UniformOffsetOf});
          if (!call) continue;
          std::vector<const llvm::Value*> key = {call->getCalledFunction()};
          for (const llvm::Value* operand : call->args()) key.push_back(operand);
          repeated += queries[key]++ > 0;
        }
        blocksWithQueries += !queries.empty();
      }
    }
  };
  const Outcome outcome = run(compile);
  ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  EXPECT_FALSE(isBroken);
  EXPECT_EQ(repeated, 0u);
  EXPECT_GE(blocksWithQueries, 2u);
}

}  // namespace
}  // namespace quor::test

// The IR that reaches the passes asks for the buffer and the offset of a uniform once, however many reads of the source
// there are, where the first block that reads it dominates the others that do: they take its calls.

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

TEST(UniformQueries, AreMadeOnceWhereTheFirstBlockThatReadsTheUniformDominates) {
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
      std::map<std::vector<const llvm::Value*>, int> queries;
      for (llvm::BasicBlock& block : function) {
        bool hasQueries = false;
        for (llvm::Instruction& instruction : block) {
          auto* call =
              asIntrinsicCall(&instruction, {VestrelIntrinsic::UniformBlockOf, VestrelIntrinsic::UniformOffsetOf});
          if (!call) continue;
          std::vector<const llvm::Value*> key = {call->getCalledFunction()};
          for (const llvm::Value* operand : call->args()) key.push_back(operand);
          repeated += queries[key]++ > 0;
          hasQueries = true;
        }
        blocksWithQueries += hasQueries;
      }
    }
  };
  const Outcome outcome = run(compile);
  ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  EXPECT_FALSE(isBroken);
  EXPECT_EQ(repeated, 0u);
  EXPECT_EQ(blocksWithQueries, 1u);
}

}  // namespace
}  // namespace quor::test

// A shader's machine code is a function of the shader alone: not of what the process compiled or allocated before,
// nor of where the allocator placed the compiler's objects, nor of the compiles that its LLVM context served before.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "compiler/shader/api/tests/test_compile.h"
#include "compiler/shader/to_llvm/llvm_context_pool.h"

namespace quor::test {
namespace {

// Both branches end in the same code on different operands, so the IR passes sink it into the join, deciding which
// of the two copies are alike.
constexpr char kBranchesAlike[] = R"(#version 300 es
in mediump vec3 v_coord;
layout(location = 0) out mediump vec4 o_color;
uniform mediump vec3 u_scale;
uniform mediump vec3 u_bias;
uniform bool ub_true;
void main (void)
{
    mediump vec3 res;
    if (ub_true)        res = dFdy(v_coord) * u_scale + u_bias;
    else
        res = dFdy(-v_coord) * u_scale + u_bias;
    o_color = vec4(res, 1.0);
}
)";

// Blocks of the sizes of the compiler's small objects, every other one kept, so that the allocator hands the next
// compile its memory from holes in an order that differs with `layout`.
class HeapLayout {
 public:
  explicit HeapLayout(unsigned layout) {
    constexpr size_t kSizes[] = {48, 64, 80, 96, 112, 128, 160, 192, 256};
    constexpr unsigned kBlocksPerLayout = 29;
    std::vector<std::unique_ptr<char[]>> freed;
    for (unsigned index = 0; index < layout * kBlocksPerLayout; ++index) {
      auto block = std::make_unique<char[]>(kSizes[(index * layout) % std::size(kSizes)]);
      (index % 2 == layout % 2 ? kept_ : freed).push_back(std::move(block));
    }
    while (!freed.empty()) freed.pop_back();
  }

 private:
  std::vector<std::unique_ptr<char[]>> kept_;
};

TEST(Determinism, AShaderGetsTheSameCodeWhateverTheProcessAllocatedBefore) {
  constexpr unsigned kLayouts = 24;
  const Compile shader{.sources = {{CMPBE_SHADER_FRAGMENT, kBranchesAlike}}};
  ASSERT_EQ(run(Compile{.sources = {kSampleVertex, kSampleFragment}}).result, CMPBE_OK);
  const Outcome first = run(shader);
  ASSERT_EQ(first.result, CMPBE_OK) << first.log;
  for (unsigned layout = 1; layout <= kLayouts; ++layout) {
    HeapLayout heap(layout);
    const Outcome again = run(shader);
    ASSERT_EQ(again.result, CMPBE_OK) << again.log;
    EXPECT_EQ(again.binaries, first.binaries) << "after heap layout " << layout;
  }
}

// A context serves a run of compiles; with one other compile after every second one, the shader meets the context at
// every place of that run, the first, where it is new, among them.
TEST(Determinism, AShaderGetsTheSameCodeWhicheverCompilesItsContextServedBefore) {
  const Compile shader{.sources = {{CMPBE_SHADER_FRAGMENT, kBranchesAlike}}};
  const Compile other{.sources = {kSampleVertex, kSampleFragment}};
  const Outcome first = run(shader);
  ASSERT_EQ(first.result, CMPBE_OK) << first.log;
  for (unsigned round = 0; round < 2 * kCompilesPerContext; ++round) {
    if (round % 2 == 0) {
      ASSERT_EQ(run(other).result, CMPBE_OK);
    }
    const Outcome again = run(shader);
    ASSERT_EQ(again.result, CMPBE_OK) << again.log;
    EXPECT_EQ(again.binaries, first.binaries) << "in round " << round;
  }
}

}  // namespace
}  // namespace quor::test

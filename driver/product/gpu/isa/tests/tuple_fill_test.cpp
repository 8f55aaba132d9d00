#include <gtest/gtest.h>

#include "gpu/isa/assembly.h"
#include "gpu/isa/tuple_fill.h"

namespace quor::gpu::isa {
namespace {

std::vector<uint8_t> assembled(std::string_view text) {
  Assembled result = assemble(text);
  EXPECT_EQ(result.error, "");
  return result.code;
}

// Both pipes of the first tuple are busy, on the three registers that a tuple can read; the second has the FMA pipe
// alone, as the last tuple may write one register; the second clause's tuple is empty.
constexpr std::string_view kPaired = R"(
  {
    *FMA_F32 r0, r1, r2, r3
    +FADD_F32 r4, r1, r2
    *MOV_I32 r7, r8
  }
)";
const std::string kCode = std::string(kPaired) + "{ end\n*NOP\n}\n";

TEST(TupleFill, CountsTheSlotsThatDoWork) {
  TupleFill fill = measureTupleFill(assembled(kCode));
  EXPECT_EQ(fill.error, "");
  EXPECT_EQ(fill.tuples, 3u);
  EXPECT_EQ(fill.filledSlots, 3u);
  EXPECT_DOUBLE_EQ(fill.slotsPerTuple(), 1.0);

  fill += measureTupleFill(assembled(kPaired));
  EXPECT_EQ(fill.error, "");
  EXPECT_DOUBLE_EQ(fill.slotsPerTuple(), 6.0 / 5.0);
  EXPECT_DOUBLE_EQ(TupleFill{}.slotsPerTuple(), 0.0);
}

TEST(TupleFill, StopsAtCodeThatDoesNotDecode) {
  std::vector<uint8_t> code = assembled(kCode);
  const size_t goodBytes = code.size();
  code.resize(goodBytes + 16, 0xff);
  TupleFill fill = measureTupleFill(code);
  EXPECT_NE(fill.error, "");
  EXPECT_EQ(fill.tuples, 3u);
  EXPECT_EQ(fill.filledSlots, 3u);
}

}  // namespace
}  // namespace quor::gpu::isa

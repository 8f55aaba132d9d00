/*
 * Checks descriptor builders against literal words, against each other and against plain
 * arithmetic. The literals pin the bit positions, which a round trip through setter and getter
 * cannot do, since both would move together.
 */
#include <gtest/gtest.h>

#include "gpu/descriptors/attribute.h"
#include "gpu/descriptors/framebuffer.h"
#include "gpu/descriptors/job.h"
#include "gpu/descriptors/ofbc.h"
#include "gpu/descriptors/renderer_state.h"
#include "gpu/descriptors/shader_flags.h"
#include "gpu/descriptors/shader_words.h"

namespace quor::gpu {
namespace {

TEST(Invocation, PacksVerticesAndInstances) {
  EXPECT_EQ(Invocation::for_vertices(1, 0)->words[1], 0x38000000u);
  Invocation instanced = *Invocation::for_vertices(5, 3);
  // Counts are packed less one, from the lowest bit: 4 takes three bits and 2 follows, so 4 | 2 <<
  // 3 = 0x14.
  EXPECT_EQ(instanced.words[0], 0x14u);
  EXPECT_EQ(instanced.words[1], 0x30c00000u);
  EXPECT_EQ(instanced.vertex_count(), 5u);
  EXPECT_EQ(instanced.instance_count(), 3u);
  EXPECT_EQ(Invocation::for_vertices(0x80000001, 0)->vertex_count(), 0x80000001u);
  // Less one, these need 20 + 13 = 33 bits, one more than fits.
  EXPECT_FALSE(Invocation::for_vertices(1 << 20, 1 << 13));
}

// Vertices and instances are the last two group counts of a grid whose other sizes are 1.
TEST(Invocation, PacksVerticesAsAGridOfThem) {
  for (auto [vertices, instances] : {std::pair{1u, 1u},
                                     {3u, 1u},
                                     {5u, 3u},
                                     {0x80000001u, 1u},
                                     {1u << 16, 1u << 16},
                                     {(1u << 16) + 1, 1u << 16},
                                     {7u, 0x10001u}}) {
    SCOPED_TRACE(testing::Message() << vertices << " " << instances);
    std::optional<Invocation> drawn = Invocation::for_vertices(vertices, instances);
    std::optional<Invocation> grid = Invocation::for_compute({1, 1, 1}, {1, vertices, instances}, false);
    // Must precede the dereferences below: with 17 + 16 bits to pack, the sixth pair has no
    // encoding to compare.
    ASSERT_EQ(drawn.has_value(), grid.has_value());
    if (!drawn) continue;
    EXPECT_EQ(drawn->get(Invocation::kPacked), grid->get(Invocation::kPacked));
    for (BitField<uint8_t> shift : {Invocation::kLocalYShift, Invocation::kLocalZShift, Invocation::kGroupsXShift,
                                    Invocation::kGroupsYShift, Invocation::kGroupsZShift})
      EXPECT_EQ(drawn->get(shift), grid->get(shift));
    EXPECT_EQ(drawn->groups(), (Invocation::Size{1, vertices, instances}));
  }
}

TEST(Invocation, ComputeSizesSurvive) {
  Invocation invocation = *Invocation::for_compute({7, 1, 3}, {100, 2, 9}, true);
  EXPECT_EQ(invocation.local_size(), (Invocation::Size{7, 1, 3}));
  EXPECT_EQ(invocation.groups(), (Invocation::Size{100, 2, 9}));
}

TEST(PaddedCount, IsTheSmallestThatFits) {
  // Read as (2 * (code >> 5) + 1) << (code & 31), 0x81 is 9 << 1 = 18 for 17, and 0x64 is 7 << 4 =
  // 112 for 104.
  for (auto [count, code] : {std::pair{5, 0x40}, {6, 0x21}, {17, 0x81}, {104, 0x64}, {1, 0}}) {
    EXPECT_EQ(PaddedCount::at_least(count).bits, code);
  }
}

TEST(MagicDivision, EqualsDivision) {
  for (uint32_t divisor : {3u, 7u, 12u, 336u, 1000001u, 0xfffffffdu}) {
    for (uint32_t multiple : {0u, 1u, 2u, 0xffffffffu / divisor}) {
      // The quotient steps up between these two numbers, where a rounding error would show. For
      // multiple 0 the first wraps to 0xffffffff, the largest dividend.
      for (uint32_t number : {multiple * divisor - 1, multiple * divisor}) {
        EXPECT_EQ(MagicDivision::by(divisor).divide(number), number / divisor) << number << " / " << divisor;
      }
    }
  }
}

TEST(Descriptors, KnownWords) {
  EXPECT_EQ(Attribute::disabled().bits, 0x17c39c00u);
  EXPECT_EQ(UniformBuffer::make(0x10000, 100).bits, 0x1000006u);
  EXPECT_EQ(BlendDescriptor::replace().words[1], 0xf0122122u);
  EXPECT_EQ(BlendFunction::keep().bits, 0x931);
  EXPECT_EQ(TileConversion::raw128().bits, 0x0349d000u);
  EXPECT_EQ(StencilFace::always_replace(0).bits, 0x024fff00u);
  // From the top byte: 0x18 is both nearest filters, 0x89 the seamless bit and wrap S, 0x99 wraps
  // T and R, 0x01 the sampler type. The largest level of detail lies in the next word.
  EXPECT_EQ(SamplerDescriptor::texel_exact().words[0], 0x18899901u);
}

}  // namespace
}  // namespace quor::gpu

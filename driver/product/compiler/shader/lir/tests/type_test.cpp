#include <gtest/gtest.h>

#include "compiler/shader/lir/type.h"

namespace quor::lir {
namespace {

TEST(TypeWord, ReplacingLanesOrKindKeepsWhatTheWordPromises) {
  constexpr Type pointer = cmpbep_type_make_pointer(Size::B32, Space::Shared);
  EXPECT_EQ(cmpbep_type_with_lanes(pointer, 4), pointer);
  EXPECT_EQ(cmpbep_type_with_kind(pointer, Kind::Int), cmpbep_type_make(Kind::Int, Size::B32));
  EXPECT_EQ(cmpbep_type_with_lanes(kF16, 3), cmpbep_type_make(Kind::Float, Size::B16, 3));
  EXPECT_EQ(cmpbep_type_with_kind(cmpbep_type_make(Kind::Float, Size::B64, 2), Kind::Bool),
            cmpbep_type_make(Kind::Bool, Size::B64, 2));
}

TEST(TypeWord, BytesAndWidthAgainstOneRegister) {
  struct Case {
    Type type;
    bool wider;
    unsigned bytes;
  };
  const Case cases[] = {
      {cmpbep_type_with_lanes(kF32, 4), false, 16}, {cmpbep_type_with_lanes(kF32, 5), true, 20},
      {cmpbep_type_with_lanes(kI8, 16), false, 16}, {cmpbep_type_with_lanes(kF64, 3), true, 24},
      {cmpbep_type_with_lanes(kF16, 3), false, 6},  {cmpbep_type_make_pointer(Size::B32, Space::Shared), false, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(cmpbep_type_wider_than_128_bits(c.type), c.wider);
    EXPECT_EQ(cmpbep_type_size_bytes(c.type), c.bytes);
  }
  // Asked of another lane count, the type's own does not count, nor does a pointer's single lane.
  EXPECT_TRUE(cmpbep_lanes_wider_than_128_bits(kF32, 5));
  EXPECT_FALSE(cmpbep_lanes_wider_than_128_bits(cmpbep_type_with_lanes(kF32, 8), 4));
  EXPECT_TRUE(cmpbep_lanes_wider_than_128_bits(cmpbep_type_make_pointer(Size::B64, Space::Global), 3));
}

}  // namespace
}  // namespace quor::lir

/*
 * Checks the one-word LIR type and the slot counts of shader type descriptions. The first two
 * tests change or measure type words and compare the results as whole words, so the address space
 * counts in the comparison too. The last one builds a uniform block from the inside out, out of
 * descriptions that point at one another, and checks the slots counted at several levels of it.
 */
#include <gtest/gtest.h>

#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/lir/type.h"

namespace quor::lir {
namespace {

TEST(TypeWord, ReplacingLanesOrKindKeepsWhatTheWordPromises) {
  constexpr Type pointer = cmpbep_type_make_pointer(Size::B32, Space::Shared);
  EXPECT_EQ(cmpbep_type_with_lanes(pointer, 4), pointer);
  // The pointer's space falls back to the zero value that a type made without a space has, so the
  // two words are equal.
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
  // The limit is 16 bytes, and filling it exactly is not wider: four 32-bit lanes make 16 bytes
  // and fit, a fifth makes 20.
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
  // Two 64-bit lanes fill 128 bits, so three exceed them although the pointer itself has one lane.
  EXPECT_TRUE(cmpbep_lanes_wider_than_128_bits(cmpbep_type_make_pointer(Size::B64, Space::Global), 3));
}

TEST(TypeDescription, SlotsOfNestedAggregatesAndArrays) {
  // One scalar description serves for float and vec4 alike, as each takes a single slot.
  cmpbe_chunk_TPGE scalar{};
  cmpbe_chunk_TPMA matrix{.nof_columns = 3};
  const cmpbe_chunk_TYPE vector_type{.tpge = &scalar};
  const cmpbe_chunk_TYPE matrix_type{.tpma = &matrix};
  // struct Inner { float pair[2]; };
  cmpbe_chunk_TPAR pair{2, vector_type};
  cmpbe_chunk_TPSE inner_members[] = {{.type = {.tpar = &pair}}};
  cmpbe_chunk_TPST inner{.nof_members = 1, .tpse = inner_members};
  // struct Outer { vec4 a; mat3 b; Inner inner[3]; };
  cmpbe_chunk_TPAR inners{3, {.tpst = &inner}};
  cmpbe_chunk_TPSE outer_members[] = {{.type = vector_type}, {.type = matrix_type}, {.type = {.tpar = &inners}}};
  cmpbe_chunk_TPST outer{.nof_members = 3, .tpse = outer_members};
  const cmpbe_chunk_TYPE outer_type{.tpst = &outer};
  // uniform Block { Outer outers[2]; float f; };
  cmpbe_chunk_TPAR outers{2, outer_type};
  cmpbe_chunk_TPSE block_members[] = {{.type = {.tpar = &outers}}, {.type = vector_type}};
  cmpbe_chunk_TPIB block{.nof_members = 2, .tpse = block_members};
  const cmpbe_chunk_TYPE block_type{.tpib = &block};
  cmpbe_chunk_TPAR blocks{4, block_type};

  EXPECT_EQ(cmpbep_type_desc_aggregate_count({.tpst = &inner}), 2U);
  // One slot for the vec4, three for the columns of the matrix, and three Inners of two floats
  // each: 10.
  EXPECT_EQ(cmpbep_type_desc_aggregate_count(outer_type), 1U + 3U + 3U * 2U);
  // Two Outers of 10 slots and the float behind them: 21.
  EXPECT_EQ(cmpbep_type_desc_aggregate_count(block_type), 2U * 10U + 1U);
  EXPECT_EQ(cmpbep_type_desc_count(outer_type), 10U);
  // An array multiplies the slots of its element, here four blocks of 21.
  EXPECT_EQ(cmpbep_type_desc_count({.tpar = &blocks}), 4U * 21U);
  EXPECT_EQ(cmpbep_type_desc_count(matrix_type), 3U);
  // Neither a scalar nor an array of them has members.
  EXPECT_EQ(cmpbep_type_desc_aggregate_count(vector_type), 0U);
  EXPECT_EQ(cmpbep_type_desc_aggregate_count({.tpar = &pair}), 0U);
}

}  // namespace
}  // namespace quor::lir

/*
 * Turns constants and field layouts of the driver's C++ types into #define lines for its GLSL
 * programs. Each function appends one group to the caller's object through a chain of calls, each
 * of which adds one line and returns that object. The names must match those in the GLSL sources,
 * and as they are plain strings the C++ compiler cannot notice a mismatch. Duplicates are not
 * detected either, so groups written to one object need distinct names.
 */
#include "gpu/programs/definitions.h"

#include <cstddef>

#include "gpu/descriptors/attribute.h"
#include "gpu/descriptors/job.h"
#include "gpu/programs/tess_patterns.h"

namespace quor::gpu {

// Offsets and sizes go through words(), which divides bytes by four and drops a remainder, so each
// must be a multiple of four: 32 bytes would become 8u. Bit fields are written as a first bit and
// a width instead.
void define_job_words(GlslDefinitions& out) {
  out.field("JOB_TYPE", JobHeader::kType)
      .number("JOB_TYPE_EMPTY", JobType::Empty)
      .words("JOB_INVOCATION", offsetof(ComputeJob, invocation))
      .field("GRID_PACKED", Invocation::kPacked)
      .field("GRID_X_SHIFT", Invocation::kGroupsXShift)
      .field("GRID_Y_SHIFT", Invocation::kGroupsYShift)
      .field("GRID_Z_SHIFT", Invocation::kGroupsZShift)
      .words("COMPUTE_WORDS", sizeof(ComputeJob))
      .words("COMPUTE_DRAW", offsetof(ComputeJob, draw))
      .words("TILER_WORDS", sizeof(TilerJob))
      .words("TILER_PRIMITIVE", offsetof(TilerJob, primitive))
      .words("TILER_PRIMITIVE_SIZE", offsetof(TilerJob, primitive_size))
      .words("TILER_DRAW", offsetof(TilerJob, draw))
      .field("PRIMITIVE_COUNT_MINUS_1", Primitive::kCountMinus1)
      .field("PRIMITIVE_BASE_OFFSET", Primitive::kBaseOffset)
      .field("PRIMITIVE_INDICES", Primitive::kIndices)
      .field("SIZE_ARRAY", PrimitiveSize::kArray)
      .field("DRAW_INSTANCE_STRIDE", DrawDescriptor::kInstanceStride)
      .field("DRAW_PRIMITIVE_STRIDE", DrawDescriptor::kInstancePrimitiveStride)
      .field("DRAW_FIRST_VERTEX", DrawDescriptor::kFirstVertex)
      .field("DRAW_POSITIONS", DrawDescriptor::kPositions)
      .number("PADDED_ODD_SHIFT", PaddedCount::kOdd.first)
      .number("PADDED_LARGEST_ODD", PaddedCount::kLargestOdd);
}

// The BUFFER_TYPE_ numbers are values of the field BUFFER_TYPE, which is itself written as a
// position and a width.
void define_attribute_buffers(GlslDefinitions& out) {
  out.field("ATTRIBUTE_BUFFER", Attribute::kBuffer)
      .number("BUFFER_ALIGNMENT", AttributeBuffer::kAlignment)
      .field("BUFFER_TYPE", AttributeBuffer::kType)
      .number("BUFFER_TYPE_LINEAR", AttributeBufferType::Linear)
      .number("BUFFER_TYPE_SHIFT", AttributeBufferType::ShiftDivisor)
      .number("BUFFER_TYPE_MODULUS", AttributeBufferType::Modulus)
      .number("BUFFER_TYPE_MAGIC", AttributeBufferType::MagicDivisor)
      .field("BUFFER_SHIFT", AttributeBuffer::kShift)
      .field("BUFFER_ROUND_UP", AttributeBuffer::kRoundUp)
      .field("BUFFER_MODULUS", AttributeBuffer::kModulus)
      .field("BUFFER_STRIDE", AttributeBuffer::kStride)
      .field("BUFFER_SIZE", AttributeBuffer::kSize)
      .field("BUFFER_MULTIPLIER", AttributeBuffer::kMultiplier)
      .field("BUFFER_DIVISOR", AttributeBuffer::kDivisor)
      .number("MAGIC_IMPLIED_BIT", MagicDivision::kImpliedBit);
}

// Pattern positions are slot indices, while PATTERN_SLOT_SIZE is in bytes. With 0 vertices
// rows_index() gives the base to which a row's vertex count is added: 0 for PATTERN_ROWS and 192 +
// 64 * 2 = 320 for PATTERN_RING.
void define_tessellator(GlslDefinitions& out) {
  using namespace tess_patterns;
  out.number("MAX_LEVEL", kMaxLevel)
      .number("PARTITIONING_EQUAL", Partitioning::Equal)
      .number("PARTITIONING_EVEN", Partitioning::FractionalEven)
      .number("PARTITIONING_ODD", Partitioning::FractionalOdd)
      .number("OUTPUT_POINTS", OutputPrimitive::Points)
      .number("OUTPUT_CLOCKWISE", OutputPrimitive::Clockwise)
      .number("PATTERN_VARIANT_SIZE", kVariantSize)
      .number("PATTERN_SLOT_SIZE", sizeof(Slot))
      .number("PATTERN_OUTER", kOuter)
      .number("PATTERN_END", kStripEnd)
      .number("PATTERN_ROWS", rows_index(kRows, Diagonals::Parallel, 0))
      .number("PATTERN_RING", rows_index(kRowsWithEnds, Diagonals::Mirrored, 0))
      .number("PATTERN_STITCH", kStitches)
      .number("PATTERN_QUAD", kQuad)
      .number("PATTERN_TRIANGLE", kTriangle);
}

}  // namespace quor::gpu

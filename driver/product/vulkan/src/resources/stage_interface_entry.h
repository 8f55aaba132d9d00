// The entries of a stage's varying interface: one per scalar or vector slot once arrays and blocks are flattened, and
// the tables that link the outputs of one stage with the inputs of the next.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vulkan/src/resources/pipeline_layout.h"

namespace quor::vulkan {

// What the link does with an entry, by the built-in it carries. User varyings are matched by name or location; most
// built-ins are matched with the other stage's built-in of the same kind; some are kept or dropped by the stages that
// they join.
namespace interface_kind {
inline constexpr uint8_t kPlain = 0;  // Passed on as it is, unmatched.
inline constexpr uint8_t kUser = 1;
inline constexpr uint8_t kUserQualified = 2;  // A user varying whose qualifier word has kQualifiedUserBit.
// The position and point size as the next stage or a capture reads them, in the packed buffer.
inline constexpr uint8_t kPositionVarying = 3;
// The position and point size that the tiler reads, each in a buffer of its own.
inline constexpr uint8_t kTilerPosition = 4;
inline constexpr uint8_t kTilerPointSize = 5;
inline constexpr uint8_t kPointSizeVarying = 6;
inline constexpr uint8_t kPointCoord = 7;
inline constexpr uint8_t kFragCoord = 8;
inline constexpr uint8_t kFrontFacing = 9;
inline constexpr uint8_t kIndexStream = 10;  // The indices through which a stage finds the vertices of its primitive.
inline constexpr uint8_t kTessLevelOuter = 11;
inline constexpr uint8_t kTessLevelInner = 12;
inline constexpr uint8_t kPrimitiveId = 13;          // Dropped from a vertex stage into tessellation or geometry.
inline constexpr uint8_t kGeometryPrimitiveId = 14;  // kPrimitiveId as a geometry stage wrote it.
inline constexpr uint8_t kTessCoord = 15;
inline constexpr uint8_t kLayer = 16;
inline constexpr uint8_t kBoundingBox = 17;
inline constexpr uint8_t kPositionFifoAttributes = 18;
inline constexpr uint8_t kOther = 19;
inline constexpr uint8_t kSkipped = 0xFF;  // Holds only members, which have entries of their own.
}  // namespace interface_kind

inline constexpr uint32_t kQualifiedUserBit = 0x40;

// The entry kind of a varying of the container's built-in code.
uint8_t interface_kind_of(uint32_t builtin_code, uint32_t qualifier_word);

struct interface_entry {
  int32_t output_slot = -1;  // After linking, also the entry's slot in the producer.
  int32_t input_slot = -1;   // Of an input; after linking, of the consumer's input that an output feeds.
  int32_t element = 0;
  int32_t declared_location = -1;
  const char* name = nullptr;
  const char* member_name = nullptr;
  int32_t flat_index = 0;
  int32_t capture_index = -1;   // The compiler's capture record of the output: its output slot.
  uint32_t capture_offset = 0;  // Bytes into its capture buffer's vertex.
  uint16_t capture_stride = 0;  // Of that buffer; 0 when the shader gives none.
  uint8_t capture_buffer = 0;
  uint8_t kind = interface_kind::kPlain;
  uint8_t base_type = 0;
  uint8_t precision_class = 0;
  uint8_t components = 0;
  uint8_t qualifier = 0;  // The first component of its location that the varying holds.

  bool captured() const { return capture_index >= 0; }
};

struct linked_varyings {
  shader_stage producer = shader_stage::none;
  shader_stage consumer = shader_stage::none;
  uint32_t count = 0;
  interface_entry* entries = nullptr;

  std::span<const interface_entry> span() const { return {entries, count}; }
};

// One table for each pair of consecutive stages of a pipeline.
struct varying_link_list {
  static constexpr unsigned kMaxLinks = 4;

  std::array<linked_varyings, kMaxLinks> tables{};
  uint32_t count = 0;
};

}  // namespace quor::vulkan

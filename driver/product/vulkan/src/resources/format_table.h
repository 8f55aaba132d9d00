// The back-end's own numbering of formats, and the one table that says everything it needs to know of each.
//
// Every VkFormat is first turned into a format id (1 to 266, 0 for none); the ids that no VkFormat reaches are the
// back-end's internal formats, for depth and stencil aspects, imported images, 3D ASTC and the planes of YCbCr formats.
// The table is built on first use and never changes after, except for the bytes per element that are filled as they
// are first asked for.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "cutils/flags.h"

namespace quor::vulkan {

using format_id = uint16_t;
inline constexpr format_id kLastFormatId = 266;
inline constexpr unsigned kFormatRecordCount = kLastFormatId + 1;

enum class FormatClass : uint32_t {
  Ycbcr = 0x1,  // Sampled through a YCbCr conversion; the record's positions give the component order.
  Srgb = 0x2,
  BlockCompressed = 0x4,
  Integer = 0x8,
  Float = 0x10,
  KeepsFormatUnderOfbc = 0x20,  // An RGB or RGBA-ordered colour format that OFBC stores as itself.
  Astc = 0x40,
  Depth = 0x80,
  Stencil = 0x100,
  ChromaHalfWidth = 0x200,
  ChromaHalfHeight = 0x400,
};
QUOR_FLAG_ENUM(FormatClass);

// Where a storage position or a component mapping reads a constant instead of a component.
inline constexpr uint8_t kReadsZero = 4;
inline constexpr uint8_t kReadsOne = 5;
// What a component mapping reads for a swizzle that the API does not define.
inline constexpr uint8_t kUnknownSwizzle = 6;

// The code of one component of a mapping: the component it reads (0 R to 3 A, its own for the identity), kReadsZero,
// kReadsOne or kUnknownSwizzle.
uint8_t swizzle_code(VkComponentSwizzle swizzle, uint8_t own_component);

struct format_record {
  uint32_t view_word = 0;  // The low 32 bits of the pixel-format word of views and sampling; 0 for no GPU format.
  VkFormatFeatureFlags optimal_features = 0;
  VkFormatFeatureFlags linear_features = 0;
  VkFormatFeatureFlags buffer_features = 0;
  VkSampleCountFlags sample_counts = 0;
  uint8_t component_count = 0;
  Flags<FormatClass> class_flags;
  // Bytes of one element or compressed block of each plane, 0 until first asked for (format_plane_bytes).
  mutable std::array<std::atomic<uint8_t>, 4> plane_bytes{};
  // For R, G, B and A: the storage position that each is read from, or kReadsZero or kReadsOne.
  std::array<uint8_t, 4> component_position{};
  // For storage positions 0 to 3: the component (0 R to 3 A) held there, or kReadsZero or kReadsOne.
  std::array<uint8_t, 4> storage_order{};
};

// The bytes of a tile that the attachments of one pixel may take, which bounds the sample counts of a format.
inline constexpr unsigned kTileBudgetBytes = 8192;

// 0 for VK_FORMAT_UNDEFINED and every format that the driver does not know.
format_id format_id_of(VkFormat format);

// The record of an id; record 0, and that of any id beyond the table, is all zero. Builds the table on first use.
const format_record& format_record_of(format_id id);

// The low 32 bits of the pixel-format word by which an image of the id is laid out and allocated.
uint32_t format_surface_word_low(format_id id);

// What the format queries report: the YCbCr formats lose colour attachment and blits under both tilings.
struct format_features {
  VkFormatFeatureFlags linear = 0;
  VkFormatFeatureFlags optimal = 0;
  VkFormatFeatureFlags buffer = 0;
};
format_features format_features_of(format_id id);

}  // namespace quor::vulkan

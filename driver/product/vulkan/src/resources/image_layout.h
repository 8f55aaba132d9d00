// How image planes are laid out: DRM format modifiers and the layout flags they stand for, the format descriptor that
// ties a format to its layout, the layout of one plane of one level, and the tile status areas of colour targets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vulkan/src/resources/format_table.h"
#include "vulkan/src/resources/layout_flags.h"

namespace quor::vulkan {

// ---- DRM format modifiers

// The modifier of a linear layout, and the one that stands for none.
inline constexpr uint64_t kDrmFormatModLinear = 0;
inline constexpr uint64_t kDrmFormatModInvalid = 0x00FFFFFFFFFFFFFF;

// The layout flags of a modifier; none for one that the driver does not know, or that does not encode back to itself.
std::optional<layout_flags> drm_modifier_decode(uint64_t modifier);
uint64_t drm_modifier_encode(layout_flags flags);
// The flags word that the driver likes best of those given, the first of equal scores: 16x16 superblocks weigh most,
// then the sparse layout, then tiled headers, then the colour transform.
layout_flags modifier_pick_best(std::span<const layout_flags> candidates);
// The flags word that an image created from a list of modifiers takes, the first of equal scores: 16x16 superblocks
// weigh most, then layouts without the sparse option, then tiled headers, then the colour transform. So a linear
// modifier wins over a sparse compressed one of smaller superblocks.
layout_flags drm_layout_choose_best(std::span<const layout_flags> candidates);
// The compressed layouts that the driver offers for a format: none.
inline std::span<const layout_flags> format_modifier_list(format_id) { return {}; }

// ---- The format descriptor of an image with a modifier

struct format_desc {
  bool valid = false;
  format_id format = 0;
  format_id effective_format = 0;  // What is stored; 0 when the layout cannot hold the format.
  layout_flags layout;
};

// The id that a compressed layout stores a YCbCr id as; 0 for none, or when `refuse` is set.
format_id format_remap(format_id id, bool refuse);
format_id format_ofbc_id(format_id id, layout_flags flags);
// Describes the id in that layout; returns the id that is stored.
format_id format_desc_set(format_desc& desc, format_id id, layout_flags flags);
// Whether the layout can hold the format: an uncompressed one when the format has optimal features, a compressed one
// when it is among the format's modifiers.
bool format_desc_supported(const format_desc& desc);
unsigned format_desc_plane_count(const format_desc& desc);

// ---- One plane of one level

// What the usage of an image laid out for imported memory carries, beside the application's.
inline constexpr VkImageUsageFlags kExternalLayoutUsage = 0x40000000;

// The surface layout's view of an image usage.
enum class LayoutUsage : uint32_t { Read = 0x1, Write = 0x8 };

struct plane_layout {
  uint64_t row_pitch = 0;    // Of the headers, in the compressed layout.
  uint64_t depth_pitch = 0;  // From one depth slice or sample to the next.
  uint64_t size = 0;
  uint64_t alignment = 1;    // A power of two.
  uint64_t header_size = 0;  // The compressed layout's: where its body starts.
};

// Lays out `plane` of the id at this extent, `depth` slices or samples deep. The compressed layout keeps a header area
// and a body behind it, twice over with a double-buffered body. With a row pitch wish, none when the pitch cannot be
// used as it stands.
std::optional<plane_layout> image_plane_layout(format_id id, LayoutType type, VkImageUsageFlags usage, unsigned plane,
                                               uint32_t width, uint32_t height, uint32_t depth, uint64_t row_pitch = 0,
                                               layout_flags flags = {});

// ---- Tile status areas

inline constexpr uint64_t kTileStatusHeaderBytes = 64;
inline constexpr uint64_t kTileStatusAlignment = 64;
struct tile_status_area {
  uint64_t size = 0;
  uint32_t stride = 0;
};
uint32_t tile_status_stride(uint32_t width);
tile_status_area tile_status_area_size(uint32_t width, uint32_t height);
// Whether a colour target of one level, one depth slice and one sample keeps a tile status area: one whose 16 x 16
// tile, every plane of it, takes at most 1152 bytes.
bool image_has_tile_status(format_id id, LayoutType type, VkImageUsageFlags usage, uint32_t levels, uint32_t depth,
                           uint32_t samples, layout_flags flags = {});

}  // namespace quor::vulkan

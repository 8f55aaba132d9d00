#include "vulkan/src/resources/image_layout.h"

#include <algorithm>

#include "cobj/layout.h"
#include "cutils/bit_field.h"
#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

struct DrmModifier : BitWord<DrmModifier, uint64_t> {
  static constexpr BitField<uint8_t> kSuperblock{0, 4};
  static constexpr BitField<uint64_t> kOptions{4, 9};
  static constexpr BitField<uint8_t> kType{52, 4};
  static constexpr BitField<uint8_t> kVendor{56, 8};
};
constexpr uint8_t kOfbcVendor = 8;
constexpr uint8_t kOfbcType = 0;

// The superblock codes, from 1.
constexpr LayoutFlag kSuperblocks[] = {LayoutFlag::Superblock16x16, LayoutFlag::Superblock32x8,
                                       LayoutFlag::Superblock64x4, LayoutFlag::SuperblockMixed};
struct OptionBit {
  uint64_t modifier;
  LayoutFlag flag;
};
constexpr OptionBit kOptionBits[] = {
    {0x10, LayoutFlag::YuvTransform},  {0x20, LayoutFlag::Split},         {0x40, LayoutFlag::Sparse},
    {0x100, LayoutFlag::TiledHeaders}, {0x200, LayoutFlag::SolidColour},  {0x400, LayoutFlag::DoubleBuffer},
    {0x800, LayoutFlag::ContentHints}, {0x1000, LayoutFlag::ExtraOption},
};

struct Remap {
  format_id from, to;
};
constexpr Remap kOfbcRemaps[] = {{235, 262}, {237, 239}, {238, 239}, {239, 239}, {240, 239}, {242, 262}, {244, 261},
                                 {247, 260}, {249, 261}, {260, 260}, {261, 261}, {262, 262}, {264, 261}, {265, 260}};
constexpr format_id kRgb565 = 6, kBgr565 = 7;

constexpr VkImageUsageFlags kReadUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                         VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
constexpr VkImageUsageFlags kWriteUsage =
    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;

// An OFBC plane is two parts of its pixel-format word: its headers, then its body.
constexpr unsigned kOfbcPartsPerPlane = 2;
// Where the bodies of an image laid out for imported memory start.
constexpr uint64_t kImportedBodyAlignment = 1024;

constexpr uint32_t kTileStatusColumnPixels = 32;
constexpr uint32_t kTileStatusColumnBytes = 16;
constexpr uint32_t kTileStatusRowsPer32 = 2;
constexpr uint32_t kTilePixels = 16;
constexpr uint64_t kTileStatusBudget = 1152;
constexpr VkImageUsageFlags kNoTileStatusUsage =
    VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT | VK_IMAGE_USAGE_FRAGMENT_DENSITY_MAP_BIT_EXT;

Flags<SurfaceUsage> surface_usage_of(VkImageUsageFlags usage) {
  Flags<SurfaceUsage> flags;
  if (usage & kReadUsage) flags |= SurfaceUsage::Texture;
  if (usage & kWriteUsage) flags |= SurfaceUsage::RenderTarget;
  return flags;
}

unsigned pick_score(layout_flags flags) {
  return 8 * flags.has(LayoutFlag::Superblock16x16) + 4 * flags.has(LayoutFlag::Sparse) +
         2 * flags.has(LayoutFlag::TiledHeaders) + flags.has(LayoutFlag::YuvTransform);
}

unsigned choose_score(layout_flags flags) {
  return 8 * flags.has(LayoutFlag::Superblock16x16) + 4 * !flags.has(LayoutFlag::Sparse) +
         2 * flags.has(LayoutFlag::TiledHeaders) + flags.has(LayoutFlag::YuvTransform);
}

layout_flags best_by(std::span<const layout_flags> candidates, unsigned (*score)(layout_flags)) {
  if (candidates.empty()) return {};
  const layout_flags* best = &candidates[0];
  for (const layout_flags& flags : candidates) {
    if (score(flags) > score(*best)) best = &flags;
  }
  return *best;
}

// The header area of an OFBC plane, then its body at the body's alignment; the body twice when double-buffered.
std::optional<plane_layout> ofbc_plane_layout(format_id id, VkImageUsageFlags usage, unsigned plane, cobj_extent extent,
                                              uint64_t row_pitch, layout_flags flags) {
  Flags<SurfaceUsage> surface = surface_usage_of(usage);
  if (flags.has(LayoutFlag::AlignedExtentPublished)) surface |= SurfaceUsage::AlignedHeaderRows;
  const cobj_pixel_format word = format_surface_word(id, LayoutType::Ofbc, flags);
  const cobj_layout header = cobj_layout_compute(word, surface, kOfbcPartsPerPlane * plane);
  cobj_strides header_strides;
  header_strides.row_stride = int64_t(row_pitch);
  const Flags<StrideChange> changed =
      cobj_layout_compute_strides(header, extent, AlignmentChoice::Preferred, header_strides);
  if (row_pitch && changed.has(StrideChange::Row)) return std::nullopt;
  const cobj_layout body = cobj_layout_compute(word, surface, kOfbcPartsPerPlane * plane + 1);
  cobj_strides body_strides;
  cobj_layout_compute_strides(body, extent, AlignmentChoice::Preferred, body_strides);
  const uint64_t header_alignment = uint64_t{1} << header.alignment.preferred.base_log2;
  const uint64_t body_alignment = uint64_t{1} << body.alignment.preferred.base_log2;
  uint64_t body_offset = align_up(header_strides.size, body_alignment);
  // The body of an imported plane whose headers are not tiled starts on a boundary that its importers agree on.
  if ((usage & kExternalLayoutUsage) && !flags.has(LayoutFlag::TiledHeaders))
    body_offset = align_up(body_offset, kImportedBodyAlignment);
  const uint64_t bodies = flags.has(LayoutFlag::DoubleBuffer) ? 2 : 1;
  return plane_layout{uint64_t(header_strides.row_stride), uint64_t(header_strides.slice_stride),
                      body_offset + bodies * body_strides.size, std::max(header_alignment, body_alignment),
                      body_offset};
}

// The bytes of one 16 x 16 tile of blocks of this extent and size: rows of 8-byte multiples in the linear layout,
// one 8-byte multiple in the others. None for a plane without blocks, which has no GPU layout to keep a status of.
std::optional<uint64_t> tile_bytes(LayoutType type, block_extent block, unsigned bits) {
  if (block.width == 0 || block.height == 0) return std::nullopt;
  const uint64_t across = (block.width + kTilePixels - 1) / block.width;
  const uint64_t down = (block.height + kTilePixels - 1) / block.height;
  if (type == LayoutType::Linear) return down * align_up(across * bits / 8, uint64_t{8});
  return align_up(across * down * bits / 8, uint64_t{8});
}

}  // namespace

std::optional<layout_flags> drm_modifier_decode(uint64_t modifier) {
  if (modifier == kDrmFormatModLinear) return layout_flags{};
  const auto word = DrmModifier::from_bits(modifier);
  if (word.get(DrmModifier::kVendor) != kOfbcVendor || word.get(DrmModifier::kType) != kOfbcType) return std::nullopt;
  const uint8_t superblock = word.get(DrmModifier::kSuperblock);
  if (superblock == 0 || superblock > std::size(kSuperblocks)) return std::nullopt;
  layout_flags flags = LayoutFlag::Ofbc | kSuperblocks[superblock - 1];
  for (const OptionBit& option : kOptionBits) {
    if (modifier & option.modifier) flags |= option.flag;
  }
  if (drm_modifier_encode(flags) != modifier) return std::nullopt;
  return flags;
}

uint64_t drm_modifier_encode(layout_flags flags) {
  if (!flags.has(LayoutFlag::Ofbc)) return kDrmFormatModLinear;
  uint8_t superblock =
      flags.has(LayoutFlag::SuperblockMixed) ? 4
      : flags.has(LayoutFlag::Superblock64x4)
          ? 3
          : uint8_t(2 * flags.has(LayoutFlag::Superblock32x8) + flags.has(LayoutFlag::Superblock16x16));
  uint64_t modifier = DrmModifier()
                          .set(DrmModifier::kVendor, kOfbcVendor)
                          .set(DrmModifier::kType, kOfbcType)
                          .set(DrmModifier::kSuperblock, superblock)
                          .bits;
  for (const OptionBit& option : kOptionBits) {
    if (flags.has(option.flag)) modifier |= option.modifier;
  }
  return modifier;
}

layout_flags modifier_pick_best(std::span<const layout_flags> candidates) { return best_by(candidates, pick_score); }

layout_flags drm_layout_choose_best(std::span<const layout_flags> candidates) {
  return best_by(candidates, choose_score);
}

format_id format_remap(format_id id, bool refuse) {
  if (refuse) return 0;
  for (const Remap& remap : kOfbcRemaps) {
    if (remap.from == id) return remap.to;
  }
  return 0;
}

format_id format_ofbc_id(format_id id, layout_flags flags) {
  if (!flags.has(LayoutFlag::Ofbc)) return id;
  if (format_has_class(id, FormatClass::Ycbcr))
    return format_remap(id, flags.has_any(LayoutFlag::Superblock64x4 | LayoutFlag::SuperblockMixed));
  if (id == kRgb565) return kBgr565;
  const Flags<FormatClass> kept = FormatClass::KeepsFormatUnderOfbc | FormatClass::Depth | FormatClass::Stencil;
  return format_record_of(id).class_flags.has_any(kept) ? id : 0;
}

format_id format_desc_set(format_desc& desc, format_id id, layout_flags flags) {
  desc = {true, id, format_ofbc_id(id, flags), flags};
  return desc.effective_format;
}

bool format_desc_supported(const format_desc& desc) {
  if (!desc.layout.has(LayoutFlag::Ofbc)) return format_record_of(desc.effective_format).optimal_features != 0;
  if (desc.effective_format == 0) return false;
  return std::ranges::find(format_modifier_list(desc.effective_format), desc.layout) !=
         format_modifier_list(desc.effective_format).end();
}

unsigned format_desc_plane_count(const format_desc& desc) {
  return format_aspect_class(desc.effective_format, &desc.layout);
}

std::optional<plane_layout> image_plane_layout(format_id id, LayoutType type, VkImageUsageFlags usage, unsigned plane,
                                               uint32_t width, uint32_t height, uint32_t depth, uint64_t row_pitch,
                                               layout_flags flags) {
  if (type == LayoutType::Ofbc) return ofbc_plane_layout(id, usage, plane, {width, height, depth}, row_pitch, flags);
  const cobj_layout layout = cobj_layout_compute(format_surface_word(id, type), surface_usage_of(usage), plane);
  cobj_strides strides;
  strides.row_stride = int64_t(row_pitch);
  const Flags<StrideChange> changed =
      cobj_layout_compute_strides(layout, {width, height, depth}, AlignmentChoice::Preferred, strides);
  if (row_pitch && changed.has(StrideChange::Row)) return std::nullopt;
  return plane_layout{uint64_t(strides.row_stride), uint64_t(strides.slice_stride), strides.size,
                      uint64_t{1} << layout.alignment.preferred.base_log2};
}

uint32_t tile_status_stride(uint32_t width) {
  return align_up(kTileStatusColumnBytes * div_round_up(width, kTileStatusColumnPixels),
                  uint32_t(kTileStatusAlignment));
}

tile_status_area tile_status_area_size(uint32_t width, uint32_t height) {
  const uint32_t stride = tile_status_stride(width);
  const uint64_t rows = kTileStatusRowsPer32 * div_round_up(height, kTileStatusColumnPixels);
  return {kTileStatusHeaderBytes + rows * stride, stride};
}

bool image_has_tile_status(format_id id, LayoutType type, VkImageUsageFlags usage, uint32_t levels, uint32_t depth,
                           uint32_t samples, layout_flags flags) {
  if (levels != 1 || depth != 1 || samples != 1) return false;
  if (!(usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) || (usage & kNoTileStatusUsage)) return false;
  if (format_has_class(id, FormatClass::BlockCompressed)) return false;
  const bool compressed = flags.has(LayoutFlag::Ofbc);
  uint64_t bytes = 0;
  for (unsigned plane = 0; plane < format_aspect_class(id, &flags); ++plane) {
    std::optional<uint64_t> header, body;
    if (compressed) {
      const ofbc_block_dims dims = format_ofbc_block_dims(id, plane, flags);
      const ofbc_plane_bits bits = format_ofbc_plane_bits(id, plane, flags);
      header = tile_bytes(type, dims.header, bits.header);
      body = tile_bytes(type, dims.body, bits.body);
    } else {
      header = 0;
      body = tile_bytes(type, format_block_extent(id, plane), format_plane_bits(id, plane));
    }
    if (!header || !body) return false;
    bytes += *header + *body;
  }
  return bytes <= kTileStatusBudget;
}

}  // namespace quor::vulkan

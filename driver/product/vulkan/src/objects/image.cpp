/*
 * Works out where each plane of an image lies in memory, and later ties those places to real
 * memory. image_init settles the format and its modifier, chooses linear, tiled or OFBC layout,
 * and fills one record per level and layer with offsets that start at zero. A layout from an
 * import or an explicit linear modifier then replaces those places. image_bind turns the offsets
 * into GPU addresses by adding the base of the memory, and image_term undoes the accounting and
 * frees the records.
 */
#include "vulkan/src/objects/image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "cctx/memory_report.h"
#include "cutils/bits.h"
#include "vulkan/src/device.h"
#include "vulkan/src/objects/device_memory.h"
#include "vulkan/src/physical_device.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/tile_status_cache.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

// What a plane record of the GPU can hold of a pitch.
constexpr uint64_t kMaxPitch = uint64_t(std::numeric_limits<int32_t>::max());

// The components that a format is laid out as: two for the depth-stencil formats stored as two surfaces.
struct components {
  // The first id is the depth or the only component; the second, when count is 2, is the stencil,
  // whose planes go to stencil_planes.
  std::array<format_id, 2> ids{};
  unsigned count = 1;
};

components components_of(format_id id) {
  const format_id two_surface_d32 = format_id_of(VK_FORMAT_D32_SFLOAT_S8_UINT);
  const format_id stencil = format_id_of(VK_FORMAT_S8_UINT);
  if (id == two_surface_d32) return {{format_id_of(VK_FORMAT_D32_SFLOAT), stencil}, 2};
  // The 24-bit depth with stencil of the driver's own, whose id precedes it.
  if (id == two_surface_d32 - 1) return {{format_id_of(VK_FORMAT_X8_D24_UNORM_PACK32), stencil}, 2};
  return {{id, 0}, 1};
}

// A running sum that remembers whether it ever passed the largest size that memory can have.
class byte_counter {
 public:
  // The limit is inclusive: a sum equal to it is still accepted.
  explicit byte_counter(uint64_t limit) : limit_(limit) {}

  // Once overflowed() is true this is not a usable size, so callers look at the flag before they
  // use the value.
  uint64_t value() const { return value_; }
  bool overflowed() const { return overflowed_; }
  // Rounds up, then adds.
  uint64_t place(uint64_t alignment, uint64_t size) {
    const uint64_t start = round(alignment);
    add(size);
    return start;
  }
  uint64_t round(uint64_t alignment) {
    // An alignment of 0 cannot be rounded to and counts as an overflow, so a bad layout is refused
    // by the same check as one that is too large.
    if (value_ > limit_ || alignment == 0) {
      overflowed_ = true;
      return value_;
    }
    value_ = align_up(value_, alignment);
    if (value_ > limit_) overflowed_ = true;
    return value_;
  }
  void add(uint64_t size) {
    // Comparing with limit_ - size avoids a wrap of the sum. With a limit of 100 and a value of
    // 90, a size of 20 fails because 90 exceeds 80, and the value stays at 90.
    if (size > limit_ || value_ > limit_ - size) {
      overflowed_ = true;
      return;
    }
    value_ += size;
  }

 private:
  uint64_t limit_;
  uint64_t value_ = 0;
  bool overflowed_ = false;
};

// The size of the first memory heap bounds an image; without a physical device there is no bound.
uint64_t largest_allocation(const vulkan::device& owner) {
  return owner.physical_device ? owner.physical_device->memory_heaps[0].size : std::numeric_limits<uint64_t>::max();
}

bool is_linear(const image& object, const VkImageCreateInfo& info) {
  // With modifier tiling the layout comes from the modifier alone, so apply_drm_modifier must have
  // run before. The tests below apply to the other tilings, where some images become linear even
  // if optimal tiling was asked for.
  if (info.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT)
    return drm_modifier_encode(object.description.desc.layout) == kDrmFormatModLinear;
  if (info.flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) return true;
  if (format_has_class(object.description.format, FormatClass::Ycbcr)) return true;
  if (info.imageType == VK_IMAGE_TYPE_1D) return true;
  return info.tiling == VK_IMAGE_TILING_LINEAR;
}

LayoutType layout_kind_of(const image& object, bool linear) {
  // OFBC is tested first, so a compressed image stays OFBC even when it is external or disjoint.
  // Tiled is left for images that nothing forces to be linear.
  if (object.description.desc.layout.has(LayoutFlag::Ofbc)) return LayoutType::Ofbc;
  if (object.external_layout || linear || object.description.disjoint) return LayoutType::Linear;
  return LayoutType::Tiled;
}

// A plane layout that the modifier's rules admit: no size, a row pitch, and array, depth and plane offsets only where
// the image has layers, depth and planes packed together.
bool plane_layout_admitted(const VkSubresourceLayout& layout, unsigned plane, const VkImageCreateInfo& info) {
  if (layout.size != 0 || layout.rowPitch == 0) return false;
  if (info.arrayLayers == 1 && layout.arrayPitch != 0) return false;
  if (info.extent.depth <= 1 && layout.depthPitch != 0) return false;
  const bool packed_plane = plane > 0 && !(info.flags & VK_IMAGE_CREATE_DISJOINT_BIT);
  // A plane packed behind another in the same memory needs an offset of its own, so 0 is refused
  // there. Plane 0, and each plane of a disjoint image, must start at 0.
  return packed_plane ? layout.offset != 0 : layout.offset == 0;
}

VkResult apply_explicit_modifier(image& object, const VkImageDrmFormatModifierExplicitCreateInfoEXT& explicit_info,
                                 const VkImageCreateInfo& info) {
  const std::optional<layout_flags> flags = drm_modifier_decode(explicit_info.drmFormatModifier);
  if (!flags) return VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
  // The descriptor is built in a local and stored at the end, so a refused modifier leaves the
  // object's description as it was.
  format_desc desc;
  format_desc_set(desc, object.description.format, *flags);
  if (!format_desc_supported(desc)) return VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
  if (explicit_info.drmFormatModifierPlaneCount != format_desc_plane_count(desc) || !explicit_info.pPlaneLayouts)
    return VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
  for (unsigned plane = 0; plane < explicit_info.drmFormatModifierPlaneCount; ++plane) {
    if (!plane_layout_admitted(explicit_info.pPlaneLayouts[plane], plane, info))
      return VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
  }
  object.description.desc = desc;
  return VK_SUCCESS;
}

VkResult apply_modifier_list(image& object, const VkImageDrmFormatModifierListCreateInfoEXT& list) {
  if (list.drmFormatModifierCount == 0) return VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
  std::vector<layout_flags> candidates;
  candidates.reserve(list.drmFormatModifierCount);
  for (uint64_t modifier : std::span(list.pDrmFormatModifiers, list.drmFormatModifierCount)) {
    const std::optional<layout_flags> flags = drm_modifier_decode(modifier);
    // A single modifier that cannot be decoded refuses the whole list; it is not skipped in favour
    // of the others.
    if (!flags) return VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
    candidates.push_back(*flags);
  }
  format_desc desc;
  // The choice among the candidates falls first and support is checked after it, so an unsupported
  // choice fails without trying the next one.
  format_desc_set(desc, object.description.format, drm_layout_choose_best(candidates));
  if (!format_desc_supported(desc)) return VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
  object.description.desc = desc;
  return VK_SUCCESS;
}

VkResult apply_drm_modifier(image& object, const VkImageCreateInfo& info) {
  // An explicit modifier takes precedence over a list. With neither in the chain the description
  // keeps its unset layout, and that is a success.
  if (auto* explicit_info = find_in_chain<VkImageDrmFormatModifierExplicitCreateInfoEXT>(
          &info, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT))
    return apply_explicit_modifier(object, *explicit_info, info);
  if (auto* list = find_in_chain<VkImageDrmFormatModifierListCreateInfoEXT>(
          &info, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT))
    return apply_modifier_list(object, *list);
  return VK_SUCCESS;
}

// Reads object.usage and object.external_layout, so image_init sets both before the call. Extents
// and counts of 0 are raised to 1, which keeps the later loops and shifts meaningful.
void describe(image& object, const VkImageCreateInfo& info) {
  image_description& description = object.description;
  description.width = std::max(info.extent.width, 1u);
  description.height = std::max(info.extent.height, 1u);
  description.depth = std::max(info.extent.depth, 1u);
  description.layers = std::max(info.arrayLayers, 1u);
  description.format = format_id_of(info.format);
  description.samples = info.samples;
  description.subsampled = info.flags & VK_IMAGE_CREATE_SUBSAMPLED_BIT_EXT;
  // A subsampled image gets one level whatever mipLevels says.
  description.levels = description.subsampled ? 1 : std::max(info.mipLevels, 1u);
  description.type = info.imageType;
  description.usage = object.usage | (object.external_layout ? kExternalLayoutUsage : 0);
  description.is_protected = info.flags & VK_IMAGE_CREATE_PROTECTED_BIT;
  description.disjoint = info.flags & VK_IMAGE_CREATE_DISJOINT_BIT;
}

plane_entry& entry_of(subresource_record& record, unsigned component, unsigned plane) {
  return component == 0 ? record.planes[plane] : record.stencil_planes[plane];
}

// Where the planes are placed. One running offset over the whole image, unless the image is disjoint, where each
// plane has memory of its own; each plane's total counts what lies in it.
struct placement {
  explicit placement(uint64_t limit)
      : running(limit), planes{byte_counter(limit), byte_counter(limit), byte_counter(limit)} {}

  uint64_t place(const image& object, unsigned plane, uint64_t alignment, uint64_t size) {
    // The counter of the plane advances even when the running offset is the answer, because
    // store_totals needs the size of each plane. After 192 bytes of plane 0, a plane 1 of 256
    // bytes aligned to 256 gets the running offset 256 but starts at 0 in its own counter.
    const uint64_t in_plane = planes[plane].place(alignment, size);
    if (object.description.disjoint) return in_plane;
    return running.place(alignment, size);
  }
  bool overflowed() const {
    // The counters remember an overflow, so one check after the placement is enough for all levels
    // and layers.
    return running.overflowed() || std::ranges::any_of(planes, [](const byte_counter& c) { return c.overflowed(); });
  }

  byte_counter running;
  std::array<byte_counter, kMaxImagePlanes> planes;
};

// Places every plane of every level and layer one after another: levels in order, within a level each plane, and
// within a plane each component's layers, so that the layers of one level are contiguous.
VkResult lay_out_levels(image& object, placement& where) {
  const image_description& description = object.description;
  const components parts = components_of(description.format);
  for (uint32_t level = 0; level < description.levels; ++level) {
    // Each level halves the one before and stops at 1, so a width of 5 goes 5, 2, 1, 1.
    const uint32_t width = std::max(description.width >> level, 1u);
    const uint32_t height = std::max(description.height >> level, 1u);
    const uint32_t depth = std::max(description.depth >> level, 1u);
    for (unsigned plane = 0; plane < object.plane_count; ++plane) {
      for (unsigned component = 0; component < parts.count; ++component) {
        // Samples are laid out as extra depth slices, hence the product. The 0 stands where
        // place_explicitly passes a given row pitch.
        const std::optional<plane_layout> layout =
            image_plane_layout(parts.ids[component], description.kind, description.usage, plane, width, height,
                               depth * description.samples, 0, description.desc.layout);
        if (!layout) return VK_ERROR_FORMAT_NOT_SUPPORTED;
        // Pitches are stored as signed values and must fit what a plane record can hold, so a
        // larger one is refused before it is stored.
        if (layout->row_pitch > kMaxPitch || layout->depth_pitch > kMaxPitch) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        // The memory of a plane must suit its most demanding level, so the largest alignment is
        // kept.
        object.totals[plane].alignment = std::max(object.totals[plane].alignment, layout->alignment);
        // Rounding the size up to the alignment leaves no gap between layers, so the layers of a
        // level lie at equal distances of aligned_size.
        const uint64_t aligned_size = align_up(layout->size, layout->alignment);
        for (uint32_t layer = 0; layer < description.layers; ++layer) {
          subresource_record& record = object.record(level, layer);
          // The extent belongs to the whole record, so it is written once, with the first plane of
          // the first component.
          if (plane == 0 && component == 0) {
            record.width = width;
            record.height = height;
            record.depth = depth;
          }
          plane_entry& entry = entry_of(record, component, plane);
          entry.offset = where.place(object, plane, layout->alignment, aligned_size);
          entry.size = aligned_size;
          entry.row_pitch = int64_t(layout->row_pitch);
          entry.depth_pitch = int64_t(layout->depth_pitch);
          entry.header_size = layout->header_size;
        }
      }
    }
  }
  return VK_SUCCESS;
}

// The tile status areas of the first layers' level 0, behind everything else in plane 0.
void lay_out_tile_status(image& object, placement& where) {
  // This must run after lay_out_levels: the areas go behind the planes, and image_bind reads a
  // tile status offset of 0 as no area.
  const image_description& description = object.description;
  if (description.subsampled || object.external_layout) return;
  // The CPU clears an area's header when the image is bound, which it cannot do in protected memory.
  if (description.is_protected) return;
  if (description.desc.layout.has(LayoutFlag::SuperblockMixed)) return;
  if (!image_has_tile_status(description.format, description.kind, description.usage, description.levels,
                             description.depth, description.samples, description.desc.layout))
    return;
  const tile_status_area area = tile_status_area_size(description.width, description.height);
  // Layers beyond kMaxTileStatusLayers get no area, and neither do levels above 0.
  for (uint32_t layer = 0; layer < std::min(description.layers, kMaxTileStatusLayers); ++layer) {
    subresource_record& record = object.record(0, layer);
    record.tile_status = where.place(object, 0, kTileStatusAlignment, area.size);
    record.tile_status_stride = area.stride;
  }
}

// Places level 0 where an import or an explicit modifier says. Every plane of every layer gets the given offset, and
// the given row pitch when the layout takes it unchanged.
VkResult place_explicitly(image& object, const explicit_layout& layout) {
  const image_description& description = object.description;
  // An explicit layout carries one offset and pitch per plane and layer, with no place for further
  // levels.
  if (description.levels != 1) return VK_ERROR_FORMAT_NOT_SUPPORTED;
  // For OFBC only the offset is replaced; the pitches and sizes stay as lay_out_levels computed
  // them, so that pass must have run first.
  const bool compressed = description.desc.layout.has(LayoutFlag::Ofbc);
  const components parts = components_of(description.format);
  std::array<uint64_t, kMaxImagePlanes> ends{};
  for (uint32_t layer = 0; layer < description.layers; ++layer) {
    subresource_record& record = object.record(0, layer);
    for (unsigned plane = 0; plane < object.plane_count; ++plane) {
      // The arrays run through the planes of layer 0, then those of layer 1, the order
      // explicit_arrays_of fills them in. With 3 planes, layer 1 plane 1 is index 4.
      const uint64_t index = uint64_t(layer) * object.plane_count + plane;
      plane_entry& entry = record.planes[plane];
      entry.offset = layout.offsets[index];
      if (!compressed) {
        const std::optional<plane_layout> placed =
            image_plane_layout(parts.ids[0], description.kind, description.usage, plane, record.width, record.height,
                               record.depth * description.samples, layout.row_pitches[index]);
        if (!placed || placed->row_pitch > kMaxPitch || placed->depth_pitch > kMaxPitch)
          return VK_ERROR_FORMAT_NOT_SUPPORTED;
        // A given offset cannot be moved to a better place, so one that misses the alignment is
        // refused.
        if (entry.offset % placed->alignment != 0) return VK_ERROR_FORMAT_NOT_SUPPORTED;
        entry.row_pitch = int64_t(placed->row_pitch);
        entry.depth_pitch = int64_t(placed->depth_pitch);
        entry.size = placed->size;
        object.totals[plane].alignment = std::max(object.totals[plane].alignment, placed->alignment);
      }
      // Planes that share one memory all count towards plane 0, and the other totals then become
      // 0. A disjoint image keeps an end per plane.
      const unsigned memory_plane = description.disjoint ? plane : 0;
      // Guards the sum on the next line against a wrap.
      if (entry.offset > std::numeric_limits<uint64_t>::max() - entry.size) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      ends[memory_plane] = std::max(ends[memory_plane], entry.offset + entry.size);
    }
  }
  // What memory bound to the image must hold reaches to the end of the last plane, whatever lies between.
  for (unsigned plane = 0; plane < kMaxImagePlanes; ++plane) object.totals[plane].size = ends[plane];
  return VK_SUCCESS;
}

// The row pitches and offsets of an explicit linear modifier, one pair for each plane of each layer.
struct explicit_arrays {
  // Both vectors are ordered by layer, then plane. An explicit_layout only points into them, so
  // they must outlive its use.
  std::vector<uint64_t> row_pitches, offsets;
};

// The application gives one layout per plane, and the later layers follow at multiples of
// arrayPitch. With an arrayPitch of 4096 and an offset of 256, layer 2 starts at 8448.
explicit_arrays explicit_arrays_of(const image& object,
                                   const VkImageDrmFormatModifierExplicitCreateInfoEXT& explicit_info) {
  explicit_arrays arrays;
  for (uint32_t layer = 0; layer < object.description.layers; ++layer) {
    for (unsigned plane = 0; plane < object.plane_count; ++plane) {
      const VkSubresourceLayout& given = explicit_info.pPlaneLayouts[plane];
      arrays.row_pitches.push_back(given.rowPitch);
      // An offset past what memory can hold is refused by the placement.
      uint64_t offset;
      if (__builtin_mul_overflow(uint64_t(layer), given.arrayPitch, &offset) ||
          __builtin_add_overflow(offset, given.offset, &offset))
        offset = std::numeric_limits<uint64_t>::max();
      arrays.offsets.push_back(offset);
    }
  }
  return arrays;
}

const VkImageDrmFormatModifierExplicitCreateInfoEXT* linear_explicit_modifier(const VkImageCreateInfo& info) {
  auto* explicit_info = find_in_chain<VkImageDrmFormatModifierExplicitCreateInfoEXT>(
      &info, VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT);
  // Null also covers an explicit modifier that is not linear; such an image keeps the places that
  // lay_out_levels gave it.
  return explicit_info && explicit_info->drmFormatModifier == kDrmFormatModLinear ? explicit_info : nullptr;
}

// The plane totals of a layout placed by the running offset: a non-disjoint image's padding between planes counts in
// plane 0, so that the totals add up to where the last plane ends.
void store_totals(image& object, const placement& where) {
  uint64_t sum = 0;
  for (unsigned plane = 0; plane < kMaxImagePlanes; ++plane) {
    object.totals[plane].size = where.planes[plane].value();
    sum += object.totals[plane].size;
  }
  // With 192 bytes in plane 0 and 256 in plane 1 aligned to 256, the running offset ends at 512
  // but the sizes add up to 448. The missing 64 go to plane 0, which makes memory_size() 512.
  if (!object.description.disjoint && where.running.value() > sum) object.totals[0].size += where.running.value() - sum;
}

// Adds a plane's size to the tally of bound image memory or takes it off again. The totals must
// not change in between, or the two would not cancel out.
void charge_bound(image& object, unsigned plane, bool add) {
  const uint64_t size = object.totals[plane].size;
  // Unused planes, and planes counted in plane 0, have size 0 and need no report.
  if (size == 0) return;
  cctx_context& context = object.device->context();
  if (cutils_memusage_channel* channel = context.channel(MemChannel::VulkanBoundImage))
    add ? cutils_memusage_add(*channel, size) : cutils_memusage_sub(*channel, size);
  cctx_memreport_request(context);
}

// Clears the header of a tile status area, which the GPU reads before it first writes a tile.
Result clear_tile_status_header(const device_memory& memory, uint64_t offset) {
  cmem_mapping mapping;
  // Just the header is mapped, not the whole area, as nothing else is written here.
  Result result = memory_object_map(memory.memory, offset, kTileStatusHeaderBytes, mapping);
  if (failed(result)) return result;
  if (!mapping.data) return Result::Failure;
  std::memset(mapping.data, 0, kTileStatusHeaderBytes);
  // In memory that is not coherent the zeros could stay in the CPU cache, so they are pushed out
  // before the GPU reads them.
  if (!(memory.property_flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
    cmem_mapping_sync_range_to_gpu(mapping, mapping.data, kTileStatusHeaderBytes);
  cmem_mapping_unmap(mapping);
  return Result::Ok;
}

}  // namespace

VkResult image_init(image& object, vulkan::device& owner, const VkImageCreateInfo& info,
                    const allocation_callbacks& callbacks, bool external, const explicit_layout* layout) {
  // These fields come first because the steps below read them, and because image_term needs the
  // callbacks to free what a failed init leaves behind.
  object.device = &owner;
  object.callbacks = callbacks;
  object.usage = info.usage;
  if (auto* stencil =
          find_in_chain<VkImageStencilUsageCreateInfo>(&info, VK_STRUCTURE_TYPE_IMAGE_STENCIL_USAGE_CREATE_INFO))
    object.usage |= stencil->stencilUsage;
  object.flags = info.flags;
  object.external_layout = external;
  image_description& description = object.description;
  // The modifier code builds its descriptor from the format, so the format is set ahead of
  // describe, which sets the rest.
  description.format = format_id_of(info.format);
  if (info.pNext) {
    if (VkResult result = apply_drm_modifier(object, info); result != VK_SUCCESS) return result;
  }
  describe(object, info);
  const bool linear = is_linear(object, info);
  description.kind = layout_kind_of(object, linear);
  // A valid descriptor from a modifier decides the number of planes; otherwise the format does.
  // The clamp keeps it within the plane arrays.
  object.plane_count =
      description.desc.valid ? format_desc_plane_count(description.desc) : format_aspect_class(description.format);
  object.plane_count = std::clamp(object.plane_count, 1u, kMaxImagePlanes);

  const uint64_t count = uint64_t(description.levels) * description.layers;
  object.records = static_cast<subresource_record*>(allocate(callbacks, count * sizeof(subresource_record)));
  if (!object.records) return VK_ERROR_OUT_OF_HOST_MEMORY;
  std::uninitialized_default_construct_n(object.records, count);
  // Set once the records exist, since image_bind and image_term go by the stored pointer and
  // count. A failure after this point leaves the records for image_term to release.
  object.record_count = count;

  placement where(largest_allocation(owner));
  // This runs even when explicit places follow, because place_explicitly reads the extents from
  // the records and, for OFBC, their sizes.
  if (VkResult result = lay_out_levels(object, where); result != VK_SUCCESS) return result;
  lay_out_tile_status(object, where);
  // Must come before the totals are stored, as the counters stop growing once they overflow.
  if (where.overflowed()) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  store_totals(object, where);

  // The rows and planes of a linear modifier lie where the application says, unless an import places them.
  explicit_arrays arrays;
  explicit_layout from_modifier;
  const auto* explicit_info = linear_explicit_modifier(info);
  // Places passed by the caller win, and an external image never takes them from the modifier
  // here.
  if (!layout && explicit_info && !external) {
    arrays = explicit_arrays_of(object, *explicit_info);
    from_modifier = {arrays.row_pitches.data(), arrays.offsets.data()};
    layout = &from_modifier;
  }
  if (layout) {
    if (VkResult result = place_explicitly(object, *layout); result != VK_SUCCESS) return result;
    // place_explicitly replaced the totals, so the earlier overflow check no longer covers them.
    if (object.memory_size() > largest_allocation(owner)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  return VK_SUCCESS;
}

VkResult create_dma_buf_image(image& object, vulkan::device& owner, const VkImageCreateInfo& info,
                              const allocation_callbacks& callbacks, VkExternalMemoryHandleTypeFlags handle_types) {
  object.external_handle_types = handle_types;
  VkResult result;
  if (const auto* explicit_info = linear_explicit_modifier(info)) {
    // The plane count is known only once the image is described; the arrays follow from the modifier's plane layouts.
    image probe;
    // The probe gets just the two fields that explicit_arrays_of reads.
    probe.description.layers = std::max(info.arrayLayers, 1u);
    probe.plane_count = std::clamp(format_aspect_class(format_id_of(info.format)), 1u, kMaxImagePlanes);
    // The count is compared before the plane layouts are read, since explicit_arrays_of indexes
    // them by the probe's planes.
    if (explicit_info->drmFormatModifierPlaneCount != probe.plane_count || !explicit_info->pPlaneLayouts)
      return VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT;
    const explicit_arrays arrays = explicit_arrays_of(probe, *explicit_info);
    const explicit_layout layout{arrays.row_pitches.data(), arrays.offsets.data()};
    result = image_init(object, owner, info, callbacks, true, &layout);
  } else {
    result = image_init(object, owner, info, callbacks, true);
  }
  // For an image on a dma-buf, a format that cannot be laid out is reported as a bad plane layout
  // of the modifier.
  return result == VK_ERROR_FORMAT_NOT_SUPPORTED ? VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT : result;
}

void image_term(image& object) {
  for (unsigned plane = 0; plane < kMaxImagePlanes; ++plane) {
    // Takes back exactly what image_bind charged, which is why it goes by plane_bound; an image
    // that was never bound has nothing to undo.
    if (object.plane_bound[plane]) charge_bound(object, plane, false);
  }
  release(object.callbacks, object.records);
  object.records = nullptr;
  object.record_count = 0;
  memory_object_release(object.own_memory);
  // A negative key means that the image holds no entry in the device's tile status cache.
  if (object.tile_status_key >= 0 && object.device && object.device->backend.tile_status_cache)
    tile_status_cache_release(*object.device->backend.tile_status_cache, uintptr_t(object.tile_status_key));
  object.tile_status_key = -1;
  destroy(object.callbacks, object.deferred_info);
  object.deferred_info = nullptr;
}

VkResult image_bind(image& object, const device_memory& memory, uint64_t offset, VkImageAspectFlags plane_aspect) {
  const uint64_t base = memory.memory.address + offset;
  // A plane aspect of 0 means one memory for the whole image. Plane 0 is handled in the loop
  // below, and the further planes after the accounting.
  const unsigned plane = plane_aspect ? image_plane_of_aspect(plane_aspect) : 0;
  for (uint64_t index = 0; index < object.record_count; ++index) {
    subresource_record& record = object.records[index];
    // The offset becomes a GPU address in place, so a plane must be bound only once; a second bind
    // would add another base.
    record.planes[plane].offset += base;
    if (record.tile_status && plane == 0 && !object.external_layout) {
      // The header is cleared through the memory's own offset, so this has to happen before base
      // is added to tile_status.
      if (failed(clear_tile_status_header(memory, offset + record.tile_status))) {
        for (uint64_t undone = 0; undone <= index; ++undone) object.records[undone].planes[plane].offset = 0;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
      }
      record.tile_status += base;
    }
    if (object.has_separate_stencil()) record.stencil_planes[plane].offset += base;
  }
  if (plane_aspect) {
    object.plane_bound[plane] = true;
    charge_bound(object, plane, true);
    return VK_SUCCESS;
  }
  // Planes that the image does not have are marked too; their totals are 0, so charge_bound passes
  // over them.
  for (unsigned each = 0; each < kMaxImagePlanes; ++each) {
    object.plane_bound[each] = true;
    charge_bound(object, each, true);
  }
  // Planes placed behind plane 0 follow it in the one memory.
  for (uint64_t index = 0; index < object.record_count; ++index) {
    subresource_record& record = object.records[index];
    // Starts at 1 because the first loop has already moved plane 0.
    for (unsigned each = 1; each < object.plane_count; ++each) record.planes[each].offset += base;
  }
  return VK_SUCCESS;
}

bool image::has_separate_stencil() const { return components_of(description.format).count == 2; }

uint64_t image::memory_size() const {
  uint64_t size = 0;
  // For an image that is not disjoint this is where its last byte ends, as store_totals counts the
  // padding in. For a disjoint one it adds up separate memories.
  for (const plane_total& total : totals) size += total.size;
  return size;
}

uint64_t image::memory_alignment() const {
  uint64_t alignment = 1;
  for (const plane_total& total : totals) alignment = std::max(alignment, total.alignment);
  return alignment;
}

unsigned image_plane_of_aspect(VkImageAspectFlags aspect) {
  if (aspect == VK_IMAGE_ASPECT_MEMORY_PLANE_1_BIT_EXT || aspect == VK_IMAGE_ASPECT_PLANE_1_BIT) return 1;
  if (aspect == VK_IMAGE_ASPECT_MEMORY_PLANE_2_BIT_EXT || aspect == VK_IMAGE_ASPECT_PLANE_2_BIT) return 2;
  // Any other aspect, such as colour, depth or plane 0, means plane 0.
  return 0;
}

uint32_t image_level_count(const image& object, const VkImageSubresourceRange& range) {
  // VK_REMAINING_MIP_LEVELS counts from the base level to the end: 10 levels with base 3 leave 7.
  // The base must lie within the image, or the subtraction wraps.
  return range.levelCount == VK_REMAINING_MIP_LEVELS ? object.description.levels - range.baseMipLevel
                                                     : range.levelCount;
}

uint32_t image_layer_count(const image& object, const VkImageSubresourceRange& range) {
  // The same rule for layers: 6 layers with base 2 leave 4.
  return range.layerCount == VK_REMAINING_ARRAY_LAYERS ? object.description.layers - range.baseArrayLayer
                                                       : range.layerCount;
}

}  // namespace quor::vulkan

// The object behind a VkImage: its description, and where each plane of each level and layer lies in its memory.
//
// Sizes and offsets are 64-bit throughout. An image whose layout does not fit what the GPU's plane records and the
// device's memory can hold (a pitch beyond 31 bits, a total beyond the largest allocation) is refused at creation.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/allocation.h"
#include "vulkan/src/object.h"
#include "vulkan/src/resources/image_layout.h"
#include "vulkan/src/resources/memory_object.h"

namespace quor::vulkan {

struct device;
struct device_memory;

inline constexpr unsigned kMaxImagePlanes = 3;
// The layers of an image that keep a tile status area: the first ones only.
inline constexpr uint32_t kMaxTileStatusLayers = 8;

// The layout of one plane of one subresource. The offset is from the image's start until the image is bound, and a GPU
// address after.
struct plane_entry {
  uint64_t offset = 0;
  uint64_t size = 0;  // Rounded up to the plane's alignment.
  int64_t row_pitch = 0;
  int64_t depth_pitch = 0;   // From one depth slice, or sample, to the next.
  uint64_t header_size = 0;  // Of a compressed layout's headers, ahead of its body.
};

// One mip level of one array layer.
struct subresource_record {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  std::array<plane_entry, kMaxImagePlanes> planes{};
  // Of the level-0 record of a layer that has a tile status area, as an offset and then a GPU address; 0 for none.
  uint64_t tile_status = 0;
  uint32_t tile_status_stride = 0;
  std::array<plane_entry, kMaxImagePlanes> stencil_planes{};  // The stencil of a format stored as two surfaces.
};

struct image_description {
  uint32_t width = 1, height = 1, depth = 1;
  uint32_t layers = 1;
  VkImageType type = VK_IMAGE_TYPE_2D;
  LayoutType kind = LayoutType::Linear;
  uint32_t samples = 1;
  uint32_t levels = 1;
  format_id format = 0;
  VkImageUsageFlags usage = 0;
  bool is_protected = false;
  bool subsampled = false;
  bool disjoint = false;
  format_desc desc;  // Set only by a DRM format modifier.
};

struct plane_total {
  uint64_t alignment = 1;
  uint64_t size = 0;
};

// The create info that a swapchain image keeps until the buffer that it is laid out for is known, with copies of the
// chain's swapchain and external-memory structures.
struct deferred_create_info {
  VkImageCreateInfo info{};
  VkImageSwapchainCreateInfoKHR swapchain{};
  VkExternalMemoryImageCreateInfo external{};
};

struct image {
  object_header header{object_type::image};
  bool deferred = false;        // A swapchain image that has no layout until its buffer is imported.
  bool imported_pages = false;  // Its buffer's pages are imported, into own_memory.
  bool swapchain = false;
  bool external_layout = false;  // Laid out for imported memory, as the import dictates.
  std::array<plane_total, kMaxImagePlanes> totals{};
  VkImageUsageFlags usage = 0;  // With the stencil usage.
  VkImageCreateFlags flags = 0;
  VkExternalMemoryHandleTypeFlags external_handle_types = 0;
  vulkan::device* device = nullptr;
  subresource_record* records = nullptr;
  uint64_t record_count = 0;
  unsigned plane_count = 1;
  image_description description;
  allocation_callbacks callbacks;  // What the image was made with: its arrays, and the record itself, are freed so.
  // The bound planes' bytes count in the memory report until the image goes.
  std::array<bool, kMaxImagePlanes> plane_bound{};
  deferred_create_info* deferred_info = nullptr;
  memory_object own_memory;      // The imported buffer of a swapchain image.
  int64_t tile_status_key = -1;  // The key of a tile status area that the device's cache lends the image; -1 for none.

  subresource_record& record(uint32_t level, uint32_t layer) { return records[layer * description.levels + level]; }
  const subresource_record& record(uint32_t level, uint32_t layer) const {
    return records[layer * description.levels + level];
  }
  // The formats stored as two surfaces keep their stencil apart.
  bool has_separate_stencil() const;
  // The bytes that memory bound to the image must hold: every plane, one after another.
  uint64_t memory_size() const;
  uint64_t memory_alignment() const;
};

// Where the rows and planes of an image's memory lie, as an import dictates them: one row pitch and offset for each
// plane of each layer, indexed layer x plane count + plane.
struct explicit_layout {
  const uint64_t* row_pitches = nullptr;
  const uint64_t* offsets = nullptr;
};

// Lays the image out for the create info. With `external`, the image is laid out for imported memory; with a layout,
// its level 0 is placed as that dictates. VK_ERROR_OUT_OF_DEVICE_MEMORY for an image too large to be laid out.
VkResult image_init(image& object, vulkan::device& owner, const VkImageCreateInfo& info,
                    const allocation_callbacks& callbacks, bool external, const explicit_layout* layout = nullptr);
// Lays out an image for dma-buf memory: where a linear modifier gives plane layouts, as they say. The compressed
// layouts are refused, as the device offers none. VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT for plane
// layouts that the format cannot take.
VkResult create_dma_buf_image(image& object, vulkan::device& owner, const VkImageCreateInfo& info,
                              const allocation_callbacks& callbacks, VkExternalMemoryHandleTypeFlags handle_types);
// A swapchain image that keeps its create info until its buffer is imported. VK_ERROR_OUT_OF_HOST_MEMORY when the
// record or the copy cannot be had.
VkResult create_deferred_swapchain_image(vulkan::device& owner, const VkImageCreateInfo& info,
                                         const VkAllocationCallbacks* callbacks, image*& out);
// Lays a deferred swapchain image out for the dma-buf `fd` of the swapchain, whose rows are `row_pitch` apart from
// `offset` on, and imports the buffer's pages; the swapchain keeps its descriptor. VK_ERROR_INITIALIZATION_FAILED for
// an image without a deferred create info or of more than one layer or plane, VK_ERROR_INVALID_EXTERNAL_HANDLE for a
// buffer smaller than the image.
VkResult create_imported_swapchain_image(vulkan::device& owner, image& object, int fd, uint32_t row_pitch,
                                         uint64_t offset);
// Releases what the image holds, and its share of the memory report. The record itself stays.
void image_term(image& object);
// Binds the whole image, or with a plane aspect only that plane, at `offset` in the memory.
VkResult image_bind(image& object, const device_memory& memory, uint64_t offset, VkImageAspectFlags plane_aspect = 0);

// The plane of a plane aspect: 1 and 2 for exactly the second and third, 0 for any other aspect.
unsigned image_plane_of_aspect(VkImageAspectFlags aspect);

uint32_t image_level_count(const image& object, const VkImageSubresourceRange& range);
uint32_t image_layer_count(const image& object, const VkImageSubresourceRange& range);

}  // namespace quor::vulkan

/*
 * Holds the constant table of extensions and hands it out as a read-only span. Each row joins a
 * name and revision to the level that reports it, instance or device, and to the GPU feature bits
 * it depends on. Nothing is filtered here: extension_reported tests one row against a level and a
 * feature mask, so both kinds stand side by side in the table. Rows with a mask of 0 depend on the
 * level alone. A row only advertises an extension; the feature flags that go with it are reported
 * and checked in features.cpp, and the two have to be kept in step.
 */
#include "vulkan/src/entry/extension_table.h"

#include <array>

#include "vulkan/src/physical_device.h"

namespace quor::vulkan {
namespace {

// Turns a gpu_feature into the plain mask that required_features stores, at compile time, so the
// table needs no start-up code. A row that needs several features would combine the results with a
// bitwise or, because extension_reported wants all bits of the mask present. Were the bit 0x4, a
// device mask of 0x3 would give 0x4 & 0x3 = 0, which differs from 0x4, and the row would be left
// out; a mask of 0x6 would give 0x4 and keep it.
constexpr uint32_t feature(gpu_feature bit) { return static_cast<uint32_t>(bit); }

// clang-format off
constexpr extension_entry kExtensions[] = {
    {{VK_KHR_16BIT_STORAGE_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_8BIT_STORAGE_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_BIND_MEMORY_2_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_CREATE_RENDERPASS_2_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_DEDICATED_ALLOCATION_EXTENSION_NAME, 3}, extension_kind::device, 0},
    {{VK_KHR_DEPTH_STENCIL_RESOLVE_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_DESCRIPTOR_UPDATE_TEMPLATE_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_DEVICE_GROUP_EXTENSION_NAME, 4}, extension_kind::device, 0},
    {{VK_KHR_DEVICE_GROUP_CREATION_EXTENSION_NAME, 1}, extension_kind::instance, 0},
    {{VK_KHR_DRIVER_PROPERTIES_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_EXTERNAL_FENCE_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_EXTERNAL_FENCE_CAPABILITIES_EXTENSION_NAME, 1}, extension_kind::instance, 0},
    {{VK_KHR_EXTERNAL_FENCE_FD_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_EXTERNAL_MEMORY_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_EXTERNAL_MEMORY_CAPABILITIES_EXTENSION_NAME, 1}, extension_kind::instance, 0},
    {{VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_EXTERNAL_SEMAPHORE_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_EXTERNAL_SEMAPHORE_CAPABILITIES_EXTENSION_NAME, 1}, extension_kind::instance, 0},
    {{VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_GET_MEMORY_REQUIREMENTS_2_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME, 2}, extension_kind::instance, 0},
    {{VK_KHR_IMAGE_FORMAT_LIST_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_IMAGELESS_FRAMEBUFFER_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_MAINTENANCE1_EXTENSION_NAME, 2}, extension_kind::device, 0},
    {{VK_KHR_MAINTENANCE2_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_MAINTENANCE3_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_MULTIVIEW_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_RELAXED_BLOCK_LAYOUT_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME, 3}, extension_kind::device, 0},
    {{VK_KHR_SAMPLER_YCBCR_CONVERSION_EXTENSION_NAME, 14}, extension_kind::device, 0},
    {{VK_KHR_SEPARATE_DEPTH_STENCIL_LAYOUTS_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_SHADER_DRAW_PARAMETERS_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_SHADER_FLOAT16_INT8_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_SHADER_FLOAT_CONTROLS_EXTENSION_NAME, 4}, extension_kind::device, 0},
    {{VK_KHR_SHADER_SUBGROUP_EXTENDED_TYPES_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_SPIRV_1_4_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_STORAGE_BUFFER_STORAGE_CLASS_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_TIMELINE_SEMAPHORE_EXTENSION_NAME, 2}, extension_kind::device, 0},
    {{VK_KHR_UNIFORM_BUFFER_STANDARD_LAYOUT_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_VARIABLE_POINTERS_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_VULKAN_MEMORY_MODEL_EXTENSION_NAME, 3}, extension_kind::device, 0},
    {{VK_EXT_ASTC_DECODE_MODE_EXTENSION_NAME, 1}, extension_kind::device, feature(gpu_feature::astc_decode_mode)},
    {{VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME, 2}, extension_kind::device, feature(gpu_feature::descriptor_indexing)},
    {{VK_EXT_FRAGMENT_DENSITY_MAP_EXTENSION_NAME, 1}, extension_kind::device, feature(gpu_feature::fragment_density_map)},
    {{VK_EXT_GLOBAL_PRIORITY_EXTENSION_NAME, 2}, extension_kind::device, 0},
    {{VK_EXT_HOST_QUERY_RESET_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_EXT_INLINE_UNIFORM_BLOCK_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_EXT_QUEUE_FAMILY_FOREIGN_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_EXT_SAMPLER_FILTER_MINMAX_EXTENSION_NAME, 2}, extension_kind::device, feature(gpu_feature::sampler_filter_minmax)},
    {{VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_EXT_SEPARATE_STENCIL_USAGE_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_EXT_TEXTURE_COMPRESSION_ASTC_HDR_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_EXT_SHADER_SUBGROUP_BALLOT_EXTENSION_NAME, 1}, extension_kind::device, feature(gpu_feature::subgroup_ballot_and_vote)},
    {{VK_EXT_SHADER_SUBGROUP_VOTE_EXTENSION_NAME, 1}, extension_kind::device, feature(gpu_feature::subgroup_ballot_and_vote)},
    {{VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_KHR_DISPLAY_EXTENSION_NAME, 23}, extension_kind::instance, 0},
    {{VK_KHR_SURFACE_EXTENSION_NAME, 25}, extension_kind::instance, 0},
    {{VK_KHR_SWAPCHAIN_EXTENSION_NAME, 70}, extension_kind::device, 0},
    {{VK_EXT_HEADLESS_SURFACE_EXTENSION_NAME, 1}, extension_kind::instance, 0},
    {{VK_EXT_EXTERNAL_MEMORY_DMA_BUF_EXTENSION_NAME, 1}, extension_kind::device, 0},
    {{VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_EXTENSION_NAME, 1}, extension_kind::device, 0},
};
// clang-format on

}  // namespace

// The span refers to static storage, so it stays valid for the whole run, needs no release and can
// be read from several threads at once. Its length comes from the array, so a new row needs no
// count changed elsewhere. It covers instance and device rows in table order; whoever reports
// extensions has to pass each row through extension_reported, or an instance would list device
// extensions and a device would list features its GPU lacks.
std::span<const extension_entry> extension_table() { return kExtensions; }

}  // namespace quor::vulkan

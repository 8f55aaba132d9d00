/*
 * Reduces the source and destination access masks of a pipeline barrier to the cache flushes that
 * it needs and a flag for shader-written data. Each memory, image and buffer barrier goes through
 * one helper, which tests its pair of masks against fixed groups of accesses and adds to a shared
 * summary. Bits are only ever set, so the order of the barriers does not matter, and a call
 * without barriers gives an empty summary.
 */
#include "vulkan/src/commands/access_summary.h"

namespace quor::vulkan {
namespace {

constexpr VkAccessFlags kGpuWrites = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                                     VK_ACCESS_MEMORY_WRITE_BIT;
// Kept apart from kGpuWrites because these writes ask for a flush towards the host but do not, by
// themselves, set gpu_to_gpu.
constexpr VkAccessFlags kTransformFeedbackWrites =
    VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT | VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT;
// Indirect command reads are left out: after a shader write they set shader_write through
// kReadsAfterShaderWrites, but not gpu_to_gpu.
constexpr VkAccessFlags kGpuReadsOfGpuWrites =
    VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_MEMORY_READ_BIT |
    VK_ACCESS_FRAGMENT_DENSITY_MAP_READ_BIT_EXT;
// Every access of the device but the host's own and the non-coherent colour reads.
constexpr VkAccessFlags kGpuAccesses =
    VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT |
    VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_SHADER_READ_BIT |
    VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
    VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT |
    VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_CONDITIONAL_RENDERING_READ_BIT_EXT |
    VK_ACCESS_FRAGMENT_DENSITY_MAP_READ_BIT_EXT | VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT |
    VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT | VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT;
constexpr VkAccessFlags kReadsAfterShaderWrites =
    VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_FRAGMENT_DENSITY_MAP_READ_BIT_EXT;
constexpr VkAccessFlags kReadsAfterTransformFeedback = VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT |
                                                       VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT |
                                                       VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_MEMORY_READ_BIT;

constexpr uint8_t bit(cache_flush flush) { return static_cast<uint8_t>(flush); }

// The kinds of barrier differ in what they can order.
enum class barrier_kind : uint8_t { memory, image, buffer };

// Source and destination must both match within the same barrier; masks of different barriers are
// never combined. A shader write followed by a shader read gives cache_bits 4 and shader_write in
// a memory barrier, but cache_bits 0 and shader_write in a buffer barrier. A colour attachment
// write followed by a shader read in an image barrier gives cache_bits 4 and leaves shader_write
// false.
void add(access_summary& summary, barrier_kind kind, VkAccessFlags source, VkAccessFlags destination) {
  const auto any = [](VkAccessFlags mask, VkAccessFlags of) { return (mask & of) != 0; };
  // A buffer's contents are never in a GPU cache that another GPU stage misses.
  if (kind != barrier_kind::buffer && any(source, kGpuWrites) && any(destination, kGpuReadsOfGpuWrites)) {
    summary.cache_bits |= bit(cache_flush::gpu_to_gpu);
  }
  if (any(source, VK_ACCESS_HOST_WRITE_BIT) && any(destination, kGpuAccesses)) {
    summary.cache_bits |= bit(cache_flush::host_to_gpu);
  }
  // Both groups of writes count here, so a transform feedback write that the host reads gives
  // cache_bits 1.
  if (any(source, kGpuWrites | kTransformFeedbackWrites) && any(destination, VK_ACCESS_HOST_READ_BIT)) {
    summary.cache_bits |= bit(cache_flush::gpu_to_host);
  }
  if (any(source, VK_ACCESS_SHADER_WRITE_BIT) && any(destination, kReadsAfterShaderWrites)) summary.shader_write = true;
  // Transform feedback writes to buffers, so an image barrier cannot order its output. The counter
  // write is not tested here and does not set the flag.
  if (kind != barrier_kind::image && any(source, VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT) &&
      any(destination, kReadsAfterTransformFeedback)) {
    summary.shader_write = true;
  }
}

}  // namespace

// Every barrier counts: stopping once some of the bits are set would lose a later barrier's flush for the host.
access_summary barrier_access_summary(uint32_t memory_count, const VkMemoryBarrier* memory, uint32_t image_count,
                                      const VkImageMemoryBarrier* images, uint32_t buffer_count,
                                      const VkBufferMemoryBarrier* buffers) {
  access_summary summary;
  for (uint32_t index = 0; index < memory_count; ++index) {
    add(summary, barrier_kind::memory, memory[index].srcAccessMask, memory[index].dstAccessMask);
  }
  for (uint32_t index = 0; index < image_count; ++index) {
    const VkImageMemoryBarrier& image = images[index];
    add(summary, barrier_kind::image, image.srcAccessMask, image.dstAccessMask);
    // What the presentation engine reads is the host's.
    if (image.oldLayout != image.newLayout && image.newLayout == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR) {
      // This holds whatever the access masks say: a move to the present layout with both masks 0
      // still gives cache_bits 1. An image already in that layout gets only what its masks ask
      // for.
      summary.cache_bits |= bit(cache_flush::gpu_to_host);
    }
  }
  for (uint32_t index = 0; index < buffer_count; ++index) {
    add(summary, barrier_kind::buffer, buffers[index].srcAccessMask, buffers[index].dstAccessMask);
  }
  return summary;
}

}  // namespace quor::vulkan

// The back-ends of vkCmdCopyBufferToImage, vkCmdCopyImageToBuffer and vkCmdCopyImage. Each region becomes one copy
// description per aspect pass, layer, depth slice and sample, and a copy context turns each description into GPU work:
// a compute job of one of the device's image copy programs, one invocation per texel block.
//
//   region: 2 layers of a VK_FORMAT_D32_SFLOAT_S8_UINT image, depth and stencil
//   =>  depth of layer 0, depth of layer 1 (as D32_SFLOAT), stencil of layer 0, stencil of layer 1 (as S8_UINT)
//
// Large copies between images of a renderable class, and copies that touch a compressed layout, are drawn by the
// fragment path instead: a frame over the destination rectangle whose frame shader reads the source.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/copy_context.h"

namespace quor::vulkan {

void copy_context_init(copy_context& context, device_backend& device, copy_context_mode mode);
// Chooses the path.
Result copy_context_prepare(copy_context& context, const copy_desc& desc);
// Records the job of the path chosen; the reservation's failure, or BadInput, reported, for a copy that neither path
// makes.
Result copy_context_emit(copy_context& context, command_buffer_backend& backend, const copy_desc& desc);

// The element by which the compute path reads or writes texels of a format's aspect: a raw unsigned format word of
// the attribute unit, the byte within the texel where it starts, and the texel's bytes.
struct copy_texel_element {
  uint32_t format_word = 0;
  uint32_t byte_offset = 0;
  uint32_t texel_bytes = 0;
};
copy_texel_element copy_texel_element_of(format_id format, uint8_t aspect);

// The regions in order; the first failure ends the command, and the regions before it stay recorded. A region empty in
// a dimension that its image uses records nothing.
Result command_buffer_copy_buffer_to_image(command_buffer_backend& backend, const copy_buffer_image_desc& desc);
Result command_buffer_copy_image_to_buffer(command_buffer_backend& backend, const copy_buffer_image_desc& desc);
Result command_buffer_copy_image(command_buffer_backend& backend, const copy_image_desc& desc);
// The context of copies from images, made ready on first use.
copy_context& image_copy_context(command_buffer_backend& backend);

}  // namespace quor::vulkan

// The back-ends of vkCmdFillBuffer, vkCmdCopyBuffer and vkCmdUpdateBuffer: compute jobs of the device's fill and copy
// programs over the destination's and the source's memory, in the command buffer's compute batch. An update copies its
// data into the command buffer's own GPU memory first, and records a copy from there.
//
// A write into a buffer clears no image's synchronisation word, though the buffer may share memory with an image. In
// the layouts that keep tile status an image's memory is not the host's to address: the write leaves the image's
// contents undefined, and its layout must be made anew from VK_IMAGE_LAYOUT_UNDEFINED, which clears the words.
// Signatures are made only in the layouts that keep tile status, and leaving them, by a barrier or at the end of a
// render pass, clears the words: in the other layouts, where a linear image shows what the buffer wrote, they are 0.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "gpu/descriptors/attribute.h"
#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/resources/internal_programs.h"

namespace quor::vulkan {

// One compute job of an internal program of fills and copies, and what it reads: its attribute buffers and attributes
// from the command's GPU memory, and its arguments record, either through the first storage buffer or as the inline
// record of the internal uniform slot.
struct internal_compute_job {
  internal_program program{};
  std::span<const gpu::AttributeBuffer> buffers;
  std::span<const gpu::Attribute> attributes;
  std::span<const std::byte> arguments;
  bool arguments_inline = false;
  std::array<uint32_t, 2> workgroups{1, 1};
  bool barrier = false;
  // Of the image layer that the job writes, cleared behind it; 0 for none.
  uint64_t synchronisation_word = 0;
};

// Appends the job to the command buffer's compute batch, and behind it the job that clears the synchronisation word
// that it names. BadInput without command memory or on a device without the program; the reservation's failure
// otherwise.
Result record_internal_compute(command_buffer_backend& backend, const internal_compute_job& job);

// BadInput without command memory or on a device without the program; the reservation's failure otherwise.
Result command_buffer_fill_buffer(command_buffer_backend& backend, const fill_buffer_desc& desc);
// The regions in order; the first failure ends the command, and the regions before it stay recorded.
Result command_buffer_copy_buffer(command_buffer_backend& backend, const copy_buffer_desc& desc);
// Failure when no GPU memory holds the data, as the copy's failures otherwise.
Result command_buffer_update_buffer(command_buffer_backend& backend, const update_buffer_desc& desc);

}  // namespace quor::vulkan

// The fragment path of copies: one fragment job whose frame has the destination rectangle as its render target, and
// whose frame shader reads the source texel under each pixel, both viewed in the copy class of their formats so that
// every bit moves unchanged.
#pragma once

#include "vulkan/src/commands/copy_context.h"

namespace quor::vulkan {

struct command_buffer_backend;

// BadInput, reported, for what the fragment path does not copy: one aspect of a format that packs depth and stencil
// together, or a side in a compressed layout.
Result copy_emit_fragment(command_buffer_backend& backend, const copy_desc& desc);

}  // namespace quor::vulkan

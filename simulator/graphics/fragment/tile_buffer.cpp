/*
 * Sizes the sample arrays of one tile from the framebuffer's sample and target counts, and fills
 * them with its clear values. Colours lie target by target, then pixel by pixel, then sample by
 * sample.
 */
#include "simulator/graphics/fragment/tile_buffer.h"

namespace quor::sim {

TileBuffer::TileBuffer(const Framebuffer& framebuffer)
    : framebuffer_(framebuffer),
      plane_size_(kPixelCount * framebuffer.sample_count),
      colors_(plane_size_ * framebuffer.targets.size()),
      depths_(plane_size_),
      stencils_(plane_size_) {}

void TileBuffer::clear() {
  for (size_t target = 0; target < framebuffer_.targets.size(); ++target) {
    // The clear words already have the tile's format, so their bytes are copied unconverted.
    Texel words;
    for (unsigned i = 0; i < kChannelCount; ++i)
      words[i] = framebuffer_.targets[target].descriptor.get(gpu::RenderTarget::clear_word(i));
    std::fill_n(&colors_[target * plane_size_], plane_size_, std::bit_cast<Bytes>(words));
  }
  std::ranges::fill(depths_,
                    framebuffer_.encode_depth(framebuffer_.descriptor.get(gpu::FramebufferDescriptor::kClearDepth)));
  std::ranges::fill(stencils_, framebuffer_.descriptor.get(gpu::FramebufferDescriptor::kClearStencil));
  local_storage_ = {};
}

}  // namespace quor::sim

#pragma once

#include <unordered_map>

#include "gpu/descriptors/draw.h"
#include "simulator/graphics/texture/lookup.h"

namespace quor::sim {

// Answers the texture messages of one host thread during one job.
class TextureUnit {
 public:
  explicit TextureUnit(GpuMemory& memory) : memory_(memory) {}

  void serve(const gpu::DrawDescriptor& draw, const TextureRequest& request, Components& result);

 private:
  Texture& texture_at(gpu::Address descriptor);
  gpu::SamplerDescriptor sampler_at(gpu::Address descriptor);

  GpuMemory& memory_;
  std::unordered_map<gpu::Address, Texture> textures_;
};

}  // namespace quor::sim

#pragma once

#include "simulator/graphics/texture/lookup.h"

namespace quor::sim {

// What a pixel covers of a texture.
struct Footprint {
  float lod = 0;  // Before bias and clamps.
  unsigned taps = 1;
  std::array<float, 2> long_axis{};  // In coordinates. The taps are spread along it.

  static Footprint from(gpu::GradientDescriptor descriptor);
  gpu::GradientDescriptor descriptor() const;
};

// Filters one texture with one sampler descriptor, for the lookups of one message.
class Sampler {
 public:
  Sampler(Texture& texture, const gpu::SamplerDescriptor& descriptor, const TextureOperands& operands, ValueType type,
          bool compares);

  Footprint footprint(const Gradients& gradients) const;
  Texel sample(const Lookup& lookup, const Footprint& footprint) const;
  // One channel of the four texels that linear filtering of the base level would blend.
  Texel gather(const Lookup& lookup, unsigned channel) const;

 private:
  // One image, as one lookup sees it.
  struct View {
    const Lookup& lookup;
    unsigned layer, level;
    const TextureImage& image;
  };
  // The two texels along an axis that lie nearest, and the weight of the second.
  struct Span {
    int first = 0;
    float fraction = 0;
  };
  static constexpr int kBorder = -1;

  View view(const Lookup& lookup, unsigned level) const;
  Span span(const View& view, unsigned axis, bool linear) const;
  int wrap(int index, int size, unsigned axis) const;
  Texel border_components() const;
  Texel finish(Texel components, float reference) const;
  // The position is not wrapped yet.
  Texel texel(const View& view, int x, int y, int z = 0) const;
  Texel texel_of_next_face(const View& view, int x, int y) const;
  Texel filter_level(const Lookup& lookup, unsigned level, bool linear) const;
  Texel filter_levels(const Lookup& lookup, float lod) const;

  Texture& texture_;
  const gpu::SamplerDescriptor& descriptor_;
  unsigned dimensions_;
  ValueType type_;
  bool compares_;
  bool crosses_faces_;
  bool decodes_srgb_;
  std::array<gpu::WrapMode, 3> wraps_;
};

}  // namespace quor::sim

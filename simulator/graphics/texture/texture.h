#pragma once

#include <optional>
#include <vector>

#include "gpu/descriptors/texture.h"
#include "simulator/graphics/compressed/block_decoder.h"
#include "simulator/graphics/formats/subsampled.h"

namespace quor::sim {

using TexelPosition = std::array<int, 3>;

// One level of one layer and face or sample.
struct TextureImage {
  TexelPosition size{};
  TexelPosition origin{};
  Surface surface;  // Without an address, the image is all zeros.
  int64_t slice_stride = 0;
  cobj_pixel_format format;  // With the size of an ASTC block.
  BlockSize block;
  std::optional<SubsampledImage> subsampled;
};

// A texture as one thread sees it during one job. It keeps the images and the compressed blocks that it has looked at.
class Texture {
 public:
  Texture(GpuMemory& memory, gpu::Address descriptor);

  // Levels count from the base level.
  float min_lod() const { return min_lod_; }
  float max_lod() const { return max_lod_; }
  unsigned level_count() const { return level_count_; }
  unsigned layer_count() const { return layer_count_; }
  unsigned images_per_layer() const { return images_per_layer_; }
  TexelPosition size(unsigned level) const;
  // Valid as long as the texture.
  const TextureImage& image(unsigned layer, unsigned face_or_sample, unsigned level) {
    size_t number = (size_t{layer} * images_per_layer_ + face_or_sample) * level_count_ + level;
    return number < images_.size() && images_[number] ? *images_[number] : read_image(number);
  }

  const PixelLayout& layout() const { return layout_; }
  bool is_srgb() const { return cobj_format_is_alternate_special(format_); }
  bool fetch_decodes_srgb() const {
    return is_srgb() && !descriptor_.get(gpu::TextureDescriptor::kFetchSkipsSrgbDecode);
  }
  bool shares_exponent() const { return cobj_format_is_shared_exponent(format_); }
  // From components to the channels that a shader gets: the format's order, then the swizzle.
  const gpu::ChannelSelection& selection() const { return selection_; }

  // The components of a texel that lies inside its image.
  [[gnu::always_inline]] Texel read(const TextureImage& image, int x, int y, int z, ValueType type) {
    if (storage_ != Storage::Pixels || z != 0 || !image.surface.address) return read_any(image, {x, y, z}, type);
    return layout_.unpack(image.surface.readable(memory_, image.origin[0] + x, image.origin[1] + y), type);
  }
  Texel decode_srgb(Texel components) const;
  // Of a format that has both, floats are the depth and integers the stencil value. The other becomes zero.
  Texel one_aspect(Texel components, ValueType type) const;

 private:
  enum class Storage : uint8_t { Nothing, Pixels, DepthAndStencil, Blocks, Subsampled };

  struct DecodedBlock {
    const uint8_t* source = nullptr;
    std::vector<Color> texels;
  };

  Storage choose_storage() const;
  const TextureImage& read_image(size_t number);
  Surface surface_at(gpu::PlanePointer pointer, unsigned plane, int32_t row_stride) const;
  Texel read_any(const TextureImage& image, const TexelPosition& position, ValueType type);
  Color read_compressed(const TextureImage& image, unsigned x, unsigned y, unsigned z);

  GpuMemory& memory_;
  gpu::TextureDescriptor descriptor_;
  cobj_pixel_format format_;
  const PixelLayout& layout_;
  Storage storage_;
  gpu::ChannelSelection selection_;
  gpu::Channel alpha_component_;
  TexelPosition size_{1, 1, 1}, origin_{};
  unsigned base_level_, level_count_, layer_count_ = 1, images_per_layer_;
  float min_lod_, max_lod_;
  std::vector<std::unique_ptr<TextureImage>> images_;
  std::vector<DecodedBlock> blocks_;
};

}  // namespace quor::sim

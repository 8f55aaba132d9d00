// Converts the formats whose pixels stand alone in whole bytes: all but the compressed and the subsampled ones.
#pragma once

#include "gpu/formats/pixel_format.h"
#include "simulator/graphics/formats/texel.h"

namespace quor::sim {

inline constexpr unsigned kMaxPixelBytes = 16;

inline Texel select_channels(Texel components, const gpu::ChannelSelection& selection, ValueType type) {
  if (selection == gpu::kIdentitySelection) return components;
  const uint32_t sources[] = {components[0], components[1], components[2], components[3], 0, one_of(type)};
  auto pick = [&](unsigned channel) { return sources[to_underlying(selection[channel])]; };
  return Texel{pick(0), pick(1), pick(2), pick(3)};
}

// The components that feed the channels of a format that is not YUV. An unknown order changes nothing.
const gpu::ChannelSelection& selection_of(gpu::ChannelOrder order);

// How the components of one format row lie in a pixel. They are numbered as a channel order selects them. One that the
// row lacks reads as zero, or the last as one.
//
// Integers that are asked for as floats are converted; anything else that is asked for as an integer gives its bits.
class PixelLayout {
 public:
  struct Component {
    gpu::ChannelKind kind = gpu::ChannelKind::Zero;
    uint8_t first_bit = 0;
    uint8_t width = 0;
    uint8_t extra_bits = 0;
  };

  static const PixelLayout& of(gpu::FormatIndex index);

  // In bytes; 0 for a row that has no such layout.
  unsigned size() const { return size_; }
  const Component& component(unsigned index) const { return components_[index]; }

  Texel unpack(const uint8_t* pixel, ValueType type) const {
    return type == ValueType::Float && shape_ == Shape::FourBytes ? unpack_bytes(pixel) : unpack_any(pixel, type);
  }
  // An integer that does not fit is cut to its width, unless `saturate`.
  void pack(Texel components, ValueType type, uint8_t* pixel, bool saturate = false) const {
    if (type == ValueType::Float && shape_ == Shape::FourBytes) return pack_bytes(as_color(components), pixel);
    pack_any(components, type, pixel, saturate);
  }

 private:
  // Layouts that have a short way.
  enum class Shape : uint8_t { Any, FewerBytes, FourBytes, Floats, Halves, SharedExponentHigh, SharedExponentLow };
  using Integers = int __attribute__((vector_size(16)));
  static constexpr float kByteSteps = 255;

  static PixelLayout describe(gpu::FormatIndex index);
  static Texel unpack_bytes(const uint8_t* pixel) {
    auto word = load_unaligned<uint32_t>(pixel);
    Integers bytes{int(word & UINT8_MAX), int(word >> 8 & UINT8_MAX), int(word >> 16 & UINT8_MAX), int(word >> 24)};
    return as_texel(__builtin_convertvector(bytes, Color) / kByteSteps);
  }
  static void pack_bytes(Color color, uint8_t* pixel) {
    Integers bytes = __builtin_convertvector(saturate(color) * kByteSteps + 0.5f, Integers);
    store_unaligned<uint32_t>(pixel, bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
  }
  void pack_any(Texel components, ValueType type, uint8_t* pixel, bool saturate) const;
  Texel unpack_any(const uint8_t* pixel, ValueType type) const;

  std::array<Component, kChannelCount> components_;
  uint8_t count_ = 0;
  uint8_t size_ = 0;
  Shape shape_ = Shape::Any;
};

// A layout together with a channel order and, if it is UNORM, perhaps the sRGB encoding. It is cheap to make.
class PixelCodec {
 public:
  PixelCodec() : PixelCodec(cobj_pixel_format{}) {}
  explicit PixelCodec(cobj_pixel_format format)
      : PixelCodec(format.index(), selection_of(format.order()), format.get(cobj_pixel_format::kSrgb)) {}
  PixelCodec(gpu::FormatIndex index, const gpu::ChannelSelection& selection, bool srgb)
      : layout_(&PixelLayout::of(index)),
        selection_(selection),
        srgb_(srgb && layout_->component(0).kind == gpu::ChannelKind::Unorm) {}

  const PixelLayout& layout() const { return *layout_; }
  unsigned size() const { return layout_->size(); }

  Texel decode(const uint8_t* pixel, ValueType type) const {
    Texel channels = select_channels(layout_->unpack(pixel, type), selection_, type);
    return srgb_ && type == ValueType::Float ? as_texel(srgb_to_linear(as_color(channels))) : channels;
  }
  // A component that no channel reads is stored as one.
  void encode(Texel channels, ValueType type, uint8_t* pixel, bool saturate = false) const;

 private:
  const PixelLayout* layout_;
  gpu::ChannelSelection selection_;
  bool srgb_;
};

}  // namespace quor::sim

#pragma once

#include <array>
#include <cstdint>

#include "cutils/flags.h"
#include "gpu/formats/pixel_format.h"

namespace quor::gpu {

enum class FormatFlag : uint16_t {
  Exists = 0x1,
  Reversed = 0x2,  // The component that a channel selects as i is stored as number count - 1 - i.
  BlockCompressed = 0x4,
  Astc2d = 0x8,  // The block size of both ASTC kinds is in the format word.
  Astc3d = 0x10,
  Yuv = 0x20,
  UniformComponents = 0x80,  // All components have one width.
  OfbcAllowed = 0x100,
  SharedExponent = 0x200,
  OfbcOnly = 0x400,
  Media = 0x1000,  // Commonly exchanged with video and display hardware. Informative.
};
QUOR_FLAG_ENUM(FormatFlag);

struct FormatComponent {
  ChannelKind kind = ChannelKind::Zero;
  uint8_t bits = 0;        // Significant bits.
  uint8_t extra_bits = 0;  // Fraction bits stored below them.

  constexpr unsigned width() const { return bits + extra_bits; }
};

struct FormatPlane {
  uint8_t block_width = 0;  // In pixels of plane 0.
  uint8_t block_height = 0;
  uint16_t bits = 0;  // Of one block.
};

struct PixelPair {
  uint8_t x = 0;
  uint8_t y = 0;
  constexpr bool operator==(const PixelPair&) const = default;
};

// A row of the format table. An empty row is all zero.
struct cobj_format_descriptor {
  Flags<FormatFlag> flags;
  uint8_t plane_count = 0;
  uint8_t component_count = 0;
  std::array<FormatComponent, 4> components{};  // In storage order, from the lowest bit up.
  PixelPair size_alignment;                     // In pixels: what a sampled allocation is padded to.
  PixelPair pitch_alignment;                    // In pixels: what a render target's rows are padded to.
  std::array<FormatPlane, 3> planes{};
  PixelPair chroma_shift;
};

// The row that a word names, the alternate rows of ASTC included; an empty row if it names none.
const cobj_format_descriptor& cobj_format_get_descriptor(cobj_pixel_format format);

}  // namespace quor::gpu

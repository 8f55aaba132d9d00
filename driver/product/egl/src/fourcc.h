// How the rest of the system names pixel formats: DRM fourcc codes and modifiers.
#pragma once

#include <array>
#include <vector>

#include "egl/src/egl.h"
#include "gpu/formats/pixel_format.h"

namespace quor {

using Fourcc = uint32_t;

constexpr Fourcc fourcc(const char (&letters)[5]) {
  return letters[0] | letters[1] << 8 | letters[2] << 16 | letters[3] << 24;
}

// 0 is the linear layout. The only other family known here is OFBC.
struct DrmModifier : BitWord<DrmModifier, uint64_t> {
  enum class Block : uint8_t { Size16x16 = 1, Size32x8, Size64x4, Size32x8And64x4 };
  static constexpr uint8_t kOfbcFamily = 8;

  static constexpr BitField<Block> kBlock{0, 4};
  static constexpr BitField<bool> kColorTransform{4};
  static constexpr BitField<bool> kSplit{5};
  static constexpr BitField<bool> kSparse{6};
  static constexpr BitField<bool> kTiledHeaders{8};
  static constexpr BitField<bool> kSolidColor{9};
  static constexpr BitField<bool> kDoubleBuffer{10};
  static constexpr BitField<bool> kContentHints{11};
  static constexpr BitField<bool> kExtra{12};
  static constexpr BitField<uint8_t> kFamily{56, 8};

  static constexpr DrmModifier sparse_ofbc(Block block, bool color_transform, bool split) {
    return DrmModifier()
        .set(kFamily, kOfbcFamily)
        .set(kSparse, true)
        .set(kBlock, block)
        .set(kColorTransform, color_transform)
        .set(kSplit, split);
  }
};

struct YuvHints : BitWord<YuvHints, uint32_t> {
  enum class Space : uint16_t { Unspecified, Rec601, Rec709, Rec2020 };
  enum class Range : uint8_t { Narrow, Full };

  static constexpr BitField<Space> kSpace{0, 16};
  static constexpr BitField<Range> kRange{16, 4};

  static constexpr YuvHints of(Space space, Range range) { return YuvHints().set(kSpace, space).set(kRange, range); }
};

// The codes that have a pixel format, in the order in which they are reported.
std::vector<Fourcc> eglp_supported_fourccs();
// The modifiers that a colour buffer with that code may have, linear first.
std::vector<DrmModifier> eglp_supported_modifiers(Fourcc code);

// The bits of red, green, blue and alpha, or of Y, U, V and alpha.
std::array<EGLint, 4> channel_sizes(cobj_pixel_format format);

extern "C" {
// The pixel format word, or 0 when there is none.
uint64_t egl_cobj_surface_format_create(Fourcc code, uint64_t modifier, uint32_t yuv_hints);
// Whether the format can back a colour buffer, and whether it can also be rendered to.
EGLBoolean egl_color_buffer_validate_format(uint64_t format);
EGLBoolean egl_color_buffer_validate_render_target(uint64_t format);
// A component of 16 bits is reported as the 10 that it holds.
void egl_color_buffer_get_yuva_comp_sizes(uint64_t format, EGLint sizes[4]);
// 0 for YUV and invalid formats.
unsigned egl_color_buffer_rgb_format_get_bpp(uint64_t format);
}

}  // namespace quor

// What draws and their built-in uniforms need of the bound textures and images.
#pragma once

#include <array>

#include "cpom/symbol.h"

namespace quor {

struct gles_context;
struct gles_draw_record;

// Fills the draw's `sampled_units` and `images` from the stages it runs; the program layer provides it.
using gles_texture_unit_collector = void (*)(gles_draw_record& draw);

// Gives the primary draw state the textures and samplers of the units that `collect` lists, and the images, and adds
// them to the draw's resources. It may flush the draw framebuffer, so call it before anything is built in the frame's
// pools. False after raising an error. It takes one of three paths:
bool gles_textures_prepare_draw(gles_context& ctx, gles_draw_record& draw, gles_texture_unit_collector collect);
// The fixed function of GLES 1.x, whose program samples the enabled units and has neither tessellation stages, image
// units nor buffer textures.
bool gles1_textures_prepare(gles_context& ctx, gles_draw_record& draw, gles_texture_unit_collector collect);
// A bound pipeline, whose stages come from programs linked apart. Its validation before the draw has seen that its
// tessellation stages come in pairs.
bool gles_textures_prepare_pipeline(gles_context& ctx, gles_draw_record& draw, gles_texture_unit_collector collect);
// The current program is checked here instead: a separable one may hold a tessellation control stage without an
// evaluation stage, or the reverse (false after raising an error).
bool gles_check_tessellation_pair(gles_context& ctx, bool has_control, bool has_evaluation);
// What the paths have in common: the image units and the sampled textures of the draw's stages, those of the buffer
// target brought up to date with their buffers.
bool gles_textures_prepare_stages(gles_context& ctx, gles_draw_record& draw);

// Lets go of the buffer textures that the latest draw retained, and of their buffers' records.
void gles_release_retained_textures(gles_context& ctx);

// Of the `units` (a bit a unit), those whose texture bound at `target` is complete for its own sampling parameters,
// each brought up to date first. GLES 1.x enables a unit's texture only then.
uint32_t gles1_complete_units(gles_context& ctx, SamplerTarget target, uint32_t units);

// The rest are for after that.

struct gles_texture_sizes {
  uint16_t width_minus_1 = 0;
  uint16_t height_minus_1 = 0;
  uint16_t depth_minus_1 = 0;  // Or layers; of a cube-map array, cubes.
  uint16_t reserved = 0;
  float min_lod = 0;
  float max_lod = 0;
};
static_assert(sizeof(gles_texture_sizes) == 16);
gles_texture_sizes gles_texture_size_record(gles_context& ctx, SamplerTarget target, unsigned unit);

// What a stage compiled from SPIR-V reads of a unit where the GPU has no resource tables: the levels that its texture
// has from the base level, its samples, and how its sampler chooses among the levels.
struct gles_spirv_texture_counts {
  uint16_t levels = 0;
  uint8_t samples = 0;
  uint8_t reserved = 0;
};
static_assert(sizeof(gles_spirv_texture_counts) == 4);
enum class SpirvMipmapMode : uint8_t { None = 0, Nearest = 1, Linear = 2 };
gles_spirv_texture_counts gles_spirv_texture_counts_of(gles_context& ctx, SamplerTarget target, unsigned unit);
SpirvMipmapMode gles_spirv_mipmap_mode_of(gles_context& ctx, SamplerTarget target, unsigned unit);

// A buffer texture's record holds its texel count whole in place of the width and height, as a range that lies past
// its buffer's end has none.
struct gles_buffer_texture_sizes {
  uint32_t texels = 0;
  std::array<uint32_t, 3> reserved = {};
};
static_assert(sizeof(gles_buffer_texture_sizes) == sizeof(gles_texture_sizes));
gles_buffer_texture_sizes gles_buffer_texture_size_record(gles_context& ctx, unsigned unit);

// Width, height and layers (of a cube-map array, cubes), each less one, and a zero. All zero for an unusable unit.
std::array<int32_t, 4> gles_image_size_record(gles_context& ctx, unsigned unit);

enum class YuvKind : uint8_t { None, Bt601, Bt601Full, Bt709, Bt709Full, Bt2020, Bt2020Full };
YuvKind gles_texture_external_yuv_kind(gles_context& ctx, unsigned unit);
// Whether the YUV image at an external unit has an alpha channel of its own; false when it is not YUV.
bool gles_texture_external_yuv_has_alpha(gles_context& ctx, unsigned unit);
// A row of the conversion to RGB, as half floats. Three rows hold (Y, U, V, offset) for red, green and blue; the
// two-row form packs the same numbers. YuvKind::None gives rows of the identity.
std::array<uint16_t, 4> gles_texture_yuv_coefficients(YuvKind kind, unsigned row, bool two_row_form);
// The three rows of the kind, each applied to (y, u, v, 1).
std::array<std::array<uint16_t, 4>, 3> gles_yuv_conversion_rows(YuvKind kind);

}  // namespace quor

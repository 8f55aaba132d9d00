// The argument checks that the calls which define and update texture images have in common. Each gives false, or
// nothing, after raising an error.
#pragma once

#include "gles/texture/texture.h"

namespace quor {

// The image, or the part of one, that a call names. A two-dimensional call has a depth of 1.
struct gles_image_args {
  GLenum target;
  GLint level;
  GLsizei width, height, depth = 1;
  GLint border = 0;
};

bool gles_check_sizes_not_negative(gles_context& ctx, GLsizei width, GLsizei height, GLsizei depth = 1);
bool gles_check_level(gles_context& ctx, SamplerTarget target, GLint level);
// Sizes, border, level and target, and the limits of the target at the level, where a volume has fewer slices.
// `is_whole` requires a cube's faces to be square, and an array to have whole cubes.
std::optional<gles_texture_address> gles_validate_image(gles_context& ctx, const gles_image_args& args,
                                                        Flags<TargetUse> use, bool is_whole);
// The same for the targets of the three-dimensional calls, without the rule of whole cubes.
std::optional<gles_texture_address> gles_validate_image_3d(gles_context& ctx, const gles_image_args& args);
bool gles_check_depth_format_target(gles_context& ctx, SamplerTarget target, gles_format format);
// Whether the target can hold the format's blocks.
bool gles_check_compressed_target(gles_context& ctx, GLenum target, gles_format format);
gles_format gles_require_compressed_format(gles_context& ctx, GLenum internal_format);
bool gles_check_compressed_size(gles_context& ctx, gles_format format, cobj_extent size, GLsizei image_size);
// The OES forms of the three-dimensional calls know no arrays.
bool gles_check_oes_3d_target(gles_context& ctx, GLenum target);
// For a fault of <format> or <type>.
bool gles_report_format_error(gles_context& ctx, FormatError error);

}  // namespace quor

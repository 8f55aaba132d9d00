// The names of the internal uniforms of which each stage has its own.
#pragma once

#include <string_view>

#include "compiler/shader/support/backend_target.h"

namespace quor {

// `prefix` must be a string literal, since it is joined to the suffix by literal concatenation:
// "gl_quor_SSBO" for a fragment shader gives "gl_quor_SSBOFragment". The explicit string_view in
// the first branch gives the whole expression its type, as the literals differ in length. A kind
// not listed gets the Compute name, so a function that wants something else must test for it
// first.
#define QUOR_NAME_BY_STAGE(kind, prefix)                                      \
  ((kind) == ShaderKind::Vertex           ? std::string_view(prefix "Vertex") \
   : (kind) == ShaderKind::Fragment       ? prefix "Fragment"                 \
   : (kind) == ShaderKind::TessControl    ? prefix "TessCtrl"                 \
   : (kind) == ShaderKind::TessEvaluation ? prefix "TessEval"                 \
   : (kind) == ShaderKind::Geometry       ? prefix "Geometry"                 \
                                          : prefix "Compute")

// Empty for a blend shader.
constexpr std::string_view _essl_image_sizes_uniform_name(ShaderKind kind) {
  // Tested before the macro, whose last branch would otherwise answer.
  return kind == ShaderKind::Blend ? "" : QUOR_NAME_BY_STAGE(kind, "gl_quor_ImageSizes");
}
constexpr std::string_view _essl_texture_sizes_uniform_name(ShaderKind kind) {
  return QUOR_NAME_BY_STAGE(kind, "gl_quor_TextureSizes");
}
constexpr std::string_view _essl_ssbo_uniform_name(ShaderKind kind) { return QUOR_NAME_BY_STAGE(kind, "gl_quor_SSBO"); }
constexpr std::string_view _essl_color_space_coeff_uniform_name(ShaderKind kind) {
  return QUOR_NAME_BY_STAGE(kind, "gl_quor_ColorSpaceCoeff");
}

#undef QUOR_NAME_BY_STAGE

}  // namespace quor

// What each texture unit does in a draw. Every environment mode is put in terms of GL_COMBINE.

#include "gles/fixed_function/state.h"

namespace quor {
namespace {

using Argument = gles1_combiner::Argument;

constexpr Argument kPrevious = {GL_PREVIOUS, GL_SRC_COLOR}, kPreviousAlpha = {GL_PREVIOUS, GL_SRC_ALPHA};
constexpr Argument kTexture = {GL_TEXTURE, GL_SRC_COLOR}, kTextureAlpha = {GL_TEXTURE, GL_SRC_ALPHA};
constexpr gles1_combiner kKeepColor = {GL_REPLACE, {kPrevious}}, kKeepAlpha = {GL_REPLACE, {kPreviousAlpha}};

// An earlier one hides the later ones.
constexpr std::pair<SamplerTarget, GLenum> kTargets[] = {{SamplerTarget::External, GL_TEXTURE_EXTERNAL_OES},
                                                         {SamplerTarget::CubeMap, GL_TEXTURE_CUBE_MAP},
                                                         {SamplerTarget::Texture2D, GL_TEXTURE_2D}};

struct Channels {
  bool color, alpha;
};

Channels channels_of(gles_format format) {
  if (format.is_external()) return {true, true};
  return {format.row().base_format != GL_ALPHA, format.has(FormatFlag::HasAlpha)};
}

gles1_combiner color_combiner(GLenum mode, Channels texture) {
  if (mode == GL_DECAL && texture.color && texture.alpha) return {GL_INTERPOLATE, {kTexture, kPrevious, kTextureAlpha}};
  if (!texture.color) return kKeepColor;
  if (mode == GL_REPLACE || mode == GL_DECAL) return {GL_REPLACE, {kTexture}};
  if (mode == GL_BLEND) return {GL_INTERPOLATE, {Argument{GL_CONSTANT, GL_SRC_COLOR}, kPrevious, kTexture}};
  return {mode, {kPrevious, kTexture}};
}

gles1_combiner alpha_combiner(GLenum mode, Channels texture) {
  if (mode == GL_DECAL || !texture.alpha) return kKeepAlpha;
  return mode == GL_REPLACE ? gles1_combiner{GL_REPLACE, {kTextureAlpha}}
                            : gles1_combiner{GL_MODULATE, {kPreviousAlpha, kTextureAlpha}};
}

gles1_combiner without_unused_arguments(gles1_combiner combiner) {
  std::fill(combiner.arguments.begin() + combiner.argument_count(), combiner.arguments.end(), Argument());
  return combiner;
}

gles1_texture_stage stage_of(gles_context& ctx, const gles1_program_key& key, unsigned index) {
  gles1_ff_state& state = *ctx.fixed_function;
  const gles1_texture_unit_env& unit = state.units[index];
  const auto* target = std::ranges::find_if(kTargets, [&](const auto& row) {
    return !(key.draw_tex && row.first == SamplerTarget::CubeMap) && gles1_texture_is_active(ctx, index, row.first);
  });
  if (target == std::end(kTargets)) return {};

  gles1_texture_stage stage = {target->second};
  stage.uses_point_coord = key.points && state.point_sprite && unit.replaces_coordinates;
  if (!stage.uses_point_coord && !key.draw_tex) {
    stage.generation = unit.generates_coordinates ? unit.generation_mode : GL_NONE;
    stage.has_matrix = !state.matrices.texture[index].top().is_identity;
  }
  const Channels channels = channels_of(gles_texture_unit_base_format(ctx, target->first, index));
  stage.color = unit.mode == GL_COMBINE ? without_unused_arguments(unit.color) : color_combiner(unit.mode, channels);
  stage.alpha = unit.mode == GL_COMBINE ? without_unused_arguments(unit.alpha) : alpha_combiner(unit.mode, channels);
  return stage;
}

bool reads_inactive_unit(const gles1_program_key& key, const gles1_combiner& combiner) {
  return std::ranges::any_of(combiner.arguments, [&key](Argument argument) {
    return argument.source - GL_TEXTURE0 < key.stages.size() &&
           key.stages[argument.source - GL_TEXTURE0].target == GL_NONE;
  });
}

}  // namespace

bool gles1_texture_is_active(gles_context& ctx, unsigned index, SamplerTarget target) {
  const gles1_texture_unit_env& unit = ctx.fixed_function->units[index];
  if (!(target == SamplerTarget::Texture2D ? unit.texture_2d
        : target == SamplerTarget::CubeMap ? unit.cube_map
                                           : unit.external))
    return false;
  gles_context_texture& texture = gles_texture_unit_record(ctx, target, index);
  return gles_texture_sync_if_stale(texture) && gles_texture_is_complete(texture, texture.params.sampler);
}

void gles1_derive_texture_stages(gles_context& ctx, gles1_program_key& key) {
  for (unsigned unit = 0; unit < key.stages.size(); ++unit) key.stages[unit] = stage_of(ctx, key, unit);
  for (gles1_texture_stage& stage : key.stages) {
    if (!reads_inactive_unit(key, stage.color) && !reads_inactive_unit(key, stage.alpha)) continue;
    stage.color = kKeepColor;
    stage.alpha = kKeepAlpha;
  }
}

}  // namespace quor

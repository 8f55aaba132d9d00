// What each texture unit does in a draw, as the stage words of the fragment key and the texture bits of the vertex
// key. Every environment mode is put in terms of GL_COMBINE.

#include "gles/draw/vertex/vertex_array.h"
#include "gles/fixed_function/state.h"
#include "gles/texture/draw_textures.h"

namespace quor {
namespace {

using Stage = gles1_stage_word;
using enum Gles1Source;

constexpr Gles1Source texture_of(unsigned unit) { return static_cast<Gles1Source>(to_underlying(Texture0) + unit); }
constexpr Gles1Source constant_of(unsigned unit) {
  return static_cast<Gles1Source>(to_underlying(StageConstant0) + unit);
}

struct Argument {
  Gles1Source source;
  Gles1Operand operand;
};

// One half of a stage.
struct Combine {
  Gles1Combine function;
  std::array<Argument, Stage::kArguments> arguments;
  unsigned count;
};

constexpr Argument kPreviousColor = {Previous, Gles1Operand::Color}, kPreviousAlpha = {Previous, Gles1Operand::Alpha};

Combine replace(Argument a) { return {Gles1Combine::Replace, {a}, 1}; }
Combine of_two(Gles1Combine function, Argument a, Argument b) { return {function, {a, b}, 2}; }
Combine interpolate(Argument a, Argument b, Argument c) { return {Gles1Combine::Interpolate, {a, b, c}, 3}; }

struct Channels {
  bool color, alpha;
};

Channels channels_of(gles_format format) {
  if (format.is_external()) return {true, true};
  return {format.row().base_format != GL_ALPHA, format.has(FormatFlag::HasAlpha)};
}

Combine color_of_mode(GLenum mode, Channels texture, unsigned unit) {
  const Argument t = {texture_of(unit), Gles1Operand::Color};
  if (mode == GL_DECAL) {
    if (texture.color && texture.alpha) return interpolate(t, kPreviousColor, {texture_of(unit), Gles1Operand::Alpha});
    return replace(t);
  }
  if (!texture.color) return replace(kPreviousColor);
  switch (mode) {
    case GL_REPLACE: return replace(t);
    case GL_MODULATE: return of_two(Gles1Combine::Modulate, kPreviousColor, t);
    case GL_ADD: return of_two(Gles1Combine::Add, kPreviousColor, t);
    default: return interpolate({constant_of(unit), Gles1Operand::Color}, kPreviousColor, t);
  }
}

Combine alpha_of_mode(GLenum mode, Channels texture, unsigned unit) {
  const Argument t = {texture_of(unit), Gles1Operand::Alpha};
  if (mode == GL_DECAL || !texture.alpha) return replace(kPreviousAlpha);
  return mode == GL_REPLACE ? replace(t) : of_two(Gles1Combine::Modulate, kPreviousAlpha, t);
}

constexpr std::pair<GLenum, Gles1Combine> kFunctions[] = {
    {GL_REPLACE, Gles1Combine::Replace},
    {GL_MODULATE, Gles1Combine::Modulate},
    {GL_ADD, Gles1Combine::Add},
    {GL_ADD_SIGNED, Gles1Combine::AddSigned},
    {GL_INTERPOLATE, Gles1Combine::Interpolate},
    {GL_SUBTRACT, Gles1Combine::Subtract},
    {GL_DOT3_RGB, Gles1Combine::Dot3Rgb},
    {GL_DOT3_RGBA, Gles1Combine::Dot3Rgba},
};

Gles1Source source_of(GLenum source, unsigned unit) {
  if (source - GL_TEXTURE0 < gles1_limits::kTextureUnits) return texture_of(source - GL_TEXTURE0);
  switch (source) {
    case GL_CONSTANT: return constant_of(unit);
    case GL_PRIMARY_COLOR: return PrimaryColor;
    case GL_PREVIOUS: return Previous;
    default: return texture_of(unit);
  }
}

Combine combine_of(const gles1_combiner& combiner, unsigned unit) {
  Combine combine = {std::ranges::find(kFunctions, combiner.function, &std::pair<GLenum, Gles1Combine>::first)->second};
  combine.count = gles1_combine_arguments(combine.function);
  for (unsigned i = 0; i < combine.count; ++i) {
    const gles1_combiner::Argument& argument = combiner.arguments[i];
    combine.arguments[i] = {source_of(argument.source, unit),
                            static_cast<Gles1Operand>(argument.operand - GL_SRC_COLOR)};
  }
  return combine;
}

// Arguments that the function does not use are cleared, so that a state reached again finds the program that it had,
// whatever the unit combined in between.
void write(Stage& word, const Combine& combine, unsigned scale) {
  for (unsigned i = 0; i < Stage::kArguments; ++i) {
    const Argument argument = i < combine.count ? combine.arguments[i] : Argument{Unused, Gles1Operand::Color};
    word.set(Stage::source(i), argument.source).set(Stage::operand(i), argument.operand);
  }
  word.set(Stage::kFunction, combine.function).set(Stage::kScaleShift, scale / 2);
}

// A unit is active for the first of these targets that is enabled on it and has a complete texture.
constexpr std::pair<SamplerTarget, Gles1Sampling> kTargets[] = {
    {SamplerTarget::External, Gles1Sampling::PlainExternal},
    {SamplerTarget::CubeMap, Gles1Sampling::CubeMap},
    {SamplerTarget::Texture2D, Gles1Sampling::Plain2D},
};

// The units on which a target is enabled, a bit a unit.
uint32_t gles1_texture_enable_mask(const gles_context& ctx, SamplerTarget target) {
  const gles1_ff_state& state = *ctx.fixed_function;
  uint32_t units = 0;
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit) {
    const gles1_texture_unit_env& env = state.units[unit];
    const bool enabled = target == SamplerTarget::Texture2D ? env.texture_2d
                         : target == SamplerTarget::CubeMap ? env.cube_map
                                                            : env.external;
    units |= uint32_t{enabled} << unit;
  }
  return units;
}

using ActiveUnits = std::array<uint32_t, std::size(kTargets)>;

// By row of kTargets. glDrawTex samples no cube map. Once a unit has found the target it samples, the targets below
// it are left as they are: bringing their textures up to date could fail for a texture that the draw never reads.
ActiveUnits active_units(gles_context& ctx, bool is_draw_tex) {
  ActiveUnits active = {};
  uint32_t undecided = low_mask(gles1_limits::kTextureUnits);
  for (size_t row = 0; row < std::size(kTargets); ++row) {
    const SamplerTarget target = kTargets[row].first;
    if (is_draw_tex && target == SamplerTarget::CubeMap) continue;
    active[row] = gles1_complete_units(ctx, target, gles1_texture_enable_mask(ctx, target) & undecided);
    undecided &= ~active[row];
  }
  return active;
}

const std::pair<SamplerTarget, Gles1Sampling>* active_target(const ActiveUnits& active, unsigned unit) {
  for (size_t row = 0; row < std::size(kTargets); ++row) {
    if (extract_bits(active[row], unit, 1)) return &kTargets[row];
  }
  return nullptr;
}

// Units whose q coordinate may differ from 1: those without an array, or with an array of four components.
uint32_t gles1_texcoord_size4_mask(const gles_context& ctx) {
  const gles_vertex_array& vao = gles_current_vao(ctx);
  uint32_t mask = 0;
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit) {
    const GLuint attribute = gles1_attribute::kTexCoord + unit;
    const bool has_array = extract_bits(vao.enabled_mask, attribute, 1);
    mask |= uint32_t{!has_array || vao.attribs[attribute].size == 4} << unit;
  }
  return mask;
}

bool is_affine(const cmath_mat4& matrix) {
  const gles1_elements& m = matrix.elements;
  return m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1;
}

Gles1Sampling sampling_of(Gles1Sampling plain, bool takes_plain_coordinates) {
  if (plain == Gles1Sampling::CubeMap || takes_plain_coordinates) return plain;
  return plain == Gles1Sampling::Plain2D ? Gles1Sampling::Projected2D : Gles1Sampling::ProjectedExternal;
}

// A stage that takes the texture of a unit that is not active keeps the previous colour.
bool reads_inactive_unit(const gles1_fragment_key& key, const Stage& word) {
  for (unsigned i = 0; i < gles1_combine_arguments(word.get(Stage::kFunction)); ++i) {
    const unsigned source = to_underlying(word.get(Stage::source(i)));
    const unsigned unit = source - to_underlying(Texture0);
    if (unit < gles1_limits::kTextureUnits && !key.word0.is_active(unit)) return true;
  }
  return false;
}

void write_vertex_bits(gles1_vertex_word1& word, unsigned unit, bool has_matrix, const gles1_texture_unit_env& env) {
  word.set(gles1_vertex_word1::active(unit), true);
  if (env.generates_coordinates) {
    word.set(gles1_vertex_word1::generates(unit), true)
        .set(gles1_vertex_word1::normal_map(unit), env.generation_mode == GL_NORMAL_MAP_OES);
  }
  if (!has_matrix) return;
  // The units with a matrix are a prefix, so that their matrices are the first ones.
  for (unsigned below = 0; below <= unit; ++below)
    word.set(gles1_vertex_word1::active(below), true).set(gles1_vertex_word1::has_matrix(below), true);
}

// An external unit whose image is YUV converts its texels to RGB through the rows of the image's kind, which are
// written only when the kind changes.
bool converts_colors(gles_context& ctx, gles1_ff_state& state, unsigned unit) {
  const YuvKind kind = gles_texture_external_yuv_kind(ctx, unit);
  if (kind == YuvKind::None || kind == state.conversion_kinds[unit]) return kind != YuvKind::None;
  constexpr uint32_t kRows = 3, kRowHalves = 4;
  const gles1_fragment_uniform& uniform =
      kGles1FragmentUniforms[to_underlying(Gles1FragmentUniform::ColorSpaceCoefficients)];
  const size_t first = (gles1_fragment_constants::kUniformBase + uniform.offset) / sizeof(uint16_t);
  const auto rows = gles_yuv_conversion_rows(kind);
  for (uint32_t row = 0; row < kRows; ++row)
    std::ranges::copy(rows[row], &state.fragment_constants[first + (kRows * unit + row) * kRowHalves]);
  state.conversion_kinds[unit] = kind;
  return true;
}

}  // namespace

bool gles1_texture_is_active(gles_context& ctx, unsigned index, SamplerTarget target) {
  return gles1_complete_units(ctx, target, gles1_texture_enable_mask(ctx, target) & (1u << index)) != 0;
}

void gles1_derive_texture_stages(gles_context& ctx, bool is_points, bool is_draw_tex) {
  gles1_ff_state& state = *ctx.fixed_function;
  gles1_fragment_key& key = state.fragment_key;
  gles1_vertex_word1 vertex = {};
  const uint32_t q_mask = gles1_texcoord_size4_mask(ctx);
  const bool is_sprite_draw = is_points && state.point_sprite;
  bool generates = false;
  const ActiveUnits active = active_units(ctx, is_draw_tex);
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit) {
    const gles1_texture_unit_env& env = state.units[unit];
    const auto* target = active_target(active, unit);
    key.word0.set(gles1_fragment_word0::unit(unit), target ? gles1_fragment_word0::kActiveUnit : 0);
    if (!target) continue;
    const cmath_mat4& matrix = state.matrices.texture[unit].top();
    write_vertex_bits(vertex, unit, !matrix.is_identity, env);
    generates |= env.generates_coordinates;

    const bool replaces = is_sprite_draw && env.replaces_coordinates;
    Stage& color = key.color(unit);
    Stage& alpha = key.alpha(unit);
    const bool takes_plain = is_draw_tex || replaces || (is_affine(matrix) && !extract_bits(q_mask, unit, 1));
    color.set(Stage::kSampling, sampling_of(target->second, takes_plain));
    const bool converts = target->first == SamplerTarget::External && converts_colors(ctx, state, unit);
    alpha.set(Stage::kCoordinateReplacement, replaces).set(Stage::kColorConversion, converts);

    const Channels channels = channels_of(gles_texture_unit_base_format(ctx, target->first, unit));
    const bool combines = env.mode == GL_COMBINE;
    write(color, combines ? combine_of(env.color, unit) : color_of_mode(env.mode, channels, unit),
          combines ? env.color.scale : 1);
    write(alpha, combines ? combine_of(env.alpha, unit) : alpha_of_mode(env.mode, channels, unit),
          combines ? env.alpha.scale : 1);
  }
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit) {
    if (!key.word0.is_active(unit) ||
        (!reads_inactive_unit(key, key.color(unit)) && !reads_inactive_unit(key, key.alpha(unit))))
      continue;
    write(key.color(unit), replace(kPreviousColor), 1);
    write(key.alpha(unit), replace(kPreviousAlpha), 1);
  }
  state.vertex_key.word1 = vertex;
  state.generates_coordinates = generates;
}

}  // namespace quor

// Brings the keys up to date, finds or builds the program of a draw, and gives it its constants.

#include <cmath>
#include <numbers>

#include "cdbg/cdbg.h"
#include "compiler/shader/api/fixed_function/vertex_generator.h"
#include "cpom/draw_state.h"
#include "cpom/program_instance.h"
#include "cutils/small_float.h"
#include "gles/context/draw_record.h"
#include "gles/draw/vertex/vertex_array.h"
#include "gles/fixed_function/state.h"

namespace quor {
namespace {

using Word0 = gles1_vertex_word0;
using Fragment0 = gles1_fragment_word0;

constexpr cmath_vec3 kNoAttenuation = {1, 0, 0};

uint32_t gles1_palette_unit_count(const gles_vertex_array& vao) {
  return std::min(vao.attribs[gles1_attribute::kMatrixIndices].size, vao.attribs[gles1_attribute::kWeights].size);
}

bool has_specular_product(const gles1_light& light, const cmath_vec4& material) {
  for (unsigned channel = 0; channel < 3; ++channel) {
    if (light.specular[channel] * material[channel] != 0) return true;
  }
  return false;
}

// The lighting bits of both keys. Without lighting no light makes a difference, so they are all clear.
void gles1_lighting_update(gles1_ff_state& state) {
  Word0& vertex = state.vertex_key.word0;
  for (auto field :
       {Word0::kEyeSpaceNormal, Word0::kAttenuation, Word0::kSpecular, Word0::kSpotlight, Word0::kTwoSided})
    vertex.set(field, false);
  vertex.set(Word0::kLightCountClass, to_underlying(Gles1LightCount::LightingOff));
  state.fragment_key.word0.set(Fragment0::kTwoSided, false);
  if (!state.lights_vertices) return;

  const gles1_lighting& lighting = state.lighting;
  for (unsigned index : set_bits(lighting.enabled_lights)) {
    const gles1_light& light = lighting.lights[index];
    if (light.position[3] != 0 && light.attenuation != kNoAttenuation) vertex.set(Word0::kAttenuation, true);
    if (has_specular_product(light, lighting.specular)) vertex.set(Word0::kSpecular, true);
    if (light.spot_cutoff < kNoSpotCutoff) vertex.set(Word0::kSpotlight, true);
  }
  const unsigned count = std::popcount(lighting.enabled_lights);
  const Gles1LightCount lights = count == 0   ? Gles1LightCount::NoLight
                                 : count == 1 ? Gles1LightCount::OneLight
                                              : Gles1LightCount::Lights;
  vertex.set(Word0::kLightCountClass, to_underlying(lights))
      .set(Word0::kEyeSpaceNormal, true)
      .set(Word0::kTwoSided, state.two_sided);
  state.fragment_key.word0.set(Fragment0::kTwoSided, state.two_sided);
}

Gles1FogMode fog_mode_of(const gles1_ff_state& state) {
  if (!state.fog) return Gles1FogMode::Off;
  return state.fog_mode == GL_LINEAR ? Gles1FogMode::Linear
         : state.fog_mode == GL_EXP  ? Gles1FogMode::Exp
                                     : Gles1FogMode::Exp2;
}

// The fog distance of the vertex stage, and the equation of the fragment stage.
void gles1_fog_key_update(gles1_ff_state& state) {
  state.vertex_key.word0.set(Word0::kFog, state.fog);
  state.fragment_key.word0.set(Fragment0::kFogMode, to_underlying(fog_mode_of(state)));
}

// Where there is no array of sizes, attribute 1 holds the point size.
void gles1_set_point_size_attrib(gles_context& ctx) {
  gles_set_current_attrib(ctx, gles1_attribute::kPointSize, {ctx.fixed_function->parameters.point_size, 0, 0, 1});
}

// A point that is neither smoothed nor a sprite is a square of whole pixels: its size, which the clamp keeps at one
// or more, rounds to the nearest whole number, halves upwards, as the vertex program rounds a size of its own.
bool rounds_point_size(const gles1_ff_state& state) { return !state.point_smooth && !state.point_sprite; }
float whole_point_size(float size) { return std::round(size); }

// Points of a constant size take it from the draw state, others from the vertex program, which reads attribute 1.
void gles1_prepare_point_size(gles_context& ctx, PrimitiveClass primitive_class) {
  gles1_ff_state& state = *ctx.fixed_function;
  Word0& vertex = state.vertex_key.word0;
  state.fragment_key.word0.set(Fragment0::kSmoothPoints, false);
  vertex.set(Word0::kPerVertexPointSize, false).set(Word0::kWholePointSize, false);
  if (primitive_class != PrimitiveClass::Points) {
    if (primitive_class == PrimitiveClass::Lines) gles_line_width_refresh(ctx);
    return;
  }
  const bool per_vertex =
      *gles1_is_client_state_enabled(ctx, GL_POINT_SIZE_ARRAY_OES) || vertex.get(Word0::kPointAttenuation);
  // Sprites are never smoothed.
  const bool smooth = state.point_smooth && !state.point_sprite;
  state.fragment_key.word0.set(Fragment0::kSmoothPoints, smooth);
  gles1_parameters& parameters = state.parameters;
  const float least = std::max(parameters.least_point_size, 1.0f) + (smooth ? 0.5f : 0.0f);
  parameters.point_size_floor = least;
  if (per_vertex) {
    if (!*gles1_is_client_state_enabled(ctx, GL_POINT_SIZE_ARRAY_OES)) gles1_set_point_size_attrib(ctx);
  } else {
    const float greatest = std::min(parameters.greatest_point_size, gles1_limits::kPointSize);
    const float size = parameters.point_size <= least ? least : std::min(parameters.point_size, greatest);
    gles_draw_state_set_point_size(*ctx.draw_state, rounds_point_size(state) ? whole_point_size(size) : size);
  }
  gles_draw_state_set_constant_point_size(*ctx.draw_state, !per_vertex);
  vertex.set(Word0::kPerVertexPointSize, per_vertex)
      .set(Word0::kWholePointSize, per_vertex && rounds_point_size(state));
}

// The bits that follow from switches and parameters.
void update_keys(gles_context& ctx, PrimitiveClass primitive_class) {
  gles1_ff_state& state = *ctx.fixed_function;
  Word0& vertex = state.vertex_key.word0;
  gles1_fragment_key& fragment = state.fragment_key;
  gles1_derive_texture_stages(ctx, primitive_class == PrimitiveClass::Points, false);
  gles1_lighting_update(state);
  vertex.set(Word0::kUnitLengthNormals, state.normalizes)
      .set(Word0::kSkinning, state.uses_palette)
      .set(Word0::kColorMaterial, state.color_material)
      .set(Word0::kPointAttenuation, state.parameters.point_attenuation != kNoAttenuation)
      .set(Word0::kClipPlane, state.clips);
  gles1_prepare_point_size(ctx, primitive_class);
  vertex.set(Word0::kEyeSpacePosition, state.fog || state.lights_vertices);

  const bool uses_current_color = !state.lights_vertices && !state.color_material && !state.color_array;
  fragment.word0
      .set(Fragment0::kPrimarySource, uses_current_color ? Gles1Source::CurrentColor : Gles1Source::PrimaryColor)
      .set(Fragment0::kFinalSource, Gles1Source::Previous)
      .set(Fragment0::kFlat, state.shade_model == GL_FLAT)
      .set(Fragment0::kClipPlane, state.clips);
  gles1_fog_key_update(state);
  fragment.word1.set(gles1_fragment_word1::kAlphaFunction,
                     state.alpha_test ? state.alpha_function - GL_NEVER : kAlwaysPasses);
}

// glDrawTex has no lighting, clip plane or cube maps, and its colour is the current one.
void update_draw_tex_keys(gles_context& ctx) {
  gles1_ff_state& state = *ctx.fixed_function;
  gles1_derive_texture_stages(ctx, false, true);
  state.fragment_key.word0.set(Fragment0::kPrimarySource, Gles1Source::CurrentColor)
      .set(Fragment0::kTwoSided, false)
      .set(Fragment0::kClipPlane, false)
      .set(Fragment0::kSmoothPoints, false)
      .set(Fragment0::kFinalSource, Gles1Source::Previous)
      .set(Fragment0::kFlat, state.shade_model == GL_FLAT);
  gles1_fog_key_update(state);
  state.fragment_key.word1.set(gles1_fragment_word1::kAlphaFunction,
                               state.alpha_test ? state.alpha_function - GL_NEVER : kAlwaysPasses);
}

gles1_cache<gles1_vertex_entry>& vertex_cache_of(gles1_ff_state& state) {
  return state.is_draw_tex ? state.draw_tex_vertex_programs : state.vertex_programs;
}

// The rectangle of glDrawTex needs only to know the units.
gles1_vertex_key vertex_key_of(const gles1_ff_state& state) {
  return state.is_draw_tex ? gles1_vertex_key{{}, state.vertex_key.word1} : state.vertex_key;
}

gles1_vertex_entry* gles1_vertex_cache_lookup(gles1_ff_state& state, uint32_t& hash) {
  const gles1_vertex_key key = vertex_key_of(state);
  hash = gles1_vertex_key_hash(key);
  return vertex_cache_of(state).lookup(hash, [&](const gles1_vertex_entry& entry) { return entry.key == key; });
}

gles1_fragment_entry* gles1_fragment_cache_lookup(gles1_ff_state& state, uint32_t& hash) {
  hash = gles1_fragment_key_hash(state.fragment_key);
  return state.fragment_programs.lookup(
      hash, [&](const gles1_fragment_entry& entry) { return gles1_fragment_key_equal(entry.key, state.fragment_key); });
}

void* gles1_generator_alloc(uint32_t size) { return std::malloc(size); }
void gles1_generator_free(void* pointer) { std::free(pointer); }

// The stage of a generated binary. The generator makes none for a key that it cannot build, which, as a stage that
// does not load, is reported as a lack of memory.
bool stage_of(gles_context& ctx, gles_stage_program& program, ProgramStage kind, void* generated, uint32_t size,
              uint32_t key_word) {
  const std::unique_ptr<void, void (*)(void*)> binary(generated, gles1_generator_free);
  if (!binary) {
    CDBG_ERROR(Gles, "No fixed-function %s program is made for key word 0x%08x", gles_stage_name(kind), key_word);
    return false;
  }
  return !failed(gles_stage_program_build(ctx, program, kind, {static_cast<const uint8_t*>(binary.get()), size}));
}

gles1_vertex_entry* gles1_build_vertex_program(gles_context& ctx, uint32_t hash) {
  gles1_ff_state& state = *ctx.fixed_function;
  const gles1_vertex_key key = vertex_key_of(state);
  uint32_t size = 0;
  void* binary = gles1_generate_vertex_shader(&key, state.is_draw_tex, &size, 0, nullptr, gles1_generator_alloc,
                                              gles1_generator_free);
  gles_stage_program stage;
  if (!stage_of(ctx, stage, ProgramStage::Vertex, binary, size, key.word0.bits)) return nullptr;
  // The rectangle of glDrawTex comes in normalised device coordinates.
  stage.executable->builtins.viewport_in_matrices = !state.is_draw_tex;
  return &vertex_cache_of(state).insert(hash, {key, std::move(stage)});
}

gles1_fragment_entry* gles1_build_fragment_program(gles_context& ctx, uint32_t hash) {
  gles1_ff_state& state = *ctx.fixed_function;
  uint32_t size = 0;
  void* binary = gles1_generate_fragment_shader(&state.fragment_key, &size, 0, nullptr, gles1_generator_alloc,
                                                gles1_generator_free);
  gles1_fragment_entry entry{state.fragment_key};
  if (!stage_of(ctx, entry.stage, ProgramStage::Fragment, binary, size, state.fragment_key.word0.bits)) return nullptr;
  const gles_interface_table& uniforms = entry.stage.executable->interface().default_uniforms;
  for (size_t index = 0; index < entry.uniforms.size(); ++index)
    entry.uniforms[index] = gles_program_find_symbol(uniforms, kGles1FragmentUniforms[index].name);
  return &state.fragment_programs.insert(hash, std::move(entry));
}

// The interface of a pair: both stages' storage, and the varyings from one to the other, which the vertex key lays
// out. The rectangle of glDrawTex pairs its outputs with the fragment stage's inputs as a pipeline's stages are
// paired. Each program keeps the interface that it was built with, so a program found in the cache needs none.
Result gles1_program_interface_update(gles_context& ctx, gles_program_state& state, const gles1_vertex_entry& vertex,
                                      gles_program_executable& fragment) {
  gles_program_state_set_stage(state, *vertex.stage.executable->instance, ProgramStage::Vertex);
  gles_program_state_set_stage(state, *fragment.instance, ProgramStage::Fragment);
  if (ctx.fixed_function->is_draw_tex) return gles_program_state_link(state);
  return gles1_link_vertex_varyings(*state.heap, vertex.key, state.record(ProgramStage::Vertex),
                                    state.record(ProgramStage::Fragment), state.varyings[ProgramStage::Vertex]);
}

// Null when memory ran out.
RefPtr<gles_program_state> gles1_build_program(gles_context& ctx, const gles1_vertex_entry& vertex,
                                               gles_program_executable& fragment) {
  RefPtr<gles_program_state> state = gles_program_state_create(ctx.device);
  if (!state || gles1_program_interface_update(ctx, *state, vertex, fragment) != Result::Ok) return nullptr;
  return state;
}

// Null after raising an error. Each stage is found by its own key, and the program by the pair.
gles1_program_entry* gles1_program_cache_lookup(gles_context& ctx) {
  gles1_ff_state& state = *ctx.fixed_function;
  uint32_t vertex_hash, fragment_hash;
  gles1_vertex_entry* vertex = gles1_vertex_cache_lookup(state, vertex_hash);
  if (!vertex) vertex = gles1_build_vertex_program(ctx, vertex_hash);
  gles1_fragment_entry* fragment = gles1_fragment_cache_lookup(state, fragment_hash);
  if (!fragment && vertex) fragment = gles1_build_fragment_program(ctx, fragment_hash);
  if (!vertex || !fragment) return gles_refuse<gles1_program_entry*>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  state.fragment = fragment;

  gles_program_executable* vertex_stage = vertex->stage.executable.get();
  gles_program_executable* fragment_stage = fragment->stage.executable.get();
  const uint32_t hash = state.is_draw_tex ? fragment_hash : gles1_program_hash(vertex_hash, fragment_hash);
  if (gles1_program_entry* entry = state.programs.lookup(hash, [&](const gles1_program_entry& entry) {
        return entry.vertex.get() == vertex_stage && entry.fragment.get() == fragment_stage;
      }))
    return entry;
  RefPtr<gles_program_state> program = gles1_build_program(ctx, *vertex, *fragment_stage);
  if (!program) return gles_refuse<gles1_program_entry*>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  return &state.programs.insert(hash, {RefPtr(vertex_stage), RefPtr(fragment_stage), std::move(program)});
}

// Unless the frame has a copy with these contents.
template <typename Block>
Result upload(gles_context& ctx, Gles1Block binding, const Block& block) {
  gles1_uploaded_block& copy = ctx.fixed_function->uploaded[to_underlying(binding)];
  gles_pool_context& pools = *ctx.draw_state->pools;
  const std::span<const std::byte> bytes = std::as_bytes(std::span(&block, 1));
  if (copy.pool_identity != pools.identity || std::memcmp(copy.contents.data(), &block, sizeof block) != 0) {
    const gpu::Address address = gpu_address_of(gles_pool_copy(*pools.general, bytes));
    if (!address) return Result::Failure;
    copy.contents.assign(bytes.begin(), bytes.end());
    copy.address = address;
    copy.pool_identity = pools.identity;
  }
  gles_draw_state_set_uniform_buffer(*ctx.draw_state, to_underlying(binding), {copy.address, sizeof block});
  return Result::Ok;
}

// The vertex program scales the distance from the eye by the fog factor, and the fragment program makes of it
//   linear: f = d + add = (end - z) / (end - start),   exp: f = 2^-d = e^(-density z),   exp2: f = 2^-(d d).
// Returns the additive term of linear fog.
float gles1_fog_terms(gles1_ff_state& state) {
  gles1_parameters& parameters = state.parameters;
  const float range = parameters.fog_end - parameters.fog_start;
  const float kLog2E = std::numbers::log2e_v<float>;
  switch (fog_mode_of(state)) {
    case Gles1FogMode::Linear:
      // Without a range all is fog, as beyond its end.
      parameters.fog_factor = range == 0 ? -1 : -1 / range;
      return range == 0 ? 0 : parameters.fog_end / range;
    case Gles1FogMode::Exp: parameters.fog_factor = parameters.fog_density * kLog2E; return 0;
    case Gles1FogMode::Exp2: parameters.fog_factor = parameters.fog_density * std::sqrt(kLog2E); return 0;
    default: parameters.fog_factor = 0; return 0;
  }
}

template <size_t kCount>
void set_fragment_constant(gles1_ff_state& state, Gles1FragmentUniform uniform,
                           const std::array<float, kCount>& values) {
  const gles1_fragment_uniform& row = kGles1FragmentUniforms[to_underlying(uniform)];
  static_assert(gles1_fragment_constants::kUniformBase % sizeof(uint16_t) == 0);
  uint16_t* halves =
      &state.fragment_constants[(gles1_fragment_constants::kUniformBase + row.offset) / sizeof(uint16_t)];
  for (size_t lane = 0; lane < std::min<size_t>(kCount, row.lanes); ++lane)
    halves[lane] = cutils_f32_to_f16(values[lane]);
}

// The fragment program's uniforms, in the block and in the program's storage.
void gles1_fragment_constants_update(gles_context& ctx) {
  using enum Gles1FragmentUniform;
  gles1_ff_state& state = *ctx.fixed_function;
  const gles1_parameters& parameters = state.parameters;
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit)
    set_fragment_constant(state, Gles1FragmentUniform(to_underlying(StageConstant0) + unit),
                          parameters.environment_colors[unit]);
  set_fragment_constant(state, Rotate, ctx.state->view.orientation_matrices[2]);
  set_fragment_constant(state, FogColor, parameters.fog_color);
  set_fragment_constant(state, ClipPlaneTie, std::array{parameters.clip_tie});
  set_fragment_constant(state, FogAdd, std::array{gles1_fog_terms(state)});
  set_fragment_constant(state, AlphaReference, std::array{parameters.alpha_reference});

  const gles1_fragment_entry& fragment = *state.fragment;
  gles_program_instance& instance = *fragment.stage.executable->instance;
  for (size_t index = 0; index < fragment.uniforms.size(); ++index) {
    const gles1_fragment_uniform& row = kGles1FragmentUniforms[index];
    if (const gles_location_entry* entry = fragment.uniforms[index]) {
      const auto* bytes = reinterpret_cast<const std::byte*>(state.fragment_constants.data());
      gles_program_state_upload_bytes(instance, *entry, bytes + gles1_fragment_constants::kUniformBase + row.offset,
                                      row.bytes());
    }
  }
}

}  // namespace

void gles1_set_current_color(gles1_ff_state& state, const cmath_vec4& color) {
  cmath_vec4 clamped;
  std::ranges::transform(color, clamped.begin(), gles_clamp_to_unit);
  set_fragment_constant(state, Gles1FragmentUniform::ConstantColor, clamped);
}

namespace {

// Once the keys describe the draw.
bool bind_program(gles_context& ctx, gles_draw_record& draw) {
  gles1_ff_state& state = *ctx.fixed_function;
  state.parameters.bones = state.uses_palette ? gles1_palette_unit_count(gles_current_vao(ctx)) : 0;
  state.program = gles1_program_cache_lookup(ctx);
  if (!state.program) return false;
  draw.stages.mask = {ProgramStage::Vertex, ProgramStage::Fragment};
  draw.stages.executables[ProgramStage::Vertex] = state.program->vertex.get();
  draw.stages.executables[ProgramStage::Fragment] = state.program->fragment.get();
  draw.stages.state = state.program->state.get();
  cblend_state_set_bit7(ctx.state->blend[0],
                        ctx.fixed_function->alpha_to_one && ctx.state->fragment.get(gpu::RendererState::kMultisample));
  return true;
}

}  // namespace

bool gles1_prepare_draw(gles_context& ctx, gles_draw_record& draw, PrimitiveClass primitive_class) {
  if (!*gles1_is_client_state_enabled(ctx, GL_VERTEX_ARRAY)) return false;
  ctx.fixed_function->is_draw_tex = false;
  update_keys(ctx, primitive_class);
  return bind_program(ctx, draw);
}

bool gles1_prepare_draw_tex(gles_context& ctx, gles_draw_record& draw) {
  ctx.fixed_function->is_draw_tex = true;
  update_draw_tex_keys(ctx);
  return bind_program(ctx, draw);
}

Result gles1_upload_constants(gles_context& ctx) {
  gles1_ff_state& state = *ctx.fixed_function;
  const Word0 vertex = state.vertex_key.word0;
  gles1_update_transform_constants(state);
  gles1_fragment_constants_update(ctx);
  if (state.is_draw_tex) return upload(ctx, Gles1Block::Rectangle, state.rectangle);
  gles1_vertex_constants_update(ctx);
  if (vertex.get(Word0::kEyeSpaceNormal)) TRY(upload(ctx, Gles1Block::LightGeometry, state.light_geometry));
  return upload(ctx, Gles1Block::Constants, state.vertex_constants);
}

}  // namespace quor

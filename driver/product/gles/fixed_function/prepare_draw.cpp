// Finds or builds the program of a draw, and gives it its constants.

#include "cpom/draw_state.h"
#include "gles/draw/draw_record.h"
#include "gles/draw/vertex/vertex_array.h"
#include "gles/fixed_function/state.h"

namespace quor {
namespace {

// A draw keeps its program alive by itself, so dropping one is always safe.
constexpr size_t kMaxCachedPrograms = 256;

uint32_t gles1_palette_unit_count(const gles_vertex_array& vao) {
  return std::min(vao.attribs[gles1_attribute::kMatrixIndices].size, vao.attribs[gles1_attribute::kWeights].size);
}

void describe_vertices(gles_context& ctx, PrimitiveClass primitive_class, gles1_program_key& key) {
  const gles1_ff_state& state = *ctx.fixed_function;
  key.lighting = state.lights_vertices;
  key.two_sided = key.lighting && state.two_sided && primitive_class == PrimitiveClass::Triangles;
  key.color_material = key.lighting && state.color_material;
  key.normalizes = state.normalizes;
  key.flat = state.shade_model == GL_FLAT;
  key.clips = state.clips;
  key.points = primitive_class == PrimitiveClass::Points;
  key.point_size_array = key.points && *gles1_is_client_state_enabled(ctx, GL_POINT_SIZE_ARRAY_OES);
  key.smooth_points = key.points && state.point_smooth && !state.point_sprite;
  key.vertex_units = state.uses_palette ? gles1_palette_unit_count(gles_current_vao(ctx)) : 0;
}

gles1_program_key key_of(gles_context& ctx, PrimitiveClass primitive_class, bool is_draw_tex) {
  const gles1_ff_state& state = *ctx.fixed_function;
  gles1_program_key key = {.draw_tex = is_draw_tex};
  if (!is_draw_tex) describe_vertices(ctx, primitive_class, key);
  if (state.fog) key.fog_mode = state.fog_mode;
  if (state.alpha_test) key.alpha_function = state.alpha_function;
  gles1_derive_texture_stages(ctx, key);
  return key;
}

// Null after raising an error.
RefPtr<gles_program_executable> gles1_build_program(gles_context& ctx, const gles1_program_key& key) {
  const std::string vertex = gles1_generate_vertex_shader(key), fragment = gles1_generate_fragment_shader(key);
  RefPtr<gles_linked_program> program =
      gles_program_link_sources(ctx.device, {{ProgramStage::Vertex, vertex}, {ProgramStage::Fragment, fragment}});
  if (!program) return gles_refuse<RefPtr<gles_program_executable>>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  return gles_program_executable_create(ctx, std::move(program));
}

gles_program_executable* gles1_program_cache_lookup(gles_context& ctx, const gles1_program_key& key) {
  std::list<gles1_program_entry>& programs = ctx.fixed_function->programs;
  if (auto found = std::ranges::find(programs, key, &gles1_program_entry::key); found != programs.end()) {
    programs.splice(programs.begin(), programs, found);
    return found->executable.get();
  }
  RefPtr<gles_program_executable> executable = gles1_build_program(ctx, key);
  if (!executable) return nullptr;
  if (programs.size() == kMaxCachedPrograms) programs.pop_back();
  return programs.emplace_front(gles1_program_entry{key, std::move(executable)}).executable.get();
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

template <typename Matrices, typename Projection>
auto elements_of(Matrices& matrices, Projection elements) {
  std::array<gles1_elements, std::tuple_size_v<Matrices>> block;
  std::ranges::transform(matrices, block.begin(), elements);
  return block;
}

}  // namespace

bool gles1_prepare_draw(gles_context& ctx, gles_draw_record& draw, PrimitiveClass primitive_class, bool is_draw_tex) {
  if (!is_draw_tex && !*gles1_is_client_state_enabled(ctx, GL_VERTEX_ARRAY)) return false;
  gles_program_executable* executable = gles1_program_cache_lookup(ctx, key_of(ctx, primitive_class, is_draw_tex));
  if (!executable) return false;
  draw.stages.mask = executable->program().stage_mask;
  for (ProgramStage stage : draw.stages.mask) draw.stages.executables[stage] = executable;
  cblend_state_set_bit7(ctx.state->blend[0],
                        ctx.fixed_function->alpha_to_one && ctx.state->fragment.get(gpu::RendererState::kMultisample));
  return true;
}

Result gles1_upload_constants(gles_context& ctx) {
  gles1_ff_state& state = *ctx.fixed_function;
  const gles1_program_key& key = state.programs.front().key;
  gles1_update_transform_constants(state);
  TRY(upload(ctx, Gles1Block::Transform, state.transform));
  if (key.draw_tex) TRY(upload(ctx, Gles1Block::Rectangle, state.rectangle));
  if (key.lighting) TRY(upload(ctx, Gles1Block::Lighting, state.lighting));
  if (key.vertex_units)
    TRY(upload(ctx, Gles1Block::Palette, elements_of(state.matrices.palette, &cmath_mat4::elements)));
  if (std::ranges::any_of(key.stages, &gles1_texture_stage::has_matrix))
    TRY(upload(ctx, Gles1Block::TextureMatrices,
               elements_of(state.matrices.texture, [](gles1_matrix_stack& stack) { return stack.top().elements; })));
  return upload(ctx, Gles1Block::Parameters, state.parameters);
}

}  // namespace quor

/*
 * Finds the built-in uniforms that a program's shaders declare and keeps their values in step with
 * the context's state. The locate step looks the names up, stores pointers and summary flags in
 * the executable's builtins, and prepares copy items for the viewport and depth range values. The
 * update step then uses those results to upload sampler and image records, external-texture
 * coefficients, viewport state, sample data and stage order, so locating must come first. Values
 * last seen are kept beside the pointers, which lets an update skip groups whose inputs are
 * unchanged. The first vertex takes another path: a uniform block allocated for the draw and bound
 * when one of its stages uses it.
 */
#include "gles/program/builtin_uniforms.h"

#include "gles/context/draw_record.h"
#include "gles/context/draw_services.h"
#include "gles/context/state/state.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/framebuffer/query.h"
#include "gles/program/program.h"
#include "gles/texture/draw_textures.h"
#include "gpu/isa/registers.h"

namespace quor {
namespace {

using Uniform = gles_builtin_uniforms::Uniform;
using enum ProgramStage;

// An element of a state uniform, and the bytes of the area that it takes.
struct StateUniformRow {
  const char* name;
  // Index into the uniform's array; 0 for a uniform that is not an array.
  uint32_t element;
  // Must equal the uniform's component count times four, or the row is passed over when the items
  // are built.
  uint32_t bytes;
  // Byte position in gles_state_uniform_area, from which the copy item reads at update time.
  uint32_t offset;
};

constexpr uint32_t kVec4Bytes = 4 * sizeof(float);
using Area = gles_state_uniform_area;
// A row covers one element, so the two-element viewport transform takes two rows: element 0 reads
// the first 16 bytes of viewport_transform and element 1 the 16 bytes after them.
constexpr StateUniformRow kStateUniforms[] = {
    {"gl_quor_ViewportTransform", 0, kVec4Bytes, offsetof(Area, viewport_transform)},
    {"gl_quor_ViewportTransform", 1, kVec4Bytes, offsetof(Area, viewport_transform) + kVec4Bytes},
    {"gl_quor_rotate", 0, kVec4Bytes, offsetof(Area, rotate)},
    {"gl_quor_rotate_invert", 0, kVec4Bytes, offsetof(Area, rotate_invert)},
    {"gl_quor_rotate_point_coord", 0, kVec4Bytes, offsetof(Area, rotate_point_coord)},
    {"gl_quor_FragCoordOffset", 0, 2 * sizeof(float), offsetof(Area, frag_coord_offset)},
    {"gl_DepthRange.near", 0, sizeof(float), offsetof(Area, depth_near)},
    {"gl_DepthRange.far", 0, sizeof(float), offsetof(Area, depth_far)},
    {"gl_DepthRange.diff", 0, sizeof(float), offsetof(Area, depth_difference)},
};
// Adding or removing a row needs the same change to kStateUniformElements, or the build stops
// here.
static_assert(std::size(kStateUniforms) == kStateUniformElements);

// Uniforms that have one name for the whole program, paired with the member that receives the
// lookup. Names that vary by stage are put together from kStageSuffixes instead.
constexpr std::pair<const char*, Uniform gles_builtin_uniforms::*> kNames[] = {
    {"gl_NumSamples", &gles_builtin_uniforms::sample_count},
    {"gl_quor_SampleBuffers", &gles_builtin_uniforms::sample_buffers},
    {"gl_quor_SamplePosition", &gles_builtin_uniforms::sample_positions},
    {"gl_quor_PatchVerticesInTessCtrl", &gles_builtin_uniforms::patch_vertices_in_control},
    {"gl_quor_PatchVerticesInTessEval", &gles_builtin_uniforms::patch_vertices_in_evaluation},
    {"gl_quor_PrimitivesGenerated", &gles_builtin_uniforms::primitives_generated},
    {"gl_quor_VertexIsPreviousFragment", &gles_builtin_uniforms::vertex_feeds_fragment},
    {"gl_quor_TessIsPreviousGeometry", &gles_builtin_uniforms::evaluation_feeds_geometry},
    {"gl_quor_TessIsPreviousFragment", &gles_builtin_uniforms::evaluation_feeds_fragment},
};

// Indexed by ProgramStage, so the order must follow that enum. A suffix completes a name:
// "gl_quor_ImageSizes" and "Vertex" give "gl_quor_ImageSizesVertex".
constexpr PerStage<const char*> kStageSuffixes = {"Compute", "Vertex", "TessCtrl", "TessEval", "Geometry", "Fragment"};
constexpr std::array<float, 4> kPointSizeRange = {1, 1024, 0, 0};
constexpr gpu::Address kNoCounter = gpu::isa::kDiscardingRegion;  // The GPU drops what is stored there.
// Rows of a full coefficient record. With four 16-bit values to a row, a record is 3 * 4 * 2 = 24
// bytes.
constexpr unsigned kCoefficientRows = 3;
constexpr unsigned kTwoRowFormRows = 2;

// Spreads 32-bit values over a uniform and, for an array, the elements that follow.
template <typename T, size_t kCount>
void upload(gles_program_instance& instance, Uniform uniform, const std::array<T, kCount>& values) {
  static_assert(sizeof(T) == sizeof(uint32_t));
  // A program without the uniform is normal, so callers pass lookup results on without testing
  // them.
  if (!uniform) return;
  const size_t components = gles_symbol_component_count(*uniform->symbol);
  // The count is limited both by the entries left in the uniform and by the values at hand. Eight
  // floats for a vec2 array with three entries left give min(3, 8 / 2) = 3 elements, read from
  // values 0, 2 and 4. The lower bound of 1 lets a uniform that reports no remaining entries still
  // take one element. If a single element needs more components than there are values, the
  // division gives 0 and nothing is uploaded.
  const size_t elements = std::min<size_t>(std::max(gles_location_entry_remaining(*uniform), 1u), kCount / components);
  for (size_t i = 0; i < elements; ++i)
    gles_program_state_upload_uniform(instance, uniform[i], &values[i * components]);
}

// Leaves the storage unchanged, and so already uploaded, when it has the value.
void upload_scalar(gles_program_instance& instance, Uniform uniform, uint32_t value) {
  if (uniform && gles_uniform_read_component(instance, *uniform, 0) != value)
    upload(instance, uniform, std::array{value});
}

// The size of T is also the stride: index 2 of a 16-byte record is written at byte 32. T must
// therefore have the layout that the shader's array uses. No bound is checked here, so callers
// with a variable index ask has_element first.
template <typename T>
void upload_element(gles_program_instance& instance, Uniform array, uint32_t index, const T& bytes) {
  if (array) gles_program_state_upload_bytes(instance, *array, &bytes, sizeof bytes, index * sizeof bytes);
}

// An array may be shorter than the stage has slots, and must not spill into the uniform behind it.
bool has_element(Uniform array, uint32_t index, size_t element_size) {
  if (!array) return false;
  // Compares bytes, not indices, because a record may span several entries of the uniform. For
  // 24-byte records in an array of three 16-byte entries, index 1 needs 2 * 24 = 48 bytes and fits
  // exactly, while index 2 needs 72 and is refused.
  return (index + 1) * element_size <=
         uint64_t{std::max(gles_location_entry_remaining(*array), 1u)} * gles_location_entry_element_size(*array);
}

// Copies each element that the program has from the context's values.
void gles_builtin_state_uniforms_apply(const gles_viewport_state& view, const gles_builtin_uniforms& uniforms) {
  // Scale 1 and no mixing of x and y, offset 0.
  static constexpr std::array<float, 8> kNoViewportTransform = {1, 1, 1, 0, 0, 0, 0, 0};
  // Gathers the values in the layout that kStateUniforms describes. With viewport_in_matrices set,
  // the viewport transform goes out as neutral values, while the orientation matrices, offset and
  // depth range still come from the view. A depth range of 0.25 to 0.75 gives a difference of 0.5;
  // a reversed range gives a negative one.
  const gles_state_uniform_area area = {
      .viewport_transform = uniforms.viewport_in_matrices ? kNoViewportTransform : view.transform,
      .rotate = view.orientation_matrices[0],
      .rotate_invert = view.orientation_matrices[1],
      .rotate_point_coord = view.orientation_matrices[2],
      .frag_coord_offset = view.offset,
      .depth_near = view.near_depth,
      .depth_far = view.far_depth,
      .depth_difference = view.far_depth - view.near_depth,
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(&area);
  // The items carry the source offsets recorded when they were built, so they need the start of
  // the area as their base.
  for (const gles_copy_item& item : uniforms.state_items) gles_copy_item_run(item, bytes);
}

void gles_builtin_sample_uniforms_update(const gles_framebuffer& framebuffer, gles_program_instance& instance,
                                         const gles_builtin_uniforms& uniforms) {
  // A framebuffer with samples equal to 0 reports one sample and no sample buffers; one with 4
  // reports 4 and 1.
  upload_scalar(instance, uniforms.sample_count, std::max(framebuffer.samples, 1u));
  upload_scalar(instance, uniforms.sample_buffers, framebuffer.samples > 0);
  if (!uniforms.sample_positions) return;
  constexpr float kPixelCenter = 0.5f;
  std::array<float, 2 * gpu::kMaxSamples> positions;
  // Entries past the framebuffer's sample count keep the pixel centre, so a single-sampled target
  // reads (0.5, 0.5) at index 0.
  positions.fill(kPixelCenter);
  // Sample i fills floats 2 * i and 2 * i + 1. The count must not exceed gpu::kMaxSamples, which
  // sizes the array.
  for (unsigned i = 0; i < framebuffer.samples; ++i)
    std::ranges::copy(gles_fb_sample_position(framebuffer, i), &positions[2 * i]);
  upload(instance, uniforms.sample_positions, positions);
}

void gles_builtin_stage_order_update(gles_context& ctx, const gles_draw_stages& stages, gles_program_instance& instance,
                                     const gles_builtin_uniforms& uniforms) {
  // Null when the draw has no control stage; the evaluation stage's patch size is then reported as
  // 0. The control stage's own input size comes from the context, not from a program.
  const gles_program_executable* control = stages.executables[TessControl];
  upload_scalar(instance, uniforms.patch_vertices_in_control, gles_get_patch_vertices(ctx));
  upload_scalar(instance, uniforms.patch_vertices_in_evaluation,
                control ? control->program().patch_output_vertices : 0);
  // These flags depend on the stages of this draw, not on the executable alone. With a geometry
  // stage between vertex and fragment, the stage after Vertex is not Fragment and the flag is 0.
  upload_scalar(instance, uniforms.vertex_feeds_fragment, stages.mask.after(Vertex) == Fragment);
  upload_scalar(instance, uniforms.evaluation_feeds_geometry, stages.mask.after(TessEvaluation) == Geometry);
  upload_scalar(instance, uniforms.evaluation_feeds_fragment, stages.mask.after(TessEvaluation) == Fragment);
  gpu::Address counter = gles_pg_query_counter_address(ctx);
  // Without a counter the address is zero, and the discarding region takes its place so that the
  // uniform still holds an address that can be written to.
  upload_element(instance, uniforms.primitives_generated, 0, counter ? counter : kNoCounter);
}

// The two SPIR-V arrays are shared by all stages, unlike the size arrays, and the slot of the
// calling stage selects the record. Either array may be absent or too short, so each has its own
// test.
void gles_builtin_spirv_sampler_records_update(gles_context& ctx, gles_program_executable& executable,
                                               const gles_executable_sampler& sampler, uint32_t slot) {
  const gles_builtin_uniforms& uniforms = executable.builtins;
  if (has_element(uniforms.spirv_texture_counts, slot, sizeof(gles_spirv_texture_counts)))
    upload_element(*executable.instance, uniforms.spirv_texture_counts, slot,
                   gles_spirv_texture_counts_of(ctx, sampler.type->target, sampler.unit));
  if (has_element(uniforms.spirv_mipmap_modes, slot, sizeof(SpirvMipmapMode)))
    upload_element(*executable.instance, uniforms.spirv_mipmap_modes, slot,
                   gles_spirv_mipmap_mode_of(ctx, sampler.type->target, sampler.unit));
}

void gles_builtin_texture_sizes_update(gles_context& ctx, gles_program_executable& executable) {
  for (const gles_executable_sampler& sampler : executable.samplers) {
    // A sampler can have a different slot in each stage that uses it, so its record is written
    // once per stage.
    for (ProgramStage stage : sampler.entry->stages) {
      gles_builtin_spirv_sampler_records_update(ctx, executable, sampler,
                                                gles_location_entry_stage_word0(*sampler.entry, stage));
      Uniform sizes = executable.builtins.texture_sizes[stage];
      uint32_t slot = gles_location_entry_stage_word0(*sampler.entry, stage);
      // This test comes after the SPIR-V records, because a program may have those without a size
      // array for the stage.
      if (!has_element(sizes, slot, sizeof(gles_texture_sizes))) continue;
      if (sampler.type->target == SamplerTarget::Buffer)
        upload_element(*executable.instance, sizes, slot, gles_buffer_texture_size_record(ctx, sampler.unit));
      else
        upload_element(*executable.instance, sizes, slot,
                       gles_texture_size_record(ctx, sampler.type->target, sampler.unit));
    }
  }
}

// Walks the image entries of the interface and writes a four-integer size record for each stage
// that uses an image, at that stage's slot.
void gles_builtin_image_sizes_update(gles_context& ctx, gles_program_executable& executable) {
  for (const gles_location_entry& image : executable.interface().images.location_map) {
    for (ProgramStage stage : image.stages) {
      Uniform sizes = executable.builtins.image_sizes[stage];
      uint32_t slot = gles_location_entry_stage_word0(image, stage);
      // The cast to unsigned makes one comparison reject negative bindings too: -1 becomes
      // 4294967295, which is above any unit count. Such an image keeps the size record it had.
      if (has_element(sizes, slot, sizeof(std::array<int32_t, 4>)) &&
          static_cast<uint32_t>(image.binding) < gles_limits::kImageUnits)
        upload_element(*executable.instance, sizes, slot, gles_image_size_record(ctx, image.binding));
    }
  }
}

using CoefficientRows = std::array<std::array<uint16_t, 4>, kCoefficientRows>;

CoefficientRows coefficient_rows(YuvKind kind, bool two_row_form) {
  // Starts at zero so that the two-row form leaves its third row zero. Both forms then have the
  // same size, and slots are spaced alike.
  CoefficientRows rows{};
  const unsigned count = two_row_form ? kTwoRowFormRows : kCoefficientRows;
  for (unsigned row = 0; row < count; ++row) rows[row] = gles_texture_yuv_coefficients(kind, row, two_row_form);
  return rows;
}

// The one external sampler of a fragment shader whose colour transform reads its coefficients from the first slot.
const gles_executable_sampler* only_external_sampler(const gles_program_executable& executable) {
  const gles_executable_sampler* found = nullptr;
  for (const gles_executable_sampler& sampler : executable.samplers) {
    if (sampler.type->target != SamplerTarget::External) continue;
    // A second external sampler rules out the result, whichever stages use the two.
    if (found) return nullptr;
    found = &sampler;
  }
  if (!found || gles_location_entry_stage_word0(*found->entry, Fragment) != 0) return nullptr;
  return found;
}

// The colour formats that the fast colour transform draws into.
bool is_fast_transform_target(gles_context& ctx) {
  constexpr FormatCode kTargets[] = {FormatCode::Rgb10A2, FormatCode::Rgba8,  FormatCode::WindowRgb8A2,
                                     FormatCode::Rgba4,   FormatCode::Rgb565, FormatCode::Rgb5A1};
  const gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  // The first attachment point alone decides; other colour attachments are not looked at.
  const gles_format format = gles_fb_attachment_format(framebuffer.points[0]);
  return std::ranges::find(kTargets, format.code) != std::end(kTargets);
}

// Looks at the image at the unit of each external sampler.
void gles_program_refresh_external_kinds(gles_program_executable& executable, gles_context& ctx) {
  // Records the kinds and raises external_kinds_changed, but uploads nothing. The flag stays set
  // until gles_program_update_external_samplers clears it, so that function must run afterwards
  // for the change to reach the shaders.
  for (gles_executable_sampler& sampler : executable.samplers) {
    if (sampler.type->gl_type != GL_SAMPLER_EXTERNAL_OES) continue;
    YuvKind kind = gles_texture_external_yuv_kind(ctx, sampler.unit);
    if (kind == sampler.external_kind) continue;
    sampler.external_kind = kind;
    executable.builtins.external_kinds_changed = true;
  }
}

void gles_program_update_external_samplers(gles_context& ctx, gles_program_executable& executable) {
  gles_builtin_uniforms& uniforms = executable.builtins;
  // The stage test must come first, since the call reads the fragment stage's record.
  const bool is_fast = executable.has_stage(Fragment) && gles_program_uses_fast_external_transform(ctx, executable);
  const bool fast_changed = uniforms.fast_external_transform_seen != is_fast;
  // Coefficients depend on the image kind and on the form that the fragment shader reads, so when
  // neither has changed the uploaded ones still hold.
  if (!uniforms.external_kinds_changed && !fast_changed) return;
  uniforms.external_kinds_changed = false;
  uniforms.fast_external_transform_seen = is_fast;
  for (gles_executable_sampler& sampler : executable.samplers) {
    if (sampler.type->gl_type != GL_SAMPLER_EXTERNAL_OES) continue;
    // A change of form makes the coefficients of all external samplers stale, even where the kind
    // stayed the same. Otherwise just the samplers whose kind differs from the uploaded one are
    // written.
    if (sampler.uploaded_kind == sampler.external_kind && !fast_changed) continue;
    sampler.uploaded_kind = sampler.external_kind;
    for (ProgramStage stage : sampler.entry->stages) {
      // The two-row form is for the fragment stage; other stages that sample the same texture keep
      // getting three rows.
      const CoefficientRows rows = coefficient_rows(sampler.external_kind, is_fast && stage == Fragment);
      Uniform coefficients = executable.builtins.color_coefficients[stage];
      uint32_t slot = gles_location_entry_stage_word0(*sampler.entry, stage);
      if (has_element(coefficients, slot, sizeof rows)) upload_element(*executable.instance, coefficients, slot, rows);
    }
  }
}

// Null when the program has no such uniform, or no stage has a place for it.
Uniform find_builtin(const gles_program_interface& interface, std::string_view name) {
  Uniform uniform = gles_program_find_symbol(interface.default_uniforms, name);
  return uniform && uniform->stages ? uniform : nullptr;
}

// The range that the shaders clamp gl_PointSize to.
void gles_builtin_point_size_parameters(gles_program_executable& executable) {
  // The range is constant, so uploading it once, when the uniforms are located, is enough.
  upload(*executable.instance, find_builtin(executable.interface(), "gl_quor_PointSizeParameters"), kPointSizeRange);
}

}  // namespace

void gles_builtin_state_uniforms_build(gles_builtin_uniforms& uniforms, gles_program_instance& instance) {
  // Items from an earlier build would otherwise stay in the list and be copied alongside the new
  // ones.
  uniforms.state_items.clear();
  for (const StateUniformRow& row : kStateUniforms) {
    Uniform uniform = find_builtin(instance.program->interface, row.name);
    // An element beyond the uniform's array, or of another size, takes nothing.
    if (!uniform || row.element >= std::max(gles_location_entry_remaining(*uniform), 1u)) continue;
    if (gles_symbol_component_count(*uniform->symbol) * sizeof(uint32_t) != row.bytes) continue;
    // Items refuse only bytes, 64-bit components and matrices by rows. The compiler stores these float scalars and
    // vectors as 32-bit or 16-bit floats, which items always take; an upload would not write a float in the other
    // forms either, so an element that is refused is one that no value could reach.
    gles_program_build_copy_items(uniforms.state_items, instance, uniform[row.element], row.bytes, row.offset);
  }
}

// Fills the executable's builtins. The results are pointers to the interface's entries, so they
// hold only while those entries stay in place. A name that is not found gives null, which the
// upload helpers accept.
void gles_builtin_uniforms_locate(gles_program_executable& executable) {
  const gles_program_interface& interface = executable.interface();
  auto find = [&interface](const std::string& name) { return find_builtin(interface, name); };
  gles_builtin_uniforms& uniforms = executable.builtins;
  gles_builtin_state_uniforms_build(uniforms, *executable.instance);
  for (auto [name, member] : kNames) uniforms.*member = find(name);
  uniforms.spirv_texture_counts = find("gl_quor_TextureSizesSpirv");
  uniforms.spirv_mipmap_modes = find("gl_quor_SamplerSpirv");
  // Summary flags let an update skip whole groups. A new sampler uniform must be counted here or
  // in the loop below, or a program that has no other one would not get its values.
  uniforms.has_sampler_data = uniforms.spirv_texture_counts || uniforms.spirv_mipmap_modes;
  for (ProgramStage stage : executable.program().stage_mask) {
    std::string suffix = kStageSuffixes[stage];
    uniforms.texture_sizes[stage] = find("gl_quor_TextureSizes" + suffix);
    uniforms.image_sizes[stage] = find("gl_quor_ImageSizes" + suffix);
    uniforms.color_coefficients[stage] = find("gl_quor_ColorSpaceCoeff" + suffix);
    uniforms.has_sampler_data |=
        uniforms.texture_sizes[stage] || uniforms.image_sizes[stage] || uniforms.color_coefficients[stage];
  }
  // Must name each uniform that gles_builtin_stage_order_update writes, since that function is
  // skipped when this is false.
  uniforms.has_stage_order = uniforms.patch_vertices_in_control || uniforms.patch_vertices_in_evaluation ||
                             uniforms.primitives_generated || uniforms.vertex_feeds_fragment ||
                             uniforms.evaluation_feeds_geometry || uniforms.evaluation_feeds_fragment;

  uniforms.has_draw_block = gles_builtin_uniforms_bind_draw_block(interface, *executable.instance);
  gles_builtin_point_size_parameters(executable);
}

bool gles_builtin_uniforms_bind_draw_block(const gles_program_interface& interface, gles_program_instance& instance) {
  const gles_interface_table& blocks = interface.uniform_blocks;
  const gles_location_entry* block = gles_interface_table_find_symbol(blocks, "gl_quor_non_rmu_buffer");
  if (!block) return false;
  // The lookup returns a pointer into location_map, so its distance from the start is the block's
  // index.
  const auto block_index = static_cast<uint32_t>(block - blocks.location_map.data());
  // A block that is declared but unused counts as absent, which spares the draw an allocation.
  if (!gles_block_table_is_used(blocks, block_index)) return false;
  // The same binding number is used when the buffer is set for a draw; the two must agree for the
  // shader to find the block.
  gles_block_set_binding(instance, block_index, gles_draw_block::kBinding);
  return true;
}

// Decides whether a draw can use the fast transform. It takes one external sampler at fragment
// slot 0 with a YUV image without alpha, a suitable colour target, alpha to coverage disabled, and
// a compiled variant that can run in the current state. The program must have a fragment stage.
// The answer depends on context state, so it can differ between draws with the same executable.
bool gles_program_uses_fast_external_transform(gles_context& ctx, const gles_program_executable& executable) {
  using gpu::ShaderVariant;
  const gles_executable_sampler* sampler = only_external_sampler(executable);
  if (!sampler || gles_texture_external_yuv_kind(ctx, sampler->unit) == YuvKind::None) return false;
  if (gles_texture_external_yuv_has_alpha(ctx, sampler->unit) || !is_fast_transform_target(ctx)) return false;
  if (ctx.is_enabled(Capability::SampleAlphaToCoverage)) return false;
  // The variant bits that the current state allows. Per-sample shading takes PerFragmentShader out
  // of the set, so a variant built with that bit no longer qualifies.
  Flags<ShaderVariant> runnable = ShaderVariant::FastExternalSamplerTransform | ShaderVariant::Pilot;
  if (!ctx.state->fragment.get(gpu::RendererState::kPerSampleShading)) runnable |= ShaderVariant::PerFragmentShader;
  const gles_stage_record& fragment = *executable.program().stages[Fragment];
  return std::ranges::any_of(fragment.variants, [&](const gles_variant_info& variant) {
    // Removing the runnable bits leaves the demands that are not met. A variant with the fast bit
    // alone leaves nothing and passes; one with a further bit outside the set leaves that bit and
    // fails. Variants flagged as pilot shaders do not count, although the Pilot variant bit is
    // allowed.
    return variant.variant.has(ShaderVariant::FastExternalSamplerTransform) &&
           !variant.flags.has(gpu::ShaderFlag::Pilot) && !variant.variant.without(runnable);
  });
}

void gles_builtin_uniforms_update(gles_context& ctx, const gles_draw_stages& stages,
                                  gles_program_executable& executable) {
  gles_builtin_uniforms& uniforms = executable.builtins;
  // Order matters in this group: the kinds must be refreshed before the coefficients are uploaded,
  // or the upload would work from the previous image's kind.
  if (uniforms.has_sampler_data) {
    gles_builtin_texture_sizes_update(ctx, executable);
    gles_builtin_image_sizes_update(ctx, executable);
    gles_program_refresh_external_kinds(executable, ctx);
    gles_program_update_external_samplers(ctx, executable);
  }
  // The rest concerns the graphics stages. Returning here also leaves the seen values below
  // untouched.
  if (stages.mask.has(Compute)) return;

  const gles_viewport_state& view = ctx.state->view;
  const gles_framebuffer& framebuffer = gles_draw_framebuffer(ctx);
  // The generation alone is not enough: two contexts that share the executable could both be at
  // generation 5 with different views, and the serial tells them apart.
  bool view_changed = uniforms.context_serial != ctx.serial || uniforms.view_generation != view.generation;
  if (view_changed) gles_builtin_state_uniforms_apply(view, uniforms);
  if (view_changed || uniforms.samples_seen != framebuffer.samples)
    gles_builtin_sample_uniforms_update(framebuffer, *executable.instance, uniforms);
  // Runs without a change test, because the query counter, patch size and neighbouring stages can
  // change while the view and sample count stay the same. Its scalar uploads compare values
  // themselves.
  if (uniforms.has_stage_order) gles_builtin_stage_order_update(ctx, stages, *executable.instance, uniforms);
  // Recorded after the uploads, which were decided by comparing with the old values.
  uniforms.context_serial = ctx.serial;
  uniforms.view_generation = view.generation;
  uniforms.samples_seen = framebuffer.samples;
}

// Gives the draw a zeroed block when one of its stages uses it. The result can be Ok with a null
// block, meaning that none was needed, so callers must test the pointer as well.
Result gles_builtin_non_rmu_block_bind(gles_context& ctx, const gles_draw_stages& stages, gles_draw_block*& block) {
  block = nullptr;
  bool needed = false;
  // One block serves all stages of the draw, even when they come from different executables.
  for (ProgramStage stage : stages.mask) needed |= stages.executables[stage]->builtins.has_draw_block;
  if (!needed) return Result::Ok;
  block = gles_pool_alloc<gles_draw_block>(*ctx.draw_state->pools->second);
  if (!block) return Result::Failure;
  *block = {};
  gles_draw_state_set_uniform_buffer(*ctx.draw_state, gles_draw_block::kBinding,
                                     {gpu_address_of(block), sizeof *block});
  return Result::Ok;
}

// Every draw runs it, so the block bind is inlined here.
[[gnu::flatten]] Result gles_builtin_draw_update(gles_context& ctx, const gles_draw_stages& stages,
                                                 uint32_t first_vertex, gles_draw_block*& block) {
  TRY(gles_builtin_non_rmu_block_bind(ctx, stages, block));
  // Filled after binding, which works because the buffer is bound by address and this writes to
  // the same memory.
  if (block) block->first_vertex = first_vertex;
  return Result::Ok;
}

}  // namespace quor

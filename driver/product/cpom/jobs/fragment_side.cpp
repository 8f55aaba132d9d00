// The fragment side of a job: the shader with the per-fragment tests, a blend descriptor for each target, the viewport.

#include "cpom/jobs/builder.h"
#include "cutils/assert.h"

namespace quor {
namespace {

using gpu::DrawDescriptor;
using gpu::RendererState;
using gpu::ShaderVariant;

// The shader's mask of written buffers has four bits for each target, so target 2 owns bits 8 to
// 11.
constexpr unsigned kChannelsPerTarget = 4;
// The words of a RendererState that hold the tests; the others describe the shader.
constexpr unsigned kFirstTestWord = RendererState::kDepthBiasUnits.first / 32;
// Exclusive: the copy of the tests stops before the word in which kPreload begins.
constexpr unsigned kEndTestWord = RendererState::kPreload.first / 32;

// Header and blend descriptors are allocated as one block, so the single address in the draw's
// kState leads to both.
struct FragmentState {
  RendererState header;
  std::array<gpu::BlendDescriptor, kDrawRenderTargets> targets;
};

// Stands in when the state block has no fragment state: all samples are kept and the depth test
// passes everything.
constexpr RendererState kNoTests = RendererState()
                                       .set(RendererState::kSampleMask, RendererState::kAllSamples)
                                       .set(RendererState::kDepthFunction, gpu::CompareFunction::Always);
constexpr RendererState kNoShader = RendererState()
                                        .set(RendererState::kIeeeFloats, true)
                                        .set(RendererState::kDepthSource, gpu::DepthSource::Interpolated);

// An empty result means that there is no fragment stage, which is a valid draw. A result with a
// program but no variant means that selection failed, and gles_draw_state_build_fragment_side
// turns that into BadInput.
gles_fragment_shader choose_shader(gles_draw_state& state, Flags<DrawFlag> flags) {
  if (!state.program || !state.program->stage_mask.has(ProgramStage::Fragment)) return {};
  gles_variant_request request;
  // The driver has put the coefficients of the fast colour transform where only that variant reads them.
  request.required.set(ShaderVariant::FastExternalSamplerTransform, flags.has(DrawFlag::FastExternalTransform));
  request.allowed.set(ShaderVariant::NoLod, flags.has(DrawFlag::NoMipmaps))
      .set(ShaderVariant::NoSamplerTransform, flags.has(DrawFlag::NoSamplerTransform))
      .set(ShaderVariant::PerFragmentShader, flags.has(DrawFlag::NoSampleShading));
  return {&state.program->program(ProgramStage::Fragment),
          gles_draw_state_variant(state, ProgramStage::Fragment, request)};
}

// Says whether some target's descriptor has to be packed again.
Result update_blend_states(gles_draw_state& state, const gles_fragment_shader& shader, const RendererState& tests,
                           bool& changed) {
  // Formats, sample counts and outputs are passed on just in this case. Whoever changes a render
  // target must therefore clear fragment_state_address, or the blend states keep the old format.
  const bool targets_changed = !state.cache.fragment_state_address || state.cache.fragment_variant != shader.variant;
  for (unsigned i = 0; i < state.render_target_count; ++i) {
    const gles_render_target& target = state.render_targets[i];
    if (!target.blend) continue;
    cblend_state& blend = *target.blend;
    if (targets_changed) {
      gles_variant_output output =
          shader.variant ? shader.variant->outputs[i] : gles_variant_output{gpu::RegisterFormat::F16};
      cblend_state_set_target_format(blend, target.format, target.sample_count, target.blocks_class);
      cblend_state_set_samples(blend, i, state.render_target_count,
                               shader.program && shader.program->fragment.render_target_count > 1);
      cblend_state_set_multiple_outputs(blend, shader.flags().has(gpu::ShaderFlag::MultipleRenderTargets));
      cblend_state_set_output(blend, output.format, output.return_address);
    }
    // Set on each draw, outside the check above, because the class may depend on a uniform's value
    // or a texture's swizzle, which can change while the variant stays the same.
    cblend_state_set_source_alpha(blend, gles_draw_state_output_class(state, shader, i));
    cblend_state_set_per_sample(blend, tests.get(RendererState::kPerSampleShading));
    bool rebuilt = false;
    TRY(cblend_state_build(blend, &rebuilt));
    changed |= rebuilt;
  }
  return Result::Ok;
}

// Expects the shader and test words to be in the packed header already, since the blend analysis
// at the end is given that header. Slots without a blend state keep the descriptor that means off.
void pack_targets(gles_draw_state& state, const gles_fragment_shader& shader, FragmentState& packed) {
  std::array<const cblend_state*, kDrawRenderTargets> blends;
  size_t blend_count = 0;
  uint32_t written = shader.program ? shader.program->fragment.written_buffers : 0;
  // Becomes the largest stack need among the blend shaders of the targets, not their sum.
  state.cache.blend_stack_bytes = 0;
  packed.targets.fill(gpu::BlendDescriptor::off());
  for (unsigned i = 0; i < kDrawRenderTargets; ++i) {
    const cblend_state* blend = state.render_targets[i].blend;
    if (!blend) continue;
    if (i < state.render_target_count) {
      // A target is on if its draw buffer bit is set and the shader writes at least one of its
      // channels. With written equal to 0x30, target 1 sees the bits 0x3 and may be on, while
      // target 0 sees none and is off.
      bool enabled = extract_bits(state.draw_buffer_mask, i, 1) &&
                     extract_bits(written, i * kChannelsPerTarget, kChannelsPerTarget);
      packed.targets[i] = cblend_state_pack(*blend, enabled);
      if (blend->shader)
        state.cache.blend_stack_bytes = std::max(state.cache.blend_stack_bytes, blend->shader->tls_size);
      // Gathered without gaps, so blend_count may be smaller than the number of targets, and
      // entries past it are not initialised.
      blends[blend_count++] = blend;
    } else if (i == state.render_target_count && blend->uses_tile_storage) {
      // The slot just past the last target can hold a blend state that uses tile storage; with two
      // targets that is slot 2. It is packed as enabled but stays out of the list for the
      // analysis.
      packed.targets[i] = cblend_state_pack_gles(*blend, cblend_descriptor_default(), true);
    }
  }
  cblend_analyze_targets_gles(std::span(blends).first(blend_count), packed.header);
}

// Packs a new block when the variant, the tests, the first word of the draw or a blend state
// differs from the last one packed, and otherwise points the draw at the cached block. The draw's
// first word must be final on entry, because it is part of that comparison and the fragment mode
// is chosen from the draw too.
Result gles_draw_state_build_blend(gles_draw_state& state, const gles_fragment_shader& shader, DrawDescriptor& draw) {
  gles_draw_state::Cache& cache = state.cache;
  const RendererState& tests =
      state.fragment_state ? static_cast<const RendererState&>(*state.fragment_state) : kNoTests;
  // Compared as bytes, which is several times quicker than word by word.
  bool changed = !cache.fragment_state_address || cache.fragment_variant != shader.variant ||
                 std::memcmp(&cache.fragment_state, &tests, sizeof tests) != 0 || cache.raster_word != draw.words[0];
  // Has to run even if a change is already known, since it brings the blend states up to date
  // before they are packed. It also compares with the cached variant, so the cache must not be
  // updated earlier.
  TRY(update_blend_states(state, shader, tests, changed));
  if (changed) {
    // Cleared first, so that a failed allocation leaves no stale address and the next draw packs
    // again.
    cache.fragment_state_address = 0;
    auto* packed = gles_pool_alloc<FragmentState>(*state.pools->general);
    if (!packed) return Result::Failure;
    // The shader's descriptor, or kNoShader, is the base; the test words are then laid over it.
    packed->header = shader.variant ? cache.stages[ProgramStage::Fragment].slot->descriptor : kNoShader;
    std::copy(tests.words + kFirstTestWord, tests.words + kEndTestWord, packed->header.words + kFirstTestWord);
    pack_targets(state, shader, *packed);
    // The extra tile storage slot counts as a target if it was packed as enabled, so that the
    // fragment mode takes its blending into account.
    size_t target_count = state.render_target_count;
    if (target_count < kDrawRenderTargets && packed->targets[target_count].get(gpu::BlendDescriptor::kEnable))
      ++target_count;
    gles_draw_state_apply_fragment_mode(
        packed->header, gles_draw_state_choose_fragment_mode(
                            packed->header, std::span(packed->targets).first(target_count), draw, shader.flags()));

    // The key is stored once the block is complete. It has to match what the comparison at the top
    // reads, field for field.
    cache.fragment_state_address = gpu_address_of(packed);
    cache.fragment_state = tests;
    cache.fragment_variant = shader.variant;
    cache.raster_word = draw.words[0];
  }
  draw.set(DrawDescriptor::kState, cache.fragment_state_address);
  return Result::Ok;
}

// Without a viewport the draw keeps the zero address that the reset in
// gles_draw_state_build_fragment_side gave it. Otherwise a new copy is made when the bytes differ
// from the cached ones.
Result attach_viewport(gles_draw_state& state, DrawDescriptor& draw) {
  if (!state.viewport) return Result::Ok;
  gles_draw_state::Cache& cache = state.cache;
  if (!cache.viewport_address || std::memcmp(&cache.viewport, state.viewport, sizeof cache.viewport) != 0) {
    cache.viewport = *state.viewport;
    cache.viewport_address = gpu_address_of(gles_pool_copy(*state.pools->general, std::span(state.viewport, 1)));
    // The address is zero now, so the next draw does not take the cached viewport for one that was
    // uploaded.
    if (!cache.viewport_address) return Result::Failure;
  }
  draw.set(DrawDescriptor::kViewport, cache.viewport_address);
  return Result::Ok;
}

// A shader that fetches from the framebuffer learns from a uniform how the tile buffer holds the first target.
void write_target_conversion(gles_draw_state& state, const gles_variant_info& variant) {
  gles_program_instance& instance = *state.program->instances[ProgramStage::Fragment];
  const cblend_state* blend = state.render_targets[0].blend;
  if (!instance.target_conversion || !blend) return;
  gpu::TileConversion word = cblend_state_target_word(*blend, variant.outputs[0].format);
  gles_program_state_upload_bytes(instance, *instance.target_conversion, &word, sizeof word);
}

// The list gathers blend shaders over all its draws. Two targets with the same shader share one
// entry, and the known part is taken anew for each target so that entries just added are found as
// well.
void gles_job_list_add_blend_references(const gles_draw_state& state, gles_job_list& list) {
  for (const gles_render_target& target : std::span(state.render_targets).first(state.render_target_count)) {
    if (!target.blend || !target.blend->shader) continue;
    std::span known = std::span(list.blend_shaders).first(list.blend_shader_count);
    if (std::ranges::find(known, target.blend->shader.get()) != known.end()) continue;
    QUOR_ASSERT(list.blend_shader_count < list.blend_shaders.size());
    list.blend_shaders[list.blend_shader_count++] = target.blend->shader.get();
  }
}

}  // namespace

Result gles_draw_state_build_fragment_side(gles_draw_state& state, const gles_draw_params& params, DrawDescriptor& draw,
                                           gles_job_list& list) {
  gles_fragment_shader shader = choose_shader(state, params.flags);
  // Comes before the draw and the list are touched, so this failure leaves both as they were.
  if (shader.program && !shader.variant) return Result::BadInput;

  draw = {};
  // The whole word is assigned before single fields are set; the other way round it would wipe
  // those of them that lie in it.
  draw.words[0] = state.raster.words[0];
  draw.set(DrawDescriptor::kFourComponentPositions, true)
      .set(DrawDescriptor::kWideAddresses, true)
      .set(DrawDescriptor::kKeepsTileClean, params.keeps_tile_clean)
      .set(DrawDescriptor::kOcclusion, state.occlusion_address);
  TRY(gles_draw_state_build_blend(state, shader, draw));
  TRY(attach_viewport(state, draw));
  gles_job_list_add_blend_references(state, list);
  // The stack must hold the fragment shader's need and the largest blend shader's together: 128
  // and 64 bytes ask for 192.
  list.storage.raise_to({state.cache.blend_stack_bytes + (shader.variant ? shader.variant->stack_bytes : 0)});
  if (!shader.variant) return Result::Ok;

  // Goes before the stage resources, which copy the uniform storage into GPU memory and so must
  // find this word in it.
  write_target_conversion(state, *shader.variant);
  TRY(gles_draw_state_attach_attributes(state, state.fragment_attributes,
                                        state.program->record(ProgramStage::Fragment).image_count,
                                        state.cache.fragment_attributes, draw));
  TRY(gles_draw_state_build_stage_resources(state, ProgramStage::Fragment, draw));
  // Nothing need wait for it: fragments are shaded when all jobs of the list are done.
  gles_job_index pilot;
  return gles_draw_state_add_pilot(state, params, ProgramStage::Fragment, list, pilot);
}

}  // namespace quor

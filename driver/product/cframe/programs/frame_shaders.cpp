// The shaders that cover whole tiles: before the draws they load the targets, after them they resolve.
#include "cframe/programs/draw_setup.h"

namespace quor {
namespace {

using gpu::FrameShaderMode;
using gpu::FrameShaderSlot;

cframe_box whole_frame(const cframe_fb_snapshot& snapshot) { return {0, 0, snapshot.width, snapshot.height}; }

// Describes what the draw state is set up for.
Result cframe_frame_shader_draw(cframe_internal_draw_state& state, FrameShaderSlot slot, FrameShaderMode mode,
                                const gles_draw_params& params, cframe_frame_shaders& shaders) {
  // The descriptor is filled in place in the block that the batch reads, and the slot's mode is
  // recorded as the last step. If an earlier step fails, the slot therefore keeps the mode it had.
  gpu::DrawDescriptor& descriptor = shaders.block.draws[to_underlying(slot)];
  gles_job_list needs;
  TRY(gles_draw_state_build_fragment_descriptor(state.draw, params, descriptor, needs));
  // The build reports in `needs` what the draw depends on. Blend shaders are handed to the job
  // context, and the scratch memory is then sized by `needs.storage`; a null address means that
  // memory ran out.
  TRY(cframe_job_keep_blend_shaders(state.jobs, needs));
  gpu::Address thread_storage = cframe_scratch_ensure(state.jobs, needs.storage);
  if (!thread_storage) return Result::OutOfMemory;
  descriptor.set(gpu::DrawDescriptor::kThreadStorage, thread_storage);
  shaders.modes[to_underlying(slot)] = mode;
  return Result::Ok;
}

// The layer keeps the program until the flush leaves it to the batch that runs it.
Result draw_layer_shader(cframe_frame_shader_state& layer, gles_program_state* program, FrameShaderSlot slot,
                         FrameShaderMode mode, const gles_draw_params& params, cframe_frame_shaders& shaders) {
  // The reference is taken only once the draw has been described, so a failure leaves the slot's
  // earlier program in place. `program` comes as a plain pointer that the program set owns, and
  // the layer needs its own reference to it.
  TRY(cframe_frame_shader_draw(*layer.draws, slot, mode, params, shaders));
  layer.program_states[to_underlying(slot)] = RefPtr(program);
  return Result::Ok;
}

// Loads, resolves and the save of local storage draw with these parameters;
// cframe_filter_shader_build starts from the defaults instead.
gles_draw_params keeping_tiles_clean() {
  gles_draw_params params;
  params.keeps_tile_clean = true;
  return params;
}

// Loads keep the stored values: sRGB is neither decoded nor encoded.
Result bind_load_source(cframe_internal_draw_state& state, unsigned target, const cframe_held_view& load,
                        cobj_pixel_format format) {
  // The view starts at the image's first slice and is moved to the one being loaded. Clearing
  // kSrgb here stops the decoding, and build_load stops the encoding with `encodes_srgb = false`;
  // the two must change together or loaded values would shift.
  cobj_surface_view view = cobj_view_init(load.image.get());
  view.region.z = load.slice;
  RefPtr<cobj_set_instance> texture = cframe_texture_of_view(view, format.with(cobj_pixel_format::kSrgb, false),
                                                             {.dimensions = 2, .multisample = load.multisampled});
  // Colour target 0 reads slot 0, while the depth and stencil targets wrap round to
  // kDepthSourceSlot and kStencilSourceSlot. This can't collide with colour, because depth and
  // stencil are loaded by a separate shader.
  return cframe_internal_draw_bind(state, cframe_copy_slot(target), std::move(texture),
                                   gpu::SamplerDescriptor::texel_exact());
}

// The image is read in its own format with one sample per pixel. The slot must be the one to which
// bind_samplers points the local storage sampler.
Result bind_local_storage(cframe_internal_draw_state& state, cobj_surface_instance& image) {
  RefPtr<cobj_set_instance> texture = cframe_texture_of_view(cobj_view_init(&image), image.format, {.dimensions = 2});
  return cframe_internal_draw_bind(state, kLocalStorageSlot, std::move(texture), gpu::SamplerDescriptor::texel_exact());
}

// One shader reads either samples or pixels. Where only some targets have saved samples, a sampler of samples reads the
// others too: the GPU gives every sample of an image that has one.
Result build_load(cframe_frame_shader_state& layer, const cframe_held_views& held, const cframe_fb_snapshot& snapshot,
                  BufferMask group, FrameShaderSlot slot, cframe_frame_shaders& shaders) {
  // Runs once for depth and stencil and once for colour. The first loop merges all targets of the
  // group into one program request and one write mask; the second binds a source for each target
  // found.
  cframe_internal_draw_state& state = *layer.draws;
  cframe_draw_setup setup{.scissor = whole_frame(snapshot), .encodes_srgb = false};
  cframe_copy_sources sources;
  FrameShaderMode mode = FrameShaderMode::WhereDrawn;
  for (unsigned target = 0; target < kTargetCount; ++target) {
    const cframe_held_view& view = held[target];
    // A target is left out when nothing is held for it or when it belongs to the other group. Its
    // format then stays zero, which the binding loop below takes as nothing to bind.
    if (!view.image || !(group & target_buffers(target))) continue;
    setup.written |= target_buffers(target);
    sources.formats[target] = cframe_sampled_format(view.image->format, target);
    sources.multisampled |= view.multisampled;
    // A single YUV source makes the whole shader take its coordinates from the varying, which is
    // given its corner values further down.
    sources.uses_varying |= cobj_format_is_yuv(sources.formats[target]);
    // A target that stores clean tiles needs its old contents even in tiles that no draw touches.
    // The slot has one mode, so one such target switches the load of the whole group.
    if (snapshot.targets[target].stores_clean_tiles) mode = FrameShaderMode::Always;
  }
  // The first load also brings back the pixel local storage, everywhere. A shader cannot write both that and colours.
  sources.restores_local_storage = group == kDepthStencilBuffers && snapshot.local_storage_load;
  if (sources.restores_local_storage) mode = FrameShaderMode::Always;
  // Leaves the slot's descriptor, mode and program untouched when the group has nothing to load.
  if (!setup.written && !sources.restores_local_storage) return Result::Ok;
  setup.per_sample = sources.multisampled || snapshot.sample_mode == gpu::SampleWriteMode::Interleaved;
  // Loads that run once per pixel keep the default Single pattern, whatever pattern the frame has.
  if (setup.per_sample) sources.pattern = snapshot.pattern;

  gles_program_state* program = cframe_target_program_get(state, snapshot, sources);
  if (!program) return Result::OutOfMemory;
  // The program has to be in the draw state before the varyings are set, since those are matched
  // to the input of the bound program.
  cframe_internal_draw_begin(state, snapshot, program, setup);
  for (unsigned target = 0; target < kTargetCount; ++target) {
    if (sources.formats[target]) TRY(bind_load_source(state, target, held[target], sources.formats[target]));
  }
  if (sources.restores_local_storage) TRY(bind_local_storage(state, *snapshot.local_storage_load));
  gles_draw_params params = keeping_tiles_clean();
  if (sources.uses_varying) {
    // Coordinates are in texels, so the corner values are the frame's size in pixels. In a frame
    // of 1920 by 1080 they run from (0, 0) to (1920, 1080), and the centre of the first pixel gets
    // (0.5, 0.5), the centre of the first texel.
    float width = snapshot.width, height = snapshot.height;
    TRY(cframe_internal_draw_varyings(state, {{{0, 0}, {width, 0}, {0, height}, {width, height}}}, params.rectangles));
  }
  return draw_layer_shader(layer, program, slot, mode, params, shaders);
}

// True for a stored colour target of a float format whose samples have to become one value per
// pixel. With four samples, samples_log2() is 2 and a single-sampled image needs the resolve; a
// multisampled image, or a frame that interleaves its samples, doesn't. Callers may pass the depth
// and stencil targets too, which the first test rejects.
bool needs_resolve(const cframe_fb_snapshot& snapshot, unsigned target) {
  const cframe_snapshot_target& plan = snapshot.targets[target];
  bool stores_one_sample = !plan.store.multisampled && snapshot.sample_mode != gpu::SampleWriteMode::Interleaved;
  return target < kColorTargetCount && plan.store.image && snapshot.samples_log2() > 0 && stores_one_sample &&
         cframe_format_is_float_target(plan.format.format);
}

// After the draws, every pixel's local storage goes to its own target.
Result build_local_storage_save(cframe_frame_shader_state& layer, const cframe_fb_snapshot& snapshot,
                                cframe_frame_shaders& shaders) {
  cframe_internal_draw_state& state = *layer.draws;
  // The caller must have checked that a target is set, as build_resolve does.
  unsigned target = *snapshot.local_storage_target;
  cframe_program_request request{.kind = ProgramKind::SaveLocalStorage};
  // Only this entry is enabled, at the target's own index, so saving to target 0 and to target 1
  // takes two different programs.
  request.targets[target] = cframe_program_target_for(snapshot.targets[target].format.format);
  gles_program_state* program = cframe_program_get(state.programs, request);
  if (!program) return Result::OutOfMemory;
  cframe_internal_draw_begin(state, snapshot, program,
                             {.written = color_buffer(target), .scissor = whole_frame(snapshot)});
  // Takes the Resolve slot, so a frame that saves local storage has no averaging shader. It runs
  // in every tile, drawn or not.
  return draw_layer_shader(layer, program, FrameShaderSlot::Resolve, FrameShaderMode::Always, keeping_tiles_clean(),
                           shaders);
}

// Averages the samples of the colour targets among `written`.
gles_program_state* cframe_program_tile_resolve(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                                BufferMask written) {
  // Targets outside `written` stay disabled and their formats stay out of the program's key, so
  // frames that differ only in those targets share a program.
  cframe_program_request request;
  request.kind = ProgramKind::TileResolve;
  for (unsigned target = 0; target < kColorTargetCount; ++target) {
    if (written & color_buffer(target))
      request.targets[target] = cframe_program_target_for(snapshot.targets[target].format.format);
  }
  return cframe_program_get(state.programs, request);
}

// Has to run after the colour load has been built, because it reads that slot's mode.
Result build_resolve(cframe_frame_shader_state& layer, const cframe_fb_snapshot& snapshot,
                     cframe_frame_shaders& shaders) {
  // Pixel local storage is only kept with one sample, when there is nothing to average.
  if (snapshot.local_storage_target) return build_local_storage_save(layer, snapshot, shaders);
  cframe_internal_draw_state& state = *layer.draws;
  cframe_draw_setup setup{.scissor = whole_frame(snapshot)};
  for (unsigned target = 0; target < kColorTargetCount; ++target) {
    if (needs_resolve(snapshot, target)) setup.written |= color_buffer(target);
  }
  if (!setup.written) return Result::Ok;
  gles_program_state* program = cframe_program_tile_resolve(state, snapshot, setup.written);
  if (!program) return Result::OutOfMemory;
  cframe_internal_draw_begin(state, snapshot, program, setup);
  // When the colour is loaded into every tile, tiles without draws hold samples to be stored too,
  // so the resolve must cover them as well. Otherwise it is enough to average where something was
  // drawn.
  bool loads_everywhere = shaders.modes[to_underlying(FrameShaderSlot::ColorLoad)] == FrameShaderMode::Always;
  FrameShaderMode mode = loads_everywhere ? FrameShaderMode::Always : FrameShaderMode::WhereDrawn;
  return draw_layer_shader(layer, program, FrameShaderSlot::Resolve, mode, keeping_tiles_clean(), shaders);
}

}  // namespace

// Tests the same conditions as the builders, so a new reason to build a shader must be added here
// too. `local_storage_target` is tested for being set, not for its value: target 0 counts.
bool cframe_needs_frame_shaders(const cframe_fb_snapshot& snapshot) {
  if (snapshot.local_storage_load || snapshot.local_storage_target) return true;
  for (unsigned target = 0; target < kTargetCount; ++target) {
    if (snapshot.targets[target].load.image || needs_resolve(snapshot, target)) return true;
  }
  return false;
}

// Only stores the two pointers; both objects must outlive the state. The draw state is left for
// the first build.
void cframe_frame_shader_state_init(cframe_frame_shader_state& state, cframe_job_context& jobs,
                                    cframe_program_set& programs) {
  state.jobs = &jobs;
  state.programs = &programs;
}

// The context and program set pointers stay, so a later build can make the draw state again.
void cframe_frame_shader_state_term(cframe_frame_shader_state& state) {
  std::ranges::fill(state.program_states, nullptr);
  state.draws.reset();
}

// Targets outside the mask keep what they held. A target in the mask that loads nothing gets a
// null image, which drops the old reference and makes build_load pass over it.
void cframe_frame_shader_take_views(cframe_held_views& held, const cframe_fb_snapshot& snapshot, BufferMask mask) {
  for (unsigned target = 0; target < kTargetCount; ++target) {
    if (!(mask & target_buffers(target))) continue;
    const cframe_image_ref& load = snapshot.targets[target].load;
    held[target] = {RefPtr(load.image), load.slice, load.multisampled};
  }
}

void cframe_frame_shader_release_views(cframe_held_views& held) { std::ranges::fill(held, cframe_held_view()); }

Result cframe_frame_shaders_build(cframe_frame_shader_state& state, cframe_held_views& held,
                                  const cframe_fb_snapshot& snapshot, cframe_frame_shaders& shaders) {
  // Made once and then reused by later builds of the same layer.
  if (!state.draws)
    state.draws =
        cmem_make<cframe_internal_draw_state>(cframe_module_heap(state.jobs->context), *state.jobs, *state.programs);
  if (!state.draws) return Result::OutOfMemory;
  // Comes before the loads because build_load takes its images from `held`, not from the snapshot.
  cframe_frame_shader_take_views(held, snapshot, kAllBuffers);
  TRY(build_load(state, held, snapshot, kDepthStencilBuffers, FrameShaderSlot::DepthStencilLoad, shaders));
  // Must stay ahead of the resolve, which copies the mode that this load records.
  TRY(build_load(state, held, snapshot, kColorBuffers, FrameShaderSlot::ColorLoad, shaders));
  TRY(build_resolve(state, snapshot, shaders));
  // The batch keeps the sources; the draw state need not, long after the pass.
  gles_draw_state_clear_buffers(state.draws->draw);
  return Result::Ok;
}

Result cframe_filter_shader_build(cframe_internal_draw_state& state, const cframe_fb_snapshot& snapshot,
                                  gles_program_state& program, const RefPtr<cobj_set_instance>& source,
                                  const gpu::SamplerDescriptor& filter, const cframe_corner_values& corners,
                                  cframe_frame_shaders& shaders) {
  cframe_internal_draw_begin(state, snapshot, &program, {.written = color_buffer(0), .scissor = whole_frame(snapshot)});
  // The source goes into unit 0 of both the 2D and the 3D target, so the program finds it
  // whichever kind of sampler it declares.
  for (SamplerTarget target : {SamplerTarget::Texture2D, SamplerTarget::Texture3D}) {
    TRY(cframe_internal_draw_bind(state, gles_sampler_key(target, 0), source, filter));
  }
  gles_draw_params params;
  TRY(cframe_internal_draw_varyings(state, corners, params.rectangles));
  // The filter takes the place of a colour load in `shaders` and runs in every tile. Unlike
  // draw_layer_shader, this leaves no reference to the program in a layer.
  TRY(cframe_frame_shader_draw(state, FrameShaderSlot::ColorLoad, FrameShaderMode::Always, params, shaders));
  gles_draw_state_clear_buffers(state.draw);
  return Result::Ok;
}

}  // namespace quor

// Plans what each layer of a pass loads and stores, and builds its fragment jobs.
#include "cframe/pass/frame_record.h"
#include "cframe/programs/internal_draws.h"

namespace quor {
namespace {

bool has_layered_samples(const cframe_frame& frame, const cobj_surface_instance& image) {
  return frame.targets.sample_mode == gpu::SampleWriteMode::Layered && image.extent.depth > 1;
}

BufferMask stored_buffers(const cframe_frame& frame) {
  return cframe_targets_meeting(frame.pass.written) & ~frame.targets.invalidated;
}

// The targets that the pass loads and stores, of the layers that have their instances.
void touch_moved_targets(cframe_frame& frame) {
  for (unsigned number = 0; number < kTargetCount; ++number) {
    if (!(frame.pass.loaded & stored_buffers(frame) & target_buffers(number))) continue;
    const cmem_array<cframe_rt_entry>& entries = frame.targets.targets[number].entries;
    for (unsigned layer = 0; layer < entries.size(); ++layer) {
      if (!entries[layer].read_pending) cframe_frame_touch_if_changed(frame, number, layer);
    }
  }
}

// The entry of the target in the layer, once the pass has its instances.
const cframe_rt_entry* planned_entry(const cframe_frame& frame, unsigned number, unsigned layer) {
  const cmem_array<cframe_rt_entry>& entries = frame.targets.targets[number].entries;
  if (layer >= entries.size() || entries[layer].read_pending) return nullptr;
  return &entries[layer];
}

// Has the layer's frame shaders load what the target held before the pass, when the pass starts from it.
void cframe_frame_preload_target(const cframe_frame& frame, unsigned number, unsigned layer,
                                 cframe_fb_snapshot& snapshot) {
  const cframe_rt_entry* entry = planned_entry(frame, number, layer);
  if (entry && (frame.pass.loaded & target_buffers(number)))
    snapshot.targets[number].load = cframe_entry_contents(frame, number, layer);
}

// The preloads of one layer: the colour targets, then depth and stencil.
void cframe_frame_build_preloads(const cframe_frame& frame, unsigned layer, cframe_fb_snapshot& snapshot) {
  for (unsigned number = 0; number < kTargetCount; ++number)
    cframe_frame_preload_target(frame, number, layer, snapshot);
}

cframe_fb_snapshot plan_layer(const cframe_frame& frame, unsigned layer) {
  const cframe_pass& pass = frame.pass;
  cframe_fb_snapshot snapshot = cframe_fb_snapshot_build(frame);
  snapshot.clear_values = pass.initial_values;
  snapshot.local_storage_size = pass.local_storage_size;
  snapshot.tiler_context = gpu_address_of(frame.layers.entries[layer].tiler.context);

  cframe_frame_build_preloads(frame, layer, snapshot);
  for (unsigned number = 0; number < kTargetCount; ++number) {
    BufferMask buffers = target_buffers(number);
    const cframe_rt_entry* entry = planned_entry(frame, number, layer);
    if (!entry || !(stored_buffers(frame) & buffers)) continue;
    cframe_snapshot_target& target = snapshot.targets[number];
    target.store = {entry->render.get(), entry->slice, has_layered_samples(frame, *entry->render)};
    bool moves = target.load.image && (entry->source != entry->render || entry->source_slice != entry->slice);
    target.stores_clean_tiles = moves || (pass.cleared & buffers);
  }
  // The two aspects share one switch.
  cframe_snapshot_target& depth = snapshot.targets[kDepthTarget];
  cframe_snapshot_target& stencil = snapshot.targets[kStencilTarget];
  depth.stores_clean_tiles = stencil.stores_clean_tiles = depth.stores_clean_tiles || stencil.stores_clean_tiles;

  snapshot.area = pass.touched;
  return snapshot;
}

bool moves_contents(const cframe_fb_snapshot& snapshot) {
  return std::ranges::any_of(snapshot.targets, [](const cframe_snapshot_target& target) {
    return target.load.image && target.store.image && target.load.image != target.store.image &&
           !target.load.multisampled;
  });
}

// Every layer of a pass has the same damage, so the first one that asks builds the map for all.
Result build_damage_map(cframe_frame& frame) {
  cframe_tile_map& map = frame.targets.tile_map;
  if (map.built) return Result::Ok;
  uint32_t width = frame.targets.size.width, height = frame.targets.size.height;
  cmem_gpu_batch& pool = frame.jobs->pool(GpuPool::General);
  // A new map queues the whole frame, unless memory ran out.
  if (cframe_tile_map_set_size(map, width, height) == 0) return Result::OutOfMemory;
  TRY(cframe_tile_map_apply_damage(width, height, map, pool, frame.damage));
  cframe_tile_map_sync(map, pool);
  return Result::Ok;
}

Result restrict_to_damage(cframe_frame& frame, cframe_fb_snapshot& snapshot) {
  if (!frame.has_damage || moves_contents(snapshot) || snapshot.local_storage_target) return Result::Ok;
  cframe_box bounds;
  for (const cframe_box& box : frame.damage) bounds = bounds.united(box);
  snapshot.area = snapshot.area.intersected(bounds);
  if (frame.damage.size() < 2) return Result::Ok;
  TRY(build_damage_map(frame));
  cframe_snapshot_copy_tile_map(snapshot, frame.targets);
  return Result::Ok;
}

// ---- Attachments that hold only the averages of their samples

// Of a frame whose contents may not all be dropped.
bool must_save_samples(const cframe_frame& frame, unsigned number, const cframe_snapshot_target& target) {
  return target.store.image && !target.format.is_yuv && !frame.targets.targets[number].may_drop_samples;
}

Result make_sample_storage(cframe_frame& frame, const cframe_rt_entry& entry, RefPtr<cobj_surface_instance>& samples) {
  cobj_pixel_format tiled = entry.render->format.in_layout(gpu::LayoutKind::Tiled);
  cobj_extent extent{frame.targets.size.width, frame.targets.size.height,
                     1u << gpu::sample_count_log2(frame.targets.pattern)};
  if (samples && samples->extent == extent) return Result::Ok;
  RefPtr<cobj_surface> surface = cobj_surface_create(frame.context, MemFlag::ReadWrite, extent, tiled,
                                                     SurfaceUsage::Texture | SurfaceUsage::RenderTarget);
  if (!surface) return Result::OutOfMemory;
  samples = cobj_surface_get_image(*surface);
  return Result::Ok;
}

// What the fragment jobs of one layer render: its draws and, when its samples are saved, a second job that averages
// them into the attachments.
struct cframe_layer_plan {
  cframe_fb_snapshot drawing;
  std::optional<cframe_fb_snapshot> averaging;
  // Where the jobs store the samples and the pixel local storage.
  cframe_layer_saves saves;
};

// Splits a layer's job in two, so that its draws still run only once: the first stores the samples that must be kept,
// and the second averages them into the attachments.
Result cframe_frame_save_layer(cframe_frame& frame, unsigned layer, cframe_layer_plan& plan) {
  cframe_fb_snapshot& drawing = plan.drawing;
  for (unsigned number = 0; number < kTargetCount; ++number) {
    cframe_snapshot_target& target = drawing.targets[number];
    if (!must_save_samples(frame, number, target)) continue;
    RefPtr<cobj_surface_instance>& samples = plan.saves.saved.samples[number];
    samples = frame.layer_records[layer].saved.samples[number];
    TRY(make_sample_storage(frame, frame.targets.targets[number].entries[layer], samples));
    TRY(cframe_frame_add_resource(frame, samples));

    cframe_image_ref saved{samples.get(), 0, true};
    if (!plan.averaging) plan.averaging = cframe_fb_snapshot_build(frame);
    plan.averaging->targets[number] = {target.format, saved, target.store, true};
    cframe_target_format_set(saved.image->format, target.format);
    target.store = saved;
    target.stores_clean_tiles = true;
    drawing.area = frame.targets.whole();
  }
  return Result::Ok;
}

// A pass that is cut while its contents still matter keeps the samples of every layer of its averaged attachments,
// which the next pass loads in their place. Saving stops at the first failure.
Result cframe_frame_save_layers(cframe_frame& frame, std::span<cframe_layer_plan> plans) {
  for (unsigned layer = 0; layer < plans.size(); ++layer) TRY(cframe_frame_save_layer(frame, layer, plans[layer]));
  return Result::Ok;
}

// Once the pass's jobs are built, the chain carries what they save until it is submitted.
Result cframe_frame_keep_saves(std::span<cframe_layer_plan> plans, cframe_fragment_chain& chain) {
  for (cframe_layer_plan& plan : plans) TRY(chain.saves.push_back(std::move(plan.saves)));
  return Result::Ok;
}

// The fragment jobs of one layer: one, or two when its samples are kept apart from their averages.
Result cframe_frame_build_layer_jobs(cframe_frame& frame, unsigned layer, cframe_layer_plan& plan,
                                     cframe_fragment_chain& chain) {
  cframe_fb_snapshot& snapshot = plan.drawing;
  if (!plan.averaging) TRY(restrict_to_damage(frame, snapshot));
  if (snapshot.area.empty()) return Result::Ok;
  cframe_frame_plan_signatures(frame, snapshot);
  TRY(cframe_frame_add_fragment_job(frame, layer, snapshot, chain));
  return plan.averaging ? cframe_frame_add_fragment_job(frame, layer, *plan.averaging, chain) : Result::Ok;
}

}  // namespace

cframe_image_ref cframe_entry_contents(const cframe_frame& frame, unsigned number, unsigned layer) {
  const cframe_rt_entry& entry = frame.targets.targets[number].entries[layer];
  const RefPtr<cobj_surface_instance>& samples = frame.layer_records[layer].saved.samples[number];
  if (samples) return {samples.get(), 0, true};
  return {entry.source.get(), entry.source_slice, has_layered_samples(frame, *entry.source)};
}

Result cframe_frame_add_fragment_job(cframe_frame& frame, unsigned layer, const cframe_fb_snapshot& snapshot,
                                     cframe_fragment_chain& chain) {
  cframe_layer_entry& entry = frame.layers.entries[layer];
  cframe_frame_shaders shaders;
  if (cframe_needs_frame_shaders(snapshot))
    TRY(cframe_frame_shaders_build(entry.shaders, frame.layer_records[layer].held, snapshot, shaders));
  gpu::FragmentJob* job = cframe_fragment_job_create(*frame.jobs, snapshot, shaders, entry.descriptor);
  if (!job) return Result::OutOfMemory;
  chain.jobs.append_in_order(job->header);
  chain.requirements |= cframe_fragment_requirements(snapshot);
  return Result::Ok;
}

Result cframe_frame_render_layers(cframe_frame& frame, bool keep_samples, cframe_fragment_chain& chain) {
  // A target that moves to a fresh instance is written even if nothing was drawn to it.
  cframe_frame_start_targets(frame, frame.pass.written);
  touch_moved_targets(frame);
  cmem_heap& heap = cframe_module_heap(frame.context);
  cmem_array<cframe_layer_plan> plans;
  TRY(cmem_array_init(plans, heap, frame.targets.size.depth));
  TRY(cmem_array_init(chain.saves, heap, frame.targets.size.depth));
  for (unsigned layer = 0; layer < frame.targets.size.depth; ++layer) {
    TRY(plans.push_back({plan_layer(frame, layer)}));
    cframe_layer_plan& plan = plans[layer];
    TRY(cframe_frame_plan_local_storage(frame, layer, keep_samples, plan.drawing, plan.saves.local_storage));
  }
  if (keep_samples && !cframe_frame_may_drop_contents(frame)) TRY(cframe_frame_save_layers(frame, plans));
  for (unsigned layer = 0; layer < plans.size(); ++layer)
    TRY(cframe_frame_build_layer_jobs(frame, layer, plans[layer], chain));
  TRY(cframe_frame_keep_saves(plans, chain));
  chain.stored = stored_buffers(frame);
  return Result::Ok;
}

}  // namespace quor

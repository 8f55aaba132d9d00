#include "cframe/mipmap.h"

#include <cmath>

#include "cframe/jobs/job_lists.h"
#include "cframe/programs/internal_draws.h"

namespace quor {

// What the job of every image starts from: a frame of one colour target, all of whose tiles are stored, and the
// filter through which the level above is read.
struct cframe_mipmap_templates {
  cframe_fb_snapshot snapshot;
  gpu::SamplerDescriptor filter;
};

void cframe_mipmap_build_templates(cframe_mipmap_templates& templates) {
  using Sampler = gpu::SamplerDescriptor;
  templates.snapshot = {};
  templates.snapshot.targets[0].stores_clean_tiles = true;
  templates.filter = Sampler::texel_exact().set(Sampler::kNormalizedCoordinates, true);
  templates.filter.set(Sampler::kMinifyNearest, false).set(Sampler::kMagnifyNearest, false);
}

// What the generator gathers for the open batch, whose memory, events and kept objects are those of the job context's
// open batch.
struct cframe_mipmap_batch {
  explicit cframe_mipmap_batch(cmem_heap& heap) : replaced(heap) {}

  cframe_job_chain chain;  // One job for each image.
  Flags<gpu::CoreRequirement> requirements;
  // The destinations that took new instances, in order, for a failed batch to give back their old ones.
  cmem_array<cmem_ptr<cdeps_set_aside>> replaced;
};

// Each image is one fragment job without primitives: a frame shader fills it. A batch is a batch of the job context.
struct cframe_mipmap {
  explicit cframe_mipmap(RefPtr<cframe_job_context> context) : jobs(std::move(context)), draws(*jobs, programs) {
    cframe_program_set_init(jobs->context, programs);
    cframe_mipmap_build_templates(templates);
  }
  ~cframe_mipmap() { cframe_program_set_term(programs); }

  RefPtr<cframe_job_context> jobs;
  cframe_program_set programs;
  cframe_internal_draw_state draws;
  cframe_mipmap_templates templates;
  cframe_mipmap_batch batch{cframe_module_heap(jobs->context)};
  RefPtr<cmar_event> previous;      // Every batch waits for it.
  cmem_ptr<cdeps_set_aside> spare;  // A record ready for the next destination that takes a new instance.
};

namespace {

constexpr uint32_t kMaxBatchesInFlight = 13;

// An odd size is read from slightly inside its edges, so that two linear taps weigh three texels as a box does.
std::array<float, 2> edge_coordinates(uint32_t source_size) {
  float inset = source_size % 2 ? 0.5 / (double(source_size) * source_size) : 0;
  return {inset, 1 - inset};
}

std::array<float, 2> slice_coordinates(uint32_t source_depth, uint32_t slice) {
  if (source_depth % 2 == 0) return {(2 * slice + 0.5f) / source_depth, (2 * slice + 1.5f) / source_depth};
  auto [first, last] = edge_coordinates(source_depth);
  float slices = std::max(source_depth / 2, 1u);
  return {std::lerp(first, last, (slice + 0.25f) / slices), std::lerp(first, last, (slice + 0.75f) / slices)};
}

cframe_corner_values corner_coordinates(cobj_extent source, uint32_t slice) {
  auto [s0, s1] = edge_coordinates(source.width);
  auto [t0, t1] = edge_coordinates(source.height);
  auto [r0, r1] = slice_coordinates(source.depth, slice);
  return {{{s0, t0, r0, r1}, {s1, t0, r0, r1}, {s0, t1, r0, r1}, {s1, t1, r0, r1}}};
}

cobj_pixel_format filtered_format(const cobj_surface_instance& image, bool skip_srgb) {
  return skip_srgb ? image.format.with(cobj_pixel_format::kSrgb, false) : image.format;
}

Result cframe_mipmap_build_level_job(cframe_mipmap& generator, const cframe_mipmap_level& level) {
  cframe_fb_snapshot snapshot = generator.templates.snapshot;
  snapshot.width = level.destination->extent.width;
  snapshot.height = level.destination->extent.height;
  snapshot.area = {0, 0, snapshot.width, snapshot.height};
  cframe_target_format_set(filtered_format(*level.destination, level.skip_srgb), snapshot.targets[0].format);
  snapshot.targets[0].store = {level.destination, level.slice};

  RefPtr<cobj_set_instance> source =
      cframe_texture_of_view(cobj_view_init(level.source), filtered_format(*level.source, level.skip_srgb),
                             {.dimensions = static_cast<uint8_t>(level.is_3d ? 3 : 2)});
  cframe_frame_shaders shaders;
  TRY(cframe_filter_shader_build(generator.draws, snapshot, *level.program, source, generator.templates.filter,
                                 corner_coordinates(level.source->extent, level.slice), shaders));
  cframe_fbd_template descriptor;
  gpu::FragmentJob* job = cframe_fragment_job_create(*generator.jobs, snapshot, shaders, descriptor);
  if (!job) return Result::OutOfMemory;
  generator.batch.chain.append_in_order(job->header);
  generator.batch.requirements |= cframe_fragment_requirements(snapshot);
  return Result::Ok;
}

Result add_access(cframe_mipmap& generator, cdeps_tracker& record, bool write) {
  cmar_event* event = cframe_job_slot_event(*generator.jobs, JobSlot::Fragment);
  cmar_eventlist* waits = cframe_job_slot_eventlist(*generator.jobs, JobSlot::Fragment);
  if (!event || !waits) return Result::OutOfMemory;
  return write ? cdeps_tracker_add_writer_deps(record, *waits, *event)
               : cdeps_tracker_add_reader_deps(record, *waits, *event);
}

// The set-aside records go with the batch: after a submission its instances are the destinations' for good.
RefPtr<cmar_event> close_batch(cframe_mipmap& generator, cmar_event* predecessor) {
  cframe_mipmap_batch& batch = generator.batch;
  batch.chain = {};
  batch.requirements = {};
  batch.replaced.clear();
  return cframe_job_batch_close(*generator.jobs, predecessor);
}

}  // namespace

cframe_mipmap_ptr cframe_mipmap_init(cctx_context& context, QueuePriority priority) {
  RefPtr<cframe_job_context> jobs = cframe_job_context_create(context, 1, true);
  if (!jobs) return nullptr;
  cmar_queue_set_priority(*jobs->queue, priority);
  return cframe_mipmap_ptr(cmem_new<cframe_mipmap>(cframe_module_heap(context), std::move(jobs)));
}

void cframe_mipmap_term(cframe_mipmap* generator) {
  if (!generator) return;
  cframe_mipmap_reset(*generator);
  if (generator->previous) cmar_event_wait(*generator->previous);
  // The job context keeps the module, on whose heap the generator lies.
  RefPtr<cframe_job_context> jobs = generator->jobs;
  cmem_delete(generator);
}

Result cframe_mipmap_begin(cframe_mipmap& generator) {
  return cframe_job_batch_open(*generator.jobs) ? Result::Ok : Result::OutOfMemory;
}

void cframe_mipmap_reset(cframe_mipmap& generator) {
  // A level that took a new instance has its old one back, with the accesses to it, as if the batch had never been.
  cmem_array<cmem_ptr<cdeps_set_aside>>& replaced = generator.batch.replaced;
  for (size_t index = replaced.size(); index-- > 0;) cdeps_tracker_restore_set_aside(*replaced[index]);
  // Those who wait for the other levels learn that they were never written.
  RefPtr<cmar_event> failure = generator.jobs->open_batch ? cmar_event_create(generator.jobs->context) : nullptr;
  if (failure) {
    cmar_event_signal(*failure, EventStatus::Failed);
    cframe_job_slot_close(*generator.jobs, JobSlot::Fragment, failure.get());
  }
  generator.previous = close_batch(generator, generator.previous.get());
}

Result cframe_mipmap_keep_objects(cframe_mipmap& generator, std::span<cframe_kept_object> objects) {
  return cframe_job_slot_add_objects(*generator.jobs, objects, JobSlot::Batch);
}

Result cframe_mipmap_depend_on_source(cframe_mipmap& generator, cdeps_tracker& record) {
  return add_access(generator, record, false);
}

Result cframe_mipmap_prepare_destination(cframe_mipmap& generator, cobj_surface& surface, cdeps_tracker& record,
                                         cobj_surface_instance*& instance) {
  RefPtr<cobj_instance> fresh;
  cmem_array<cmem_ptr<cdeps_set_aside>>& replaced = generator.batch.replaced;
  TRY(replaced.reserve(replaced.size() + 1));
  if (!generator.spare) generator.spare = cmem_make<cdeps_set_aside>(cframe_module_heap(generator.jobs->context));
  if (!generator.spare) return Result::OutOfMemory;
  TRY(cdeps_tracker_prepare_gpu_write(record, surface, fresh, nullptr, nullptr, generator.spare.get()));
  if (generator.spare->record) TRY(replaced.push_back(std::move(generator.spare)));
  cframe_kept_object kept[] = {RefPtr(&surface), fresh};
  TRY(cframe_mipmap_keep_objects(generator, kept));
  TRY(cframe_frame_add_ranges(*generator.jobs, JobSlot::Fragment, *fresh, true));
  TRY(add_access(generator, record, true));
  cobj_instance_begin_write(*fresh, nullptr, nullptr);
  instance = static_cast<cobj_surface_instance*>(fresh.get());
  return Result::Ok;
}

Result cframe_mipmap_add_level(cframe_mipmap& generator, const cframe_mipmap_level& level) {
  cframe_kept_object kept[] = {RefPtr(level.program)};
  TRY(cframe_mipmap_keep_objects(generator, kept));
  TRY(cframe_frame_add_ranges(*generator.jobs, JobSlot::Fragment, *level.source, false));
  return cframe_mipmap_build_level_job(generator, level);
}

Result cframe_mipmap_submit(cframe_mipmap& generator, RefPtr<cmar_event>* event) {
  cframe_job_context& jobs = *generator.jobs;
  if (event) event->reset();
  TRY(cframe_job_slot_add_dependency(jobs, JobSlot::Fragment, generator.previous.get()));
  TRY(cframe_job_submit(jobs, JobSlot::Fragment,
                        cframe_fragment_chain_record(generator.batch.chain, generator.batch.requirements)));
  generator.previous = close_batch(generator, nullptr);
  if (event) *event = generator.previous;
  if (jobs.batches_in_flight > kMaxBatchesInFlight) cmar_event_wait(*generator.previous);
  return Result::Ok;
}

Result cframe_mipmap_wait_event(cframe_mipmap& generator, cmar_event& event) {
  return cframe_job_context_wait_event(*generator.jobs, event);
}

}  // namespace quor

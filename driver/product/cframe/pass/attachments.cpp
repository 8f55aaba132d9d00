// Which surfaces a frame renders to, and which of their instances a pass loads and stores.
#include "cframe/pass/frame_record.h"

namespace quor {
namespace {

using Image = cobj_surface_instance;

const cframe_rt_entry* entry_of(const cframe_frame& frame, TargetKind kind, unsigned color_index, unsigned layer) {
  const cmem_array<cframe_rt_entry>& entries = frame.targets.targets[target_number(kind, color_index)].entries;
  return layer < entries.size() ? &entries[layer] : nullptr;
}

cframe_attachment attachment_of(const cframe_rt_entry& entry) {
  return {entry.surface.get(), entry.record, entry.slice};
}

bool holds(const cframe_rt_target& target, std::span<const cframe_attachment> layers) {
  return std::ranges::equal(target.entries, layers, {}, attachment_of);
}

cobj_extent smallest_size(std::span<const cframe_rt_entry> entries) {
  cobj_extent size{UINT32_MAX, UINT32_MAX, static_cast<uint32_t>(entries.size())};
  for (const cframe_rt_entry& entry : entries) {
    cobj_extent extent = cobj_surface_get_extent(*entry.surface);
    size = {std::min(size.width, extent.width), std::min(size.height, extent.height), size.depth};
  }
  return size;
}

Result make_entries(cframe_frame& frame, std::span<const cframe_attachment> layers,
                    cmem_array<cframe_rt_entry>& entries) {
  TRY(cmem_array_init(entries, cframe_module_heap(frame.context), layers.size()));
  for (const cframe_attachment& layer : layers) {
    RefPtr<Image> image = cobj_surface_get_image(*layer.surface);
    if (layer.slice >= image->extent.depth) return Result::BadInput;
    cframe_rt_entry entry;
    entry.surface = RefPtr(layer.surface);
    entry.record = layer.record;
    entry.slice = layer.slice;
    entry.known_version = cobj_instance_get_fence_pair(*image);
    TRY(entries.push_back(std::move(entry)));
  }
  return Result::Ok;
}

// Leaves the target with the new entries, and the old ones in `entries`; the frame's size is left to the caller.
void replace_entries(cframe_frame& frame, unsigned number, cmem_array<cframe_rt_entry>& entries,
                     Flags<AttachFlag> flags) {
  cframe_rt_state& state = frame.targets;
  cframe_rt_target& target = state.targets[number];
  BufferMask buffers = target_buffers(number);
  cmem_array<cframe_rt_entry> old = std::move(target.entries);
  cframe_rt_target_clear(state, number);
  target.entries.swap(entries);
  entries = std::move(old);
  // What the layers held of the old attachments, or knew of them, is no longer of use.
  cframe_frame_mark_target_released(frame, number);
  for (cframe_layer_record& layer : frame.layer_records) layer.invalidated &= ~buffers;
  target.may_drop_samples = flags.has(AttachFlag::MayDropSamples);
  if (target.entries.empty()) return;
  state.attached |= buffers;
  (flags.has(AttachFlag::Undefined) ? state.invalidated : state.kept) |= buffers;
  cframe_target_format_set(cobj_surface_get_format(*target.entries[0].surface), target.format);
}

// A frame that cannot hold its layers keeps no attachments, rather than ones that it cannot render to: whoever attaches
// them again finds the targets empty and does it in full.
void detach_all(cframe_frame& frame) { cframe_rt_state_term(frame.targets); }

// The size and layers that the targets leave the frame, with `entries` in the place of target `number`'s.
cobj_extent size_of_targets(const cframe_rt_state& state, unsigned number, std::span<const cframe_rt_entry> entries) {
  std::optional<cobj_extent> common;
  for (unsigned other = 0; other < kTargetCount; ++other) {
    std::span<const cframe_rt_entry> own = other == number ? entries : std::span(state.targets[other].entries);
    if (own.empty()) continue;
    cobj_extent size = smallest_size(own);
    if (!common) common = size;
    common = {std::min(common->width, size.width), std::min(common->height, size.height),
              std::min(common->depth, size.depth)};
  }
  return common.value_or(state.size_without_attachments);
}

Result cframe_rt_update_summary(cframe_frame& frame) {
  cframe_rt_state& state = frame.targets;
  cobj_extent before = state.size;
  state.size = size_of_targets(state, 0, state.targets[0].entries);
  Result resized = cframe_frame_set_layer_count(frame, state.size.depth);
  if (failed(resized)) detach_all(frame);
  if (failed(resized) || !state.size.width || !state.size.height || !state.size.depth) state.size = {};
  // Samples and storage saved for another size of the frame would load the wrong contents where the two sizes differ.
  if (state.size.width != before.width || state.size.height != before.height)
    cframe_layer_records_forget_saved(frame.layer_records);
  return resized;
}

// Leaves the target with the new entries, and the old ones in `entries`.
Result swap_entries(cframe_frame& frame, unsigned number, cmem_array<cframe_rt_entry>& entries,
                    Flags<AttachFlag> flags) {
  replace_entries(frame, number, entries, flags);
  return cframe_rt_update_summary(frame);
}

// The pass goes on with the new entries, which get what the old ones held or were about to get.
Result carry_contents(cframe_frame& frame, unsigned number, cmem_array<cframe_rt_entry>& entries,
                      Flags<AttachFlag> flags) {
  BufferMask buffers = target_buffers(number);
  TRY(cframe_frame_attachment_deps(frame, buffers, 0));
  cframe_frame_start_targets(frame, buffers);
  TRY(swap_entries(frame, number, entries, flags.without(AttachFlag::Undefined)));
  TRY(cframe_frame_attachment_deps(frame, 0, buffers));
  frame.targets.kept &= ~buffers;
  cframe_rt_mark_written(frame, buffers);
  for (unsigned layer = 0; layer < entries.size() && (frame.pass.loaded & buffers); ++layer) {
    TRY(cframe_frame_load_from(frame, number, layer, entries[layer].source, entries[layer].source_slice));
  }
  return Result::Ok;
}

bool pass_is_open(const cframe_frame& frame) {
  return cframe_frame_has_pending_draws(frame) || cframe_rt_enabled(frame.targets);
}

// Work that the pass recorded without the target holds for new entries of the old format, for which its descriptors
// and blending were built.
bool keeps_format(const cframe_rt_target& target, const cmem_array<cframe_rt_entry>& entries) {
  if (target.entries.empty() || entries.empty()) return false;
  return cobj_surface_get_format(*entries[0].surface) == cobj_surface_get_format(*target.entries[0].surface);
}

// Recorded work is tiled for the frame's size and layers, which the new entries may change: the pass then ends first,
// and stores all that it drew, also where the frame no longer reaches.
Result cframe_rt_resize_check(cframe_frame& frame, unsigned number, const cmem_array<cframe_rt_entry>& entries) {
  if (size_of_targets(frame.targets, number, entries) == frame.targets.size || !pass_is_open(frame)) return Result::Ok;
  return cframe_frame_flush(frame, nullptr, true, false);
}

// The same surfaces attached again, now with their contents wanted: a target left undefined loads them after all.
// Whatever was recorded since still draws over them.
void keep_contents(cframe_frame& frame, unsigned number, Flags<AttachFlag> flags) {
  cframe_rt_state& state = frame.targets;
  BufferMask buffers = target_buffers(number);
  if (flags.has(AttachFlag::Undefined) || !(state.invalidated & buffers)) return;
  state.invalidated &= ~buffers;
  state.kept |= buffers;
}

Result attach(cframe_frame& frame, unsigned number, std::span<const cframe_attachment> layers,
              Flags<AttachFlag> flags) {
  cframe_rt_target& target = frame.targets.targets[number];
  if (holds(target, layers)) {
    keep_contents(frame, number, flags);
    return Result::Ok;
  }
  cmem_array<cframe_rt_entry> entries;
  TRY(make_entries(frame, layers, entries));

  bool has_contents = target_buffers(number) & frame.targets.attached & ~frame.targets.invalidated;
  bool same_shape = !entries.empty() && smallest_size(entries) == smallest_size(target.entries);
  if (flags.has(AttachFlag::CarryContents) && has_contents && same_shape)
    return carry_contents(frame, number, entries, flags);

  if (target.enabled || (pass_is_open(frame) && !keeps_format(target, entries)))
    TRY(cframe_frame_flush(frame, nullptr, true, false));
  TRY(cframe_rt_resize_check(frame, number, entries));
  return swap_entries(frame, number, entries, flags);
}

// ---- The instances of a pass

// Whatever somebody else has put into the attachment since the frame last looked is worth keeping.
void notice_other_writes(cframe_frame& frame, unsigned number, unsigned layer, cframe_rt_entry& entry) {
  cobj_fence_pair version = cobj_instance_get_fence_pair(*entry.render);
  if (std::exchange(entry.known_version, version) == version) return;
  cframe_frame_release_held(frame, number, layer);
  frame.layer_records[layer].invalidated &= ~target_buffers(number);
  frame.targets.kept |= target_buffers(number);
  frame.targets.invalidated &= ~target_buffers(number);
}

Result keep_for_pass(cframe_frame& frame, const RefPtr<Image>& image, bool write) {
  TRY(cframe_frame_add_ranges(*frame.jobs, JobSlot::Fragment, *image, write));
  return cframe_frame_add_resource(frame, image);
}

// Orders the fragment jobs of the pass behind the other users of the attachment, and records their access.
Result cframe_frame_track_event(cframe_frame& frame, cdeps_tracker& record, bool write) {
  cmar_event* event = cframe_job_slot_event(*frame.jobs, JobSlot::Fragment);
  cmar_eventlist* waits = cframe_job_slot_eventlist(*frame.jobs, JobSlot::Fragment);
  if (!event || !waits) return Result::OutOfMemory;
  if (write) return cdeps_tracker_add_writer_deps(record, *waits, *event, &frame, AccessValue::Fragment);
  return cdeps_tracker_add_reader_deps(record, *waits, *event, &frame, AccessValue::Fragment);
}

// The pass starts from the surface's current instance.
void take_current_instance(cframe_frame& frame, unsigned number, unsigned layer, cframe_rt_entry& entry) {
  entry.source = entry.render = cobj_surface_get_image(*entry.surface);
  entry.source_slice = entry.slice;
  notice_other_writes(frame, number, layer, entry);
}

// Only then can the pass itself fill a fresh instance.
bool renders_whole_surface(const cframe_frame& frame, unsigned number, const Image& image) {
  const cframe_rt_state& state = frame.targets;
  const cframe_target_format& format = state.targets[number].format;
  bool has_both_aspects = format.depth != gpu::DepthFormat::None && format.stencil != gpu::StencilFormat::None;
  if (has_both_aspects && !cframe_depth_stencil_shared(state)) return false;
  if (image.extent.depth > 1 && state.sample_mode != gpu::SampleWriteMode::Layered) return false;
  return image.extent.width == state.size.width && image.extent.height == state.size.height && !frame.has_damage;
}

// A fresh instance is the pass's from the moment the surface takes it: the pass stores it and keeps it until it
// completes, and a reader that comes before the rest of the pass is recorded, or after that failed, waits for the pass.
// When the pass cannot keep it, the surface goes back to its old instance; the record has just been emptied, so that
// the writer's entry takes no memory.
Result choose_render_instance(cframe_frame& frame, unsigned number, cframe_rt_entry& entry) {
  cdeps_tracker& record = *entry.record;
  RefPtr<cobj_instance> instance;
  if (renders_whole_surface(frame, number, *entry.render)) {
    cmar_event* event = cframe_job_slot_event(*frame.jobs, JobSlot::Fragment);
    if (!event) return Result::OutOfMemory;
    bool is_new = false;
    cdeps_set_aside& replaced = frame.replaced_target;
    TRY(frame.replaced_targets.reserve(frame.replaced_targets.size() + 1));
    TRY(cdeps_tracker_prepare_gpu_write(record, *entry.surface, instance, &is_new, &frame, &replaced));
    if (is_new && failed(cframe_frame_add_resource(frame, instance))) {
      cdeps_tracker_restore_set_aside(replaced);
      return Result::OutOfMemory;
    }
    if (replaced.record)
      TRY(frame.replaced_targets.push_back({replaced.surface, &record, replaced.previous, instance}));
    cdeps_tracker_drop_set_aside(replaced);
    entry.render = instance_cast<Image>(std::move(instance));
    if (is_new) {
      cframe_rt_mark_written(frame, target_buffers(number));
      TRY(cdeps_tracker_add_writer(record, *event, &frame, AccessValue::Fragment));
    }
  } else if (record.state == TrackerState::ReadUntracked) {
    TRY(cdeps_tracker_prepare_cpu_write(record, *entry.surface, instance));
    entry.source = entry.render = instance_cast<Image>(std::move(instance));
  }
  if (record.state != TrackerState::Tracked) cdeps_tracker_set_state(record, TrackerState::Tracked);
  entry.known_version = cobj_instance_get_fence_pair(*entry.render);
  return Result::Ok;
}

template <typename Visit>
Result for_each_entry(cframe_frame& frame, BufferMask buffers, Visit visit) {
  for (unsigned number = 0; number < kTargetCount; ++number) {
    if (!(buffers & target_buffers(number) & frame.targets.attached)) continue;
    for (unsigned layer = 0; layer < frame.targets.size.depth; ++layer) {
      TRY(visit(number, layer, frame.targets.targets[number].entries[layer]));
    }
  }
  return Result::Ok;
}

// Keeps what the pass loads alive until it completes.
Result keep_reads(cframe_frame& frame, BufferMask used) {
  return for_each_entry(frame, used, [&](unsigned, unsigned, cframe_rt_entry& entry) {
    if (!entry.read_pending) return Result::Ok;
    TRY(keep_for_pass(frame, entry.source, false));
    entry.read_pending = false;
    return Result::Ok;
  });
}

// Keeps what the pass stores alive until it completes, and orders the stores behind the other users. After a failed
// swap only the targets that already have their new instance take their writes.
Result record_writes(cframe_frame& frame, BufferMask written, bool shared, bool swapped) {
  return for_each_entry(frame, written, [&](unsigned number, unsigned, cframe_rt_entry& entry) {
    if (!entry.write_pending || (!swapped && entry.render == entry.source)) return Result::Ok;
    // A fresh instance gets its contents from this pass, whatever else the pass does with it, and also when what
    // follows fails.
    if (entry.render != entry.source) cframe_rt_mark_written(frame, target_buffers(number));
    if (!shared || number != kStencilTarget) {
      if (entry.record) TRY(cframe_frame_track_event(frame, *entry.record, true));
      TRY(keep_for_pass(frame, entry.render, true));
    }
    entry.write_pending = false;
    return Result::Ok;
  });
}

}  // namespace

void cframe_rt_state_init(cframe_rt_state& state, cmem_heap& heap) { state.tile_map = cframe_tile_map(heap); }

void cframe_snapshot_copy_tile_map(cframe_fb_snapshot& snapshot, const cframe_rt_state& state) {
  snapshot.tile_map = cframe_tile_map_bits_of(state.tile_map);
}

void cframe_rt_target_clear(cframe_rt_state& state, unsigned number) {
  cframe_rt_target& target = state.targets[number];
  BufferMask buffers = target_buffers(number);
  target.entries.clear();
  target.enabled = false;
  target.may_drop_samples = false;
  for (BufferMask* mask : {&state.attached, &state.kept, &state.invalidated}) *mask &= ~buffers;
  cframe_target_format_set({}, target.format);
}

void cframe_rt_release_targets(cframe_rt_state& state, std::span<cframe_layer_record> layers, BufferMask mask) {
  for (cframe_layer_record& layer : layers) cframe_layer_release_targets(layer, mask);
  state.kept &= ~cframe_targets_within(mask);
}

void cframe_rt_state_term(cframe_rt_state& state) {
  for (unsigned number = 0; number < kTargetCount; ++number) cframe_rt_target_clear(state, number);
}

BufferMask cframe_rt_enabled(const cframe_rt_state& state) {
  BufferMask enabled = 0;
  for (unsigned number = 0; number < kTargetCount; ++number) {
    if (state.targets[number].enabled) enabled |= target_buffers(number);
  }
  return enabled;
}

void cframe_frame_set_target_enables(cframe_frame& frame, bool on, BufferMask mask) {
  for (unsigned number = 0; number < kTargetCount; ++number) {
    cframe_rt_target& target = frame.targets.targets[number];
    if (!on)
      target.enabled = false;
    else if (!target.entries.empty() && (mask & target_buffers(number)))
      target.enabled = true;
  }
}

bool cframe_rt_all_droppable(const cframe_rt_state& state) {
  return std::ranges::all_of(
      state.targets, [](const cframe_rt_target& target) { return target.entries.empty() || target.may_drop_samples; });
}

bool cframe_frame_may_drop_contents(const cframe_frame& frame) {
  return frame.targets.sample_mode != gpu::SampleWriteMode::Average || cframe_rt_all_droppable(frame.targets);
}

void cframe_rt_set_entry_flags(cframe_rt_state& state, bool pending) {
  for (cframe_rt_target& target : state.targets) {
    for (cframe_rt_entry& entry : target.entries) entry.read_pending = entry.write_pending = pending;
  }
}

void cframe_rt_mark_written(cframe_frame& frame, BufferMask mask) {
  frame.pass.written |= mask & frame.targets.attached;
}

void cframe_rt_mark_read(cframe_frame& frame, BufferMask mask) { frame.pass.read |= mask & frame.targets.attached; }

void cframe_rt_clear_written(cframe_frame& frame, BufferMask mask) {
  frame.pass.written &= ~(mask & frame.targets.attached);
}

bool cframe_rt_depth_stencil_shared(const cframe_rt_state& state, unsigned layer) {
  const cmem_array<cframe_rt_entry>& depth = state.targets[kDepthTarget].entries;
  const cmem_array<cframe_rt_entry>& stencil = state.targets[kStencilTarget].entries;
  return layer < depth.size() && layer < stencil.size() && attachment_of(depth[layer]) == attachment_of(stencil[layer]);
}

bool cframe_depth_stencil_shared(const cframe_rt_state& state) {
  size_t layers = state.targets[kDepthTarget].entries.size();
  if (layers == 0 || layers != state.targets[kStencilTarget].entries.size()) return false;
  for (unsigned layer = 0; layer < layers; ++layer) {
    if (!cframe_rt_depth_stencil_shared(state, layer)) return false;
  }
  return true;
}

namespace {

// Gives each entry of the written targets, until the pass has recorded its write, the instance that the pass renders
// into, and records its version. A stencil target that shares its surface with depth takes the depth entry's.
Result cframe_frame_refresh_instances(cframe_frame& frame, BufferMask written) {
  bool shared = (written & kDepthStencilBuffers) && cframe_depth_stencil_shared(frame.targets);
  return for_each_entry(frame, written, [&](unsigned number, unsigned layer, cframe_rt_entry& entry) {
    if (!entry.write_pending) return Result::Ok;
    if (shared && number == kStencilTarget) {
      const cframe_rt_entry& depth = frame.targets.targets[kDepthTarget].entries[layer];
      entry.render = depth.render;
      entry.known_version = depth.known_version;
      return Result::Ok;
    }
    return entry.record ? choose_render_instance(frame, number, entry) : Result::Ok;
  });
}

}  // namespace

Result cframe_frame_swap_instances(cframe_frame& frame, BufferMask written, BufferMask read) {
  BufferMask used = cframe_targets_meeting(read | written) & frame.targets.attached;
  TRY(for_each_entry(frame, used, [&](unsigned number, unsigned layer, cframe_rt_entry& entry) {
    if (entry.read_pending) take_current_instance(frame, number, layer, entry);
    return Result::Ok;
  }));
  return cframe_frame_refresh_instances(frame, written);
}

Result cframe_frame_attachment_deps(cframe_frame& frame, BufferMask read, BufferMask written) {
  bool shared = ((read | written) & kDepthStencilBuffers) && cframe_depth_stencil_shared(frame.targets);
  if (shared) (written & kDepthStencilBuffers ? written : read) |= kDepthStencilBuffers;

  // Other writers of what the pass reads finish first, so that the instances are chosen after their writes.
  BufferMask used = cframe_targets_meeting(read | written) & frame.targets.attached;
  TRY(for_each_entry(frame, used, [&](unsigned, unsigned, cframe_rt_entry& entry) {
    return entry.read_pending && entry.record ? cframe_frame_track_event(frame, *entry.record, false) : Result::Ok;
  }));
  // The pass starts from the current instances, which it keeps before any of them is replaced: a target that gets a
  // new instance owes it the old contents, which only this pass gives, also when a later target cannot be swapped.
  TRY(cframe_frame_swap_instances(frame, 0, read | written));
  cframe_frame_set_target_enables(frame, true, used);
  TRY(keep_reads(frame, used));
  Result swapped = cframe_frame_swap_instances(frame, written, 0);
  Result recorded = record_writes(frame, written, shared, !failed(swapped));
  return failed(swapped) ? swapped : recorded;
}

Result cframe_frame_load_from(cframe_frame& frame, unsigned number, unsigned layer, RefPtr<Image> image,
                              uint32_t slice) {
  TRY(keep_for_pass(frame, image, false));
  cframe_rt_entry& entry = frame.targets.targets[number].entries[layer];
  entry.source = std::move(image);
  entry.source_slice = slice;
  cframe_frame_release_held(frame, number, layer);
  if (cframe_layer_record* record = cframe_frame_layer_record(frame, layer))
    record->invalidated &= ~target_buffers(number);
  return Result::Ok;
}

Result cframe_frame_set_attachment(cframe_frame& frame, TargetKind kind, unsigned color_index,
                                   std::span<const cframe_attachment> layers, Flags<AttachFlag> flags) {
  TRY(attach(frame, target_number(kind, color_index), layers, flags));
  return kind == TargetKind::DepthStencil ? attach(frame, kStencilTarget, layers, flags) : Result::Ok;
}

Result cframe_frame_set_params(cframe_frame& frame, uint32_t width, uint32_t height, uint32_t layers) {
  cobj_extent size{width, height, layers};
  if (size == frame.targets.size_without_attachments) return Result::Ok;
  if (!frame.targets.attached && frame.pass.has_jobs) TRY(cframe_frame_flush(frame, nullptr, true, false));
  frame.targets.size_without_attachments = size;
  Result result = cframe_rt_update_summary(frame);
  // Parameters that the frame could not take are forgotten, so that giving them again tries again.
  if (failed(result)) frame.targets.size_without_attachments = {};
  return result;
}

void cframe_frame_set_sample_mode(cframe_frame& frame, gpu::SamplePattern pattern, gpu::SampleWriteMode mode) {
  cframe_rt_state& state = frame.targets;
  if (pattern == gpu::SamplePattern::Single) mode = gpu::SampleWriteMode::First;
  if (pattern == state.pattern && mode == state.sample_mode) return;
  // Recorded draws were built for the old mode. A flush that fails leaves the frame just as empty.
  if (frame.pass.has_jobs) cframe_frame_flush(frame, nullptr, true, false);
  cframe_rt_set_sample_mode(state, pattern, mode);
  cframe_layer_records_forget_saved(frame.layer_records);
}

void cframe_frame_set_samples(cframe_frame& frame, unsigned samples, bool resolves_implicitly) {
  cframe_frame_set_sample_mode(frame, cframe_sample_pattern(samples),
                               resolves_implicitly ? gpu::SampleWriteMode::Average : gpu::SampleWriteMode::Layered);
}

void cframe_rt_set_sample_mode(cframe_rt_state& state, gpu::SamplePattern pattern, gpu::SampleWriteMode mode) {
  state.pattern = pattern;
  state.sample_mode = mode;
}

Result cframe_frame_get_attachment(cframe_frame& frame, TargetKind kind, unsigned color_index, unsigned layer,
                                   InstanceUse use, RefPtr<Image>* instance, cdeps_tracker** record) {
  const cframe_rt_entry* entry = entry_of(frame, kind, color_index, layer);
  if (!entry) return Result::BadInput;
  RefPtr<cobj_instance> found = cobj_surface_get_instance(*entry->surface);
  if (use == InstanceUse::Write && entry->record && entry->write_pending) {
    TRY(cdeps_tracker_prepare_gpu_write(*entry->record, *entry->surface, found, nullptr, &frame));
  }
  if (instance) *instance = instance_cast<Image>(std::move(found));
  if (record) *record = entry->record;
  return Result::Ok;
}

uint32_t cframe_frame_get_attachment_param(const cframe_frame& frame, TargetKind kind, unsigned color_index,
                                           unsigned layer) {
  const cframe_rt_entry* entry = entry_of(frame, kind, color_index, layer);
  return entry ? entry->slice : 0;
}

cobj_pixel_format cframe_frame_target_format(const cframe_frame& frame, TargetKind kind, unsigned color_index) {
  return frame.targets.targets[target_number(kind, color_index)].format.format;
}

Flags<AttachFlag> cframe_frame_target_state(const cframe_frame& frame, TargetKind kind, unsigned color_index) {
  bool may_drop = frame.targets.targets[target_number(kind, color_index)].may_drop_samples;
  return Flags<AttachFlag>().set(AttachFlag::MayDropSamples, may_drop);
}

bool cframe_frame_uses_record(const cframe_frame& frame, const cdeps_tracker& record) {
  return std::ranges::any_of(frame.targets.targets, [&](const cframe_rt_target& target) {
    return std::ranges::find(target.entries, &record, &cframe_rt_entry::record) != target.entries.end();
  });
}

cobj_extent cframe_frame_get_size(const cframe_frame& frame) { return frame.targets.size; }

cframe_fb_snapshot cframe_fb_snapshot_build(const cframe_frame& frame) {
  const cframe_rt_state& state = frame.targets;
  cframe_fb_snapshot snapshot;
  snapshot.width = state.size.width;
  snapshot.height = state.size.height;
  snapshot.area = state.whole();
  snapshot.pattern = state.pattern;
  snapshot.sample_mode = state.sample_mode;
  snapshot.orientation = state.orientation;
  snapshot.dither = state.dither;
  for (unsigned number = 0; number < kTargetCount; ++number)
    snapshot.targets[number].format = state.targets[number].format;
  return snapshot;
}

Result cframe_frame_set_layer_count(cframe_frame& frame, uint32_t count) {
  Result resized = cframe_layer_records_resize(frame.layer_records, count);
  if (!failed(resized)) resized = cframe_layer_builder_resize(frame.layers, count);
  if (failed(resized)) {
    (void)cframe_layer_builder_resize(frame.layers, 0);
    cframe_layer_records_free(cframe_module_heap(frame.context), frame.layer_records);
    count = 0;
  }
  frame.lists.layer_count = count;
  return resized;
}

}  // namespace quor

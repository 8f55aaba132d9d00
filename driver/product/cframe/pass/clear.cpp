// Clears and invalidation. A clear of a target that nothing has been drawn to becomes the value that its tiles start
// with. Any other waits, and is drawn before the next draw. And once no attachment depends on the recorded draws any
// more, they are dropped.
#include "cframe/pass/frame_record.h"
#include "cframe/programs/internal_draws.h"

namespace quor {
namespace {

cframe_clear_values rounded_values(const cframe_frame& frame, BufferMask mask, cframe_clear_values values) {
  for (unsigned i = 0; i < kColorTargetCount && !(mask & kClearUnquantized); ++i) {
    values.colors[i] = cframe_quantize_clear_colour(values.colors[i], frame.targets.targets[i].format.format);
  }
  // A fixed-point depth target holds [0, 1] alone. Clamped here, the depth is one that a clear's rectangle can be drawn
  // at, infinities too, and one that the target's known contents can be compared with.
  if (frame.targets.targets[kDepthTarget].format.depth_precision != gpu::DepthPrecision::Float32)
    values.depth = std::clamp(values.depth, 0.0f, 1.0f);
  return values;
}

// A mask that has all the channels that a format stores counts as having the others too.
BufferMask with_absent_channels(const cframe_frame& frame, BufferMask mask) {
  for (unsigned i = 0; i < kColorTargetCount; ++i) {
    if (!(mask & color_buffer(i))) continue;
    cobj_format_info info = cobj_format_get_info(frame.targets.targets[i].format.format);
    for (unsigned channel = 0; channel < info.channels.size(); ++channel) {
      if (info.channels[channel].width == 0) mask |= color_channels(i).encode(1 << channel);
    }
  }
  return mask & frame.targets.attached;
}

// Whether the recorded draws would leave no trace in the attachments if these buffers were cleared now.
bool draws_are_hidden(const cframe_frame& frame, BufferMask clearing) {
  const cframe_pass& pass = frame.pass;
  BufferMask settled = cframe_targets_within(pass.pending_clear | pass.uniform | frame.targets.invalidated | clearing);
  return pass.has_jobs && frame.targets.attached && !(frame.targets.attached & ~settled) && frame.timers.empty() &&
         !frame.partial_updates;
}

bool draws_have_side_effects(const cframe_frame& frame) { return !frame.pass.draw_flags.empty(); }

// Makes whole targets that have not been drawn to start with the clear values.
Result start_cleared(cframe_frame& frame, BufferMask targets) {
  cframe_pass& pass = frame.pass;
  if (!targets) return Result::Ok;
  TRY(cframe_frame_attachment_deps(frame, 0, targets));
  cframe_builder_store_clear_values(pass.initial_values, frame.clear_values, targets);
  for (BufferMask* mask : {&pass.cleared, &pass.uniform, &pass.written}) *mask |= targets;
  // Every tile of a cleared target holds the clear values, drawn to or not.
  cframe_frame_touch_all(frame);
  for (BufferMask* mask : {&pass.pending_clear, &pass.loaded, &frame.targets.kept, &frame.targets.invalidated})
    *mask &= ~targets;
  return Result::Ok;
}

Result drop_hidden_draws(cframe_frame& frame) {
  BufferMask cleared =
      cframe_targets_within(frame.pass.pending_clear | frame.pass.uniform) & ~frame.targets.invalidated;
  BufferMask partly_cleared = frame.pass.pending_clear & ~cleared;
  cframe_frame_reset_content(frame);
  frame.pass.pending_clear = partly_cleared;
  TRY(cframe_frame_attachment_deps(frame, 0, partly_cleared));
  return start_cleared(frame, cleared);
}

// One draw for each layer of each colour target; depth and stencil go with the first.
Result draw_clear(cframe_frame& frame, BufferMask mask, const cframe_clear_values& values, const cframe_box& box) {
  cframe_clear_state* state = cframe_frame_clear_draws(frame);
  if (!state) return Result::OutOfMemory;
  cframe_fb_snapshot snapshot = cframe_fb_snapshot_build(frame);
  while (mask) {
    BufferMask lowest_target = cframe_targets_meeting(BufferMask{1} << std::countr_zero(mask));
    BufferMask part = mask & (lowest_target | kDepthStencilBuffers);
    mask &= ~part;
    for (unsigned layer = 0; layer < frame.targets.size.depth; ++layer) {
      gles_job_list draw;
      TRY(cframe_clear_draw(*state, snapshot, part, values, box, layer, draw));
      TRY(cframe_frame_admit(frame, draw));
    }
  }
  return Result::Ok;
}

}  // namespace

void cframe_frame_invalidate_slot(cframe_frame& frame, unsigned number, unsigned layer) {
  cframe_rt_entry& entry = frame.targets.targets[number].entries[layer];
  if (!entry.render) entry.known_version = cobj_instance_get_fence_pair(*cobj_surface_get_instance(*entry.surface));
  cframe_frame_release_held(frame, number, layer);
  if (cframe_layer_record* record = cframe_frame_layer_record(frame, layer))
    record->invalidated |= target_buffers(number);
}

void cframe_builder_store_clear_values(cframe_clear_values& to, const cframe_clear_values& from, BufferMask mask) {
  constexpr unsigned kChannels = std::tuple_size_v<cframe_color>;
  for (unsigned bit : set_bits(mask & kColorBuffers)) {
    to.colors[bit / kChannels][bit % kChannels] = from.colors[bit / kChannels][bit % kChannels];
  }
  if (mask & kDepthBuffer) to.depth = from.depth;
  uint8_t planes = kStencilPlanes.decode(mask);
  to.stencil = (to.stencil & ~planes) | (from.stencil & planes);
}

void cframe_frame_reset_pass(cframe_frame& frame, cmar_event* predecessor) {
  frame.completion = cframe_job_batch_close(*frame.jobs, predecessor);
  frame.pass = {};
  frame.replaced_targets.clear();
  cframe_job_lists_reset_all(frame.lists);
  frame.timers.clear();
  for (cframe_layer_entry& layer : frame.layers.entries) layer.tiler = {};
  cframe_tile_map_clear(frame.targets.tile_map);
  for (cframe_rt_target& target : frame.targets.targets) {
    for (cframe_rt_entry& entry : target.entries) entry.render = entry.source = nullptr;
  }
  cframe_rt_set_entry_flags(frame.targets, true);
  cframe_frame_set_target_enables(frame, false, 0);
  frame.targets.kept = frame.targets.attached & ~frame.targets.invalidated;
}

void cframe_frame_reset_content(cframe_frame& frame) {
  // Frame shaders built for the pass never run, and what they would load is settled again by the next pass.
  cframe_rt_release_targets(frame.targets, frame.layer_records, kAllBuffers);
  RefPtr<cmar_event> earlier_passes = frame.completion;
  cframe_frame_reset_pass(frame, earlier_passes.get());
}

Result cframe_frame_draw_pending_clear(cframe_frame& frame) {
  cframe_pass& pass = frame.pass;
  BufferMask uniform = pass.uniform | cframe_targets_within(pass.pending_clear);
  TRY(draw_clear(frame, pass.pending_clear, frame.clear_values, frame.targets.whole()));
  pass.pending_clear = 0;
  pass.uniform = uniform;
  return Result::Ok;
}

Result cframe_frame_clear(cframe_frame& frame, BufferMask request, const cframe_clear_values& values,
                          RefPtr<cmar_event>* event) {
  BufferMask mask = with_absent_channels(frame, request);
  if (!mask || cobj_extent_is_zero(frame.targets.size)) return Result::Ok;
  if (draws_are_hidden(frame, mask) && draws_have_side_effects(frame))
    TRY(cframe_frame_flush(frame, event, true, false));

  cframe_pass& pass = frame.pass;
  TRY(cframe_frame_attachment_deps(frame, 0, mask));
  cframe_builder_store_clear_values(frame.clear_values, rounded_values(frame, request, values), mask);
  // The other channels of an undefined target may as well be cleared too.
  pass.pending_clear |= mask | (cframe_targets_meeting(mask) & frame.targets.invalidated);
  frame.targets.invalidated &= ~cframe_targets_meeting(mask);

  if (draws_are_hidden(frame, 0)) return drop_hidden_draws(frame);
  BufferMask whole =
      cframe_targets_within(pass.pending_clear | pass.uniform) & cframe_targets_meeting(pass.pending_clear);
  return start_cleared(frame, whole & ~pass.read);
}

Result cframe_frame_clear_rect(cframe_frame& frame, BufferMask request, const cframe_clear_values& values,
                               const cframe_box* box, RefPtr<cmar_event>* event) {
  cframe_box whole = frame.targets.whole();
  cframe_box visible = box ? box->intersected(whole) : whole;
  if (visible == whole) return cframe_frame_clear(frame, request, values, event);
  BufferMask mask = with_absent_channels(frame, request);
  if (visible.empty() || !mask) return Result::Ok;
  if (frame.pass.pending_clear) TRY(cframe_frame_draw_pending_clear(frame));
  return draw_clear(frame, mask, rounded_values(frame, request, values), visible);
}

void cframe_frame_invalidate_mask(cframe_frame& frame, BufferMask mask) {
  cframe_pass& pass = frame.pass;
  if (mask & kPixelLocalStorage) cframe_frame_forget_local_storage(frame);
  BufferMask targets = cframe_targets_within(mask) & frame.targets.attached;
  for (unsigned number = 0; number < kTargetCount; ++number) {
    if (!(targets & target_buffers(number))) continue;
    for (unsigned layer = 0; layer < frame.targets.targets[number].entries.size(); ++layer)
      cframe_frame_invalidate_slot(frame, number, layer);
  }
  frame.targets.invalidated |= targets;
  for (BufferMask* known : {&frame.targets.kept, &pass.pending_clear, &pass.uniform}) *known &= ~targets;
  // Running out of memory here loses a clear, as it would have in the flush.
  if (targets && draws_are_hidden(frame, 0) && !draws_have_side_effects(frame)) drop_hidden_draws(frame);
}

void cframe_frame_target_mask(cframe_frame& frame, TargetKind kind, unsigned color_index) {
  cframe_frame_invalidate_mask(frame, target_buffers(kind, color_index));
}

void cframe_frame_invalidate_layer(cframe_frame& frame, TargetKind kind, unsigned color_index, unsigned layer) {
  for (unsigned number = 0; number < kTargetCount; ++number) {
    BufferMask buffers = target_buffers(number);
    bool has_layer = layer < frame.targets.targets[number].entries.size() && layer < frame.layer_records.size();
    if (!(target_buffers(kind, color_index) & buffers) || !has_layer) continue;
    cframe_frame_invalidate_slot(frame, number, layer);
    bool is_last = std::ranges::all_of(
        frame.layer_records, [&](const cframe_layer_record& record) { return (record.invalidated & buffers) != 0; });
    if (is_last) cframe_frame_invalidate_mask(frame, buffers);
  }
}

}  // namespace quor

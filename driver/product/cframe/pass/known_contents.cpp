// What an instance remembers of its contents saves work: that it holds one value all over, and the signatures of its
// tiles.
#include "cframe/pass/frame_record.h"

namespace quor {
namespace {

// Uses what an instance is known to hold to save loads, stores and tile writes, and keeps that
// knowledge up to date. Both planning steps and the final bookkeeping trust a target only if
// `sole_entry` accepts it, which compares the instance's fence pair with the `known_version` noted
// earlier. Planning must therefore come before `cframe_frame_note_writes`, which announces the
// writes, takes the signed target from the pass and then refreshes every noted version.
constexpr unsigned kDepthChannel = 0, kStencilChannel = 1;

// A write that leaves a target with the frame's clear value.
cobj_write_record clear_record(const cframe_frame& frame, unsigned number) {
  // For a colour target `written` keeps the record's default. Depth gives 1 << 0 = 1 and stencil 1
  // << 1 = 2; both values are filled in either way, but only the marked channel counts.
  cobj_write_record record;
  if (number < kColorTargetCount) {
    record.values = std::bit_cast<cobj_channel_values>(frame.clear_values.colors[number]);
  } else {
    record.written = 1 << (number == kDepthTarget ? kDepthChannel : kStencilChannel);
    record.values[kDepthChannel] = std::bit_cast<int32_t>(frame.clear_values.depth);
    record.values[kStencilChannel] = frame.clear_values.stencil;
  }
  record.constant = record.written;
  return record;
}

// The target's one entry, if that is all of its instance and nobody else has announced a write since the pass took it.
const cframe_rt_entry* sole_entry(const cframe_frame& frame, unsigned number) {
  const cmem_array<cframe_rt_entry>& entries = frame.targets.targets[number].entries;
  // One value can stand for the whole instance only with a single layer and a single sample per
  // pixel; the extent test below rules out an instance larger or smaller than the frame.
  if (entries.size() != 1 || !entries[0].render || frame.targets.pattern != gpu::SamplePattern::Single) return nullptr;
  const cobj_surface_instance& image = *entries[0].render;
  bool is_ours = cobj_instance_same_storage(cobj_instance_get_fence_pair(image), entries[0].known_version);
  return is_ours && image.extent == frame.targets.size ? &entries[0] : nullptr;
}

}  // namespace

void cframe_frame_skip_known_clears(cframe_frame& frame) {
  cframe_pass& pass = frame.pass;
  for (unsigned number = 0; number < kTargetCount; ++number) {
    const cframe_rt_entry* entry = sole_entry(frame, number);
    cobj_write_record clear = clear_record(frame, number);
    // After copy-on-write the source differs from the instance that is written, so the load also
    // moves contents and cannot be dropped.
    if (!entry || entry->source != entry->render ||
        !cobj_instance_has_constant(*entry->render, clear.written, clear.values))
      continue;
    BufferMask buffers = target_buffers(number);
    // A target that ends the pass with the value that it already holds needs no store. If draws
    // have touched it, `uniform` lacks it and the write stays, but the load below can still go.
    if (pass.uniform & buffers) cframe_rt_clear_written(frame, buffers);
    if (pass.loaded & buffers) cframe_builder_store_clear_values(pass.initial_values, frame.clear_values, buffers);
    pass.loaded &= ~buffers;
  }
}

void cframe_frame_plan_signatures(cframe_frame& frame, cframe_fb_snapshot& snapshot) {
  auto colors = std::span(snapshot.targets).first(kColorTargetCount);
  auto first_stored =
      std::ranges::find_if(colors, [](const cframe_snapshot_target& target) { return target.store.image; });
  unsigned number = first_stored - colors.begin();
  // With no stored colour target, `number` equals kColorTargetCount and `first_stored` must not be
  // dereferenced, so the end is tested before `sole_entry` runs.
  if (!frame.targets.tile_signatures || first_stored == colors.end() || !sole_entry(frame, number)) return;

  // Signatures are of use only if every tile has a true one.
  cobj_surface_instance& image = *first_stored->store.image;
  bool are_true = image.content_state == ContentState::WrittenWithCrc;
  // Without true signatures to build on, the job has to write every tile, which takes storing
  // clean tiles and having no damage limit.
  if (!are_true && (!first_stored->stores_clean_tiles || frame.has_damage)) return;
  cobj_part buffer;
  // Signatures only save work, so the pass goes on without them when there is no buffer.
  if (failed(cobj_instance_get_crc_buffer(image, buffer))) return;
  snapshot.signatures = {number, buffer.address(), buffer.row_stride, are_true};
  frame.pass.signed_target = number;

  cframe_box& area = snapshot.area;
  // A signature speaks of a whole tile, so the area grows to tile borders. With 16-pixel tiles, x
  // from 5 to 20 becomes 0 to 32, then 0 to 24 in a frame 24 wide.
  area = cframe_box{align_down(area.x0, gpu::kTileSize), align_down(area.y0, gpu::kTileSize),
                    align_up(area.x1, gpu::kTileSize), align_up(area.y1, gpu::kTileSize)}
             .intersected(frame.targets.whole());
}

void cframe_frame_note_writes(cframe_frame& frame, BufferMask stored) {
  // All records are made before any write is announced: where depth and stencil share an instance,
  // announcing one would change its fence pair and make `sole_entry` refuse the other.
  std::array<cobj_write_record, kTargetCount> records;
  for (unsigned number = 0; number < kTargetCount; ++number) {
    bool is_uniform = (frame.pass.uniform & target_buffers(number)) && !frame.has_damage && sole_entry(frame, number);
    records[number] = clear_record(frame, number);
    // The channels still count as written, but no longer as holding one value. Damage has this
    // effect too, since tiles outside it may keep older contents.
    if (!is_uniform) records[number].constant = 0;
    if (frame.pass.signed_target == number) records[number].kind = cobj_write_record::Kind::UpdatesCrc;
  }
  for (unsigned number = 0; number < kTargetCount; ++number) {
    if (!(stored & target_buffers(number))) continue;
    for (cframe_rt_entry& entry : frame.targets.targets[number].entries) {
      if (entry.render) cobj_instance_fence_begin_checked(*entry.render, &records[number], nullptr, nullptr);
    }
  }
  for (cframe_layer_record& layer : frame.layer_records) layer.invalidated &= ~cframe_targets_meeting(stored);
  for (cframe_rt_target& target : frame.targets.targets) {
    for (cframe_rt_entry& entry : target.entries) {
      // Taken after all writes are announced, so that the frame's own writes do not look like
      // another's in the next pass.
      if (entry.render) entry.known_version = cobj_instance_get_fence_pair(*entry.render);
    }
  }
}

}  // namespace quor

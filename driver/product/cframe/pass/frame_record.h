// The inside of a frame, and the steps that its files share.
#pragma once

#include <optional>

#include "cframe/jobs/job_lists.h"
#include "cframe/pass/layer_builder.h"
#include "cframe/pass/layer_records.h"
#include "cframe/targets/tile_map.h"

namespace quor {

// One layer of a target.
struct cframe_rt_entry {
  RefPtr<cobj_surface> surface;
  cdeps_tracker* record = nullptr;
  uint32_t slice = 0;
  cobj_fence_pair known_version;  // Of the contents that the frame's masks speak of.

  // From its first use in a pass to the end of the pass.
  RefPtr<cobj_surface_instance> render;  // What is written back to.
  RefPtr<cobj_surface_instance> source;  // What is loaded from. After copy-on-write it is not `render`.
  uint32_t source_slice = 0;
  // Until the pass has recorded its read, or its write, of the attachment with the tracker, and so has its instances.
  bool read_pending = true;
  bool write_pending = true;
};

struct cframe_rt_target {
  cframe_target_format format;
  // The open pass uses the target: its entries have their instances for the pass, and recorded work reads or writes
  // them.
  bool enabled = false;
  bool may_drop_samples = false;
  cmem_array<cframe_rt_entry> entries;
};

// The attachments, and what lasts from pass to pass. An attached buffer is in `kept` or in `invalidated`, unless the
// open pass has already loaded or cleared it.
struct cframe_rt_state {
  std::array<cframe_rt_target, kTargetCount> targets;
  cobj_extent size;
  cobj_extent size_without_attachments;
  gpu::SamplePattern pattern = gpu::SamplePattern::Single;
  gpu::SampleWriteMode sample_mode = gpu::SampleWriteMode::First;
  unsigned orientation = 0;
  bool dither = false;
  bool tile_signatures = false;

  BufferMask attached = 0;
  BufferMask kept = 0;         // Memory holds contents that matter.
  BufferMask invalidated = 0;  // The contents are undefined.
  // The tiles of the open pass that the damage meets, built by the first layer that asks and forgotten with the pass's
  // memory when it ends.
  cframe_tile_map tile_map;

  cframe_box whole() const { return {0, 0, size.width, size.height}; }
};

struct cframe_timer_entry {
  uint32_t key;
  gpu::Address address;
  bool ended;
};

// Gives the record the heap of its tile map.
void cframe_rt_state_init(cframe_rt_state& state, cmem_heap& heap);
// Has the snapshot render only the tiles of the bookkeeping's tile map, as far as it is built.
void cframe_snapshot_copy_tile_map(cframe_fb_snapshot& snapshot, const cframe_rt_state& state);
// Lets go of the target's attachments: its buffers leave the masks and its format is none.
void cframe_rt_target_clear(cframe_rt_state& state, unsigned number);
// The layers let go of what they hold of the targets that the mask covers whole, whose contents need no load any more.
void cframe_rt_release_targets(cframe_rt_state& state, std::span<cframe_layer_record> layers, BufferMask mask);
// The buffers of the enabled targets.
BufferMask cframe_rt_enabled(const cframe_rt_state& state);
// Whether every attached target may lose the samples that its attachment does not hold. True when none is attached.
bool cframe_rt_all_droppable(const cframe_rt_state& state);
// Sets both pending bytes of every entry of every target.
void cframe_rt_set_entry_flags(cframe_rt_state& state, bool pending);
// Lets go of every attachment. The record may be used again.
void cframe_rt_state_term(cframe_rt_state& state);
// Stores the sample layout of the attachments. The samples that the layers saved in another layout are the frame's to
// forget.
void cframe_rt_set_sample_mode(cframe_rt_state& state, gpu::SamplePattern pattern, gpu::SampleWriteMode mode);
// Whether depth and stencil are one attachment in the layer: the same surface, record and slice.
bool cframe_rt_depth_stencil_shared(const cframe_rt_state& state, unsigned layer);
// Whether they are one attachment in every layer.
bool cframe_depth_stencil_shared(const cframe_rt_state& state);

// What has been recorded since the last pass ended.
struct cframe_pass {
  BufferMask written = 0;
  BufferMask read = 0;           // Draws read or write it, so how it starts is settled.
  BufferMask loaded = 0;         // It starts with what memory holds,
  BufferMask cleared = 0;        // or with `initial_values` all over.
  BufferMask pending_clear = 0;  // Channels to be set to the frame's clear values before the next draw.
  BufferMask uniform = 0;        // Whole targets that hold the frame's clear values, once the pending clear is done.
  cframe_clear_values initial_values;
  cframe_box touched;
  std::optional<unsigned> signed_target;  // The fragment job keeps its tile signatures true.

  Flags<JobListFlag> draw_flags;
  uint32_t local_storage_size = 0;
  bool writes_local_storage = false;
  bool drops_local_storage = false;  // Pixel local storage is undefined after the draws of the pass.
  uint64_t vertex_count = 0;
  bool has_jobs = false;
  bool has_unknown_counts = false;  // The GPU decides how much some draw tiles.
  gpu::Address tiler_heap = 0;
};

struct cframe_replaced_target {
  RefPtr<cobj_surface> surface;
  cdeps_tracker* record;
  RefPtr<cobj_instance> previous, fresh;
};

struct cframe_frame {
  cframe_frame(cctx_context& context, Flags<FrameFlag> flags);
  ~cframe_frame();

  cctx_context& context;
  const Flags<FrameFlag> flags;
  RefPtr<cframe_handle> handle;
  RefPtr<cframe_job_context> jobs;
  cmem_ptr<cframe_internal_draw_state> internal_draws;
  cmem_ptr<cframe_clear_state> clear_draws;
  std::array<uint32_t, 2> options = {};

  cframe_rt_state targets;
  // What a target's surface gave up for a fresh instance, until the pass has kept that instance.
  cdeps_set_aside replaced_target;
  // The instances that the surfaces gave up for the fresh ones that the pass keeps, until the pass ends: a flush that
  // fails before its fragment jobs are submitted gives each surface its old instance back, since nothing writes the
  // fresh one.
  cmem_array<cframe_replaced_target> replaced_targets;
  cframe_clear_values clear_values;  // The latest of each channel.
  bool partial_updates = false;
  bool has_damage = false;
  cmem_array<cframe_box> damage;

  cframe_pass pass;
  cframe_job_lists lists;
  cframe_layer_builder layers;
  cmem_array<cframe_layer_record> layer_records;
  cmem_array<cframe_timer_entry> timers;

  RefPtr<cmar_event> completion;         // Of all passes that have ended.
  RefPtr<cmar_event> dependency;         // For the next pass.
  RefPtr<cmar_event> incremental_flush;  // Of the last pass that was cut for its size.
};

// Enables the attached targets that the mask meets, for the rest of the pass; with `on` false every target is disabled.
// Enables only gather within a pass: a draw that leaves a target alone does not undo what an earlier draw did to it.
void cframe_frame_set_target_enables(cframe_frame& frame, bool on, BufferMask mask);
// The pass writes, or no longer writes, the attached channels of the mask.
void cframe_rt_mark_written(cframe_frame& frame, BufferMask mask);
// The pass reads the attached channels of the mask, or writes them: either way it has settled how they start.
void cframe_rt_mark_read(cframe_frame& frame, BufferMask mask);
void cframe_rt_clear_written(cframe_frame& frame, BufferMask mask);

// The whole targets of which the mask has any channel, and those of which it has every channel.
// Every draw asks, so each colour target's channels are folded onto its first one and spread again, without a loop.
constexpr BufferMask cframe_targets_meeting(BufferMask mask) {
  constexpr BufferMask kFirstChannels = [] {
    BufferMask first = 0;
    for (unsigned index = 0; index < kColorTargetCount; ++index)
      first |= color_buffer(index) & ~(color_buffer(index) << 1);
    return first;
  }();
  BufferMask colors = mask & kColorBuffers;
  BufferMask touched = (colors | colors >> 1 | colors >> 2 | colors >> 3) & kFirstChannels;
  BufferMask targets = touched * color_buffer(0);
  if (mask & kStencilBuffer) targets |= kStencilBuffer;
  return targets | (mask & kDepthBuffer);
}
constexpr BufferMask cframe_targets_within(BufferMask mask) { return kAllBuffers & ~cframe_targets_meeting(~mask); }
static_assert(cframe_targets_meeting(0x0210) == 0x0ff0 && cframe_targets_meeting(0x8000) == 0xf000);
static_assert(cframe_targets_meeting(kDepthBuffer | 1 << 17) == kDepthStencilBuffers);
static_assert(cframe_targets_within(0xff1f) == 0xff0f && cframe_targets_within(kStencilBuffer) == kStencilBuffer);

// Null when memory ran out.
cframe_internal_draw_state* cframe_frame_internal_draws(cframe_frame& frame);
cframe_clear_state* cframe_frame_clear_draws(cframe_frame& frame);

// ---- layer_records.cpp

// Null beyond the frame's layers.
cframe_layer_record* cframe_frame_layer_record(cframe_frame& frame, unsigned layer);
// The layer lets go of what it holds of the target, whose contents in the layer changed otherwise than by the frame's
// passes: the samples saved of them are stale.
void cframe_frame_release_held(cframe_frame& frame, unsigned number, unsigned layer);
// Every layer does, for a target whose attachments have changed.
void cframe_frame_mark_target_released(cframe_frame& frame, unsigned number);

// ---- attachments.cpp

// Sizes every per-layer record of the frame. On failure the frame has no layers.
Result cframe_frame_set_layer_count(cframe_frame& frame, uint32_t count);

// Copy-on-write: the targets that the pass uses start from their surfaces' current instances, and those that it
// writes get one that no other frame still reads or writes, which may be a new instance filled with the old contents.
// Must follow the ordering of the reads behind their other writers.
Result cframe_frame_swap_instances(cframe_frame& frame, BufferMask written, BufferMask read);
// Orders the pass behind the other users of its targets, gives the targets their instances for this pass and keeps
// those alive until it completes. May flush other frames.
Result cframe_frame_attachment_deps(cframe_frame& frame, BufferMask read, BufferMask written);
// Makes the image what the layer of the target starts with. The target must not have been drawn to.
Result cframe_frame_load_from(cframe_frame& frame, unsigned number, unsigned layer, RefPtr<cobj_surface_instance> image,
                              uint32_t slice);
// The layer with its formats, and nothing to load or store.
cframe_fb_snapshot cframe_fb_snapshot_build(const cframe_frame& frame);

// ---- draws.cpp

// cframe_frame_add_draw without the pending clear before and the size check after.
Result cframe_frame_admit(cframe_frame& frame, const gles_job_list& draw);
// Settles how the targets start, for a pass that will read or write them.
void cframe_frame_start_targets(cframe_frame& frame, BufferMask buffers);
// Widens the pass's touched rectangle, which bounds the tiles that it renders, to the whole frame.
void cframe_frame_touch_all(cframe_frame& frame);
// The same, when the pass loads the target's layer from another instance than the one that it stores it to: every
// tile must then be moved, drawn to or not.
void cframe_frame_touch_if_changed(cframe_frame& frame, unsigned number, unsigned layer);

// ---- clear.cpp

// Copies the channels of the mask: colour channels and depth whole, stencil bit-plane by bit-plane.
void cframe_builder_store_clear_values(cframe_clear_values& to, const cframe_clear_values& from, BufferMask mask);
Result cframe_frame_draw_pending_clear(cframe_frame& frame);
// Ends the pass without rendering it. What it would have written is lost.
void cframe_frame_reset_content(cframe_frame& frame);
// Closes the batch, behind `predecessor`, and forgets the pass.
void cframe_frame_reset_pass(cframe_frame& frame, cmar_event* predecessor);
// The layer's contents of the target are undefined: neither they nor the samples that the layer saved of them need be
// loaded. The target has an entry for the layer.
void cframe_frame_invalidate_slot(cframe_frame& frame, unsigned number, unsigned layer);

// ---- timers.cpp

// Writes the end of every timer that is still open into the geometry chain.
Result cframe_frame_end_open_timers(cframe_frame& frame);
// Appends the jobs that time the start, or the end, of the fragment chain.
Result cframe_frame_time_fragment_chain(cframe_frame& frame, cframe_job_chain& chain, bool start);

// ---- known_contents.cpp, for a pass that ends

// A target whose instance holds the frame's clear value need not be loaded, nor written if it is cleared to it again.
void cframe_frame_skip_known_clears(cframe_frame& frame);
// Has the job keep the tile signatures of its first colour target, where the frame asks for that and it can be done.
void cframe_frame_plan_signatures(cframe_frame& frame, cframe_fb_snapshot& snapshot);
// Counts the writes in the instances, so that other frames notice them and this one does not.
void cframe_frame_note_writes(cframe_frame& frame, BufferMask stored);

// ---- local_storage.cpp

// Whether a pass that ends now must write out its pixel local storage: it has some, and `contents_kept` says that what
// the pass leaves behind still matters.
bool cframe_frame_saves_local_storage(const cframe_frame& frame, bool contents_kept);
// Has the layer's job load the storage that the last pass wrote out, and, when it saves, write its own out to a new
// image, which it gives in `saved`. BadInput when it must be kept but cannot be: with several samples, or with no
// colour target free.
Result cframe_frame_plan_local_storage(cframe_frame& frame, unsigned layer, bool contents_kept,
                                       cframe_fb_snapshot& snapshot, RefPtr<cobj_surface_instance>& saved);
// The storage is undefined after what the pass has recorded so far.
void cframe_frame_forget_local_storage(cframe_frame& frame);

// ---- render.cpp

// The fragment jobs of a pass so far.
struct cframe_fragment_chain {
  cframe_job_chain jobs;
  Flags<gpu::CoreRequirement> requirements;
  // What the jobs save of each layer, which the layers take once the chain is submitted.
  cmem_array<cframe_layer_saves> saves;
  // The targets that the jobs of the layers store, whose instances count the write once the chain is submitted; none
  // for a chain of no layers.
  std::optional<BufferMask> stored;
};

// Appends the job of one snapshot of the layer, with its frame shaders.
Result cframe_frame_add_fragment_job(cframe_frame& frame, unsigned layer, const cframe_fb_snapshot& snapshot,
                                     cframe_fragment_chain& chain);
// Appends the jobs of all layers. With `keep_samples`, attachments that hold only averages also get their samples saved
// for the next pass. The chain carries that, and what it writes to the attachments, until it is submitted.
Result cframe_frame_render_layers(cframe_frame& frame, bool keep_samples, cframe_fragment_chain& chain);
// What a load of the target's entry in the layer reads.
cframe_image_ref cframe_entry_contents(const cframe_frame& frame, unsigned number, unsigned layer);

// ---- flush.cpp

// Submits the chain behind the frame's earlier passes, with what the frame shaders of its layers hold, and then notes
// in the attachments that it writes them and hands the layers what it saves of them.
Result cframe_frame_submit_chain(cframe_frame& frame, cframe_fragment_chain& chain);

}  // namespace quor

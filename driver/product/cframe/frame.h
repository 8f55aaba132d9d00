// A frame is a render pass, reused from flush to flush: its attachments, the jobs and clears recorded for them, and
// what must be loaded before them and written back after. One thread at a time uses a frame.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "cframe/buffers.h"
#include "cframe/kept_object.h"
#include "cframe/prebuilt_shader.h"
#include "cframe/tracker.h"
#include "gpu/descriptors/framebuffer.h"

namespace quor {

struct gles_job_list;
struct gles_pool_context;

// ---- Lifetime and options

enum class FrameFlag : uint32_t {
  Internal = 1 << 0,    // For the driver's own copies: never throttled, one level of large bins, no geometry heap.
  Unordered = 1 << 1,   // A pass need not wait for the one before.
  Targetless = 1 << 4,  // Only vertex and compute jobs.
};
QUOR_FLAG_ENUM(FrameFlag);

// Work that was not flushed is dropped. Null is ignored.
void cframe_frame_delete(cframe_frame* frame);
struct cframe_frame_deleter {
  void operator()(cframe_frame* frame) const { cframe_frame_delete(frame); }
};
using cframe_frame_ptr = std::unique_ptr<cframe_frame, cframe_frame_deleter>;

// `slots`, of which at most 3 are used, is how many tiler heaps the passes take turns with. Null when memory ran out.
cframe_frame_ptr cframe_frame_new(cctx_context& context, Flags<FrameFlag> flags, unsigned slots);

void cframe_frame_set_priority(cframe_frame& frame, QueuePriority priority);
// With `enabled`, the frame's internal draws take the read-back programs from the list, which must outlast the frame,
// when it has them: from its first shader with the first read-back id on. Otherwise, and at first, they compile them.
void cframe_frame_set_prebuilt_programs(cframe_frame& frame, bool enabled,
                                        std::span<const cframe_prebuilt_shader> list);
bool cframe_frame_is_targetless(const cframe_frame& frame);
// What the frame is for, as a kind and a name. The frame only keeps them.
void cframe_frame_set_option_pair(cframe_frame& frame, uint32_t kind, uint32_t name);
std::array<uint32_t, 2> cframe_frame_get_option(const cframe_frame& frame);
// `dither` lets the write-back dither; `tile_signatures` lets it keep the CRC buffer of a colour target.
void cframe_frame_set_flags(cframe_frame& frame, bool dither, bool tile_signatures = false);
// While set, a pass writes back only the tiles that it drew to.
void cframe_frame_set_partial_updates(cframe_frame& frame, bool partial);
// How the surface is stored: in quarter turns, and upside down. Sample positions follow it.
void cframe_frame_set_orientation(cframe_frame& frame, unsigned rotation, bool flipped);
// With Average the attachments have one sample; with Layered their depth is the sample count.
void cframe_frame_set_sample_mode(cframe_frame& frame, gpu::SamplePattern pattern, gpu::SampleWriteMode mode);
// The same from a sample count (`cframe_sample_pattern`). `resolves_implicitly` chooses Average over Layered.
void cframe_frame_set_samples(cframe_frame& frame, unsigned samples, bool resolves_implicitly);
// 4, 8 and 16 samples have their patterns, any other count is one sample.
gpu::SamplePattern cframe_sample_pattern(unsigned samples);
// Where sample `index` of that pattern lies in an upright pixel, in pixels from its first corner; the centre for an
// index past the pattern.
std::array<float, 2> cframe_sample_position(unsigned samples, unsigned index);

// ---- Attachments. The size and layer count of a frame are the smallest of its attachments.

enum class AttachFlag : uint32_t {
  Undefined = 1 << 0,       // What the surfaces hold now is of no interest.
  MayDropSamples = 1 << 1,  // With SampleWriteMode::Average, only the averages need outlive a flush.
  CarryContents = 1 << 2,   // The target's contents, and the recorded work, pass to the new surfaces.
};
QUOR_FLAG_ENUM(AttachFlag);

struct cframe_attachment {
  cobj_surface* surface = nullptr;  // The frame takes a reference.
  cdeps_tracker* record = nullptr;  // Must outlive the attachment.
  uint32_t slice = 0;               // Of a surface with a depth.

  bool operator==(const cframe_attachment&) const = default;
};

// Gives a target one attachment for each layer; none empties it. Recorded work is flushed first when it uses the
// target, or when the new ones would not fit it: another format, a target that is empty before or after, or another
// size or layer count of the frame, which is the smallest of its attachments. With DepthStencil both targets get them.
// BadInput for a slice that the surface does not have.
Result cframe_frame_set_attachment(cframe_frame& frame, TargetKind kind, unsigned color_index,
                                   std::span<const cframe_attachment> layers, Flags<AttachFlag> flags);
// The size of a frame without attachments.
Result cframe_frame_set_params(cframe_frame& frame, uint32_t width, uint32_t height, uint32_t layers);

enum class InstanceUse : uint8_t { Read, Write };
// The surface's current instance or, for Write, one that no other frame still has to read. BadInput when the layer has
// no attachment. Either output may be null.
Result cframe_frame_get_attachment(cframe_frame& frame, TargetKind kind, unsigned color_index, unsigned layer,
                                   InstanceUse use, RefPtr<cobj_surface_instance>* instance, cdeps_tracker** record);
// The next three give zero for an empty target.
uint32_t cframe_frame_get_attachment_param(const cframe_frame& frame, TargetKind kind, unsigned color_index,
                                           unsigned layer);
cobj_pixel_format cframe_frame_target_format(const cframe_frame& frame, TargetKind kind, unsigned color_index);
// The flags with which to attach the same surfaces again.
Flags<AttachFlag> cframe_frame_target_state(const cframe_frame& frame, TargetKind kind, unsigned color_index);
bool cframe_frame_uses_record(const cframe_frame& frame, const cdeps_tracker& record);
// The depth is the layer count.
cobj_extent cframe_frame_get_size(const cframe_frame& frame);

// ---- Draws. Build the jobs in the frame's pools, track the resources, then add the draw.

// It stays at one address for the life of the frame; its identity changes with every pass.
gles_pool_context& cframe_frame_get_pool_context(cframe_frame& frame);
// The GPU address of the pass's growable heap, a cframe_geometry_heap_header followed by free memory; 0 on failure.
// Once work of the pass has been seen to outgrow it, later draws get a new one.
uint64_t cframe_frame_get_geometry_heap(cframe_frame& frame);
// Whether work of the open pass has ended without effect because it outgrew its heap, which the pass's completion then
// no longer reports. The caller is the thread that draws.
bool cframe_frame_take_dropped_work(cframe_frame& frame);
struct cframe_geometry_heap_header {
  uint64_t address;
  uint32_t size;
  uint32_t used;  // Raised by the shaders that allocate. More than `size` fails the pass.
};

// The parts of a pass, each of which has an event that completes with it. As the kind of an access, the jobs that make
// it.
enum class JobSlot : uint8_t {
  Geometry = 0,  // Vertex, tiler and compute jobs.
  Fragment = 1,
  Both = 2,
  Batch = 3,  // As an access, the same as Both.
};

struct cframe_resource {
  cobj_instance* instance = nullptr;  // Kept alive until the access is over.
  cdeps_tracker* record = nullptr;    // May be null.
  JobSlot access = JobSlot::Both;
};

// Each may flush other frames, but never this one.
Result cframe_frame_track_resources(cframe_frame& frame, std::span<const cframe_resource> written);
Result cframe_frame_track_inputs(cframe_frame& frame, std::span<const cframe_resource> read);
Result cframe_frame_track_resource(cframe_frame& frame, const cframe_resource& resource, bool write);
// Keeps an object alive until the pass has completed.
Result cframe_frame_add_resource(cframe_frame& frame, cframe_kept_object object);
// The objects are moved from.
Result cframe_frame_add_resources(cframe_frame& frame, std::span<cframe_kept_object> objects);

// Links the list's jobs into the pass. BadInput when its box lies outside the frame. A pass that has grown too large is
// flushed afterwards.
Result cframe_frame_add_draw(cframe_frame& frame, const gles_job_list& draw);
bool cframe_frame_has_barrier_draws(const cframe_frame& frame);

// Has the GPU write timestamps around the work between a begin and an end with the same key, into four 64-bit slots at
// `address`: the start and end of the geometry jobs, and of the fragment jobs. `advance` is the number of slots taken,
// or 0 when the pass already had this begin or end. A flush ends what is still open. A begin's `memory`, which holds
// `address`, is tracked as written by the frame before any job may write it; an end needs none.
Result cframe_frame_query_write(cframe_frame& frame, const cframe_resource* memory, uint64_t address, uint32_t key,
                                bool begin, unsigned& advance);

// ---- Clears and invalidation

// `event`, which may be null, gets the completion of a flush if the clear had to make one.
Result cframe_frame_clear(cframe_frame& frame, BufferMask mask, const cframe_clear_values& values,
                          RefPtr<cmar_event>* event = nullptr);
// Only within the box, when there is one.
Result cframe_frame_clear_rect(cframe_frame& frame, BufferMask mask, const cframe_clear_values& values,
                               const cframe_box* box, RefPtr<cmar_event>* event = nullptr);

// All three declare contents undefined: they are neither loaded nor written back.
void cframe_frame_target_mask(cframe_frame& frame, TargetKind kind, unsigned color_index);
void cframe_frame_invalidate_layer(cframe_frame& frame, TargetKind kind, unsigned color_index, unsigned layer);
void cframe_frame_invalidate_mask(cframe_frame& frame, BufferMask mask);

// Until it is reset, passes render only the tiles that meet these boxes. With none they render nothing.
Result cframe_frame_set_damage(cframe_frame& frame, std::span<const cframe_box> boxes);
void cframe_frame_reset_damage(cframe_frame& frame);

// ---- Copies into a target. Each tracks its source, whose `record` may be null.

struct cframe_copy {
  cobj_surface_view source;  // Its origin is texel (0, 0); its z picks the slice.
  cdeps_tracker* record = nullptr;
  TargetKind kind = TargetKind::Color;
  unsigned color_index = 0;
  unsigned layer = 0;
  cframe_box destination;
  cframe_corners corners = {};
  bool linear = false;  // The filter.
  // Sample by sample, from a source whose depth is the frame's sample count. The corners may only shift.
  bool multisampled = false;
};

// Draws part of an image into a target, scaled, mirrored or turned as the corners say.
Result cframe_frame_draw_view(cframe_frame& frame, const cframe_copy& copy);
// The same from a whole image, into layer 0 and for colour into target 0.
Result cframe_frame_draw_surface(cframe_frame& frame, cobj_surface_instance& source, cdeps_tracker* record,
                                 TargetKind kind, const cframe_box& destination, const cframe_corners& corners);
// Makes a whole image the contents of a target.
Result cframe_frame_copy_surface(cframe_frame& frame, TargetKind kind, unsigned color_index, unsigned layer,
                                 cobj_surface_instance& source, cdeps_tracker* record);

// A read-back starts at a multiple of this, at or before the corner of its region.
inline constexpr uint32_t kReadBackAlignment = 32;
// Renders a region of a target into a new linear image with one sample, RGBA8 for a YUV target. `event` completes when
// the image is ready. Null on failure.
RefPtr<cobj_surface_instance> cframe_frame_resolve_target(cframe_frame& frame, const cframe_box& region,
                                                          TargetKind kind, unsigned color_index, unsigned layer,
                                                          bool is_protected, RefPtr<cmar_event>& event);

// ---- Flushing

bool cframe_frame_needs_flush(const cframe_frame& frame);
// Whether draws or clears have been recorded and not yet rendered.
bool cframe_frame_has_pending_draws(const cframe_frame& frame);
bool cframe_frame_has_open_batch(const cframe_frame& frame);
// Whether the attachments hold all that a pass leaves of them, so that no pass need keep samples beside them: they
// hold every sample, or every target may lose those it does not hold.
bool cframe_frame_may_drop_contents(const cframe_frame& frame);

// Submits the geometry jobs and, with `end_of_pass`, the fragment jobs. With `discard_after` the attachments' contents
// count as undefined from then on. `event`, which may be null, gets the completion of what was submitted so far. After
// a failure the frame is empty.
Result cframe_frame_flush(cframe_frame& frame, RefPtr<cmar_event>* event, bool end_of_pass, bool discard_after);
// In place of a flush that is not needed: the events of the open pass complete behind the frame's earlier work.
void cframe_frame_discard(cframe_frame& frame);
// After a draw that failed between tracking and adding: does the same for one slot, unless the pass holds other work.
void cframe_frame_close_slot(cframe_frame& frame, JobSlot slot);

// ---- Events

// The event of a slot of the open pass. It stays Queued until the pass is flushed or discarded. Null when memory ran
// out.
RefPtr<cmar_event> cframe_frame_get_slot_object(cframe_frame& frame, JobSlot slot);
// Of the last flush; null before the first.
RefPtr<cmar_event> cframe_frame_get_completion_event(const cframe_frame& frame);
// The next pass waits for what `other` has flushed so far. Null takes that back.
void cframe_frame_depend_on(cframe_frame& frame, const cframe_frame* other);
// All later work of the frame waits for the event.
Result cframe_frame_add_wait_event(cframe_frame& frame, cmar_event& event);
// An event that completes behind all that the frame has flushed. Null on failure.
RefPtr<cmar_event> cframe_frame_enqueue_marker(cframe_frame& frame);

// For the dependency tracker. Both are null for a null frame; the first takes a reference for the caller.
RefPtr<cframe_handle> cframe_frame_get_handle(cframe_frame* frame);
cframe_handle* cframe_frame_peek_handle(const cframe_frame* frame);
void cframe_frame_mark_self_dependency(cframe_frame& frame);

}  // namespace quor

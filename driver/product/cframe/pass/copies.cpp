// Copies into the targets of a frame, and out of them.
#include "cframe/pass/frame_record.h"
#include "cframe/programs/internal_draws.h"

namespace quor {
namespace {

using Image = cobj_surface_instance;

// Every buffer of the mask must be attached, not just one of them, and the layer must lie below
// the frame's depth.
bool has_layer(const cframe_frame& frame, BufferMask buffers, unsigned layer) {
  return (frame.targets.attached & buffers) == buffers && layer < frame.targets.size.depth;
}

// The image's depth is compared as a sample count: a pattern whose logarithm is 2 gives 1 << 2 =
// 4, so only an image of depth 4 passes. An image of depth 1 fails even when the frame has a
// single sample.
bool is_multisampled_like_frame(const cframe_frame& frame, const Image& image) {
  return image.extent.depth > 1 && image.extent.depth == 1u << gpu::sample_count_log2(frame.targets.pattern);
}

// Draws the box of the source, unscaled, into the same box of the target.
Result cframe_frame_draw_surface_region(cframe_frame& frame, TargetKind kind, unsigned color_index, unsigned layer,
                                        Image& source, cdeps_tracker* record, const cframe_box& box) {
  // The box serves twice, as the destination and, through its corners, as the part of the source
  // to sample; that keeps the copy unscaled.
  return cframe_frame_draw_view(frame, {cobj_view_init(&source), record, kind, color_index, layer, box,
                                        cframe_rect_corners(box), false, is_multisampled_like_frame(frame, source)});
}

// Draws the whole source, unscaled, from the corner of the target.
Result cframe_frame_draw_surface_simple(cframe_frame& frame, TargetKind kind, unsigned color_index, unsigned layer,
                                        Image& source, cdeps_tracker* record) {
  cframe_box whole{0, 0, source.extent.width, source.extent.height};
  return cframe_frame_draw_surface_region(frame, kind, color_index, layer, source, record, whole);
}

// Makes the image what the pass loads, in place of what the attachment holds.
Result start_from(cframe_frame& frame, BufferMask buffers, Image& source, cdeps_tracker* record) {
  TRY(cframe_frame_track_resource(frame, {&source, record, JobSlot::Fragment}, false));
  // Only a write is announced, with no read, because the old contents of the buffers are not
  // wanted.
  TRY(cframe_frame_attachment_deps(frame, 0, buffers));
  for (unsigned number = 0; number < kTargetCount; ++number) {
    if (buffers & target_buffers(number)) TRY(cframe_frame_load_from(frame, number, 0, RefPtr(&source), 0));
  }
  cframe_pass& pass = frame.pass;
  // With the buffers marked as written, needs_fragment_jobs runs the fragment pass even when no
  // draw follows. With them marked as read too, later draws to them take the short way out of
  // cframe_frame_prepare_draw.
  for (BufferMask* mask : {&pass.loaded, &pass.read, &pass.written}) *mask |= buffers;
  // Each of these would undo the copy: a pending clear would be drawn over it at the end of the
  // pass, kept buffers would be taken as loaded from the attachment, and invalidated ones do not
  // count as written when the flush looks for fragment work.
  for (BufferMask* mask :
       {&pass.cleared, &pass.uniform, &pass.pending_clear, &frame.targets.kept, &frame.targets.invalidated}) {
    *mask &= ~buffers;
  }
  return Result::Ok;
}

// A YUV target is read back as linear RGBA8; the rest keep their format and only change to a
// linear layout.
cobj_pixel_format read_back_format(const cframe_target_format& target) {
  using Format = cobj_pixel_format;
  if (cobj_format_is_yuv(target.format)) return Format::make(gpu::FormatIndex::Rgba8Unorm, {}, gpu::LayoutKind::Linear);
  return target.format.in_layout(gpu::LayoutKind::Linear);
}

// A pass of its own, which loads the target and stores it to `destination`.
Result render_read_back(cframe_frame& frame, BufferMask buffers, unsigned layer, const cframe_box& area,
                        const RefPtr<Image>& destination) {
  TRY(cframe_frame_attachment_deps(frame, buffers, 0));
  TRY(cframe_frame_add_resource(frame, destination));
  cframe_fb_snapshot snapshot = cframe_fb_snapshot_build(frame);
  // The snapshot starts as the frame's own, but only the targets asked for may be stored, so they
  // are all emptied and the wanted ones filled in below.
  snapshot.targets = {};
  // The area was aligned outwards and may reach past the target, so rendering is clipped. The
  // store offsets keep the unclipped corner, because the destination was sized for the whole
  // aligned area.
  snapshot.area = area.intersected(frame.targets.whole());
  snapshot.store_x = area.x0;
  snapshot.store_y = area.y0;
  for (unsigned number = 0; number < kTargetCount; ++number) {
    if (!(buffers & target_buffers(number))) continue;
    // A colour target goes through slot 0 whatever its index, so colour target 3 is stored from
    // slot 0 too; the other targets keep their number.
    cframe_snapshot_target& target = snapshot.targets[number < kColorTargetCount ? 0 : number];
    cframe_target_format_set(destination->format, target.format);
    target.load = cframe_entry_contents(frame, number, layer);
    target.store = {destination.get()};
    // The destination is new and holds nothing yet, so tiles that are only loaded and never drawn
    // to must be stored as well.
    target.stores_clean_tiles = true;
    if (!target.load.multisampled && snapshot.sample_mode != gpu::SampleWriteMode::Interleaved) {
      snapshot.pattern = gpu::SamplePattern::Single;
    }
  }
  cframe_fragment_chain chain;
  // An empty area adds no fragment job, yet the chain is still handed on for submission.
  if (!snapshot.area.empty()) TRY(cframe_frame_add_fragment_job(frame, layer, snapshot, chain));
  return cframe_frame_submit_chain(frame, chain);
}

// The pass reads the source of the copy, before the draw that does so.
Result cframe_frame_internal_draw_tracked(cframe_frame& frame, cframe_internal_draw_state& state,
                                          const cframe_copy& copy, gles_job_list& draw) {
  TRY(cframe_frame_track_resource(frame, {copy.source.instance.get(), copy.record, JobSlot::Fragment}, false));
  return cframe_frame_internal_draw(state, cframe_fb_snapshot_build(frame), copy, draw);
}

}  // namespace

Result cframe_frame_draw_view(cframe_frame& frame, const cframe_copy& copy) {
  BufferMask buffers = target_buffers(copy.kind, copy.color_index);
  // A missing attachment is an error, whereas a layer past the end or a box wholly off the target
  // draws nothing and succeeds.
  if ((frame.targets.attached & buffers) != buffers) return Result::BadInput;
  cframe_box whole = frame.targets.whole();
  if (!has_layer(frame, buffers, copy.layer) || copy.destination.intersected(whole).empty()) return Result::Ok;
  cframe_internal_draw_state* state = cframe_frame_internal_draws(frame);
  if (!state) return Result::OutOfMemory;

  // A copy over the whole target needs none of the old contents, so they are taken out of kept
  // before cframe_frame_add_draw can mark them as loaded. The mask is shared by the layers: in a
  // frame of two, a copy to layer 1 would lose layer 0, hence the test for a depth of 1.
  if (copy.destination.intersected(whole) == whole && frame.targets.size.depth == 1) {
    TRY(cframe_frame_attachment_deps(frame, 0, buffers));
    frame.targets.kept &= ~buffers;
  }
  gles_job_list draw;
  TRY(cframe_frame_internal_draw_tracked(frame, *state, copy, draw));
  return cframe_frame_add_draw(frame, draw);
}

// Unlike the unscaled copies, this takes the corners separately from the destination. It always
// draws to colour index 0 and layer 0.
Result cframe_frame_draw_surface(cframe_frame& frame, Image& source, cdeps_tracker* record, TargetKind kind,
                                 const cframe_box& destination, const cframe_corners& corners) {
  return cframe_frame_draw_view(frame, {cobj_view_init(&source), record, kind, 0, 0, destination, corners, false,
                                        is_multisampled_like_frame(frame, source)});
}

Result cframe_frame_copy_surface(cframe_frame& frame, TargetKind kind, unsigned color_index, unsigned layer,
                                 Image& source, cdeps_tracker* record) {
  BufferMask buffers = target_buffers(kind, color_index);
  cframe_box box{0, 0, source.extent.width, source.extent.height};
  bool replaces_target =
      has_layer(frame, buffers, layer) && frame.targets.size.depth == 1 && box == frame.targets.whole();
  // A pass loads before its draws run, so swapping in the source after jobs have used these
  // buffers would put it beneath them. The read mask is enough for the test, because
  // cframe_frame_start_targets marks written buffers as read too. In that case the copy becomes a
  // draw, which keeps its place in the order.
  if (replaces_target && !(frame.pass.has_jobs && (frame.pass.read & buffers)))
    return start_from(frame, buffers, source, record);
  return cframe_frame_draw_surface_simple(frame, kind, color_index, layer, source, record);
}

RefPtr<Image> cframe_frame_resolve_target(cframe_frame& frame, const cframe_box& region, TargetKind kind,
                                          unsigned color_index, unsigned layer, bool is_protected,
                                          RefPtr<cmar_event>& event) {
  // Emptied first, so that each failure below leaves the caller with neither an image nor an
  // event.
  event.reset();
  BufferMask buffers = target_buffers(kind, color_index);
  if (!has_layer(frame, buffers, layer) || region.empty() || failed(cframe_frame_flush(frame, nullptr, true, false)))
    return nullptr;

  // Edges move outwards: were the alignment 16, a region from 5 to 20 would become 0 to 32. The
  // returned image starts at the aligned corner, which may lie before the corner asked for.
  cframe_box area{align_down(region.x0, kReadBackAlignment), align_down(region.y0, kReadBackAlignment),
                  align_up(region.x1, kReadBackAlignment), align_up(region.y1, kReadBackAlignment)};
  // Protected memory is requested with GPU access only.
  Flags<MemFlag> memory = is_protected ? MemFlag::GpuReadWrite | MemFlag::Protected : MemFlag::ReadWrite;
  Flags<SurfaceUsage> usage{SurfaceUsage::Texture, SurfaceUsage::ShaderAccess, SurfaceUsage::RenderTarget,
                            SurfaceUsage::DepthStencilTarget};
  cobj_pixel_format format = read_back_format(frame.targets.targets[target_number(kind, color_index)].format);
  RefPtr<cobj_surface> surface =
      cobj_surface_create(frame.context, memory, {area.width(), area.height(), 1}, format, usage);
  if (!surface) return nullptr;

  RefPtr<Image> destination = cobj_surface_get_image(*surface);
  Result rendered = render_read_back(frame, buffers, layer, area, destination);
  // The result is checked only after the reset, so that what the read-back gathered in the frame
  // is dropped on failure as well as on success.
  cframe_frame_reset_content(frame);
  if (failed(rendered)) return nullptr;
  event = frame.completion;
  return destination;
}

}  // namespace quor

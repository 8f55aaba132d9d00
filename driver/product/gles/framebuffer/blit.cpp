// glBlitFramebuffer: each buffer of the read framebuffer is drawn, as a texture, into the draw framebuffer's frame.
#include <cmath>

#include "gles/context/state/state.h"
#include "gles/framebuffer/read_source.h"

namespace quor {
namespace {

// The linear map between one axis of the source and of the destination, which may run in opposite directions.
struct Axis {
  double source0, source1, destination0, destination1;

  bool is_empty() const { return source0 == source1 || destination0 == destination1; }
  bool is_identity() const { return source0 == destination0 && source1 == destination1; }
  double to_source(double position) const {
    return source0 + (position - destination0) * (source1 - source0) / (destination1 - destination0);
  }
  // A pixel centre maps to a multiple of 1 / (2 |destination1 - destination0|) past the source's pixel edges, so moving
  // every mapped position by half of that keeps each position in its pixel, except one that lies on an edge, which
  // moves into the pixel that begins there however the GPU rounds while interpolating.
  double nearest_bias() const { return 1 / (4 * std::abs(destination1 - destination0)); }
  // The edge between destination pixels that the source edge at `position` falls nearest. A pixel's centre maps to a
  // source position, and one that lands exactly on a source pixel's edge reads the pixel that begins there: so a tie
  // rounds toward the start of the source, which lies at the low end of the destination unless the blit mirrors. No
  // pixel then reads past its source, and of two blits that meet at an edge, one writes the pixel. Single precision
  // would move the edges of a rectangle that reaches far outside the framebuffers.
  int64_t to_destination(double position) const {
    double edge = (position - source0) / (source1 - source0) * (destination1 - destination0) + destination0;
    constexpr double kPixelCenter = 0.5;
    bool mirrors = (source1 < source0) != (destination1 < destination0);
    return static_cast<int64_t>(mirrors ? std::floor(edge + kPixelCenter) : std::ceil(edge - kPixelCenter));
  }
};

struct Blit {
  gles_framebuffer& read;
  gles_framebuffer& draw;
  Axis x, y;
  bool linear;
  PointMask sources = 0;
  PointMask destinations = 0;

  bool resolves() const { return read.samples > 1 && !read.resolves_implicitly; }
};

bool gles_fb_attachment_same_image(const gles_fb_attachment& a, const gles_fb_attachment& b) {
  if (a.type == AttachmentType::Window) return a.framebuffer->frame == b.framebuffer->frame;
  return gles_fb_attachment_image(a) == gles_fb_attachment_image(b) &&
         gles_fb_attachment_slice(a) == gles_fb_attachment_slice(b);
}

// Fixed-point and floating-point colours convert into each other.
ComponentClass blit_class(gles_format format) {
  ComponentClass kind = gles_format_component_class(format);
  return is_integer(kind) ? kind : ComponentClass::Float;
}

// Message::NoError when the one may be blitted into the other.
Message check_color_pair(const Blit& blit, const gles_fb_attachment& source, const gles_fb_attachment& destination) {
  gles_format from = gles_fb_attachment_format(source);
  gles_format to = gles_fb_attachment_format(destination);
  if (blit.linear && is_integer(blit_class(from))) return Message::LinearIntegerBlit;
  if (gles_fb_attachment_same_image(source, destination)) return Message::SameReadAndDrawBuffer;
  if (blit.read.samples > 0)
    return cobj_format_equal_ignoring_low_byte(from.word, to.word) ? Message::NoError : Message::ResolveFormatsDiffer;
  if (from.is_yuv() || to.is_yuv()) return Message::BadBuffer;
  return blit_class(from) == blit_class(to) ? Message::NoError : Message::IntegerTypesDiffer;
}

Message check_pair(const Blit& blit, const gles_fb_attachment& source, const gles_fb_attachment& destination) {
  if (source.kind == TargetKind::Color) return check_color_pair(blit, source, destination);
  if (gles_fb_attachment_same_image(source, destination)) return Message::SameReadAndDrawBuffer;
  if (gles_fb_attachment_format(source).row().internal_format ==
      gles_fb_attachment_format(destination).row().internal_format) {
    return Message::NoError;
  }
  return source.kind == TargetKind::Depth ? Message::DepthFormatsDiffer : Message::StencilFormatsDiffer;
}

unsigned source_point(const Blit& blit, unsigned destination) {
  return point_bit(destination) & kColorPoints ? std::countr_zero(blit.read.read_buffer) : destination;
}

// Buffers that either framebuffer lacks are left out without an error.
bool select_buffers(gles_context& ctx, Blit& blit, PointMask wanted) {
  if (!blit.read.read_point()) wanted &= ~kColorPoints;
  blit.destinations = wanted & blit.draw.drawn_points() & (blit.read.attached | kColorPoints);
  for (unsigned destination : set_bits(blit.destinations)) {
    unsigned source = source_point(blit, destination);
    Message refusal = check_pair(blit, blit.read.points[source], blit.draw.points[destination]);
    if (refusal != Message::NoError) return gles_refuse(ctx, GL_INVALID_OPERATION, refusal);
    blit.sources |= point_bit(source);
  }
  return true;
}

gles_rect gles_fb_attachments_extent(const gles_framebuffer& framebuffer, PointMask points) {
  gles_rect extent = gles_rect::at(0, 0, gles_limits::kSurfaceSize, gles_limits::kSurfaceSize);
  for (unsigned index : set_bits(points)) {
    extent = extent.intersected(gles_fb_attachment_size(framebuffer.points[index]));
  }
  return extent;
}

// The destination pixels whose centres have a source pixel, and that the scissor test lets through.
gles_rect written_area(gles_context& ctx, const Blit& blit, const gles_rect& readable) {
  gles_rect source =
      gles_rect::between(blit.x.source0, blit.y.source0, blit.x.source1, blit.y.source1).intersected(readable);
  if (source.empty()) return {};
  gles_rect area = gles_rect::between(blit.x.to_destination(source.x0), blit.y.to_destination(source.y0),
                                      blit.x.to_destination(source.x1), blit.y.to_destination(source.y1));
  if (ctx.is_enabled(Capability::ScissorTest)) area = area.intersected(ctx.state->view.scissor);
  return area.intersected(gles_fb_attachments_extent(blit.draw, blit.destinations));
}

// A frame renders only where all its targets exist, so those that take no part and would shrink it are taken out, and
// added to `saved`.
Result gles_fb_blit_check_target_sizes(gles_framebuffer& framebuffer, PointMask used, const gles_rect& area,
                                       PointMask& saved) {
  for (unsigned index : set_bits(framebuffer.attached & ~used)) {
    gles_fb_attachment& point = framebuffer.points[index];
    if (area.intersected(gles_fb_attachment_size(point)) == area) continue;
    saved |= point_bit(index);
    TRY(gles_fb_attachment_unbind(point));
  }
  return Result::Ok;
}

// Puts back what the last function took out, once the frame has rendered what was recorded without those targets: with
// them it would shrink to their size.
Result gles_fb_restore_frame_targets(gles_framebuffer& framebuffer, PointMask saved) {
  if (!saved) return Result::Ok;
  TRY(gles_fb_flush(framebuffer));
  for (unsigned index : set_bits(saved)) TRY(gles_fb_attachment_rebind(framebuffer.points[index]));
  return Result::Ok;
}

// `opened` is the rectangle of the read framebuffer that `source` shows.
cframe_copy describe_copy(const Blit& blit, const gles_read_source& source, const gles_rect& opened,
                          const gles_rect& area) {
  cframe_copy copy{.source = cobj_view_init(source.view.instance.get()), .record = source.deps, .linear = blit.linear};
  copy.source.region.z = source.view.region.z;
  copy.source.region.depth = 1;
  copy.destination = gles_fb_rect_apply_transform(blit.draw, area).box();
  copy.corners = cframe_rect_corners(copy.destination);
  for (cframe_point& corner : copy.corners) {
    auto [window_x, window_y] = blit.draw.orientation.to_window<double>(corner.x, corner.y);
    const double bias_x = blit.linear ? 0 : blit.x.nearest_bias(), bias_y = blit.linear ? 0 : blit.y.nearest_bias();
    auto [x, y] = source.orientation.to_stored(blit.x.to_source(window_x) + bias_x - opened.x0,
                                               blit.y.to_source(window_y) + bias_y - opened.y0);
    corner = {static_cast<float>(x + source.view.region.x), static_cast<float>(y + source.view.region.y)};
  }
  return copy;
}

// The targets that were taken out of each frame.
struct SavedTargets {
  PointMask read = 0;
  PointMask draw = 0;
};

// One source point: it is drawn into each destination point that it feeds, over `area`, which replaces an attachment
// whole when it covers it. The first failure ends the transfer.
Result gles_fb_blit_attachment(const Blit& blit, unsigned source_index, const gles_fb_source& source,
                               const gles_rect& opened, const gles_rect& area) {
  for (unsigned destination : set_bits(blit.destinations)) {
    if (source_point(blit, destination) != source_index) continue;
    const gles_fb_attachment& point = blit.draw.points[destination];
    cframe_copy copy = describe_copy(blit, source, opened, area);
    copy.kind = point.kind;
    copy.color_index = point.color_index;
    if (area == gles_fb_attachment_size(point))
      cframe_frame_invalidate_layer(*blit.draw.frame, point.kind, point.color_index, 0);
    TRY(cframe_frame_draw_view(*blit.draw.frame, copy));
  }
  return Result::Ok;
}

// The transfers of a blit whose sources are open: colour, then depth, then stencil, in the order of their points.
Result gles_fb_blit(const Blit& blit, std::span<const gles_fb_source, kPointCount> sources, const gles_rect& opened,
                    const gles_rect& area) {
  for (unsigned index : set_bits(blit.sources)) TRY(gles_fb_blit_attachment(blit, index, sources[index], opened, area));
  return Result::Ok;
}

Result record_blit(const Blit& blit, const gles_rect& readable, const gles_rect& area, SavedTargets& saved) {
  // A resolve does not move pixels.
  gles_rect opened = blit.resolves() ? area : readable;
  if (blit.resolves()) TRY(gles_fb_blit_check_target_sizes(blit.read, blit.sources, area, saved.read));
  std::array<gles_fb_source, kPointCount> sources;
  for (unsigned index : set_bits(blit.sources))
    TRY(gles_fb_open_source(sources[index], blit.read.points[index], opened, blit.resolves()));

  TRY(gles_fb_blit_check_target_sizes(blit.draw, blit.destinations, area, saved.draw));
  return gles_fb_blit(blit, sources, opened, area);
}

// After a failure the targets stay out, and the next completeness check puts them back.
Result gles_blit_framebuffer_core(gles_context& ctx, const Blit& blit) {
  gles_rect readable = gles_fb_attachments_extent(blit.read, blit.sources);
  gles_rect area = written_area(ctx, blit, readable);
  if (area.empty()) return Result::Ok;
  SavedTargets saved;
  TRY(record_blit(blit, readable, area, saved));
  TRY(gles_fb_restore_frame_targets(blit.draw, saved.draw));
  return gles_fb_restore_frame_targets(blit.read, saved.read);
}

}  // namespace

void gles_blit_framebuffer(gles_context& ctx, GLint source_x0, GLint source_y0, GLint source_x1, GLint source_y1,
                           GLint x0, GLint y0, GLint x1, GLint y1, GLbitfield mask, GLenum filter) {
  auto axis = [](double source0, double source1, double to0, double to1) { return Axis{source0, source1, to0, to1}; };
  Blit blit = {gles_read_framebuffer(ctx), gles_draw_framebuffer(ctx), axis(source_x0, source_x1, x0, x1),
               axis(source_y0, source_y1, y0, y1), filter == GL_LINEAR};
  std::optional<PointMask> wanted = gles_fb_parse_buffer_mask(ctx, mask);
  if (!wanted) return;
  if (filter != GL_NEAREST && filter != GL_LINEAR) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadFilter);
  if (!gles_fb_acquire_read_buffer(ctx) || !gles_fb_prepare_for_draw(ctx)) return;
  if (blit.linear && (*wanted & kDepthStencilPoints))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::LinearDepthStencilBlit);
  if (!select_buffers(ctx, blit, *wanted)) return;
  if (blit.read.samples > 0 && !(blit.x.is_identity() && blit.y.is_identity())) {
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::ResolveRectanglesDiffer);
  }
  if (blit.read.view_count > 1)
    return gles_set_error(ctx, GL_INVALID_FRAMEBUFFER_OPERATION, Message::ReadFromMultiview);
  if (blit.draw.samples > 0) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::DrawFramebufferMultisampled);
  if (blit.destinations && !blit.x.is_empty() && !blit.y.is_empty())
    gles_check(ctx, gles_blit_framebuffer_core(ctx, blit));
}

}  // namespace quor

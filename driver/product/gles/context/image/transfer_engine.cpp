#include "gles/context/image/transfer_engine.h"

#include <climits>
#include <cstring>
#include <memory>

#include "gles/context/buffer/buffer.h"
#include "gles/context/image/shared_exponent.h"
#include "gles/context/prebuilt_shaders.h"
#include "gles/context/sync/transfer.h"

namespace quor {
namespace {

using Image = cobj_surface_instance;
using gpu::FormatIndex;

constexpr unsigned kTransferFrameSlots = 4;
// The sizes of a compressed block that the block view names as a pixel.
constexpr unsigned kNarrowBlockBits = 64;
constexpr unsigned kWideBlockBits = 128;

Result result_of(CopyResult result) {
  if (result == CopyResult::Ok) return Result::Ok;
  return result == CopyResult::MappingFailed ? Result::OutOfMemory : Result::BadInput;
}

bool covers(const cobj_region& region, const cobj_surface& surface) {
  return region == cobj_region::at({}, cobj_surface_get_extent(surface));
}

// An instance whose region may be written as soon as the image's dependency record allows. A copy of the rest into a
// new instance comes after the work that a server wait holds this context's later commands behind, which may be
// another context's writing of the image.
Result gles_deps_prepare_cpu_write(gles_context& ctx, gles_image_plane image, const cobj_region& region,
                                   cobj_surface_view& view) {
  RefPtr<cobj_instance> instance;
  if (covers(region, *image.surface)) {
    TRY(cdeps_tracker_prepare_cpu_overwrite(*image.deps, *image.surface, instance));
  } else {
    TRY(gles_deps_add_transfer_event(ctx, *image.deps));
    TRY(cdeps_tracker_flush_chain_writers(*image.deps));
    TRY(cdeps_tracker_prepare_cpu_write(*image.deps, *image.surface, instance));
  }
  cobj_instance_begin_write(*instance, nullptr, nullptr);
  view = {instance_cast<Image>(std::move(instance)), region};
  return Result::Ok;
}

// ---- On the CPU

// Pixels keep their encoding when they cross to or from the application.
cobj_plane_map client_plane(const uint8_t* pixels, const gles_pixel_layout& layout, const Image& image) {
  cobj_pixel_format word = layout.word;
  if (!cobj_format_is_compressed(word)) word.set(cobj_pixel_format::kSrgb, image.format.get(cobj_pixel_format::kSrgb));
  return cobj_linear_plane(pixels, word, layout.row_stride, layout.image_stride);
}

Result write_pixels(const cobj_surface_view& destination, const uint8_t* pixels, const gles_pixel_layout& layout) {
  cobj_plane_map source = client_plane(pixels, layout, *destination.instance);
  if (!gles_format_is_rgb9e5(destination.instance->format) || gles_format_is_rgb9e5(layout.word)) {
    return result_of(cobj_view_copy_region(destination, source));
  }
  cmem_heap& heap = cmem_default_heap(destination.instance->context);
  cmem_array<uint32_t> words(heap);
  cobj_plane_map packed;
  TRY(gles_convert_to_shared_exponent(heap, destination.region.size(), words, packed, source));
  return result_of(cobj_view_copy_region(destination, packed));
}

// The view is walked in its stored order, so the destination's steps undo its orientation.
Result read_pixels(const cobj_surface_view& source, const gles_orientation& orientation, uint8_t* pixels,
                   const gles_pixel_layout& layout) {
  auto offset_of = [&](int x, int y) {
    auto [column, row] = orientation.to_window(x + 0.5, y + 0.5);
    return std::llround(column - 0.5) * int64_t(layout.pixel_size) +
           std::llround(row - 0.5) * int64_t(layout.row_stride);
  };
  cobj_plane_map destination = client_plane(pixels + offset_of(0, 0), layout, *source.instance);
  destination.x_step = (offset_of(1, 0) - offset_of(0, 0)) * CHAR_BIT;
  destination.y_step = (offset_of(0, 1) - offset_of(0, 0)) * CHAR_BIT;
  return result_of(cobj_view_copy(destination, source));
}

// ---- Between a pixel buffer and an image, on a utility worker

enum class TransferDirection : uint8_t { BufferToImage, ImageToBuffer };

// What the host command of a pixel-buffer transfer holds: references of both instances, and nothing of the context.
struct PixelBufferTransfer {
  TransferDirection direction;
  RefPtr<cobj_buffer_instance> buffer;
  cobj_byte_range range;  // Of the buffer, from its first pixel to the end of its last.
  gles_pixel_layout layout;
  cobj_surface_view image;
  gles_orientation orientation;  // Of the image, which a read-back undoes.
};

Result gles_pixel_buffer_transfer_run(const PixelBufferTransfer& transfer) {
  if (transfer.range.offset > transfer.buffer->size) return Result::BadInput;
  uint64_t available = transfer.buffer->size - transfer.range.offset;
  // A read-back writes the whole range. The layout of one layer of an upload reaches to the end of the last layer,
  // which may lie beyond the buffer's end.
  if (transfer.direction == TransferDirection::ImageToBuffer && transfer.range.size > available)
    return Result::BadInput;
  uint64_t mapped = std::min(transfer.range.size, available);
  cobj_mapping mapping;
  TRY(cobj_mapping_map(mapping, transfer.buffer->memory, transfer.range.offset, mapped));
  cmem_mapping_sync_to_cpu(mapping);
  if (transfer.direction == TransferDirection::BufferToImage)
    return write_pixels(transfer.image, mapping.data, transfer.layout);
  mapping.written = true;
  return read_pixels(transfer.image, transfer.orientation, mapping.data, transfer.layout);
}

// Queues the transfer behind the writers of its source and every use of its destination, so that nothing waits for
// the GPU here.
Result gles_pixel_buffer_transfer(gles_context& ctx, PixelBufferTransfer transfer, cdeps_tracker* buffer_deps,
                                  cdeps_tracker* image_deps) {
  bool to_image = transfer.direction == TransferDirection::BufferToImage;
  return gles_run_on_host(ctx, to_image ? buffer_deps : image_deps, to_image ? image_deps : buffer_deps,
                          [transfer = std::move(transfer)] { return gles_pixel_buffer_transfer_run(transfer); });
}

// ---- Paletted images, expanded on a utility worker

// What the host command of a paletted upload holds: a reference of the block with the palette and the indices, and
// one of the image; nothing of the context.
struct PaletteUpload {
  PaletteUpload(gles_format format, cobj_extent size, RefPtr<gles_paletted_block> block, size_t indices_offset)
      : layout(format), word(format.word), size(size), block(std::move(block)), indices_offset(indices_offset) {}

  gles_pixel_layout texel_layout() const {
    return {.pixel_size = layout.entry_size(), .row_stride = size.width * layout.entry_size(), .word = word};
  }

  gles_palette_layout layout;
  cobj_pixel_format word;
  cobj_extent size;
  cobj_surface_view destination;  // The whole image, when the CPU writes it.
  RefPtr<gles_paletted_block> block;
  size_t indices_offset;  // Of the image's indices in the block, which starts with the palette.
};

// Looks up each index in the palette. The first index of a byte is in its high bits.
Result gles_palette_expand(const PaletteUpload& upload, cmem_array<uint8_t>& texels) {
  unsigned index_bits = upload.layout.index_bits();
  size_t entry_size = upload.layout.entry_size();
  size_t count = size_t{upload.size.width} * upload.size.height;
  TRY(texels.resize(count * entry_size));
  const uint8_t* palette = upload.block->data.data();
  const uint8_t* indices = palette + upload.indices_offset;
  for (size_t texel = 0; texel < count; ++texel) {
    size_t bit = texel * index_bits;
    unsigned index = indices[bit / CHAR_BIT] >> (CHAR_BIT - index_bits - bit % CHAR_BIT) & low_mask(index_bits);
    std::memcpy(&texels[texel * entry_size], palette + index * entry_size, entry_size);
  }
  return Result::Ok;
}

Result gles_palette_upload_run(const PaletteUpload& upload) {
  cmem_array<uint8_t> texels(cmem_default_heap(upload.destination.instance->context));
  TRY(gles_palette_expand(upload, texels));
  return write_pixels(upload.destination, texels.data(), upload.texel_layout());
}

// A format whose pixels are as wide as the plane's pixels or blocks, and mean nothing.
cobj_pixel_format raw_format(cobj_pixel_format format) {
  constexpr FormatIndex kRawFormats[] = {FormatIndex::R8Uint,    FormatIndex::R16Uint,   FormatIndex::Rgb8Uint,
                                         FormatIndex::R32Uint,   FormatIndex::Rgb16Uint, FormatIndex::Rg32Uint,
                                         FormatIndex::Rgb32Uint, FormatIndex::Rgba32Uint};
  for (FormatIndex index : kRawFormats) {
    cobj_pixel_format raw = cobj_pixel_format::make(index, gpu::ChannelOrder::Rgba, format.layout());
    if (cobj_format_get_plane_bits(raw, 0) == cobj_format_get_plane_bits(format, 0)) return raw;
  }
  return format;
}

// What a copy of raw bits reads or writes: the image itself, or its block view when it is block-compressed.
RefPtr<Image> raw_image(RefPtr<Image> image) {
  if (!cobj_format_is_compressed(image->format)) return image;
  RefPtr<cobj_surface> blocks = gles_block_view_surface(image->context, *image);
  return blocks ? cobj_surface_get_image(*blocks) : nullptr;
}

Result copy_bits(const Image& source, const cobj_region& region, const Image& destination, cobj_extent origin) {
  cobj_plane_map from, to;
  cobj_mapping read, written;
  TRY(result_of(cobj_instance_map_plane(source, 0, from, read)));
  TRY(result_of(cobj_instance_map_plane(destination, 0, to, written)));
  cmem_mapping_sync_to_cpu(read);
  cmem_mapping_sync_to_cpu(written);
  written.written = true;
  from.format = raw_format(from.format);
  to.format = raw_format(to.format);
  return result_of(cobj_converter_convert(to, origin, from, region));
}

// ---- On the GPU

Result draw_into(gles_context& ctx, const gles_read_source& source, gles_image_plane image, cobj_extent origin) {
  gles_transfer_engine* engine = gles_transfer_engine_get(ctx);
  if (!engine) return Result::OutOfMemory;
  std::scoped_lock lock(engine->mutex);
  cframe_frame* frame = engine->frame.get();
  gles_rect window = source.orientation.window_bounds();
  cframe_copy copy{.source = cobj_view_init(source.view.instance.get()), .record = source.deps};
  copy.source.region.z = source.view.region.z;
  copy.source.region.depth = 1;
  copy.destination = cframe_box::at(origin.width, origin.height, window.width(), window.height());
  copy.corners = cframe_rect_corners(window.box());
  for (cframe_point& corner : copy.corners) {
    auto [x, y] = source.orientation.to_stored(corner.x, corner.y);
    corner = {x + source.view.region.x, y + source.view.region.y};
  }

  cframe_attachment target = {image.surface, image.deps, origin.depth};
  bool overwrites_all =
      covers(cobj_region::at(origin, {copy.destination.width(), copy.destination.height(), 1}), *image.surface);
  TRY(gles_frame_add_transfer_dependency(ctx, *frame));
  TRY(cframe_frame_set_attachment(*frame, TargetKind::Color, 0, {&target, 1},
                                  Flags<AttachFlag>().set(AttachFlag::Undefined, overwrites_all)));
  Result result = cframe_frame_draw_view(*frame, copy);
  if (!failed(result)) result = gles_frame_flush(ctx, *frame);
  cframe_frame_set_attachment(*frame, TargetKind::Color, 0, {}, {});
  return result;
}

// A linear image that the CPU can fill and the GPU can sample, and draw into where it is asked to.
struct StagingImage {
  Result create(gles_context& ctx, cobj_pixel_format format, cobj_extent size, Flags<SurfaceUsage> usage = {}) {
    surface = cobj_surface_create(ctx.device, MemFlag::ReadWrite, size,
                                  format.with(cobj_pixel_format::kLayout, gpu::LayoutKind::Linear),
                                  usage | SurfaceUsage::Texture | SurfaceUsage::CpuAccess);
    gles_deps_init(ctx, deps);
    return surface ? Result::Ok : Result::Failure;
  }

  RefPtr<cobj_surface> surface;
  cdeps_tracker deps;
};

Result upload_through_gpu(gles_context& ctx, gles_image_plane image, const cobj_region& region,
                          const gles_client_pixels& pixels) {
  StagingImage staging;
  TRY(staging.create(ctx, pixels.layout.word, region.size()));
  TRY(gles_transfer_upload(ctx, {staging.surface.get(), &staging.deps}, cobj_region::at({}, region.size()), pixels));
  cobj_surface_view view = cobj_view_init(cobj_surface_get_image(*staging.surface).get());
  return draw_into(ctx, {view, &staging.deps, {region.width, region.height}}, image, region.origin());
}

Result copy_bits_on_host(gles_context& ctx, gles_image_plane source, const cobj_region& region,
                         gles_image_plane destination, cobj_extent origin) {
  RefPtr<Image> from = cobj_surface_get_image(*source.surface);
  cobj_surface_view written;
  TRY(gles_deps_prepare_cpu_write(ctx, destination, cobj_region::at(origin, region.size()), written));
  if (source.surface == destination.surface) from = written.instance;
  from = raw_image(std::move(from));
  RefPtr<Image> to = raw_image(written.instance);
  if (!from || !to) return Result::OutOfMemory;
  return gles_run_on_host(ctx, source.deps, destination.deps,
                          [from, region, to, origin] { return copy_bits(*from, region, *to, origin); });
}

// Where the CPU cannot address an image, the GPU reads or writes it. A draw carries values, which it converts between
// two formats, so it moves an image's pixels only to or from a linear image of that image's own format; the CPU copies
// the bits between those. A YUV image in such a layout is refused rather than converted.
Result copy_bits_through_gpu(gles_context& ctx, gles_image_plane source, cobj_region region,
                             gles_image_plane destination, cobj_extent origin) {
  RefPtr<Image> from = cobj_surface_get_image(*source.surface);
  cobj_pixel_format to_format = cobj_surface_get_format(*destination.surface);
  if (!gles_bits_are_in_reach(from->format) || !gles_bits_are_in_reach(to_format)) return Result::BadInput;
  if (from->format.code() == to_format.code()) {
    return draw_into(ctx, {{from, region}, source.deps, {region.width, region.height}}, destination, origin);
  }
  StagingImage read;
  if (!gles_layout_is_addressable(from->format)) {
    TRY(read.create(ctx, from->format.in_layout(gpu::LayoutKind::Linear), region.size(), SurfaceUsage::RenderTarget));
    gles_image_plane staged = {read.surface.get(), &read.deps};
    TRY(draw_into(ctx, {{from, region}, source.deps, {region.width, region.height}}, staged, {}));
    source = staged;
    region = cobj_region::at({}, region.size());
  }
  if (gles_layout_is_addressable(to_format)) return copy_bits_on_host(ctx, source, region, destination, origin);
  StagingImage written;
  TRY(written.create(ctx, to_format.in_layout(gpu::LayoutKind::Linear), region.size()));
  TRY(copy_bits_on_host(ctx, source, region, {written.surface.get(), &written.deps}, {}));
  cobj_surface_view view = cobj_view_init(cobj_surface_get_image(*written.surface).get());
  return draw_into(ctx, {view, &written.deps, {region.width, region.height}}, destination, origin);
}

Result gles_read_pixels_to_buffer(gles_context& ctx, const gles_read_source& source,
                                  const gles_client_pixels& destination, uint64_t skipped_bytes) {
  gles_buffer_record& buffer = *destination.buffer;
  cobj_byte_range range = {destination.address, destination.layout.length};
  // Padding, and pixels beyond the framebuffer, keep what the buffer held.
  std::unique_lock<cutils_mutex> lock;
  TRY(gles_pack_buffer_begin_write(buffer, range, lock));
  range.offset += skipped_bytes;
  range.size -= skipped_bytes;
  PixelBufferTransfer transfer = {
      TransferDirection::ImageToBuffer, buffer.instance, range, destination.layout, source.view, source.orientation};
  return gles_pixel_buffer_transfer(ctx, std::move(transfer), &buffer.deps, source.deps);
}

void drop_viewed_image(std::span<cobj_part>, cobj_part*, void* image) {
  ref_release(static_cast<cobj_surface_instance*>(image));
}

}  // namespace

RefPtr<cobj_surface> gles_block_view_surface(cctx_context& device, cobj_surface_instance& image) {
  if (!cobj_format_is_compressed(image.format)) return nullptr;
  GLenum block_format;
  switch (cobj_format_get_plane_bits(image.format, 0)) {
    case kNarrowBlockBits: block_format = GL_RGBA16UI; break;
    case kWideBlockBits: block_format = GL_RGBA32UI; break;
    default: return nullptr;
  }
  cobj_pixel_format word = gles_sized_internal_format(block_format).word;
  gles_format_set_kind(word, image.format.layout());
  cobj_extent blocks = cobj_extent_div_block_round_up(image.extent, cobj_format_get_part_block(image.format, 0));
  // The view's release takes back the reference of the image.
  ref_retain(&image);
  RefPtr<cobj_surface> view =
      cobj_surface_create_external(device, blocks, word, image.usage, true, {image.parts.data(), image.part_count()},
                                   nullptr, drop_viewed_image, &image);
  if (!view) ref_release(&image);
  return view;
}

cmem_ptr<gles_transfer_engine> gles_transfer_engine_create(gles_context& ctx) {
  cmem_ptr<gles_transfer_engine> engine = cmem_make<gles_transfer_engine>(ctx.heap, ctx);
  if (!engine) return nullptr;
  engine->frame = cframe_frame_new(ctx.device, FrameFlag::Internal | FrameFlag::Unordered, kTransferFrameSlots);
  if (!engine->frame) return nullptr;
  cframe_frame_set_priority(*engine->frame, ctx.options.priority);
  gles_internal_program_readback_entry(*engine->frame);
  return engine;
}

gles_transfer_engine* gles_transfer_engine_get(gles_context& ctx) {
  cmem_ptr<gles_transfer_engine>& engine = ctx.deps->transfer_engine;
  if (!engine) engine = gles_transfer_engine_create(ctx);
  return engine.get();
}

Result gles_transfer_upload(gles_context& ctx, gles_image_plane image, const cobj_region& region,
                            const gles_client_pixels& pixels) {
  if (!gles_format_is_plain(cobj_surface_get_format(*image.surface)))
    return upload_through_gpu(ctx, image, region, pixels);
  cobj_surface_view view;
  TRY(gles_deps_prepare_cpu_write(ctx, image, region, view));
  if (!pixels.buffer) {
    TRY(gles_deps_wait_idle(ctx, *image.deps));
    return write_pixels(view, pixels.pointer(), pixels.layout);
  }
  PixelBufferTransfer transfer = {TransferDirection::BufferToImage,
                                  pixels.buffer->instance,
                                  {pixels.address, pixels.layout.length},
                                  pixels.layout,
                                  view};
  return gles_pixel_buffer_transfer(ctx, std::move(transfer), &pixels.buffer->deps, image.deps);
}

void gles_paletted_block_free(gles_paletted_block* block) { cmem_delete(block); }

void gles_paletted_block_release(gles_paletted_block* block) {
  if (block && block->references.release()) gles_paletted_block_free(block);
}

RefPtr<gles_paletted_block> gles_paletted_block_create(gles_context& ctx, const uint8_t* data, size_t size) {
  cmem_heap& heap = cmem_default_heap(ctx.device);
  auto block = RefPtr<gles_paletted_block>::adopt(cmem_new<gles_paletted_block>(heap, heap));
  if (!block || failed(block->data.resize(size))) return nullptr;
  std::memcpy(block->data.data(), data, size);
  return block;
}

Result gles_palette_upload(gles_context& ctx, gles_image_holder& image, const RefPtr<gles_paletted_block>& block,
                           size_t indices_offset) {
  gles_image_plane plane = image.plane();
  cobj_region whole = cobj_region::at({}, image.size);
  auto upload = std::make_shared<PaletteUpload>(image.format, image.size, block, indices_offset);
  if (!gles_format_is_plain(cobj_surface_get_format(*plane.surface))) {
    // The GPU draws the texels into the image from a staging copy.
    cmem_array<uint8_t> texels(ctx.heap);
    TRY(gles_palette_expand(*upload, texels));
    gles_client_pixels pixels = {.address = reinterpret_cast<uintptr_t>(texels.data()),
                                 .layout = upload->texel_layout()};
    return gles_transfer_upload(ctx, plane, whole, pixels);
  }
  TRY(gles_deps_prepare_cpu_write(ctx, plane, whole, upload->destination));
  return gles_run_on_host(ctx, nullptr, plane.deps, [upload] { return gles_palette_upload_run(*upload); });
}

Result gles_transfer_read_back(gles_context& ctx, const gles_read_source& source, const gles_client_pixels& destination,
                               cobj_extent skipped) {
  const gles_pixel_layout& layout = destination.layout;
  uint64_t skipped_bytes = skipped.width * layout.pixel_size + skipped.height * layout.row_stride;
  if (destination.buffer) return gles_read_pixels_to_buffer(ctx, source, destination, skipped_bytes);
  TRY(gles_deps_wait_writers(ctx, *source.deps));
  return read_pixels(source.view, source.orientation, destination.pointer() + skipped_bytes, layout);
}

Result gles_transfer_copy_at(gles_context& ctx, const gles_read_source& source, gles_image_plane image,
                             cobj_extent origin, bool renderable) {
  if (renderable && source.deps != image.deps) return draw_into(ctx, source, image, origin);

  cframe_box window = source.orientation.window_bounds().box();
  gles_client_pixels staging;
  staging.layout.word = source.view.instance->format.with(cobj_pixel_format::kLayout, gpu::LayoutKind::Linear);
  staging.layout.pixel_size = cobj_format_get_plane_bytes(staging.layout.word, 0);
  staging.layout.row_stride = staging.layout.pixel_size * window.width();
  cmem_array<uint8_t> bytes(ctx.heap);
  TRY(bytes.resize(staging.layout.row_stride * window.height()));
  staging.address = reinterpret_cast<uintptr_t>(bytes.data());
  TRY(gles_transfer_read_back(ctx, source, staging, {}));
  return gles_transfer_upload(ctx, image, cobj_region::at(origin, {window.width(), window.height(), 1}), staging);
}

Result gles_transfer_copy_instance(gles_context& ctx, const gles_read_source& source, gles_image_plane destination) {
  return draw_into(ctx, source, destination, {});
}

Result gles_transfer_copy_views(gles_context& ctx, gles_image_holder& source, gles_image_plane destination) {
  if (source.format.has(FormatFlag::Compressed)) {
    cobj_extent blocks = cobj_extent_div_block_round_up(source.size, source.format.row().block);
    return gles_transfer_copy_region(ctx, source.plane(), {}, destination, {}, blocks);
  }
  RefPtr<Image> image = cobj_surface_get_image(*source.surface);
  bool through_engine =
      !gles_format_is_plain(image->format) || !gles_format_is_plain(cobj_surface_get_format(*destination.surface));
  // A slice at a time, each into the same slice of the destination.
  for (uint32_t z = 0; z < source.size.depth; ++z) {
    cobj_surface_view slice = cobj_view_init(image.get());
    slice.region.z = z;
    slice.region.depth = 1;
    gles_read_source read = {slice, &source.deps(), {source.size.width, source.size.height}};
    TRY(gles_transfer_copy_at(ctx, read, destination, {0, 0, z}, through_engine));
  }
  return Result::Ok;
}

Result gles_transfer_copy_region(gles_context& ctx, gles_image_plane source, cobj_extent source_origin,
                                 gles_image_plane destination, cobj_extent destination_origin, cobj_extent size) {
  TRY(cdeps_tracker_flush_chain_writers(*source.deps));
  cobj_region region = cobj_region::at(source_origin, size);
  if (!gles_layout_is_addressable(cobj_surface_get_format(*source.surface)) ||
      !gles_layout_is_addressable(cobj_surface_get_format(*destination.surface))) {
    return copy_bits_through_gpu(ctx, source, region, destination, destination_origin);
  }
  return copy_bits_on_host(ctx, source, region, destination, destination_origin);
}

}  // namespace quor

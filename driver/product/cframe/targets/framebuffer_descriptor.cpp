// Turns a snapshot into a framebuffer descriptor and its fragment job.
#include "cframe/targets/snapshot.h"
#include "gpu/descriptors/ofbc.h"
#include "gpu/formats/format_table.h"

namespace quor {
namespace {

using namespace gpu;
using Framebuffer = FramebufferDescriptor;
using Extension = FramebufferExtension;

// The descriptor field holds a target's offset in the tile buffer in these units. The division
// loses nothing: the smallest tile has 16 pixels and a pixel takes at least 2 bytes, so each
// target's share is a multiple of 16.
constexpr unsigned kTileBufferOffsetUnit = 16;

// Multiplies in 64 bits, so that a high slice of a large image does not overflow.
Address part_address(const cframe_image_ref& ref, unsigned part) {
  const cobj_part& memory = ref.image->parts[part];
  return memory.address() + int64_t{memory.slice_stride} * ref.slice;
}

// Where pixel (0, 0) of the frame would be, in an image whose pixels take `pixel_bytes`.
Address frame_address(const cframe_fb_snapshot& snapshot, const cframe_image_ref& ref, int64_t pixel_bytes) {
  // The GPU addresses pixels by their place in the frame, so the base is moved back by the store
  // origin. With store_x 64, store_y 32, a row stride of 4096 and 4-byte pixels it lies 131328
  // bytes before the slice, and pixel (64, 32) lands on the slice's first byte. The result may lie
  // outside the image, so the rendered area must not reach pixels before the origin.
  return part_address(ref, 0) - int64_t{ref.image->parts[0].row_stride} * snapshot.store_y -
         pixel_bytes * snapshot.store_x;
}

// Packs both strides of a compressed image into one word, which colour and depth targets then use
// differently.
OfbcStrides ofbc_strides(const cobj_surface_instance& image) {
  const FormatPlane& plane = cobj_format_get_descriptor(image.format).planes[0];
  // The plane's bits are those of a whole block, so they are divided down to the bits of one
  // pixel.
  OfbcGeometry geometry{image.format.get(cobj_pixel_format::kOfbcSuperblock) == OfbcSuperblock::Size32x8,
                        image.format.get(cobj_pixel_format::kOfbcTiledHeaders),
                        unsigned{plane.bits} / plane.block_width / plane.block_height};
  OfbcStrides strides;
  // Part 0 holds the headers. Its stride in bytes becomes a count of headers, then of header
  // tiles.
  strides.set(OfbcStrides::kHeaders, image.parts[0].row_stride / sizeof(OfbcHeader) / geometry.header_tile_edge());
  // Counted in superblocks and rounded up: a width of 100 with superblocks 32 pixels wide gives 4.
  strides.set(OfbcStrides::kBody, div_round_up(image.extent.width, geometry.superblock_width()));
  return strides.set(OfbcStrides::kWideSuperblocks, geometry.wide);
}

// The order of the tests matters: a single-sampled pass has nothing to resolve, and an image with
// a slice for each sample gets them all, whatever mode the snapshot asks for. Only then does the
// choice between interleaving, averaging and keeping the first sample arise.
SampleWriteMode sample_mode_of(const cframe_fb_snapshot& snapshot, const cframe_image_ref& store, bool can_average) {
  if (snapshot.pattern == SamplePattern::Single) return SampleWriteMode::First;
  if (store.multisampled) return SampleWriteMode::Layered;
  if (snapshot.sample_mode == SampleWriteMode::Interleaved) return SampleWriteMode::Interleaved;
  return can_average ? SampleWriteMode::Average : SampleWriteMode::First;
}

// Needs a store image. Compressed and YUV targets get the address of each part, and the others a
// single address shifted by the store origin. The compressed branch ignores that origin, which is
// why an image stored at an offset must be linear.
void set_color_memory(RenderTarget& descriptor, const cframe_fb_snapshot& snapshot,
                      const cframe_snapshot_target& target) {
  const cobj_surface_instance& image = *target.store.image;
  descriptor.set(RenderTarget::kRowStride, image.parts[0].row_stride);
  descriptor.set(RenderTarget::kSliceStride, image.parts[0].slice_stride);
  if (image.format.is_ofbc()) {
    OfbcStrides strides = ofbc_strides(image);
    descriptor.set(RenderTarget::kOfbcHeaders, part_address(target.store, 0));
    descriptor.set(RenderTarget::kOfbcBody, part_address(target.store, 1));
    // Colour targets have a separate field for wide superblocks, so the bit is taken out of the
    // stride word here and set on its own below.
    descriptor.set(RenderTarget::kOfbcStrides, strides.with(OfbcStrides::kWideSuperblocks, false).bits);
    descriptor.set(RenderTarget::kOfbcWideSuperblocks, strides.get(OfbcStrides::kWideSuperblocks));
    descriptor.set(RenderTarget::kOfbcColorTransform, image.format.get(cobj_pixel_format::kOfbcColorTransform));
    descriptor.set(RenderTarget::kOfbcSplit, image.format.get(cobj_pixel_format::kOfbcSplit));
    descriptor.set(RenderTarget::kOfbcLoaded, target.load.image != nullptr);
  } else if (target.format.is_yuv) {
    for (unsigned plane = 0; plane < image.part_count(); ++plane) {
      descriptor.set(RenderTarget::yuv_plane(plane), part_address(target.store, plane));
    }
    descriptor.set(RenderTarget::kChromaRowStride, image.parts[1].row_stride);
  } else {
    descriptor.set(RenderTarget::kAddress,
                   frame_address(snapshot, target.store, cframe_target_format_size(target.format)));
  }
}

// The tile format and clear colour are set even for a target without a store image, as the tile
// buffer still holds it during the pass. Only the write-back part is left out then.
RenderTarget cframe_fbd_fill_target(const cframe_fb_snapshot& snapshot, unsigned index) {
  const cframe_snapshot_target& target = snapshot.targets[index];
  const cframe_target_format& format = target.format;
  RenderTarget descriptor;
  descriptor.set(RenderTarget::kTileFormat, format.tile_format).set(RenderTarget::kFormat, format.write_back);
  descriptor.set(RenderTarget::kLayout, format.layout).set(RenderTarget::kDither, snapshot.dither);
  descriptor.set(RenderTarget::kSrgb, cobj_format_is_alternate_special(format.format));
  descriptor.set(RenderTarget::kStorageOrder, Swizzle::make(format.storage_order).bits);
  if (format.is_yuv) {
    cobj_pixel_format plain = format.format;
    cobj_format_to_plain_yuv(plain);
    descriptor.set(RenderTarget::kYuv, true).set(RenderTarget::kYuvFormat, format.yuv_write_back);
    descriptor.set(RenderTarget::kYuvOptions, plain.get(cobj_pixel_format::kOptions))
        .set(RenderTarget::kYuvOptionsValid, true);
  }
  cframe_color clear = cframe_pack_clear_colour(snapshot.clear_values.colors[index], format.format);
  for (unsigned word = 0; word < clear.size(); ++word) descriptor.set(RenderTarget::clear_word(word), clear[word]);

  if (!target.store.image) return descriptor;
  descriptor.set(RenderTarget::kWriteBack, true).set(RenderTarget::kWriteCleanTiles, target.stores_clean_tiles);
  // Raw tile formats hold bits that the write-back cannot average, so they fall back to the first
  // sample unless the samples are kept apart.
  descriptor.set(RenderTarget::kSamples, sample_mode_of(snapshot, target.store, !is_raw(format.tile_format)));
  set_color_memory(descriptor, snapshot, target);
  return descriptor;
}

// The same steps serve depth and stencil: `fields` names the extension fields of one aspect.
// Clean-tile writing and the loaded flag are shared by both, so they are only ever turned on here;
// writing false for one aspect would undo the other.
void set_aspect(Extension& extension, const ExtensionAspectFields& fields, const cframe_fb_snapshot& snapshot,
                const cframe_snapshot_target& target) {
  const cobj_surface_instance& image = *target.store.image;
  extension.set(fields.layout, target.format.layout).set(fields.samples, sample_mode_of(snapshot, target.store, false));
  extension.set(fields.row_stride, image.parts[0].row_stride).set(fields.slice_stride, image.parts[0].slice_stride);
  if (target.stores_clean_tiles) extension.set(Extension::kWriteCleanTiles, true);
  if (!image.format.is_ofbc()) {
    int64_t pixel_bytes = cobj_format_get_plane_bytes(image.format, 0);
    extension.set(fields.address, frame_address(snapshot, target.store, pixel_bytes));
    return;
  }
  // Replaces the byte stride set above: for a compressed image this field takes the packed
  // strides, here with the wide bit left in.
  extension.set(fields.address, part_address(target.store, 0)).set(fields.row_stride, ofbc_strides(image).bits);
  // The body is given relative to the headers, not as an address of its own as for colour targets.
  extension.set(fields.body_offset, part_address(target.store, 1) - part_address(target.store, 0));
  if (target.load.image) extension.set(Extension::kOfbcLoaded, true);
}

// Precision and clear values are set even when nothing is stored, since the tile buffer needs them
// during the pass.
void fill_depth_stencil(cframe_fbd_template& block, const cframe_fb_snapshot& snapshot) {
  const cframe_snapshot_target& depth = snapshot.targets[kDepthTarget];
  const cframe_snapshot_target& stencil = snapshot.targets[kStencilTarget];
  block.framebuffer.set(Framebuffer::kDepthPrecision, depth.format.depth_precision);
  block.framebuffer.set(Framebuffer::kClearDepth, snapshot.clear_values.depth);
  block.framebuffer.set(Framebuffer::kClearStencil, snapshot.clear_values.stencil);
  if (depth.store.image) {
    block.framebuffer.set(Framebuffer::kDepthWriteBack, true);
    block.extension.set(Extension::kDepthFormat, depth.format.depth);
    set_aspect(block.extension, kDepthAspectFields, snapshot, depth);
  }
  if (!stencil.store.image) return;
  // Both aspects live in the same slice of one Z24S8 image. Depth alone would be stored as Z24X8,
  // so its format is widened to carry the stencil bits, and the address that depth has set serves
  // both. This must come after the depth block, which would otherwise put Z24X8 back.
  if (stencil.store == depth.store && depth.format.depth == DepthFormat::Z24X8) {
    block.extension.set(Extension::kDepthFormat, DepthFormat::Z24S8);
    if (stencil.stores_clean_tiles) block.extension.set(Extension::kWriteCleanTiles, true);
    return;
  }
  block.framebuffer.set(Framebuffer::kStencilWriteBack, true);
  block.extension.set(Extension::kStencilFormat, stencil.format.stencil);
  set_aspect(block.extension, kStencilAspectFields, snapshot, stencil);
}

// Goes over the targets twice, because the tile size depends on the bytes of all of them together,
// and each target's offset depends on the tile size.
void fill_color_targets(cframe_fbd_template& block, const cframe_fb_snapshot& snapshot) {
  unsigned count = snapshot.color_count();
  // Pixel local storage shares the tile buffer with the colour targets, so it counts towards the
  // budget.
  unsigned sample_bytes = snapshot.local_storage_size;
  for (unsigned i = 0; i < count; ++i) sample_bytes += cframe_target_bytes_per_pixel(snapshot.targets[i].format);
  cframe_tile_size tile = cframe_tile_budget(sample_bytes, snapshot.samples_log2());
  block.framebuffer.set(Framebuffer::kTilePixelsLog2, tile.pixels_log2)
      .set(Framebuffer::kTileBufferKiB, tile.buffer_bytes / kKiB);
  block.framebuffer.set(Framebuffer::kTargetCountMinus1, count - 1);

  unsigned offset = 0;
  for (unsigned i = 0; i < count; ++i) {
    block.targets[i] = cframe_fbd_fill_target(snapshot, i);
    // Targets lie one after another. With 256-pixel tiles, one sample and 4 bytes a pixel, target
    // 0 gets offset 0 and target 1 gets 1024, stored as 64.
    block.targets[i].set(RenderTarget::kTileBufferOffsetDiv16, offset / kTileBufferOffsetUnit);
    offset += cframe_target_cost(snapshot.targets[i].format, tile.pixels_log2, snapshot.samples_log2());
  }
}

// New signatures are written in either case, but the old ones are compared only if they describe
// what memory holds. Otherwise a tile could be skipped although its pixels in memory differ.
void fill_signatures(cframe_fbd_template& block, const cframe_signatures& signatures) {
  block.framebuffer.set(Framebuffer::kWriteSignatures, true).set(Framebuffer::kReadSignatures, signatures.are_true);
  block.extension.set(Extension::kSignatures, signatures.address)
      .set(Extension::kSignatureRowStride, signatures.row_stride);
  block.extension.set(Extension::kSignatureTarget, signatures.target);
}

// Subsampled chroma is written for whole pairs of pixels.
cframe_box area_in_whole_blocks(const cframe_fb_snapshot& snapshot) {
  cframe_box area = snapshot.area;
  // Each target widens the result of the one before. With a chroma shift of 1 in x, columns 3 to 7
  // become 2 to 8.
  for (const cframe_snapshot_target& target : snapshot.targets) {
    ChromaShift shift = cobj_format_get_chroma_shift(target.format.format);
    uint32_t width = 1 << shift.x, height = 1 << shift.y;
    area = {align_down(area.x0, width), align_down(area.y0, height), align_up(area.x1, width),
            align_up(area.y1, height)};
  }
  return area;
}

Result cframe_fbd_fill_layer(Framebuffer& framebuffer, cframe_job_context& jobs, const cframe_fb_snapshot& snapshot,
                             const cframe_frame_shaders& shaders) {
  cframe_box area = area_in_whole_blocks(snapshot);
  framebuffer.set(Framebuffer::kWidthMinus1, snapshot.width - 1).set(Framebuffer::kHeightMinus1, snapshot.height - 1);
  // The box ends are exclusive and the descriptor's are inclusive, hence the 1 taken off. The area
  // must not be empty.
  framebuffer.set(Framebuffer::kAreaMinX, area.x0).set(Framebuffer::kAreaMaxX, area.x1 - 1);
  framebuffer.set(Framebuffer::kAreaMinY, area.y0).set(Framebuffer::kAreaMaxY, area.y1 - 1);
  framebuffer.set(Framebuffer::kSamplesLog2, snapshot.samples_log2())
      .set(Framebuffer::kSamplePattern, snapshot.pattern);
  framebuffer.set(Framebuffer::kSamplePositions,
                  jobs.context.cframe->sample_positions[snapshot.orientation][to_underlying(snapshot.pattern)]);
  framebuffer.set(Framebuffer::kTilerContext, snapshot.tiler_context).set(Framebuffer::kHasExtension, true);

  // Without frame shaders nothing is uploaded, and the address and modes keep their empty values.
  if (shaders.modes == decltype(shaders.modes){}) return Result::Ok;
  FrameShaderBlock* block = cframe_job_upload(jobs, shaders.block, alignof(FrameShaderBlock));
  if (!block) return Result::OutOfMemory;
  framebuffer.set(Framebuffer::kFrameShaders, gpu_address_of(block));
  for (unsigned slot = 0; slot < shaders.modes.size(); ++slot) {
    framebuffer.set(Framebuffer::frame_shader_mode(static_cast<FrameShaderSlot>(slot)), shaders.modes[slot]);
  }
  return Result::Ok;
}

// The order matters at the end: the upload copies the template, so anything set after it would not
// reach the GPU. The pointer is written only on success, with the same colour count as in the
// descriptor.
Result cframe_fbd_build(cframe_job_context& jobs, const cframe_fb_snapshot& snapshot,
                        const cframe_frame_shaders& shaders, cframe_fbd_template& block, FramebufferPointer& pointer) {
  TRY(cframe_fbd_fill_layer(block.framebuffer, jobs, snapshot, shaders));
  fill_depth_stencil(block, snapshot);
  fill_color_targets(block, snapshot);
  if (snapshot.signatures) fill_signatures(block, *snapshot.signatures);
  cframe_fbd_template* uploaded = cframe_job_upload(jobs, block);
  if (!uploaded) return Result::OutOfMemory;
  pointer = FramebufferPointer::make(gpu_address_of(uploaded), true, snapshot.color_count());
  return Result::Ok;
}

}  // namespace

FragmentJob* cframe_fragment_job_create(cframe_job_context& jobs, const cframe_fb_snapshot& snapshot,
                                        const cframe_frame_shaders& shaders, cframe_fbd_template& descriptor) {
  FragmentJob job;
  // The job's pointer leads to the uploaded copy, not to the template, which can therefore be
  // emptied straight away.
  Result built = cframe_fbd_build(jobs, snapshot, shaders, descriptor, job.framebuffer);
  // Every field is set again from the snapshot of the next pass: none may be left from this one.
  descriptor = {};
  // Checked only after the template is emptied, so that a failed build leaves no fields behind
  // either.
  if (failed(built)) return nullptr;
  // Inclusive tile numbers: taking 1 off the exclusive end keeps an area that stops on a tile
  // boundary from touching the next tile.
  job.bounds.set(TileBounds::kMinX, snapshot.area.x0 / kTileSize)
      .set(TileBounds::kMaxX, (snapshot.area.x1 - 1) / kTileSize);
  job.bounds.set(TileBounds::kMinY, snapshot.area.y0 / kTileSize)
      .set(TileBounds::kMaxY, (snapshot.area.y1 - 1) / kTileSize);
  cframe_tile_map_attach(job, snapshot.tile_map);
  return cframe_job_upload(jobs, job);
}

// Looks at depth and stencil as well as colour: one compressed store image among them is enough to
// ask for compression.
Flags<CoreRequirement> cframe_fragment_requirements(const cframe_fb_snapshot& snapshot) {
  bool compresses = std::ranges::any_of(snapshot.targets, [](const cframe_snapshot_target& target) {
    return target.store.image && target.store.image->format.is_ofbc();
  });
  return Flags(CoreRequirement::Fragment).set(CoreRequirement::FragmentCompression, compresses);
}

}  // namespace quor

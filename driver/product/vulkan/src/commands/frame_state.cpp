/*
 * Builds framebuffer descriptors in two stages. setup turns the attachments' descriptions into
 * templates of the descriptor, its depth and stencil extension and the render targets, along with
 * flags. write_descriptor copies those templates into command memory and fills in what belongs to
 * one frame: area, addresses, clear values and signatures. write_frame and write_view_frames
 * reserve the memory, call it, and then add the frame shaders' blocks, which read back what it
 * wrote. The extension, where there is one, lies directly behind the descriptor and moves the
 * render targets back by its size.
 */
#include "vulkan/src/commands/frame_state.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cutils/bits.h"
#include "vulkan/src/commands/tile_buffer.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/image_layout.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/job_state.h"

namespace quor::vulkan {
namespace {

using gpu::DepthFormat;
using gpu::DepthPrecision;
using gpu::FramebufferDescriptor;
using gpu::FramebufferExtension;
using gpu::RenderTarget;
using gpu::SampleWriteMode;
using gpu::StencilFormat;
using gpu::TargetLayout;

// The depth and stencil formats by id.
constexpr format_id kD16 = 150;
constexpr format_id kX8D24 = 151;
constexpr format_id kD32Float = 152;
constexpr format_id kS8 = 153;
constexpr format_id kD16S8 = 154;
constexpr format_id kD24S8 = 155;
constexpr format_id kD24S8Combined = 156;  // Both aspects written as one.
constexpr format_id kD32FloatS8 = 157;
constexpr format_id kPackedYcbcrTarget = 234;
constexpr format_id kUnrenderable = 266;

constexpr uint64_t kFrameAlignment = 64;
constexpr uint64_t kFrameShaderAlignment = 128;
constexpr uint64_t kBlockAlignment = 64;
// A frame with tiler blocks asks for 1904 bytes in all, kept here as the 464 above the common
// 1440.
constexpr uint32_t kModeTwoExtraBytes = 1904 - 1440;
constexpr uint32_t kFrameRequestBytes = 1440;
constexpr uint32_t kFrameShaderRequestBytes = 416;
constexpr uint32_t kFrameShaderThreadStorage = 0x70;  // In each frame shader's descriptor.
constexpr uint16_t kTilerHierarchy = 10;
constexpr unsigned kHeaderCountBits = 13;

// The unused render target: a linear target that writes nothing and loads nothing.
RenderTarget unused_target() {
  constexpr uint8_t kFormatByte = 4;        // Byte 3: a blendable 8-bit format.
  constexpr uint8_t kWriteBackByte = 0x98;  // Byte 4: RGBA8, not written.
  constexpr uint16_t kOrderWord = 0x8688;   // Word 6: identity order, clean tiles not written.
  RenderTarget target;
  auto* bytes = reinterpret_cast<uint8_t*>(target.words);
  bytes[3] = kFormatByte;
  bytes[4] = kWriteBackByte;
  // Copied as a whole word: on a little-endian host byte 6 becomes 0x88 and byte 7 becomes 0x86.
  std::memcpy(bytes + 6, &kOrderWord, sizeof(kOrderWord));
  // The named fields follow the raw bytes, so they hold even where they share a byte with them.
  // Dither is bit 3 of kDeviceCreationFlags, as the shift binds before the mask.
  target.set(RenderTarget::kLayout, TargetLayout::Linear)
      .set(RenderTarget::kDither, (kDeviceCreationFlags >> 3 & 1) != 0);
  return target;
}

// The defaults stand for a frame without a depth attachment: valid format codes with neither
// aspect written back.
struct depth_codes {
  DepthFormat depth = DepthFormat::Z16;
  StencilFormat stencil = StencilFormat::S8;
  bool depth_write = false;
  bool stencil_write = false;
};

depth_codes depth_codes_of(const attachment_desc& desc) {
  const bool depth_written = desc.write_mode == aspect_write::written;
  const bool stencil_written = desc.stencil_write_mode == aspect_write::written;
  switch (desc.format) {
    case 0: return {};
    case kD16: return {.depth_write = depth_written};
    case kX8D24: return {DepthFormat::Z24S8, StencilFormat::S8, depth_written, false};
    case kD32Float: return {DepthFormat::Z32Float, StencilFormat::S8, depth_written, false};
    case kS8: return {.stencil_write = stencil_written};
    case kD24S8:
      // Stencil that is written or absent goes out together with depth as Z24S8, so its own
      // write-back stays off.
      if (depth_written && desc.stencil_write_mode != aspect_write::kept)
        return {DepthFormat::Z24S8, StencilFormat::X24S8, true, false};
      // Stencil is kept here, so depth goes out in the format that leaves the stencil bits out.
      if (depth_written) return {DepthFormat::Z24X8, StencilFormat::X24S8, true, false};
      // With no depth aspect to preserve, written stencil also travels through the depth
      // write-back. If depth is kept instead, the return below writes stencil by itself and leaves
      // depth alone.
      if (desc.write_mode == aspect_write::absent && stencil_written)
        return {DepthFormat::Z24S8, StencilFormat::X24S8, true, false};
      return {DepthFormat::Z24X8, StencilFormat::X24S8, false, stencil_written};
    case kD24S8Combined: return {DepthFormat::Z24S8, StencilFormat::S8, depth_written, stencil_written};
    case kD32FloatS8: return {DepthFormat::Z32Float, StencilFormat::S8, depth_written, stencil_written};
    default: return {.depth_write = depth_written, .stencil_write = stencil_written};
  }
}

// Formats without depth, and format 0, fall through to Unorm16, in step with the Z16 default of
// depth_codes.
DepthPrecision depth_precision_of(format_id id) {
  if (id == kX8D24 || id == kD24S8 || id == kD24S8Combined) return DepthPrecision::Unorm24;
  if (id == kD32Float || id == kD32FloatS8) return DepthPrecision::Float32;
  return DepthPrecision::Unorm16;
}

// The depth format code of a compressed depth target.
DepthFormat compressed_depth_code(format_id id) {
  // Differs from depth_codes_of: kX8D24 is Z24X8 here and Z24S8 there. write_descriptor puts this
  // code over the template's once it knows that the target is compressed.
  switch (id) {
    case kD16: return DepthFormat::Z16;
    case kX8D24: return DepthFormat::Z24X8;
    case kD32Float:
    case kD32FloatS8: return DepthFormat::Z32Float;
    case kD24S8:
    case kD24S8Combined: return DepthFormat::Z24S8;
    default: return DepthFormat::None;
  }
}

// Chooses what a multisampled tile writes: each sample in a layer of its own without a resolve,
// one value a pixel with it. Depth, stencil and formats with a raw clear are not averaged; the
// first sample stands for the pixel. D16 at 4 samples is thus Layered without a resolve and First
// with one.
SampleWriteMode sample_mode_of(format_id id, unsigned samples, bool resolve) {
  if (samples <= 1) return SampleWriteMode::First;
  if (!resolve) return SampleWriteMode::Layered;
  const bool special = format_has_class(id, FormatClass::Depth) || format_has_class(id, FormatClass::Stencil);
  if (special || format_clear_is_raw(id)) return SampleWriteMode::First;
  return SampleWriteMode::Average;
}

bool views_have(uint32_t word, load_action action) { return load_actions_have(word, action); }

// Compressed would come out as Linear too, so callers handle the compressed layout before they
// ask.
TargetLayout layout_of(writeback_layout layout) {
  return layout == writeback_layout::tiled ? TargetLayout::Tiled : TargetLayout::Linear;
}

// The result is written into descriptors as a GPU address and also cast back to a pointer for the
// host's writes, so this code relies on command memory having the same address on both sides.
uint64_t reserve_block(command_allocation& allocation, uint64_t alignment, uint64_t bytes) {
  return reinterpret_cast<uint64_t>(place_gpu_bytes(allocation, alignment, bytes));
}

// Copies the bits unconverted, so float, signed and unsigned clear values all reach the packing as
// they were given.
clear_pattern pattern_of(format_id id, const clear_colour& value) {
  VkClearColorValue colour;
  std::memcpy(colour.uint32, value.data(), sizeof(colour.uint32));
  return clear_colour_pack(id, colour);
}

// The rotation of a value below 2^63 within 63 bits.
constexpr uint64_t rotate63(uint64_t x, unsigned r) {
  // Bits that leave at bit 62 come back at bit 0: bit 62 rotated by 10 ends at bit 9. A value with
  // bit 63 set would break this, as the right shift would bring that bit in as well.
  constexpr uint64_t kMask = (uint64_t{1} << 63) - 1;
  if (r == 0) return x & kMask;
  return ((x << r) & kMask) | (x >> (63 - r));
}

}  // namespace

static_assert(kSignaturesOffset == kTileStatusHeaderBytes, "the signatures follow the tile status area's head");
static_assert(kFrameAlignment % (1u << signature_tag::kBits) == 0 && kFrameBytes % (1u << signature_tag::kBits) == 0,
              "a frame's tagged pointer keeps the tag below the descriptor's address");

// Hashes the four words of the clear pattern and the frame's size into 63 bits. Each input has a
// factor and a rotation of its own, so equal values in different places, such as a swapped width
// and height, do not simply cancel out in the xor.
uint64_t clear_colour_signature(const clear_pattern& pattern, uint32_t width, uint32_t height) {
  const uint64_t p0 = pattern[0] | uint64_t{pattern[1]} << 32;
  const uint64_t p1 = pattern[2] | uint64_t{pattern[3]} << 32;
  const auto low = [](uint64_t value) { return value & 0xffffffff; };
  const auto high = [](uint64_t value) { return value >> 32; };
  // Each factor is below 2^31 and each input below 2^32, so the products stay below 2^63: none
  // overflows, and all are in the range that rotate63 takes.
  const uint64_t a = 2147483647ull * low(p0);
  const uint64_t b = rotate63(2147483629ull * high(p0), 10);
  const uint64_t c = rotate63(2147483587ull * low(p1), 21);
  const uint64_t d = rotate63(2147483579ull * high(p1), 31);
  const uint64_t e = rotate63(2147483563ull * width, 42);
  const uint64_t f = rotate63(2147483549ull * height, 52);
  const uint64_t signature = f ^ (a ^ b ^ c ^ d ^ e);
  // Zero is never given out: an all-zero pattern with a size of 0 by 0, for one, yields 1.
  return signature ? signature : 1;
}

void frame_state::init_render_targets(unsigned count, const attachment_desc* colours, unsigned samples) {
  // A frame without colours still has one render target, since write_descriptor copies at least
  // one.
  if (count == 0) {
    targets[0] = unused_target();
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    const attachment_desc& desc = colours[i];
    if (!desc.used) {
      targets[i] = unused_target();
      continue;
    }
    rt_descriptor bytes;
    // The format is set on a byte array, so the target's words are copied out, edited and copied
    // back. They start as the unused target's words, which setup has put in every slot.
    std::memcpy(bytes.data(), targets[i].words, bytes.size());
    rt_descriptor_set_format(bytes, desc.format, desc.ycbcr);
    std::memcpy(targets[i].words, bytes.data(), bytes.size());
    // These come after the format, since they replace the linear layout and the disabled
    // write-back of the unused target.
    targets[i]
        .set(RenderTarget::kLayout, TargetLayout::Tiled)
        .set(RenderTarget::kSamples, sample_mode_of(desc.format, samples, desc.resolve))
        .set(RenderTarget::kWriteBack, desc.write_mode == aspect_write::written)
        .set(RenderTarget::kSrgb, format_has_class(desc.format, FormatClass::Srgb));
  }
}

// Fills the templates from the attachments. The order matters: the tile buffer's placement can
// withdraw the signature flag, that flag helps decide whether there is an extension, and the
// clean-tile bits at the end depend on flags set on the way.
Result frame_state::setup(unsigned count, const attachment_desc* colours, const attachment_desc& depth_desc,
                          unsigned samples, bool signature, uint32_t mask, bool aligned) {
  // These two values mean that a slot writes back through its own description and has tile storage
  // of its own; the loop over the slots below replaces them where a description says otherwise.
  writeback_maps.fill(kOwnWriteBack);
  storage_aliases.fill(kOwnStorage);
  main = {};
  depth_stencil = {};
  targets.fill(unused_target());
  colour_formats.fill(0);
  flags = 0;

  const depth_codes codes = depth_codes_of(depth_desc);
  depth_stencil.set(FramebufferExtension::kDepthFormat, codes.depth)
      .set(FramebufferExtension::kStencilFormat, codes.stencil);

  while (count > 0 && !colours[count - 1].used) --count;
  // Only unused slots at the end were cut off. Used, unused, used, unused gives a count of 3, and
  // slot 1 stays as an unused target so that slot 2 keeps its number.
  colour_count = uint8_t(count);
  view_mask = mask;
  // Only a request so far: it is dropped below when the tiles turn out too small.
  if (signature) flags |= uint8_t(frame_flag::signature);
  depth_format = depth_desc.format;
  tile_aligned = aligned;
  for (unsigned i = 0; i < count; ++i) colour_formats[i] = colours[i].format;
  if (count > 0 && colours[0].special_target) flags |= uint8_t(frame_flag::special_target);

  const uint8_t sample_code = sample_count_to_code(samples);
  // The target count is stored less one, so no colour and one colour both give 0 here;
  // colour_count keeps them apart for the tagged pointer.
  main.set(FramebufferDescriptor::kSamplesLog2, sample_code)
      .set(FramebufferDescriptor::kTargetCountMinus1, count ? count - 1 : 0)
      .set(FramebufferDescriptor::kSamplePattern, gpu::SamplePattern(sample_code_check(sample_code)))
      .set(FramebufferDescriptor::kDepthPrecision, depth_precision_of(depth_desc.format))
      .set(FramebufferDescriptor::kDepthWriteBack, codes.depth_write)
      .set(FramebufferDescriptor::kStencilWriteBack, codes.stencil_write);

  init_render_targets(count, colours, samples);
  // One mode serves both aspects, so the depth description's resolve decides for stencil as well.
  const SampleWriteMode depth_samples = sample_mode_of(depth_desc.format, samples, depth_desc.resolve);
  depth_stencil.set(FramebufferExtension::kDepthSamples, depth_samples)
      .set(FramebufferExtension::kStencilSamples, depth_samples);

  depth_writeback_map = depth_desc.writeback_map;
  unsigned aliases = 0;
  for (unsigned i = 0; i < count; ++i) {
    writeback_maps[i] = colours[i].writeback_map;
    storage_aliases[i] = colours[i].storage_alias;
    aliases += colours[i].storage_alias != kOwnStorage;
  }
  for (unsigned i = 0; i < count; ++i) {
    // Where chroma has half the width or height, one chroma sample covers two pixels in that
    // direction. The granule makes write_descriptor end the area on a whole pair.
    if (!format_has_class(colours[i].format, FormatClass::Ycbcr)) continue;
    if (format_has_class(colours[i].format, FormatClass::ChromaHalfWidth)) x_granule = 2;
    if (format_has_class(colours[i].format, FormatClass::ChromaHalfHeight)) y_granule = 2;
  }

  // Aliasing slots come last and take the storage of the slot that they name.
  const unsigned own = count - aliases;
  // Only slots with storage of their own are placed. This takes the first `own` formats, which is
  // right only while the aliasing slots are at the end.
  const auto placement = tile_buffer_place({colour_formats.data(), own}, samples);
  // This return leaves the state half set up: the tile size, the extension and the clean-tile bits
  // are not yet decided, so no frame may be written from it.
  if (!placement) return Result::OutOfMemory;
  main.set(FramebufferDescriptor::kTilePixelsLog2, placement->tile_pixels_log2)
      .set(FramebufferDescriptor::kTileBufferKiB, placement->buffer_kib);
  // Offsets are stored in units of 16 bytes: an offset of 64 becomes 4.
  for (unsigned i = 0; i < own; ++i)
    targets[i].set(RenderTarget::kTileBufferOffsetDiv16, uint16_t(placement->offsets[i] / 16));
  // Runs after the loop above, whose offsets it copies. The index is clamped to the last slot so
  // that it stays within the array.
  for (unsigned i = own; i < count; ++i) {
    const unsigned aliased = std::min<unsigned>(storage_aliases[i], kMaxColourSlots - 1);
    targets[i].set(RenderTarget::kTileBufferOffsetDiv16, targets[aliased].get(RenderTarget::kTileBufferOffsetDiv16));
  }
  constexpr unsigned kLargestTileLog2 = 8;
  // 2^8 is 256 pixels, a 16 by 16 tile; anything smaller is not signed. The flag has to be settled
  // before the next statement reads it.
  if (placement->tile_pixels_log2 < kLargestTileLog2) flags &= ~uint8_t(frame_flag::signature);

  // The signature fields live in the extension, so a signed frame has one even when it has neither
  // depth nor stencil.
  has_depth_stencil =
      !(depth_desc.write_mode == aspect_write::absent && depth_desc.stencil_write_mode == aspect_write::absent) ||
      has(frame_flag::signature);
  main.set(FramebufferDescriptor::kHasExtension, has_depth_stencil);

  bool unloaded = true;  // A written aspect starts without what memory held.
  if (!aligned) {
    const bool depth_written = depth_desc.write_mode == aspect_write::written;
    const bool stencil_written = depth_desc.stencil_write_mode == aspect_write::written;
    // One written aspect that is not loaded is enough: depth cleared and stencil loaded, both
    // written, still counts as unloaded. With neither aspect written both halves are false, and
    // the frame is flagged as depth_loaded.
    unloaded = (depth_written && !views_have(depth_desc.load_actions, load_action::load)) ||
               (stencil_written && !views_have(depth_desc.stencil_load_actions, load_action::load));
    if (!unloaded) flags |= uint8_t(frame_flag::depth_loaded);
    bool simple = !has(frame_flag::special_target);
    // Goes over all slots, not just the used ones; those past the count hold kOwnWriteBack and
    // format 0 and so pass.
    for (unsigned i = 0; i < kMaxColourSlots && simple; ++i)
      simple = writeback_maps[i] == kOwnWriteBack && colour_formats[i] != kUnrenderable;
    if (simple) flags |= uint8_t(frame_flag::simple_targets);
  }
  if (has_depth_stencil) depth_stencil.set(FramebufferExtension::kWriteCleanTiles, unloaded);

  for (unsigned i = 0; i < count; ++i) {
    if (!targets[i].get(RenderTarget::kWriteBack)) continue;
    // A tile that no draw touched must still reach memory if the slot was cleared or its old
    // content dropped, or memory would keep what it held before. A loaded slot can skip such
    // tiles, though only with simple targets; an aligned setup never sets that flag and writes
    // them always.
    const bool fresh = views_have(colours[i].load_actions, load_action::clear) ||
                       views_have(colours[i].load_actions, load_action::dont_care);
    targets[i].set(RenderTarget::kWriteCleanTiles, fresh || !has(frame_flag::simple_targets));
  }
  return Result::Ok;
}

// Needs result.descriptor to point at kFrameBytes of reserved memory. `view` selects the
// addresses, `plane` those of a colour target that is neither compressed nor YCbCr, and a negative
// `signature` means that the frame signs nothing.
void frame_state::write_descriptor(const job_state& device, const frame_params& params, command_allocation& allocation,
                                   frame_result& result, bool variant, unsigned view, unsigned plane,
                                   int signature) const {
  auto* base = reinterpret_cast<uint8_t*>(result.descriptor);
  auto& frame = *reinterpret_cast<FramebufferDescriptor*>(base);
  frame = main;
  if (variant) result.flags |= uint8_t(frame_result_flag::variant);
  // Storage that the result already has is kept; only a zero address is given a new block.
  for (uint64_t& storage : result.thread_storage) {
    if (!storage) storage = reserve_block(allocation, kBlockAlignment, kThreadStorageBytes);
  }
  result.area = params.area;
  if (has(frame_flag::simple_targets)) result.flags |= uint8_t(frame_result_flag::simple_targets);

  // The maxima are inclusive, so the last pixel is moved to the end of its granule: with a granule
  // of 2, 100 becomes 101 and 101 stays; with 1 nothing changes.
  const auto widen = [](int32_t maximum, uint8_t granule) { return (maximum + granule) / granule * granule - 1; };
  frame.set(FramebufferDescriptor::kAreaMinX, uint16_t(params.area.x0))
      .set(FramebufferDescriptor::kAreaMinY, uint16_t(params.area.y0))
      .set(FramebufferDescriptor::kAreaMaxX, uint16_t(widen(params.area.x1, x_granule)))
      .set(FramebufferDescriptor::kAreaMaxY, uint16_t(widen(params.area.y1, y_granule)));
  const unsigned pattern = to_underlying(main.get(FramebufferDescriptor::kSamplePattern));
  frame
      .set(FramebufferDescriptor::kSamplePositions, device.sample_positions_address(pattern, params.sample_pattern_set))
      .set(FramebufferDescriptor::kClearDepth, params.clear_values.depth)
      .set(FramebufferDescriptor::kClearStencil, uint8_t(params.clear_values.stencil));

  bool compressed = false;
  uint8_t* targets_at = base + sizeof(FramebufferDescriptor);
  if (has_depth_stencil) {
    auto& section = *reinterpret_cast<FramebufferExtension*>(targets_at);
    section = depth_stencil;
    targets_at += sizeof(FramebufferExtension);
    // The map is only compared here and never used as an index: there is a single alternate for
    // depth and stencil, and both aspects switch to it together.
    const bool alternate = depth_writeback_map != kOwnWriteBack;
    const writeback_desc& depth = alternate ? params.alternate_depth : params.depth;
    const writeback_desc& stencil = alternate ? params.alternate_stencil : params.stencil;
    bool depth_write = frame.get(FramebufferDescriptor::kDepthWriteBack);
    bool stencil_write = frame.get(FramebufferDescriptor::kStencilWriteBack);
    // In compressed memory this format is written through the depth write-back, so a stencil write
    // becomes a depth write. The local flags choose the branches below, and the descriptor's bits
    // have to agree with them.
    if (stencil_write && depth_format == kD24S8 && stencil.layout == writeback_layout::compressed) {
      depth_write = true;
      stencil_write = false;
      frame.set(FramebufferDescriptor::kDepthWriteBack, true).set(FramebufferDescriptor::kStencilWriteBack, false);
    }
    if (depth_write) {
      const writeback_plane& p = depth.views[view][0];
      if (depth.layout == writeback_layout::compressed) {
        const uint64_t headers = format_ofbc_header_count(p.size, depth_format, depth.flags);
        // A compressed target uses the fields differently: kStencil holds the address of the body
        // behind the headers, and kDepthRowStride holds the low 13 bits of the header count
        // instead of a stride in bytes.
        section.set(FramebufferExtension::kDepth, p.address)
            .set(FramebufferExtension::kStencil, p.address + p.body_offset)
            .set(FramebufferExtension::kDepthRowStride, int32_t(headers & low_mask(kHeaderCountBits)))
            .set(FramebufferExtension::kDepthFormat, compressed_depth_code(depth_format))
            .set(FramebufferExtension::kDepthLayout,
                 depth.flags.has(LayoutFlag::TiledHeaders) ? TargetLayout::OfbcTiledHeaders : TargetLayout::Ofbc);
        compressed = true;
      } else {
        // The format code stays as setup chose it; only the compressed branch replaces it.
        section.set(FramebufferExtension::kDepthLayout, layout_of(depth.layout))
            .set(FramebufferExtension::kDepth, p.address)
            .set(FramebufferExtension::kDepthRowStride, int32_t(p.row_stride))
            .set(FramebufferExtension::kDepthSliceStride, int32_t(p.slice_stride));
      }
    }
    if (stencil_write) {
      const writeback_plane& p = stencil.views[view][0];
      if (stencil.layout == writeback_layout::compressed) {
        section.set(FramebufferExtension::kStencil, 0)
            .set(FramebufferExtension::kStencilRowStride, 0)
            .set(FramebufferExtension::kStencilSliceStride, 0);
        compressed = true;
      } else {
        section.set(FramebufferExtension::kStencilLayout, layout_of(stencil.layout))
            .set(FramebufferExtension::kStencil, p.address)
            .set(FramebufferExtension::kStencilRowStride, int32_t(p.row_stride))
            .set(FramebufferExtension::kStencilSliceStride, int32_t(p.slice_stride));
      }
    }
    // Tested ahead of the colour loop, so `compressed` still speaks of depth and stencil alone.
    if (compressed &&
        (views_have(depth.load_actions, load_action::load) || views_have(stencil.load_actions, load_action::load)))
      section.set(FramebufferExtension::kOfbcLoaded, true);
  }

  auto* rts = reinterpret_cast<RenderTarget*>(targets_at);
  // Matches kTargetCountMinus1, which is 0 for a frame without colours: the one target copied then
  // is the unused one.
  const unsigned written = std::max<unsigned>(colour_count, 1);
  std::copy_n(targets.begin(), written, rts);
  // Finds where a slot is written: slot 0 of a special target goes to params.special unless it is
  // mapped elsewhere, a slot with no map goes to its own description, and any other goes to the
  // alternate that its map names, clamped to the last.
  const auto writeback_of = [&](unsigned slot) -> const writeback_desc& {
    if (slot == 0 && has(frame_flag::special_target) && writeback_maps[0] == kOwnWriteBack) return params.special;
    if (writeback_maps[slot] == kOwnWriteBack) return params.colours[slot];
    return params.alternate_colours[std::min<unsigned>(writeback_maps[slot], kMaxColourSlots - 1)];
  };
  bool compressed_wide = false;
  for (unsigned i = 0; i < colour_count; ++i) {
    RenderTarget& target = rts[i];
    // A slot that is not written back gets no address and keeps the template's layout, yet it
    // still receives clear words below, as its tile storage starts from them.
    if (target.get(RenderTarget::kWriteBack)) {
      const writeback_desc& desc = writeback_of(i);
      const format_id id = colour_formats[i];
      if (desc.layout == writeback_layout::compressed) {
        const writeback_plane& p = desc.views[view][0];
        const uint64_t headers = format_ofbc_header_count(p.size, id, desc.flags);
        // The word is shared, so only its low 13 bits are replaced: 0xa000 with 100 headers
        // becomes 0xa064.
        const uint32_t strides = target.get(RenderTarget::kOfbcStrides);
        target.set(RenderTarget::kOfbcHeaders, p.address)
            .set(RenderTarget::kOfbcBody, p.address + p.body_offset)
            .set(RenderTarget::kOfbcStrides,
                 uint32_t((strides & ~low_mask(kHeaderCountBits)) | (headers & low_mask(kHeaderCountBits))))
            .set(RenderTarget::kOfbcColorTransform, desc.flags.has(LayoutFlag::YuvTransform))
            .set(RenderTarget::kOfbcSplit, desc.flags.has(LayoutFlag::Split))
            .set(RenderTarget::kOfbcWideSuperblocks, desc.flags.has(LayoutFlag::Superblock32x8))
            .set(RenderTarget::kOfbcLoaded, views_have(desc.load_actions, load_action::load))
            .set(RenderTarget::kLayout,
                 desc.flags.has(LayoutFlag::TiledHeaders) ? TargetLayout::OfbcTiledHeaders : TargetLayout::Ofbc);
        compressed = true;
        compressed_wide = desc.flags.has(LayoutFlag::Superblock32x8);
      } else if (format_has_class(id, FormatClass::Ycbcr) || id == kPackedYcbcrTarget) {
        // The value of format_aspect_class serves as the number of planes here, limited to what a
        // description can hold.
        const unsigned planes = std::min(format_aspect_class(id), kWritebackPlanes);
        const auto& p = desc.views[view];
        target.set(RenderTarget::yuv_plane(0), p[0].address).set(RenderTarget::kRowStride, int32_t(p[0].row_stride));
        if (planes > 1)
          target.set(RenderTarget::yuv_plane(1), p[1].address)
              .set(RenderTarget::kChromaRowStride, int32_t(p[1].row_stride));
        // Both chroma planes have one stride field between them and the third plane's value is the
        // one that stays, so the two planes need the same stride.
        if (planes > 2)
          target.set(RenderTarget::yuv_plane(2), p[2].address)
              .set(RenderTarget::kChromaRowStride, int32_t(p[2].row_stride));
        target.set(RenderTarget::kLayout, layout_of(desc.layout));
      } else {
        // The plane is clamped to the last that a description holds, so a larger number reads that
        // one and not past the array.
        const writeback_plane& p = desc.views[view][std::min(plane, kWritebackPlanes - 1)];
        target.set(RenderTarget::kAddress, p.address)
            .set(RenderTarget::kRowStride, int32_t(p.row_stride))
            .set(RenderTarget::kSliceStride, int32_t(p.slice_stride))
            .set(RenderTarget::kLayout, layout_of(desc.layout));
      }
    }
    // A slot in another's tile storage clears the same bits as that slot, so it takes the other's
    // format and clear value; with its own, the two would disagree about what the storage starts
    // with.
    const unsigned source = storage_aliases[i] == kOwnStorage ? i : std::min<unsigned>(storage_aliases[i], 7);
    // Format 0 has no pattern to pack, and the target keeps the clear words of its template.
    if (colour_formats[source] != 0) {
      const clear_pattern words = pattern_of(colour_formats[source], params.clear_values.colours[source]);
      for (unsigned w = 0; w < words.size(); ++w) target.set(RenderTarget::clear_word(w), words[w]);
    }
  }

  // The fields written here are in the extension; without one this address would be that of the
  // first render target.
  if (signature >= 0 && has_depth_stencil) {
    const unsigned slot = std::min<unsigned>(unsigned(signature), kMaxColourSlots - 1);
    const signature_buffer& buffer = writeback_of(slot).signatures[view];
    // A pointer to the caller's description, not a copy: what `params` refers to must stay alive
    // as long as result.signature is used.
    result.signature = &buffer;
    auto& section = *reinterpret_cast<FramebufferExtension*>(base + sizeof(FramebufferDescriptor));
    const clear_pattern words = pattern_of(colour_formats[slot], params.clear_values.colours[slot]);
    // The clear signature is made from the slot's own pattern and the frame's true size, before
    // any rounding up to tiles, so the same colour at another size signs differently.
    section.set(FramebufferExtension::kSignatures, buffer.address + kSignaturesOffset)
        .set(FramebufferExtension::kSignatureRowStride, int32_t(buffer.row_stride))
        .set(FramebufferExtension::kSignatureTarget, uint8_t(slot))
        .set(FramebufferExtension::kClearSignature, clear_colour_signature(words, params.width, params.height));
    // Whether the frame may read them is for its pilot to decide as the chain runs.
    frame.set(FramebufferDescriptor::kWriteSignatures, true);
  }

  // Sizes are stored less one. If tiles were 16 pixels wide, a width of 100 would be rounded up to
  // 112 and stored as 111; unaligned it is stored as 99.
  if (tile_aligned) {
    frame.set(FramebufferDescriptor::kWidthMinus1, uint16_t(align_up(params.width, gpu::kTileSize) - 1))
        .set(FramebufferDescriptor::kHeightMinus1, uint16_t(align_up(params.height, gpu::kTileSize) - 1));
    result.flags |= uint8_t(frame_result_flag::tile_aligned);
  } else {
    frame.set(FramebufferDescriptor::kWidthMinus1, uint16_t(params.width - 1))
        .set(FramebufferDescriptor::kHeightMinus1, uint16_t(params.height - 1));
  }
  // The tag tells the reader of the pointer whether an extension follows and how many targets
  // there are. It takes the low bits of the address, which kFrameAlignment keeps zero for a single
  // frame and kFrameBytes for each frame of an array.
  result.pointer = gpu::FramebufferPointer::make(result.descriptor, has_depth_stencil, colour_count);

  if (view_mask) {
    for (unsigned i = 0; i < colour_count; ++i) {
      // The load action of this view in the slot's own description decides whether the tile starts loaded.
      const uint32_t nibble = params.colours[i].load_actions >> (kLoadActionBits * view) & 0xf;
      // Passes when bit 2 is the lowest bit set: 4 does, 6 does not. With four bits a view, a word
      // of 0x41 gives 1 for view 0, which leaves the target alone, and 4 for view 1, which stops
      // its clean tiles from being written.
      if (nibble && std::countr_zero(nibble) == 2) rts[i].set(RenderTarget::kWriteCleanTiles, false);
    }
  }
  const bool small_tiles = main.get(FramebufferDescriptor::kTilePixelsLog2) < 8;
  // A 32 by 8 superblock is wider than a 16 by 16 tile, and a tile of fewer than 256 pixels is
  // smaller than a superblock, so one block then spans several tiles and each of them has to be
  // written. This follows the loop over the views because it must override the bits cleared there.
  if (compressed && (compressed_wide || small_tiles)) {
    for (unsigned i = 0; i < colour_count; ++i) rts[i].set(RenderTarget::kWriteCleanTiles, true);
    if (has_depth_stencil)
      reinterpret_cast<FramebufferExtension*>(base + sizeof(FramebufferDescriptor))
          ->set(FramebufferExtension::kWriteCleanTiles, true);
    result.flags |= uint8_t(frame_result_flag::loads_disabled);
  }
}

namespace {

// The blocks of the frame shaders that the mode asks for, behind a written descriptor.
void add_frame_shader_blocks(frame_shader_mode mode, command_allocation& allocation, frame_result& result) {
  // Other modes need none of these blocks. The caller must have run write_descriptor first: the
  // variant flag, the thread storage, the size and the sample pattern are all read from its
  // results.
  if (mode != frame_shader_mode::shader_block && mode != frame_shader_mode::tiler_blocks) return;
  auto& frame = *reinterpret_cast<FramebufferDescriptor*>(result.descriptor);
  if (mode == frame_shader_mode::tiler_blocks) {
    constexpr unsigned kChunkField = 0x28;
    result.local_block = reserve_block(allocation, kBlockAlignment, kModeTwoLocalBytes);
    std::memcpy(reinterpret_cast<uint8_t*>(result.local_block) + kChunkField, &allocation.gpu_chunk,
                sizeof(allocation.gpu_chunk));
  }
  result.frame_shaders = reserve_block(allocation, kFrameShaderAlignment, kFrameShaderBlockBytes);
  frame.set(FramebufferDescriptor::kFrameShaders, result.frame_shaders);
  // A variant frame uses the second thread storage and any other the first, which lets the two be
  // in use side by side.
  const uint64_t storage = result.thread_storage[result.has(frame_result_flag::variant) ? 1 : 0];
  // The block starts with three draw descriptors in a row, and each gets the same storage address
  // 0x70 bytes from its start. Nothing else in them is written here.
  for (unsigned slot = 0; slot < 3; ++slot) {
    std::memcpy(reinterpret_cast<uint8_t*>(result.frame_shaders) + slot * sizeof(gpu::DrawDescriptor) +
                    kFrameShaderThreadStorage,
                &storage, sizeof(storage));
  }
  if (mode != frame_shader_mode::tiler_blocks) return;
  // write_view_frames has already assigned a tiler block behind its frames; write_frame has not,
  // so a single frame gets one here.
  if (!result.tiler_block) {
    result.tiler_block = reserve_block(allocation, kBlockAlignment, kTilerBlockBytes);
    result.view_tiler_block = result.tiler_block;
  }
  result.small_block = reserve_block(allocation, kBlockAlignment, kModeTwoSmallBlockBytes);
  // Comes last, since it needs view_tiler_block and the small block, which it takes as the heap.
  frame_tiler_context_write(result, result.small_block);
}

}  // namespace

// Copies the size and sample pattern out of the descriptor so that tiling and rendering agree on
// them; both must be written before this call. The two structures are then linked through
// kTilerContext.
void frame_tiler_context_write(const frame_result& result, uint64_t heap) {
  auto& frame = *reinterpret_cast<FramebufferDescriptor*>(result.descriptor);
  auto& tiler = *reinterpret_cast<gpu::TilerContext*>(result.view_tiler_block);
  tiler.set(gpu::TilerContext::kHierarchyMask, kTilerHierarchy)
      .set(gpu::TilerContext::kSamplePattern, frame.get(FramebufferDescriptor::kSamplePattern))
      .set(gpu::TilerContext::kWidthMinus1, frame.get(FramebufferDescriptor::kWidthMinus1))
      .set(gpu::TilerContext::kHeightMinus1, frame.get(FramebufferDescriptor::kHeightMinus1))
      .set(gpu::TilerContext::kHeap, heap);
  frame.set(FramebufferDescriptor::kTilerContext, result.view_tiler_block);
}

void frame_state::write_frame(const job_state& device, const frame_params& params, command_allocation& allocation,
                              frame_result& result, bool variant, unsigned view, unsigned plane, int signature) const {
  // Clears what an earlier use left behind, so that this frame does not take over old storage or
  // flags.
  result = {};
  result.descriptor = reserve_block(allocation, kFrameAlignment, kFrameBytes);
  write_descriptor(device, params, allocation, result, variant, view, plane, signature);
  add_frame_shader_blocks(mode, allocation, result);
}

// Writes a frame for each view, or for each layer when there is no view mask; `results` must have
// room for all of them.
void frame_state::write_view_frames(const job_state& device, const frame_params& params, command_allocation& allocation,
                                    bool variant, const uint8_t* planes,
                                    const std::array<int8_t, kMaxViews>& signatures, frame_result* results) const {
  // Views are numbered in sequence and not by their bits: a mask of 0b1011 gives three frames with
  // views 0, 1 and 2. Without a mask the layers count, up to kMaxViews.
  const unsigned count = view_mask ? unsigned(std::popcount(view_mask & 0xff)) : std::min(params.layers, kMaxViews);
  // One reservation holds all descriptors and then all tiler blocks. With three frames the
  // descriptors start at 0, 1 and 2 times kFrameBytes and the tiler blocks at 3 times kFrameBytes,
  // so frame i can be found from the base alone.
  const uint64_t base = reserve_block(allocation, kFrameAlignment, uint64_t{count} * (kFrameBytes + kTilerBlockBytes));
  const uint64_t tiler_base = base + uint64_t{count} * kFrameBytes;
  for (unsigned i = 0; i < count; ++i) {
    frame_result& result = results[i];
    result = {};
    result.descriptor = base + uint64_t{i} * kFrameBytes;
    write_descriptor(device, params, allocation, result, variant, i, planes ? planes[i] : 0, signatures[i]);
    // Set between the two calls: the descriptor is written by now, and add_frame_shader_blocks
    // reserves a tiler block of its own if it finds none.
    result.tiler_block = result.view_tiler_block = tiler_base + uint64_t{i} * kTilerBlockBytes;
    add_frame_shader_blocks(mode, allocation, result);
  }
}

void frame_request_add(frame_shader_mode mode, command_memory_request& request) {
  request.gpu_bytes += kFrameRequestBytes + (mode == frame_shader_mode::tiler_blocks ? kModeTwoExtraBytes : 0);
  // 128 is the strictest alignment among a frame's blocks; the others need 64. The maximum keeps a
  // stricter one that the request already had.
  request.gpu_alignment = std::max<uint32_t>(request.gpu_alignment, kFrameShaderAlignment);
}

uint32_t frame_request_add_for_state(const frame_state& state, command_memory_request& request) {
  frame_request_add(state.mode, request);
  return kFrameShaderAlignment;
}

void frame_shader_request_add(command_memory_request& request) {
  request.gpu_bytes += kFrameShaderRequestBytes;
  request.gpu_alignment = std::max<uint32_t>(request.gpu_alignment, kBlockAlignment);
}

// Gives the result a tiler block and thread storage but no descriptor. frame_tiler_word_init can
// follow, as it touches the tiler block alone; frame_tiler_context_write also needs
// result.descriptor to be set.
void frame_result_alloc(command_allocation& allocation, frame_result& result) {
  result = {};
  result.tiler_block = reserve_block(allocation, kBlockAlignment, kTilerBlockBytes);
  result.view_tiler_block = result.tiler_block;
  for (uint64_t& storage : result.thread_storage)
    storage = reserve_block(allocation, kBlockAlignment, kThreadStorageBytes);
}

void frame_tiler_word_init(const frame_result& result) {
  reinterpret_cast<gpu::TilerContext*>(result.view_tiler_block)
      ->set(gpu::TilerContext::kHierarchyMask, kTilerHierarchy);
}

// The switch has no default, so a compiler can warn when a layout is added; a value outside the
// enumerators counts as linear.
writeback_layout writeback_layout_of(LayoutType type) {
  switch (type) {
    case LayoutType::Tiled: return writeback_layout::tiled;
    case LayoutType::Ofbc: return writeback_layout::compressed;
    case LayoutType::Linear: break;
  }
  return writeback_layout::linear;
}

// The entry's offset is taken over as the address with no base added. The other values are cut to
// 32 bits, so sizes and pitches must be below 4 GiB.
writeback_plane writeback_plane_of(const plane_entry& entry) {
  return {.address = entry.offset,
          .size = uint32_t(entry.size),
          .row_stride = uint32_t(entry.row_pitch),
          .slice_stride = uint32_t(entry.depth_pitch),
          .body_offset = uint32_t(entry.header_size)};
}

}  // namespace quor::vulkan

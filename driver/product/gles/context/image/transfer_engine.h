// Moving pixels between images, buffers and the application's memory: on the CPU where that can read and write the
// layout, else by drawing into a frame of the context's own.
#pragma once

#include <climits>

#include "cobj/cpu_access.h"
#include "cutils/bits.h"
#include "gles/context/image/image.h"
#include "gles/context/orientation.h"

namespace quor {

struct gles_buffer_record;

// Pixels in the application's memory, or in a pixel buffer.
struct gles_client_pixels {
  gles_buffer_record* buffer = nullptr;
  uintptr_t address = 0;  // Of the first pixel; with a buffer, its offset.
  gles_pixel_layout layout;

  explicit operator bool() const { return buffer || address; }
  uint8_t* pointer() const { return reinterpret_cast<uint8_t*>(address); }
  gles_client_pixels image(uint32_t index) const { return {buffer, address + index * layout.image_stride, layout}; }
};

// What an upload of that size reads, by the unpack state; nothing for an empty size or a null pointer without a
// buffer. Empty after raising an error.
std::optional<gles_client_pixels> gles_unpack_buffer_prepare(gles_context& ctx, gles_format format, cobj_extent size,
                                                             const void* pixels, bool is_3d);
// Where a read-back of that size goes, by the pack state. `capacity` is glReadnPixels' size. Empty after raising an
// error.
std::optional<gles_client_pixels> gles_pack_buffer_prepare(gles_context& ctx, gles_format format, cobj_extent size,
                                                           void* pixels, std::optional<GLsizei> capacity);

// An engine with its frame, or null when memory ran out.
cmem_ptr<gles_transfer_engine> gles_transfer_engine_create(gles_context& ctx);
// The context's engine, made on first use. Null when memory ran out.
gles_transfer_engine* gles_transfer_engine_get(gles_context& ctx);

// Writes the pixels into a region of the image. The application's memory is not needed afterwards.
Result gles_transfer_upload(gles_context& ctx, gles_image_plane image, const cobj_region& region,
                            const gles_client_pixels& pixels);

// A rectangle of a colour buffer that is ready to be read once `deps` allows.
struct gles_read_source {
  cobj_surface_view view;
  cdeps_tracker* deps = nullptr;
  gles_orientation orientation;  // Of the view.
};

// Writes the rectangle as GL's window has it, with its lower left pixel `skipped` pixels and rows into the destination.
Result gles_transfer_read_back(gles_context& ctx, const gles_read_source& source, const gles_client_pixels& destination,
                               cobj_extent skipped);
// The same into an image, which the GPU writes if it is `renderable`.
Result gles_transfer_copy_at(gles_context& ctx, const gles_read_source& source, gles_image_plane image,
                             cobj_extent origin, bool renderable);
// Draws the whole of an image into another of its size, through the engine's frame.
Result gles_transfer_copy_instance(gles_context& ctx, const gles_read_source& source, gles_image_plane destination);
// Copies the whole of an image into another of its format and size: through the engine where the CPU cannot address
// the pixels of either, block for block for a compressed format, else on the CPU.
Result gles_transfer_copy_views(gles_context& ctx, gles_image_holder& source, gles_image_plane destination);
// Copies the bits of blocks or pixels of one size, whatever they mean. Origins and the size count those: a
// block-compressed image is copied through its block view. BadInput for a YUV image in a layout that the CPU cannot
// address, whose bits nothing reaches.
Result gles_transfer_copy_region(gles_context& ctx, gles_image_plane source, cobj_extent source_origin,
                                 gles_image_plane destination, cobj_extent destination_origin, cobj_extent size);

// The memory of a block-compressed image seen as an image of unsigned integer pixels, one a block: GL_RGBA16UI for
// blocks of 64 bits, GL_RGBA32UI for blocks of 128 bits, with the image's extent in blocks. The view holds a reference
// of the image. Null for any other format, or when memory ran out.
RefPtr<cobj_surface> gles_block_view_surface(cctx_context& device, cobj_surface_instance& image);

// How a paletted format lays out a level: a palette of 16 or 256 entries of the format's pixel size, then an index of
// 4 or 8 bits for each texel, row by row.
class gles_palette_layout {
 public:
  explicit gles_palette_layout(gles_format format)
      : index_bits_(format.has(FormatFlag::WideIndices) ? CHAR_BIT : CHAR_BIT / 2),
        entry_size_(cobj_format_get_plane_bytes(format.word, 0)) {}

  size_t entry_size() const { return entry_size_; }
  size_t palette_size() const { return entry_size_ << index_bits_; }
  size_t indices_size(cobj_extent size) const {
    return div_round_up(size_t{size.width} * size.height * index_bits_, size_t{CHAR_BIT});
  }
  unsigned index_bits() const { return index_bits_; }

 private:
  unsigned index_bits_;
  size_t entry_size_;
};

// The palette and the indices of every level of a paletted image, copied once from the application and shared by the
// uploads of its levels; the last of them to finish lets go of it.
struct gles_paletted_block {
  explicit gles_paletted_block(cmem_heap& heap) : data(heap) {}

  RefCount references;
  cmem_array<uint8_t> data;  // The palette, then the indices of each level in turn.
};
// Frees a block whose last reference has gone.
void gles_paletted_block_free(gles_paletted_block* block);
// Drops one reference; the last frees the block. Null is ignored.
void gles_paletted_block_release(gles_paletted_block* block);
inline void ref_retain(gles_paletted_block* block) { block->references.retain(); }
inline void ref_release(gles_paletted_block* block) { gles_paletted_block_release(block); }
// A block with a copy of `size` bytes of `data`. Null when memory ran out.
RefPtr<gles_paletted_block> gles_paletted_block_create(gles_context& ctx, const uint8_t* data, size_t size);

// Fills the whole of an image of a paletted format from the block's palette and the indices of its texels that start
// `indices_offset` bytes into the block, on a utility worker once the image's earlier uses are done. The upload holds
// a reference of the block until then.
Result gles_palette_upload(gles_context& ctx, gles_image_holder& image, const RefPtr<gles_paletted_block>& block,
                           size_t indices_offset);

// Whether the CPU can address the pixels of the layout as bits, whatever they mean.
inline bool gles_layout_is_addressable(cobj_pixel_format word) {
  return !word.is_ofbc() && word.layout() != gpu::LayoutKind::FixedRate;
}

// Whether anything reaches the stored bits of the pixels. Neither the CPU nor the GPU does for a YUV image in a layout
// that the CPU cannot address: the GPU reads and writes that one only through the values that it converts the bits to
// and from.
inline bool gles_bits_are_in_reach(cobj_pixel_format word) {
  return !cobj_format_is_yuv(word) || gles_layout_is_addressable(word);
}

// Whether the CPU can address the pixels as values: a layout that it addresses, and no YUV.
inline bool gles_format_is_plain(cobj_pixel_format word) {
  return !cobj_format_is_yuv(word) && gles_layout_is_addressable(word);
}

}  // namespace quor

// Where the pixels of a transfer lie in the application's memory.
#include <climits>

#include "gles/context/format/format.h"

namespace quor {
namespace {

constexpr uint64_t kMaxTransferBytes = UINT32_MAX;
constexpr uint64_t kMaxRowStride = INT32_MAX / CHAR_BIT;

uint64_t element_bytes(cobj_pixel_format word) { return cobj_format_get_plane_bytes(word, 0); }

gles_pixel_layout compressed_layout(gles_format format, cobj_extent size) {
  cobj_extent blocks = cobj_extent_div_block_round_up(size, format.row().block);
  gles_pixel_layout layout{.word = gles_format_surface_word(format, gpu::LayoutKind::Linear)};
  layout.pixel_size = element_bytes(layout.word);
  layout.row_stride = layout.pixel_size * blocks.width;
  layout.image_stride = layout.row_stride * blocks.height;
  layout.length = layout.image_stride * blocks.depth;
  return layout;
}

// The bytes from one image of the application's pixels to the next, by the row stride: the pixel-store state's image
// height in rows, or the transfer's height when that is 0. Only unpacking sets an image height.
uint64_t gles_unpack_image_size(const gles_pixel_layout& layout, cobj_extent size,
                                const gles_pixel_store_state& store) {
  return layout.row_stride * (store.image_height ? store.image_height : size.height);
}

}  // namespace

Result gles_pixel_layout_compute(gles_pixel_layout& layout, gles_format format, cobj_extent size,
                                 const gles_pixel_store_state& store) {
  if (format.has(FormatFlag::Compressed)) {
    layout = compressed_layout(format, size);
    return layout.length <= kMaxTransferBytes ? Result::Ok : Result::BadInput;
  }
  // The strides are bounded before they are multiplied, so nothing overflows 64 bits.
  layout = {.word = gles_format_readback_word(format)};
  layout.pixel_size = element_bytes(layout.word);
  layout.row_stride =
      align_up<uint64_t>(layout.pixel_size * (store.row_length ? store.row_length : size.width), store.alignment);
  if (layout.row_stride > kMaxRowStride) return Result::BadInput;
  layout.image_stride = gles_unpack_image_size(layout, size, store);
  if (layout.image_stride > kMaxTransferBytes) return Result::BadInput;

  layout.first_pixel = store.skip_pixels * layout.pixel_size + store.skip_rows * layout.row_stride +
                       store.skip_images * layout.image_stride;
  if (size.width && size.height && size.depth) {
    layout.length =
        size.width * layout.pixel_size + (size.height - 1) * layout.row_stride + (size.depth - 1) * layout.image_stride;
  }
  return layout.end() <= kMaxTransferBytes ? Result::Ok : Result::BadInput;
}

uint64_t gles_compressed_image_size(gles_format format, cobj_extent size) {
  return compressed_layout(format, size).length;
}

unsigned gles_format_type_size(gles_format format) {
  switch (format.row().type) {
    case GL_NONE:
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return sizeof(GLubyte);
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5: return sizeof(GLushort);
    default: return sizeof(GLuint);
  }
}

}  // namespace quor

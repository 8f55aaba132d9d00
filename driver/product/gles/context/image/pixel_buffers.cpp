// Where the pixels of an upload come from, and where those of a read-back go.
#include "gles/context/buffer/buffer.h"
#include "gles/context/image/transfer_engine.h"
#include "gles/context/state/state.h"

namespace quor {
namespace {

using Pixels = std::optional<gles_client_pixels>;

// The messages that differ between an upload and a read-back; the check itself is the same for
// both.
struct Refusals {
  Message too_small;
  Message misaligned;
};

// Where pixels of that size lie by the pixel-store state, and whether a buffer holds them at a suitable offset.
Pixels gles_pack_buffer_check(gles_context& ctx, gles_buffer_record* buffer, const void* pointer, gles_format format,
                              cobj_extent size, const gles_pixel_store_state& store, Refusals refusals) {
  auto refuse = [&](Message message) { return gles_refuse<Pixels>(ctx, GL_INVALID_OPERATION, message); };
  if (buffer) gles_buffer_sync(*buffer);
  if (buffer && buffer->is_mapped_exclusively()) return refuse(Message::BufferMapped);
  // Nothing to transfer is no error: the result holds a value, with neither buffer nor address. A
  // mapped buffer has been refused by then, even for an empty size.
  if (size.width == 0 || size.height == 0 || size.depth == 0 || (!buffer && !pointer)) return gles_client_pixels{};

  gles_client_pixels pixels{.buffer = buffer};
  bool addressable = !failed(gles_pixel_layout_compute(pixels.layout, format, size, store));
  auto address = reinterpret_cast<uintptr_t>(pointer);
  // With a buffer bound, the pointer is an offset into it. Comparing it with the size first keeps
  // the subtraction from wrapping: at offset 40 of 100 bytes, a layout ending at 61 is refused and
  // one ending at 60 passes.
  if (buffer && (!addressable || address > buffer->size || pixels.layout.end() > buffer->size - address))
    return refuse(refusals.too_small);
  if (buffer && address % gles_format_type_size(format) != 0) return refuse(refusals.misaligned);
  if (!addressable) return gles_refuse<Pixels>(ctx, GL_OUT_OF_MEMORY, Message::StorageTooLarge);
  // The bounds above count from the caller's pointer; only the address handed on includes the
  // skipped pixels.
  pixels.address = address + pixels.layout.first_pixel;
  return pixels;
}

}  // namespace

Pixels gles_unpack_buffer_prepare(gles_context& ctx, gles_format format, cobj_extent size, const void* pixels,
                                  bool is_3d) {
  gles_pixel_store_state store = ctx.state->unpack;
  // Two-dimensional uploads ignore these two parameters, so they are cleared, in the copy and not
  // in the context's state.
  if (!is_3d) store.image_height = store.skip_images = 0;
  return gles_pack_buffer_check(ctx, ctx.buffers->pixel_unpack.get(), pixels, format, size, store,
                                {Message::InputTooSmall, Message::MisalignedInput});
}

Pixels gles_pack_buffer_prepare(gles_context& ctx, gles_format format, cobj_extent size, void* pixels,
                                std::optional<GLsizei> capacity) {
  Pixels located = gles_pack_buffer_check(ctx, ctx.buffers->pixel_pack.get(), pixels, format, size, ctx.state->pack,
                                          {Message::OutputTooSmall, Message::MisalignedOutput});
  // Signed and unsigned are compared by value, so a negative capacity refuses instead of passing
  // as a huge one.
  if (located && capacity && std::cmp_greater(located->layout.end(), *capacity)) {
    return gles_refuse<Pixels>(ctx, GL_INVALID_OPERATION, Message::OutputTooSmall);
  }
  return located;
}

}  // namespace quor

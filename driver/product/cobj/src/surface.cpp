/*
 * Creates surfaces and swaps the storage behind them. A surface refers to its current instance, an
 * image or a buffer, which is allocated here, wrapped around the caller's memory or passed in
 * ready made. New storage is finished before it is handed to the surface, so a failed allocation
 * leaves the current instance alone. Surfaces that allocate their own storage also record in
 * make_storage how to make the like again, and cobj_surface_replace_storage calls that under the
 * surface's lock with a new generation.
 */
#include "cobj/surface.h"

#include <algorithm>

#include "cobj/cpu_access.h"
#include "cobj/src/module.h"

namespace quor {
namespace {

using ImagePtr = RefPtr<cobj_surface_instance>;
using BufferPtr = RefPtr<cobj_buffer_instance>;

ImagePtr new_image(cctx_context& context, cobj_extent extent, cobj_pixel_format format, Flags<SurfaceUsage> usage) {
  // A format with more planes than the parts array can hold is refused before anything is
  // allocated.
  if (cobj_format_get_plane_count(format) > kMaxImageParts) return nullptr;
  auto image = ImagePtr::adopt(cmem_pool_new<cobj_surface_instance>(context.cobj->image_pool, context));
  if (!image) return nullptr;
  image->extent = extent;
  image->format = format;
  image->usage = usage;
  return image;
}

// Places the parts one after the other. False for an image whose strides the GPU cannot hold.
bool lay_out(cobj_surface_instance& image) {
  uint64_t total = 0;
  for (unsigned index = 0; index < image.part_count(); ++index) {
    cobj_layout layout = cobj_layout_compute(image.format, image.usage, index);
    cobj_strides strides;
    cobj_layout_compute_strides(layout, image.extent, AlignmentChoice::Preferred, strides);
    if (std::max(strides.row_stride, strides.slice_stride) > INT32_MAX) return false;
    image.base_alignment_log2 = std::max(image.base_alignment_log2, layout.alignment.preferred.base_log2);
    // If the first part takes 5000 bytes and the second needs a base_log2 of 6, the second starts
    // at 5056. Such offsets give aligned addresses only because the base alignment is the largest
    // that a part asks for.
    uint64_t offset = align_up(total, uint64_t{1} << layout.alignment.preferred.base_log2);
    image.parts[index] = {{}, 0, int32_t(strides.row_stride), int32_t(strides.slice_stride), offset};
    total = offset + strides.size;
  }
  // Each part's size is that of the whole allocation, so it has to wait for the final total.
  // make_image allocates by it, and describe_ofbc measures its reach with it.
  for (cobj_part& part : std::span(image.parts).first(image.part_count())) part.size = total;
  // An image of a page or more is aligned to a page even if its parts ask for less. A smaller one
  // is raised to that only if its usage says so.
  if (total >= kPageSize || image.usage.has(SurfaceUsage::PageAligned)) {
    image.base_alignment_log2 = std::max<uint8_t>(image.base_alignment_log2, kPageSizeLog2);
  }
  return true;
}

Result clear_headers(cobj_surface_instance& image) {
  if (image.is_protected()) return Result::Ok;
  for (unsigned index = 0; index < image.part_count(); ++index) {
    std::optional<uint8_t> fill = cobj_format_part_needs_clear(image.format, index);
    if (!fill) continue;
    // A body follows every header.
    const cobj_part& part = image.parts[index];
    cobj_mapping mapping;
    // The length runs up to the next part and so includes the padding between them: with offsets 0
    // and 5056, 5056 bytes are filled.
    TRY(cobj_mapping_map(mapping, part.memory, part.offset, image.parts[index + 1].offset - part.offset));
    cobj_mapping_fill(mapping, *fill);
  }
  return Result::Ok;
}

Result make_image(cmem_gpu_heap& heap, cobj_extent extent, cobj_pixel_format format, Flags<SurfaceUsage> usage,
                  int32_t generation, RefPtr<cobj_instance>& instance) {
  ImagePtr image = new_image(*heap.context, extent, format, usage);
  if (!image || !lay_out(*image)) return Result::OutOfMemory;
  image->heap = &heap;
  image->generation = generation;
  cmem_gpu_handle memory;
  TRY(cobj_gpu_alloc(heap, memory, image->parts[0].size, image->base_alignment_log2, MemChannel::Texture));
  // All parts share one block. The first entry gets the handle even if the image has no parts, so
  // the block is recorded in the image before clear_headers can fail.
  for (cobj_part& part : std::span(image->parts).first(std::max(image->part_count(), 1u))) part.memory = memory;
  TRY(clear_headers(*image));
  instance = RefPtr<cobj_instance>::adopt(image.leak());
  return Result::Ok;
}

Result make_buffer(cmem_gpu_heap& heap, uint64_t size, unsigned alignment_log2, int32_t generation,
                   RefPtr<cobj_instance>& instance) {
  auto buffer = BufferPtr::adopt(cmem_new<cobj_buffer_instance>(heap.context->cobj->heap, *heap.context));
  if (!buffer) return Result::OutOfMemory;
  buffer->heap = &heap;
  buffer->generation = generation;
  // This keeps the size that was asked for. For 0 it stays 0, although cobj_gpu_alloc takes a
  // block of at least one byte.
  buffer->size = size;
  TRY(cobj_gpu_alloc(heap, buffer->memory, size, alignment_log2, MemChannel::Buffer));
  instance = RefPtr<cobj_instance>::adopt(buffer.leak());
  return Result::Ok;
}

Result replace_image(const cobj_surface& surface, int32_t generation, RefPtr<cobj_instance>& instance) {
  // The cast relies on the current instance being an image. Only cobj_surface_create installs this
  // function, and cobj_surface_restore_storage must not be given a buffer for such a surface.
  auto& old = static_cast<const cobj_surface_instance&>(*surface.current);
  return make_image(*old.heap, old.extent, old.format, old.usage, generation, instance);
}

Result replace_buffer(const cobj_surface& surface, int32_t generation, RefPtr<cobj_instance>& instance) {
  auto& old = static_cast<const cobj_buffer_instance&>(*surface.current);
  // The alignment comes from the surface, where cobj_surface_create_buffer stored it; the other
  // values come from the old instance.
  return make_buffer(*old.heap, old.size, surface.alignment_log2, generation, instance);
}

RefPtr<cobj_surface> new_surface(cctx_context& context) {
  auto surface = RefPtr<cobj_surface>::adopt(cmem_pool_new<cobj_surface>(context.cobj->surface_pool, context));
  if (surface) surface->is_pooled = true;
  return surface;
}

bool is_imported(const cmem_gpu_handle& memory) { return cmem_gpu_get_region_address(memory).has_value(); }

// Neither instance may be null. Clearing the old mark before setting the new one keeps the mark
// right even if both are the same instance. Afterwards the caller's pointer holds the replaced
// instance.
void make_current(cobj_surface& surface, RefPtr<cobj_instance>& instance) {
  surface.current->is_current = false;
  instance->is_current = true;
  std::swap(surface.current, instance);
}

}  // namespace

void ref_release(cobj_surface* surface) {
  if (!surface->references.release()) return;
  // Memory must go back to where it came from: new_surface marks what it takes from the pool, and
  // other surfaces were allocated singly.
  if (surface->is_pooled)
    cmem_pool_delete(surface);
  else
    cmem_delete(surface);
}

RefPtr<cobj_surface> cobj_surface_create(cctx_context& context, Flags<MemFlag> memory_flags, cobj_extent extent,
                                         cobj_pixel_format format, Flags<SurfaceUsage> usage) {
  RefPtr<cobj_surface> surface = new_surface(context);
  cmem_gpu_heap* heap = cobj_gpu_heap_for_flags(context, memory_flags);
  if (!surface || !heap || failed(make_image(*heap, extent, format, usage, surface->generation, surface->current)))
    return nullptr;
  surface->memory_flags = memory_flags;
  surface->make_storage = replace_image;
  return surface;
}

RefPtr<cobj_surface> cobj_surface_create_buffer(cctx_context& context, Flags<MemFlag> memory_flags, uint64_t size,
                                                unsigned alignment_log2) {
  RefPtr<cobj_surface> surface = new_surface(context);
  cmem_gpu_heap* heap = cobj_gpu_heap_for_flags(context, memory_flags);
  if (!surface || !heap || failed(make_buffer(*heap, size, alignment_log2, surface->generation, surface->current)))
    return nullptr;
  surface->memory_flags = memory_flags;
  surface->alignment_log2 = alignment_log2;
  surface->make_storage = replace_buffer;
  return surface;
}

RefPtr<cobj_surface> cobj_surface_create_external(cctx_context& context, cobj_extent extent, cobj_pixel_format format,
                                                  Flags<SurfaceUsage> usage, bool contents_defined,
                                                  std::span<const cobj_part> parts, const cobj_part* crc,
                                                  cobj_image_release release, void* release_data) {
  RefPtr<cobj_surface> surface = new_surface(context);
  ImagePtr image = new_image(context, extent, format, usage);
  // Surplus parts are ignored, but too few make the call fail. The release callback has not been
  // stored by then, so on a null result the caller still has to deal with its memory.
  if (!surface || !image || parts.size() < image->part_count()) return nullptr;
  std::ranges::copy(parts.first(image->part_count()), image->parts.begin());
  if (crc) {
    image->crc = *crc;
    image->content_state = ContentState::Written;
  }
  image->is_external = true;
  image->release = release;
  image->release_data = release_data;
  // Generation 0 marks contents that are defined from the start. cobj_surface_replace_storage
  // never hands out 0, so the two cannot be confused.
  image->generation = contents_defined ? 0 : surface->generation;
  image->defined_channels = contents_defined ? kAllChannels : 0;
  // Memory counts as imported if it has a region address. The checksum part is counted along with
  // the image's parts.
  image->import_count =
      std::ranges::count_if(image->parts, is_imported, &cobj_part::memory) + is_imported(image->crc.memory);
  surface->current = RefPtr<cobj_instance>::adopt(image.leak());
  return surface;
}

RefPtr<cobj_surface> cobj_surface_create_wrapped(cctx_context& context, bool contents_defined,
                                                 const cmem_gpu_handle& memory, uint64_t size,
                                                 cobj_buffer_release release, void* release_data) {
  RefPtr<cobj_surface> surface = new_surface(context);
  auto* buffer = surface ? cmem_new<cobj_buffer_instance>(context.cobj->heap, context) : nullptr;
  // As with external images, a null result comes before the release callback is stored.
  if (!buffer) return nullptr;
  buffer->memory = memory;
  buffer->size = size;
  buffer->is_external = true;
  buffer->release = release;
  buffer->release_data = release_data;
  buffer->generation = contents_defined ? 0 : surface->generation;
  buffer->import_count = is_imported(memory);
  surface->current = RefPtr<cobj_instance>::adopt(buffer);
  return surface;
}

RefPtr<cobj_surface> cobj_surface_create_from_instance(cctx_context& context, cobj_instance& instance) {
  RefPtr<cobj_surface> surface = new_surface(context);
  if (surface) surface->current = RefPtr(&instance);
  return surface;
}

// The switch is written without taking the lock, so call this before another thread can reach the
// surface.
void cobj_surface_enable_locking(cobj_surface& surface) { surface.locking = true; }

RefPtr<cobj_instance> cobj_surface_get_instance(const cobj_surface& surface) {
  auto lock = surface.lock();
  // The reference is copied while the lock is held, so a replacement that follows cannot free the
  // instance under the caller.
  return surface.current;
}

Result cobj_surface_replace_storage(cobj_surface& surface, RefPtr<cobj_instance>* fresh) {
  // The old instance goes after the lock does.
  RefPtr<cobj_instance> instance;
  auto lock = surface.lock();
  if (!surface.make_storage) return Result::BadInput;
  // The addition is unsigned so that it can wrap. A generation of -1 becomes 0 and is then raised
  // to 1, which keeps 0 free. The number is used up even if make_storage fails.
  surface.generation = std::max(static_cast<uint32_t>(surface.generation) + 1, 1u);
  TRY(surface.make_storage(surface, surface.generation, instance));
  // The caller's copy is taken before make_current, which swaps the old instance into this
  // variable. On failure fresh is left untouched.
  if (fresh) *fresh = instance;
  make_current(surface, instance);
  return Result::Ok;
}

// The replaced instance ends up in the parameter, which outlives the lock, so it too is released
// after unlocking. The surface's generation is not set back. previous must not be null.
void cobj_surface_restore_storage(cobj_surface& surface, RefPtr<cobj_instance> previous) {
  auto lock = surface.lock();
  make_current(surface, previous);
}

// The image pointer is used without a test, so the surface must have an image as its current
// instance.
cobj_extent cobj_surface_get_extent(const cobj_surface& surface) { return cobj_surface_get_image(surface)->extent; }
cobj_pixel_format cobj_surface_get_format(const cobj_surface& surface) {
  return cobj_surface_get_image(surface)->format;
}

bool cobj_surface_set_flag(cobj_surface& surface) {
  auto lock = surface.lock();
  // The result is true only for the call that turns the flag on; later calls get false.
  return !std::exchange(surface.flag, true);
}

bool cobj_surface_get_flag(const cobj_surface& surface) {
  auto lock = surface.lock();
  return surface.flag;
}

}  // namespace quor

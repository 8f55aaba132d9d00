// Making colour buffers: laying their planes out in new or imported memory.
#include <cstring>

#include "cdbg/cdbg.h"
#include "egl/src/display.h"
#include "egl/src/fourcc.h"
#include "egl/src/frame_saving.h"

namespace quor {
namespace {

using Plane = egl_color_buffer::Plane;

// Both the plane layout and the surface built over the planes use this value. They must agree, or
// the surface would expect other sizes and strides than those laid out here.
constexpr Flags<SurfaceUsage> kUsage = SurfaceUsage::Texture | SurfaceUsage::RenderTarget;
constexpr uint64_t kOfbcAlignment = 1024, kOfbcTiledAlignment = 4096;

// Protected memory gets no CPU access, which is why such buffers are never cleared by zero_fill.
Flags<MemFlag> memory_flags(const egl_color_buffer& buffer) {
  return MemFlag::GpuReadWrite | MemFlag::CoherentLocal |
         (buffer.is_protected ? MemFlag::Protected : MemFlag::CpuReadWrite);
}

// The result is the stricter of the layout's own alignment and the one for compressed formats.
// Both are powers of two, so the larger also satisfies the smaller.
uint64_t part_alignment(cobj_pixel_format format, const cobj_alignment& alignment) {
  uint64_t ofbc = format.get(cobj_pixel_format::kOfbcTiledHeaders) ? kOfbcTiledAlignment : kOfbcAlignment;
  return std::max(uint64_t{1} << alignment.base_log2, format.is_ofbc() ? ofbc : 1);
}

struct PlaneShape {
  uint64_t alignment;
  uint64_t used_size;  // Without the padding that the GPU may touch, but holds no pixels.
};

// Fills in all but the plane's memory and offset. `line_stride` is 0 for any; empty when the GPU cannot use it.
std::optional<PlaneShape> shape_plane(egl_color_buffer& buffer, unsigned index, EGLint line_stride,
                                      AlignmentChoice choice) {
  cobj_layout layout = cobj_layout_compute(buffer.format, kUsage, index);
  uint64_t rows = div_round_up(buffer.height, layout.tile.height);
  // Widths are rounded up to whole tiles. With 16x16 tiles of 8192 bits, a width of 100 takes 7
  // tiles, or 7168 bytes, and a height of 50 takes 4 rows.
  uint64_t row_bytes = div_round_up(uint64_t{div_round_up(buffer.width, layout.tile.width)} * layout.tile_bits, 8);
  cobj_strides strides{.row_stride = line_stride};
  Flags<StrideChange> raised = cobj_layout_compute_strides(layout, {buffer.width, buffer.height, 1}, choice, strides);
  // A raised stride means that the GPU cannot use the one the caller gave, and imported pixels
  // cannot be moved to fit another. With a single row the stride is never stepped over, so any
  // value will do.
  if (line_stride != 0 && rows > 1 && raised.has(StrideChange::Row)) return std::nullopt;

  Plane& plane = buffer.plane_storage[index];
  plane.part.size = strides.size;
  plane.part.row_stride = strides.row_stride;
  plane.line_stride = std::max<uint64_t>({row_bytes, uint64_t(strides.row_stride), uint64_t(line_stride)});
  const cobj_alignment& alignment =
      choice == AlignmentChoice::Required ? layout.alignment.required : layout.alignment.preferred;
  // The last row counts only its pixels and not a full stride: 4 rows with a stride of 8192 and
  // 7168 bytes of pixels each use 3 * 8192 + 7168 = 31744 bytes.
  return PlaneShape{part_alignment(buffer.format, alignment), (rows - 1) * plane.line_stride + row_bytes};
}

Result zero_fill(const cmem_gpu_handle& memory) {
  cmem_mapping mapping;
  TRY(cmem_gpu_map(memory, mapping));
  std::memset(mapping.data, 0, mapping.size);
  // The zeros are written by the CPU, so they must be synchronised before the GPU reads the
  // memory.
  cmem_mapping_sync_to_gpu(mapping);
  return Result::Ok;
}

// The planes follow each other in one allocation.
Result eglp_color_buffer_alloc_planes(egl_color_buffer& buffer, bool dedicated) {
  uint64_t size = 0, alignment = 1;
  for (unsigned index = 0; Plane & plane : buffer.planes()) {
    // A stride of 0 lets the layout choose, so shape_plane cannot come back empty and the result
    // is used without a test.
    uint64_t plane_alignment = shape_plane(buffer, index++, 0, AlignmentChoice::Preferred)->alignment;
    // If the first plane ends at 5000 and the next needs an alignment of 1024, that one starts at
    // 5120. The offsets hold only relative to the start of the allocation, so the largest
    // alignment is kept for the allocation itself.
    plane.part.offset = align_up(size, plane_alignment);
    size = plane.part.offset + plane.part.size;
    alignment = std::max(alignment, plane_alignment);
  }

  // Compressed buffers start from zeros, and so do all others while frames are being saved.
  // Protected ones are left out because the CPU cannot write to them.
  bool zeroed = !buffer.is_protected && (buffer.format.is_ofbc() || eglp_frame_saving_enabled());
  cmem_gpu_handle memory;
  // Memory that must be cleared comes from the heap even if a dedicated allocation was asked for,
  // as the dedicated kind is made to grow on faults.
  if (dedicated && !zeroed) {
    auto& own = buffer.kernel_memory[0] = cmem_make<KernelMemory>(cmem_default_heap(buffer.device));
    TRY(own ? own->allocate(buffer.device, memory_flags(buffer) | MemFlag::GrowOnFault, size) : Result::OutOfMemory);
    memory = own->handle();
  } else {
    cmem_gpu_heap* heap = cobj_gpu_heap_for_flags(buffer.device, memory_flags(buffer));
    TRY(heap ? cmem_gpu_alloc(*heap, buffer.heap_memory, size, floor_log2(alignment)) : Result::OutOfMemory);
    memory = buffer.heap_memory;
  }
  for (Plane& plane : buffer.planes()) plane.part.memory = memory;
  return zeroed ? zero_fill(memory) : Result::Ok;
}

using PlaneFds = std::array<int, kMaxImageParts>;

Result eglp_color_buffer_wrap_planes(egl_color_buffer& buffer, const egl_plane_descriptor& source, PlaneFds& fds) {
  for (unsigned index = 0; index < buffer.planes().size(); ++index) {
    if (source.kinds[index] != BufferMemory::DmaBuf) return Result::BadInput;
    // The cast to unsigned relies on egl_color_buffer_wrap_external_planar having refused negative
    // offsets.
    uint64_t offset = buffer.plane_storage[index].part.offset = source.offsets[index];
    fds[index] = source.fds[index];
    std::optional<PlaneShape> shape = shape_plane(buffer, index, source.line_strides[index], AlignmentChoice::Required);
    // The end is measured by the used size, so a buffer that stops right after its last pixel is
    // accepted although the padding would reach beyond it.
    if (!shape || offset % shape->alignment != 0 || offset + shape->used_size > dma_buf_size(fds[index]))
      return Result::BadInput;
  }
  return Result::Ok;
}

// Each plane of the source holds a header and then its bodies.
Result eglp_color_buffer_wrap_ofb(egl_color_buffer& buffer, const egl_plane_descriptor& source, PlaneFds& fds) {
  // Counts the source planes consumed so far. It moves on only at a header, so the bodies that
  // follow keep using the descriptor of their header. The first part must therefore be a header.
  unsigned next_source = 0;
  uint64_t end = 0;
  for (unsigned index = 0; index < buffer.planes().size(); ++index) {
    if (cobj_format_part_is_header(buffer.format, index)) {
      if (source.kinds[next_source] != BufferMemory::DmaBuf) return Result::BadInput;
      end = source.offsets[next_source++];
    }
    fds[index] = source.fds[next_source - 1];
    cobj_part& part = buffer.plane_storage[index].part;
    // The source's line strides are not consulted here: a stride of 0 makes the layout decide for
    // compressed parts.
    PlaneShape shape = *shape_plane(buffer, index, 0, AlignmentChoice::Required);
    // A header starts at the source's offset and a body where the part before it ended, each
    // rounded up to its alignment.
    part.offset = align_up(end, shape.alignment);
    end = part.offset + part.size;
    if (part.offset + shape.used_size > dma_buf_size(fds[index])) return Result::BadInput;
    // Parts in the same descriptor must not overlap. The ranges are half open, so one part may
    // start exactly where another ends. Descriptors are compared by number alone.
    for (unsigned earlier = 0; earlier < index; ++earlier) {
      const cobj_part& other = buffer.plane_storage[earlier].part;
      if (fds[earlier] == fds[index] && other.offset < end && part.offset < other.offset + other.size)
        return Result::BadInput;
    }
  }
  return Result::Ok;
}

// Each distinct descriptor is imported once.
Result import_planes(egl_color_buffer& buffer, const egl_plane_descriptor& source) {
  PlaneFds fds;
  // The chosen function fills in offsets, sizes and one descriptor for each plane, all of which
  // the loop below needs.
  TRY((buffer.format.is_ofbc() ? eglp_color_buffer_wrap_ofb : eglp_color_buffer_wrap_planes)(buffer, source, fds));
  std::span<Plane> planes = buffer.planes();
  for (size_t first = 0; first < planes.size(); ++first) {
    // A plane that already has memory was served by the import for an earlier plane with the same
    // descriptor. Descriptors 5, 5 and 7 lead to two imports, kept in slots 0 and 2.
    if (planes[first].part.memory) continue;
    // The import must cover the furthest end of all planes in this descriptor, here with their
    // padding.
    uint64_t reach = 0;
    for (size_t i = first; i < planes.size(); ++i) {
      if (fds[i] == fds[first]) reach = std::max(reach, planes[i].part.offset + planes[i].part.size);
    }
    auto& memory = buffer.kernel_memory[first] = cmem_make<KernelMemory>(cmem_default_heap(buffer.device));
    TRY(memory ? memory->import(buffer.device, fds[first], memory_flags(buffer), reach) : Result::OutOfMemory);
    for (size_t i = first; i < planes.size(); ++i) {
      if (fds[i] == fds[first]) planes[i].part.memory = memory->handle();
    }
  }
  buffer.dma_buf_fd = fds[0];
  return Result::Ok;
}

// Tiles get narrower with 8 and 16 samples, so there are more signatures.
Result allocate_crc_buffer(egl_color_buffer& buffer, EGLint samples) {
  constexpr EGLint kSamplesOfFullTile = 4;
  // Other sample counts get no signature buffer, which is not an error: the surface is then made
  // without one.
  if (!is_one_of(samples, 0, 4, 8, 16)) return Result::Ok;
  cobj_strides strides =
      cobj_crc_buffer_layout({buffer.width * std::max(samples / kSamplesOfFullTile, 1), buffer.height, 1});
  buffer.crc.size = strides.size;
  buffer.crc.row_stride = strides.row_stride;
  cmem_gpu_heap* heap = cobj_gpu_heap_for_flags(buffer.device, memory_flags(buffer));
  constexpr unsigned kCrcAlignmentLog2 = 6;
  return heap ? cmem_gpu_alloc(*heap, buffer.crc.memory, strides.size, kCrcAlignmentLog2) : Result::OutOfMemory;
}

// The last hold is gone, so neither the application nor the GPU uses the memory any more.
void eglp_color_buffer_destroy(egl_color_buffer* buffer) {
  // Mappings go before the memory beneath them. The callback runs after the memory is released but
  // before the object is deleted, so it can still read fields such as the private data, but not
  // the pixels.
  egl_color_buffer_unmap(buffer);
  cmem_gpu_free(buffer->heap_memory);
  cmem_gpu_free(buffer->crc.memory);
  buffer->kernel_memory = {};
  if (buffer->release_callback) buffer->release_callback(buffer);
  cmem_delete(buffer);
}

void drop_hold(egl_color_buffer* buffer) {
  if (buffer->holds.release()) eglp_color_buffer_destroy(buffer);
}

// The surface calls this when it no longer needs the memory, and it gives back the hold that
// eglp_color_buffer_make_instance took for it.
void eglp_color_buffer_instance_release(std::span<cobj_part>, cobj_part*, void* buffer) {
  drop_hold(static_cast<egl_color_buffer*>(buffer));
}

Result eglp_color_buffer_make_instance(egl_color_buffer& buffer, cobj_pixel_format format) {
  std::array<cobj_part, kMaxImageParts> parts;
  std::ranges::transform(buffer.plane_storage, parts.begin(), &Plane::part);
  RefPtr<cobj_surface> instance = cobj_surface_create_external(
      buffer.device, {buffer.width, buffer.height, 1}, format, kUsage, buffer.dma_buf_fd >= 0, parts,
      buffer.crc.memory ? &buffer.crc : nullptr, eglp_color_buffer_instance_release, &buffer);
  if (!instance) return Result::OutOfMemory;
  // The hold is taken only once the surface exists, to match the one that its release callback
  // will drop.
  buffer.holds.retain();
  cobj_surface_enable_locking(*instance);
  cobj_surface_set_flag(*instance);
  // The instance and format are replaced only here, after nothing more can fail. An earlier
  // surface loses the buffer's reference but keeps its own hold on the memory for as long as
  // others use it.
  buffer.instance = std::move(instance);
  buffer.format = format;
  return Result::Ok;
}

struct BufferRequest {
  uint64_t format;
  EGLint width, height;
  const eglp_config* config;
  EGLBoolean y_inverted, is_protected, dedicated;
  bool wants_crc;
  egl_color_buffer_callback release;
};

void eglp_color_buffer_init(egl_color_buffer& buffer, const BufferRequest& request) {
  buffer.width = request.width;
  buffer.height = request.height;
  buffer.format = cobj_pixel_format::from_bits(request.format);
  buffer.is_protected = request.is_protected;
  // The crop starts as the whole buffer, so a window system that never sets one presents
  // everything.
  buffer.crop = {0, 0, request.width, request.height};
  buffer.y_inversion = request.y_inverted;
  cdeps_tracker_init(buffer.deps, buffer.device);
  cdeps_tracker_set_state(buffer.deps, TrackerState::Tracked);
}

// `source` is null for new memory.
egl_color_buffer* eglp_color_buffer_create(eglp_display* display, const BufferRequest& request,
                                           const egl_plane_descriptor* source) {
  auto format = cobj_pixel_format::from_bits(request.format);
  // A config's sample count matters only if it has sample buffers; otherwise, or without a config,
  // the buffer counts as single-sampled.
  EGLint samples = request.config && request.config->sample_buffers ? request.config->samples : 0;
  if (!display || !cobj_format_is_valid(format) || (request.is_protected && samples != 0)) return nullptr;
  // The superblock field is tested whether or not the YUV format is compressed.
  if (cobj_format_is_yuv(format) && format.get(cobj_pixel_format::kOfbcSuperblock) != gpu::OfbcSuperblock::Size16x16)
    return nullptr;
  if (std::min(request.width, request.height) < 1 || std::max(request.width, request.height) > kMaxColorBufferSize)
    return nullptr;

  // From here on the pointer owns the buffer, so each early return releases it together with
  // whatever memory it has obtained.
  auto buffer = ColorBufferPtr::adopt(cmem_new<egl_color_buffer>(display->heap(), *display->device));
  if (!buffer) return nullptr;
  eglp_color_buffer_init(*buffer, request);

  if (failed(source ? import_planes(*buffer, *source) : eglp_color_buffer_alloc_planes(*buffer, request.dedicated)))
    return nullptr;
  if (request.wants_crc && request.config && !request.is_protected && failed(allocate_crc_buffer(*buffer, samples)))
    return nullptr;
  // The surface comes last because it takes the planes and the signature buffer as they are at
  // this moment.
  if (failed(eglp_color_buffer_make_instance(*buffer, format))) return nullptr;
  // Set only after everything has succeeded, so a failed creation never calls back and the caller
  // still has to clean up its own resources.
  buffer->release_callback = request.release;
  return buffer.leak();
}

}  // namespace

egl_color_buffer* egl_color_buffer_new(eglp_display* display, uint64_t format, EGLint width, EGLint height,
                                       const eglp_config* config, EGLBoolean y_inverted, EGLBoolean is_protected,
                                       EGLBoolean dedicated, egl_color_buffer_callback release) {
  return eglp_color_buffer_create(
      display, {format, width, height, config, y_inverted, is_protected, dedicated, true, release}, nullptr);
}

egl_color_buffer* egl_color_buffer_wrap_external(eglp_display* display, BufferMemory kind, const int* fd, EGLint offset,
                                                 EGLint line_stride, EGLint width, EGLint height,
                                                 const eglp_config* config, uint64_t format, EGLBoolean y_inverted,
                                                 EGLBoolean is_protected, EGLBoolean dedicated,
                                                 egl_color_buffer_callback release) {
  if (kind != BufferMemory::DmaBuf) return nullptr;
  // The remaining entries are zero, and a kind of 0 is Allocated, so the planar function stops
  // counting after this one plane.
  egl_plane_descriptor plane{{offset}, {line_stride}, {*fd}, {kind}};
  return egl_color_buffer_wrap_external_planar(display, &plane, width, height, config, format, y_inverted, is_protected,
                                               dedicated, nullptr, release);
}

egl_color_buffer* egl_color_buffer_wrap_external_planar(eglp_display* display, const egl_plane_descriptor* planes,
                                                        EGLint width, EGLint height, const eglp_config* config,
                                                        uint64_t format, EGLBoolean y_inverted, EGLBoolean is_protected,
                                                        EGLBoolean dedicated, void*,
                                                        egl_color_buffer_callback release) {
  // Counts the leading planes that can be imported and checks their numbers. A count of 0 selects
  // new memory. Too few planes for the format are noticed later, when the planes are wrapped.
  unsigned count = 0;
  for (; count < kMaxImageParts && planes->kinds[count] == BufferMemory::DmaBuf; ++count) {
    if (planes->offsets[count] < 0) {
      CDBG_ERROR(Egl, "Negative offset in egl_color_buffer_wrap_external in plane %u", count);
      return nullptr;
    }
    if (planes->line_strides[count] < 0) {
      CDBG_ERROR(Egl, "Negative line_stride in egl_color_buffer_wrap_external in plane %u", count);
      return nullptr;
    }
  }
  return eglp_color_buffer_create(
      display, {format, width, height, config, y_inverted, is_protected, dedicated, dedicated != 0, release},
      count ? planes : nullptr);
}

void egl_color_buffer_retain(egl_color_buffer* buffer) { buffer->references.retain(); }

void egl_color_buffer_release(egl_color_buffer* buffer) {
  if (!buffer || !buffer->references.release()) return;
  // The buffer and its surface keep each other alive, so the surface must be let go first for its
  // hold to be dropped. If the GPU still uses it, the memory outlives this call until
  // eglp_color_buffer_instance_release runs.
  buffer->instance.reset();
  drop_hold(buffer);
}

Result eglp_color_buffer_set_srgb(egl_color_buffer& buffer, bool srgb) {
  // A channel size of 0 means that the channel is absent, so a format without alpha still
  // qualifies, while one with 10-bit channels does not.
  bool has_bytes = std::ranges::all_of(channel_sizes(buffer.format), [](EGLint size) { return is_one_of(size, 0, 8); });
  if (cobj_format_is_yuv(buffer.format) || !has_bytes || buffer.format.get(cobj_pixel_format::kSrgb) == srgb)
    return Result::Ok;
  // The same memory gets a new surface with the other encoding, and no pixel is converted. On
  // failure the buffer keeps its former surface and format. Surfaces fetched earlier still have
  // the old encoding.
  return eglp_color_buffer_make_instance(buffer, cobj_pixel_format(buffer.format).set(cobj_pixel_format::kSrgb, srgb));
}

}  // namespace quor

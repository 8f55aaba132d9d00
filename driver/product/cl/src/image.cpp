/*
 * Creates image memory objects, answers queries about them, and checks formats, sizes and regions.
 * An image pairs a descriptor, which holds the layout the host was told, with a storage object in
 * surface_backing, which holds the layout the pixels really have: a mapped surface, a window onto
 * a buffer's storage, or a surface instance made elsewhere. The creators make the memory object
 * first, then attach descriptor, format and storage, and release the partly made object when a
 * step fails. Pitch, layout and span queries go to the storage, while qcl_image_get_info answers
 * from the descriptor. Views share the storage of their image.
 */
#include "cl/image.h"

#include <algorithm>
#include <cstring>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/info.h"
#include "cl/platform.h"
#include "cmem/heap.h"
#include "cobj/cpu_access.h"
#include "cobj/surface.h"

namespace quor {
namespace {

// Shared by the surfaces that images own and those laid over a buffer, so both are created for the
// same uses.
constexpr Flags<SurfaceUsage> kImageUsage =
    SurfaceUsage::Texture | SurfaceUsage::CpuAccess | SurfaceUsage::ShaderAccess | SurfaceUsage::RenderTarget;

// The surface of an image, mapped for the CPU for as long as it lives.
class qcl_surface_backing final : public qcl_image_storage {
 public:
  // Each step needs the one before it: the surface yields its instance, and the instance's first
  // part names the memory to map. The accessors below read image_ without a check, so they may be
  // called only after this has succeeded.
  Result init(cctx_context& device_context, cobj_extent extent, cobj_pixel_format format) {
    surface_ = cobj_surface_create(device_context, MemFlag::ReadWrite, extent, format, kImageUsage);
    if (!surface_) return Result::OutOfMemory;
    image_ = cobj_surface_get_image(*surface_);
    if (!image_) return Result::OutOfMemory;
    return cobj_mapping_map(mapping_, image_->parts[0].memory);
  }

  // The mapping covers the part's memory from its start, so the part's own offset is added to
  // reach the first pixel.
  uint8_t* cpu_address() override { return mapping_.data + image_->parts[0].offset; }
  uint64_t size() const override { return image_->parts[0].size; }
  uint64_t gpu_address() const override { return image_->parts[0].address(); }
  // Offsets count from the first pixel, as cpu_address() does, and not from the start of the
  // mapping. It belongs after CPU writes, so that the GPU sees them.
  void flush_range(uint64_t offset, uint64_t size) override {
    mapping_.written = true;
    cmem_mapping_sync_range_to_gpu(mapping_, cpu_address() + offset, size);
  }
  // The counterpart for reads: it belongs before the CPU looks at bytes the GPU has written.
  void invalidate_range(uint64_t offset, uint64_t size) override {
    cmem_mapping_sync_range_to_cpu(mapping_, cpu_address() + offset, size);
  }

  // The strides are the surface's own and may differ from the descriptor's pitches, so a copy
  // between host memory and the surface has to step each side at its own pitch.
  uint64_t row_pitch() const override { return static_cast<uint64_t>(image_->parts[0].row_stride); }
  uint64_t slice_pitch() const override { return static_cast<uint64_t>(image_->parts[0].slice_stride); }

 private:
  // Rather than a member function, since cpu_address() is not const.
  uint8_t* cpu_address() const { return mapping_.data + image_->parts[0].offset; }

  RefPtr<cobj_surface> surface_;
  RefPtr<cobj_surface_instance> image_;
  cobj_mapping mapping_;
};

// The surface holds layers of an array as its slices; a 1D array's layers are its rows.
cobj_extent extent_of(const qcl_image_descriptor& descriptor) {
  // The dimensions are narrowed to 32 bits, so they must already be in range;
  // qcl_image_fits_device is the check against the device's limits.
  const auto width = static_cast<uint32_t>(descriptor.width);
  switch (descriptor.kind) {
    case MemKind::Image2dArray:
      return {width, static_cast<uint32_t>(descriptor.height), static_cast<uint32_t>(descriptor.array_size)};
    // Ten layers of width 64 become {64, 10, 1}: one slice of ten rows.
    case MemKind::Image1dArray: return {width, static_cast<uint32_t>(descriptor.array_size), 1};
    default: return {width, static_cast<uint32_t>(descriptor.height), static_cast<uint32_t>(descriptor.depth)};
  }
}

// The pixels of an image over a buffer are the buffer's bytes from its origin, at the pitches of the image's
// descriptor. The CPU reaches them through the buffer's storage, on which it holds a reference; the GPU through a
// surface over the buffer's memory, whose one plane is described at the descriptor's pitches.
class qcl_view_backing final : public qcl_image_storage {
 public:
  // Takes a reference on the storage, which the destructor gives back. describe() must succeed
  // before the GPU address or the pitches are read, since those go through image_.
  qcl_view_backing(qcl_backing& storage, uint64_t offset, uint64_t size, const qcl_image_descriptor& descriptor)
      : storage_(storage), offset_(offset), size_(size), descriptor_(descriptor) {
    storage_.retain();
  }
  ~qcl_view_backing() override { storage_.release(); }

  // QCL_MEM_OBJECT_ALLOCATION_FAILURE when the buffer has no GPU memory of its own, QCL_INVALID_IMAGE_FORMAT_DESCRIPTOR
  // for pitches that are no whole number of pixels, QCL_OUT_OF_HOST_MEMORY.
  qcl_status describe(cctx_context& device_context, cobj_pixel_format format) {
    const cmem_gpu_handle* memory = storage_.gpu_memory();
    if (!memory || !*memory) return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
    // The wrapper spans the whole GPU allocation, of which the buffer's storage may be only a
    // part; start below then places the image inside it.
    buffer_ = cobj_surface_create_wrapped(device_context, true, *memory, cmem_gpu_get_size(*memory), nullptr, nullptr);
    RefPtr<cobj_buffer_instance> instance = buffer_ ? cobj_surface_get_buffer(*buffer_) : nullptr;
    if (!instance) return QCL_OUT_OF_HOST_MEMORY;
    // Distance from the allocation's first byte to the image's first pixel. With the allocation at
    // 0x10000, the storage at 0x10400 and offset_ 0x200, the plane starts at 0x600.
    const uint64_t start = storage_.gpu_address() - memory->address + offset_;
    cobj_part plane;
    if (failed(cobj_instance_describe_plane(*instance, plane, format, static_cast<int32_t>(descriptor_.row_pitch),
                                            static_cast<int32_t>(descriptor_.slice_pitch), start)))
      return QCL_INVALID_IMAGE_FORMAT_DESCRIPTOR;
    surface_ = cobj_surface_create_external(device_context, extent_of(descriptor_), format, kImageUsage, true,
                                            {&plane, 1}, nullptr, nullptr, nullptr);
    image_ = surface_ ? cobj_surface_get_image(*surface_) : nullptr;
    return image_ ? QCL_SUCCESS : QCL_OUT_OF_HOST_MEMORY;
  }

  uint8_t* cpu_address() override { return storage_.cpu_address() + offset_; }
  uint64_t size() const override { return size_; }
  uint64_t gpu_address() const override { return image_->parts[0].address(); }
  // The range is relative to the image and is shifted into the storage's own: with offset_ 512, a
  // flush from byte 64 becomes one from byte 576.
  void flush_range(uint64_t offset, uint64_t size) override { storage_.flush_range(offset_ + offset, size); }
  void invalidate_range(uint64_t offset, uint64_t size) override { storage_.invalidate_range(offset_ + offset, size); }
  uint64_t row_pitch() const override { return static_cast<uint64_t>(image_->parts[0].row_stride); }
  uint64_t slice_pitch() const override { return static_cast<uint64_t>(image_->parts[0].slice_stride); }

 private:
  qcl_backing& storage_;
  uint64_t offset_;
  uint64_t size_;
  // A copy, so that describe() does not depend on the caller's descriptor living on after
  // construction.
  qcl_image_descriptor descriptor_;
  RefPtr<cobj_surface> buffer_;
  RefPtr<cobj_surface> surface_;
  RefPtr<cobj_surface_instance> image_;
};

// The storage of an image over a surface instance that came from elsewhere, in whatever layout that has. The CPU does
// not reach it: the entries refuse host access to such images.
class qcl_instance_backing final : public qcl_image_storage {
 public:
  // Takes over the caller's reference. The other accessors read through the instance unchecked, so
  // it must not be null.
  explicit qcl_instance_backing(RefPtr<cobj_surface_instance> instance) : instance_(std::move(instance)) {}

  // With no CPU address there is nothing for the two range calls below to sync, which is why they
  // are empty. Code that copies through cpu_address(), such as write_pixels, must not be given
  // such an image.
  uint8_t* cpu_address() override { return nullptr; }
  uint64_t size() const override { return instance_->parts[0].size; }
  uint64_t gpu_address() const override { return instance_->parts[0].address(); }
  void flush_range(uint64_t, uint64_t) override {}
  void invalidate_range(uint64_t, uint64_t) override {}
  uint64_t row_pitch() const override { return static_cast<uint64_t>(instance_->parts[0].row_stride); }
  uint64_t slice_pitch() const override { return static_cast<uint64_t>(instance_->parts[0].slice_stride); }
  // The layout is asked of the instance, since it need not be linear; the other two storage
  // classes keep the base class's answer.
  gpu::LayoutKind layout_kind() const override { return instance_->format.layout(); }

 private:
  RefPtr<cobj_surface_instance> instance_;
};

// The cast is unchecked. It holds because the creators below put only classes derived from
// qcl_image_storage into surface_backing, and views copy that pointer. The image must already have
// its storage.
qcl_image_storage& surface_of(const qcl_mem_object& image) {
  return *static_cast<qcl_image_storage*>(image.surface_backing);
}

bool is_array(MemKind kind) { return kind == MemKind::Image2dArray || kind == MemKind::Image1dArray; }
// Image1dArray satisfies both this and is_array, so a query that depends on the two has to test
// them separately.
bool is_1d(MemKind kind) {
  return kind == MemKind::Image1d || kind == MemKind::Image1dArray || kind == MemKind::Image1dBuffer;
}

// Bytes of the image as the descriptor lays it out, or nullopt when that overflows.
std::optional<uint64_t> size_of(const qcl_image_descriptor& descriptor) {
  uint64_t size = 0;
  bool overflow = false;
  // Each kind multiplies its outermost pitch by its outermost count, so the last row or slice
  // counts with its padding. A 2D image of 10 rows at a pitch of 512 takes 5120 bytes, even if
  // only 400 bytes of each row are pixels.
  switch (descriptor.kind) {
    case MemKind::Image2d: overflow = __builtin_mul_overflow(descriptor.row_pitch, descriptor.height, &size); break;
    case MemKind::Image3d: overflow = __builtin_mul_overflow(descriptor.slice_pitch, descriptor.depth, &size); break;
    case MemKind::Image2dArray:
      overflow = __builtin_mul_overflow(descriptor.slice_pitch, descriptor.array_size, &size);
      break;
    case MemKind::Image1dArray:
      overflow = __builtin_mul_overflow(descriptor.row_pitch, descriptor.array_size, &size);
      break;
    // Image1d and Image1dBuffer are a single row.
    default: size = descriptor.row_pitch; break;
  }
  return overflow ? std::nullopt : std::optional(size);
}

// Writes pixels from host memory laid out with the descriptor's pitches.
void write_pixels(qcl_mem_object& image, const uint8_t* from) {
  qcl_image_storage& surface = surface_of(image);
  const qcl_image_descriptor& descriptor = image.image;
  const cobj_extent extent = extent_of(descriptor);
  // Only the pixels of a row are copied, never its padding: 100 pixels of 4 bytes copy 400 bytes,
  // whether the pitches on the two sides are 512 and 448 or equal.
  const uint64_t row_bytes = descriptor.width * qcl_image_element_size(image.format);
  const uint64_t host_slice = descriptor.kind == MemKind::Image1dArray ? descriptor.row_pitch : descriptor.slice_pitch;
  uint8_t* to = surface.cpu_address();
  // The loops run over the surface's extent, so a 1D array's layers are walked as rows of one
  // slice. Height and depth come straight from the descriptor for the plain kinds and must be at
  // least 1 there, or nothing is copied.
  for (uint32_t slice = 0; slice < extent.depth; ++slice)
    for (uint32_t row = 0; row < extent.height; ++row)
      std::memcpy(to + slice * surface.slice_pitch() + row * surface.row_pitch(),
                  from + slice * host_slice + row * descriptor.row_pitch, row_bytes);
  // One flush after the last row makes all the copied pixels visible to the GPU.
  surface.flush_range(0, surface.size());
}

// Value starts at zero so that an answer narrower than 64 bits leaves no stray high bytes. The
// query's status is not passed on: if nothing is written the limit reads as zero, and a nonzero
// dimension then fails to fit.
uint64_t device_limit(qcl_device& device, cl_device_info name) {
  uint64_t value = 0;
  size_t size = 0;
  qcl_device_get_info(device, name, sizeof value, &value, &size);
  return value;
}

// Drops the creator's reference on an object that will not be returned. Storage not yet attached
// to the image has to be released separately.
void destroy_partly_made(qcl_mem_object* image) { qcl_release(image); }

}  // namespace

// Defined by exclusion, so a new kind that is not an image has to be added here.
bool qcl_mem_kind_is_image(MemKind kind) { return kind != MemKind::Buffer && kind != MemKind::Pipe; }

ImageAccess qcl_image_access_of(uint64_t flags) {
  // The read-write bits are tested first and win over write-only when both are set.
  if (flags & (CL_MEM_KERNEL_READ_AND_WRITE | CL_MEM_READ_WRITE)) return ImageAccess::ReadWrite;
  if (flags & CL_MEM_WRITE_ONLY) return ImageAccess::WriteOnly;
  return ImageAccess::ReadOnly;
}

qcl_status qcl_image_check_device_format(const qcl_device& device, qcl_image_format format, MemKind kind,
                                         uint64_t flags) {
  // Without image support no format is usable, so the table is not consulted. The same status
  // covers a format missing from the table and one that the table does not allow for this kind and
  // access.
  if (!(device.capabilities & static_cast<uint32_t>(qcl_device_capability::ImageSupport)))
    return QCL_IMAGE_FORMAT_NOT_SUPPORTED;
  const qcl_image_format_row* row = qcl_image_format_find(format);
  return row && row->allows(kind, qcl_image_access_of(flags)) ? QCL_SUCCESS : QCL_IMAGE_FORMAT_NOT_SUPPORTED;
}

qcl_status qcl_supported_image_formats(const qcl_context& context, uint64_t flags, MemKind kind, uint32_t capacity,
                                       cl_image_format* formats, uint32_t& count) {
  // With one device, the union of the lists is that device's list.
  count = 0;
  const ImageAccess access = qcl_image_access_of(flags);
  // A context where no device supports images succeeds with a count of zero; that is not treated
  // as an error.
  const bool any_device = std::ranges::any_of(context.device_list(), [](const qcl_device* device) {
    return device->capabilities & static_cast<uint32_t>(qcl_device_capability::ImageSupport);
  });
  if (!any_device) return QCL_SUCCESS;
  for (const qcl_image_format_row& row : qcl_image_format_table) {
    if (!row.allows(kind, access)) continue;
    // Formats may be null to ask for the count alone. Count goes on past capacity, so the caller
    // learns the full number: with five matching rows and a capacity of 2, two are written and
    // count ends at 5.
    if (formats && count < capacity)
      formats[count] = {kChannelOrderBase + static_cast<uint32_t>(row.order),
                        kChannelTypeBase + static_cast<uint32_t>(row.type)};
    ++count;
  }
  return QCL_SUCCESS;
}

// Limits are inclusive, and only the dimensions that the kind uses are compared, so leftover
// values in the other descriptor fields do no harm.
qcl_status qcl_image_fits_device(const qcl_image_descriptor& descriptor, qcl_device& device) {
  const uint64_t width_2d = device_limit(device, CL_DEVICE_IMAGE2D_MAX_WIDTH);
  const uint64_t height_2d = device_limit(device, CL_DEVICE_IMAGE2D_MAX_HEIGHT);
  const uint64_t layers = device_limit(device, CL_DEVICE_IMAGE_MAX_ARRAY_SIZE);
  bool fits = true;
  switch (descriptor.kind) {
    case MemKind::Image2d: fits = descriptor.width <= width_2d && descriptor.height <= height_2d; break;
    case MemKind::Image3d:
      fits = descriptor.width <= device_limit(device, CL_DEVICE_IMAGE3D_MAX_WIDTH) &&
             descriptor.height <= device_limit(device, CL_DEVICE_IMAGE3D_MAX_HEIGHT) &&
             descriptor.depth <= device_limit(device, CL_DEVICE_IMAGE3D_MAX_DEPTH);
      break;
    case MemKind::Image2dArray:
      fits = descriptor.width <= width_2d && descriptor.height <= height_2d && descriptor.array_size <= layers;
      break;
    case MemKind::Image1d: fits = descriptor.width <= width_2d; break;
    case MemKind::Image1dArray: fits = descriptor.width <= width_2d && descriptor.array_size <= layers; break;
    // This limit is in pixels, not bytes, so it is compared with the width directly.
    case MemKind::Image1dBuffer:
      fits = descriptor.width <= device_limit(device, CL_DEVICE_IMAGE_MAX_BUFFER_SIZE);
      break;
    // Kinds that are not images never fit.
    default: fits = false;
  }
  return fits ? QCL_SUCCESS : QCL_INVALID_IMAGE_SIZE;
}

// Origin and region each hold three values. Coordinates that the kind does not use must be 0 in
// the origin and 1 in the region; the others must stay within the descriptor's dimensions.
qcl_status qcl_image_check_region(const qcl_mem_object& image, const size_t* origin, const size_t* region) {
  const qcl_image_descriptor& descriptor = image.image;
  // The sum is checked for overflow first, since a start near the top of size_t would otherwise
  // wrap to a small end and pass. For a width of 100, start 60 with count 40 ends at 100 and is
  // inside; count 41 is not.
  auto within = [](size_t start, size_t count, uint64_t limit) {
    size_t end = 0;
    return !__builtin_add_overflow(start, count, &end) && end <= limit;
  };
  bool inside = false;
  switch (descriptor.kind) {
    case MemKind::Image2d:
      inside = origin[2] == 0 && region[2] == 1 && within(origin[0], region[0], descriptor.width) &&
               within(origin[1], region[1], descriptor.height);
      break;
    case MemKind::Image3d:
      inside = within(origin[0], region[0], descriptor.width) && within(origin[1], region[1], descriptor.height) &&
               within(origin[2], region[2], descriptor.depth);
      break;
    case MemKind::Image2dArray:
      inside = within(origin[0], region[0], descriptor.width) && within(origin[1], region[1], descriptor.height) &&
               within(origin[2], region[2], descriptor.array_size);
      break;
    case MemKind::Image1d:
    case MemKind::Image1dBuffer:
      inside = origin[1] == 0 && origin[2] == 0 && region[1] == 1 && region[2] == 1 &&
               within(origin[0], region[0], descriptor.width);
      break;
    // The layer is the second coordinate here, whereas a 2D array has it in the third.
    case MemKind::Image1dArray:
      inside = origin[2] == 0 && region[2] == 1 && within(origin[0], region[0], descriptor.width) &&
               within(origin[1], region[1], descriptor.array_size);
      break;
    default: break;
  }
  return inside ? QCL_SUCCESS : QCL_INVALID_VALUE;
}

// The pitch the pixels are really stored at, which can differ from the one CL_IMAGE_ROW_PITCH
// reports.
uint64_t qcl_image_row_pitch(const qcl_mem_object& image) { return surface_of(image).row_pitch(); }
gpu::LayoutKind qcl_image_layout(const qcl_mem_object& image) { return surface_of(image).layout_kind(); }

// A 1D array's layers are the surface's rows.
uint64_t qcl_image_slice_pitch(const qcl_mem_object& image) {
  return image.image.kind == MemKind::Image1dArray ? surface_of(image).row_pitch() : surface_of(image).slice_pitch();
}

qcl_image_span qcl_image_span_of(const qcl_mem_object& image, const size_t* origin, const size_t* region) {
  // The result is the byte offset of the region's first pixel in the storage, the storage's two
  // pitches, and the region's size as bytes per row, rows and slices. It does no range check;
  // qcl_image_check_region does that.
  const uint64_t element = qcl_image_element_size(image.format);
  const uint64_t row_pitch = qcl_image_row_pitch(image);
  const uint64_t slice_pitch = qcl_image_slice_pitch(image);
  // A 1D array counts its layers in the second coordinate, which are slices to the host.
  const bool layers_in_y = image.image.kind == MemKind::Image1dArray;
  // A 1D array with 4-byte pixels and a row pitch of 256, origin {2, 3} and region {5, 2}, gives
  // offset 2 * 4 + 3 * 256 = 776 and a size of 20 bytes, 1 row and 2 slices.
  const uint64_t rows = layers_in_y ? 1 : region[1];
  const uint64_t slices = layers_in_y ? region[1] : region[2];
  const uint64_t y = layers_in_y ? 0 : origin[1];
  const uint64_t z = layers_in_y ? origin[1] : origin[2];
  return {origin[0] * element + y * row_pitch + z * slice_pitch,
          row_pitch,
          slice_pitch,
          {region[0] * element, rows, slices}};
}

qcl_mem_object* qcl_image_create(qcl_context& context, uint64_t flags, qcl_image_format format,
                                 const qcl_image_descriptor& descriptor, void* host_ptr, qcl_status& status) {
  // Alpha alone in bytes is a view of red over the same storage.
  if (format == qcl_image_format{ImageChannelOrder::A, ImageChannelType::UnormInt8}) {
    // The recursion goes one level deep, since the red format does not meet the condition above.
    qcl_mem_object* red = qcl_image_create(context, flags, {ImageChannelOrder::R, ImageChannelType::UnormInt8},
                                           descriptor, host_ptr, status);
    if (!red) return nullptr;
    qcl_mem_object* view = qcl_image_create_view(*red, ImageChannelOrder::A, red->flags, status);
    // The view holds its own reference on the red image, so this leaves the view as its keeper. If
    // the view could not be made, the red image goes here.
    qcl_release(red);
    return view;
  }
  const std::optional<uint64_t> size = size_of(descriptor);
  if (!size) {
    status = QCL_INVALID_IMAGE_SIZE;
    return nullptr;
  }
  qcl_mem_object* image = qcl_mem_create(context, descriptor.kind, *size, flags, host_ptr, status);
  if (!image) return nullptr;
  image->image = descriptor;
  image->format = format;
  auto* surface = cmem_new<qcl_surface_backing>(context.opencl().heap);
  const qcl_image_format_row* row = qcl_image_format_find(format);
  // A failed allocation, a format missing from the table and a surface that cannot be set up all
  // end in the same status.
  if (!surface || !row ||
      failed(surface->init(*context.device_context, extent_of(descriptor), qcl_image_pixel_format(*row)))) {
    // The surface is not attached to the image yet, so releasing the image would not reach it.
    if (surface) surface->release();
    destroy_partly_made(image);
    status = QCL_MEM_OBJECT_ALLOCATION_FAILURE;
    return nullptr;
  }
  image->surface_backing = surface;
  // The image keeps its pixels in its own surface even when the caller supplies the memory. That
  // memory is wrapped as host_view beside it, and its contents are copied in below, just as for
  // CL_MEM_COPY_HOST_PTR.
  if (flags & CL_MEM_USE_HOST_PTR) {
    image->host_view = qcl_host_ptr_backing_create(*context.device_context, host_ptr);
    if (!image->host_view) {
      destroy_partly_made(image);
      status = QCL_OUT_OF_HOST_MEMORY;
      return nullptr;
    }
  }
  // Needs the descriptor, format and storage set above, as write_pixels reads all three.
  if (flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR)) write_pixels(*image, static_cast<uint8_t*>(host_ptr));
  status = QCL_SUCCESS;
  return image;
}

qcl_mem_object* qcl_image_create_over_instance(qcl_context& context, uint64_t flags, qcl_image_format format,
                                               const qcl_image_descriptor& descriptor,
                                               RefPtr<cobj_surface_instance> instance, qcl_status& status) {
  const std::optional<uint64_t> size = size_of(descriptor);
  if (!size) {
    status = QCL_INVALID_IMAGE_SIZE;
    return nullptr;
  }
  qcl_mem_object* image = qcl_mem_create(context, descriptor.kind, *size, flags, nullptr, status);
  if (!image) return nullptr;
  image->image = descriptor;
  image->format = format;
  // The instance brings its own pixels and layout, so nothing is copied in and the descriptor only
  // describes it.
  image->surface_backing = cmem_new<qcl_instance_backing>(context.opencl().heap, std::move(instance));
  if (!image->surface_backing) {
    destroy_partly_made(image);
    status = QCL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  status = QCL_SUCCESS;
  return image;
}

qcl_mem_object* qcl_image_create_over_buffer(qcl_context& context, uint64_t flags, qcl_image_format format,
                                             const qcl_image_descriptor& descriptor, qcl_mem_object& buffer,
                                             qcl_status& status) {
  const std::optional<uint64_t> size = size_of(descriptor);
  // The descriptor's full size, padding of the last row included, has to fit in the buffer.
  if (!size || *size > buffer.size || buffer.size == 0) {
    status = QCL_INVALID_MEM_OBJECT;
    return nullptr;
  }
  // The image shares its buffer's memory group, and where the buffer's storage comes from.
  const uint64_t inherited = buffer.flags & (kMemoryGroupMask | kMemFlagExemptFromPlaneTest | kMemFlagUsesSvmPointer);
  qcl_mem_object* image = qcl_mem_create(context, descriptor.kind, *size, flags | inherited, nullptr, status);
  if (!image) return nullptr;
  image->image = descriptor;
  image->format = format;
  // The source and the reference on it are set together, before the first step that can fail, so a
  // partly made image already holds both.
  image->image_source = &buffer;
  qcl_retain(buffer);
  image->parent = &buffer;
  qcl_backing* storage = qcl_mem_get_backing(buffer);
  // The buffer's origin becomes the view's offset, so an image over a sub-buffer starts at the
  // sub-buffer's first byte within the shared storage.
  auto* view =
      storage ? cmem_new<qcl_view_backing>(context.opencl().heap, *storage, buffer.origin, *size, descriptor) : nullptr;
  if (!view) {
    destroy_partly_made(image);
    // Tells a buffer without storage apart from a lack of host memory for the view object.
    status = storage ? QCL_OUT_OF_HOST_MEMORY : QCL_MEM_OBJECT_ALLOCATION_FAILURE;
    return nullptr;
  }
  // Attached before describe() runs, so the failure path below has only the image to release.
  image->surface_backing = view;
  const qcl_image_format_row* row = qcl_image_format_find(format);
  status = row ? view->describe(*context.device_context, qcl_image_pixel_format(*row)) : QCL_IMAGE_FORMAT_NOT_SUPPORTED;
  if (status) {
    destroy_partly_made(image);
    return nullptr;
  }
  return image;
}

qcl_mem_object* qcl_image_create_view(qcl_mem_object& image, ImageChannelOrder order, uint64_t flags,
                                      qcl_status& status) {
  // The view gets no host pointer, so the flags that speak of one are dropped. An image over a
  // buffer already has a source and gets no kMemFlagView here, which lets CL_IMAGE_BUFFER name
  // that buffer for its views too.
  flags = (flags & ~kMemHostPointerFlags) | (image.image_source ? 0 : kMemFlagView);
  qcl_mem_object* view = qcl_mem_create(*image.context, image.kind, image.size, flags, nullptr, status);
  if (!view) return nullptr;
  view->image = image.image;
  view->format = {order, image.format.type};
  // Points at the root rather than at the image given, so chains of views stay one step long and
  // an intermediate view need not outlive the ones made from it.
  qcl_mem_object& source = image.image_source ? *image.image_source : image;
  view->image_source = &source;
  qcl_retain(source);
  view->parent = &source;
  // The image's own storage: a source that is a buffer has none, and an image's views share its source's.
  view->surface_backing = image.surface_backing;
  // Each view holds its own reference on the shared storage, so image must already have one.
  view->surface_backing->retain();
  status = QCL_SUCCESS;
  return view;
}

qcl_status qcl_image_get_info(qcl_mem_object& image, cl_image_info name, size_t size, void* value, size_t* size_ret) {
  const qcl_image_descriptor& descriptor = image.image;
  const bool one_dimensional = is_1d(descriptor.kind);
  switch (name) {
    case CL_IMAGE_FORMAT: {
      // The enumerators count from the first CL constant of their group, so adding the base turns
      // them into the values the API uses.
      const cl_image_format format = {kChannelOrderBase + static_cast<uint32_t>(image.format.order),
                                      kChannelTypeBase + static_cast<uint32_t>(image.format.type)};
      return qcl_answer(format, size, value, size_ret);
    }
    case CL_IMAGE_ELEMENT_SIZE: return qcl_answer<size_t>(qcl_image_element_size(image.format), size, value, size_ret);
    // The descriptor's pitch, which is what the host was told; the storage's stride stays
    // internal.
    case CL_IMAGE_ROW_PITCH: return qcl_answer<size_t>(descriptor.row_pitch, size, value, size_ret);
    case CL_IMAGE_SLICE_PITCH: {
      const bool has_slices = descriptor.kind == MemKind::Image3d || is_array(descriptor.kind);
      return qcl_answer<size_t>(has_slices ? descriptor.slice_pitch : 0, size, value, size_ret);
    }
    case CL_IMAGE_WIDTH: return qcl_answer<size_t>(descriptor.width, size, value, size_ret);
    // Dimensions that a kind lacks are answered as 0, even though the descriptor may hold 1 for
    // them: a 1D image with height 1 reports 0.
    case CL_IMAGE_HEIGHT: return qcl_answer<size_t>(one_dimensional ? 0 : descriptor.height, size, value, size_ret);
    case CL_IMAGE_DEPTH:
      return qcl_answer<size_t>(descriptor.kind == MemKind::Image3d ? descriptor.depth : 0, size, value, size_ret);
    case CL_IMAGE_ARRAY_SIZE:
      return qcl_answer<size_t>(is_array(descriptor.kind) ? descriptor.array_size : 0, size, value, size_ret);
    case CL_IMAGE_BUFFER: {
      // A view's source is an image, not a buffer, so it is answered as null.
      qcl_mem_object* source = image.has(kMemFlagView) ? nullptr : image.image_source;
      return qcl_answer(qcl_handle<cl_mem>(source), size, value, size_ret);
    }
    case CL_IMAGE_NUM_MIP_LEVELS:
    case CL_IMAGE_NUM_SAMPLES: return qcl_answer<cl_uint>(0, size, value, size_ret);
    default: return QCL_INVALID_VALUE;
  }
}

}  // namespace quor

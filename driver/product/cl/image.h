// Images: memory objects whose storage is a GPU surface in the linear layout, so that the host reaches its pixels row
// by row at the surface's pitches.
#pragma once

#include <array>
#include <cstdint>

#include <CL/cl.h>

#include "cl/memory.h"
#include "cobj/instance.h"

namespace quor {

struct qcl_device;
struct qcl_image_descriptors;

// What every image's storage tells: where its pixels lie, at what pitches and in what layout.
class qcl_image_storage : public qcl_backing {
 public:
  qcl_image_storage() : qcl_backing(qcl_layout::Surface) {}
  virtual uint64_t row_pitch() const = 0;
  virtual uint64_t slice_pitch() const = 0;
  virtual gpu::LayoutKind layout_kind() const { return gpu::LayoutKind::Linear; }
};

// The API's image types less CL_MEM_OBJECT_BUFFER are the memory kinds.
inline constexpr uint32_t kMemObjectTypeBase = CL_MEM_OBJECT_BUFFER;
inline constexpr uint32_t kLastMemKind = static_cast<uint32_t>(MemKind::Pipe);

bool qcl_mem_kind_is_image(MemKind kind);

// What the application asks of an image, after the entry's checks: the descriptor with its pitches completed.
qcl_mem_object* qcl_image_create(qcl_context& context, uint64_t flags, qcl_image_format format,
                                 const qcl_image_descriptor& descriptor, void* host_ptr, qcl_status& status);
// An image whose pixels are the bytes of a buffer, from its origin, at the descriptor's pitches. QCL_INVALID_MEM_OBJECT
// when the image needs more bytes than the buffer has.
qcl_mem_object* qcl_image_create_over_buffer(qcl_context& context, uint64_t flags, qcl_image_format format,
                                             const qcl_image_descriptor& descriptor, qcl_mem_object& buffer,
                                             qcl_status& status);
// An image whose pixels are those of plane 0 of a surface instance made elsewhere, at its pitches and in its layout.
qcl_mem_object* qcl_image_create_over_instance(qcl_context& context, uint64_t flags, qcl_image_format format,
                                               const qcl_image_descriptor& descriptor,
                                               RefPtr<cobj_surface_instance> instance, qcl_status& status);
// A second image over the same storage with another channel order, and the flags given, less host pointers.
qcl_mem_object* qcl_image_create_view(qcl_mem_object& image, ImageChannelOrder order, uint64_t flags,
                                      qcl_status& status);

// The descriptors through which a kernel reads and writes the image. QCL_MEM_OBJECT_ALLOCATION_FAILURE when the image
// has no GPU storage, QCL_OUT_OF_RESOURCES when its texture's plane records cannot be had.
qcl_status qcl_image_get_descriptors(qcl_mem_object& image, qcl_image_descriptors& out);

// The access of a kernel that memory flags ask for.
ImageAccess qcl_image_access_of(uint64_t flags);
// QCL_IMAGE_FORMAT_NOT_SUPPORTED when the device does not list the format for the kind and the flags' access.
qcl_status qcl_image_check_device_format(const qcl_device& device, qcl_image_format format, MemKind kind,
                                         uint64_t flags);
// The formats that the context's devices list for the kind and access, without repeats, in the table's order.
// `count` receives how many there are; at most `capacity` go to `formats`.
qcl_status qcl_supported_image_formats(const qcl_context& context, uint64_t flags, MemKind kind, uint32_t capacity,
                                       cl_image_format* formats, uint32_t& count);
// QCL_INVALID_IMAGE_SIZE when the descriptor exceeds the device's limits for its kind.
qcl_status qcl_image_fits_device(const qcl_image_descriptor& descriptor, qcl_device& device);
// QCL_INVALID_VALUE when the region does not lie within the image, or its sums overflow.
qcl_status qcl_image_check_region(const qcl_mem_object& image, const size_t* origin, const size_t* region);
qcl_status qcl_image_get_info(qcl_mem_object& image, cl_image_info name, size_t size, void* value, size_t* size_ret);

// The bytes that a region of pixels covers in the image's storage: where it begins and the pitches of the storage.
struct qcl_image_span {
  uint64_t offset;
  uint64_t row_pitch;
  uint64_t slice_pitch;
  std::array<uint64_t, 3> bytes;  // Bytes of a row, rows, slices.
};
qcl_image_span qcl_image_span_of(const qcl_mem_object& image, const size_t* origin, const size_t* region);
// The storage's pitches, which may exceed the descriptor's.
uint64_t qcl_image_row_pitch(const qcl_mem_object& image);
uint64_t qcl_image_slice_pitch(const qcl_mem_object& image);
gpu::LayoutKind qcl_image_layout(const qcl_mem_object& image);

}  // namespace quor

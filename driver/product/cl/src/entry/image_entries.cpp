/*
 * Turns an application's image description into an image object, and answers queries about images
 * and their formats. The create entries all meet in create_image; the 2D and 3D ones first fill a
 * cl_image_desc. There the format and extents are read, flags and host pointer settled, pitches
 * completed, and the resulting descriptor tried on the context's devices before an image is
 * created. A 2D image over another image leaves early for create_image_over_image. The order of
 * the checks decides which code an application sees when several things are wrong.
 */
#include <algorithm>

#include "cl/context.h"
#include "cl/image.h"
#include "cl/memory.h"
#include "cl/platform.h"
#include "cl/src/entry/entry.h"

namespace quor {
namespace {

// What the application asks for, before the device's limits make it fit a descriptor.
struct ImageRequest {
  MemKind kind;
  uint64_t width;
  uint64_t height;
  uint64_t depth;
  uint64_t array_size;
  // Zero stands for a pitch the application did not give, until complete_pitches puts the computed
  // one there.
  uint64_t row_pitch;
  uint64_t slice_pitch;
};

// Turns the application's two constants into enum values by their distance from a base. False
// means that no format was given, that a half is out of range, or that qcl_image_check_format
// turns the pair down.
bool read_format(const cl_image_format* given, qcl_image_format& format) {
  if (!given) return false;
  // The results are unsigned, so a constant one below its base wraps to 4294967295 and the single
  // upper test below refuses it too.
  const uint32_t order = given->image_channel_order - kChannelOrderBase;
  const uint32_t type = given->image_channel_data_type - kChannelTypeBase;
  if (order >= kChannelOrderCount || type >= kChannelTypeCount) return false;
  format = {static_cast<ImageChannelOrder>(order), static_cast<ImageChannelType>(type)};
  return qcl_image_check_format(format);
}

// Keeps the extents that the kind uses, which must not be zero, and sets the others to 1 whatever
// the application wrote there. A 2D image of 64 by 32 with an image_depth of 7 is read as depth 1
// and array_size 1, so no stray value reaches the descriptor.
cl_int read_extents(const cl_image_desc& desc, ImageRequest& request) {
  const MemKind kind = request.kind;
  const bool has_height = kind == MemKind::Image2d || kind == MemKind::Image3d || kind == MemKind::Image2dArray;
  const bool has_layers = kind == MemKind::Image2dArray || kind == MemKind::Image1dArray;
  if (desc.image_width == 0 || (has_height && desc.image_height == 0) ||
      (kind == MemKind::Image3d && desc.image_depth == 0) || (has_layers && desc.image_array_size == 0))
    return CL_INVALID_IMAGE_SIZE;
  request.width = desc.image_width;
  request.height = has_height ? desc.image_height : 1;
  request.depth = kind == MemKind::Image3d ? desc.image_depth : 1;
  request.array_size = has_layers ? desc.image_array_size : 1;
  return CL_SUCCESS;
}

// A pitch may only be given for memory that the application lays out.
cl_int complete_pitches(ImageRequest& request, uint32_t element, bool host_memory) {
  // The least a row can take: 1000 pixels of 4 bytes need 4000. For memory the application lays
  // out, a pitch of 4096 is then accepted, but 4002 is not, as it is no whole number of pixels.
  // For other memory a non-zero pitch is refused.
  uint64_t row = 0;
  if (__builtin_mul_overflow(request.width, element, &row)) return CL_INVALID_IMAGE_SIZE;
  if (request.row_pitch == 0) {
    request.row_pitch = row;
  } else if (!host_memory || request.row_pitch < row || request.row_pitch % element) {
    return CL_INVALID_IMAGE_SIZE;
  }
  const bool has_slices = request.kind == MemKind::Image3d || request.kind == MemKind::Image2dArray;
  if (!has_slices && request.kind != MemKind::Image1dArray) {
    request.slice_pitch = request.row_pitch * request.height;
    return CL_SUCCESS;
  }
  // A layer of a 1D array is a single row, so its slice is the row pitch. For the other two kinds
  // it is the completed row pitch times the height: 4096 by 100 gives 409600. An application may
  // widen that to 413696, which is 101 rows, but not to 410000, which ends inside a row.
  uint64_t slice = request.row_pitch;
  if (has_slices && __builtin_mul_overflow(request.row_pitch, request.height, &slice)) return CL_INVALID_IMAGE_SIZE;
  if (request.slice_pitch == 0) {
    request.slice_pitch = slice;
  } else if (!host_memory || request.slice_pitch < slice || request.slice_pitch % request.row_pitch) {
    return CL_INVALID_IMAGE_SIZE;
  }
  return CL_SUCCESS;
}

// Devices without image support are passed over and do not stop the image. The rest must all take
// both format and shape, with the first refusal deciding the code. A context where no device
// supports images gives CL_INVALID_OPERATION.
cl_int check_devices(qcl_context& context, qcl_image_format format, const qcl_image_descriptor& descriptor,
                     uint64_t flags) {
  bool any = false;
  for (qcl_device* device : context.device_list()) {
    if (!(device->capabilities & static_cast<uint32_t>(qcl_device_capability::ImageSupport))) continue;
    any = true;
    if (qcl_image_check_device_format(*device, format, descriptor.kind, flags)) return CL_IMAGE_FORMAT_NOT_SUPPORTED;
    if (qcl_image_fits_device(descriptor, *device)) return CL_INVALID_IMAGE_SIZE;
  }
  return any ? CL_SUCCESS : CL_INVALID_OPERATION;
}

// An image over a buffer may ask for no access, nor host access, that the buffer does not allow; where it asks none
// it takes the buffer's. It cannot bring host memory of its own.
cl_int over_buffer_flags(const qcl_mem_object& buffer, cl_mem_flags& flags) {
  if (flags & kMemHostPointerFlags) return CL_INVALID_VALUE;
  const uint64_t access = buffer.flags & kMemAccessFlags;
  if ((access & CL_MEM_WRITE_ONLY) && (flags & (CL_MEM_READ_WRITE | CL_MEM_READ_ONLY))) return CL_INVALID_VALUE;
  if ((access & CL_MEM_READ_ONLY) && (flags & (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY))) return CL_INVALID_VALUE;
  if ((buffer.flags & CL_MEM_HOST_WRITE_ONLY) && (flags & CL_MEM_HOST_READ_ONLY)) return CL_INVALID_VALUE;
  if ((buffer.flags & CL_MEM_HOST_READ_ONLY) && (flags & CL_MEM_HOST_WRITE_ONLY)) return CL_INVALID_VALUE;
  if ((buffer.flags & CL_MEM_HOST_NO_ACCESS) && (flags & (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_WRITE_ONLY)))
    return CL_INVALID_VALUE;
  // Inheriting comes after the tests, as they must see only what the application asked for. With
  // no flags given, an image over a buffer that is CL_MEM_READ_ONLY and CL_MEM_HOST_READ_ONLY ends
  // up with both.
  if (!(flags & kMemAccessFlags)) flags |= access;
  if (!(flags & kMemHostAccessFlags)) flags |= buffer.flags & kMemHostAccessFlags;
  return CL_SUCCESS;
}

// An image over a 2D image reads its pixels with the same channel type, in the same order or the same order in sRGB.
bool same_pixels(qcl_image_format view, qcl_image_format image) {
  using enum ImageChannelOrder;
  // Each pair is tried both ways round, so an sRGBA view of an RGBA image matches, and so does an
  // RGBA view of an sRGBA image, while RGBA over BGRA does not.
  constexpr std::pair<ImageChannelOrder, ImageChannelOrder> kSrgbPairs[] = {{RGB, sRGB}, {RGBA, sRGBA}, {BGRA, sBGRA}};
  if (view.type != image.type) return false;
  if (view.order == image.order) return true;
  return std::ranges::any_of(kSrgbPairs, [&](auto pair) {
    return (pair.first == view.order && pair.second == image.order) ||
           (pair.second == view.order && pair.first == image.order);
  });
}

// Makes a view that keeps the 2D image's own shape: the request must repeat its width and height,
// and the request's pitches are not consulted. Only the channel order goes on to
// qcl_image_create_view, because same_pixels has already found the types equal.
cl_mem create_image_over_image(qcl_context& context, cl_mem_flags flags, qcl_image_format format,
                               const ImageRequest& request, qcl_mem_object& image, void* host_ptr, ErrorOut& error) {
  if (image.kind != MemKind::Image2d || image.context != &context) return error.fail(CL_INVALID_IMAGE_DESCRIPTOR);
  const qcl_image_descriptor& shape = image.image;
  if (!same_pixels(format, image.format) || request.width != shape.width || request.height != shape.height)
    return error.fail(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
  if (!qcl_mem_flags_are_valid(flags)) return error.fail(CL_INVALID_VALUE);
  if (cl_int code = over_buffer_flags(image, flags)) return error.fail(code);
  if (host_ptr) return error.fail(CL_INVALID_HOST_PTR);
  if (cl_int code = check_devices(context, format, shape, flags)) return error.fail(code);
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* view = qcl_image_create_view(image, format.order, flags, status);
  return view ? error.succeed(qcl_handle<cl_mem>(view)) : error.fail(status);
}

// Every extent that reaches here is below the device's limits, which fit 32 bits.
uint32_t narrow(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); }

// Narrowing comes before check_devices tests the limits, so an extent too large for 32 bits has to
// stay large: a width of 2^32 + 5 becomes UINT32_MAX, not 5, and can still be refused. The pitches
// are not narrowed.
qcl_image_descriptor descriptor_of(const ImageRequest& request) {
  return {request.row_pitch,     request.slice_pitch,       request.kind, narrow(request.width), narrow(request.height),
          narrow(request.depth), narrow(request.array_size)};
}

cl_mem create_image(cl_context context_handle, cl_mem_flags flags, const cl_image_format* image_format,
                    const cl_image_desc* image_desc, void* host_ptr, cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  qcl_image_format format{};
  if (!read_format(image_format, format)) return error.fail(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
  if (!image_desc || image_desc->image_type - kMemObjectTypeBase > kLastMemKind)
    return error.fail(CL_INVALID_IMAGE_DESCRIPTOR);
  ImageRequest request{.kind = static_cast<MemKind>(image_desc->image_type - kMemObjectTypeBase),
                       .row_pitch = image_desc->image_row_pitch,
                       .slice_pitch = image_desc->image_slice_pitch};
  if (cl_int code = read_extents(*image_desc, request)) return error.fail(code);
  if (image_desc->num_mip_levels || image_desc->num_samples) return error.fail(CL_INVALID_IMAGE_DESCRIPTOR);
  // A 1D buffer image, and a 2D image that names a buffer, lie in the buffer's memory.
  const bool over_memory =
      request.kind == MemKind::Image1dBuffer || (request.kind == MemKind::Image2d && image_desc->mem_object);
  qcl_mem_object* buffer = over_memory ? qcl_cast<qcl_mem_object>(image_desc->mem_object) : nullptr;
  // Only a 2D image can lie over another image; a 1D buffer image that names one fails the next
  // test, which wants a plain buffer.
  if (request.kind == MemKind::Image2d && buffer && qcl_mem_kind_is_image(buffer->kind))
    return create_image_over_image(*context, flags, format, request, *buffer, host_ptr, error);
  if (over_memory && (!buffer || buffer->kind != MemKind::Buffer || buffer->context != context))
    return error.fail(CL_INVALID_IMAGE_DESCRIPTOR);
  if (!qcl_mem_flags_are_valid(flags)) return error.fail(CL_INVALID_VALUE);
  if (buffer) {
    // This has to see the flags as the application gave them, before qcl_mem_flags_with_access, so
    // that an access left out is taken from the buffer.
    if (cl_int code = over_buffer_flags(*buffer, flags)) return error.fail(code);
    if (host_ptr) return error.fail(CL_INVALID_HOST_PTR);
  }
  flags = qcl_mem_flags_with_access(flags);
  const bool needs_host_ptr = flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR);
  // Flags and pointer must agree both ways: a pointer with neither flag is refused, just as a flag
  // without a pointer is. Over a buffer both were ruled out above.
  if (!buffer && needs_host_ptr != (host_ptr != nullptr)) return error.fail(CL_INVALID_HOST_PTR);
  // The application lays out the memory of a buffer too.
  if (cl_int code = complete_pitches(request, qcl_image_element_size(format), host_ptr != nullptr || buffer))
    return error.fail(code);
  const qcl_image_descriptor descriptor = descriptor_of(request);
  if (cl_int code = check_devices(*context, format, descriptor, flags)) return error.fail(code);
  qcl_status status = QCL_SUCCESS;
  qcl_mem_object* image = buffer ? qcl_image_create_over_buffer(*context, flags, format, descriptor, *buffer, status)
                                 : qcl_image_create(*context, flags, format, descriptor, host_ptr, status);
  return image ? error.succeed(qcl_handle<cl_mem>(image)) : error.fail(status);
}

}  // namespace
}  // namespace quor

using namespace quor;

extern "C" {

CL_API_ENTRY cl_mem CL_API_CALL clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                              const cl_image_desc* desc, void* host_ptr, cl_int* errcode_ret) {
  return create_image(context, flags, format, desc, host_ptr, errcode_ret);
}

CL_API_ENTRY cl_mem CL_API_CALL clCreateImage2D(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                                size_t width, size_t height, size_t row_pitch, void* host_ptr,
                                                cl_int* errcode_ret) {
  // Zeroing leaves mem_object null and the mip level and sample counts at 0, so create_image
  // neither lays the image over other memory nor refuses it for those counts. The slice pitch
  // stays 0 as well, which means not given.
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = width;
  desc.image_height = height;
  desc.image_depth = 1;
  desc.image_array_size = 1;
  desc.image_row_pitch = row_pitch;
  return create_image(context, flags, format, &desc, host_ptr, errcode_ret);
}

CL_API_ENTRY cl_mem CL_API_CALL clCreateImage3D(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                                size_t width, size_t height, size_t depth, size_t row_pitch,
                                                size_t slice_pitch, void* host_ptr, cl_int* errcode_ret) {
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE3D;
  desc.image_width = width;
  desc.image_height = height;
  desc.image_depth = depth;
  desc.image_array_size = 1;
  desc.image_row_pitch = row_pitch;
  desc.image_slice_pitch = slice_pitch;
  return create_image(context, flags, format, &desc, host_ptr, errcode_ret);
}

CL_API_ENTRY cl_int CL_API_CALL clGetSupportedImageFormats(cl_context context_handle, cl_mem_flags flags,
                                                           cl_mem_object_type image_type, cl_uint num_entries,
                                                           cl_image_format* image_formats, cl_uint* num_image_formats) {
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return CL_INVALID_CONTEXT;
  if (!qcl_mem_flags_are_valid(flags)) return CL_INVALID_VALUE;
  // A list with no room is refused, but a null list passes with any num_entries, so an application
  // can ask for the count alone.
  if (image_type - kMemObjectTypeBase > kLastMemKind || (num_entries == 0 && image_formats)) return CL_INVALID_VALUE;
  uint32_t count = 0;
  const qcl_status status = qcl_supported_image_formats(*context, qcl_mem_flags_with_access(flags),
                                                        static_cast<MemKind>(image_type - kMemObjectTypeBase),
                                                        num_entries, image_formats, count);
  // The application's count is written only on success; a failed query leaves it untouched.
  if (!status && num_image_formats) *num_image_formats = count;
  return qcl_status_to_cl_error(status);
}

CL_API_ENTRY cl_int CL_API_CALL clGetImageInfo(cl_mem handle, cl_image_info param_name, size_t param_value_size,
                                               void* param_value, size_t* param_value_size_ret) {
  qcl_mem_object* image = qcl_cast<qcl_mem_object>(handle);
  // Buffers are qcl_mem_object too, so a good cast does not yet prove an image.
  if (!image || !qcl_mem_kind_is_image(image->kind)) return CL_INVALID_MEM_OBJECT;
  if (param_name < CL_IMAGE_FORMAT || param_name > CL_IMAGE_NUM_SAMPLES) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(
      qcl_image_get_info(*image, param_name, param_value_size, param_value, param_value_size_ret));
}

}  // extern "C"

// The descriptors through which kernels reach an image: a texture for sampled reads, over one plane record a layer,
// and an attribute's image buffer for reads without a sampler and for writes.
#include <mutex>

#include "cctx/opencl_module.h"
#include "cl/context.h"
#include "cl/device_state.h"
#include "cl/dispatch.h"
#include "cl/image.h"
#include "cmem/heap.h"
#include "cutils/scope_guard.h"

namespace quor {
namespace {

using gpu::AttributeBuffer;
using gpu::TextureDescriptor;

// As a power of two: records are aligned to 1 << 4 = 16 bytes.
constexpr unsigned kPlaneRecordAlignmentLog2 = 4;

// How the texture unit sees the image: its dimension and how many separate planes it has.
struct ImageShape {
  gpu::TextureDimension dimension;
  uint32_t layers;
  uint64_t layer_stride;  // From one layer's plane to the next.
};

// The stride is 0 where there is one layer, as it is then only multiplied by layer 0. A 3D image
// is a single layer, whose slices are reached through the slice pitch in its record.
ImageShape shape_of(const qcl_mem_object& image) {
  const qcl_image_descriptor& descriptor = image.image;
  switch (descriptor.kind) {
    case MemKind::Image1d:
    case MemKind::Image1dBuffer: return {gpu::TextureDimension::OneD, 1, 0};
    // With a row pitch of 256, layer 3 starts 768 bytes after the base.
    case MemKind::Image1dArray: return {gpu::TextureDimension::OneD, descriptor.array_size, qcl_image_row_pitch(image)};
    case MemKind::Image2dArray:
      return {gpu::TextureDimension::TwoD, descriptor.array_size, qcl_image_slice_pitch(image)};
    case MemKind::Image3d: return {gpu::TextureDimension::ThreeD, 1, 0};
    default: return {gpu::TextureDimension::TwoD, 1, 0};
  }
}

uint32_t format_of(const qcl_mem_object& image) {
  // A format missing from the table yields kZeroFormat rather than an error.
  const qcl_image_format_row* row = qcl_image_format_find(image.format);
  return row ? gpu::cobj_format_canonical(qcl_image_pixel_format(*row)) : gpu::kZeroFormat;
}

// One record a layer, made once: the image's storage does not move, and images that share it share its layers.
qcl_status plane_records_of(qcl_mem_object& image, const ImageShape& shape, uint64_t& address) {
  qcl_backing& storage = *image.surface_backing;
  // The acquire pairs with the exchange below, so a thread that sees the handle also sees the
  // records it points to.
  if (cmem_gpu_handle* made = storage.plane_records.load(std::memory_order_acquire)) {
    address = made->address;
    return QCL_SUCCESS;
  }
  qcl_context_device_state& state = *image.context->device_states[0];
  auto* records = cmem_new<cmem_gpu_handle>(image.context->opencl().heap);
  if (!records) return QCL_OUT_OF_HOST_MEMORY;
  // Runs on every return until dismissed, including the one where another thread was first. The
  // handle is still empty if the allocation failed, hence the test.
  ScopeGuard undo([&] {
    if (*records) cmem_gpu_free(*records);
    cmem_delete(records);
  });
  if (failed(cmem_gpu_alloc(state.payload_heap, *records, uint64_t{shape.layers} * sizeof(gpu::PlaneRecord),
                            kPlaneRecordAlignmentLog2)))
    return QCL_OUT_OF_RESOURCES;
  // The records are written through the GPU address itself, which the CPU can use here as a
  // pointer; the mapping made further down serves for the sync.
  auto* record = reinterpret_cast<gpu::PlaneRecord*>(records->address);
  const uint64_t base = storage.gpu_address();
  // Only a 3D image needs a slice pitch in its record. Array layers have a record each.
  const uint64_t slice_pitch = image.image.kind == MemKind::Image3d ? qcl_image_slice_pitch(image) : 0;
  for (uint32_t layer = 0; layer < shape.layers; ++layer)
    record[layer] = {gpu::PlanePointer::from_bits(base + layer * shape.layer_stride),
                     static_cast<int32_t>(qcl_image_row_pitch(image)), static_cast<int32_t>(slice_pitch)};
  // The sync comes before the handle is published, since from then on another thread may give the
  // address to the GPU.
  cmem_mapping mapping;
  if (failed(cmem_gpu_map(*records, mapping))) return QCL_OUT_OF_HOST_MEMORY;
  cmem_mapping_sync_to_gpu(mapping);
  cmem_mapping_unmap(mapping);
  cmem_gpu_handle* expected = nullptr;
  // Two threads may both build records for the same storage. The first to exchange wins and its
  // records stay with the storage; for the other, expected now holds the winner's handle and the
  // guard frees its own copy.
  if (storage.plane_records.compare_exchange_strong(expected, records, std::memory_order_acq_rel)) {
    undo.dismiss();
    address = records->address;
  } else {
    address = expected->address;
  }
  return QCL_SUCCESS;
}

TextureDescriptor texture_of(const qcl_mem_object& image, const ImageShape& shape, uint64_t planes) {
  const qcl_image_descriptor& descriptor = image.image;
  // Sizes and the layer count are stored less one, so each must be at least 1; zero would wrap.
  // The swizzle is the identity whatever the channel order, which kernels get through
  // properties_of instead.
  TextureDescriptor texture = TextureDescriptor()
                                  .set(TextureDescriptor::kType, gpu::DescriptorType::Texture)
                                  .set(TextureDescriptor::kDimension, shape.dimension)
                                  .set(TextureDescriptor::kFormat, format_of(image))
                                  .set(TextureDescriptor::kSwizzle, gpu::Swizzle::make(gpu::kIdentitySelection).bits)
                                  .set(TextureDescriptor::kLayout, qcl_image_layout(image))
                                  .set(TextureDescriptor::kPlanes, planes)
                                  .set(TextureDescriptor::kLayersMinus1, shape.layers - 1);
  // A 1D texture has a length field in place of width and height.
  if (shape.dimension == gpu::TextureDimension::OneD) {
    texture.set(TextureDescriptor::kLengthMinus1, descriptor.width - 1);
  } else {
    texture.set(TextureDescriptor::kWidthMinus1, descriptor.width - 1)
        .set(TextureDescriptor::kHeightMinus1, descriptor.height - 1);
  }
  if (shape.dimension == gpu::TextureDimension::ThreeD)
    texture.set(TextureDescriptor::kDepthMinus1, descriptor.depth - 1);
  return texture;
}

// The image's pixels as the attribute unit addresses them: a 1D array's layers are rows, a 2D array's slices.
gpu::ImageBuffer buffer_of(const qcl_mem_object& image, int32_t& offset) {
  const qcl_image_descriptor& descriptor = image.image;
  const uint64_t address = image.surface_backing->gpu_address();
  // The unit takes only aligned addresses, so the base is rounded down and the remainder handed
  // back. If the alignment were 64, address 0x1050 would give base 0x1040 and offset 16, and the
  // size grows by the same 16 bytes to still reach the last pixel.
  offset = static_cast<int32_t>(address % AttributeBuffer::kAlignment);
  const uint64_t size = image.surface_backing->size() + offset;
  uint32_t height = descriptor.height;
  uint32_t depth = descriptor.depth;
  if (descriptor.kind == MemKind::Image1dArray) height = descriptor.array_size;
  if (descriptor.kind == MemKind::Image2dArray) depth = descriptor.array_size;
  gpu::ImageBuffer buffer;
  const auto type = qcl_image_layout(image) == gpu::LayoutKind::Tiled ? gpu::AttributeBufferType::TiledImage
                                                                      : gpu::AttributeBufferType::LinearImage;
  // The size field has 32 bits, so larger images are capped at UINT32_MAX rather than truncated.
  buffer.buffer = AttributeBuffer::make(type, address - offset, qcl_image_element_size(image.format),
                                        static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
  // The strides are the storage's, not the descriptor's, since the GPU steps through the pixels as
  // they are stored.
  buffer.shape.set(AttributeBuffer::kWidthMinus1, descriptor.width - 1)
      .set(AttributeBuffer::kHeightMinus1, height - 1)
      .set(AttributeBuffer::kDepthMinus1, depth - 1)
      .set(AttributeBuffer::kRowStride, static_cast<int32_t>(qcl_image_row_pitch(image)))
      .set(AttributeBuffer::kSliceStride, static_cast<int32_t>(qcl_image_slice_pitch(image)));
  return buffer;
}

qcl_image_properties properties_of(const qcl_mem_object& image) {
  const qcl_image_descriptor& descriptor = image.image;
  qcl_image_properties properties{
      .width = descriptor.width,
      .height = descriptor.height,
      .depth = descriptor.depth,
      .channel_order = static_cast<uint16_t>(kChannelOrderBase + static_cast<uint32_t>(image.format.order)),
      .channel_type = static_cast<uint16_t>(kChannelTypeBase + static_cast<uint32_t>(image.format.type)),
      .bytes_per_element = qcl_image_element_size(image.format),
      .row_pitch = static_cast<uint32_t>(qcl_image_row_pitch(image)),
      .slice_pitch = static_cast<uint32_t>(qcl_image_slice_pitch(image))};
  // The layer count goes where the kind's coordinates put it: a 1D array of 10 layers reports
  // height 10, a 2D array reports them as depth.
  if (descriptor.kind == MemKind::Image1dArray) properties.height = descriptor.array_size;
  if (descriptor.kind == MemKind::Image2dArray) properties.depth = descriptor.array_size;
  return properties;
}

}  // namespace

// The storage must have a GPU address before anything is built. Out is written only after the
// plane records exist, so a failure leaves it untouched.
qcl_status qcl_image_get_descriptors(qcl_mem_object& image, qcl_image_descriptors& out) {
  if (!image.surface_backing || !image.surface_backing->gpu_address()) return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
  const ImageShape shape = shape_of(image);
  uint64_t planes = 0;
  // The first call for a storage allocates the records; later calls, also through views that share
  // the storage, reuse them.
  if (qcl_status status = plane_records_of(image, shape, planes)) return status;
  out.texture = texture_of(image, shape, planes);
  out.buffer = buffer_of(image, out.offset);
  out.format = format_of(image);
  out.properties = properties_of(image);
  return QCL_SUCCESS;
}

}  // namespace quor

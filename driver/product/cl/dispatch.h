// Dispatch instances: the payloads that one kernel's launches hand to the GPU on one device, and the pool that lends
// them out so that arguments set after an enqueue do not reach it.
//
// A payload is GPU memory that the CPU sees at the same address. Its data holds, at offsets of its layout:
//
//   0     the thread storage descriptor (private and local memory)
//   48    the table of argument blocks, one entry per block
//   J     the compute job
//   D     the argument blocks, then the fast-access uniforms
//   R     the descriptors of images and samplers: textures, samplers, attributes and the attributes' buffers
//   T0    the tail: the renderer state of the code, in the first copy only
//
// A launch whose work-groups are not all of one size, or do not fit the job's 32-bit grid, is cut into pieces; each
// piece has a copy of the payload up to T0, and the copies are chained behind the first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cl/kernel_binary.h"
#include "cl/scratch.h"
#include "cl/status.h"
#include "cmem/array.h"
#include "cmem/gpu_heap.h"
#include "compiler/opencl/clcc.h"
#include "cutils/mutex.h"
#include "gpu/descriptors/attribute.h"
#include "gpu/descriptors/job.h"
#include "gpu/descriptors/texture.h"

namespace quor {

struct qcl_context_device_state;

// Where each part of a payload lies, for every payload of one kernel on one device.
struct qcl_payload_layout {
  uint32_t block_table = 0;  // 0 without blocks.
  uint32_t job = 0;
  uint32_t blocks = 0;
  uint32_t block_bytes = 0;
  uint32_t push_uniforms = 0;
  uint32_t push_bytes = 0;
  // The tables of images and samplers; each 0 when the code has none.
  uint32_t textures = 0;
  uint32_t samplers = 0;
  uint32_t attributes = 0;
  uint32_t attribute_buffers = 0;
  // The properties of the images that the code reads only, by texture slot, and of those that it writes, by attribute
  // slot.
  uint32_t read_properties = 0;
  uint32_t written_properties = 0;
  uint32_t tail = 0;
  uint32_t renderer_state = 0;
  uint32_t size = 0;
  cmem_array<uint32_t> block_offsets;  // From the payload's start.

  static constexpr uint32_t kThreadStorageBytes = sizeof(gpu::ThreadStorage);
};

qcl_status qcl_payload_layout_init(qcl_payload_layout& layout, const qcl_binary& binary);

// The head of each payload copy, just before its data.
struct qcl_payload_header {
  cmem_gpu_handle memory;
  uint64_t next = 0;  // The data of the next copy, 0 at the end.
  uint8_t reserved[104];
};
static_assert(sizeof(qcl_payload_header) == 128);

// One piece of a launch: its work-groups, all of one size, and the first work-item it covers.
struct qcl_dispatch_piece {
  std::array<uint64_t, 3> local_size{1, 1, 1};
  std::array<uint64_t, 3> groups{1, 1, 1};
  std::array<uint64_t, 3> offset{};
  uint32_t work_dim = 1;
};

// Cuts a completed range (every local size set) into pieces whose work-groups are uniform and whose grid fits the
// job's 32 bits. QCL_OUT_OF_HOST_MEMORY, or QCL_INVALID_WORK_GROUP_SIZE for a work group that does not fit alone.
qcl_status qcl_dispatch_split(const clcc_ndrange& range, cmem_array<qcl_dispatch_piece>& pieces);

// The limit on the threads of a core that a kernel's hint asks for: the concurrency field of each job is lowered, one
// halving at a time, while the halved limit still holds a work group, stays above the job's task split and comes closer
// to the hint. `jobs` are in chain order; the limit reached carries over from one to the next. The limit reached, or
// the most for a hint outside [work-group size, most].
uint32_t qcl_thread_limit_apply(uint32_t hint, uint32_t work_group_size, uint32_t most,
                                std::span<gpu::ComputeJob* const> jobs);

struct qcl_dispatch_pool;

struct qcl_dispatch_instance {
  qcl_dispatch_instance* next = nullptr;  // In its pool's list.
  qcl_dispatch_pool* pool = nullptr;      // While it is lent out.
  qcl_context_device_state* owner = nullptr;
  const qcl_binary* binary = nullptr;
  const qcl_payload_layout* layout = nullptr;
  qcl_private_binding private_memory;
  qcl_local_binding local_memory;
  uint8_t* head = nullptr;  // Payload data of the first copy.
  uint32_t copies = 0;
};

// The instances of one kernel on one device. The first idle instance is the current one: it receives the values of
// arguments as they are set, and a launch takes it, leaving a copy of it in its place.
struct qcl_dispatch_pool {
  cutils_mutex mutex;
  bool initialised = false;
  qcl_dispatch_instance* head = nullptr;
  qcl_dispatch_instance* tail = nullptr;
  uint32_t count = 0;
};

qcl_status qcl_dispatch_pool_init(qcl_dispatch_pool& pool, qcl_context_device_state& owner, const qcl_binary& binary,
                                  const qcl_payload_layout& layout);
void qcl_dispatch_pool_term(qcl_dispatch_pool& pool);

// Writes `bytes` as the value of a symbol of the code, into every copy of the current instance.
void qcl_dispatch_write_value(qcl_dispatch_pool& pool, int32_t symbol, std::span<const uint8_t> bytes);

// An image as the built-in library's image queries read it, from a table of these at the image's slot. An array's
// layers are its height (1D) or its depth (2D); the channel order and type are the API's values.
struct qcl_image_properties {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint16_t channel_order = 0;
  uint16_t channel_type = 0;
  uint32_t bytes_per_element = 0;
  uint32_t row_pitch = 0;
  uint32_t slice_pitch = 0;
};
static_assert(sizeof(qcl_image_properties) == 28 && offsetof(qcl_image_properties, channel_order) == 12 &&
              offsetof(qcl_image_properties, slice_pitch) == 24);

// An image's descriptors as an argument of the code reads them.
struct qcl_image_descriptors {
  qcl_image_properties properties;
  gpu::TextureDescriptor texture;  // For sampled reads.
  gpu::ImageBuffer buffer;         // For reads without a sampler and for writes.
  uint32_t format = 0;             // Of the attribute.
  int32_t offset = 0;              // Of the first pixel from the buffer's address, which is aligned.
};

// Writes a read-only image into the texture at `slot` and the attribute after it.
void qcl_dispatch_write_class1(qcl_dispatch_pool& pool, uint32_t slot, const qcl_image_descriptors& image);
// Writes a write-only image into the attribute at `slot`.
void qcl_dispatch_write_image(qcl_dispatch_pool& pool, uint32_t slot, const qcl_image_descriptors& image);
// Writes a read-write image into the attribute at `slot`, which writes take, and the one after it, which reads take.
void qcl_dispatch_write_image_pair(qcl_dispatch_pool& pool, uint32_t slot, const qcl_image_descriptors& image);
// Writes a sampler's GPU descriptor into the sampler at `slot`.
void qcl_dispatch_write_sampler(qcl_dispatch_pool& pool, uint32_t slot, std::span<const uint8_t, 32> descriptor);

// Gives the current instance of `to` the argument values of the current instance of `from`, a pool of the same code.
void qcl_dispatch_pool_copy_values(qcl_dispatch_pool& to, qcl_dispatch_pool& from);

// What a launch asks of its instance.
struct qcl_dispatch_request {
  clcc_ndrange range;        // Completed.
  uint32_t local_bytes = 0;  // Of work-group memory, the local arguments included.
};

// Takes the current instance for one launch, with its payload written for the range and flushed to the GPU.
qcl_status qcl_dispatch_pool_acquire(qcl_dispatch_pool& pool, const qcl_dispatch_request& request,
                                     qcl_dispatch_instance*& out);
// Gives a lent instance back, once its launch has completed.
void qcl_dispatch_pool_put(qcl_dispatch_instance* instance);

// The first and last job of the instance's chain.
gpu::JobHeader* qcl_dispatch_first_job(const qcl_dispatch_instance& instance);

}  // namespace quor

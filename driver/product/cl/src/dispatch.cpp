/*
 * Turns an ND-range launch into a chain of GPU compute jobs and keeps the payload memory that
 * those jobs read. A layout computed once per binary fixes where everything lies in a payload
 * copy. Each pool is a queue of instances whose head holds the current argument values; setters
 * write there under the pool's lock. Acquiring takes that head, passes its values on to a
 * successor, splits the range into pieces that a job can express, writes one payload copy and one
 * job for each, links the jobs and flushes them. Putting an instance back queues it at the tail
 * for reuse, or destroys it when enough are idle.
 */
#include "cl/dispatch.h"

#include <bit>
#include <cstring>
#include <mutex>

#include "cl/context.h"
#include "cl/device_state.h"
#include "cl/launch.h"
#include "cl/sampler.h"
#include "cmem/heap.h"
#include "cmem/linear.h"
#include "compiler/opencl/resource_codes.h"
#include "cutils/scope_guard.h"
#include "gpu/workgroup_split.h"

namespace quor {
namespace {

using gpu::ThreadStorage;

// The thread storage sits at offset 0 of each copy and is written after the block table, so it
// must end at or before this offset.
constexpr uint32_t kBlockTableOffset = 48;
// With a job alignment of 64 this is the table's offset, 48, plus 63, which makes the division in
// the layout round the table's end up: 16 bytes of table give 127 / 64 * 64 = 64, exactly 48 + 16,
// and 24 bytes give 128.
constexpr uint32_t kJobPlacementSlack = 111;
constexpr uint32_t kBlockUnit = 16;
constexpr unsigned kPayloadAlignmentLog2 = 7;
constexpr unsigned kGridBits = 32;
constexpr size_t kMaxRanges = 8;           // Each of three dimensions may split a range in two.
constexpr uint32_t kMaxIdleInstances = 4;  // Kept back by a pool for the launches that come next.

// The value of a launch symbol: three words, then whether they are sizes (1) or offsets (0).
struct LaunchValue {
  std::array<uint64_t, 3> words;
  uint32_t is_size;
};
// 28 bytes. The struct itself is padded to a multiple of its 8-byte alignment, so its sizeof would
// not do here.
constexpr size_t kLaunchValueBytes = 3 * sizeof(uint64_t) + sizeof(uint32_t);

constexpr uint32_t kTableAlignment = 64;
// An attribute's image takes two buffer slots.
constexpr uint32_t kBuffersPerAttribute = 2;

// The header lies directly before the data, in the same allocation. The block's alignment applies
// to the header, so the data is only as well aligned as the header's size lets it be.
uint8_t* data_of(const qcl_payload_header& header) {
  return reinterpret_cast<uint8_t*>(header.memory.address + sizeof(qcl_payload_header));
}
qcl_payload_header& header_of(uint8_t* data) {
  return *reinterpret_cast<qcl_payload_header*>(data - sizeof(qcl_payload_header));
}
uint8_t* next_copy(uint8_t* data) { return reinterpret_cast<uint8_t*>(header_of(data).next); }

qcl_status allocate_copy(qcl_context_device_state& owner, uint32_t size, uint8_t*& data) {
  cmem_gpu_handle memory;
  if (failed(cmem_gpu_alloc(owner.payload_heap, memory, size + sizeof(qcl_payload_header), kPayloadAlignmentLog2)))
    return QCL_FAILURE;
  // The memory has the same address for the CPU and the GPU, so the handle's address serves as a
  // pointer here and in descriptors elsewhere.
  auto* header = reinterpret_cast<qcl_payload_header*>(memory.address);
  *header = {memory, 0, {}};
  data = data_of(*header);
  return QCL_SUCCESS;
}

void free_chain(uint8_t* data) {
  while (data) {
    qcl_payload_header& header = header_of(data);
    // The link and the handle are read out first, because both live in the memory about to be
    // freed.
    data = reinterpret_cast<uint8_t*>(header.next);
    cmem_gpu_handle memory = header.memory;
    cmem_gpu_free(memory);
  }
}

// Addresses in the block table are those of the copy that holds it.
void write_block_table(const qcl_payload_layout& layout, uint8_t* data) {
  // Offset 0 stands for no table; it cannot be a real one, since the thread storage lies there.
  if (!layout.block_table) return;
  auto* table = reinterpret_cast<gpu::UniformBuffer*>(data + layout.block_table);
  for (size_t block = 0; block < layout.block_offsets.size(); ++block) {
    // A block reaches to the start of the next, and the last to the end of the block area. With
    // blocks at 128 and 160 and 48 bytes in all from 128, the sizes are 32 and 128 + 48 - 160 =
    // 16.
    const uint32_t size = block + 1 < layout.block_offsets.size()
                              ? layout.block_offsets[block + 1] - layout.block_offsets[block]
                              : layout.blocks + layout.block_bytes - layout.block_offsets[block];
    table[block] = gpu::UniformBuffer::make(gpu_address_of(data + layout.block_offsets[block]), size);
  }
}

// Reads the addresses of the instance's stack and work-group memory, so both must be bound before
// the copy that a job uses is written. Rebinding either makes earlier contents stale.
void write_thread_storage(const qcl_dispatch_instance& instance, uint8_t* data) {
  const qcl_local_binding& local = instance.local_memory;
  const qcl_private_binding& stack = instance.private_memory;
  auto& storage = *reinterpret_cast<ThreadStorage*>(data);
  storage = ThreadStorage()
                .set(ThreadStorage::kStackExponent, stack.shift)
                .set(ThreadStorage::kWorkgroupInstancesLog2, local.instance_shift)
                .set(ThreadStorage::kWorkgroupSizeMantissa, local.fraction)
                .set(ThreadStorage::kWorkgroupSizeExponent, local.exponent)
                .set(ThreadStorage::kStacks, stack.block ? stack.block->memory.address : 0)
                .set(ThreadStorage::kWorkgroupMemory, local.address());
}

void write_symbol(const qcl_payload_layout& layout, const qcl_binary& binary, uint8_t* data, int32_t index,
                  std::span<const uint8_t> bytes) {
  // A negative index marks a symbol that the binary does not have; there is nothing to write.
  if (index < 0) return;
  const qcl_binary_symbol& symbol = binary.symbols[index];
  // A symbol may live in a block, in push uniforms, or in both, and all its places must be written
  // alike. The value is cut to the symbol's size so that it cannot run into its neighbour.
  if (symbol.in_block)
    std::memcpy(data + layout.block_offsets[symbol.block] + symbol.offset, bytes.data(),
                std::min<size_t>(bytes.size(), symbol.size));
  for (const qcl_register_copy& copy : symbol.copies) {
    // Skipping these also keeps the subtraction below from wrapping. A partial overlap is
    // shortened: a register copy of 8 bytes from offset 24 of a 28-byte value writes only 4.
    if (copy.source_offset >= bytes.size()) continue;
    const size_t length = std::min<size_t>(copy.length, bytes.size() - copy.source_offset);
    std::memcpy(data + layout.push_uniforms + copy.register_offset, bytes.data() + copy.source_offset, length);
  }
}

void write_launch_value(const qcl_dispatch_instance& instance, uint8_t* data, qcl_launch_symbol symbol,
                        const LaunchValue& value) {
  // The words and the flag are packed one after the other, since the offsets of a symbol's
  // register copies count bytes of this packed form.
  uint8_t bytes[kLaunchValueBytes];
  std::memcpy(bytes, value.words.data(), sizeof value.words);
  std::memcpy(bytes + sizeof value.words, &value.is_size, sizeof value.is_size);
  write_symbol(*instance.layout, *instance.binary, data, instance.binary->launch_symbols[size_t(symbol)], bytes);
}

void write_launch_word(const qcl_dispatch_instance& instance, uint8_t* data, qcl_launch_symbol symbol, uint64_t word) {
  uint8_t bytes[sizeof word];
  std::memcpy(bytes, &word, sizeof word);
  write_symbol(*instance.layout, *instance.binary, data, instance.binary->launch_symbols[size_t(symbol)], bytes);
}

// The values through which the built-in library finds the piece's place in the whole range.
void qcl_dispatch_write_ndrange_builtins(const qcl_dispatch_instance& instance, uint8_t* data,
                                         const clcc_ndrange& range, const qcl_dispatch_piece& piece) {
  LaunchValue offset_in_range{{}, 0}, group_offset{{}, 0}, offset{{}, 0}, global{{}, 1}, local{{}, 1}, enqueued{{}, 1},
      groups{{}, 1};
  for (size_t axis = 0; axis < 3; ++axis) {
    offset_in_range.words[axis] = range.global_work_offset[axis] + piece.offset[axis];
    // Piece offsets count work-items, without the global offset. The divisor is the enqueued local
    // size, not the piece's own: for 10 items in groups of 4, the remainder piece starts at item 8
    // with a local size of 2, and its first group is 8 / 4 = 2. All three axes are divided, so
    // unused ones must hold a non-zero local size.
    group_offset.words[axis] = piece.offset[axis] / range.local_work_size[axis];
    offset.words[axis] = range.global_work_offset[axis];
    global.words[axis] = range.global_work_size[axis];
    local.words[axis] = piece.local_size[axis];
    enqueued.words[axis] = range.local_work_size[axis];
    // Rounded up, so that a short last group counts: 10 items in groups of 4 make (10 + 3) / 4 = 3
    // groups. This describes the whole range and is the same in each piece.
    groups.words[axis] = (range.global_work_size[axis] + range.local_work_size[axis] - 1) / range.local_work_size[axis];
  }
  using enum qcl_launch_symbol;
  write_launch_value(instance, data, GlobalOffsetPlusSubdivisionOffset, offset_in_range);
  write_launch_value(instance, data, GroupIdSubdivisionOffset, group_offset);
  write_launch_value(instance, data, GlobalOffset, offset);
  write_launch_value(instance, data, GlobalSize, global);
  write_launch_value(instance, data, LocalSize, local);
  write_launch_value(instance, data, EnqueuedLocalSize, enqueued);
  write_launch_value(instance, data, NumGroups, groups);
  const uint32_t work_dim = range.work_dim;
  uint8_t bytes[sizeof work_dim];
  std::memcpy(bytes, &work_dim, sizeof bytes);
  write_symbol(*instance.layout, *instance.binary, data, instance.binary->launch_symbols[size_t(WorkDim)], bytes);
  write_launch_word(instance, data, LocalMemSize, instance.local_memory.request);
  write_launch_word(instance, data, PrivateMemSize, instance.binary->private_size);
  // The image queries read the tables of this copy.
  write_launch_word(instance, data, ImagePropertiesReadOnly, gpu_address_of(data + instance.layout->read_properties));
  write_launch_word(instance, data, ImagePropertiesWritable,
                    gpu_address_of(data + instance.layout->written_properties));
}

template <typename Record>
Record* table_of(uint8_t* data, uint32_t offset) {
  return reinterpret_cast<Record*>(data + offset);
}

// Attributes that no argument fills read zeros and drop writes; each names its own pair of buffer slots.
void write_resource_defaults(const qcl_dispatch_instance& instance, uint8_t* data) {
  const qcl_payload_layout& layout = *instance.layout;
  const qcl_resource_counts& counts = instance.binary->resources;
  auto* attributes = table_of<gpu::Attribute>(data, layout.attributes);
  for (uint32_t slot = 0; slot < counts.attributes; ++slot) attributes[slot] = gpu::Attribute::disabled();
  auto* samplers = table_of<qcl_sampler_descriptor>(data, layout.samplers);
  // Samplers fixed in the kernel's source take their slots once, when the head is built; later
  // copies and clones inherit them.
  for (const qcl_constant_sampler& sampler : instance.binary->constant_samplers)
    samplers[sampler.slot] = qcl_sampler_descriptor_of_value(sampler.value);
}

// The head copy before any argument is set: the block table, the code's constants and its renderer state.
void qcl_dispatch_build_payload(const qcl_dispatch_instance& instance, uint8_t* data) {
  const qcl_payload_layout& layout = *instance.layout;
  // Clearing comes first: tables that no argument has filled, and padding between them, then hold
  // zeros rather than what the memory held before.
  std::memset(data, 0, layout.size);
  write_block_table(layout, data);
  write_thread_storage(instance, data);
  write_resource_defaults(instance, data);
  for (const qcl_special_register& constant : instance.binary->special_registers)
    std::memcpy(data + layout.push_uniforms + constant.register_offset, &constant.value, constant.length);
  // The renderer state lies past the tail, which is as far as further copies reach, so it exists
  // in the head copy alone.
  gpu::RendererState state = instance.binary->state;
  std::memcpy(data + layout.renderer_state, &state, sizeof state);
}

// Makes an instance without payload or scratch memory; callers add those. It borrows the binary
// and the layout by pointer, so both must outlive it.
qcl_status qcl_dispatch_instance_init(qcl_context_device_state& owner, const qcl_binary& binary,
                                      const qcl_payload_layout& layout, qcl_dispatch_instance*& out) {
  auto* instance = cmem_new<qcl_dispatch_instance>(owner.context->opencl().heap);
  if (!instance) return QCL_OUT_OF_HOST_MEMORY;
  instance->owner = &owner;
  instance->binary = &binary;
  instance->layout = &layout;
  out = instance;
  return QCL_SUCCESS;
}

// Gives back the whole chain of copies and the scratch blocks. The GPU must have finished with the
// instance's jobs by then.
void qcl_dispatch_instance_destroy(qcl_dispatch_instance* instance) {
  if (!instance) return;
  free_chain(instance->head);
  qcl_scratch_release(instance->private_memory.block);
  qcl_scratch_release(instance->local_memory.block);
  cmem_delete(instance);
}

qcl_status bind_private(qcl_dispatch_instance& instance) {
  qcl_context_device_state& owner = *instance.owner;
  return qcl_private_bind(owner.private_pool, instance.private_memory, instance.binary->private_size, owner.core_count,
                          owner.threads_per_core);
}

// A new instance whose head copy is that of `source`, with memory of its own.
qcl_status qcl_dispatch_instance_clone(const qcl_dispatch_instance& source, qcl_dispatch_instance*& out) {
  qcl_dispatch_instance* instance = nullptr;
  if (qcl_status status = qcl_dispatch_instance_init(*source.owner, *source.binary, *source.layout, instance))
    return status;
  // Until dismissed, the guard frees whatever the clone has gained; `out` is written only on
  // success.
  ScopeGuard undo([&] { qcl_dispatch_instance_destroy(instance); });
  if (qcl_status status = bind_private(*instance)) return status;
  if (qcl_status status = allocate_copy(*instance->owner, source.layout->size, instance->head)) return status;
  instance->copies = 1;
  // The head's data is copied whole, renderer state included. The allocation's header lies before
  // the data, so the clone keeps its own handle and link.
  std::memcpy(instance->head, source.head, source.layout->size);
  // The copied block table and thread storage still hold the source's addresses and must be
  // replaced. Other copied addresses, such as those of the image property tables, are rewritten
  // with the launch values. Work-group memory is not cloned; it is bound when the instance is
  // launched.
  write_block_table(*source.layout, instance->head);
  write_thread_storage(*instance, instance->head);
  undo.dismiss();
  out = instance;
  return QCL_SUCCESS;
}

// Brings `to` up to the argument values of `from`.
void qcl_dispatch_instance_resync(qcl_dispatch_instance& to, const qcl_dispatch_instance& from) {
  const qcl_payload_layout& layout = *from.layout;
  // Covers the blocks, push uniforms and resource tables. What lies before them (thread storage,
  // block table, job) holds addresses of `to` itself, and the renderer state after the tail does
  // not change with arguments. Both instances must share one layout.
  std::memcpy(to.head + layout.blocks, from.head + layout.blocks, layout.tail - layout.blocks);
}

// New and returned instances join at the tail, so the head, which holds the current argument
// values, stays where it is. Neither this nor take_head locks: the caller must hold the mutex or
// be the pool's only user.
void append(qcl_dispatch_pool& pool, qcl_dispatch_instance* instance) {
  instance->next = nullptr;
  instance->pool = nullptr;
  if (pool.tail)
    pool.tail->next = instance;
  else
    pool.head = instance;
  pool.tail = instance;
  ++pool.count;
}

qcl_dispatch_instance* take_head(qcl_dispatch_pool& pool) {
  qcl_dispatch_instance* instance = pool.head;
  if (!instance) return nullptr;
  pool.head = instance->next;
  if (!pool.head) pool.tail = nullptr;
  --pool.count;
  instance->next = nullptr;
  return instance;
}

// Bits needed to number `count` things from zero: 1 needs 0, 5 needs 3, 8 needs 3. The count must
// be at least 1, as 0 would wrap around and give 64.
uint32_t bits_of(uint64_t count) { return static_cast<uint32_t>(std::bit_width(count - 1)); }

// Within the budget of the job's grid, cuts a sub-range into pieces: whole dimensions first, then as many groups of
// the dimension that overflows as fit, and the dimensions beyond it one group at a time.
qcl_status cut_to_budget(const qcl_dispatch_piece& range, cmem_array<qcl_dispatch_piece>& pieces) {
  uint32_t local_bits = 0;
  uint32_t group_bits = 0;
  for (uint32_t axis = 0; axis < 3; ++axis) {
    local_bits += bits_of(range.local_size[axis]);
    group_bits += bits_of(range.groups[axis]);
  }
  if (local_bits + group_bits <= kGridBits)
    return pieces.push_back(range) == Result::Ok ? QCL_SUCCESS : QCL_OUT_OF_HOST_MEMORY;
  // Cutting can reduce the number of groups but not the size of one, so a group that is too large
  // by itself cannot be launched.
  if (local_bits > kGridBits) return QCL_INVALID_WORK_GROUP_SIZE;
  const uint32_t budget = kGridBits - local_bits;
  qcl_dispatch_piece remaining = range;
  // Each round emits a chunk at all positions of the walked dimensions, then moves on along the
  // cut one. With a budget of 2 bits and 5 x 3 x 1 groups, the first round cuts x to 4 and walks
  // y, giving three pieces of 4 x 1; the second has x = 1 left, takes y whole and gives one piece
  // of 1 x 3. Together 12 + 3 = 15 groups.
  for (;;) {
    // The chunk: dimensions taken whole while they fit, then part of the one that does not; those after it are
    // walked one group at a time, as are all after a dimension that fills the budget exactly.
    qcl_dispatch_piece chunk = remaining;
    uint32_t used = 0;
    // 3 means that no dimension was cut, so this round finishes the range.
    uint32_t cut = 3;
    uint32_t first_walked = 3;
    for (uint32_t axis = 0; axis < 3; ++axis) {
      if (axis >= first_walked) {
        chunk.groups[axis] = 1;
        continue;
      }
      const uint32_t bits = bits_of(remaining.groups[axis]);
      if (used + bits <= budget) {
        used += bits;
        if (used == budget) first_walked = axis + 1;
        continue;
      }
      // The largest power of two that the bits left over can number; with none left, this is a
      // single group.
      chunk.groups[axis] = uint64_t{1} << (budget - used);
      cut = axis;
      first_walked = axis + 1;
    }
    std::array<uint64_t, 3> steps{1, 1, 1};
    for (uint32_t axis = first_walked; axis < 3; ++axis) steps[axis] = remaining.groups[axis];
    for (uint64_t z = 0; z < steps[2]; ++z)
      for (uint64_t y = 0; y < steps[1]; ++y) {
        qcl_dispatch_piece piece = chunk;
        // The first dimension is always taken whole or cut, never walked, so its entry stays 0.
        const std::array<uint64_t, 3> at{0, y, z};
        for (uint32_t axis = first_walked; axis < 3; ++axis)
          piece.offset[axis] = remaining.offset[axis] + at[axis] * remaining.local_size[axis];
        if (failed(pieces.push_back(piece))) return QCL_OUT_OF_HOST_MEMORY;
      }
    if (cut == 3) return QCL_SUCCESS;
    // Offsets count work-items, hence the factor of the local size.
    remaining.offset[cut] += remaining.local_size[cut] * chunk.groups[cut];
    // At least one group is left: a dimension is cut only when its count exceeds the power of two
    // taken. Walked dimensions keep their full count, because this round covered all their
    // positions for the part just removed.
    remaining.groups[cut] -= chunk.groups[cut];
  }
}

qcl_status build_job(const qcl_dispatch_instance& instance, uint8_t* data, const qcl_dispatch_piece& piece,
                     uint16_t index) {
  const qcl_payload_layout& layout = *instance.layout;
  gpu::Invocation::Size local{}, groups{};
  for (size_t axis = 0; axis < 3; ++axis) {
    local[axis] = static_cast<uint32_t>(piece.local_size[axis]);
    groups[axis] = static_cast<uint32_t>(piece.groups[axis]);
  }
  // The packed form of the sizes may be refused, in which case the launch fails as an invalid
  // work-group size.
  std::optional<gpu::Invocation> invocation =
      gpu::Invocation::for_compute(local, groups, instance.binary->needs_whole_groups);
  if (!invocation) return QCL_INVALID_WORK_GROUP_SIZE;
  auto& job = *reinterpret_cast<gpu::ComputeJob*>(data + layout.job);
  // Replaces the job as a whole. In later copies these bytes came from the head, whose job may
  // already link to its successor, and that link must not survive.
  job = {gpu::JobHeader::make(gpu::JobType::Compute), *invocation};
  cutils_choose_task_split(job);
  job.header.set(gpu::JobHeader::kIndex, index);
  job.draw.set(gpu::DrawDescriptor::kWideAddresses, true)
      .set(gpu::DrawDescriptor::kState, gpu_address_of(instance.head + layout.renderer_state))
      .set(gpu::DrawDescriptor::kThreadStorage, gpu_address_of(data))
      .set(gpu::DrawDescriptor::kPushUniforms, gpu_address_of(data + layout.push_uniforms));
  if (layout.block_table) job.draw.set(gpu::DrawDescriptor::kUniformBuffers, gpu_address_of(data + layout.block_table));
  // An empty table still has an offset in the layout, so the counts decide whether a table is
  // named.
  const qcl_resource_counts& counts = instance.binary->resources;
  if (counts.textures) job.draw.set(gpu::DrawDescriptor::kTextures, gpu_address_of(data + layout.textures));
  if (counts.samplers) job.draw.set(gpu::DrawDescriptor::kSamplers, gpu_address_of(data + layout.samplers));
  // A kernel's image accesses go through the second attribute table, as a fragment shader's do.
  if (counts.attributes) {
    job.draw.set(gpu::DrawDescriptor::kVaryings, gpu_address_of(data + layout.attributes))
        .set(gpu::DrawDescriptor::kVaryingBuffers, gpu_address_of(data + layout.attribute_buffers));
  }
  return QCL_SUCCESS;
}

// Tells the context when the kernel's hint cannot be met as asked.
void limit_threads(qcl_dispatch_instance& instance, const clcc_ndrange& range, uint32_t hint) {
  cmem_array<gpu::ComputeJob*> jobs(instance.owner->context->opencl().heap);
  // Jobs are gathered from the whole chain, so this runs after the last of them is built and
  // linked. If memory runs out the limit is left alone: it is a hint, and the launch works without
  // it.
  for (uint8_t* copy = instance.head; copy; copy = next_copy(copy))
    if (failed(jobs.push_back(reinterpret_cast<gpu::ComputeJob*>(copy + instance.layout->job)))) return;
  const uint32_t work_group_size =
      static_cast<uint32_t>(range.local_work_size[0] * range.local_work_size[1] * range.local_work_size[2]);
  const uint32_t most = instance.owner->max_threads;
  const uint32_t limit = qcl_thread_limit_apply(hint, work_group_size, most, {jobs.data(), jobs.size()});
  if (limit == hint) return;
  qcl_context_message(*instance.owner->context, qcl_message_level::Warning, "oxu-thread-limit-hint",
                      "cl_oxu_thread_limit_hint requested: %u, actual: %u, min value: %u, max value: %u, any value "
                      "chosen between the min and max values may be rounded to the nearest available limit",
                      hint, limit, work_group_size, most);
}

// Gives the instance one copy for each piece, each a copy of the head up to its tail, and writes its piece and job.
qcl_status write_pieces(qcl_dispatch_instance& instance, const clcc_ndrange& range,
                        std::span<const qcl_dispatch_piece> pieces) {
  const qcl_payload_layout& layout = *instance.layout;
  uint8_t* copy = instance.head;
  gpu::ComputeJob* previous = nullptr;
  for (size_t at = 0; at < pieces.size(); ++at) {
    if (at > 0) {
      uint8_t* next = next_copy(copy);
      if (!next) {
        if (qcl_status status = allocate_copy(*instance.owner, layout.tail, next)) return status;
        header_of(copy).next = gpu_address_of(next);
        ++instance.copies;
      }
      copy = next;
      // By now the head holds the launch values of piece 0 as well; the calls below overwrite them
      // with this piece's. The block table has to be redone, because its addresses name the head.
      std::memcpy(copy, instance.head, layout.tail);
      write_block_table(layout, copy);
    }
    write_thread_storage(instance, copy);
    qcl_dispatch_write_ndrange_builtins(instance, copy, range, pieces[at]);
    constexpr uint32_t kFirstJobIndex = 1;
    if (qcl_status status = build_job(instance, copy, pieces[at], static_cast<uint16_t>(kFirstJobIndex + at)))
      return status;
    auto* job = reinterpret_cast<gpu::ComputeJob*>(copy + layout.job);
    if (previous) previous->header.set(gpu::JobHeader::kNext, gpu_address_of(job));
    previous = job;
  }
  // Copies of an earlier, longer launch are not needed.
  free_chain(next_copy(copy));
  // Cleared after the rest of the chain is freed, which needs the link. If an earlier launch had
  // five pieces and this one has two, three copies go and the count becomes 2.
  header_of(copy).next = 0;
  instance.copies = static_cast<uint32_t>(pieces.size());
  if (const qcl_binary& binary = *instance.binary; binary.thread_limit_present)
    limit_threads(instance, range, binary.thread_limit);
  return QCL_SUCCESS;
}

// Payloads lie where the CPU and the GPU see them alike: their cache maintenance needs no mapping.
qcl_status qcl_dispatch_flush(const qcl_dispatch_instance& instance) {
  for (uint8_t* copy = instance.head; copy; copy = next_copy(copy))
    if (failed(cmem_gpu_sync_in_place_to_gpu(header_of(copy).memory, 0, kToEndOfAllocation))) return QCL_FAILURE;
  return QCL_SUCCESS;
}

// Work-items that may be in one core's work groups at once: the device's, unless the range has fewer.
uint32_t concurrency_of(const qcl_context_device_state& owner, const clcc_ndrange& range) {
  // The product is formed in 128 bits because it can pass 64: three sizes of 2^22 already make
  // 2^66. A range of 10 x 10 x 1 on a device limited to 1024 gives 100.
  unsigned __int128 items = 1;
  for (uint32_t axis = 0; axis < 3; ++axis) items *= range.global_work_size[axis];
  return items < owner.max_concurrency ? static_cast<uint32_t>(items) : owner.max_concurrency;
}

qcl_status prepare(qcl_dispatch_instance& instance, const qcl_dispatch_request& request) {
  const clcc_ndrange& range = request.range;
  uint64_t group_size = 1;
  for (uint32_t axis = 0; axis < 3; ++axis) group_size *= range.local_work_size[axis];
  if (group_size > UINT32_MAX) return QCL_INVALID_WORK_GROUP_SIZE;
  const uint32_t concurrency = concurrency_of(*instance.owner, range);
  qcl_local_binding& local = instance.local_memory;
  // Launches of the same shape keep the binding they have; only a change in bytes, group size or
  // concurrency takes a new one.
  if (!qcl_local_matches(local, request.local_bytes, static_cast<uint32_t>(group_size), concurrency)) {
    if (qcl_status status = qcl_local_bind(instance.owner->local_pool, local, request.local_bytes,
                                           static_cast<uint32_t>(group_size), concurrency, instance.owner->core_count))
      return status;
  }
  // Splitting comes after binding, since writing the pieces stores the work-group memory's address
  // in each copy, and flushing comes last.
  cmem_array<qcl_dispatch_piece> pieces(instance.owner->context->opencl().heap);
  if (qcl_status status = qcl_dispatch_split(range, pieces)) return status;
  if (qcl_status status = write_pieces(instance, range, {pieces.data(), pieces.size()})) return status;
  return qcl_dispatch_flush(instance);
}

}  // namespace

// Places, in order, the thread storage, block table, job, blocks, push uniforms, resource tables
// and renderer state. The order matters to other functions: resync copies from the blocks to the
// tail, and copies after the head end at the tail.
qcl_status qcl_payload_layout_init(qcl_payload_layout& layout, const qcl_binary& binary) {
  const uint32_t block_count = static_cast<uint32_t>(binary.block_sizes.size());
  const uint32_t table_bytes = block_count * sizeof(gpu::UniformBuffer);
  layout.block_table = table_bytes ? kBlockTableOffset : 0;
  // Without blocks there is no table to clear, and the job takes the first aligned place after
  // offset 0.
  layout.job = table_bytes ? (table_bytes + kJobPlacementSlack) / gpu::kJobAlignment * gpu::kJobAlignment
                           : uint32_t{gpu::kJobAlignment};
  layout.blocks = layout.job + sizeof(gpu::ComputeJob);
  if (failed(layout.block_offsets.resize(block_count))) return QCL_OUT_OF_HOST_MEMORY;
  uint64_t at = layout.blocks;
  for (uint32_t block = 0; block < block_count; ++block) {
    layout.block_offsets[block] = static_cast<uint32_t>(at);
    at += binary.block_sizes[block];
  }
  layout.block_bytes = static_cast<uint32_t>(at - layout.blocks);
  layout.push_uniforms = static_cast<uint32_t>(align_up<uint64_t>(at, kBlockUnit));
  layout.push_bytes = binary.push_slots * static_cast<uint32_t>(sizeof(uint64_t));
  const qcl_resource_counts& counts = binary.resources;
  uint32_t end = align_up<uint32_t>(layout.push_uniforms + layout.push_bytes, kTableAlignment);
  // Gives a table the current end and moves that end to the next multiple of 64: 40 bytes placed
  // at 192 leave the end at 256. An empty table shares its offset with the next one, so an offset
  // does not show that a table exists.
  auto place = [&](uint32_t& offset, uint64_t bytes) {
    offset = end;
    end = align_up<uint32_t>(end + static_cast<uint32_t>(bytes), kTableAlignment);
  };
  place(layout.textures, uint64_t{counts.textures} * sizeof(gpu::TextureDescriptor));
  place(layout.samplers, uint64_t{counts.samplers} * sizeof(gpu::SamplerDescriptor));
  place(layout.attributes, uint64_t{counts.attributes} * sizeof(gpu::Attribute));
  // Two buffers for each attribute, matching the pairs that write_attribute fills.
  place(layout.attribute_buffers, uint64_t{counts.attributes} * kBuffersPerAttribute * sizeof(gpu::AttributeBuffer));
  place(layout.read_properties, uint64_t{counts.textures} * sizeof(qcl_image_properties));
  place(layout.written_properties, uint64_t{counts.attributes} * sizeof(qcl_image_properties));
  layout.tail = end;
  layout.renderer_state = align_up<uint32_t>(layout.tail, gpu::kJobAlignment);
  layout.size = layout.renderer_state + sizeof(gpu::RendererState);
  return QCL_SUCCESS;
}

uint32_t qcl_thread_limit_apply(uint32_t hint, uint32_t work_group_size, uint32_t most,
                                std::span<gpu::ComputeJob* const> jobs) {
  // A hint below one work group or above the device's limit is ignored: the jobs keep their split,
  // and the caller, seeing a result other than the hint, reports it.
  if (hint < work_group_size || hint > most) return most;
  uint32_t limit = most;
  for (gpu::ComputeJob* job : jobs) {
    uint8_t concurrency = job->parameters.get(gpu::ComputeParameters::kTaskSplit);
    const uint8_t split = job->invocation.get(gpu::Invocation::kThreadGroupSplit);
    // Whether the halved limit lies nearer the hint than the limit does.
    auto closer = [&] { return int64_t{hint} - int64_t{limit / 2} < int64_t{limit} - int64_t{hint}; };
    // Each halving of the limit is one step down in the job's task split, which must not fall
    // below its thread-group split; nor may the limit fall below one work group.
    while (limit / 2 >= work_group_size && concurrency > split && closer()) {
      limit /= 2;
      --concurrency;
    }
    job->parameters.set(gpu::ComputeParameters::kTaskSplit, concurrency);
  }
  return limit;
}

qcl_status qcl_dispatch_split(const clcc_ndrange& range, cmem_array<qcl_dispatch_piece>& pieces) {
  // Sub-ranges whose global sizes are multiples of their local sizes: a remainder in a dimension becomes a range of
  // its own, at the end of that dimension.
  std::array<qcl_dispatch_piece, kMaxRanges> ranges{};
  std::array<std::array<uint64_t, 3>, kMaxRanges> sizes{};
  size_t count = 1;
  ranges[0].work_dim = range.work_dim;
  for (uint32_t axis = 0; axis < 3; ++axis) {
    // Dimensions beyond work_dim are taken as 1 here, whatever the range holds in them.
    ranges[0].local_size[axis] = axis < range.work_dim ? range.local_work_size[axis] : 1;
    sizes[0][axis] = axis < range.work_dim ? range.global_work_size[axis] : 1;
  }
  // The count grows while this runs, so a remainder range is visited in turn and split along its
  // other dimensions. 10 x 10 items in groups of 4 x 4 give 8 x 8, 2 x 8, 8 x 2 and 2 x 2; three
  // dimensions give at most 2 * 2 * 2 = 8 ranges, the size of the arrays.
  for (size_t at = 0; at < count; ++at)
    for (uint32_t axis = 0; axis < range.work_dim; ++axis) {
      const uint64_t remainder = sizes[at][axis] % ranges[at].local_size[axis];
      if (remainder == 0 || sizes[at][axis] < ranges[at].local_size[axis]) {
        // A dimension smaller than its local size becomes one short group instead of a remainder,
        // which would leave an empty range behind: 3 items with a local size of 8 run as one group
        // of 3.
        if (sizes[at][axis] < ranges[at].local_size[axis]) ranges[at].local_size[axis] = sizes[at][axis];
        continue;
      }
      ranges[count] = ranges[at];
      sizes[count] = sizes[at];
      sizes[count][axis] = remainder;
      ranges[count].local_size[axis] = remainder;
      // With 10 items in groups of 4 the remainder is 2: the new range starts at 0 + 10 - 2 = 8
      // with a local size of 2, and the old one keeps 8 items. Offsets are relative to the range;
      // the global offset is added with the launch values.
      ranges[count].offset[axis] = ranges[at].offset[axis] + sizes[at][axis] - remainder;
      sizes[at][axis] -= remainder;
      ++count;
    }
  for (size_t at = 0; at < count; ++at) {
    // Exact, since each size is now a multiple of its local size.
    for (uint32_t axis = 0; axis < 3; ++axis) ranges[at].groups[axis] = sizes[at][axis] / ranges[at].local_size[axis];
    if (qcl_status status = cut_to_budget(ranges[at], pieces)) return status;
  }
  return QCL_SUCCESS;
}

// Takes no lock, so it must finish before other threads can reach the pool.
qcl_status qcl_dispatch_pool_init(qcl_dispatch_pool& pool, qcl_context_device_state& owner, const qcl_binary& binary,
                                  const qcl_payload_layout& layout) {
  qcl_dispatch_instance* instance = nullptr;
  if (qcl_status status = qcl_dispatch_instance_init(owner, binary, layout, instance)) return status;
  ScopeGuard undo([&] { qcl_dispatch_instance_destroy(instance); });
  // The stack is bound before the payload is built, because the thread storage in it records the
  // stack's address.
  if (qcl_status status = bind_private(*instance)) return status;
  if (qcl_status status = allocate_copy(owner, layout.size, instance->head)) return status;
  instance->copies = 1;
  qcl_dispatch_build_payload(*instance, instance->head);
  undo.dismiss();
  append(pool, instance);
  pool.initialised = true;
  return QCL_SUCCESS;
}

// Destroys only the instances that lie idle in the pool. One in flight still points to the pool
// and returns to it through qcl_dispatch_pool_put, so the pool must outlive those.
void qcl_dispatch_pool_term(qcl_dispatch_pool& pool) {
  while (qcl_dispatch_instance* instance = take_head(pool)) qcl_dispatch_instance_destroy(instance);
  pool.initialised = false;
}

// Writes to the head alone: launches already taken keep the values they left with. A pool without
// an instance ignores the value.
void qcl_dispatch_write_value(qcl_dispatch_pool& pool, int32_t symbol, std::span<const uint8_t> bytes) {
  std::scoped_lock lock(pool.mutex);
  if (qcl_dispatch_instance* current = pool.head)
    write_symbol(*current->layout, *current->binary, current->head, symbol, bytes);
}

namespace {

// Into the current instance, which every launch copies.
template <typename Write>
void write_current(qcl_dispatch_pool& pool, Write write) {
  std::scoped_lock lock(pool.mutex);
  if (qcl_dispatch_instance* current = pool.head) write(*current->layout, current->binary->resources, current->head);
}

void write_attribute(const qcl_payload_layout& layout, uint8_t* data, uint32_t slot,
                     const qcl_image_descriptors& image) {
  // Slots map to buffers in pairs: slot 3 uses buffers 6 and 7, the first for the image's memory
  // and the second for its shape.
  const uint32_t first_buffer = slot * kBuffersPerAttribute;
  table_of<gpu::Attribute>(data, layout.attributes)[slot] =
      gpu::Attribute::make(first_buffer, image.format, image.offset);
  auto* buffers = table_of<gpu::AttributeBuffer>(data, layout.attribute_buffers);
  buffers[first_buffer] = image.buffer.buffer;
  buffers[first_buffer + 1] = image.buffer.shape;
}

}  // namespace

// Makes one image reachable as a texture and as an attribute, the latter at a fixed distance from
// the texture slot, and records its properties in the read table.
void qcl_dispatch_write_class1(qcl_dispatch_pool& pool, uint32_t slot, const qcl_image_descriptors& image) {
  write_current(pool, [&](const qcl_payload_layout& layout, const qcl_resource_counts& counts, uint8_t* data) {
    if (slot >= counts.textures) return;
    table_of<gpu::TextureDescriptor>(data, layout.textures)[slot] = image.texture;
    table_of<qcl_image_properties>(data, layout.read_properties)[slot] = image.properties;
    write_attribute(layout, data, slot + kClccImageReadAttributeOffset, image);
  });
}

void qcl_dispatch_write_image(qcl_dispatch_pool& pool, uint32_t slot, const qcl_image_descriptors& image) {
  write_current(pool, [&](const qcl_payload_layout& layout, const qcl_resource_counts& counts, uint8_t* data) {
    if (slot >= counts.attributes) return;
    write_attribute(layout, data, slot, image);
    table_of<qcl_image_properties>(data, layout.written_properties)[slot] = image.properties;
  });
}

void qcl_dispatch_write_image_pair(qcl_dispatch_pool& pool, uint32_t slot, const qcl_image_descriptors& image) {
  write_current(pool, [&](const qcl_payload_layout& layout, const qcl_resource_counts& counts, uint8_t* data) {
    const uint32_t read = slot + kClccImageReadAttributeOffset;
    // The read slot is the higher of the two, so checking it covers both. The properties are
    // stored once, under the slot that was passed in.
    if (read >= counts.attributes) return;
    write_attribute(layout, data, slot, image);
    write_attribute(layout, data, read, image);
    table_of<qcl_image_properties>(data, layout.written_properties)[slot] = image.properties;
  });
}

void qcl_dispatch_write_sampler(qcl_dispatch_pool& pool, uint32_t slot, std::span<const uint8_t, 32> descriptor) {
  write_current(pool, [&](const qcl_payload_layout& layout, const qcl_resource_counts& counts, uint8_t* data) {
    if (slot >= counts.samplers) return;
    std::memcpy(data + layout.samplers + slot * sizeof(gpu::SamplerDescriptor), descriptor.data(), descriptor.size());
  });
}

void qcl_dispatch_pool_copy_values(qcl_dispatch_pool& to, qcl_dispatch_pool& from) {
  // Locking both mutexes together avoids a deadlock when two threads copy between the same pools
  // in opposite directions. The two pools must be different ones.
  std::scoped_lock lock(to.mutex, from.mutex);
  if (to.head && from.head) qcl_dispatch_instance_resync(*to.head, *from.head);
}

qcl_status qcl_dispatch_pool_acquire(qcl_dispatch_pool& pool, const qcl_dispatch_request& request,
                                     qcl_dispatch_instance*& out) {
  // Held through splitting, writing and flushing, so setters on this pool wait until the launch is
  // prepared, and no other launch sees the pool without its current head.
  std::unique_lock lock(pool.mutex);
  qcl_dispatch_instance* instance = take_head(pool);
  if (!instance) return QCL_OUT_OF_HOST_MEMORY;
  // The next launch and the next argument values go to an instance of their own.
  qcl_status status = QCL_SUCCESS;
  if (pool.head) {
    // An instance that waited in the pool holds the values of an older launch and must catch up
    // before setters write to it.
    qcl_dispatch_instance_resync(*pool.head, *instance);
  } else {
    qcl_dispatch_instance* clone = nullptr;
    status = qcl_dispatch_instance_clone(*instance, clone);
    if (!status) append(pool, clone);
  }
  if (!status) status = prepare(*instance, request);
  if (status) {
    // The taken instance holds the current values: it goes back to the front.
    instance->next = pool.head;
    // A clone appended before the failure stays behind it and serves as the successor of the next
    // launch.
    pool.head = instance;
    if (!pool.tail) pool.tail = instance;
    ++pool.count;
    return status;
  }
  // Set only on success: it tells qcl_dispatch_pool_put where the instance belongs, and append
  // clears it again.
  instance->pool = &pool;
  out = instance;
  return QCL_SUCCESS;
}

// Call once the launch has finished, as a returned instance may have its payload overwritten by
// the next one.
void qcl_dispatch_pool_put(qcl_dispatch_instance* instance) {
  qcl_dispatch_pool& pool = *instance->pool;
  {
    std::scoped_lock lock(pool.mutex);
    // With four instances idle, a fifth is destroyed instead of kept. That happens after the
    // lock's scope ends, so freeing its memory does not hold up setters or launches.
    if (pool.count < kMaxIdleInstances) {
      append(pool, instance);
      return;
    }
  }
  // A burst of launches in flight would otherwise leave its payloads behind for good.
  qcl_dispatch_instance_destroy(instance);
}

// The head copy's job starts the chain; the jobs of further pieces follow through the links in the
// job headers.
gpu::JobHeader* qcl_dispatch_first_job(const qcl_dispatch_instance& instance) {
  return reinterpret_cast<gpu::JobHeader*>(instance.head + instance.layout->job);
}

}  // namespace quor

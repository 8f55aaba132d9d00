#include "gles/draw/vertex/packed_copies.h"

#include "cmem/heap.h"
#include "cutils/small_float.h"
#include "gles/context/sync/transfer.h"
#include "gles/draw/draw_context.h"

namespace quor {
namespace {

using gpu::AttributeBuffer;

constexpr uint32_t kLeastVertices = 800;
constexpr uint8_t kWarmUpDraws = 4;
constexpr uint32_t kMaxJobsInFrame = 5;
constexpr uint64_t kMaxTotalBytes = uint64_t{64} << 20;
// The job numbers the vertices anew through a table of one word for each vertex of the range, which may take no more
// than the copies of a context together. Only a tiny stride lets a buffer hold a larger range.
constexpr uint64_t kMostVertices = kMaxTotalBytes / sizeof(uint32_t);
constexpr uint64_t kMaxPendingIndices = 50000;
// The least number of entries of a job's renumbering table, which is never smaller than the range.
constexpr uint32_t kLeastRemapEntries = 2048;
constexpr uint32_t kUnused = UINT32_MAX;

// How one attribute's element is copied: by bytes, 16-bit or 32-bit words, or 32-bit floats narrowed to 16 bits.
enum class CopyRoutine : uint8_t { Bytes, Halves, Words, NarrowFloats };

constexpr CopyRoutine routine_for_alignment(uint8_t alignment) {
  switch (alignment) {
    case sizeof(uint8_t): return CopyRoutine::Bytes;
    case sizeof(uint16_t): return CopyRoutine::Halves;
    default: return CopyRoutine::Words;
  }
}

struct CopyDescriptor {
  const uint8_t* source;
  uint8_t* destination;
  uint32_t source_stride;
  uint32_t destination_stride;
  uint32_t count;  // Of the routine's units: bytes, words or floats.
  CopyRoutine routine;

  void copy(uint32_t from, uint32_t to) const {
    const uint8_t* element = source + uint64_t{from} * source_stride;
    uint8_t* out = destination + uint64_t{to} * destination_stride;
    switch (routine) {
      case CopyRoutine::Bytes: std::memcpy(out, element, count); break;
      case CopyRoutine::Halves: std::memcpy(out, element, count * sizeof(uint16_t)); break;
      case CopyRoutine::Words: std::memcpy(out, element, count * sizeof(uint32_t)); break;
      case CopyRoutine::NarrowFloats:
        for (uint32_t i = 0; i < count; ++i)
          store_unaligned(out + i * sizeof(uint16_t),
                          stdlibp_vexa_hard_f32_to_f16(load_unaligned<float>(element + i * sizeof(float))));
        break;
    }
  }
};

// The copies for one range of an element buffer. They go when its contents change.
struct CopySlots final : gles_index_result {
  static constexpr uint32_t kKind = 1u << 31;
  std::array<std::shared_ptr<gles_packed_vertex_array>, 2> copies;
};

bool has_bit(AttribMask mask, unsigned index) { return extract_bits(mask, index, 1); }

// A float attribute that the copy takes as 16-bit floats.
bool is_narrowed(const gles_vertex_inputs& masks, const gles_vertex_attrib& attrib, unsigned index) {
  return attrib.type == GL_FLOAT && has_bit(masks.stream_mask, index) &&
         !(has_bit(masks.match_mask_a, index) && has_bit(masks.match_mask_b, index));
}

// The bytes that an attribute takes in the stream.
uint32_t packed_size(const gles_vertex_attrib& attrib) {
  return align_up<uint32_t>(attrib.element_size, sizeof(uint32_t));
}

gles_buffer_record* buffer_of(const gles_vertex_array& vao, unsigned index) {
  return vao.bindings[vao.attribs[index].binding].buffer.get();
}

// Holds the buffers and their mappings for as long as it runs.
class gles_vertex_pack_job {
 public:
  gles_vertex_pack_job(std::shared_ptr<gles_packed_vertex_array> copy, const gles_draw_params& params)
      : copy_(std::move(copy)),
        count_(params.index_count),
        index_size_(gpu::index_size(params.index_type)),
        restart_(params.restart != gpu::RestartMode::None),
        base_vertex_(params.base_vertex),
        base_index_(params.vertices.first),
        index_span_(params.vertices.count()) {}
  // A job that never ran, because its command failed or was never submitted, fails the copy.
  ~gles_vertex_pack_job() {
    if (copy_) gles_vertex_pack_job_finish(*this, PackJobState::Failed);
  }

  // The job's indices count against the owner's budget until it finishes.
  void count_pending() {
    copy_->owner->pending += count_;
    counted_ = true;
  }
  uint32_t last_index() const { return base_index_ + index_span_ - 1; }

  // The element buffer's range first. False when it cannot be mapped.
  bool map_indices(gles_buffer_record& buffer, uint64_t offset, uint64_t length) {
    indices_ = {buffer.instance};
    return offset + length <= buffer.size &&
           !failed(cobj_mapping_map(indices_.mapping, buffer.instance->memory, offset, length));
  }

  // Maps each buffer once, whole. Null when it cannot be mapped.
  const uint8_t* map_buffer(gles_buffer_record& buffer) {
    for (const Input& input : buffers_) {
      if (input.instance == buffer.instance) return input.mapping.data;
    }
    Input& input = buffers_.emplace_back(Input{buffer.instance});
    return failed(cobj_mapping_map(input.mapping, buffer.instance->memory)) ? nullptr : input.mapping.data;
  }

  void add_copy(const CopyDescriptor& descriptor) { descriptors_.push_back(descriptor); }

  // Where the packed indices and vertices go. False when the copy's memory cannot be mapped.
  bool map_output() { return !failed(cobj_mapping_map(output_, copy_->gpu_data->memory)); }
  uint8_t* output() const { return output_.data; }

  // The job's body, run once its inputs have no writers left. Its failure is only the copy's.
  friend Result gles_vertex_pack_job_run(gles_vertex_pack_job& job) {
    // Up to 64 MiB. Without it only the copy fails, and the draws go on reading the vertex arrays: the command itself
    // succeeds, so that nothing waiting for it on these buffers fails too.
    const uint32_t entries = std::max(job.index_span_, kLeastRemapEntries);
    cmem_heap& heap = cmem_default_heap(job.copy_->gpu_data->context);
    const std::unique_ptr<uint32_t[], cmem_deleter> remap(
        static_cast<uint32_t*>(cmem_heap_alloc(heap, uint64_t{entries} * sizeof(uint32_t))));
    if (!remap) {
      gles_vertex_pack_job_finish(job, PackJobState::Failed);
      return Result::Ok;
    }
    cmem_mapping_sync_to_cpu(job.indices_.mapping);
    for (const Input& input : job.buffers_) cmem_mapping_sync_to_cpu(input.mapping);
    const uint64_t length = uint64_t{job.count_} * job.index_size_;
    const gles_vertex_pack_indices indices = {{job.indices_.mapping.data, length},
                                              {job.output_.data, length},
                                              job.index_size_,
                                              job.restart_,
                                              job.base_vertex_,
                                              job.base_index_,
                                              job.index_span_};
    const uint32_t packed =
        gles_vertex_pack_renumber(indices, {remap.get(), entries}, [&job](uint32_t vertex, uint32_t number) {
          for (const CopyDescriptor& descriptor : job.descriptors_) descriptor.copy(vertex, number);
        });
    gles_packed_vertex_array& copy = *job.copy_;
    copy.packed_count = packed;
    copy.index_count = job.count_;
    cmem_mapping_sync_to_gpu(job.output_);
    gles_vertex_pack_job_finish(job, PackJobState::Done);
    return Result::Ok;
  }

  // Unmaps all, and tells the draws how it went. The job lets go of the copy.
  friend void gles_vertex_pack_job_finish(gles_vertex_pack_job& job, PackJobState state) {
    if (std::exchange(job.counted_, false)) job.copy_->owner->pending -= job.count_;
    job.buffers_.clear();
    job.indices_ = {};
    cobj_mapping_unmap(job.output_);
    job.copy_->job_state = state;
    job.copy_.reset();
  }

 private:
  struct Input {
    RefPtr<cobj_buffer_instance> instance;
    cobj_mapping mapping;
  };

  std::shared_ptr<gles_packed_vertex_array> copy_;
  const uint32_t count_, index_size_;
  const bool restart_;
  const int32_t base_vertex_;
  const uint32_t base_index_, index_span_;
  bool counted_ = false;
  Input indices_;
  std::vector<Input> buffers_;
  std::vector<CopyDescriptor> descriptors_;
  cobj_mapping output_;
};

// Contents that the GPU is still writing are about to change: a copy of them would be made in vain.
bool is_static(gles_buffer_record* buffer) {
  if (buffer) gles_buffer_sync(*buffer);
  return buffer && buffer->instance && buffer->usage == GL_STATIC_DRAW && !buffer->shader_writable && !buffer->mapped &&
         !gles_dependency_busy(buffer->deps);
}

bool is_aligned(uint64_t value, uint8_t alignment) { return value % alignment == 0; }

// Whether `copy` was made from the state that the current object has now. A copy whose buffers only have new contents
// gives its memory back, when nothing else holds it.
bool matches(const gles_packed_vertex_array& copy, const gles_vertex_array& vao, const gles_vertex_inputs& inputs,
             const gles_draw_params& params, bool& contents_changed) {
  contents_changed = false;
  if (copy.building && !copy.ready) return false;
  if (copy.layout.read_mask != inputs.read_mask || copy.masks_seen != inputs) return false;
  if (copy.vertices != params.vertices || copy.base_vertex != params.base_vertex) return false;
  bool fences_differ = false;
  for (unsigned index : set_bits(inputs.read_mask)) {
    const gles_vertex_attrib &mine = copy.attribs[index], &now = vao.attribs[index];
    if (static_cast<const gles_attrib_format&>(mine) != now || mine.relative_offset != now.relative_offset)
      return false;
    const gles_vertex_binding &bound = copy.bindings[mine.binding], &current = vao.bindings[now.binding];
    if (bound.stride != current.stride || bound.offset != current.offset) return false;
    const cobj_buffer_instance& storage = *current.buffer->instance;
    if (copy.buffer_version[mine.binding] != storage.serial) return false;
    fences_differ |= copy.storage_fence[mine.binding] != cobj_instance_get_fence_pair(storage);
  }
  contents_changed = fences_differ;
  return !fences_differ;
}

void give_back_data(gles_packed_vertex_array& copy) {
  copy.owner->total -= copy.gpu_size;
  copy.gpu_data.reset();
  copy.gpu_size = 0;
  copy.ready = false;
}

// Null when both slots are taken by copies that do not match.
std::shared_ptr<gles_packed_vertex_array> find_or_add(gles_context& ctx, CopySlots& slots,
                                                      const gles_draw_params& params) {
  const gles_vertex_array& vao = gles_current_vao(ctx);
  const gles_vertex_inputs& inputs = ctx.vertex->inputs;
  for (std::shared_ptr<gles_packed_vertex_array>& copy : slots.copies) {
    bool contents_changed = false;
    if (copy && matches(*copy, vao, inputs, params, contents_changed)) return copy;
    if (copy && contents_changed && copy->ready && copy.use_count() == 1) give_back_data(*copy);
  }
  for (std::shared_ptr<gles_packed_vertex_array>& copy : slots.copies) {
    if (copy) continue;
    copy = gles_vertex_array_copy(ctx, vao);
    copy->masks_seen = inputs;
    copy->layout.read_mask = inputs.read_mask;
    copy->vertices = params.vertices;
    copy->base_vertex = params.base_vertex;
    for (unsigned index : set_bits(inputs.read_mask)) {
      const uint8_t binding = vao.attribs[index].binding;
      const cobj_buffer_instance& storage = *buffer_of(vao, index)->instance;
      copy->buffer_version[binding] = storage.serial;
      copy->storage_fence[binding] = cobj_instance_get_fence_pair(storage);
    }
    return copy;
  }
  return nullptr;
}

bool take_budget(gles_vertex_pack_owner& owner, uint64_t frame_identity) {
  if (std::exchange(owner.frame_identity, frame_identity) != frame_identity) owner.jobs_in_frame = 0;
  if (owner.total >= kMaxTotalBytes || owner.pending > kMaxPendingIndices || owner.jobs_in_frame == kMaxJobsInFrame)
    return false;
  ++owner.jobs_in_frame;
  return true;
}

// Narrows what the shader takes at half precision, and lays the attributes out in one stream behind the indices.
// Gives the stride of the stream.
uint32_t lay_out_stream(gles_packed_vertex_array& copy) {
  uint32_t stride = 0;
  copy.descriptors = {};
  for (unsigned index : set_bits(copy.layout.read_mask)) {
    gles_vertex_attrib& attrib = copy.attribs[index];
    if (is_narrowed(copy.masks_seen, attrib, index)) {
      attrib.format = gles_attribute_format(gles_plain_format::floats(true, attrib.size), attrib.size);
      attrib.alignment = sizeof(uint16_t);
      attrib.element_size = attrib.size * sizeof(uint16_t);
    }
    copy.descriptors.attributes[index] =
        gpu::Attribute::make(0, attrib.format, stride).set(gpu::Attribute::kOffsetEnable, true);
    stride += packed_size(attrib);
  }
  return stride;
}

// Takes the copy's memory: the indices, then the stream at its alignment. False when there is none.
bool allocate_data(gles_context& ctx, gles_packed_vertex_array& copy, uint32_t stride, uint32_t index_count,
                   uint64_t index_bytes) {
  const uint64_t start = align_up(index_bytes, AttributeBuffer::kAlignment);
  const uint64_t size = uint64_t{stride} * std::min(copy.vertices.count(), index_count);
  RefPtr<cobj_surface> storage =
      start + size < kMaxTotalBytes ? gles_buffer_create_storage(ctx, start + size, MemFlag::ReadWrite) : nullptr;
  if (!storage) return false;
  copy.gpu_data = cobj_surface_get_buffer(*storage);
  copy.gpu_size = copy.gpu_data->size;
  copy.descriptors.index_address = copy.gpu_data->memory.address;
  copy.descriptors.buffers[0] =
      AttributeBuffer::make(gpu::AttributeBufferType::Linear, copy.gpu_data->memory.address + start, stride, size);
  copy.descriptors.buffer_desc_count = 1;
  return true;
}

// One copy descriptor for each attribute: from where the application's buffer holds it to its place in the stream.
// False when a buffer cannot be mapped, or is too small for the range.
bool describe_copies(const gles_vertex_array& vao, gles_packed_vertex_array& copy, gles_vertex_pack_job& job,
                     uint64_t stream_start, uint32_t stride) {
  uint32_t offset = 0;
  for (unsigned index : set_bits(copy.layout.read_mask)) {
    const gles_vertex_attrib& source = vao.attribs[index];
    const gles_vertex_binding& binding = vao.bindings[source.binding];
    gles_buffer_record& buffer = *binding.buffer;
    // An offset may be any pointer's value: the sums must not wrap around.
    if (binding.offset > buffer.size) return false;
    const uint64_t first = binding.offset + source.relative_offset;
    const uint64_t last_byte_end = uint64_t{binding.stride} * job.last_index() + source.element_size;
    if (first > buffer.size || last_byte_end > buffer.size - first) return false;
    const uint8_t* mapping = job.map_buffer(buffer);
    if (!mapping) return false;

    const gles_vertex_attrib& packed = copy.attribs[index];
    const bool narrowed = is_narrowed(copy.masks_seen, source, index);
    const CopyRoutine routine = narrowed ? CopyRoutine::NarrowFloats : routine_for_alignment(source.alignment);
    const uint32_t unit = narrowed ? sizeof(float) : source.alignment;
    job.add_copy({mapping + first, job.output() + stream_start + offset, binding.stride, stride,
                  source.element_size / unit, routine});
    offset += packed_size(packed);
  }
  return true;
}

// Gives the copy's memory and the job up. The copy is not tried again.
void abandon(gles_packed_vertex_array& copy, gles_vertex_pack_job& job) {
  gles_vertex_pack_job_finish(job, PackJobState::Failed);
  give_back_data(copy);
}

// After a failure the draw simply goes on without a copy.
void start_job(gles_context& ctx, const std::shared_ptr<gles_packed_vertex_array>& copy, const gles_index_key& indices,
               const gles_draw_params& params) {
  const gles_vertex_array& vao = gles_current_vao(ctx);
  copy->job_state = PackJobState::Running;
  copy->usable = false;
  auto job = std::make_shared<gles_vertex_pack_job>(copy, params);
  gles_host_command_ptr command = gles_host_command_create(ctx, [job] { return gles_vertex_pack_job_run(*job); });
  if (!command) return;
  copy->building = true;

  const uint32_t stride = lay_out_stream(*copy);
  if (!allocate_data(ctx, *copy, stride, params.index_count, indices.length)) return abandon(*copy, *job);
  copy->owner->total += copy->gpu_size;
  std::vector<cdeps_tracker*> read = {&vao.element_buffer->deps};
  for (unsigned index : set_bits(copy->layout.read_mask)) read.push_back(&buffer_of(vao, index)->deps);
  const uint64_t stream_start = copy->descriptors.buffers[0].address() - copy->descriptors.index_address;
  if (!job->map_indices(*vao.element_buffer, indices.offset, indices.length) || !job->map_output() ||
      !describe_copies(vao, *copy, *job, stream_start, stride) ||
      failed(gles_host_command_add_deps(ctx, read, nullptr, *command)))
    return abandon(*copy, *job);

  copy->ready = true;
  job->count_pending();
  // From here the command runs, or is freed unrun and fails the copy; either way the job tells the copy how it went.
  (void)gles_host_command_submit(ctx, std::move(command), read, nullptr);
}

// Reads how the job went, the first time after it has finished. False while the copy cannot be used.
bool check_job(gles_packed_vertex_array& copy) {
  if (copy.usable) return true;
  switch (copy.job_state.load()) {
    case PackJobState::Running: return false;
    case PackJobState::Failed: give_back_data(copy); return false;
    case PackJobState::Done: copy.usable = copy.packed_count != 0; return copy.usable;
  }
  return false;
}

void use_copy(gles_context& ctx, gles_draw_record& draw, gles_packed_vertex_array& copy, gles_draw_params& params) {
  params.vertices = {0, copy.packed_count - 1};
  params.index_count = copy.index_count;
  params.sparse_ranges = {};
  params.base_vertex = 0;
  params.flags.set(DrawFlag::PackedVertices);
  if (params.instance_count) params.instance_stride = gles_vao_instancing_layout(params);

  AttributeBuffer& buffer = copy.descriptors.buffers[0];
  const AttributeBuffer before = buffer;
  buffer
      .set(AttributeBuffer::kType,
           params.instance_count ? gpu::AttributeBufferType::Modulus : gpu::AttributeBufferType::Linear)
      .set(AttributeBuffer::kModulus, params.instance_count ? params.instance_stride.bits : 0);
  copy.descriptors.changed |= buffer != before;
  gles_draw_state_set_vertex_attributes(*ctx.draw_state, &copy.descriptors);
  gles_resource_list_add(draw, {copy.gpu_data.get(), nullptr, JobSlot::Geometry}, false);
}

}  // namespace

gles_packed_vertex_array::gles_packed_vertex_array(const gles_vertex_array& source,
                                                   std::shared_ptr<gles_vertex_pack_owner> owner)
    : gles_vertex_array(source.name, source), owner(std::move(owner)) {
  element_buffer.reset();
  for (gles_vertex_binding& binding : bindings) binding.buffer.reset();
}

std::shared_ptr<gles_packed_vertex_array> gles_vertex_array_copy(gles_context& ctx, const gles_vertex_array& vao) {
  std::shared_ptr<gles_vertex_pack_owner>& owner = ctx.draw->pack_owner;
  if (!owner) owner = std::make_shared<gles_vertex_pack_owner>();
  return {new gles_packed_vertex_array(vao, owner), gles_vertex_array_copy_destroy};
}

void gles_vertex_array_copy_destroy(gles_packed_vertex_array* copy) {
  copy->owner->total -= copy->gpu_size;
  delete copy;
}

uint32_t gles_vertex_pack_renumber(const gles_vertex_pack_indices& indices, std::span<uint32_t> remap,
                                   const std::function<void(uint32_t, uint32_t)>& copy_vertex) {
  const uint32_t restart_value = static_cast<uint32_t>(low_mask(indices.index_size * CHAR_BIT));
  std::fill_n(remap.begin(), indices.index_span, kUnused);
  uint32_t out_count = 0;
  for (size_t position = 0; position < indices.source.size(); position += indices.index_size) {
    uint32_t index = 0;
    std::memcpy(&index, &indices.source[position], indices.index_size);
    if (!indices.restart || index != restart_value) {
      const uint32_t vertex = index + indices.base_vertex - indices.base_index;
      if (vertex >= indices.index_span) {
        // One that breaks the promise of glDrawRangeElements.
        index = 0;
      } else {
        if (remap[vertex] == kUnused) {
          copy_vertex(indices.base_index + vertex, out_count);
          remap[vertex] = out_count++;
        }
        index = remap[vertex];
      }
    }
    std::memcpy(&indices.destination[position], &index, indices.index_size);
  }
  return out_count;
}

bool gles_vertex_pack_eligible(gles_context& ctx, const gles_linked_program& program) {
  const gles_vertex_array& vao = gles_current_vao(ctx);
  const gles_vertex_inputs& inputs = ctx.vertex->inputs;
  if (!inputs.stream_mask || (inputs.read_mask & ~vao.enabled_mask) || !is_static(vao.element_buffer.get()))
    return false;
  // A copy numbers the vertices anew.
  if (gles_stage_reads_vertex_id(*program.stages[ProgramStage::Vertex])) return false;
  for (unsigned index : set_bits(inputs.read_mask)) {
    const gles_vertex_attrib& attrib = vao.attribs[index];
    const gles_vertex_binding& binding = vao.bindings[attrib.binding];
    if (binding.divisor || !is_static(binding.buffer.get())) return false;
    if (!is_aligned(binding.offset + attrib.relative_offset, attrib.alignment) ||
        !is_aligned(binding.stride, attrib.alignment))
      return false;
    const bool is_float = attrib.type == GL_FLOAT || attrib.type == GL_HALF_FLOAT;
    if (!is_float && has_bit(inputs.match_mask_a, index) != has_bit(inputs.match_mask_b, index)) return false;
  }
  return true;
}

bool gles_vertex_pack_prepare(gles_context& ctx, gles_draw_record& draw, const gles_linked_program& program,
                              gles_draw_params& params) {
  if (params.index_type < gpu::IndexType::U16 || params.vertices.count() < kLeastVertices ||
      params.vertices.count() > kMostVertices || params.indices_rewritten || !gles_vertex_pack_eligible(ctx, program))
    return false;

  gles_vertex_array& vao = gles_current_vao(ctx);
  gles_index_key key = gles_index_key_of(vao.descriptors.index_address - vao.element_buffer->address(), params);
  key.kind |= CopySlots::kKind;
  std::unique_ptr<gles_index_result>& slots = gles_index_cache_lookup(*vao.element_buffer, key);
  if (!slots) slots = std::make_unique<CopySlots>();
  const std::shared_ptr<gles_packed_vertex_array> copy = find_or_add(ctx, static_cast<CopySlots&>(*slots), params);
  if (!copy) return false;
  if (!copy->ready) {
    if (copy->building) return false;
    // The job starts on the fifth matching draw.
    if (copy->warmup < kWarmUpDraws) {
      ++copy->warmup;
      return false;
    }
    if (take_budget(*copy->owner, ctx.draw_state->pools->identity)) start_job(ctx, copy, key, params);
    return false;
  }
  if (!check_job(*copy)) return false;
  use_copy(ctx, draw, *copy, params);
  return true;
}

}  // namespace quor

#include "gles/draw/vertex/packed_copies.h"

#include "cutils/small_float.h"
#include "gles/context/sync/transfer.h"
#include "gles/draw/draw_context.h"
#include "gles/draw/vertex/vertex_array.h"

namespace quor {
namespace {

using gpu::AttributeBuffer;

constexpr uint32_t kLeastVertices = 800;
constexpr uint32_t kWarmUpDraws = 4;
constexpr uint32_t kMaxJobsInFrame = 5;
constexpr uint64_t kMaxTotalBytes = uint64_t{64} << 20;
// The job numbers the vertices anew through a table of one word for each vertex of the range, which may take no more
// than the copies of a context together. Only a tiny stride lets a buffer hold a larger range.
constexpr uint64_t kMostVertices = kMaxTotalBytes / sizeof(uint32_t);
constexpr uint64_t kMaxPendingIndices = 50000;

// One attribute, as it lies in the application's buffer.
struct Source {
  uint8_t index;
  uint8_t size;
  uint8_t element_size;
  bool narrowed;  // From 32-bit to 16-bit floats.
  uint32_t format;
  uint32_t stride;
  uint64_t offset;
  // The storage, by its serial, and the version of its contents, which alone does not tell two buffers apart.
  uint64_t storage;
  cobj_fence_pair contents;

  uint32_t packed_size() const {
    return align_up<uint32_t>(narrowed ? element_size / 2 : element_size, sizeof(uint32_t));
  }
  bool operator==(const Source&) const = default;
};

// All that a copy depends on beside the indices.
struct Recipe {
  gles_vertex_range vertices;
  int32_t base_vertex;
  uint32_t source_count = 0;
  std::array<Source, gles_limits::kVertexAttribs> all_sources = {};

  std::span<const Source> sources() const { return std::span(all_sources).first(source_count); }
  bool operator==(const Recipe&) const = default;
};

enum class CopyState : uint8_t { WarmingUp, Unusable, Ready };

struct PackedCopy {
  PackedCopy(const Recipe& recipe, std::shared_ptr<gles_vertex_pack_owner> owner)
      : recipe(recipe), owner(std::move(owner)) {}
  ~PackedCopy() { owner->total -= data ? data->size : 0; }

  const Recipe recipe;
  const std::shared_ptr<gles_vertex_pack_owner> owner;
  uint32_t warmup = 0;
  // Unusable from the start of the job until it has succeeded.
  std::atomic<CopyState> state = CopyState::WarmingUp;
  RefPtr<cobj_buffer_instance> data;  // The indices, then the vertices.
  uint32_t packed_count = 0;
  gles_vertex_descriptors descriptors;
};

// The copies for one range of an element buffer. They go when its contents change.
struct CopySlots final : gles_index_result {
  static constexpr uint32_t kKind = 1u << 31;
  std::array<std::shared_ptr<PackedCopy>, 2> copies;
};

// Holds the buffers and their mappings for as long as it runs.
class gles_vertex_pack_job {
 public:
  gles_vertex_pack_job(std::shared_ptr<PackedCopy> copy, const gles_draw_params& params)
      : copy_(std::move(copy)),
        count_(params.index_count),
        index_size_(gpu::index_size(params.index_type)),
        restart_(params.restart != gpu::RestartMode::None) {
    copy_->owner->pending += count_;
  }
  ~gles_vertex_pack_job() { copy_->owner->pending -= count_; }

  // The element buffer first, then that of each source. False when it is too small, or cannot be mapped.
  bool add_input(gles_buffer_record& buffer, uint64_t offset, uint64_t size) {
    Input& input = inputs_.emplace_back(Input{buffer.instance});
    return offset + size <= buffer.size &&
           !failed(cobj_mapping_map(input.mapping, buffer.instance->memory, offset, size));
  }

  // The job's body, run once its inputs have no writers left. A copy that cannot be made stays unusable.
  friend Result gles_vertex_pack_job_run(gles_vertex_pack_job& job) {
    cobj_mapping output;
    PackedCopy& copy = *job.copy_;
    if (failed(cobj_mapping_map(output, copy.data->memory))) return Result::Ok;
    for (const Input& input : job.inputs_) cmem_mapping_sync_to_cpu(input.mapping);
    job.pack(output.data, output.data + (copy.descriptors.buffers[0].address() - copy.descriptors.index_address));
    cmem_mapping_sync_to_gpu(output);
    copy.state = CopyState::Ready;
    return Result::Ok;
  }

 private:
  struct Input {
    RefPtr<cobj_buffer_instance> instance;
    cobj_mapping mapping;
  };

  void pack(uint8_t* indices, uint8_t* vertices) {
    constexpr uint32_t kUnused = UINT32_MAX;
    const Recipe& recipe = copy_->recipe;
    std::vector<uint32_t> renumbered(recipe.vertices.count(), kUnused);
    for (size_t position = 0; position < size_t{count_} * index_size_; position += index_size_) {
      uint32_t index = 0;
      std::memcpy(&index, inputs_[0].mapping.data + position, index_size_);
      if (!restart_ || index != low_mask(index_size_ * CHAR_BIT)) {
        // One that breaks the promise of glDrawRangeElements becomes the last of the range.
        const uint32_t vertex =
            std::min(index + recipe.base_vertex - recipe.vertices.first, recipe.vertices.count() - 1);
        if (renumbered[vertex] == kUnused) {
          renumbered[vertex] = copy_->packed_count++;
          vertices = copy_vertex(vertex, vertices);
        }
        index = renumbered[vertex];
      }
      std::memcpy(indices + position, &index, index_size_);
    }
  }

  // Gives the end of what it wrote.
  uint8_t* copy_vertex(uint64_t vertex, uint8_t* out) const {
    const Input* input = &inputs_[1];
    for (const Source& source : copy_->recipe.sources()) {
      const uint8_t* element = input++->mapping.data + vertex * source.stride;
      if (!source.narrowed) std::memcpy(out, element, source.element_size);
      for (unsigned i = 0; source.narrowed && i < source.size; ++i)
        store_unaligned(out + i * sizeof(uint16_t),
                        stdlibp_vexa_hard_f32_to_f16(load_unaligned<float>(element + i * sizeof(float))));
      out += source.packed_size();
    }
    return out;
  }

  const std::shared_ptr<PackedCopy> copy_;
  const uint32_t count_, index_size_;
  const bool restart_;
  std::vector<Input> inputs_;
};

// Contents that the GPU is still writing are about to change: a copy of them would be made in vain.
bool is_static(gles_buffer_record* buffer) {
  if (buffer) gles_buffer_sync(*buffer);
  return buffer && buffer->instance && buffer->usage == GL_STATIC_DRAW && !buffer->shader_writable && !buffer->mapped &&
         !gles_dependency_busy(buffer->deps);
}

gles_buffer_record* buffer_of(const gles_vertex_array& vao, unsigned index) {
  return vao.bindings[vao.attribs[index].binding].buffer.get();
}

// Empty when the draw does not qualify.
std::optional<Recipe> gles_vertex_pack_eligible(const gles_vertex_array& vao, const gles_linked_program& program,
                                                const gles_draw_params& params) {
  if (!program.attribute_mask || (program.attribute_mask & ~vao.enabled_mask) || !is_static(vao.element_buffer.get()))
    return std::nullopt;
  // A copy numbers the vertices anew.
  if (gles_stage_reads_vertex_id(*program.stages[ProgramStage::Vertex])) return std::nullopt;
  Recipe recipe = {params.vertices, params.base_vertex};
  for (unsigned index : set_bits(program.attribute_mask)) {
    const gles_vertex_attrib& attrib = vao.attribs[index];
    const gles_vertex_binding& binding = vao.bindings[attrib.binding];
    if (binding.divisor || !is_static(binding.buffer.get())) return std::nullopt;
    recipe.all_sources[recipe.source_count++] = {
        static_cast<uint8_t>(index),
        static_cast<uint8_t>(attrib.size),
        attrib.element_size,
        attrib.type == GL_FLOAT && extract_bits(program.half_attribute_mask, index, 1),
        attrib.format,
        binding.stride,
        binding.offset + attrib.relative_offset,
        binding.buffer->instance->serial,
        cobj_instance_get_fence_pair(*binding.buffer->instance)};
  }
  return recipe;
}

// A copy of contents that are gone, or of buffers that are no longer bound, makes room. Null when there is none.
std::shared_ptr<PackedCopy> find_or_add(gles_context& ctx, CopySlots& slots, const Recipe& recipe) {
  auto is_outdated = [&recipe](const Recipe& old) {
    auto same_layout = [](Source a, const Source& b) {
      a.storage = b.storage;
      a.contents = b.contents;
      return a == b;
    };
    return std::ranges::equal(old.sources(), recipe.sources(), same_layout) && old.vertices == recipe.vertices;
  };
  for (std::shared_ptr<PackedCopy>& copy : slots.copies) {
    if (copy && copy->recipe == recipe) return copy;
    if (!copy || is_outdated(copy->recipe)) return copy = std::make_shared<PackedCopy>(recipe, ctx.draw->pack_owner);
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

bool lay_out(gles_context& ctx, PackedCopy& copy, uint32_t index_count, uint64_t index_bytes) {
  uint32_t stride = 0;
  for (const Source& source : copy.recipe.sources()) {
    auto format = source.narrowed ? gles_attribute_format(gles_plain_format::floats(true, source.size), source.size)
                                  : source.format;
    copy.descriptors.attributes[source.index] =
        gpu::Attribute::make(0, format, stride).set(gpu::Attribute::kOffsetEnable, true);
    stride += source.packed_size();
  }
  const uint64_t start = align_up(index_bytes, AttributeBuffer::kAlignment);
  const uint64_t size = uint64_t{stride} * std::min(copy.recipe.vertices.count(), index_count);
  RefPtr<cobj_surface> storage =
      start + size < kMaxTotalBytes ? gles_buffer_create_storage(ctx, start + size, MemFlag::ReadWrite) : nullptr;
  if (!storage) return false;
  copy.data = cobj_surface_get_buffer(*storage);
  copy.owner->total += copy.data->size;
  copy.descriptors.index_address = copy.data->memory.address;
  copy.descriptors.buffers[0] =
      AttributeBuffer::make(gpu::AttributeBufferType::Linear, copy.data->memory.address + start, stride, size);
  copy.descriptors.buffer_desc_count = 1;
  return true;
}

// After a failure the draw simply goes on without a copy.
void start_job(gles_context& ctx, const std::shared_ptr<PackedCopy>& copy, const gles_index_key& indices,
               const gles_draw_params& params) {
  const gles_vertex_array& vao = gles_current_vao(ctx);
  copy->state = CopyState::Unusable;
  auto job = std::make_shared<gles_vertex_pack_job>(copy, params);
  std::vector<cdeps_tracker*> read = {&vao.element_buffer->deps};
  if (!job->add_input(*vao.element_buffer, indices.offset, indices.length)) return;
  for (const Source& source : copy->recipe.sources()) {
    gles_buffer_record& buffer = *buffer_of(vao, source.index);
    const uint64_t stride = source.stride;
    if (!job->add_input(buffer, source.offset + params.vertices.first * stride,
                        (params.vertices.count() - 1) * stride + source.element_size))
      return;
    read.push_back(&buffer.deps);
  }
  if (lay_out(ctx, *copy, params.index_count, indices.length))
    (void)gles_run_on_host(ctx, read, nullptr, [job] { return gles_vertex_pack_job_run(*job); });
}

void use_copy(gles_context& ctx, gles_draw_record& draw, PackedCopy& copy, gles_draw_params& params) {
  params.vertices = {0, copy.packed_count - 1};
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
  gles_resource_list_add(draw, {copy.data.get(), nullptr, JobSlot::Geometry}, false);
}

}  // namespace

bool gles_vertex_pack_prepare(gles_context& ctx, gles_draw_record& draw, const gles_linked_program& program,
                              gles_draw_params& params) {
  if (params.index_type < gpu::IndexType::U16 || params.vertices.count() < kLeastVertices ||
      params.vertices.count() > kMostVertices || params.indices_rewritten)
    return false;
  gles_vertex_array& vao = gles_current_vao(ctx);
  const std::optional<Recipe> recipe = gles_vertex_pack_eligible(vao, program, params);
  if (!recipe) return false;

  gles_index_key key = gles_index_key_of(vao.descriptors.index_address - vao.element_buffer->address(), params);
  key.kind |= CopySlots::kKind;
  std::unique_ptr<gles_index_result>& slots = gles_index_cache_lookup(*vao.element_buffer, key);
  if (!slots) slots = std::make_unique<CopySlots>();
  const std::shared_ptr<PackedCopy> copy = find_or_add(ctx, static_cast<CopySlots&>(*slots), *recipe);
  if (!copy) return false;

  if (copy->state == CopyState::WarmingUp && ++copy->warmup > kWarmUpDraws &&
      take_budget(*copy->owner, ctx.draw_state->pools->identity))
    start_job(ctx, copy, key, params);
  if (copy->state != CopyState::Ready || !copy->packed_count) return false;
  use_copy(ctx, draw, *copy, params);
  return true;
}

}  // namespace quor

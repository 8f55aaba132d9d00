// Primitive assembly.
#include <cinttypes>
#include <cstring>

#include "gpu/descriptors/framebuffer.h"
#include "simulator/graphics/geometry/primitive_list.h"

namespace quor::sim {
namespace {

using namespace gpu;

constexpr uint64_t kListAlignment = alignof(PrimitiveList);

// Turns a stream of vertices into the primitives of one instance.
class Assembler {
 public:
  Assembler(const TilerJob& job, uint64_t capacity)
      : mode_(job.primitive.get(Primitive::kMode)),
        first_provokes_(job.primitive.get(Primitive::kFirstVertexProvokes)),
        first_id_(job.draw.get(DrawDescriptor::kFirstPrimitive)),
        capacity_(capacity) {
    // For lines, either field can make the last vertex the provoking one; for other primitives the
    // primitive's own field decides alone.
    if (vertices_per_primitive(mode_) == 2 && job.draw.get(DrawDescriptor::kFlatFromLastVertex))
      first_provokes_ = false;
  }

  const std::vector<ListedPrimitive>& primitives() const { return primitives_; }

  void add(uint32_t vertex) {
    if (seen_ == 0) first_ = vertex;
    // Has to run before the shift below: it takes last_, before_last_ and seen_ as they were
    // before this vertex.
    complete_with(vertex);
    before_last_ = last_;
    last_ = vertex;
    ++seen_;
  }

  // Ends a strip, a fan or a loop, and drops a primitive that is not complete.
  void restart() {
    if (mode_ == DrawMode::LineLoop && seen_ >= 2) emit({last_, first_, first_}, last_);
    seen_ = 0;
  }

 private:
  void complete_with(uint32_t vertex) {
    switch (mode_) {
      case DrawMode::Points: return emit({vertex, vertex, vertex}, vertex);
      case DrawMode::Lines:
        if (seen_ % 2 == 1) emit({last_, vertex, vertex}, last_);
        return;
      case DrawMode::LineStrip:
      case DrawMode::LineLoop:
        if (seen_ >= 1) emit({last_, vertex, vertex}, last_);
        return;
      case DrawMode::Triangles:
        if (seen_ % 3 == 2) emit({before_last_, last_, vertex}, before_last_);
        return;
      case DrawMode::TriangleStrip:
        // Every other triangle swaps its first two vertices to keep the winding: 0, 1, 2, 3 give
        // {0, 1, 2} and {2, 1, 3}. The leading vertex is still the older one, 0 and then 1.
        if (seen_ >= 2 && seen_ % 2 == 0) emit({before_last_, last_, vertex}, before_last_);
        if (seen_ >= 2 && seen_ % 2 == 1) emit({last_, before_last_, vertex}, before_last_);
        return;
      default:
        // A fan, as run_tiler refuses unknown modes. Its leading vertex is not the shared one: {0,
        // 2, 3} is led by 2.
        if (seen_ >= 2) emit({first_, last_, vertex}, last_);
    }
  }

  void emit(std::array<uint32_t, 3> vertices, uint32_t leading_vertex) {
    // The heap is written only after assembly, so this fault leaves it as it was.
    if (primitives_.size() == capacity_) raise_fault(EventCode::OutOfMemory, "the tiler heap is full");
    // IDs count within one instance; write_instances repeats them for the others.
    primitives_.push_back(
        {vertices, first_provokes_ ? leading_vertex : vertices.back(), first_id_ + uint32_t(primitives_.size())});
  }

  DrawMode mode_;
  bool first_provokes_;
  uint32_t first_id_;
  uint64_t capacity_;
  uint64_t seen_ = 0;
  uint32_t first_ = 0, before_last_ = 0, last_ = 0;
  std::vector<ListedPrimitive> primitives_;
};

void assemble(GpuMemory& memory, const Primitive& primitive, Assembler& assembler) {
  IndexType type = primitive.get(Primitive::kIndexType);
  if (type > IndexType::U32) raise_fault(EventCode::JobConfigFault, "unknown index type %u", to_underlying(type));
  uint64_t count = uint64_t{primitive.get(Primitive::kCountMinus1)} + 1;
  unsigned size = index_size(type);
  // Without indices the size is 0, and each element's number serves as its index.
  const uint8_t* indices =
      size ? memory.translate(primitive.get(Primitive::kIndices), count * size, Access::Read, "indices") : nullptr;

  RestartMode restart = indices ? primitive.get(Primitive::kRestart) : RestartMode::None;
  // The implicit restart index is the largest of its type, such as 0xFFFF for U16. It is compared
  // before the base offset is added.
  uint32_t restart_index =
      restart == RestartMode::Explicit ? primitive.get(Primitive::kRestartIndex) : low_mask(8 * size);
  for (uint64_t element = 0; element < count; ++element) {
    uint32_t index = element;
    if (type == IndexType::U8) index = indices[element];
    if (type == IndexType::U16) index = load_unaligned<uint16_t>(indices + element * size);
    if (type == IndexType::U32) index = load_unaligned<uint32_t>(indices + element * size);
    if (restart != RestartMode::None && index == restart_index)
      assembler.restart();
    else
      assembler.add(index + primitive.get(Primitive::kBaseOffset));
  }
  // Closes a loop that the last element left open.
  assembler.restart();
}

void write_instances(uint8_t* to, const std::vector<ListedPrimitive>& primitives, uint32_t instances, uint32_t stride) {
  for (uint32_t instance = 0; instance < instances; ++instance) {
    // A copy, so that offsets do not add up: with a stride of 4, {0, 1, 2} is {4, 5, 6} in
    // instance 1 and {8, 9, 10} in instance 2.
    for (ListedPrimitive primitive : primitives) {
      for (uint32_t& vertex : primitive.vertices) vertex += instance * stride;
      primitive.provoking_vertex += instance * stride;
      store_unaligned(to, primitive);
      to += sizeof primitive;
    }
  }
}

// A last list of 0 means that the context is still empty, so this one becomes the first as well as
// the last.
void link_list(GpuMemory& memory, Address context_address, TilerContext context, Address list) {
  if (Address last = context.get(TilerContext::kLastList))
    memory.write(last + offsetof(PrimitiveList, next), list, "tiler heap");
  else
    context.set(TilerContext::kFirstList, list);
  memory.write(context_address, context.set(TilerContext::kLastList, list), "tiler context");
}

}  // namespace

unsigned vertices_per_primitive(DrawMode mode) {
  using enum DrawMode;
  if (mode == Triangles || mode == TriangleStrip || mode == TriangleFan) return 3;
  if (mode == Lines || mode == LineStrip || mode == LineLoop) return 2;
  return mode == Points;
}

void run_tiler(GpuMemory& memory, const TilerJob& job, Address address) {
  DrawMode mode = job.primitive.get(Primitive::kMode);
  if (mode == DrawMode::None) return;
  if (vertices_per_primitive(mode) == 0)
    raise_fault(EventCode::JobConfigFault, "unknown draw mode %u", to_underlying(mode));

  auto context = memory.read<TilerContext>(job.tiler_context, "tiler context");
  auto heap = memory.read<TilerHeap>(context.get(TilerContext::kHeap), "tiler heap descriptor");
  Address list = align_up(heap.next_free, kListAlignment), entries = list + sizeof(PrimitiveList);
  uint32_t instances = job.invocation.instance_count();
  // Only one instance is assembled, so the room is shared out: 1000 bytes hold 50 primitives of 20
  // bytes, or 16 for each of 3 instances. The comparison keeps the unsigned difference from
  // wrapping.
  Assembler assembler(job, heap.end > entries ? (heap.end - entries) / sizeof(ListedPrimitive) / instances : 0);
  assemble(memory, job.primitive, assembler);
  uint64_t count = assembler.primitives().size() * instances;
  // Nothing has been written yet, so an empty job leaves no list.
  if (count == 0) return;

  uint64_t size = count * sizeof(ListedPrimitive);
  write_instances(memory.translate(entries, size, Access::Write, "tiler heap"), assembler.primitives(), instances,
                  job.draw.instance_stride().count());
  memory.write(list, PrimitiveList{.job = address, .count = count}, "tiler heap");
  heap.next_free = entries + size;
  memory.write(context.get(TilerContext::kHeap), heap, "tiler heap descriptor");
  link_list(memory, job.tiler_context, context, list);
}

}  // namespace quor::sim

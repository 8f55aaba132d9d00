// The programs that close a draw group, run on the simulator over a group of hand-made draws as the commands write
// them, against a model of what each draw's jobs must say: the counts and first vertex that the CPU would have written,
// the index range of the draw's indices, the padded instance stride and the divisors of the attribute buffers, and
// varyings taken from the subpass's memory; or empty jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <new>
#include <numeric>

#include "gpu/descriptors/attribute.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/resources/geometry_program_records.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using gpu::AttributeBuffer;
using gpu::AttributeBufferType;
using gpu::DrawDescriptor;
using gpu::Invocation;
using gpu::JobHeader;
using gpu::JobType;
using gpu::PaddedCount;
using gpu::Primitive;

struct DrawCase {
  const char* name;
  uint32_t count = 3, instances = 1, first = 0;
  int32_t vertex_offset = 0;
  uint32_t first_instance = 0;
  uint32_t index_size = 0;  // 0 without indices.
  bool restart = false;
  std::vector<uint32_t> indices;
  bool instance_binding = false;  // A binding that advances by instance.
  bool direct = true;
  bool indexed_vertex_job = false;  // One job in place of the vertex and tiler jobs.
  bool positions = true;            // The first varying buffer holds the positions.
};

constexpr uint32_t kPositionStride = 16, kPackedStride = 32;
constexpr std::array<uint32_t, 2> kVaryingStrides = {kPositionStride, kPackedStride};
constexpr uint32_t kAttributeStride = 12, kInstanceStride = 20;
constexpr int32_t kAttributeBase = 4, kInstanceBase = 8;
constexpr uint32_t kVaryingMemoryBytes = 8 << 20;
constexpr uint32_t kInstanceSlot = 2;

uint32_t restart_index_of(uint32_t size) { return size == 4 ? 0xffffffff : (1u << (8 * size)) - 1; }

// What the draw's jobs must say.
struct Expected {
  bool empty = true;
  uint32_t first_vertex = 0, vertices = 0, instances = 1, lowest = 0xffffffff, highest = 0;
  bool instanced = false;
  PaddedCount code;
  uint64_t elements = 0;
};

Expected model(const DrawCase& c, unsigned views) {
  Expected e;
  e.instanced = c.instances != 1 || c.instance_binding;
  uint64_t first = c.first, vertices = c.count;
  if (c.index_size) {
    if (c.first > c.indices.size() || c.count > c.indices.size() - c.first) return e;
    for (uint32_t i = c.first; i < c.first + c.count; ++i) {
      if (c.restart && c.indices[i] == restart_index_of(c.index_size)) continue;
      e.lowest = std::min(e.lowest, c.indices[i]);
      e.highest = std::max(e.highest, c.indices[i]);
    }
    if (e.lowest > e.highest) return e;
    const int64_t shaded_first = int64_t{e.lowest} + c.vertex_offset;
    const int64_t shaded_last = int64_t{e.highest} + c.vertex_offset;
    if (shaded_first < 0 || shaded_last > int64_t{std::numeric_limits<uint32_t>::max()}) return e;
    first = uint64_t(shaded_first);
    vertices = e.highest - e.lowest + 1;
  }
  if (c.count == 0 || c.instances == 0 || vertices == 0 || (e.instanced && vertices > (1u << 30) - 4)) return e;
  if (!Invocation::for_vertices(uint32_t(vertices), e.instanced ? c.instances : 1)) return e;
  if (e.instanced) {
    const uint64_t at_least_two = std::max<uint64_t>(vertices, 2);
    e.code = PaddedCount::at_least(at_least_two - at_least_two % 4 + 4);
  }
  e.elements = e.instanced ? uint64_t{c.instances} * e.code.count() : vertices;
  uint64_t bytes = 0;
  for (uint32_t stride : kVaryingStrides) bytes += (e.elements * stride + 63) / 64 * 64 * views;
  if (e.elements > std::numeric_limits<uint32_t>::max() || bytes > kVaryingMemoryBytes || !c.positions) return e;
  e.empty = false;
  e.first_vertex = uint32_t(first);
  e.vertices = uint32_t(vertices);
  e.instances = e.instanced ? c.instances : 1;
  return e;
}

// The GPU memory of one draw, as the commands write it.
struct DrawMemory {
  draw_record* record;
  // By view: none without a separate vertex job; a tiler job in the first part of each, or an indexed-vertex job.
  std::vector<gpu::ComputeJob*> vertex;
  std::vector<gpu::IndexedVertexJob*> tiler;
  std::span<uint32_t> parameters;
  draw_parameters_record* numbers;  // What the shaders add to the vertex and instance numbers of the jobs.
  std::span<AttributeBuffer> attribute_buffers;
  std::span<gpu::Attribute> attributes;
  std::span<AttributeBuffer> varyings;
  uint64_t indices = 0;
};

// ---- Draws through a geometry stage that does not expand, without a reorder job

// A draw, and the stage it goes through: what each invocation emits, its vertices and the indices it lists into each
// layer of its output list, and the framebuffer's layers (0 when the draw is not layered).
struct GeometryDrawCase {
  DrawCase draw;
  uint8_t topology = primitive_class::kTriangles;
  uint32_t invocations = 1;
  uint32_t emitted_vertices = 3;
  std::vector<uint32_t> layer_indices = {3};
  uint32_t layers = 0;
  bool reordered = false;  // A reorder job lists the stage's input.
  bool expands = false;    // The stage counts what it emits as it runs, and has no output table.
};

constexpr uint32_t kFirstLinkStride = kPackedStride;  // The vertex stage's one packed buffer.
constexpr uint32_t kLastPositionStride = kPositionStride;
constexpr uint32_t kSubpassAlignment = 64;

// The vertices of each primitive that the stage reads, and the primitives of `count` vertices when no restart cuts
// them.
uint32_t corners_of(uint8_t topology) {
  switch (topology) {
    case primitive_class::kPoints: return 1;
    case primitive_class::kLines:
    case primitive_class::kLineStrip: return 2;
    case primitive_class::kLinesWithAdjacency:
    case primitive_class::kLineStripWithAdjacency: return 4;
    case primitive_class::kTrianglesWithAdjacency:
    case primitive_class::kTriangleStripWithAdjacency: return 6;
    default: return 3;
  }
}

uint64_t primitives_of(uint8_t topology, uint64_t count) {
  const auto beyond = [&](uint64_t first) { return count >= first ? count - first + 1 : 0; };
  switch (topology) {
    case primitive_class::kLineStrip: return beyond(2);
    case primitive_class::kTriangleStrip:
    case primitive_class::kTriangleFan: return beyond(3);
    case primitive_class::kLineStripWithAdjacency: return beyond(4);
    case primitive_class::kTriangleStripWithAdjacency: return count >= 6 ? (count - 4) / 2 : 0;
    default: return count / corners_of(topology);
  }
}

// What the stage's jobs must say, on top of the vertex job's `vertex`: nothing when `empty`.
struct ExpectedGeometry {
  Expected vertex;
  bool empty = true;
  uint32_t primitives = 0, instances = 0, runs = 0, rows = 0, vertices = 0, instance_rows = 0;
  std::vector<uint32_t> listed;                     // The stage's input rows, or the restarts of its emitted list.
  std::vector<uint32_t> layer_indices;              // By tiler job: layer 0's, then each copy's.
  uint32_t counter_arrays = 0, counter_blocks = 0;  // Of a stage that expands.
};

ExpectedGeometry model(const GeometryDrawCase& g) {
  ExpectedGeometry e;
  DrawCase plain = g.draw;
  plain.positions = true;  // The stage writes the positions; the vertex job needs none.
  e.vertex = model(plain, 1);
  if (e.vertex.empty) return e;
  constexpr uint64_t kNone = std::numeric_limits<uint32_t>::max();
  const auto times = [&](uint64_t a, uint64_t b) { return std::min(a * b, kNone); };
  const auto aligned = [](uint64_t bytes) {
    return (bytes + kSubpassAlignment - 1) / kSubpassAlignment * kSubpassAlignment;
  };
  const uint32_t corners = corners_of(g.topology);
  const uint64_t primitives = primitives_of(g.topology, g.draw.count);
  const uint64_t instances = e.vertex.instanced ? g.draw.instances : 1;
  const uint64_t runs = times(times(primitives, instances), g.invocations);
  const uint64_t rows = g.reordered ? 0 : primitives * corners;
  if (primitives == 0 || runs == kNone || rows > kNone / 4 ||
      !Invocation::for_compute({g.invocations, 1, 1}, {uint32_t(primitives), uint32_t(instances), 1}, false))
    return e;
  uint64_t memory = aligned(e.vertex.elements * kFirstLinkStride) + aligned(rows * 4);
  const size_t layers = std::max<size_t>(g.layers, 1);
  if (g.expands) {
    // A vertex counter and one of indices for each layer, for each invocation, then each array's block sums and
    // its total.
    e.counter_arrays = uint32_t(1 + layers);
    e.counter_blocks = uint32_t((runs + kExpansionBlock - 1) / kExpansionBlock);
    const uint64_t words = times(e.counter_arrays, runs + e.counter_blocks + 1);
    if (words == kNone || words > kNone / 4) return e;
    memory += aligned(words * 4);
  } else {
    const uint64_t indices_per_run = std::accumulate(g.layer_indices.begin(), g.layer_indices.end(), uint64_t{0});
    const uint64_t vertices = times(runs, g.emitted_vertices), indices = times(runs, indices_per_run);
    if (vertices == 0 || vertices == kNone || indices == kNone || indices > kNone / 4) return e;
    memory += aligned(vertices * kLastPositionStride) + aligned(indices * 4);
    e.vertices = uint32_t(vertices);
    // Each layer of the framebuffer takes the indices of its own layer of the output list; the last those beyond.
    for (size_t layer = 0; layer < layers; ++layer) {
      uint64_t count = 0;
      for (size_t entry = layer; entry < g.layer_indices.size() && (entry == layer || layer + 1 == layers); ++entry)
        count += g.layer_indices[entry];
      e.layer_indices.push_back(uint32_t(count * runs));
    }
    if (std::ranges::all_of(e.layer_indices, [](uint32_t count) { return count == 0; })) return e;
    if (g.reordered) e.listed.assign(indices, std::numeric_limits<uint32_t>::max());
  }
  if (memory > kVaryingMemoryBytes) return e;
  e.empty = false;
  e.primitives = uint32_t(primitives);
  e.instances = uint32_t(instances);
  e.runs = uint32_t(runs);
  e.rows = uint32_t(rows);
  e.instance_rows = e.vertex.instanced ? uint32_t(e.vertex.code.count()) : 0;
  for (uint32_t row = 0; row < rows; ++row)
    e.listed.push_back(g.draw.index_size ? g.draw.indices[g.draw.first + row] - e.vertex.lowest : row);
  return e;
}

// The GPU memory of a geometry draw, beyond its draw's.
struct GeometryMemory {
  DrawMemory draw;
  geometry_record* geometry;
  gpu::ComputeJob* stage;
  std::vector<gpu::TilerJob*> copies;     // Of layers 1 on.
  std::span<AttributeBuffer> first_link;  // A packed buffer, then the index stream.
  AttributeBuffer* positions;             // Of the last link.
  gpu::ComputeJob* counting = nullptr;    // Of a stage that expands, with its record.
  geometry_expansion_record* expansion = nullptr;
};

class DrawGroupProgram : public ::testing::Test {
 protected:
  DrawGroupProgram() {
    subpass_ = &machine_.allocate<varying_memory_record>(1)[0];
    memory_ = machine_.allocate<uint8_t>(kVaryingMemoryBytes);
    *subpass_ = {test::InternalProgramMachine::address_of(memory_), kVaryingMemoryBytes, 0};
  }

  DrawMemory place(const DrawCase& c, draw_record& record) {
    record = {};
    DrawMemory draw{&record};
    // The jobs of each view, as the draw replicates them.
    const Invocation split = Invocation().set(Invocation::kThreadGroupSplit, Invocation::kMinThreadGroupSplit);
    const uint32_t tiler_stride = c.indexed_vertex_job ? kViewIndexedVertexJobBytes : kViewTilerJobBytes;
    std::span<uint8_t> tilers = machine_.allocate<uint8_t>(views_ * tiler_stride);
    std::span<uint8_t> vertices = machine_.allocate<uint8_t>(views_ * kViewVertexJobBytes);
    for (unsigned view = 0; view < views_; ++view) {
      // A tiler job is only the first part of an indexed-vertex job, and its views lie closer together.
      uint8_t* place = &tilers[view * tiler_stride];
      if (c.indexed_vertex_job) new (place) gpu::IndexedVertexJob;
      auto* tiler = reinterpret_cast<gpu::IndexedVertexJob*>(place);
      new (&tiler->tiler)
          gpu::TilerJob{JobHeader::make(c.indexed_vertex_job ? JobType::IndexedVertex : JobType::Tiler), split};
      draw.tiler.push_back(tiler);
      if (!c.indexed_vertex_job) {
        draw.vertex.push_back(new (&vertices[view * kViewVertexJobBytes])
                                  gpu::ComputeJob{JobHeader::make(JobType::Vertex), split});
      }
    }
    record.tiler_job = gpu_address_of(draw.tiler[0]);
    if (!c.indexed_vertex_job) record.vertex_job = gpu_address_of(draw.vertex[0]);

    draw.parameters = machine_.allocate<uint32_t>(5);
    if (c.index_size) {
      std::ranges::copy(std::array{c.count, c.instances, c.first, uint32_t(c.vertex_offset), c.first_instance},
                        draw.parameters.begin());
      std::span<uint8_t> bytes = machine_.allocate<uint8_t>(c.indices.size() * c.index_size + 4);
      for (size_t i = 0; i < c.indices.size(); ++i) std::memcpy(&bytes[i * c.index_size], &c.indices[i], c.index_size);
      draw.indices = record.index_data = test::InternalProgramMachine::address_of(bytes);
      record.index_size = c.index_size;
      record.index_count = uint32_t(c.indices.size());
      record.restart_index = c.restart ? restart_index_of(c.index_size) : 0;
      record.index_mode = index_mode_selector(c.index_size, c.restart, !c.direct || c.vertex_offset != 0);
      record.index_range = {0xffffffff, 0};
    } else {
      std::ranges::copy(std::array{c.count, c.instances, c.first, c.first_instance}, draw.parameters.begin());
    }
    record.parameters = test::InternalProgramMachine::address_of(draw.parameters);
    draw.numbers = &machine_.allocate<draw_parameters_record>(1)[0];
    *draw.numbers = {};
    record.draw_parameters = gpu_address_of(draw.numbers);

    // Slot 0 advances by vertex; slots 2 and 3 by instance.
    draw.attribute_buffers = machine_.allocate<AttributeBuffer>(c.instance_binding ? 4 : 1);
    draw.attribute_buffers[0] = AttributeBuffer()
                                    .set(AttributeBuffer::kType, AttributeBufferType::Linear)
                                    .set(AttributeBuffer::kStride, kAttributeStride);
    const unsigned locations = c.instance_binding ? 2 : 1;
    draw.attributes = machine_.allocate<gpu::Attribute>(locations * 2);
    draw.attributes[0] = gpu::Attribute::make(0, 0, kAttributeBase);
    if (c.instance_binding) {
      draw.attribute_buffers[1].set(AttributeBuffer::kType, AttributeBufferType::Continuation);
      draw.attribute_buffers[kInstanceSlot] = AttributeBuffer()
                                                  .set(AttributeBuffer::kType, AttributeBufferType::MagicDivisor)
                                                  .set(AttributeBuffer::kStride, kInstanceStride);
      draw.attribute_buffers[kInstanceSlot + 1] = AttributeBuffer()
                                                      .set(AttributeBuffer::kType, AttributeBufferType::Continuation)
                                                      .set(AttributeBuffer::kDivisor, 1);
      draw.attributes[1] = gpu::Attribute::make(kInstanceSlot, 0, 0);
      auto* offsets = reinterpret_cast<vertex_offset_entry*>(&draw.attributes[locations]);
      offsets[0] = {kAttributeBase, kAttributeStride};
      offsets[1] = {kInstanceBase, kInstanceStride};
    }
    record.attribute_buffers = test::InternalProgramMachine::address_of(draw.attribute_buffers);
    record.attribute_buffer_count = uint32_t(draw.attribute_buffers.size());
    record.attributes = test::InternalProgramMachine::address_of(draw.attributes);
    record.location_count = locations;

    // Each view's positions, then its packed varyings.
    const size_t slots = kVaryingStrides.size() * views_;
    draw.varyings = machine_.allocate<AttributeBuffer>(slots);
    std::span<uint32_t> kinds = machine_.allocate<uint32_t>(slots);
    for (size_t slot = 0; slot < slots; ++slot) {
      const bool position = slot % kVaryingStrides.size() == 0;
      draw.varyings[slot] = AttributeBuffer()
                                .set(AttributeBuffer::kType, AttributeBufferType::Linear)
                                .set(AttributeBuffer::kStride, kVaryingStrides[slot % kVaryingStrides.size()]);
      kinds[slot] = uint32_t(position && c.positions ? varying_buffer_kind::position : varying_buffer_kind::packed);
    }
    record.varying_buffers = test::InternalProgramMachine::address_of(draw.varyings);
    record.varying_kinds = test::InternalProgramMachine::address_of(kinds);
    record.varying_slots = uint32_t(slots);
    return draw;
  }

  // Runs the program over one group of `records`, a closing program over views, the index-scan pass over its
  // slices. The message of what failed, or "".
  std::string run(internal_program program, std::span<draw_record> records) {
    subpass_->used = 0;
    std::vector<uint64_t> arguments(4);
    arguments[uint8_t(draw_group_binding::subpass)] = gpu_address_of(subpass_);
    arguments[uint8_t(draw_group_binding::draws)] = test::InternalProgramMachine::address_of(records);
    arguments[uint8_t(draw_group_binding::slots)] = test::InternalProgramMachine::address_of(slots_);
    arguments[uint8_t(draw_group_binding::scans)] = gpu_address_of(scans_);
    const uint32_t across = program == internal_program::INDEX_SCAN_DEFAULT ? kIndexScanSlices : views_;
    return machine_.run(program, {uint32_t(records.size()), across, 1}, {.arguments = arguments});
  }
  // The pass scans every draw of the group.
  void scan_all_by_pass() { std::ranges::fill(scans_->by_pass, 0xffffffff); }

  void check(const DrawCase& c, const DrawMemory& draw) {
    SCOPED_TRACE(c.name);
    const Expected e = model(c, views_);
    if (c.index_size && c.first <= c.indices.size() && c.count <= c.indices.size() - c.first) {
      EXPECT_EQ(draw.record->index_range, (std::array<uint32_t, 2>{e.lowest, e.highest}));
    }
    for (unsigned view = 0; view < views_; ++view) check_view(c, e, draw, view);
    if (e.empty) return;
    EXPECT_EQ(draw.numbers->vertex_base, e.first_vertex);
    EXPECT_EQ(draw.numbers->instance_base, c.first_instance);

    const AttributeBuffer& per_vertex = draw.attribute_buffers[0];
    EXPECT_EQ(per_vertex.get(AttributeBuffer::kType),
              e.instanced ? AttributeBufferType::Modulus : AttributeBufferType::Linear);
    if (e.instanced) {
      EXPECT_EQ(per_vertex.get(AttributeBuffer::kModulus), e.code.bits);
    }
    if (!c.instance_binding) return;
    const AttributeBuffer& per_instance = draw.attribute_buffers[kInstanceSlot];
    const AttributeBuffer& continuation = draw.attribute_buffers[kInstanceSlot + 1];
    const uint32_t period = uint32_t(e.code.count());
    if (std::has_single_bit(period)) {
      EXPECT_EQ(per_instance.get(AttributeBuffer::kType), AttributeBufferType::ShiftDivisor);
      EXPECT_EQ(per_instance.get(AttributeBuffer::kShift), std::countr_zero(period));
    } else {
      const gpu::MagicDivision magic = gpu::MagicDivision::by(period);
      EXPECT_EQ(per_instance.get(AttributeBuffer::kType), AttributeBufferType::MagicDivisor);
      EXPECT_EQ(per_instance.get(AttributeBuffer::kShift), magic.shift);
      EXPECT_EQ(per_instance.get(AttributeBuffer::kRoundUp), magic.round_up);
      EXPECT_EQ(continuation.get(AttributeBuffer::kMultiplier), magic.multiplier);
    }
    EXPECT_EQ(draw.attributes[0].get(gpu::Attribute::kOffset), kAttributeBase);
    EXPECT_EQ(uint32_t(draw.attributes[1].get(gpu::Attribute::kOffset)),
              uint32_t(kInstanceBase) + kInstanceStride * (c.first_instance - e.first_vertex));
  }

  void check_view(const DrawCase& c, const Expected& e, const DrawMemory& draw, unsigned view) {
    SCOPED_TRACE(view);
    const gpu::TilerJob& tiler = draw.tiler[view]->tiler;
    const gpu::ComputeJob* vertex = draw.vertex.empty() ? nullptr : draw.vertex[view];
    const JobType tiler_type = c.indexed_vertex_job ? JobType::IndexedVertex : JobType::Tiler;
    EXPECT_EQ(tiler.header.get(JobHeader::kType), e.empty ? JobType::Empty : tiler_type);
    if (vertex) {
      EXPECT_EQ(vertex->header.get(JobHeader::kType), e.empty ? JobType::Empty : JobType::Vertex);
    }
    if (e.empty) return;

    const Invocation invocation = *Invocation::for_vertices(e.vertices, e.instances);
    EXPECT_EQ(std::memcmp(&tiler.invocation, &invocation, sizeof(invocation)), 0);
    if (vertex) {
      EXPECT_EQ(std::memcmp(&vertex->invocation, &invocation, sizeof(invocation)), 0);
    }
    const DrawDescriptor& vertex_side = vertex ? vertex->draw : draw.tiler[view]->vertex_draw;
    EXPECT_EQ(uint32_t(vertex_side.get(DrawDescriptor::kFirstVertex)), e.first_vertex);
    EXPECT_EQ(vertex_side.get(DrawDescriptor::kInstanceStride), e.instanced ? e.code.bits : 0);
    EXPECT_EQ(tiler.draw.get(DrawDescriptor::kInstanceStride), e.instanced ? e.code.bits : 0);
    EXPECT_EQ(tiler.primitive.get(Primitive::kCountMinus1), c.count - 1);
    if (c.index_size) {
      EXPECT_EQ(tiler.primitive.get(Primitive::kBaseOffset), -int32_t(e.lowest));
      EXPECT_EQ(tiler.primitive.get(Primitive::kIndices), draw.indices + uint64_t{c.first} * c.index_size);
    }

    const uint64_t memory = test::InternalProgramMachine::address_of(memory_);
    for (size_t slot = 0; slot < kVaryingStrides.size(); ++slot) {
      const AttributeBuffer& buffer = draw.varyings[view * kVaryingStrides.size() + slot];
      const uint64_t bytes = e.elements * kVaryingStrides[slot];
      EXPECT_EQ(buffer.get(AttributeBuffer::kType), AttributeBufferType::Linear);
      EXPECT_EQ(buffer.get(AttributeBuffer::kSize), bytes);
      EXPECT_GE(buffer.address(), memory);
      EXPECT_LE(buffer.address() + bytes, memory + kVaryingMemoryBytes);
      taken_.emplace_back(buffer.address(), buffer.address() + bytes);
    }
    const uint64_t positions = draw.varyings[view * kVaryingStrides.size()].address();
    EXPECT_EQ(vertex_side.get(DrawDescriptor::kPositions), positions);
    EXPECT_EQ(tiler.draw.get(DrawDescriptor::kPositions), positions);
  }

  // No two draws share varyings.
  void expect_apart() {
    std::ranges::sort(taken_);
    for (size_t i = 1; i < taken_.size(); ++i) EXPECT_LE(taken_[i - 1].second, taken_[i].first);
    taken_.clear();
  }

  // The draw as place() lays it out, its first varying link a packed buffer and the stage's index stream, and the
  // geometry record with the stage's job, its output table, the last link of positions alone and the layers' copies.
  GeometryMemory place_geometry(const GeometryDrawCase& g, draw_record& record) {
    GeometryMemory memory{place(g.draw, record)};
    memory.first_link = machine_.allocate<AttributeBuffer>(2);
    memory.first_link[0] = AttributeBuffer()
                               .set(AttributeBuffer::kType, AttributeBufferType::Linear)
                               .set(AttributeBuffer::kStride, kFirstLinkStride);
    memory.first_link[1] = AttributeBuffer().set(AttributeBuffer::kType, AttributeBufferType::Linear);
    record.varying_buffers = test::InternalProgramMachine::address_of(memory.first_link);
    const std::array kinds = {uint32_t(varying_buffer_kind::packed), uint32_t(varying_buffer_kind::index_stream)};
    record.varying_kinds = machine_.upload(std::span(kinds));
    record.varying_slots = 2;

    geometry_record& geometry = machine_.allocate<geometry_record>(1)[0];
    geometry = {};
    memory.geometry = &geometry;
    memory.stage = &machine_.allocate<gpu::ComputeJob>(1)[0];
    *memory.stage = {JobHeader::make(JobType::Compute),
                     *Invocation::for_compute({g.invocations, 1, 1}, {1, 1, 1}, false)};
    geometry.geometry_job = gpu_address_of(memory.stage);
    geometry.tiler_job = record.tiler_job;
    geometry.draw_parameters = record.draw_parameters;
    const Invocation split = Invocation().set(Invocation::kThreadGroupSplit, Invocation::kMinThreadGroupSplit);
    if (g.layers > 1) {
      std::span<uint64_t> copies = machine_.allocate<uint64_t>(g.layers - 1);
      for (uint32_t layer = 1; layer < g.layers; ++layer) {
        auto* copy = new (&machine_.allocate<gpu::IndexedVertexJob>(1)[0].tiler)
            gpu::TilerJob{JobHeader::make(JobType::Tiler), split};
        memory.copies.push_back(copy);
        copies[layer - 1] = gpu_address_of(copy);
      }
      geometry.layer_copies = test::InternalProgramMachine::address_of(copies);
    }
    geometry.layer_count = g.layers;
    std::vector<uint32_t> table(sizeof(geometry_output_table) / sizeof(uint32_t));
    *reinterpret_cast<geometry_output_table*>(table.data()) = {
        .first = g.emitted_vertices,
        .count = uint32_t(g.layer_indices.size()),
        .total = std::accumulate(g.layer_indices.begin(), g.layer_indices.end(), 0u)};
    table.insert(table.end(), g.layer_indices.begin(), g.layer_indices.end());
    geometry.output_table = machine_.upload(std::span(table));
    std::span<AttributeBuffer> last = machine_.allocate<AttributeBuffer>(1);
    last[0] = AttributeBuffer()
                  .set(AttributeBuffer::kType, AttributeBufferType::Linear)
                  .set(AttributeBuffer::kStride, kLastPositionStride);
    memory.positions = last.data();
    geometry.varying_buffers = test::InternalProgramMachine::address_of(last);
    geometry.varying_kinds = machine_.upload_one(uint32_t(varying_buffer_kind::position));
    geometry.varying_slots = 1;
    geometry.vertices_per_group = g.invocations;
    if (g.reordered) {
      auto& reorder = machine_.allocate<gpu::ComputeJob>(1)[0];
      reorder = {JobHeader::make(JobType::Compute), *Invocation::for_compute({1, 1, 1}, {1, 1, 1}, false)};
      geometry.reorder_job = gpu_address_of(&reorder);
    }
    if (g.expands) {
      memory.counting = &machine_.allocate<gpu::ComputeJob>(1)[0];
      *memory.counting = *memory.stage;
      geometry.vertex_stage_job = gpu_address_of(memory.counting);
      memory.expansion = &machine_.allocate<geometry_expansion_record>(1)[0];
      *memory.expansion = {};
      geometry.expansion_record = gpu_address_of(memory.expansion);
    }
    geometry.topology = g.topology;
    record.geometry = gpu_address_of(&geometry);
    return memory;
  }

  void check_geometry(const GeometryDrawCase& g, const GeometryMemory& memory) {
    SCOPED_TRACE(g.draw.name);
    const ExpectedGeometry e = model(g);
    const gpu::TilerJob& tiler = memory.draw.tiler[0]->tiler;
    const JobType tiler_type = g.draw.indexed_vertex_job ? JobType::IndexedVertex : JobType::Tiler;
    EXPECT_EQ(memory.stage->header.get(JobHeader::kType), e.empty ? JobType::Empty : JobType::Compute);
    EXPECT_EQ(tiler.header.get(JobHeader::kType), e.empty ? JobType::Empty : tiler_type);
    if (g.expands) {
      EXPECT_EQ(memory.counting->header.get(JobHeader::kType), e.empty ? JobType::Empty : JobType::Compute);
      EXPECT_EQ(memory.expansion->invocations, e.runs);
    }
    if (!memory.draw.vertex.empty()) {
      EXPECT_EQ(memory.draw.vertex[0]->header.get(JobHeader::kType), e.empty ? JobType::Empty : JobType::Vertex);
    }
    const geometry_record& geometry = *memory.geometry;
    if (e.empty) {
      for (const gpu::TilerJob* copy : memory.copies) EXPECT_EQ(copy->header.get(JobHeader::kType), JobType::Empty);
      EXPECT_EQ(geometry.listed_count, 0u);
      return;
    }
    EXPECT_EQ(memory.draw.numbers->vertex_base, e.vertex.first_vertex);
    EXPECT_EQ(memory.draw.numbers->instance_base, g.draw.first_instance);
    // The vertex job shades the draw's vertices into the first link.
    const Invocation shaded = *Invocation::for_vertices(e.vertex.vertices, e.vertex.instances);
    const gpu::ComputeJob* vertex = memory.draw.vertex.empty() ? nullptr : memory.draw.vertex[0];
    if (vertex) {
      EXPECT_EQ(std::memcmp(&vertex->invocation, &shaded, sizeof(shaded)), 0);
    }
    const DrawDescriptor& vertex_side = vertex ? vertex->draw : memory.draw.tiler[0]->vertex_draw;
    EXPECT_EQ(uint32_t(vertex_side.get(DrawDescriptor::kFirstVertex)), e.vertex.first_vertex);
    EXPECT_EQ(memory.first_link[0].get(AttributeBuffer::kSize), e.vertex.elements * kFirstLinkStride);
    taken_.emplace_back(memory.first_link[0].address(),
                        memory.first_link[0].address() + e.vertex.elements * kFirstLinkStride);

    // The stage's workgroups and its input rows.
    EXPECT_EQ(memory.stage->invocation.groups(), (Invocation::Size{e.primitives, e.instances, 1}));
    EXPECT_EQ(memory.stage->invocation.local_size(), (Invocation::Size{g.invocations, 1, 1}));
    // Behind a reorder job, which lists the input itself, the emitted list starts as restarts.
    ASSERT_EQ(geometry.listed_count, e.listed.size());
    const auto* listed = reinterpret_cast<const uint32_t*>(geometry.listed);
    EXPECT_EQ(std::vector<uint32_t>(listed, listed + e.listed.size()), e.listed);
    EXPECT_EQ(geometry.input_count, g.draw.count);
    EXPECT_EQ(geometry.input_first, g.draw.index_size ? g.draw.first : 0u);
    const AttributeBuffer& stream = memory.first_link[1];
    if (!g.reordered) {
      EXPECT_EQ(stream.address(), geometry.listed);
      taken_.emplace_back(geometry.listed, geometry.listed + e.rows * 4);
    }
    EXPECT_EQ(stream.get(AttributeBuffer::kSize), e.rows * 4);
    const uint32_t corners = corners_of(g.topology);
    EXPECT_EQ(stream.get(AttributeBuffer::kStride), 4 * (corners == 6 ? 3 : corners));
    const auto word = [&](uint32_t offset) {
      uint32_t value;
      std::memcpy(&value, reinterpret_cast<const uint8_t*>(memory.draw.numbers) + offset, sizeof(value));
      return value;
    };
    const auto address = [&](uint32_t offset) {
      uint64_t value;
      std::memcpy(&value, reinterpret_cast<const uint8_t*>(memory.draw.numbers) + offset, sizeof(value));
      return value;
    };
    EXPECT_EQ(word(kParametersGeometryVertexBase), g.reordered && g.draw.index_size ? 0u - e.vertex.lowest : 0u);
    EXPECT_EQ(word(kParametersGeometryInstanceStride), e.instance_rows);
    EXPECT_EQ(word(kParametersGeometryGroupsX), e.primitives);
    EXPECT_EQ(word(kParametersGeometryGroupsY), e.instances);
    if (g.expands) return check_counters(e, memory);

    // What it emits.
    EXPECT_EQ(memory.positions->get(AttributeBuffer::kSize), uint64_t{e.vertices} * kLastPositionStride);
    const uint64_t list = address(kParametersGeometryIndices);
    if (g.reordered) {
      EXPECT_EQ(geometry.listed, list);
    }
    taken_.emplace_back(memory.positions->address(),
                        memory.positions->address() + uint64_t{e.vertices} * kLastPositionStride);

    // Each layer's tiler job draws its part of the list, the parts in the order of the layers.
    uint64_t start = 0;
    for (size_t layer = 0; layer < e.layer_indices.size(); ++layer) {
      SCOPED_TRACE(layer);
      const gpu::TilerJob& job = layer == 0 ? tiler : *memory.copies[layer - 1];
      const uint32_t count = e.layer_indices[layer];
      EXPECT_EQ(job.header.get(JobHeader::kType), count == 0   ? JobType::Empty
                                                  : layer == 0 ? tiler_type
                                                               : JobType::Tiler);
      if (count == 0) continue;
      EXPECT_EQ(job.invocation.groups(), (Invocation::Size{1, e.vertices, 1}));
      EXPECT_EQ(job.primitive.get(Primitive::kCountMinus1), count - 1);
      EXPECT_EQ(job.primitive.get(Primitive::kIndices), list + start * 4);
      EXPECT_EQ(job.primitive.get(Primitive::kBaseOffset), 0);
      EXPECT_EQ(job.draw.get(DrawDescriptor::kPositions), memory.positions->address());
      EXPECT_EQ(job.draw.get(DrawDescriptor::kInstanceStride), 0u);
      start += count;
    }
    taken_.emplace_back(list, list + start * 4);
  }

  // The counters of a stage that expands, cleared for its counting entry, their arrays and blocks in its record and
  // their place in the draw-parameters record; the tiler job is the allocation job's.
  void check_counters(const ExpectedGeometry& e, const GeometryMemory& memory) {
    const geometry_expansion_record& expansion = *memory.expansion;
    EXPECT_EQ(memory.counting->invocation.groups(), (Invocation::Size{e.primitives, e.instances, 1}));
    EXPECT_EQ(expansion.arrays, e.counter_arrays);
    EXPECT_EQ(expansion.blocks, e.counter_blocks);
    const size_t words = size_t{e.counter_arrays} * (e.runs + e.counter_blocks + 1);
    const auto* counters = reinterpret_cast<const uint32_t*>(expansion.counters);
    EXPECT_EQ(std::count(counters, counters + words, 0u), ptrdiff_t(words));
    uint64_t counts, starts;
    std::memcpy(&counts, reinterpret_cast<const uint8_t*>(memory.draw.numbers) + kParametersGeometryCounts, 8);
    std::memcpy(&starts, reinterpret_cast<const uint8_t*>(memory.draw.numbers) + kParametersGeometryStarts, 8);
    EXPECT_EQ(counts, expansion.counters);
    EXPECT_EQ(starts, expansion.counters);
    taken_.emplace_back(expansion.counters, expansion.counters + words * 4);
  }

  test::InternalProgramMachine machine_;
  varying_memory_record* subpass_;
  std::span<uint8_t> memory_;
  std::span<uint8_t> slots_ = machine_.allocate<uint8_t>(16 * 64);
  index_scan_record* scans_ = new (&machine_.allocate<index_scan_record>(1)[0]) index_scan_record{};
  std::vector<std::pair<uint64_t, uint64_t>> taken_;
  uint32_t views_ = 1;
};

const std::vector<uint32_t> kIndices = {5, 3, 9, 7, 4, 6};

const DrawCase kCases[] = {
    {"triangle"},
    {.name = "from vertex 10", .count = 6, .first = 10},
    {.name = "indexed-vertex job", .count = 4, .first = 2, .indexed_vertex_job = true},
    {.name = "no vertices", .count = 0},
    {.name = "no instances", .instances = 0},
    {.name = "instanced", .count = 5, .instances = 3, .first = 2},
    {.name = "one instance of a binding by instance",
     .count = 7,
     .first = 1,
     .first_instance = 4,
     .instance_binding = true},
    {.name = "instances by a binding",
     .count = 9,
     .instances = 6,
     .first = 3,
     .first_instance = 2,
     .instance_binding = true},
    {.name = "indirect, instanced", .count = 30, .instances = 2, .direct = false},
    {.name = "counts beyond 32 bits", .count = 3, .instances = 1u << 31},
    {.name = "no positions", .positions = false},
    {.name = "varyings beyond the memory", .count = 1u << 16, .instances = 1u << 10},
    {.name = "many vertices", .count = 1u << 15},
    {.name = "16-bit indices", .count = 6, .index_size = 2, .indices = kIndices},
    {.name = "32-bit indices from index 2", .count = 3, .first = 2, .index_size = 4, .indices = kIndices},
    {.name = "8-bit indices, instanced", .count = 6, .instances = 4, .index_size = 1, .indices = kIndices},
    {.name = "restart skipped", .count = 5, .index_size = 2, .restart = true, .indices = {8, 0xffff, 2, 0xffff, 4}},
    {.name = "8-bit restart", .count = 4, .index_size = 1, .restart = true, .indices = {0xff, 7, 0xff, 1}},
    {.name = "32-bit restart, offset",
     .count = 3,
     .vertex_offset = 100,
     .index_size = 4,
     .restart = true,
     .indices = {0xffffffff, 40, 30}},
    {.name = "only restarts", .count = 2, .index_size = 2, .restart = true, .indices = {0xffff, 0xffff}},
    {.name = "32-bit restart", .count = 4, .index_size = 4, .restart = true, .indices = {3, 0xffffffff, 9, 5}},
    {.name = "16-bit restart, offset",
     .count = 5,
     .vertex_offset = 7,
     .index_size = 2,
     .restart = true,
     .indices = {4, 0xffff, 8, 6, 0xffff}},
    {.name = "8-bit restart, indirect",
     .count = 4,
     .index_size = 1,
     .restart = true,
     .indices = {0xff, 3, 0xff, 9},
     .direct = false},
    {.name = "negative offset", .count = 6, .vertex_offset = -3, .index_size = 2, .indices = kIndices},
    {.name = "below vertex 0", .count = 6, .vertex_offset = -4, .index_size = 4, .indices = kIndices},
    {.name = "beyond 32 bits", .count = 2, .vertex_offset = 2, .index_size = 4, .indices = {0xfffffffe, 1}},
    {.name = "indirect offset 0", .count = 6, .index_size = 1, .indices = kIndices, .direct = false},
    {.name = "beyond the index buffer", .count = 4, .first = 3, .index_size = 2, .indices = kIndices},
    {.name = "many indices", .count = 1000, .index_size = 2, .indices = std::vector<uint32_t>(1000, 17)},
};

// The program of groups with geometry stages completes their other draws as the others do.
TEST_F(DrawGroupProgram, CompletesEachDrawAsTheModelSays) {
  for (internal_program program : {internal_program::DRAWCALLS_JOB_DEFAULT, internal_program::DRAWCALLS_JOB_INDIRECT,
                                   internal_program::DRAWCALLS_JOB_TESSGEOM}) {
    std::span<draw_record> records = machine_.allocate<draw_record>(std::size(kCases));
    std::vector<DrawMemory> draws;
    for (size_t i = 0; i < std::size(kCases); ++i) draws.push_back(place(kCases[i], records[i]));
    ASSERT_EQ(run(program, records), "");
    for (size_t i = 0; i < std::size(kCases); ++i) check(kCases[i], draws[i]);
    expect_apart();
  }
}

TEST_F(DrawGroupProgram, CompletesTheJobsOfEachView) {
  views_ = 3;
  std::span<draw_record> records = machine_.allocate<draw_record>(std::size(kCases));
  std::vector<DrawMemory> draws;
  for (size_t i = 0; i < std::size(kCases); ++i) draws.push_back(place(kCases[i], records[i]));
  ASSERT_EQ(run(internal_program::DRAWCALLS_JOB_INDIRECT, records), "");
  for (size_t i = 0; i < std::size(kCases); ++i) check(kCases[i], draws[i]);
  expect_apart();
}

TEST_F(DrawGroupProgram, AGroupOfSixtyFourRunsAgainAsItRanFirst) {
  std::span<draw_record> records = machine_.allocate<draw_record>(64);
  std::vector<DrawCase> cases;
  std::vector<DrawMemory> draws;
  for (size_t i = 0; i < 64; ++i) {
    cases.push_back(kCases[i % std::size(kCases)]);
    draws.push_back(place(cases.back(), records[i]));
  }
  ASSERT_EQ(run(internal_program::DRAWCALLS_JOB_INDIRECT, records), "");
  // An indirect draw whose first run drew nothing draws in the second, and one that drew draws nothing.
  std::swap(draws[3].parameters[0], draws[0].parameters[0]);
  std::swap(cases[3].count, cases[0].count);
  ASSERT_EQ(run(internal_program::DRAWCALLS_JOB_INDIRECT, records), "");
  for (size_t i = 0; i < 64; ++i) check(cases[i], draws[i]);
  expect_apart();
}

// The index-scan pass over a group, each draw marked: each indexed draw's range in the scan record is the model's,
// unmarked and unindexed draws keep "none found", and the closing program that takes the ranges completes the draws
// as it does when it scans itself, run after run, leaving the record as the pass found it.
TEST_F(DrawGroupProgram, ThePassScansTheIndicesThatTheClosingJobTakes) {
  std::vector<DrawCase> cases(std::begin(kCases), std::end(kCases));
  std::vector<uint32_t> many(3 * kIndexScanPassIndices + 17);
  for (size_t i = 0; i < many.size(); ++i) many[i] = uint32_t((i * 7919) % 50000 + 100);
  many[many.size() / 2] = 0xffff;
  cases.push_back({.name = "more indices than the pass's threads",
                   .count = uint32_t(many.size()),
                   .index_size = 4,
                   .indices = many});
  cases.push_back({.name = "restarts among many",
                   .count = uint32_t(many.size()),
                   .index_size = 2,
                   .restart = true,
                   .indices = many,
                   .direct = false});
  std::span<draw_record> records = machine_.allocate<draw_record>(cases.size());
  std::vector<DrawMemory> draws;
  for (size_t i = 0; i < cases.size(); ++i) draws.push_back(place(cases[i], records[i]));
  scan_all_by_pass();
  scans_->by_pass[0] &= ~1u;  // One draw that the pass leaves alone.
  const index_scan_range none;
  for (unsigned run_number = 0; run_number < 2; ++run_number) {
    ASSERT_EQ(run(internal_program::INDEX_SCAN_DEFAULT, records), "");
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const Expected e = model(cases[i], views_);
      const bool scanned = i != 0 && cases[i].index_size && cases[i].first <= cases[i].indices.size() &&
                           cases[i].count <= cases[i].indices.size() - cases[i].first;
      const index_scan_range& range = scans_->ranges[i];
      EXPECT_EQ(range.lowest, scanned ? e.lowest : none.lowest);
      EXPECT_EQ(range.not_highest, scanned ? ~e.highest : none.not_highest);
    }
    ASSERT_EQ(run(internal_program::DRAWCALLS_JOB_INDIRECT, records), "");
    for (size_t i = 0; i < cases.size(); ++i) check(cases[i], draws[i]);
    expect_apart();
    for (const index_scan_range& range : scans_->ranges) EXPECT_EQ(range.lowest & range.not_highest, none.lowest);
  }
}

// A draw of triangles through a geometry stage whose invocations each emit one point, over 8-bit indices.
struct GeometryCase {
  const char* name;
  uint32_t count;
  uint32_t index_count;  // What the record says that the index buffer holds.
  bool scanned;          // The index-scan pass found the range {kLowest, kHighest}.
  bool drawn;
};

constexpr uint32_t kLowest = 4, kHighest = 7;
const std::vector<uint32_t> kTriangleIndices = {4, 5, 6, 5, 6, 7};

// The closing program of groups with geometry stages, over a hand-made draw and geometry record: a drawn draw gets its
// stage's workgroups, the rows of its input, its emitted list and tiler job; a draw whose input rows would take more
// bytes than 32 bits hold, which no buffer of a real draw is large enough to show, makes every job empty and lists
// nothing, though the memory it claims would hold what the stage emits.
TEST_F(DrawGroupProgram, AGeometryDrawWhoseInputRowsDoNotFitThirtyTwoBitsDrawsNothing) {
  const GeometryCase cases[] = {
      {"two triangles", 6, 6, false, true},
      // (2^30 + 2) / 3 triangles: 2^30 + 2 rows, whose bytes wrap to 8.
      {"rows beyond 32 bits of bytes", 0x40000002, 0xffffffff, true, false},
  };
  // Claimed for the second case's varyings and list; no program writes them.
  subpass_->bytes = 0xfffff000;
  std::span<draw_record> records = machine_.allocate<draw_record>(std::size(cases));
  std::vector<DrawMemory> draws;
  std::vector<geometry_record*> geometries;
  std::vector<gpu::AttributeBuffer*> positions;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const GeometryCase& c = cases[i];
    DrawMemory draw =
        place({.name = c.name, .count = c.count, .index_size = 1, .indices = kTriangleIndices}, records[i]);
    records[i].index_count = c.index_count;
    if (c.scanned) {
      scans_->by_pass[i / 32] |= 1u << (i % 32);
      scans_->ranges[i] = {kLowest, ~kHighest};
    }
    geometry_record& geometry = machine_.allocate<geometry_record>(1)[0];
    auto& stage = machine_.allocate<gpu::ComputeJob>(1)[0];
    stage = {JobHeader::make(JobType::Compute), *Invocation::for_compute({1, 1, 1}, {1, 1, 1}, false)};
    geometry.geometry_job = gpu_address_of(&stage);
    geometry.tiler_job = records[i].tiler_job;
    geometry.draw_parameters = records[i].draw_parameters;
    // One point of one layer an invocation.
    std::span<uint32_t> table = machine_.allocate<uint32_t>(sizeof(geometry_output_table) / 4 + 1);
    *reinterpret_cast<geometry_output_table*>(table.data()) = {.first = 1, .count = 1, .total = 1};
    table.back() = 1;
    geometry.output_table = test::InternalProgramMachine::address_of(table);
    std::span<AttributeBuffer> last = machine_.allocate<AttributeBuffer>(1);
    last[0] =
        AttributeBuffer().set(AttributeBuffer::kType, AttributeBufferType::Linear).set(AttributeBuffer::kStride, 4);
    positions.push_back(last.data());
    geometry.varying_buffers = test::InternalProgramMachine::address_of(last);
    geometry.varying_kinds = machine_.upload_one(uint32_t(varying_buffer_kind::position));
    geometry.varying_slots = 1;
    geometry.vertices_per_group = 1;
    geometry.topology = primitive_class::kTriangles;
    records[i].geometry = gpu_address_of(&geometry);
    geometries.push_back(&geometry);
    draws.push_back(draw);
  }
  ASSERT_EQ(run(internal_program::DRAWCALLS_JOB_TESSGEOM, records), "");

  for (size_t i = 0; i < std::size(cases); ++i) {
    const GeometryCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const geometry_record& geometry = *geometries[i];
    const auto& stage = *reinterpret_cast<const gpu::ComputeJob*>(geometry.geometry_job);
    const gpu::TilerJob& tiler = draws[i].tiler[0]->tiler;
    EXPECT_EQ(stage.header.get(JobHeader::kType), c.drawn ? JobType::Compute : JobType::Empty);
    EXPECT_EQ(tiler.header.get(JobHeader::kType), c.drawn ? JobType::Tiler : JobType::Empty);
    EXPECT_EQ(draws[i].vertex[0]->header.get(JobHeader::kType), c.drawn ? JobType::Vertex : JobType::Empty);
    if (!c.drawn) {
      EXPECT_EQ(geometry.listed_count, 0u);
      continue;
    }
    const uint32_t primitives = c.count / 3;
    const Invocation groups = *Invocation::for_compute({1, 1, 1}, {primitives, 1, 1}, false);
    EXPECT_EQ(std::memcmp(&stage.invocation, &groups, sizeof(groups)), 0);
    // Each index less the lowest, in order.
    ASSERT_EQ(geometry.listed_count, c.count);
    const auto* rows = reinterpret_cast<const uint32_t*>(geometry.listed);
    for (uint32_t row = 0; row < c.count; ++row) EXPECT_EQ(rows[row], kTriangleIndices[row] - kLowest) << row;
    EXPECT_EQ(tiler.primitive.get(Primitive::kCountMinus1), primitives - 1);
    EXPECT_EQ(tiler.draw.get(DrawDescriptor::kPositions), positions[i]->address());
    EXPECT_EQ(positions[i]->get(AttributeBuffer::kSize), primitives * 4);
    uint64_t list;
    std::memcpy(&list, reinterpret_cast<const uint8_t*>(draws[i].numbers) + kParametersGeometryIndices, sizeof(list));
    EXPECT_EQ(tiler.primitive.get(Primitive::kIndices), list);
  }
}

const std::vector<uint32_t> kListIndices = {9, 3, 5, 12, 4, 8, 6, 7, 10, 11, 3, 4};

const GeometryDrawCase kGeometryCases[] = {
    {{.name = "two triangles", .count = 6}},
    {{.name = "points from vertex 5", .count = 4, .first = 5}, primitive_class::kPoints},
    {{.name = "lines, a vertex left over", .count = 7}, primitive_class::kLines, 1, 2, {2}},
    {{.name = "triangles with adjacency", .count = 12}, primitive_class::kTrianglesWithAdjacency},
    {{.name = "lines with adjacency", .count = 8}, primitive_class::kLinesWithAdjacency, 1, 2, {2}},
    {{.name = "an indexed-vertex job", .count = 3, .indexed_vertex_job = true}},
    {{.name = "three invocations of each instance", .count = 6, .instances = 4, .first = 1},
     primitive_class::kTriangles,
     3},
    {{.name = "instances by a binding", .count = 3, .first_instance = 2, .instance_binding = true}},
    {{.name = "indirect, instanced", .count = 9, .instances = 2, .direct = false}},
    {{.name = "8-bit indices", .count = 6, .index_size = 1, .indices = kListIndices}},
    {{.name = "16-bit indices from index 3, offset",
      .count = 6,
      .first = 3,
      .vertex_offset = 20,
      .index_size = 2,
      .indices = kListIndices}},
    {{.name = "32-bit indices, negative offset, instanced",
      .count = 9,
      .instances = 3,
      .vertex_offset = -3,
      .index_size = 4,
      .indices = kListIndices}},
    {{.name = "16-bit restarts skipped in the range",
      .count = 6,
      .index_size = 2,
      .restart = true,
      .indices = {7, 0xffff, 5, 9, 6, 8}}},
    {{.name = "32-bit restarts and an offset",
      .count = 3,
      .vertex_offset = 7,
      .index_size = 4,
      .restart = true,
      .indices = {2, 0xffffffff, 4}}},
    {{.name = "8-bit restarts, indirect",
      .count = 6,
      .index_size = 1,
      .restart = true,
      .indices = {3, 1, 0xff, 2, 4, 6},
      .direct = false}},
    {{.name = "8-bit indices, offset", .count = 6, .vertex_offset = 5, .index_size = 1, .indices = kListIndices}},
    {{.name = "16-bit indices", .count = 3, .first = 6, .index_size = 2, .indices = kListIndices}},
    {{.name = "32-bit indices", .count = 12, .index_size = 4, .indices = kListIndices},
     primitive_class::kLines,
     1,
     2,
     {2}},
    {{.name = "8-bit restarts", .count = 3, .index_size = 1, .restart = true, .indices = {0xff, 2, 9}}},
    {{.name = "16-bit restarts, offset",
      .count = 6,
      .vertex_offset = 1,
      .index_size = 2,
      .restart = true,
      .indices = {4, 5, 6, 0xffff, 3, 2}}},
    {{.name = "32-bit restarts", .count = 4, .index_size = 4, .restart = true, .indices = {1, 2, 3, 0xffffffff}},
     primitive_class::kPoints},
    {{.name = "indices beyond the buffer", .count = 6, .first = 9, .index_size = 2, .indices = kListIndices}},
    {{.name = "three layers of their own", .count = 6}, primitive_class::kTriangles, 1, 6, {3, 3, 3}, 3},
    {{.name = "more layers in the list than in the framebuffer", .count = 3},
     primitive_class::kTriangles,
     2,
     5,
     {3, 2, 1, 4},
     2},
    {{.name = "a layer that nothing emits into", .count = 3}, primitive_class::kTriangles, 1, 3, {3, 0}, 2},
    {{.name = "no layer emitted into", .count = 3}, primitive_class::kTriangles, 1, 3, {0, 0}, 2},
    {{.name = "no vertices emitted", .count = 3}, primitive_class::kTriangles, 1, 0, {3}},
    {{.name = "no vertices", .count = 0}},
    {{.name = "no instances", .count = 3, .instances = 0}},
    {{.name = "no whole primitive", .count = 2}},
    {{.name = "instances beyond 32 bits", .count = 3, .instances = 1u << 31}},
    {{.name = "invocations beyond 32 bits", .count = 3, .instances = 1u << 16}, primitive_class::kTriangles, 1u << 16},
    {{.name = "emitted vertices beyond 32 bits", .count = 3, .instances = 1u << 12},
     primitive_class::kTriangles,
     16,
     1u << 16},
    {{.name = "emitted indices beyond 32 bits of bytes", .count = 3, .instances = 1u << 10},
     primitive_class::kTriangles,
     1,
     1,
     {1u << 20}},
    {{.name = "emitted vertices beyond the memory", .count = 3, .instances = 1u << 10},
     primitive_class::kTriangles,
     32,
     1024},
    // Behind a reorder job, which lists the whole primitives of strips, fans and restarts.
    {{.name = "a reordered triangle strip", .count = 7}, primitive_class::kTriangleStrip, 1, 3, {3}, 0, true},
    {{.name = "a reordered line strip cut by a restart",
      .count = 6,
      .index_size = 2,
      .restart = true,
      .indices = {4, 5, 0xffff, 6, 7, 9}},
     primitive_class::kLineStrip,
     2,
     2,
     {2},
     0,
     true},
    {{.name = "a reordered fan, instanced, offset",
      .count = 6,
      .instances = 2,
      .vertex_offset = 3,
      .index_size = 1,
      .indices = kListIndices},
     primitive_class::kTriangleFan,
     1,
     3,
     {3},
     0,
     true},
    {{.name = "a reordered triangle strip with adjacency", .count = 11},
     primitive_class::kTriangleStripWithAdjacency,
     1,
     3,
     {3},
     0,
     true},
    {{.name = "a reordered line strip with adjacency into layers", .count = 6},
     primitive_class::kLineStripWithAdjacency,
     2,
     2,
     {2, 2},
     2,
     true},
    {{.name = "a reordered strip too short for a primitive", .count = 2},
     primitive_class::kTriangleStrip,
     1,
     3,
     {3},
     0,
     true},
    // A stage that counts what it emits.
    {{.name = "an expanding stage, instanced, into layers", .count = 6, .instances = 2},
     primitive_class::kTriangles,
     3,
     0,
     {},
     2,
     false,
     true},
    {{.name = "an expanding stage over two blocks of invocations", .count = 70},
     primitive_class::kPoints,
     1,
     0,
     {},
     0,
     false,
     true},
    {{.name = "an expanding stage behind a reorder job", .count = 5, .index_size = 4, .indices = kListIndices},
     primitive_class::kTriangleStrip,
     2,
     0,
     {},
     0,
     true,
     true},
    {{.name = "an expanding stage of invocations beyond 32 bits", .count = 3, .instances = 1u << 16},
     primitive_class::kTriangles,
     1u << 16,
     0,
     {},
     0,
     false,
     true},
};

// One group of the table's draws through a geometry stage, between draws without one, against the model of what the
// program writes of each; run twice, as a resubmitted chain runs it.
TEST_F(DrawGroupProgram, CompletesEachGeometryDrawAsTheModelSays) {
  constexpr size_t kGroup = 64;
  const size_t plain = kGroup - std::size(kGeometryCases);
  std::span<draw_record> records = machine_.allocate<draw_record>(kGroup);
  std::vector<DrawMemory> draws;
  std::vector<GeometryMemory> staged;
  for (size_t i = 0; i < kGroup; ++i) {
    // Every third draw has no stage, while there are such draws to place.
    if (staged.size() < std::size(kGeometryCases) && (i % 3 != 2 || draws.size() == plain)) {
      staged.push_back(place_geometry(kGeometryCases[staged.size()], records[i]));
    } else {
      draws.push_back(place(kCases[draws.size() % std::size(kCases)], records[i]));
    }
  }
  ASSERT_EQ(draws.size(), plain);
  for (unsigned run_number = 0; run_number < 2; ++run_number) {
    SCOPED_TRACE(run_number);
    // What the counters of a stage that expands start from is cleared.
    constexpr uint8_t kUncleared = 0xa5;
    std::ranges::fill(memory_, kUncleared);
    ASSERT_EQ(run(internal_program::DRAWCALLS_JOB_TESSGEOM, records), "");
    for (size_t i = 0; i < staged.size(); ++i) check_geometry(kGeometryCases[i], staged[i]);
    for (size_t i = 0; i < draws.size(); ++i) check(kCases[i % std::size(kCases)], draws[i]);
    expect_apart();
  }
}

// A draw whose stage's counts leave it nothing to draw takes no memory: neither for its vertices nor for the stage's
// input or what the stage would emit, which the subpass's other draws may need.
TEST_F(DrawGroupProgram, AGeometryDrawThatTheStagesCountsEmptyTakesNoMemory) {
  const GeometryDrawCase cases[] = {
      {{.name = "no vertices emitted", .count = 3}, primitive_class::kTriangles, 1, 0, {3}},
      {{.name = "no layer emitted into", .count = 3}, primitive_class::kTriangles, 1, 3, {0, 0}, 2},
      {{.name = "reordered, no index emitted", .count = 7}, primitive_class::kTriangleStrip, 1, 3, {0}, 0, true},
      {{.name = "emitted vertices beyond 32 bits", .count = 3, .instances = 1u << 12},
       primitive_class::kTriangles,
       16,
       1u << 16},
      {{.name = "emitted indices beyond 32 bits of bytes", .count = 6, .index_size = 2, .indices = kListIndices},
       primitive_class::kTriangles,
       1,
       1,
       {1u << 30}},
      // 2^29 invocations: two arrays of counters of more than 2^30 words.
      {{.name = "counters beyond 32 bits of bytes", .count = 3, .instances = 1u << 13},
       primitive_class::kTriangles,
       1u << 16,
       0,
       {},
       0,
       false,
       true},
  };
  std::span<draw_record> records = machine_.allocate<draw_record>(std::size(cases));
  std::vector<GeometryMemory> staged;
  for (size_t i = 0; i < std::size(cases); ++i) staged.push_back(place_geometry(cases[i], records[i]));
  ASSERT_EQ(run(internal_program::DRAWCALLS_JOB_TESSGEOM, records), "");
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(model(cases[i]).empty) << cases[i].draw.name;
    check_geometry(cases[i], staged[i]);
  }
  EXPECT_EQ(subpass_->used, 0u);
}

// An indexed draw behind a reorder job whose first index lies more than 32 bits of bytes into its index buffer: the
// group's program describes the reorder job's input from the block that holds that index, so that the job lists the
// primitives of the draw's own indices rather than of what lies beyond the descriptor's 32-bit size.
TEST_F(DrawGroupProgram, AReorderedDrawReadsIndicesBeyondThirtyTwoBitsOfItsBuffer) {
  struct Case {
    uint32_t index_size;
    uint32_t first;
  };
  const Case cases[] = {{4, 1u << 31}, {2, (1u << 31) + 5}, {1, 0xfffffff0}, {2, 3}};
  // A strip of three triangles, in the order in which the stage reads them: the second keeps the winding of the first.
  const std::vector<uint32_t> indices = {9, 4, 12, 7, 30};
  const std::vector<uint32_t> expected = {9, 4, 12, 4, 7, 12, 12, 7, 30};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::span<draw_record> records = machine_.allocate<draw_record>(1);
    const GeometryDrawCase g{
        {.name = "far", .count = uint32_t(indices.size()), .index_size = c.index_size, .indices = indices},
        primitive_class::kTriangleStrip,
        1,
        3,
        {3},
        0,
        true};
    GeometryMemory staged = place_geometry(g, records[0]);
    // The bound buffer starts that far below the draw's indices, and the record holds it as the commands leave it.
    draw_record& record = records[0];
    const uint64_t skipped = uint64_t{c.first} * c.index_size;
    const uint64_t bind = record.index_data - skipped, within = bind % AttributeBuffer::kAlignment;
    record.index_count = indices_held(skipped + indices.size() * c.index_size, c.index_size);
    record.index_data = bind - within;
    record.index_block_offset = uint32_t(within);
    staged.draw.parameters[2] = c.first;
    auto& input = machine_.allocate<index_buffer_input>(1)[0];
    input = index_buffer_input_make(bind, c.index_size, uint64_t{record.index_count} * c.index_size);
    staged.geometry->index_buffer_input = gpu_address_of(&input);
    auto& output = machine_.allocate<index_buffer_input>(1)[0];
    output = index_stream_input();
    staged.geometry->reorder_output = gpu_address_of(&output);
    ASSERT_EQ(run(internal_program::DRAWCALLS_JOB_TESSGEOM, records), "");
    ASSERT_EQ(staged.stage->header.get(JobHeader::kType), JobType::Compute);

    // The reorder job, after the group's program, as the draw's chain runs it.
    std::span<uint8_t> list_memory = machine_.allocate<uint8_t>(256);
    auto& list_subpass = machine_.allocate<varying_memory_record>(1)[0];
    list_subpass = {test::InternalProgramMachine::address_of(list_memory), uint32_t(list_memory.size()), 0};
    const geometry_reorder_arguments arguments{.geometry = gpu_address_of(staged.geometry),
                                               .topology = primitive_class::kTriangleStrip};
    ASSERT_EQ(machine_.run(internal_program::GEOM_REORDER_DEFAULT, {1, 1, 1},
                           {.arguments = {gpu_address_of(&list_subpass)},
                            .uniform_buffers = {{kInlineRecordSlot, machine_.upload_one(arguments), sizeof arguments}},
                            .attribute_buffers = gpu_address_of(&input.buffer),
                            .attributes = gpu_address_of(&input.attribute)}),
              "");
    ASSERT_EQ(staged.stage->header.get(JobHeader::kType), JobType::Compute);
    ASSERT_EQ(output.buffer.get(AttributeBuffer::kSize), expected.size() * 4);
    const auto* list = reinterpret_cast<const uint32_t*>(output.buffer.address());
    EXPECT_EQ(std::vector<uint32_t>(list, list + expected.size()), expected);
  }
}

// ---- Draws through tessellation stages

struct TessellationCase {
  DrawCase draw;
  uint32_t patch_size, control_vertices;
  std::vector<uint32_t> rows;  // Of the control stage's input, for one instance; none when the draw draws nothing.
};

// The second link's kinds, with a stride each: the control points' positions, a patch's own varyings and its levels,
// and the evaluated vertices' coordinates and patches, which the allocator takes later.
constexpr std::array<std::pair<varying_buffer_kind, uint32_t>, 5> kControlLink = {{
    {varying_buffer_kind::position, 16},
    {varying_buffer_kind::packed_per_patch, 12},
    {varying_buffer_kind::tessellation_levels, 24},
    {varying_buffer_kind::tessellation_coordinate, 4},
    {varying_buffer_kind::primitive_id, 4},
}};

const TessellationCase kTessellationCases[] = {
    {{.name = "two patches", .count = 8}, 4, 3, {0, 1, 2, 3, 4, 5, 6, 7}},
    {{.name = "instanced, a vertex left over", .count = 9, .instances = 3}, 4, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
    {{.name = "indexed", .count = 6, .index_size = 2, .indices = {5, 2, 7, 3, 4, 6}}, 3, 1, {3, 0, 5, 1, 2, 4}},
    {{.name = "fewer vertices than a patch", .count = 3}, 4, 4, {}},
    // 2^16 instances of a patch of 2^16 control points: 2^32 of them.
    {{.name = "control points beyond 32 bits", .count = 4, .instances = 0x10000}, 4, 0x10000, {}},
};

// What the group's program writes of a draw through tessellation: the control job's grid, its input rows and the
// words of the draw-parameters record through which it finds them, the second link's memory by the kind of each
// buffer, the work area's levels over it, its counts and sums, and the internal jobs their types back; or, of a draw
// that draws nothing, every job of the chain empty.
TEST_F(DrawGroupProgram, CompletesTheControlStageOfEachTessellationDraw) {
  const size_t count = std::size(kTessellationCases);
  std::span<draw_record> records = machine_.allocate<draw_record>(count);
  struct Placed {
    DrawMemory draw;
    tessellation_record* record;
    tessellation_work_area* area;
    std::vector<gpu::ComputeJob*> jobs;  // The control job, then the others of the chain.
    std::span<AttributeBuffer> first_link, second_link;
  };
  std::vector<Placed> placed;
  for (size_t i = 0; i < count; ++i) {
    const TessellationCase& c = kTessellationCases[i];
    Placed p{place(c.draw, records[i])};
    // The first link: the positions, and the control stage's input.
    p.first_link = machine_.allocate<AttributeBuffer>(2);
    p.first_link[0] = AttributeBuffer()
                          .set(AttributeBuffer::kType, AttributeBufferType::Linear)
                          .set(AttributeBuffer::kStride, kPositionStride);
    records[i].varying_buffers = test::InternalProgramMachine::address_of(p.first_link);
    records[i].varying_kinds = test::InternalProgramMachine::address_of(machine_.allocate<uint32_t>(2));
    reinterpret_cast<uint32_t*>(records[i].varying_kinds)[0] = uint32_t(varying_buffer_kind::position);
    reinterpret_cast<uint32_t*>(records[i].varying_kinds)[1] = uint32_t(varying_buffer_kind::index_stream);
    records[i].varying_slots = 2;

    p.record = &machine_.allocate<tessellation_record>(1)[0];
    p.area = &machine_.allocate<tessellation_work_area>(1)[0];
    *p.record = {};
    *p.area = {};
    for (tessellation_area sums :
         {tessellation_area::counts, tessellation_area::patch_sums, tessellation_area::block_sums,
          tessellation_area::group_sums, tessellation_area::totals}) {
      p.area->buffers[to_underlying(sums)].set(AttributeBuffer::kType, AttributeBufferType::Linear);
    }
    auto& output = machine_.allocate<tessellation_output>(1)[0];
    output = {};
    std::span<gpu::ComputeJob> jobs = machine_.allocate<gpu::ComputeJob>(11);
    for (gpu::ComputeJob& job : jobs) {
      job = {JobHeader::make(JobType::Compute), *Invocation::for_compute({1, 1, 1}, {1, 1, 1}, false)};
      p.jobs.push_back(&job);
    }
    jobs[0].invocation = *Invocation::for_compute({c.control_vertices, 1, 1}, {1, 1, 1}, false);
    uint64_t* const words[] = {&p.record->control_job,     &p.record->pass1_job,       &p.record->patch_job,
                               &p.record->block_job,       &p.record->sum_job,         &p.record->allocator_job,
                               &p.record->pass3_index_job, &p.record->pass3_point_job, &output.pass4_index_job,
                               &output.pass4_point_job,    &output.evaluation_job};
    for (size_t job = 0; job < std::size(words); ++job) *words[job] = gpu_address_of(&jobs[job]);
    output.tiler_job = records[i].tiler_job;
    p.second_link = machine_.allocate<AttributeBuffer>(kControlLink.size());
    std::span<uint32_t> kinds = machine_.allocate<uint32_t>(kControlLink.size());
    for (size_t slot = 0; slot < kControlLink.size(); ++slot) {
      p.second_link[slot] = AttributeBuffer()
                                .set(AttributeBuffer::kType, AttributeBufferType::Linear)
                                .set(AttributeBuffer::kStride, kControlLink[slot].second);
      kinds[slot] = uint32_t(kControlLink[slot].first);
    }
    p.record->varying_buffers = test::InternalProgramMachine::address_of(p.second_link);
    p.record->varying_kinds = test::InternalProgramMachine::address_of(kinds);
    p.record->varying_slots = uint32_t(kControlLink.size());
    p.record->work_area = gpu_address_of(p.area);
    p.record->output = gpu_address_of(&output);
    p.record->draw_state_value = c.patch_size;
    p.record->program_value = c.control_vertices;
    records[i].tessellation = gpu_address_of(p.record);
    placed.push_back(p);
  }
  subpass_->bytes = kVaryingMemoryBytes;
  ASSERT_EQ(run(internal_program::DRAWCALLS_JOB_TESSGEOM, records), "");

  for (size_t i = 0; i < count; ++i) {
    const TessellationCase& c = kTessellationCases[i];
    const Placed& p = placed[i];
    SCOPED_TRACE(c.draw.name);
    const bool drawn = !c.rows.empty();
    for (const gpu::ComputeJob* job : p.jobs)
      EXPECT_EQ(job->header.get(JobHeader::kType), drawn ? JobType::Compute : JobType::Empty);
    // The allocator gives the tiler job its counts.
    EXPECT_EQ(p.draw.tiler[0]->tiler.header.get(JobHeader::kType), drawn ? JobType::Tiler : JobType::Empty);
    if (!drawn) {
      EXPECT_EQ(p.record->listed_count, 0u);
      // Nor has it taken memory for vertices that nothing would read, which the group's other draws may need.
      EXPECT_EQ(p.first_link[0].get(AttributeBuffer::kSize), 0u);
      continue;
    }
    const Expected e = model(c.draw, 1);
    const uint32_t patches = c.draw.count / c.patch_size, instances = e.instanced ? c.draw.instances : 1;
    const uint32_t total = patches * instances;
    const Invocation grid = *Invocation::for_compute({c.control_vertices, 1, 1}, {patches, instances, 1}, false);
    EXPECT_EQ(std::memcmp(&p.jobs[0]->invocation, &grid, sizeof(grid)), 0);
    // The rows, which the group's workgroup lists after the closing.
    ASSERT_EQ(p.record->listed_count, c.rows.size());
    const auto* rows = reinterpret_cast<const uint32_t*>(p.record->listed);
    EXPECT_EQ(std::vector<uint32_t>(rows, rows + c.rows.size()), c.rows);
    EXPECT_EQ(p.first_link[1].address(), p.record->listed);
    EXPECT_EQ(p.first_link[1].get(AttributeBuffer::kStride), 4u);
    EXPECT_EQ(p.first_link[1].get(AttributeBuffer::kSize), 4 * c.rows.size());
    const auto* parameters = reinterpret_cast<const uint32_t*>(p.draw.numbers);
    EXPECT_EQ(parameters[kParametersControlRowBias / 4], 0u);
    EXPECT_EQ(parameters[kParametersControlInstanceStride / 4], e.instanced ? e.code.count() : 0u);
    EXPECT_EQ(parameters[kParametersPatchesPerInstance / 4], patches);
    // Of each patch for its own kinds, of each control point for the others; the allocator's kinds untouched.
    for (size_t slot = 0; slot < kControlLink.size(); ++slot) {
      const auto [kind, stride] = kControlLink[slot];
      const bool later =
          kind == varying_buffer_kind::tessellation_coordinate || kind == varying_buffer_kind::primitive_id;
      const bool per_patch = kind != varying_buffer_kind::position;
      EXPECT_EQ(p.second_link[slot].get(AttributeBuffer::kSize),
                later ? 0u : stride * total * (per_patch ? 1 : c.control_vertices))
          << slot;
    }
    const AttributeBuffer& levels = p.area->buffers[to_underlying(tessellation_area::levels)];
    EXPECT_EQ(std::memcmp(&levels, &p.second_link[2], sizeof(levels)), 0);
    const auto* counts = reinterpret_cast<const tessellation_counts*>(
        p.area->buffers[to_underlying(tessellation_area::counts)].address());
    EXPECT_EQ(counts->patches, total);
    EXPECT_EQ(counts->patches_per_instance, patches);
    const std::pair<tessellation_area, uint32_t> sums[] = {{tessellation_area::patch_sums, total},
                                                           {tessellation_area::block_sums, 1},
                                                           {tessellation_area::group_sums, 1},
                                                           {tessellation_area::totals, 1}};
    for (const auto& [buffer, elements] : sums)
      EXPECT_EQ(p.area->buffers[to_underlying(buffer)].get(AttributeBuffer::kSize),
                elements * sizeof(tessellation_sums));
  }
}

}  // namespace
}  // namespace quor::vulkan

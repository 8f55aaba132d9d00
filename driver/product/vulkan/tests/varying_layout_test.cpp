// The varying layout of program records: where each linked varying lies in which buffer, for the producer's and the
// consumer's tables alike; and the program of glslang's vertex and fragment stages, linked.
#include <gtest/gtest.h>

#include "vulkan/src/resources/pipeline_program.h"
#include "vulkan/src/resources/scratch_allocator.h"
#include "vulkan/src/resources/stage_interface.h"
#include "vulkan/src/wsi/render_pass.h"
#include "vulkan/tests/open_device.h"
#include "vulkan/tests/shaders/tint_frag.h"
#include "vulkan/tests/shaders/tint_pair_frag.h"
#include "vulkan/tests/shaders/tint_vert.h"

namespace quor::vulkan {
namespace {

using gpu::Attribute;
using gpu::AttributeBuffer;

constexpr uint8_t kWords = 5, kHalves = 4;
constexpr uint8_t kUnsignedBase = 2;  // The base type of an entry of unsigned integers.

interface_entry varying(int32_t output, int32_t input, uint8_t components, uint8_t width) {
  interface_entry entry;
  entry.output_slot = output;
  entry.input_slot = input;
  entry.kind = interface_kind::kUser;
  entry.components = components;
  entry.precision_class = width;
  return entry;
}

uint32_t float_format(unsigned components, gpu::VectorType type = gpu::VectorType::Float32) {
  return gpu::format_code(gpu::vector_format(type, components));
}

class VaryingLayout : public ::testing::Test {
 protected:
  VaryingLayout() { scratch.init_host(callbacks, callbacks); }

  Result lay_out(std::vector<interface_entry> entries, uint32_t view_mask, bool points = false,
                 shader_stage producer = shader_stage::vertex) {
    links = {linked_varyings{producer, shader_stage::fragment, uint32_t(entries.size()), nullptr}};
    kept_entries = std::move(entries);
    links[0].entries = kept_entries.data();
    program_gathering gathering;
    gathering.links = links;
    gathering.view_mask = view_mask;
    gathering.draws_points = points;
    return varying_layout(record, gathering, scratch);
  }

  allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  scratch_allocator scratch;
  std::vector<linked_varyings> links;
  std::vector<interface_entry> kept_entries;
  program_record record;
};

interface_entry builtin(int32_t output, uint8_t kind) {
  interface_entry entry = varying(output, -1, 4, kWords);
  entry.kind = kind;
  return entry;
}

// The built-ins between tessellation and geometry stages each take a buffer of their own, their elements at fixed
// places: a patch's levels, outer then inner, its bounding box, a vertex's coordinate in the domain, the primitive
// that tessellation made, and the indices through which a stage finds its primitive's vertices. A layer is one byte
// among the packed varyings.
TEST_F(VaryingLayout, BuiltInsOfTessellationAndGeometryLieAtTheirPlaces) {
  using namespace interface_kind;
  const auto element = [](int32_t output, uint8_t kind, int32_t index, uint8_t components) {
    interface_entry entry = builtin(output, kind);
    entry.element = index;
    entry.components = components;
    return entry;
  };
  const auto coordinate = [&](int32_t output) {
    interface_entry entry = element(output, kTessCoord, 0, 2);
    entry.base_type = kUnsignedBase;
    return entry;
  };
  struct Case {
    interface_entry entry;
    varying_buffer_kind buffer;
    uint32_t stride, offset, format;
  };
  const Case cases[] = {
      {element(0, kTessLevelOuter, 0, 1), varying_buffer_kind::tessellation_levels, 24, 0, float_format(1)},
      {element(1, kTessLevelOuter, 3, 1), varying_buffer_kind::tessellation_levels, 24, 12, float_format(1)},
      {element(2, kTessLevelInner, 1, 1), varying_buffer_kind::tessellation_levels, 24, 20, float_format(1)},
      {element(3, kBoundingBox, 1, 4), varying_buffer_kind::bounding_box, 32, 16, float_format(4)},
      // A coordinate is two 16-bit fractions of one word.
      {coordinate(4), varying_buffer_kind::tessellation_coordinate, 4, 0, float_format(2, gpu::VectorType::Uint16)},
      {element(5, kPrimitiveId, 0, 1), varying_buffer_kind::primitive_id, 4, 0, float_format(1)},
      {element(6, kIndexStream, 0, 1), varying_buffer_kind::index_stream, 4, 0, float_format(1)},
      {element(7, kLayer, 0, 1), varying_buffer_kind::packed, 1, 0,
       gpu::format_code(gpu::vector_format(gpu::VectorType::Uint8, 1))},
  };
  std::vector<interface_entry> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  ASSERT_EQ(lay_out(entries, 0, false, shader_stage::tess_evaluation), Result::Ok);
  const varying_link& link = record.links[0];
  for (const Case& c : cases) {
    const Attribute attribute = link.outputs[c.entry.output_slot];
    const uint32_t slot = attribute.get(Attribute::kBuffer);
    SCOPED_TRACE(c.entry.output_slot);
    EXPECT_EQ(link.buffer_kinds[slot], c.buffer);
    EXPECT_EQ(link.buffers[slot].get(AttributeBuffer::kStride), c.stride);
    EXPECT_EQ(attribute.get(Attribute::kOffset), int32_t(c.offset));
    EXPECT_EQ(attribute.get(Attribute::kFormat), c.format);
  }
  // The levels of both kinds share one buffer.
  EXPECT_EQ(link.outputs[0].get(Attribute::kBuffer), link.outputs[2].get(Attribute::kBuffer));

  // Only the tessellation stages pass a primitive's number on.
  ASSERT_EQ(lay_out({element(0, kPrimitiveId, 0, 1)}, 0, false, shader_stage::geometry), Result::Ok);
  EXPECT_EQ(record.links[0].slots_used, 0u);
  EXPECT_TRUE(record.links[0].outputs[0].is_disabled());
}

// gl_Position goes to the buffer that the tiler reads, gl_PointSize only when points are drawn, and user varyings are
// packed after one another.
TEST_F(VaryingLayout, PackedVaryingsAlignToTheirComponents) {
  ASSERT_EQ(lay_out({builtin(0, interface_kind::kTilerPosition), builtin(1, interface_kind::kTilerPointSize),
                     varying(4, 0, 3, kWords), varying(5, 1, 1, kHalves), varying(6, 2, 2, kWords)},
                    0),
            Result::Ok);
  ASSERT_EQ(record.link_count, 1u);
  const varying_link& link = record.links[0];
  EXPECT_EQ(link.output_count, 7u);
  EXPECT_EQ(link.input_count, 3u);
  EXPECT_EQ(link.slots_used, 2u);
  EXPECT_EQ(link.outputs[0], Attribute::make(0, float_format(4), 0));
  EXPECT_EQ(link.buffers[0].get(AttributeBuffer::kStride), 16u);
  EXPECT_EQ(link.buffer_kinds[0], varying_buffer_kind::position);
  EXPECT_TRUE(link.outputs[1].is_disabled());
  EXPECT_EQ(link.outputs[4], Attribute::make(1, float_format(3), 0));
  EXPECT_EQ(link.outputs[5], Attribute::make(1, float_format(1, gpu::VectorType::Float16), 12));
  EXPECT_EQ(link.outputs[6], Attribute::make(1, float_format(2), 16));
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(link.inputs[slot], link.outputs[4 + slot]) << slot;
  EXPECT_EQ(link.buffers[1].get(AttributeBuffer::kStride), 24u);
  EXPECT_EQ(link.buffers[1].get(AttributeBuffer::kType), gpu::AttributeBufferType::Linear);
  EXPECT_EQ(link.buffer_kinds[1], varying_buffer_kind::packed);
  EXPECT_TRUE(link.outputs[2].is_disabled());
  EXPECT_EQ(record.varying_bytes, 24u);
}

TEST_F(VaryingLayout, PointSizesReachTheTilerWhenPointsAreDrawn) {
  ASSERT_EQ(lay_out({builtin(1, interface_kind::kTilerPointSize)}, 0, true), Result::Ok);
  const varying_link& link = record.links[0];
  EXPECT_EQ(link.outputs[1], Attribute::make(0, float_format(1, gpu::VectorType::Float16), 0));
  EXPECT_EQ(link.buffers[0].get(AttributeBuffer::kStride), 2u);
  EXPECT_EQ(link.buffer_kinds[0], varying_buffer_kind::point_size);
}

TEST_F(VaryingLayout, EachViewHasItsTablesOverItsBuffers) {
  ASSERT_EQ(lay_out({varying(0, 0, 4, kWords)}, 0b11), Result::Ok);
  const varying_link& link = record.links[0];
  EXPECT_EQ(link.views, 2u);
  ASSERT_EQ(link.output_table().size(), 2u);
  EXPECT_EQ(link.outputs[0].get(Attribute::kBuffer), 0);
  EXPECT_EQ(link.outputs[1].get(Attribute::kBuffer), link.slots_used);
  EXPECT_EQ(link.inputs[1].get(Attribute::kBuffer), link.slots_used);
  EXPECT_EQ(link.buffers[link.slots_used].get(AttributeBuffer::kStride), 16u);
}

TEST_F(VaryingLayout, AKindThatNoBufferCarriesIsRefused) {
  interface_entry other = varying(0, 0, 1, kWords);
  other.kind = interface_kind::kOther;
  EXPECT_EQ(lay_out({other}, 0), Result::BadInput);
}

// A program of glslang's vertex and fragment stages, compiled and built as a pipeline's, over four samples.
class CompiledProgram : public ::testing::Test {
 protected:
  CompiledProgram() {
    EXPECT_EQ(pipeline_layout_create(callbacks, {}, false, layout), VK_SUCCESS);
    state.layout = &layout->bindings;
    subpass.colour_slots.fill(kNoSlot);
    subpass.colour_slots[0] = 0;
    state.subpass = &subpass;
    state.primitive_class = pipeline_primitive_class(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    state.graphics_bytes[kSampleCountByte] = 4;
    scratch.init_host(callbacks, callbacks);
    EXPECT_EQ(keep.init(*device->context, callbacks, callbacks, false), Result::Ok);
  }
  ~CompiledProgram() override {
    pipeline_program_release(program);
    pipeline_layout_release(layout);
  }

  template <size_t V, size_t F>
  Result build(const uint32_t (&vertex)[V], const uint32_t (&fragment)[F]) {
    std::array<stage_source, 2> sources{};
    sources[0] = {shader_stage::vertex, stage_source_kind::spirv, vertex, sizeof(vertex), "main"};
    sources[1] = {shader_stage::fragment, stage_source_kind::spirv, fragment, sizeof(fragment), "main"};
    stage_sources present{};
    for (unsigned i = 0; i < sources.size(); ++i) {
      cutils_sha1 sha1;
      cutils_sha1_init(sha1);
      cutils_sha1_update(sha1, sources[i].code, sources[i].code_size);
      digests[i] = cutils_sha1_final(sha1);
      sources[i].digest = &digests[i];
      present[to_underlying(sources[i].stage)] = &sources[i];
    }
    compiled_stages compiled;
    TRY(pipeline_compile({}, present, compiled, state, nullptr, scratch));
    request = {.device = &*device, .stages = &compiled, .compile_state = &state};
    return program_build::run(request, scratch, keep, callbacks, program);
  }

  test::OpenDevice device;
  const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  pipeline_layout* layout = nullptr;
  subpass_compile_state subpass;
  pipeline_compile_state state;
  std::array<cutils_sha1_digest, 2> digests{};
  scratch_allocator scratch, keep;
  program_build request;
  pipeline_program program;
};

// The vertex stage's output meets the fragment stage's input in one buffer.
TEST_F(CompiledProgram, TheStagesOfAPipelineLinkTheirVaryings) {
  ASSERT_EQ(build(k_tint_vert, k_tint_frag), Result::Ok);
  const program_record& record = *program.first;
  const stage_program* vertex = record.entry(program_kind::kVertex);
  const stage_program* fragment = record.entry(program_kind::kFragment);
  ASSERT_NE(vertex, nullptr);
  ASSERT_NE(fragment, nullptr);
  EXPECT_NE(vertex->descriptor->get(gpu::RendererState::kShader), 0u);
  EXPECT_EQ(vertex->descriptor->get(gpu::RendererState::kAttributeCount), 1u);
  EXPECT_NE(fragment->descriptor->get(gpu::RendererState::kFirstMessagePreload), 0u);
  ASSERT_EQ(record.link_count, 1u);
  const varying_link& link = record.links[0];
  // The tint: a vec4 of words in the packed buffer, read where the fragment stage reads it; the positions in theirs.
  const int32_t packed = link.slot_of_kind[to_underlying(varying_buffer_kind::packed)];
  const int32_t positions = link.slot_of_kind[to_underlying(varying_buffer_kind::position)];
  ASSERT_GE(packed, 0);
  ASSERT_GE(positions, 0);
  const Attribute tint = Attribute::make(packed, float_format(4), 0);
  EXPECT_EQ(std::count(link.outputs, link.outputs + link.output_count, tint), 1);
  EXPECT_EQ(link.inputs[0], tint);
  EXPECT_EQ(std::count(link.outputs, link.outputs + link.output_count, Attribute::make(positions, float_format(4), 0)),
            1);
  EXPECT_EQ(record.varying_bytes, 16u);
  // Triangles reach rasterisation, over the pipeline's four samples; the fragment stage's one variant leaves its
  // colour in full registers and ends its thread with the blend.
  EXPECT_EQ(request.primitive, primitive_kind::triangles);
  EXPECT_EQ(record.sample_mask, 4u);
  EXPECT_EQ(program.variant_count, 1u);
  const fragment_target_entry* targets = program.variants[0].fragment_target_entries();
  ASSERT_NE(targets, nullptr);
  EXPECT_EQ(targets[0].target_code, uint32_t(gpu::RegisterFormat::F32));
  EXPECT_EQ(targets[0].continuation, 0u);
}

// A fragment stage that goes on after blending its first target: that target's blend shader returns into the
// fragment code, at an address that a blend descriptor can hold; the last target's ends the thread.
TEST_F(CompiledProgram, ABlendShaderReturnsIntoTheFragmentCode) {
  for (uint8_t slot = 0; slot < 2; ++slot) subpass.colour_slots[slot] = slot;
  ASSERT_EQ(build(k_tint_vert, k_tint_pair_frag), Result::Ok);
  const stage_program* fragment = program.first->entry(program_kind::kFragment);
  ASSERT_NE(fragment, nullptr);
  fragment_target_entry* targets = program.variants[0].fragment_target_entries();
  ASSERT_NE(targets, nullptr);
  const uint64_t code = fragment->facts.code_address;
  EXPECT_GT(targets[0].continuation, uint32_t(code));
  EXPECT_LT(targets[0].continuation, uint32_t(code + fragment->facts.code_size));
  EXPECT_EQ(targets[0].continuation % 8, 0u);
  EXPECT_EQ(targets[1].continuation, 0u);
}

// The last stage before rasterisation decides what it receives; without one, the pipeline's primitive class.
TEST(GraphicsProgram, PrimitiveKindsFollowTheLastStageBeforeRasterisation) {
  using enum primitive_kind;
  const std::pair<VkPrimitiveTopology, primitive_kind> topologies[] = {
      {VK_PRIMITIVE_TOPOLOGY_POINT_LIST, points},
      {VK_PRIMITIVE_TOPOLOGY_LINE_LIST, lines},
      {VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, lines},
      {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, triangles},
      {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, triangles},
      {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, triangles},
      {VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY, lines},
      {VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY, lines},
      {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY, triangles},
      {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, triangles},
      {VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, other},
  };
  stage_link_state state;
  state.stage_mask = 1u << to_underlying(shader_stage::vertex) | 1u << to_underlying(shader_stage::fragment);
  for (const auto& [topology, kind] : topologies)
    EXPECT_EQ(primitive_kind_of(state, pipeline_primitive_class(topology)), kind) << topology;
  EXPECT_EQ(primitive_kind_of(state, kComputePrimitiveClass), other);

  // The facts that the tessellation and geometry stages leave in the link state.
  const uint8_t patches = pipeline_primitive_class(VK_PRIMITIVE_TOPOLOGY_PATCH_LIST);
  state.stage_mask |= 1u << to_underlying(shader_stage::tess_evaluation);
  EXPECT_EQ(primitive_kind_of(state, patches), other);  // No stage declares the domain.
  state.tessellation_declared = true;
  const std::pair<tessellation_primitive, primitive_kind> domains[] = {
      {tessellation_primitive::isolines, lines},
      {tessellation_primitive::triangles, triangles},
      {tessellation_primitive::quads, triangles},
  };
  for (const auto& [domain, kind] : domains) {
    state.tessellation.primitive = to_underlying(domain);
    EXPECT_EQ(primitive_kind_of(state, patches), kind) << int(domain);
  }
  state.tessellation.point_mode = true;
  EXPECT_EQ(primitive_kind_of(state, patches), points);

  state.stage_mask |= 1u << to_underlying(shader_stage::geometry);
  const std::pair<geometry_primitive, primitive_kind> outputs[] = {
      {geometry_primitive::points, points},
      {geometry_primitive::lines, lines},
      {geometry_primitive::triangles, triangles},
  };
  for (const auto& [output, kind] : outputs) {
    state.geometry.output = output;
    EXPECT_EQ(primitive_kind_of(state, patches), kind) << int(output);
  }
}

}  // namespace
}  // namespace quor::vulkan

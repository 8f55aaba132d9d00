/*
 * Checks how a pipeline's stages are compiled through a cache of saved binaries: when a compile is
 * skipped, when it is repeated and what a failure leaves behind. A Pipeline gathers the inputs of
 * one creation and a Cache holds the store behind it; the tests compile one through the other and
 * read the static counters of FakeCompiler to learn whether the compiler ran. Those counters are
 * shared by the whole process, so the fixture resets them before its tests. The last two tests use
 * neither the fake nor a cache: one runs the real shader compiler on GLSL ES, the other checks the
 * text form of a key.
 */
#include "vulkan/src/resources/pipeline_compile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "qbs2/qbs2.h"
#include "vulkan/tests/failing_allocator.h"
#include "vulkan/tests/fake_compiler.h"

namespace quor::vulkan {
namespace {

using Bytes = std::vector<uint8_t>;

using test::FakeCompiler;

// The five words of a SPIR-V header and no instruction after them: the magic number, version 1.0,
// generator 0, an id bound of 8 and the reserved word. At 20 bytes it is the shortest module that
// gets past the length check.
constexpr uint32_t kCode[] = {0x07230203, 0x00010000, 0, 8, 0};

// The inputs and results of one pipeline creation. The object points into itself: stages hold the
// address of digest, sources point at stages, and state at subpass. It must therefore stay where
// it was constructed, and a copy would still refer to the first object.
struct Pipeline {
  Pipeline() {
    callbacks = callbacks_or(memory.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, {});
    scratch.init_host(callbacks, callbacks);
    EXPECT_EQ(pipeline_layout_create(callbacks, {}, false, layout), VK_SUCCESS);
    cutils_sha1 sha1;
    cutils_sha1_init(sha1);
    cutils_sha1_update(sha1, kCode, sizeof(kCode));
    digest = cutils_sha1_final(sha1);
    // All stages get a source here, though only those named in sources take part in a compile.
    // They share one module and one digest, so keys that differ between tests differ because of
    // something else than the code.
    for (unsigned stage = 0; stage < kShaderStageCount; ++stage) {
      stages[stage] = {static_cast<shader_stage>(stage),
                       stage_source_kind::spirv,
                       kCode,
                       sizeof(kCode),
                       "main",
                       nullptr,
                       false,
                       &digest};
    }
    state.layout = &layout->bindings;
    request.compile = FakeCompiler::compile;
    use_compute();
  }
  ~Pipeline() {
    scratch.term();
    pipeline_layout_release(layout);
  }

  // Clears sources first, so that no stage of an earlier selection stays in the pipeline. The
  // constructor calls this, which makes compute the default until use_graphics replaces it.
  void use_compute() {
    sources = {};
    sources[static_cast<unsigned>(shader_stage::compute)] = &stages[static_cast<unsigned>(shader_stage::compute)];
    state.primitive_class = kComputePrimitiveClass;
  }
  // The topology is passed on only as the primitive class. The subpass goes in by address, so a
  // test may still change its fields after this call and the key will see the change.
  void use_graphics(std::initializer_list<shader_stage> present, VkPrimitiveTopology topology) {
    sources = {};
    for (shader_stage stage : present) sources[static_cast<unsigned>(stage)] = &stages[static_cast<unsigned>(stage)];
    state.primitive_class = pipeline_primitive_class(topology);
    state.subpass = &subpass;
  }

  // A null cache is allowed and makes the call compile without looking anything up or storing
  // anything.
  Result compile(pipeline_cache::pipeline_cache_ops* cache) {
    return pipeline_compile(request, sources, out, state, cache, scratch);
  }
  // Returns a copy, so the bytes can be compared after a later compile has overwritten out.
  Bytes binary(shader_stage stage) const {
    const compiled_stage& compiled = out[static_cast<unsigned>(stage)];
    return {compiled.data, compiled.data + compiled.size};
  }

  // Declared first and so destroyed last, after the members whose memory comes from its callbacks.
  test::FailingAllocator memory;
  allocation_callbacks callbacks;
  scratch_allocator scratch;
  pipeline_layout* layout = nullptr;
  cutils_sha1_digest digest;
  std::array<stage_source, kShaderStageCount> stages;
  stage_sources sources{};
  subpass_compile_state subpass;
  pipeline_compile_state state;
  pipeline_compile_request request;
  compiled_stages out{};
};

// A cache with an allocator of its own. The header has the same contents in all of these objects,
// which is why data saved by one is accepted by another; data under a different header would load
// as no entries.
struct Cache {
  explicit Cache(std::span<const uint8_t> initial = {}) {
    EXPECT_EQ(pipeline_cache::create(callbacks_or(memory.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_CACHE, {}), header,
                                     initial, cache),
              VK_SUCCESS);
  }
  ~Cache() { pipeline_cache::destroy(cache); }
  // Asks twice: with a null buffer get_data only reports the size, and the second call fills a
  // buffer of that size.
  Bytes saved() {
    size_t size = 0;
    cache->get_data(header, &size, nullptr);
    Bytes bytes(size);
    cache->get_data(header, &size, bytes.data());
    return bytes;
  }

  test::FailingAllocator memory;
  pipeline_cache_header header{};
  pipeline_cache* cache = nullptr;
};

class PipelineCompile : public ::testing::Test {
 protected:
  void SetUp() override { FakeCompiler::reset(); }
};

// A second creation through the same cache, or through one loaded from its saved data, compiles nothing and gets the
// same binaries.
TEST_F(PipelineCompile, ACachedPipelineCompilesOnce) {
  Cache cache;
  Pipeline first;
  ASSERT_EQ(first.compile(&cache.cache->store_interface()), Result::Ok);
  EXPECT_EQ(FakeCompiler::calls, 1);
  EXPECT_TRUE(FakeCompiler::spirv_input);
  EXPECT_EQ(FakeCompiler::variant_flags, std::vector<uint32_t>{0});
  Bytes binary = first.binary(shader_stage::compute);
  ASSERT_FALSE(binary.empty());
  EXPECT_NE(first.out[static_cast<unsigned>(shader_stage::compute)].container, nullptr);

  // This object has its own layout, stages and memory at other addresses, so a hit shows that the
  // key comes from the contents and not from pointers.
  Pipeline second;
  ASSERT_EQ(second.compile(&cache.cache->store_interface()), Result::Ok);
  EXPECT_EQ(FakeCompiler::calls, 1);
  EXPECT_EQ(second.binary(shader_stage::compute), binary);

  Cache reloaded(cache.saved());
  Pipeline third;
  ASSERT_EQ(third.compile(&reloaded.cache->store_interface()), Result::Ok);
  EXPECT_EQ(FakeCompiler::calls, 1);
  EXPECT_EQ(third.binary(shader_stage::compute), binary);

  // Without a cache every creation compiles.
  Pipeline uncached;
  ASSERT_EQ(uncached.compile(nullptr), Result::Ok);
  EXPECT_EQ(FakeCompiler::calls, 2);
  EXPECT_EQ(uncached.binary(shader_stage::compute), binary);
}

// Every input that changes the binaries changes the key: a pipeline changed in one of them is compiled anew.
TEST_F(PipelineCompile, WhatChangesTheBinariesChangesTheKey) {
  const VkSpecializationMapEntry entry{7, 0, 4};
  const uint32_t values[2] = {1, 2};
  // Both describe the same constant, id 7 with four bytes at offset 0, and differ only in the
  // value behind it, 1 or 2. A key that left out the data would not tell them apart.
  const VkSpecializationInfo one{1, &entry, 4, &values[0]}, two{1, &entry, 4, &values[1]};
  struct Case {
    const char* name;
    std::function<void(Pipeline&)> change;
  };
  // Stage 5 is compute, the one in the default selection; a change to a stage outside sources
  // would not show in the key. The graphics cases start from the triangle list of base_graphics,
  // so that one input differs.
  const Case cases[] = {
      {"the entry point", [](Pipeline& p) { p.stages[5].entry_point = "other"; }},
      {"a specialisation constant", [&](Pipeline& p) { p.stages[5].specialization = &two; }},
      {"dispatch base", [](Pipeline& p) { p.request.flags = static_cast<uint32_t>(compile_flag::dispatch_base); }},
      {"robust buffer access",
       [](Pipeline& p) { p.request.flags = static_cast<uint32_t>(compile_flag::robust_buffer_access); }},
      {"the topology's primitives",
       [](Pipeline& p) {
         p.use_graphics({shader_stage::vertex, shader_stage::fragment}, VK_PRIMITIVE_TOPOLOGY_LINE_LIST);
       }},
      {"the topology alone",
       [](Pipeline& p) {
         // Strip and list are both triangles, and the primitive class is all that use_graphics
         // keeps of the topology. This case holds only because the class itself differs between
         // the two.
         p.use_graphics({shader_stage::vertex, shader_stage::fragment}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
       }},
      {"sample shading",
       [](Pipeline& p) {
         p.use_graphics({shader_stage::vertex, shader_stage::fragment}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
         p.state.sample_shading = true;
       }},
      {"the subpass's samples",
       [](Pipeline& p) {
         p.use_graphics({shader_stage::vertex, shader_stage::fragment}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
         p.subpass.samples[0] = 4;
       }},
  };
  Pipeline base_compute;
  base_compute.stages[5].specialization = &one;
  Pipeline base_graphics;
  base_graphics.use_graphics({shader_stage::vertex, shader_stage::fragment}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  content_key compute_key = pipeline_compile_key(base_compute.request, base_compute.sources, base_compute.state);
  content_key graphics_key = pipeline_compile_key(base_graphics.request, base_graphics.sources, base_graphics.state);
  EXPECT_NE(compute_key, graphics_key);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Pipeline changed;
    // Set before the change is applied, so that compute cases start equal to base_compute and the
    // specialisation case can replace it with the other value.
    changed.stages[5].specialization = &one;
    test.change(changed);
    content_key key = pipeline_compile_key(changed.request, changed.sources, changed.state);
    EXPECT_NE(key, compute_key);
    EXPECT_NE(key, graphics_key);
  }

  // The primitive hint and the variants reach the compiler too.
  Cache cache;
  Pipeline lines, triangles, shaded;
  lines.use_graphics({shader_stage::vertex}, VK_PRIMITIVE_TOPOLOGY_LINE_LIST);
  triangles.use_graphics({shader_stage::vertex}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
  shaded.use_graphics({shader_stage::vertex, shader_stage::geometry}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
  shaded.state.sample_shading = true;
  ASSERT_EQ(lines.compile(&cache.cache->store_interface()), Result::Ok);
  EXPECT_EQ(FakeCompiler::variant_flags, std::vector<uint32_t>{0x800});
  ASSERT_EQ(triangles.compile(&cache.cache->store_interface()), Result::Ok);
  EXPECT_EQ(FakeCompiler::calls, 2);
  EXPECT_NE(lines.binary(shader_stage::vertex), triangles.binary(shader_stage::vertex));
  ASSERT_EQ(shaded.compile(&cache.cache->store_interface()), Result::Ok);
  // The list was replaced and not extended: the 0x800 of the lines is gone, and two entries now
  // stand for a pipeline of two stages.
  EXPECT_EQ(FakeCompiler::variant_flags, (std::vector<uint32_t>{0, 0x4}));
}

// A blob read from saved data is checked before it is used; one that is not sound is a miss, and the pipeline is
// compiled again.
TEST_F(PipelineCompile, AnUnsoundBlobIsAMiss) {
  Pipeline pipeline;
  pipeline.use_graphics({shader_stage::vertex, shader_stage::fragment}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  // Computed from the same inputs that compile uses, so it finds the blob which compile stores and
  // later lets the test plant a damaged one under the right key.
  content_key key = pipeline_compile_key(pipeline.request, pipeline.sources, pipeline.state);
  Cache source;
  ASSERT_EQ(pipeline.compile(&source.cache->store_interface()), Result::Ok);
  Bytes blob(source.cache->store_interface().load(key.view(), {}));
  ASSERT_EQ(source.cache->store_interface().load(key.view(), blob), blob.size());

  auto put_u32 = [](Bytes& bytes, size_t offset, uint32_t value) { std::memcpy(&bytes[offset], &value, 4); };
  const uint32_t vertex_size = [&] {
    uint32_t size;
    std::memcpy(&size, &blob[8], 4);
    return size;
  }();
  // The blob starts with the stage count. A stage follows as three words, its number, the size of
  // its binary and the size of its extra data, and then the binary padded to four bytes. The first
  // binary thus starts at 4 + 12 = 16, and a vertex binary of 10 bytes would put the fragment's
  // head at 16 + 12 = 28.
  const size_t fragment_head = 16 + ((vertex_size + 3) & ~3u);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> corrupt;
  };
  // Most cases break the structure. A vertex size four too small, for example, makes the next head
  // be read four bytes early. The case with 0x5A bytes leaves all counts and sizes right, so only
  // a check of the binary itself can reject it.
  const Case cases[] = {
      {"seven stages", [&](Bytes& b) { put_u32(b, 0, 7); }},
      {"one stage fewer", [&](Bytes& b) { put_u32(b, 0, 1); }},
      {"a stage twice", [&](Bytes& b) { put_u32(b, fragment_head, 0); }},
      {"a stage that the pipeline lacks", [&](Bytes& b) { put_u32(b, fragment_head, 3); }},
      {"a stage beyond the last", [&](Bytes& b) { put_u32(b, fragment_head, 9); }},
      {"a binary past the end", [&](Bytes& b) { put_u32(b, fragment_head + 4, 1u << 30); }},
      {"a binary shorter than stated", [&](Bytes& b) { put_u32(b, 8, vertex_size - 4); }},
      {"extra data", [&](Bytes& b) { put_u32(b, 12, 4); }},
      {"bytes that are no container", [&](Bytes& b) { std::memset(&b[16], 0x5A, vertex_size); }},
      {"bytes behind the last stage", [&](Bytes& b) { b.resize(b.size() + 4); }},
  };
  // Taken after the compile that filled source. Both loops below raise it by one per pipeline, so
  // a blob wrongly accepted, or a second compile, fails at once.
  int calls = FakeCompiler::calls;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Bytes bad = blob;
    test.corrupt(bad);
    // A new cache per case, so that a good blob stored by one recompile cannot serve the next.
    Cache cache;
    cache.cache->store_interface().store(key.view(), bad);
    Pipeline again;
    again.use_graphics({shader_stage::vertex, shader_stage::fragment}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    ASSERT_EQ(again.compile(&cache.cache->store_interface()), Result::Ok);
    EXPECT_EQ(FakeCompiler::calls, ++calls);
    EXPECT_EQ(again.binary(shader_stage::fragment), pipeline.binary(shader_stage::fragment));
  }

  // Every cut of the saved data loads as a miss, or as no entry at all.
  Bytes saved = source.saved();
  // The full length is left out because it would be a hit and compile nothing.
  for (size_t length = 0; length < saved.size(); ++length) {
    Bytes cut(saved.begin(), saved.begin() + length);
    Cache cache(cut);
    Pipeline again;
    again.use_graphics({shader_stage::vertex, shader_stage::fragment}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    ASSERT_EQ(again.compile(&cache.cache->store_interface()), Result::Ok);
    EXPECT_EQ(FakeCompiler::calls, ++calls) << length;
  }
}

// A module shorter than the SPIR-V header fails before anything is compiled or looked up.
TEST_F(PipelineCompile, AModuleShorterThanItsHeaderFails) {
  Cache cache;
  Pipeline pipeline;
  // 16 bytes are four words, one short of the five in the header; 20 bytes, set below, are just
  // enough. The same Pipeline is used again, so the failed call must leave its inputs and scratch
  // memory usable.
  pipeline.stages[static_cast<unsigned>(shader_stage::compute)].code_size = 16;
  EXPECT_EQ(pipeline.compile(&cache.cache->store_interface()), Result::BadInput);
  EXPECT_EQ(FakeCompiler::calls, 0);
  pipeline.stages[static_cast<unsigned>(shader_stage::compute)].code_size = 20;
  EXPECT_EQ(pipeline.compile(&cache.cache->store_interface()), Result::Ok);
}

TEST_F(PipelineCompile, AFailedCompileStoresNothing) {
  Cache cache;
  Pipeline pipeline;
  FakeCompiler::fail = true;
  EXPECT_EQ(pipeline.compile(&cache.cache->store_interface()), Result::BadInput);
  EXPECT_EQ(cache.cache->entry_count(), 0u);
  // The flag is static and stays set until cleared. The second compile has the same key as the
  // first, so an entry left by the failure could have been taken for a hit.
  FakeCompiler::fail = false;
  EXPECT_EQ(pipeline.compile(&cache.cache->store_interface()), Result::Ok);
  EXPECT_EQ(cache.cache->entry_count(), 1u);
}

// The driver's own stages compile from GLSL ES with the shader compiler itself.
TEST(PipelineCompileStage, CompilesGlslOfTheDriversOwn) {
  const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  scratch_allocator scratch;
  scratch.init_host(callbacks, callbacks);
  compiled_stage stage;
  ASSERT_EQ(pipeline_compile_stage(R"(#version 310 es
      layout(local_size_x = 4) in;
      layout(std430, binding = 0) buffer Values { uint values[]; };
      void main() { values[gl_GlobalInvocationID.x] += 1u; })",
                                   shader_stage::compute, stage, scratch),
            Result::Ok);
  EXPECT_EQ(stage.stage, shader_stage::compute);
  EXPECT_EQ(stage.form, compiled_form::bytes);
  ASSERT_NE(stage.data, nullptr);
  EXPECT_NE(stage.container, nullptr);

  // Reuses the stage that still holds the first result, to show that a failure clears data and
  // leaves no pointer to the earlier binary.
  EXPECT_EQ(pipeline_compile_stage("#version 310 es\nvoid main() { undeclared = 1; }", shader_stage::fragment, stage,
                                   scratch),
            Result::BadInput);
  EXPECT_EQ(stage.data, nullptr);
}

// A SHA-1 digest has 20 bytes, which base64 turns into 28 characters: six groups of three give 24,
// and the last two bytes give three more and one "=". The expected texts contain "+" and "/", so
// the standard alphabet is used. Empty input has a key like any other.
TEST(ContentKey, IsTheDigestInBase64) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(content_key_of(abc).view(), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
  EXPECT_EQ(content_key_of(std::span<const uint8_t>()).view(), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
}

}  // namespace
}  // namespace quor::vulkan

// Pipeline stages of glslang's SPIR-V, compiled by the driver's compiler through the pipeline cache.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qbs2/qbs2.h"
#include "vulkan/src/resources/pipeline.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/shader_module.h"
#include "vulkan/tests/open_device.h"
#include "vulkan/tests/shaders/fill_comp.h"
#include "vulkan/tests/shaders/tint_frag.h"
#include "vulkan/tests/shaders/tint_vert.h"

namespace quor::vulkan {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs precompiled SPIR-V through the pipeline compile and its cache, and judges hits and misses
// by how often the compiler was entered. The fixture hands the compile path a wrapper that adds
// one to this counter before it calls the real compiler, so an unchanged count after a request
// means that the cache served it. The tests reload a cache from its saved data, change the state
// that the compile is asked for, or edit the saved bytes. The counter is a global, so the
// fixture's constructor zeroes it for each test.
int compiles = 0;

cmpbe_result counting_compile(const cmpbe_compiler_desc* desc, uint32_t count, const void* const* sources,
                              const uint64_t* lengths, const cmpbe_shader_desc* shaders, const cmpbe_shader_kind* kinds,
                              uint32_t stages, uint32_t variant_count, const cmpbe_variant_request* variants,
                              cmpbe_compile_result** results) {
  // Counts calls, not stages: a vertex and a fragment stage compiled together add one.
  ++compiles;
  return cmpbe_v2_compile_multiple_shaders(desc, count, sources, lengths, shaders, kinds, stages, variant_count,
                                           variants, results);
}

// The returned source holds pointers to `code` and `digest`, so both must outlive it; the fixture
// passes elements of its own array for the digests. `code` is a reference to an array, so sizeof
// gives its full length in bytes and not the size of a pointer.
template <size_t N>
stage_source source_of(shader_stage stage, const uint32_t (&code)[N], cutils_sha1_digest& digest) {
  cutils_sha1 sha1;
  cutils_sha1_init(sha1);
  cutils_sha1_update(sha1, code, sizeof(code));
  digest = cutils_sha1_final(sha1);
  return {stage, stage_source_kind::spirv, code, sizeof(code), "main", nullptr, false, &digest};
}

class PipelineSpirv : public ::testing::Test {
 protected:
  PipelineSpirv() {
    compiles = 0;
    EXPECT_EQ(pipeline_layout_create(callbacks, {}, false, layout), VK_SUCCESS);
    EXPECT_EQ(pipeline_cache::create(callbacks, header, {}, cache), VK_SUCCESS);
    compute = source_of(shader_stage::compute, k_fill_comp, digests[0]);
    vertex = source_of(shader_stage::vertex, k_tint_vert, digests[1]);
    fragment = source_of(shader_stage::fragment, k_tint_frag, digests[2]);
  }
  ~PipelineSpirv() override {
    pipeline_cache::destroy(cache);
    pipeline_layout_release(layout);
  }

  // The binaries of the present stages, one after another.
  Result compile(pipeline_cache& through, const stage_sources& sources, const pipeline_compile_state& state,
                 Bytes* binaries = nullptr) {
    // Declared before `out` and so destroyed after it; the stage bytes are appended to `binaries`
    // before either goes.
    scratch_allocator scratch;
    scratch.init_host(callbacks, callbacks);
    compiled_stages out;
    const Result result = pipeline_compile(request, sources, out, state, &through.store_interface(), scratch);
    for (const compiled_stage& stage : out) {
      if (stage.stage == shader_stage::none) continue;
      EXPECT_NE(stage.container, nullptr);
      if (binaries) binaries->insert(binaries->end(), stage.data, stage.data + stage.size);
    }
    return result;
  }

  pipeline_compile_state compute_state() const {
    pipeline_compile_state state;
    state.layout = &layout->bindings;
    state.primitive_class = kComputePrimitiveClass;
    return state;
  }
  pipeline_compile_state graphics_state(VkPrimitiveTopology topology, bool sample_shading = false) const {
    pipeline_compile_state state;
    state.layout = &layout->bindings;
    state.subpass = &subpass;
    // Only the class of the topology enters the state, so a triangle list and a line list get
    // entries of their own through the classes they map to.
    state.primitive_class = pipeline_primitive_class(topology);
    state.sample_shading = sample_shading;
    return state;
  }

  Bytes saved(pipeline_cache& from) {
    size_t size = 0;
    // The first call, without a buffer, gives the size, and the second fills a buffer of that
    // size; the cache must not grow in between.
    from.get_data(header, &size, nullptr);
    Bytes bytes(size);
    EXPECT_EQ(from.get_data(header, &size, bytes.data()), VK_SUCCESS);
    return bytes;
  }

  allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  // Caches are created and saved with this same header, so that data from saved() is accepted when
  // another cache is created from it.
  pipeline_cache_header header{1, 2, 3};
  pipeline_layout* layout = nullptr;
  pipeline_cache* cache = nullptr;
  std::array<cutils_sha1_digest, 3> digests;
  stage_source compute, vertex, fragment;
  subpass_compile_state subpass;
  pipeline_compile_request request{0, counting_compile};
};

// A second creation through a saved and reloaded cache compiles nothing and gets the same binaries.
TEST_F(PipelineSpirv, AReloadedCacheServesTheCompute) {
  stage_sources sources{};
  sources[static_cast<unsigned>(shader_stage::compute)] = &compute;
  Bytes first;
  ASSERT_EQ(compile(*cache, sources, compute_state(), &first), Result::Ok);
  EXPECT_EQ(compiles, 1);
  ASSERT_FALSE(first.empty());

  pipeline_cache* reloaded = nullptr;
  ASSERT_EQ(pipeline_cache::create(callbacks, header, saved(*cache), reloaded), VK_SUCCESS);
  Bytes second;
  ASSERT_EQ(compile(*reloaded, sources, compute_state(), &second), Result::Ok);
  EXPECT_EQ(compiles, 1);
  EXPECT_EQ(second, first);
  pipeline_cache::destroy(reloaded);
}

// The same stages for another topology or with sample shading are compiled again; the same ones again are not.
TEST_F(PipelineSpirv, TopologyAndSampleShadingMiss) {
  stage_sources sources{};
  sources[static_cast<unsigned>(shader_stage::vertex)] = &vertex;
  sources[static_cast<unsigned>(shader_stage::fragment)] = &fragment;
  // Both stages go to the compiler in one call and into one entry, so this adds one to the count,
  // not two.
  ASSERT_EQ(compile(*cache, sources, graphics_state(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST)), Result::Ok);
  EXPECT_EQ(compiles, 1);
  ASSERT_EQ(compile(*cache, sources, graphics_state(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST)), Result::Ok);
  EXPECT_EQ(compiles, 1);
  ASSERT_EQ(compile(*cache, sources, graphics_state(VK_PRIMITIVE_TOPOLOGY_LINE_LIST)), Result::Ok);
  EXPECT_EQ(compiles, 2);
  ASSERT_EQ(compile(*cache, sources, graphics_state(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true)), Result::Ok);
  EXPECT_EQ(compiles, 3);
  // Four requests, three entries: triangles, lines, and triangles with sample shading. The
  // repeated request added none.
  EXPECT_EQ(cache->entry_count(), 3u);
}

// Copies the bytes because `at` may lie at an offset that is not aligned for the type. The value
// is in the host's byte order.
uint32_t get_u32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void put_u32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

uint64_t get_u64(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The saved data of a cache of one entry whose blob holds one stage, with the thread storage of each of that stage's
// binaries set to `bytes`: a container that reads soundly, whose program no queue could run.
Bytes with_thread_storage(const Bytes& saved, uint32_t bytes) {
  // An entry is a 24-byte head, with the key length at byte 0 and the data length at byte 8, then
  // the key, then the blob. The blob starts with the stage count in 4 bytes and a 12-byte stage
  // head, whose middle word, at blob + 8, is the stage size.
  constexpr size_t kEntryHead = 24, kBlobHead = 4 + 12;
  const uint8_t* entry = saved.data() + kPipelineCacheHeaderSize;
  const uint64_t key_length = get_u64(entry);
  const uint8_t* blob = entry + kEntryHead + key_length;
  EXPECT_EQ(get_u32(blob), 1u);
  const uint32_t stage_size = get_u32(blob + 8);

  scratch_allocator scratch;
  scratch.init_host(system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT),
                    system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
  const cmpbe_chunk_QBS2* container = nullptr;
  // The parse is given `scratch`, which stays alive until the edited container has been written
  // out.
  EXPECT_EQ(qbs2_parse({blob + kBlobHead, stage_size}, container, scratch), Result::Ok);
  cmpbe_chunk_QBS2 edited = *container;
  for (cmpbe_chunk_EBIN& binary : edited.common()->binaries()) binary.fsha.tls_size = bytes;
  Bytes stage;
  EXPECT_EQ(cmpbe_qbs2_write(stage, edited), Result::Ok);
  // Pads the stage to a multiple of four: 1001 bytes become (1001 + 3) / 4 * 4 = 1004.
  stage.resize((stage.size() + 3) / 4 * 4);

  Bytes out(saved.begin(), saved.begin() + kPipelineCacheHeaderSize + kEntryHead + key_length + kBlobHead);
  // The copy ends with the 16-byte blob head, so 8 bytes before its end is blob + 8, the stage
  // size.
  put_u32(out.data() + out.size() - 8, uint32_t(stage.size()));
  // The data length covers the blob's head too: a stage of 1004 bytes gives 16 + 1004 = 1020. Both
  // lengths are rewritten because the edited stage need not be as long as the old one.
  const uint64_t data_length = kBlobHead + stage.size();
  std::memcpy(out.data() + kPipelineCacheHeaderSize + 8, &data_length, sizeof data_length);
  out.insert(out.end(), stage.begin(), stage.end());
  return out;
}

// Saved data comes from outside: a blob that reads soundly but builds no program is a miss, and the creation compiles
// the stage again into the same entry.
TEST_F(PipelineSpirv, ACachedBlobThatBuildsNoProgramIsCompiledAgain) {
  test::OpenDevice device;
  pipeline_creation creation;
  creation.object_callbacks = creation.command_callbacks = callbacks;
  creation.context = device->context;
  creation.device = &*device;
  creation.compile = counting_compile;
  creation.cache = cache;
  shader_module* module = nullptr;
  VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, sizeof k_fill_comp,
                                       k_fill_comp};
  ASSERT_EQ(shader_module_create(callbacks, module_info, module), VK_SUCCESS);
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = to_handle<VkShaderModule>(module);
  info.stage.pName = "main";
  info.layout = to_handle<VkPipelineLayout>(layout);
  pipeline* created = nullptr;
  ASSERT_EQ(compute_pipeline_create(creation, info, created), VK_SUCCESS);
  pipeline_destroy(created);
  EXPECT_EQ(compiles, 1);
  const Bytes good = saved(*cache);

  // More thread storage than any thread may have.
  constexpr uint32_t kTooMuchStorage = 1u << 30;
  pipeline_cache* bad = nullptr;
  ASSERT_EQ(pipeline_cache::create(callbacks, header, with_thread_storage(good, kTooMuchStorage), bad), VK_SUCCESS);
  // The edited data was taken in as an entry, so the second compile below comes from a blob that
  // builds no program and not from an empty cache.
  ASSERT_EQ(bad->entry_count(), 1u);
  creation.cache = bad;
  ASSERT_EQ(compute_pipeline_create(creation, info, created), VK_SUCCESS);
  pipeline_destroy(created);
  EXPECT_EQ(compiles, 2);
  // The entry now holds what was compiled, and serves the next creation.
  EXPECT_EQ(saved(*bad), good);
  ASSERT_EQ(compute_pipeline_create(creation, info, created), VK_SUCCESS);
  pipeline_destroy(created);
  // Still two: the replaced entry builds its program without the compiler.
  EXPECT_EQ(compiles, 2);
  pipeline_cache::destroy(bad);
  shader_module_destroy(module);
}

}  // namespace
}  // namespace quor::vulkan

// Any bytes given to a pipeline cache as its initial data load as some of their entries or none, and a pipeline
// compiled through the cache is then either served whole from a sound blob or compiled again. The saved data of the
// loaded cache loads back to as many entries and bytes. Random bytes would stop at the header and the entry lengths, so
// the input edits a cache that holds the blobs of the two fixed pipelines below:
//
//   mode (1 byte), then for the edit mode edits of 3 bytes each: the offset (16 bits, little-endian) and the new byte
//
// An offset past the end appends the byte. In the cut mode the next two bytes give the length to keep; in the raw
// mode the rest of the input follows the header.
//
// The shader compiler does not take SPIR-V yet, so the binaries come from a stand-in that writes small containers; the
// cache, the blob reader and the container reader are the driver's own.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <source_location>
#include <vector>

#include "fuzz/outcomes.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/tests/fake_compiler.h"

namespace {

using namespace quor;
using namespace quor::vulkan;
using Bytes = std::vector<uint8_t>;

constexpr size_t kEditSize = 3;
constexpr uint32_t kCode[] = {0x07230203, 0x00010000, 0, 8, 0};

enum class Mode : uint8_t { Edit, Cut, Raw, Count };

// Aborts, which the fuzzer reports as a finding, naming the line of the broken promise.
void require(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "broken at line %u\n", static_cast<unsigned>(where.line()));
  std::abort();
}

struct Pipelines {
  allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_CACHE);
  pipeline_cache_header header{};
  pipeline_layout* layout = nullptr;
  cutils_sha1_digest digest{};
  std::array<stage_source, kShaderStageCount> stages{};
  stage_sources compute{};
  stage_sources graphics{};
  subpass_compile_state subpass;
  pipeline_compile_state compute_state;
  pipeline_compile_state graphics_state;
  pipeline_compile_request request{0, test::FakeCompiler::compile};
  Bytes saved;

  Pipelines() {
    for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 7 + 1);
    require(pipeline_layout_create(callbacks, {}, false, layout) == VK_SUCCESS);
    cutils_sha1 sha1;
    cutils_sha1_init(sha1);
    cutils_sha1_update(sha1, kCode, sizeof(kCode));
    digest = cutils_sha1_final(sha1);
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
    compute[to_underlying(shader_stage::compute)] = &stages[to_underlying(shader_stage::compute)];
    graphics[to_underlying(shader_stage::vertex)] = &stages[to_underlying(shader_stage::vertex)];
    graphics[to_underlying(shader_stage::fragment)] = &stages[to_underlying(shader_stage::fragment)];
    compute_state.layout = graphics_state.layout = &layout->bindings;
    compute_state.primitive_class = kComputePrimitiveClass;
    graphics_state.subpass = &subpass;
    graphics_state.primitive_class = pipeline_primitive_class(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);

    pipeline_cache* cache = nullptr;
    require(pipeline_cache::create(callbacks, header, {}, cache) == VK_SUCCESS);
    compile(*cache, compute, compute_state);
    compile(*cache, graphics, graphics_state);
    saved = saved_data(*cache);
    pipeline_cache::destroy(cache);
  }

  // Whether the cache served the pipeline.
  bool compile(pipeline_cache& cache, const stage_sources& sources, const pipeline_compile_state& state) const {
    scratch_allocator scratch;
    scratch.init_host(callbacks, callbacks);
    compiled_stages out{};
    const int calls = test::FakeCompiler::calls;
    require(pipeline_compile(request, sources, out, state, &cache.store_interface(), scratch) == Result::Ok);
    for (unsigned stage = 0; stage < kShaderStageCount; ++stage) {
      require(!sources[stage] == (out[stage].stage == shader_stage::none));
      require(!sources[stage] || (out[stage].container && out[stage].size != 0));
    }
    return test::FakeCompiler::calls == calls;
  }

  Bytes saved_data(pipeline_cache& cache) const {
    size_t size = 0;
    require(cache.get_data(header, &size, nullptr) == VK_SUCCESS);
    Bytes bytes(size);
    require(cache.get_data(header, &size, bytes.data()) == VK_SUCCESS && size == bytes.size());
    return bytes;
  }
};

const Pipelines& pipelines() {
  static const Pipelines* fixture = new Pipelines;
  return *fixture;
}

Bytes edited(Bytes bytes, std::span<const uint8_t> edits) {
  for (; edits.size() >= kEditSize; edits = edits.subspan(kEditSize)) {
    const size_t offset = (edits[0] | edits[1] << 8) % (bytes.size() + 1);
    if (offset == bytes.size()) {
      bytes.push_back(edits[2]);
    } else {
      bytes[offset] = edits[2];
    }
  }
  return bytes;
}

Bytes initial_data(const Pipelines& fixture, Mode mode, std::span<const uint8_t> rest) {
  switch (mode) {
    case Mode::Edit: return edited(fixture.saved, rest);
    case Mode::Cut: {
      const size_t length = rest.size() >= 2 ? size_t(rest[0] | rest[1] << 8) % (fixture.saved.size() + 1) : 0;
      return Bytes(fixture.saved.begin(), fixture.saved.begin() + length);
    }
    case Mode::Raw:
    case Mode::Count: break;
  }
  Bytes bytes(fixture.header.begin(), fixture.header.end());
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Pipelines& fixture = pipelines();
  const auto mode = static_cast<Mode>(data[0] % static_cast<uint8_t>(Mode::Count));
  const Bytes initial = initial_data(fixture, mode, {data + 1, size - 1});

  pipeline_cache* cache = nullptr;
  require(pipeline_cache::create(fixture.callbacks, fixture.header, initial, cache) == VK_SUCCESS);
  const size_t loaded = cache->entry_count();
  // A cut of the saved data never serves a pipeline: its last entry is lost, or a blob is short.
  const bool cut = mode == Mode::Cut && initial.size() < fixture.saved.size();
  const Bytes reloaded_from = fixture.saved_data(*cache);
  const bool compute_hit = fixture.compile(*cache, fixture.compute, fixture.compute_state);
  const bool graphics_hit = fixture.compile(*cache, fixture.graphics, fixture.graphics_state);
  require(!cut || !compute_hit || !graphics_hit);

  // The saved data of what was loaded loads back to itself.
  pipeline_cache* reloaded = nullptr;
  require(pipeline_cache::create(fixture.callbacks, fixture.header, reloaded_from, reloaded) == VK_SUCCESS);
  require(reloaded->entry_count() == loaded && fixture.saved_data(*reloaded).size() == reloaded_from.size());
  pipeline_cache::destroy(reloaded);
  pipeline_cache::destroy(cache);

  fuzz::Outcome()
      .add(static_cast<uint64_t>(mode))
      .add(loaded)
      .add(compute_hit)
      .add(graphics_hit)
      .add(initial.size() >= fixture.header.size())
      .record();
  return 0;
}

// Any bytes given to vkCreatePipelineCache load as some of their entries or none, and a compute pipeline created
// through the cache is then served from a sound blob or compiled again, with the same result either way; the cache's
// saved data loads and merges back to as many bytes. Random bytes would stop at the header and the entry lengths, so
// the input edits the saved data of a cache that holds the pipeline's blob:
//
//   mode (1 byte), then for the edit mode edits of 3 bytes each: the offset (16 bits, little-endian) and the new byte
//
// An offset past the end appends the byte. In the cut mode the next two bytes give the length to keep; in the raw
// mode the rest of the input follows the header. A mode byte alone is the saved data itself. Every cut of it loads as a
// miss.
//
// It reaches the driver as the loader does, through the library's three exported functions.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <source_location>
#include <span>
#include <vector>

#include "fuzz/edits.h"
#include "fuzz/outcomes.h"
#include "fuzz/shaders/pipeline_cache_comp.h"
#include "tests/vulkan/icd_compute_stage.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeaderSize = sizeof(VkPipelineCacheHeaderVersionOne);

enum class Mode : uint8_t { Edit, Cut, Raw, Count };

// Aborts, which the fuzzer reports as a finding, naming the line of the broken promise.
void require(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "broken at line %u\n", static_cast<unsigned>(where.line()));
  std::abort();
}

// The set-up's calls, which must all succeed.
void require_success(VkResult result, const char* what) {
  if (result == VK_SUCCESS) return;
  std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(result));
  std::abort();
}

struct Fixture : quor::test::IcdComputeStage<require_success> {
  Bytes saved;

  Fixture() : IcdComputeStage(k_pipeline_cache_comp, 0) {
    const VkPipelineCache cache = create_cache();
    compile(cache);
    saved = saved_data(cache);
    require(saved.size() > kHeaderSize);
    destroy_cache(cache);
  }

  // Served or compiled, the stage always makes a pipeline.
  void compile(VkPipelineCache cache) const {
    const Creation creation = create_pipeline(cache);
    require(creation.result == VK_SUCCESS && creation.made);
  }

  Bytes saved_data(VkPipelineCache cache) const {
    size_t size = 0;
    require(QUOR_ICD(instance, vkGetPipelineCacheData)(device, cache, &size, nullptr) == VK_SUCCESS);
    Bytes bytes(size);
    require(QUOR_ICD(instance, vkGetPipelineCacheData)(device, cache, &size, bytes.data()) == VK_SUCCESS &&
            size == bytes.size());
    return bytes;
  }
};

const Fixture& fixture() {
  static const Fixture* fixture = new Fixture;
  return *fixture;
}

Bytes initial_data(const Fixture& fixture, Mode mode, std::span<const uint8_t> rest) {
  switch (mode) {
    case Mode::Edit: return fuzz::edited(fixture.saved, rest);
    case Mode::Cut: {
      const size_t length = rest.size() >= 2 ? size_t(rest[0] | rest[1] << 8) % (fixture.saved.size() + 1) : 0;
      return Bytes(fixture.saved.begin(), fixture.saved.begin() + length);
    }
    case Mode::Raw:
    case Mode::Count: break;
  }
  Bytes bytes(fixture.saved.begin(), fixture.saved.begin() + kHeaderSize);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Fixture& fixture = ::fixture();
  const VkDevice device = fixture.device;
  const VkInstance instance = fixture.instance;
  const auto mode = static_cast<Mode>(data[0] % static_cast<uint8_t>(Mode::Count));
  const Bytes initial = initial_data(fixture, mode, {data + 1, size - 1});

  const VkPipelineCache cache = fixture.create_cache(initial);
  const Bytes loaded = fixture.saved_data(cache);
  fixture.compile(cache);
  const Bytes after = fixture.saved_data(cache);
  // A cut of the saved data loses its one entry: the pipeline is compiled again, into the same entry.
  if (mode == Mode::Cut && initial.size() < fixture.saved.size())
    require(loaded.size() == kHeaderSize && after == fixture.saved);

  // What was loaded saves, loads and merges back to as many bytes.
  const VkPipelineCache reloaded = fixture.create_cache(loaded);
  require(fixture.saved_data(reloaded).size() == loaded.size());
  const VkPipelineCache merged = fixture.create_cache({});
  require(QUOR_ICD(instance, vkMergePipelineCaches)(device, merged, 1, &reloaded) == VK_SUCCESS);
  require(fixture.saved_data(merged).size() == loaded.size());
  for (VkPipelineCache each : {cache, reloaded, merged}) fixture.destroy_cache(each);

  // How much loaded, in steps of an entry head, tells the loads of different entries apart.
  constexpr size_t kLoadedStep = 24;
  fuzz::Outcome()
      .add(static_cast<uint64_t>(mode))
      .add(initial.size() >= kHeaderSize)
      .add(loaded.size() / kLoadedStep)
      .add(after.size() == loaded.size())
      .add(after == fixture.saved)
      .record();
  return 0;
}

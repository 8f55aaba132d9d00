// Any bytes given to the compiler as a SPIR-V module are refused with a message, compile, or run out of memory: the
// result is 0, 3 or 2 and nothing else, and a refusal has a message. The stage is that of the module's first entry
// point, or vertex without one.
//
// A module names the size of its id table in its header. The compiler's memory here holds no block above 64 MiB, so
// that a module that asks for more runs out of memory, as it would on a device, rather than out of the fuzzer's.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <source_location>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

#include "compiler/shader/api/compiler.h"
#include "fuzz/outcomes.h"

namespace {

using namespace quor;

constexpr uint32_t kHeaderWords = 5;
constexpr uint32_t kOpcodeMask = 0xFFFF, kCountShift = 16;

constexpr uint32_t kLargestBlock = uint32_t{64} << 20;

void* limited_alloc(uint32_t bytes) { return bytes > kLargestBlock ? nullptr : contextPoolMalloc(bytes); }

void require(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "broken at line %u\n", static_cast<unsigned>(where.line()));
  std::abort();
}

// By SPIR-V execution model.
constexpr cmpbe_shader_kind kKinds[] = {CMPBE_SHADER_VERTEX,   CMPBE_SHADER_TESS_CONTROL, CMPBE_SHADER_TESS_EVALUATION,
                                        CMPBE_SHADER_GEOMETRY, CMPBE_SHADER_FRAGMENT,     CMPBE_SHADER_COMPUTE};

cmpbe_shader_kind stage_of(const std::vector<uint32_t>& words) {
  for (size_t at = kHeaderWords; at < words.size();) {
    const uint32_t count = words[at] >> kCountShift;
    if (count == 0) break;
    if ((words[at] & kOpcodeMask) == static_cast<uint32_t>(spv::Op::OpEntryPoint) && at + 1 < words.size())
      return words[at + 1] < std::size(kKinds) ? kKinds[words[at + 1]] : CMPBE_SHADER_COMPUTE;
    at += count;
  }
  return CMPBE_SHADER_VERTEX;
}

void compile(const std::vector<uint32_t>& words, cmpbe_shader_kind kind) {
  cmpbe_compiler_desc desc{
      .alloc = limited_alloc, .free = contextPoolFree, .spirv_input = true, .single_threaded = true};
  const void* source = words.data();
  const uint64_t length = words.size() * sizeof(uint32_t);
  const cmpbe_shader_desc shader{};
  const cmpbe_variant_request variant{};
  cmpbe_compile_result* results = nullptr;
  const cmpbe_result result = cmpbe_v2_compile_multiple_shaders(&desc, 1, &source, &length, &shader, &kind,
                                                                CMPBE_STAGES_COMPILE, 1, &variant, &results);
  require(result == CMPBE_OK || result == CMPBE_OUT_OF_MEMORY || result == CMPBE_FAILED);
  const char* log = results != nullptr && results[0].log != nullptr ? results[0].log : "";
  // A refusal says why.
  require(result != CMPBE_FAILED || (results != nullptr && results[0].error_count != 0));
  fuzz::Outcome().add(result).add(std::string_view(log).substr(0, std::strcspn(log, "\n"))).record();
  cmpbe_v2_free_compilation_result(results);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> words(size / sizeof(uint32_t));
  if (!words.empty()) std::memcpy(words.data(), data, words.size() * sizeof(uint32_t));
  compile(words, stage_of(words));
  return 0;
}

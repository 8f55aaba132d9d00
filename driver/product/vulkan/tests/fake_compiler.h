// Stands in for the shader compiler where a test looks at what a compile is asked: counts its calls, remembers what it
// was asked, and gives each shader a container whose code is its kind and the primitive hint, so that binaries differ
// by both.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/shader/api/compiler.h"
#include "qbs2/qbs2.h"

namespace quor::vulkan::test {

struct FakeCompiler {
  static inline int calls = 0;
  static inline bool fail = false;
  static inline bool spirv_input = false;
  static inline uint32_t primitive_hint = 0;
  static inline std::vector<uint32_t> variant_flags;
  static inline std::vector<cmpbe_shader_kind> kinds;
  static inline std::vector<std::string> entry_points;
  static inline std::vector<std::vector<uint8_t>> sources;

  static void reset() {
    calls = 0;
    fail = false;
  }

  static cmpbe_result compile(const cmpbe_compiler_desc* desc, uint32_t count, const void* const* inputs,
                              const uint64_t* sizes, const cmpbe_shader_desc* shaders,
                              const cmpbe_shader_kind* shader_kinds, uint32_t, uint32_t variant_count,
                              const cmpbe_variant_request* variants, cmpbe_compile_result** results) {
    ++calls;
    spirv_input = desc->spirv_input;
    variant_flags.clear();
    for (uint32_t i = 0; i < variant_count; ++i) variant_flags.push_back(variants[i].flags);
    primitive_hint = shaders[0].lengths_or_class.primitive_class;
    kinds.assign(shader_kinds, shader_kinds + count);
    entry_points.clear();
    sources.clear();
    auto* records = static_cast<cmpbe_compile_result*>(std::calloc(count, sizeof(cmpbe_compile_result)));
    records[0].count = count;
    for (uint32_t i = 0; i < count; ++i) {
      records[i].free = std::free;
      entry_points.emplace_back(shaders[i].name);
      auto* bytes = static_cast<const uint8_t*>(inputs[i]);
      sources.emplace_back(bytes, bytes + sizes[i]);
      if (fail) continue;
      uint8_t code[] = {static_cast<uint8_t>(shader_kinds[i]), static_cast<uint8_t>(primitive_hint)};
      cmpbe_chunk_CBLE body{};
      body.ebin.objc = {sizeof(code), code};
      cmpbe_chunk_QBS2 root{};
      root.cble = &body;
      std::vector<uint8_t> binary;
      if (failed(cmpbe_qbs2_write(binary, root))) std::abort();
      records[i].binary = std::malloc(binary.size());
      std::memcpy(records[i].binary, binary.data(), binary.size());
      records[i].binary_size = binary.size();
    }
    *results = records;
    return fail ? CMPBE_FAILED : CMPBE_OK;
  }
};

}  // namespace quor::vulkan::test

// One call of the compiler's interface, with LIR verified after every pass.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "compiler/codegen/statistics.h"
#include "compiler/shader/api/compiler.h"
#include "compiler/shader/lir/context.h"

namespace quor::test {

struct Source {
  cmpbe_shader_kind kind;
  std::string bytes;

  bool operator==(const Source&) const = default;
};

struct Compile {
  std::vector<Source> sources;
  uint32_t stages = CMPBE_STAGES_ALL;
  uint32_t gpu_id = 0;
  std::vector<std::pair<CompilerOption, int32_t>> options;
  std::vector<cmpbe_variant_request> variants = {{}};
  cmpbe_compiler_desc desc = {.alloc = contextPoolMalloc, .free = contextPoolFree, .single_threaded = true};
  std::function<void(cmpbep_context&)> inspect;  // If set, it takes the place of code generation.
  // For each result, how many records of its variant_info to read; 1 past the end of the list.
  std::vector<size_t> statistics_records;
};

struct Outcome {
  cmpbe_result result;
  std::string log;
  std::vector<Source> binaries;
  // Of each result that has variant records: as many as `statistics_records` says.
  std::vector<std::vector<cmpbep_entry_stats>> statistics;
};

// A fragment shader of `count` times `statement` on a value `x` of `type`, which starts as a uniform `u` of that type.
std::string repeated(int count, const std::string& type, const std::string& statement);

// A fragment shader of `count` values that are all held until the end: each is made from the one before, and they are
// summed from the last.
std::string held_values(int count);

// A vertex and a fragment shader that use a little of everything.
extern const Source kSampleVertex;
extern const Source kSampleFragment;

// SPIR-V modules of several stages, each of one shader "main", the first of them an empty compute shader of 4 × 1 × 1
// invocations.
extern const std::vector<Source> kSpirvModules;
// Those that the build made from the shaders of tests/spirv, by name.
std::vector<std::pair<std::string, Source>> spirv_shader_modules();

Outcome run(const Compile& compile);

// The LIR of the sources as it goes to code generation.
std::string final_lir(Compile compile);

}  // namespace quor::test

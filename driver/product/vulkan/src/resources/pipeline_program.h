// Pipeline programs: the part of a pipeline that recording binds, built from its compiled stages.
//
// The program builder collects each stage's interface (stage_interface.h), links consecutive stages, and builds one
// program record for each fragment variant from what every stage contributes. The program holds one reference on
// each shader code entry that its records run.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/allocation.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {

struct device_backend;
struct shader_code_entry;

inline constexpr unsigned kVariantIndices = 4;
inline constexpr uint8_t kNoVariantRecord = 0xff;

struct pipeline_program {
  static constexpr uint32_t kObjectGrowth = 64;

  const program_record* first = nullptr;  // What a bind uses by default.
  program_record* variants = nullptr;     // One for each fragment variant.
  uint32_t variant_count = 0;
  // The record of each variant index (bit 0: without level of detail, bit 1: per fragment), and which are present.
  std::array<uint8_t, kVariantIndices> variant_index{kNoVariantRecord, kNoVariantRecord, kNoVariantRecord,
                                                     kNoVariantRecord};
  uint8_t index_mask = 0;
  // For each stage and variant index, the container variant chosen.
  std::array<std::array<uint32_t, kVariantIndices>, kShaderStageCount> chosen_variants{};
  allocation_callbacks object_callbacks;  // Of `objects`.
  shader_code_entry** objects = nullptr;
  uint32_t object_capacity = 0;
  uint32_t object_count = 0;
};

// Drops the program's code references and frees its object array; the records go with the allocator they came from.
void pipeline_program_release(pipeline_program& program);

struct program_build {
  primitive_kind primitive = primitive_kind::unset;  // Out: what reaches rasterisation.
  device_backend* device = nullptr;
  const compiled_stages* stages = nullptr;
  const pipeline_compile_state* compile_state = nullptr;  // Null for the driver's own programs.

  // Builds the program of a pipeline. The link state and parsed binaries live in `scratch`; the records, stage
  // programs and their descriptors in `keep`, which must hold GPU memory; the object array comes from
  // `object_callbacks`. OutOfMemory, BadInput (stages that do not match, a malformed binary), or Failure (GPU memory,
  // a variant too large); on failure the program holds nothing.
  static Result run(program_build& request, scratch_allocator& scratch, scratch_allocator& keep,
                    const allocation_callbacks& object_callbacks, pipeline_program& program);
  // The same for a program of the driver's own: its resources are numbered by its symbols, not by a layout.
  static Result run_internal(program_build& request, scratch_allocator& scratch, scratch_allocator& keep,
                             const allocation_callbacks& object_callbacks, pipeline_program& program);
};

struct stage_link_state;

// What reaches rasterisation, from the last stage before it: a geometry stage's output, else a tessellation-evaluation
// stage's primitive or its points, else the pipeline's primitive class.
primitive_kind primitive_kind_of(const stage_link_state& state, uint8_t primitive_class);

// Builds the variant records of the program from a collected link state, each covering `sample_mask` samples.
Result pipeline_program_build(pipeline_program& program, stage_link_state& state, scratch_allocator& keep,
                              uint32_t sample_mask = 1);

}  // namespace quor::vulkan

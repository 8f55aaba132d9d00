// The implementation limits that a link enforces.
#pragma once

#include "cpom/stage.h"

namespace quor {

// Gives the default ceilings of a link as plain data: PerStage members hold one value per stage,
// the others a single value for the whole program. Every limit has an initialiser, so
// kApplicationLinkLimits is complete without naming one.
struct gles_link_limits {
  static constexpr uint32_t kUnlimited = ~uint32_t{0};

  // For compute, vertex, tessellation control and evaluation, geometry and fragment.
  PerStage<uint32_t> uniform_components = {1024, 16384, 1024, 1024, 1024, 16384};
  PerStage<uint32_t> uniform_vectors = {kUnlimited, 4096, kUnlimited, kUnlimited, kUnlimited, 4096};
  PerStage<uint32_t> uniform_blocks = {36, 36, 36, 36, 36, 36};
  // Default-block components plus those of full uniform blocks: a block of 0x10000 bytes holds
  // 16384 words, so 36 blocks give 0x90000, and 1024 or 16384 more make 0x90400 or 0x94000. A
  // change to any of those limits has to be carried over here.
  PerStage<uint32_t> combined_uniform_components = {0x90400, 0x94000, 0x90400, 0x90400, 0x90400, 0x94000};
  PerStage<uint32_t> samplers = {16, 16, 16, 16, 16, 16};
  PerStage<uint32_t> images = {8, 0, 0, 0, 0, 8};
  PerStage<uint32_t> storage_blocks = {35, 0, 0, 0, 0, 35};
  PerStage<uint32_t> atomic_buffers = {8, 0, 0, 0, 0, 8};
  PerStage<uint32_t> atomic_counters = {8, 0, 0, 0, 0, 8};
  PerStage<uint32_t> output_components = {0, 128, 128, 128, 128, 0};
  PerStage<uint32_t> input_components = {0, 0, 128, 128, 64, 124};

  uint32_t combined_uniform_blocks = 216;
  uint32_t combined_samplers = 96;
  uint32_t combined_images = 8;
  uint32_t combined_storage_blocks = 35;
  uint32_t combined_atomic_buffers = 8;
  uint32_t combined_atomic_counters = 8;
  uint32_t combined_output_resources = 47;
  uint32_t varying_components = 124;
  uint32_t vertex_attributes = 16;
  uint32_t uniform_locations = 4096;
  uint32_t uniform_block_size = 0x10000;
  uint32_t storage_block_size = 0x10000000;
  std::array<uint32_t, 3> workgroup_size = {128, 128, 128};
  uint32_t workgroup_invocations = 128;
  uint32_t patch_components = 120;
  uint32_t tess_control_total_output_components = 4096;
  uint32_t geometry_output_vertices = 256;
  // Binds together with the vertex limit: 256 vertices leave 4 components for each, and 128
  // components for each leave 8 vertices.
  uint32_t geometry_total_output_components = 1024;
  uint32_t xfb_interleaved_components = 64;
  uint32_t xfb_separate_attributes = 4;
  uint32_t xfb_separate_components = 4;
};

inline constexpr gles_link_limits kApplicationLinkLimits;

}  // namespace quor

// Pipeline shader compilation: the stages of one pipeline become QBS2 binaries, one per stage, through the pipeline
// cache when there is one. A pipeline's key covers everything that changes the binaries: the stages' code, entry
// points and specialisation, the layout's numbering, the subpass, the primitive class, the variants asked for and the
// compile flags.
//
// A cached blob, little-endian:
//
//   N            4 bytes, stages that follow (at most 6, each stage once, in increasing order)
//   per stage    4 bytes stage, 4 bytes binary size B, 4 bytes extra size (0), B bytes padded to a multiple of 4
//
// Blobs come from saved caches, which come from outside, so a blob is checked whole before it is used, the binaries
// too; one that is not sound is a miss, and the pipeline is compiled again.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "compiler/shader/api/compiler.h"
#include "cutils/sha1.h"
#include "qbs2/chunks.h"
#include "vulkan/src/resources/content_key.h"
#include "vulkan/src/resources/pipeline_cache.h"
#include "vulkan/src/resources/pipeline_layout.h"

namespace quor::vulkan {

// What the subpass tells a compile: the formats of its colour and input attachments, where each lies, and its samples.
struct subpass_compile_state {
  static constexpr unsigned kAttachments = 8;

  std::array<uint32_t, kAttachments> colour_formats{};  // Pixel-format words of the render targets, 0 for none.
  std::array<uint32_t, kAttachments> input_formats{};
  std::array<uint8_t, kAttachments> colour_slots{};  // Render-target slot of each colour location, 0xFF for none.
  std::array<uint8_t, kAttachments> input_slots{};   // Render target that holds each input attachment, 0xFF for none.
  std::array<uint8_t, kAttachments> samples{};
};

// An input attachment that the fragment stage may read from the tile buffer.
struct input_attachment_record {
  int32_t attachment = -1;
  uint32_t format = 0;
  uint8_t slot = 0;
  uint8_t read_modifier = 0;
};

struct pipeline_compile_state {
  const subpass_compile_state* subpass = nullptr;  // Null for compute.
  const layout_set_binding* layout = nullptr;
  // subpass_compile_state::kAttachments of them, null for compute.
  const input_attachment_record* input_attachments = nullptr;
  uint8_t primitive_class = 0;  // pipeline_primitive_class.
  uint8_t view_mask = 0;        // Of the subpass; the program's varyings have a part for each view.
  // Two that only enter the key, the subpass's sample count, and the winding of tessellation.
  std::array<uint8_t, 4> graphics_bytes{};
  bool sample_shading = false;
};

// Indices into pipeline_compile_state::graphics_bytes.
inline constexpr unsigned kSampleCountByte = 2;
inline constexpr unsigned kWindingByte = 3;

// What a pipeline draws, as the compiler and the draw jobs know it. Class 3 is never made.
namespace primitive_class {
inline constexpr uint8_t kPoints = 0;
inline constexpr uint8_t kLines = 1;
inline constexpr uint8_t kLineStrip = 2;
inline constexpr uint8_t kTriangles = 4;
inline constexpr uint8_t kTriangleStrip = 5;
inline constexpr uint8_t kTriangleFan = 6;
inline constexpr uint8_t kLinesWithAdjacency = 7;
inline constexpr uint8_t kLineStripWithAdjacency = 8;
inline constexpr uint8_t kTrianglesWithAdjacency = 9;
inline constexpr uint8_t kTriangleStripWithAdjacency = 10;
inline constexpr uint8_t kPatches = 11;
inline constexpr uint8_t kCompute = 12;
}  // namespace primitive_class

// The primitive class of a VkPrimitiveTopology; a topology of no class draws triangles.
inline constexpr uint8_t kComputePrimitiveClass = primitive_class::kCompute;
uint8_t pipeline_primitive_class(VkPrimitiveTopology topology);

enum class stage_source_kind : uint8_t { spirv = 1 };

struct stage_source {
  shader_stage stage = shader_stage::none;
  stage_source_kind kind = stage_source_kind::spirv;
  const uint32_t* code = nullptr;
  uint64_t code_size = 0;  // Bytes.
  const char* entry_point = "main";
  const VkSpecializationInfo* specialization = nullptr;  // Null without map entries.
  bool reads_input_attachments = false;
  const cutils_sha1_digest* digest = nullptr;
};

enum class compiled_form : uint8_t { container = 3, bytes = 4 };

struct compiled_stage {
  shader_stage stage = shader_stage::none;
  compiled_form form = compiled_form::bytes;
  const uint8_t* data = nullptr;  // Bytes, in the scratch allocator.
  uint64_t size = 0;
  const cmpbe_chunk_QBS2* container = nullptr;  // The bytes read, in the scratch allocator.
};

enum class compile_flag : uint32_t {
  robust_buffer_access = 1 << 1,
  dispatch_base = 1 << 3,
};

// The compiler's entry, which a test may replace to count or stand in for compiles.
using compile_shaders_function = decltype(&cmpbe_v2_compile_multiple_shaders);

struct pipeline_compile_request {
  uint32_t flags = 0;  // compile_flag bits.
  compile_shaders_function compile = cmpbe_v2_compile_multiple_shaders;
  // Whether a blob of the cache may serve; without, the stages are compiled and the blob stored all the same.
  bool look_up = true;
};

using stage_sources = std::array<const stage_source*, kShaderStageCount>;
using compiled_stages = std::array<compiled_stage, kShaderStageCount>;  // Stage none where absent.

// Fills the slot of every present stage with its binary, from the cache when it holds a sound blob under the
// pipeline's key, else from the compiler, and then stores the blob. Everything comes from `scratch`. OutOfMemory, or
// the compiler's failure (BadInput) with nothing stored. `served`, when given, tells whether the cache served.
Result pipeline_compile(const pipeline_compile_request& request, const stage_sources& sources, compiled_stages& out,
                        const pipeline_compile_state& state, pipeline_cache::pipeline_cache_ops* cache,
                        scratch_allocator& scratch, bool* served = nullptr);

// The compiler's kind of each shader stage.
inline constexpr cmpbe_shader_kind kCompilerKinds[kShaderStageCount] = {
    CMPBE_SHADER_VERTEX,   CMPBE_SHADER_TESS_CONTROL, CMPBE_SHADER_TESS_EVALUATION,
    CMPBE_SHADER_GEOMETRY, CMPBE_SHADER_FRAGMENT,     CMPBE_SHADER_COMPUTE,
};

inline void* compiler_alloc(uint32_t size) { return std::malloc(size); }

// Compiles GLSL ES source of the driver's own shaders as a stage of `stage`: with the conventions of SPIR-V for its
// resources, for the one GPU. The caller frees the results with cmpbe_v2_free_compilation_result. Also the build's
// table of prebuilt programs is made so.
inline cmpbe_result internal_glsl_compile(std::string_view source, shader_stage stage, cmpbe_compile_result*& results) {
  cmpbe_options options;
  cmpbe_v2_init_options(&options, 0, nullptr);
  cmpbe_v2_set_option_value(&options, CompilerOption::EsslOnSpirv, 1);
  cmpbe_v2_set_option_value(&options, CompilerOption::GfxHal, 1);
  const cmpbe_compiler_desc compiler{.alloc = compiler_alloc, .free = std::free};
  const cmpbe_shader_desc shader{.options = &options};
  const cmpbe_variant_request plain{};
  return cmpbe_v2_compile_single_shader(
      &compiler, source.data(), uint32_t(std::min<uint64_t>(source.size(), UINT32_MAX)), &shader,
      kCompilerKinds[static_cast<unsigned>(stage)], CMPBE_STAGES_ALL, 1, &plain, &results);
}

// Compiles one stage of the driver's own from GLSL ES source (its length in bytes), for internal programs. The binary
// comes from `scratch`. OutOfMemory, or the compiler's failure (BadInput).
Result pipeline_compile_stage(std::string_view source, shader_stage stage, compiled_stage& out,
                              scratch_allocator& scratch);

// The key of the pipeline in its cache.
content_key pipeline_compile_key(const pipeline_compile_request& request, const stage_sources& sources,
                                 const pipeline_compile_state& state);

// The stages of a blob when it is sound and holds exactly the present stages of `sources`; the bytes are parsed into
// the scratch allocator.
Result pipeline_blob_read(std::span<const uint8_t> blob, const stage_sources& sources, compiled_stages& out,
                          scratch_allocator& scratch);

// Reads a QBS2 binary into a tree in the scratch allocator; BadInput for any bytes that are not a sound container.
Result qbs2_parse(std::span<const uint8_t> bytes, const cmpbe_chunk_QBS2*& container, scratch_allocator& scratch);

}  // namespace quor::vulkan

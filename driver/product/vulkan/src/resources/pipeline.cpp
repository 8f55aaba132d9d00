/*
 * Creates and destroys compute and graphics pipelines. Both kinds start from new_pipeline, gather
 * their shader stages into a table indexed by stage, compile them or take them from the pipeline
 * cache, build a program from the result, and end in finish, which hands over a complete pipeline
 * or none. A graphics pipeline also captures its fixed state and builds its blend shaders and
 * vertex-input template before compiling, then joins blend to program and prepares the draw state.
 * Compiled results live in the pipeline's own scratch memory, so they last as long as the pipeline
 * does.
 */
#include "vulkan/src/resources/pipeline.h"

#include <bit>
#include <cstring>

#include "vulkan/src/commands/dispatch.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/shader_module.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

// SPIR-V 1.0: a fragment entry point "main", upper-left origin, from ESSL 310, whose body only returns.
constexpr uint32_t kEmptyFragmentShader[] = {
    0x07230203, 0x00010000, 0,          6,          0,              // Header, bound 6.
    0x00020011, 1,                                                  // OpCapability Shader
    0x0006000B, 1,          0x4C534C47, 0x6474732E, 0x3035342E, 0,  // OpExtInstImport %1 "GLSL.std.450"
    0x0003000E, 0,          1,                                      // OpMemoryModel Logical GLSL450
    0x0005000F, 4,          4,          0x6E69616D, 0,              // OpEntryPoint Fragment %4 "main"
    0x00030010, 4,          7,                                      // OpExecutionMode %4 OriginUpperLeft
    0x00030003, 1,          310,                                    // OpSource ESSL 310
    0x00040005, 4,          0x6E69616D, 0,                          // OpName %4 "main"
    0x00020013, 2,                                                  // OpTypeVoid %2
    0x00030021, 3,          2,                                      // OpTypeFunction %3 %2
    0x00050036, 2,          4,          0,          3,              // OpFunction %2 %4 None %3
    0x000200F8, 5,                                                  // OpLabel %5
    0x000100FD,                                                     // OpReturn
    0x00010038,                                                     // OpFunctionEnd
};
// The array is 45 words of 4 bytes. Its size serves as the module's code size and as the length
// that is hashed, so a word lost or added in an edit shows up here.
static_assert(sizeof(kEmptyFragmentShader) == 180);

constexpr VkPipelineCreateFlags kDispatchBase = VK_PIPELINE_CREATE_DISPATCH_BASE_BIT;

// Dispatch base comes as a parameter because it applies to compute alone: the graphics path passes
// false.
uint32_t compile_flags(const pipeline_creation& creation, bool dispatch_base) {
  uint32_t flags = 0;
  if (creation.robust_buffer_access) flags |= static_cast<uint32_t>(compile_flag::robust_buffer_access);
  if (dispatch_base) flags |= static_cast<uint32_t>(compile_flag::dispatch_base);
  return flags;
}

// Null stands for either failure, of the object or of its scratch memory, and both callers report
// it as host memory running out. The layout must be a valid handle, since it is dereferenced here.
pipeline* new_pipeline(const pipeline_creation& creation, VkPipelineBindPoint bind_point, VkPipelineLayout layout) {
  auto* object = create<pipeline>(creation.object_callbacks, creation.object_callbacks, creation.command_callbacks);
  if (!object) return nullptr;
  object->bind_point = bind_point;
  object->cache = creation.cache;
  // The layout first: a pipeline destroyed after a failure releases it.
  object->layout = from_handle<pipeline_layout>(layout);
  // The pipeline holds its own reference, so the application may destroy the layout handle while
  // the pipeline still reads its bindings.
  pipeline_layout_retain(*object->layout);
  if (failed(object->scratch.init(*creation.context, creation.object_callbacks, creation.object_callbacks, false))) {
    pipeline_destroy(object);
    return nullptr;
  }
  return object;
}

// Compiles into the pipeline's own memory.
VkResult compile_stages(const pipeline_creation& creation, pipeline& object, const stage_sources& sources,
                        const pipeline_compile_state& state, uint32_t flags, bool look_up, bool& served) {
  pipeline_compile_request request{flags, creation.compile, look_up};
  // Without a cache the store is null, and the compile has nowhere to look up or keep its stages.
  pipeline_cache::pipeline_cache_ops* store = creation.cache ? &creation.cache->store_interface() : nullptr;
  return result_to_vkresult(pipeline_compile(request, sources, object.stages, state, store, object.scratch, &served));
}

// Builds the pipeline's program from its compiled stages; what the build parses lives until it ends.
VkResult build_program(const pipeline_creation& creation, pipeline& object, const pipeline_compile_state& state) {
  // This allocator is temporary and separate from object.scratch: parse data goes into it and ends
  // with the function, while what the program keeps goes into the pipeline's memory.
  scratch_allocator scratch;
  scratch.init_host(creation.object_callbacks, creation.object_callbacks);
  program_build request{.device = creation.device, .stages = &object.stages, .compile_state = &state};
  return result_to_vkresult(
      program_build::run(request, scratch, object.scratch, creation.object_callbacks, object.program));
}

// Compiles the stages, or has the cache serve them, and builds the program. A cache's data comes from outside: a blob
// that reads soundly but builds no program is a miss, and its stages are compiled again into the same entry.
VkResult compile_and_build(const pipeline_creation& creation, pipeline& object, const stage_sources& sources,
                           const pipeline_compile_state& state, uint32_t flags) {
  // Set by the compile when the stages came from the cache; it decides below whether a failure is
  // worth a second attempt.
  bool served = false;
  VkResult result = compile_stages(creation, object, sources, state, flags, true, served);
  if (result == VK_SUCCESS) result = build_program(creation, object, state);
  // Three outcomes are final: a failure of freshly compiled stages, which would fail again, a
  // success, and host memory running out, which says nothing about the blob. What remains is a
  // failure with stages from the cache.
  if (!served || result == VK_SUCCESS || result == VK_ERROR_OUT_OF_HOST_MEMORY) return result;
  // The failed build may have left a partial program behind. It is released and reset so that the
  // second build starts from an empty one.
  pipeline_program_release(object.program);
  object.program = pipeline_program{};
  // The lookup is switched off here; with it on, the same blob would be served again.
  result = compile_stages(creation, object, sources, state, flags, false, served);
  return result == VK_SUCCESS ? build_program(creation, object, state) : result;
}

// The blend shaders return into the code of the record that draws bind, which exists only once the program is built.
Result connect_blend(pipeline& object) {
  // Needs a built program, because the addresses come from the fragment target entries of its
  // first variant. The descriptors are patched after the connection succeeded, from the same
  // entries.
  fragment_target_entry* targets = object.program.variants[0].fragment_target_entries();
  TRY(pipeline_blend_connect(object.blend, targets));
  patch_blend_descriptors(object.blend, targets);
  return Result::Ok;
}

// Every exit after new_pipeline succeeded goes through here. On failure the half-built object is
// destroyed and the caller's pointer becomes null, so nobody sees a partial pipeline.
VkResult finish(VkResult result, pipeline* object, pipeline*& created) {
  if (result != VK_SUCCESS) {
    pipeline_destroy(object);
    object = nullptr;
  }
  created = object;
  return result;
}

}  // namespace

// The result points at `state` rather than copying it, so `state` must outlive the blend build.
pipeline_blend_build_params graphics_blend_params(const captured_graphics_state& state,
                                                  const VkGraphicsPipelineCreateInfo& info,
                                                  const subpass_info& subpass) {
  pipeline_blend_build_params params;
  params.target_formats = subpass.target_formats;
  // Blend targets are the hardware pass's slots, whichever subpass writes each.
  params.colour_count = subpass.slot_count;
  params.extra_count = 0;
  params.dynamic_blend_constants = state.dynamic_mask & static_cast<uint8_t>(dynamic_state::blend_constants);
  // Without colour-blend state in the create info, the build gets a null state instead of captured
  // values that the application did not supply.
  params.state = info.pColorBlendState ? &state : nullptr;
  return params;
}

Result build_blend(pipeline_blend& blend, const captured_graphics_state& state,
                   const VkGraphicsPipelineCreateInfo& info, const subpass_info& subpass) {
  return pipeline_blend_build(blend, graphics_blend_params(state, info, subpass));
}

// A stage's number is the position of its Vulkan bit: VK_SHADER_STAGE_FRAGMENT_BIT is 0x10, so it
// gives 4. Zero, several bits at once, or a position past the last known stage give none, which
// callers must check before using the value as an index.
shader_stage shader_stage_of(VkShaderStageFlagBits stage) {
  if (!std::has_single_bit(static_cast<uint32_t>(stage))) return shader_stage::none;
  unsigned index = std::countr_zero(static_cast<uint32_t>(stage));
  return index < kShaderStageCount ? static_cast<shader_stage>(index) : shader_stage::none;
}

// The result borrows everything: the code and digest of the module, and the name and constants of
// the create info. Both must stay alive until the compile is done.
stage_source shader_stage_desc_init(const VkPipelineShaderStageCreateInfo& info) {
  const shader_module& module = *from_handle<shader_module>(info.module);
  stage_source source;
  source.stage = shader_stage_of(info.stage);
  source.code = module.code;
  source.code_size = module.code_size;
  source.entry_point = info.pName;
  // A specialization without map entries changes no constant, so it is treated as if none had been
  // given.
  source.specialization =
      info.pSpecializationInfo && info.pSpecializationInfo->mapEntryCount != 0 ? info.pSpecializationInfo : nullptr;
  source.reads_input_attachments = module.reads_input_attachments;
  source.digest = &module.digest;
  return source;
}

// Stands in for a missing fragment stage. Both statics are initialised once, even with several
// threads creating pipelines, and the digest comes first because the source keeps a pointer to it.
const stage_source& empty_fragment_stage() {
  // A module brings its digest along; this built-in code has none, so it is hashed here over the
  // same bytes that are compiled.
  static const cutils_sha1_digest digest = [] {
    cutils_sha1 sha1;
    cutils_sha1_init(sha1);
    cutils_sha1_update(sha1, kEmptyFragmentShader, sizeof(kEmptyFragmentShader));
    return cutils_sha1_final(sha1);
  }();
  static const stage_source source{shader_stage::fragment,
                                   stage_source_kind::spirv,
                                   kEmptyFragmentShader,
                                   sizeof(kEmptyFragmentShader),
                                   "main",
                                   nullptr,
                                   false,
                                   &digest};
  return source;
}

VkResult compute_pipeline_create(const pipeline_creation& creation, const VkComputePipelineCreateInfo& info,
                                 pipeline*& created) {
  created = nullptr;
  pipeline* object = new_pipeline(creation, VK_PIPELINE_BIND_POINT_COMPUTE, info.layout);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  stage_source source = shader_stage_desc_init(info.stage);
  stage_sources sources{};
  // A stage that is not recognised leaves the table empty instead of indexing past its end.
  if (source.stage != shader_stage::none) sources[static_cast<unsigned>(source.stage)] = &source;
  pipeline_compile_state state;
  state.layout = &object->layout->bindings;
  state.primitive_class = kComputePrimitiveClass;
  const VkResult result =
      compile_and_build(creation, *object, sources, state, compile_flags(creation, info.flags & kDispatchBase));
  // The program may be absent after a failure, hence the null check below before its compute entry
  // is asked for.
  const program_record* program = object->program.first;
  // The jobs are prepared from the finished program and the device's job state. A pipeline created
  // without a device skips this and still succeeds.
  if (result == VK_SUCCESS && program && program->entry(program_kind::kCompute) && creation.device &&
      creation.device->job_state)
    compute_pipeline_jobs_init(object->dispatch, *program, *creation.device->job_state);
  return finish(result, object, created);
}

VkResult graphics_pipeline_create(const pipeline_creation& creation, const VkGraphicsPipelineCreateInfo& info,
                                  const pipeline_subpass& subpass, pipeline*& created) {
  created = nullptr;
  pipeline* object = new_pipeline(creation, VK_PIPELINE_BIND_POINT_GRAPHICS, info.layout);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // Captured before anything else because the blend build, the compile state and the draw state
  // all read this copy.
  object->graphics = capture_graphics_state(info, subpass.info);
  // The blend member must be initialised before it is built, and from here on each failure leaves
  // through finish.
  pipeline_blend_init(object->blend, *creation.context);
  if (Result result = build_blend(object->blend, object->graphics, info, subpass.info); failed(result))
    return finish(result_to_vkresult(result), object, created);
  // The system values that the vertex shader reads through attributes are known once its program is linked.
  if (Result result =
          vertex_input_template_build(object->vertex_input, object->graphics.vertex_input, nullptr, object->scratch);
      failed(result))
    return finish(result_to_vkresult(result), object, created);

  // The table holds pointers, so the descriptions need storage of their own that stays put until
  // the compile returns. A fixed array indexed by stage gives that; were a stage listed twice, the
  // later one would replace the earlier.
  std::array<stage_source, kShaderStageCount> sources{};
  stage_sources present{};
  for (uint32_t i = 0; i < info.stageCount; ++i) {
    stage_source source = shader_stage_desc_init(info.pStages[i]);
    // Compute has no place in a graphics pipeline, and an unrecognised stage has no index, so both
    // are passed over.
    if (source.stage == shader_stage::none || source.stage == shader_stage::compute) continue;
    unsigned index = static_cast<unsigned>(source.stage);
    sources[index] = source;
    present[index] = &sources[index];
  }
  unsigned fragment = static_cast<unsigned>(shader_stage::fragment);
  // The compile then always has a fragment stage to work with. The built-in one writes no colour,
  // so colour writes are turned off in the captured state, and attachments keep their contents
  // instead of receiving undefined values.
  if (!present[fragment]) {
    present[fragment] = &empty_fragment_stage();
    disable_colour_writes(object->graphics, subpass.info);
  }

  // Apart from a few plain values, this holds pointers into the subpass and the pipeline's layout,
  // which outlive both the compile and a possible second attempt.
  pipeline_compile_state state;
  state.subpass = &subpass.compile;
  state.input_attachments = subpass.input_attachments.data();
  state.layout = &object->layout->bindings;
  state.primitive_class = object->graphics.topology;
  state.view_mask = subpass.info.view_mask;
  state.graphics_bytes[kSampleCountByte] = static_cast<uint8_t>(object->graphics.sample_count);
  state.graphics_bytes[kWindingByte] = object->graphics.domain_origin_lower_left;
  state.sample_shading = object->graphics.sample_shading;
  VkResult result = compile_and_build(creation, *object, present, state, compile_flags(creation, false));
  // The blend shaders can be connected now that the program exists, and this must come before the
  // draw state, which is built from the connected blend.
  if (result == VK_SUCCESS) result = result_to_vkresult(connect_blend(*object));
  if (result == VK_SUCCESS)
    result =
        result_to_vkresult(init_draw_state(object->draw, *object->program.first, object->graphics, object->blend,
                                           object->vertex_input, &object->layout->bindings, subpass.info,
                                           object->scratch, creation.device ? creation.device->job_state : nullptr));
  return finish(result, object, created);
}

// Accepts null, and also pipelines that creation left half built.
void pipeline_destroy(pipeline* object) {
  if (!object) return;
  // The callbacks are copied out first because they are stored inside the object that is about to
  // be destroyed, and are still needed to free its memory.
  allocation_callbacks callbacks = object->object_callbacks;
  destroy(callbacks, object);
}

}  // namespace quor::vulkan

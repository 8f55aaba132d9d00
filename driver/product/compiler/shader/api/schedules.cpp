// Which passes run, in what order, and from which optimisation level on.

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "compiler/shader/api/backend.h"
#include "compiler/shader/api/blend/generator.h"
#include "compiler/shader/passes/passes.h"
#include "compiler/shader/spirv/lir_passes.h"
#include "compiler/shader/to_llvm/lir2llvm.h"
#include "gpu/descriptors/shader_flags.h"

namespace quor {

using namespace lir;

namespace {

// Names for the second entry of a pass, which says whether its function is run for each function
// of the module in turn or once for the module as a whole.
constexpr bool kOnEachFunction = true;
constexpr bool kOnTheModule = false;

// The value for the optional fourth entry of a pass, the shader variant that it makes. The three
// passes that have one stand only in `kEsslSecond`; neither SPIR-V schedule makes a variant.
constexpr uint32_t makes(gpu::ShaderVariant variant) { return static_cast<uint32_t>(variant); }

// An entry here only describes a pass. Whether it runs, how often and after what is decided by the
// runs further down, where one pass may stand several times, as `kSimplifyNodes` does.
constexpr cmpbep_pass kAlloca2const{"alloca2const", kOnEachFunction, alloca2const};
constexpr cmpbep_pass kSamplerSrgbWorkaround{"cmpbep_sampler_srgb_workaround", kOnEachFunction,
                                             cmpbep_sampler_srgb_workaround};
constexpr cmpbep_pass kConditionalSelect{"conditional_select", kOnEachFunction, conditional_select};
constexpr cmpbep_pass kConstantFoldBlocks{"constant_fold_blocks", kOnEachFunction, constant_fold_blocks};
constexpr cmpbep_pass kCseNodes{"cse_nodes", kOnEachFunction, cse_nodes};
constexpr cmpbep_pass kGeometryStaticVertexCount{"geometry_static_vertex_count", kOnTheModule,
                                                 geometry_static_vertex_count};
constexpr cmpbep_pass kGlesAddrAlloc{"gles_addr_alloc", kOnTheModule, gles_addr_alloc};
constexpr cmpbep_pass kInlineFunctions{"inline_functions", kOnTheModule, inline_functions};
constexpr cmpbep_pass kLegalizeCfg{"legalize_cfg", kOnEachFunction, legalize_cfg};
constexpr cmpbep_pass kLir2llvm{"lir2llvm", kOnTheModule, lir2llvm_run};
constexpr cmpbep_pass kLoopUnroll{"loop_unroll", kOnEachFunction, loop_unroll};
constexpr cmpbep_pass kMem2reg{"mem2reg", kOnEachFunction, mem2reg};
constexpr cmpbep_pass kMotionBlurOpt{"motion_blur_opt", kOnEachFunction, motion_blur_opt};
constexpr cmpbep_pass kNoIndexBufferVariant{"no_index_buffer_variant", kOnEachFunction, no_index_buffer_variant,
                                            makes(gpu::ShaderVariant::NoIndexBuffer)};
constexpr cmpbep_pass kNormalizeBeforeLlvm{"normalize_before_llvm", kOnEachFunction, normalize_before_llvm};
constexpr cmpbep_pass kOptimizeBasicBlockJoins{"optimize_basic_block_joins", kOnEachFunction,
                                               optimize_basic_block_joins};
constexpr cmpbep_pass kOptimizeBasicBlockSequences{"optimize_basic_block_sequences", kOnEachFunction,
                                                   optimize_basic_block_sequences};
constexpr cmpbep_pass kOptimizePrecision{"optimize_precision", kOnEachFunction, optimize_precision};
constexpr cmpbep_pass kRemoveDeadCode{"remove_dead_code", kOnEachFunction, remove_dead_code};
constexpr cmpbep_pass kRemoveUndefs{"remove_undefs", kOnEachFunction, remove_undefs};
constexpr cmpbep_pass kRewriteSamplerTransformVariant{"rewrite_sampler_transform_variant", kOnEachFunction,
                                                      rewrite_sampler_transform_variant,
                                                      makes(gpu::ShaderVariant::NoSamplerTransform)};
constexpr cmpbep_pass kFastExternalSamplerTransformVariant{"fast_external_sampler_transform_variant", kOnEachFunction,
                                                           fast_external_sampler_transform_variant,
                                                           makes(gpu::ShaderVariant::FastExternalSamplerTransform)};
constexpr cmpbep_pass kRewriteTexOps{"rewrite_tex_ops", kOnEachFunction, rewrite_tex_ops};
constexpr cmpbep_pass kSimplifyNodes{"simplify_nodes", kOnEachFunction, simplify_nodes};
constexpr cmpbep_pass kSpirvAddrAlloc{"spirv_addr_alloc", kOnTheModule, spirv_addr_alloc};
constexpr cmpbep_pass kSplitBlocks{"split_blocks", kOnEachFunction, split_blocks};
constexpr cmpbep_pass kSplitVectorCombine{"split_vector_combine", kOnEachFunction, split_vector_combine};
constexpr cmpbep_pass kTls2alloca{"tls2alloca", kOnEachFunction, tls2alloca};
constexpr cmpbep_pass kTransformForMultiview{"transform_for_multiview", kOnEachFunction, transform_for_multiview};
constexpr cmpbep_pass kVaryingPrecision{"varying_precision", kOnEachFunction, varying_precision};
constexpr cmpbep_pass kYuvConversion{"yuv_conversion", kOnEachFunction, yuv_conversion};

// Binds the blend generator of the API layer to the pass, which takes it as a second argument, and
// so gives it the one-parameter form that the table needs.
bool spirv_inline_blend_shader(cmpbep_pass_context& pass) {
  return cmpbep_spirv_inline_blend_shader(pass, cmpbe_blend_build_function);
}
constexpr cmpbep_pass kSpirvInlineBlendShader{"spirv_inline_blend_shader", kOnTheModule, spirv_inline_blend_shader};

// The conditions see the context of the shader being compiled, so one constant schedule serves all
// stages and targets. A step without a condition depends on the optimisation level alone.
bool cmpbep_cond_is_fragment(const Context& context) { return context.kind() == ShaderKind::Fragment; }
bool cmpbep_cond_is_geometry(const Context& context) { return context.kind() == ShaderKind::Geometry; }
bool cmpbep_cond_is_tess_control(const Context& context) { return context.kind() == ShaderKind::TessControl; }
bool cmpbep_cond_addresses_not_preset(const Context& context) { return !context.target.fixed_function; }
bool cmpbep_cond_family_vestrel(const Context& context) { return context.has_feature(gpu::Feature::Family_vestrel); }
bool cmpbep_cond_multiview_vertex(const Context& context) { return cmpbep_context_is_multiview_vertex(context); }
bool cmpbep_cond_has_descriptor_records(const Context& context) {
  return cmpbep_module_has_descriptor_records(context);
}

// mem2reg would take long over so many.
bool cmpbep_cond_many_small_blocks(const Context& context) {
  // The comparison is strict: 5120 links in a function are not yet many, 5121 are.
  constexpr int kMany = 5120;
  // A block with one way in and one way out. An entry block without predecessors and a block that
  // returns are not counted, nor is a block where paths part or meet.
  const auto is_link_of_chain = [](const Block* block) {
    return block->predecessors().has_size(1) && block->successors().has_size(1);
  };
  // Counted for each function by itself, not summed: two functions with 3000 links each do not
  // meet the condition.
  return std::ranges::any_of(context.module->functions, [&](const Function* function) {
    return std::ranges::count_if(function->blocks, is_link_of_chain) > kMany;
  });
}

using Run = std::span<const cmpbep_pass_step>;

// Ends the recursion below: with one run left, overload resolution prefers this plain function to
// the template.
constexpr cmpbep_pass_step step_at(size_t index, Run run) { return run[index]; }

// Finds a step by its index in the joined sequence. With runs of 4, 1 and 3 steps, index 5 passes
// the first run as 1 and the second as 0, and so gives the first step of the third.
template <typename... Runs>
constexpr cmpbep_pass_step step_at(size_t index, Run first, Runs... rest) {
  return index < first.size() ? first[index] : step_at(index - first.size(), rest...);
}

// The steps of the runs one after the other.
template <size_t... Sizes>
constexpr auto join(const std::array<cmpbep_pass_step, Sizes>&... runs) {
  // Expands to one `step_at` call for each index from 0 to the total less one. The total comes
  // from the array types, so a step added to a run needs no count changed elsewhere. At least one
  // run must be given, as the sum of an empty pack does not compile.
  return [&]<size_t... Index>(std::index_sequence<Index...>) {
    return std::array<cmpbep_pass_step, (Sizes + ...)>{step_at(Index, runs...)...};
  }
  (std::make_index_sequence<(Sizes + ...)>());
}

// Takes the size from the braced list and gives a `std::array`, since a built-in array cannot be
// returned by value. In a run of one step the outer braces are the list and the inner ones the
// step.
template <size_t Size>
constexpr auto run(const cmpbep_pass_step (&steps)[Size]) {
  return std::to_array(steps);
}

// The runs that both front ends share.
constexpr auto kSetUp = run({{kLegalizeCfg, 0}, {kSplitBlocks, 0}, {kInlineFunctions, 0}, {kTls2alloca, 0}});
// The number in a step is the lowest optimisation level at which it runs, so 0 means at every
// level; the condition after it must hold as well.
constexpr auto kPromoteVariables =
    run({{kMem2reg, 0}, {kTransformForMultiview, 0, cmpbep_cond_multiview_vertex}, {kSimplifyNodes, 0}});
constexpr auto kSplitVectors = run({{kSplitVectorCombine, 0}, {kAlloca2const, 0}});
// Level 0 runs only `kOptimizeBasicBlockJoins`, level 1 adds the steps marked 1, and level 2 runs
// all six. Unrolling comes first so that the folding after it sees conditions that became constant
// in the unrolled copies.
constexpr auto kLoopsAndBlocks = run({
    {kLoopUnroll, 2},
    {kConstantFoldBlocks, 2},
    {kOptimizeBasicBlockSequences, 1},
    {kOptimizeBasicBlockJoins, 0},
    {kCseNodes, 1},
    {kSimplifyNodes, 1},
});
// A second promotion, for variables that only the splitting, unrolling and folding before it made
// promotable. At level 0 nothing is left of this run but `kVaryingPrecision`, for fragment
// shaders.
constexpr auto kFinishValues =
    run({{kMem2reg, 1}, {kSimplifyNodes, 1}, {kVaryingPrecision, 0, cmpbep_cond_is_fragment}, {kRemoveUndefs, 1}});
// A run of its own because its place differs: before `kFinishValues` for ESSL, after it for
// SPIR-V.
constexpr auto kGeometryCounts = run({{kGeometryStaticVertexCount, 0, cmpbep_cond_is_geometry}});
constexpr auto kToLlvm = run({{kSimplifyNodes, 0}, {kNormalizeBeforeLlvm, 0}});

// At level 2 `kConstantFoldBlocks` runs twice, here and again after unrolling; at level 1 only
// here.
constexpr auto kEsslFirst =
    join(kSetUp, kPromoteVariables, run({{kRewriteTexOps, 2}}), kSplitVectors, run({{kConstantFoldBlocks, 1}}),
         kLoopsAndBlocks, run({{kMotionBlurOpt, 2, cmpbep_cond_is_fragment}}), kGeometryCounts,
         run({{kSimplifyNodes, 1}}), kFinishValues, run({{kSamplerSrgbWorkaround, 0, cmpbep_cond_family_vestrel}}));

// `kLir2llvm` must stay last, since the other passes work on the LIR that it translates. Addresses
// are assigned just before it, unless the target is fixed-function.
constexpr auto kEsslSecond =
    join(run({
             {kFastExternalSamplerTransformVariant, 2, cmpbep_cond_is_fragment},
             {kNoIndexBufferVariant, 0, cmpbep_cond_is_tess_control},
             {kConditionalSelect, 0},
             {kOptimizePrecision, 0},
             {kRewriteSamplerTransformVariant, 2, cmpbep_cond_is_fragment},
             {kRemoveDeadCode, 0},
         }),
         kToLlvm, run({{kGlesAddrAlloc, 0, cmpbep_cond_addresses_not_preset}, {kLir2llvm, 0}}));

// Long chains of blocks are merged ahead of `kPromoteVariables`, even at level 0, to spare mem2reg
// the time. Constant folding also starts at level 0 here, not at 1 as for ESSL.
constexpr auto kSpirvFirst =
    join(kSetUp, run({{kOptimizeBasicBlockSequences, 0, cmpbep_cond_many_small_blocks}}), kPromoteVariables,
         run({{kYuvConversion, 0, cmpbep_cond_has_descriptor_records}}), kSplitVectors, run({{kConstantFoldBlocks, 0}}),
         kLoopsAndBlocks, kFinishValues, kGeometryCounts);

// Inlining runs again because functions that the blend step brings in come too late for the
// inlining in `kSetUp`. Addresses are assigned before `kToLlvm`, without a condition, where ESSL
// does so after it.
constexpr auto kSpirvSecond = join(run({
                                       {kSpirvInlineBlendShader, 0, cmpbep_cond_is_fragment},
                                       {kInlineFunctions, 0},
                                       {kConditionalSelect, 0},
                                       {kOptimizePrecision, 1},
                                       {kRemoveDeadCode, 0},
                                       {kSpirvAddrAlloc, 0},
                                   }),
                                   kToLlvm, run({{kLir2llvm, 0}}));

}  // namespace

// The first half for ESSL; `cmpbep_get_llvm_schedule` gives the second, which relies on the
// inlining and promotion done here and does not repeat them.
cmpbep_schedule cmpbep_get_ir_schedule() { return kEsslFirst; }
cmpbep_schedule cmpbep_get_llvm_schedule() { return kEsslSecond; }
// The arrays are constants at namespace scope, so a schedule that merely refers to their steps
// does not outlive them.
cmpbep_schedule cmpbep_get_spirv_ir_schedule() { return kSpirvFirst; }
cmpbep_schedule cmpbep_get_spirv_llvm_schedule() { return kSpirvSecond; }

}  // namespace quor

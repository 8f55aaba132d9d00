// The passes over LIR. Each is described at the top of its source file.
#pragma once

#include "compiler/shader/lir/function.h"
#include "compiler/shader/lir/pass.h"

namespace quor {

// Whether the function that a per-function pass is given has at most one block, and so no control flow to change.
inline bool cmpbep_pass_function_is_single_block(const cmpbep_pass_context& pass) {
  return pass.function->blocks.size() <= 1;
}

// ---- control_flow/
bool legalize_cfg(cmpbep_pass_context& pass);
bool split_blocks(cmpbep_pass_context& pass);
bool inline_functions(cmpbep_pass_context& pass);  // On the module.
bool constant_fold_blocks(cmpbep_pass_context& pass);
bool loop_unroll(cmpbep_pass_context& pass);
// The nodes that unrolling may add to a function, all its loops together. The unrolling of ordinary shaders adds far
// fewer, under a thousand; a function of thousands of loops that each may unroll meets it, and keeps the rest of its
// loops rather than grow towards the largest function that the compiler takes, which the later passes would then pay
// for.
inline constexpr uint64_t kMaxUnrolledNodes = uint64_t{1} << 16;
bool optimize_basic_block_sequences(cmpbep_pass_context& pass);
bool optimize_basic_block_joins(cmpbep_pass_context& pass);
bool conditional_select(cmpbep_pass_context& pass);

// ---- memory/
bool tls2alloca(cmpbep_pass_context& pass);
bool mem2reg(cmpbep_pass_context& pass);
bool alloca2const(cmpbep_pass_context& pass);

// ---- values/
bool simplify_nodes(cmpbep_pass_context& pass);
bool cse_nodes(cmpbep_pass_context& pass);
bool remove_dead_code(cmpbep_pass_context& pass);
bool remove_undefs(cmpbep_pass_context& pass);
bool split_vector_combine(cmpbep_pass_context& pass);
bool optimize_precision(cmpbep_pass_context& pass);
bool varying_precision(cmpbep_pass_context& pass);
bool normalize_before_llvm(cmpbep_pass_context& pass);

// ---- stages/
bool transform_for_multiview(cmpbep_pass_context& pass);
bool geometry_static_vertex_count(cmpbep_pass_context& pass);  // On the module.
bool no_index_buffer_variant(cmpbep_pass_context& pass);
bool motion_blur_opt(cmpbep_pass_context& pass);

// ---- resources/
bool rewrite_tex_ops(cmpbep_pass_context& pass);
bool cmpbep_sampler_srgb_workaround(cmpbep_pass_context& pass);
bool rewrite_sampler_transform_variant(cmpbep_pass_context& pass);
bool fast_external_sampler_transform_variant(cmpbep_pass_context& pass);
bool gles_addr_alloc(cmpbep_pass_context& pass);   // On the module.
bool spirv_addr_alloc(cmpbep_pass_context& pass);  // On the module.

}  // namespace quor

// The passes over texture operations and the colour transforms of external samplers.

#include <algorithm>
#include <unordered_set>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

enum TextureOperand { kTexture, kSampler, kCoordinate, kLod, kOffset, kReference };

// Whether the value is the same for all fragments. `uniform` remembers the nodes that are known to be.
bool is_uniform(const Node* node, std::unordered_set<const Node*>& uniform) {
  if (uniform.contains(node)) return true;
  if (node->pinned || node->is_phi()) return false;
  if (node->operands.empty() && !node->is_constant() && info(node->op).payload != PayloadKind::Symbol) return false;
  if (cmpbep_opcode_accesses_memory(node->op) && node->op != CMPBE_OP_UNIFORM_LOAD) return false;
  if (!std::ranges::all_of(node->operands, [&](const Node* operand) { return is_uniform(operand, uniform); }))
    return false;
  uniform.insert(node);
  return true;
}

// Marks every texture that the handle may stand for.
void mark_filtered(const Node* handle, std::unordered_set<const Node*>& seen) {
  if (!seen.insert(handle).second) return;
  if (handle->op == CMPBE_OP_SYMBOL_REF) {
    handle->payload.symbol->metadata.set(key::kNonTexelFetchUse);
  } else if (handle->op == CMPBE_OP_STORE) {
    mark_filtered(handle->operand(1), seen);
  } else if (handle->is_phi()) {
    for (const Node* operand : handle->operands) mark_filtered(operand, seen);
  } else if (!handle->operands.empty()) {
    mark_filtered(handle->operand(0), seen);
  }
  if (handle->type.is_pointer() && handle->type.space == Space::Private) {
    for (const Node* user : handle->users) mark_filtered(user, seen);
  }
}

}  // namespace

// A lookup whose coordinate does not change from pixel to pixel is at level 0, and needs no neighbours.
bool rewrite_tex_ops(cmpbep_pass_context& pass) {
  std::unordered_set<const Node*> uniform;
  for (Node* node : cmpbep_function_node_array(pass.function)) {
    if (node->op != CMPBE_OP_TEX_SAMPLE || !cmpbep_const_is_zero(node->operand(kLod))) continue;
    if (pass.context.kind() == ShaderKind::Fragment && !is_uniform(node->operand(kCoordinate), uniform)) continue;
    const Builder b = Builder::before(node);
    cmpbep_node_set_operand(node, kLod, b.zero(kF32));
    cmpbep_node_set_operand(node, kOffset, b.resize(node->operand(kOffset), Size::B16, true));
    node->op = CMPBE_OP_TEX_SAMPLE_EXPLICIT;
    node->pinned = node->payload.texture.needs_quad = false;
  }
  return true;
}

// Texel fetches must decode sRGB whatever the sampler says, so the driver needs to know which textures have only those.
bool cmpbep_sampler_srgb_workaround(cmpbep_pass_context& pass) {
  std::unordered_set<const Node*> seen;
  for (const Node* node : cmpbep_function_node_array(pass.function)) {
    if (cmpbep_opcode_is_texture(node->op) && node->op != CMPBE_OP_TEX_FETCH)
      mark_filtered(node->operand(kTexture), seen);
  }
  return true;
}

// The variant for external textures that hold RGB already.
bool rewrite_sampler_transform_variant(cmpbep_pass_context& pass) {
  for (Node* node : cmpbep_function_node_array(pass.function)) {
    if (node->op != CMPBE_OP_COLOR_TRANSFORM) continue;
    cmpbep_node_replace(node, node->operand(0));
    pass.changed = true;
  }
  return true;
}

}  // namespace quor

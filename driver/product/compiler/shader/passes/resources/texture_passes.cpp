// The passes over texture operations and the colour transforms of external samplers.

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/passes/memory/memory_order.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

enum TextureOperand { kTexture, kSampler, kCoordinate, kLod, kOffset, kReference };

// Whether the node is known to be the same for all fragments, or known not to be, without looking at its operands.
std::optional<bool> uniform_by_itself(const Node* node, cmpbep_stamp uniform) {
  if (cmpbep_stamp_carries(node, uniform)) return true;
  if (node->pinned || node->is_phi()) return false;
  if (node->operands.empty() && !node->is_constant() && info(node->op).payload != PayloadKind::Symbol) return false;
  if (cmpbep_opcode_accesses_memory(node->op) && node->op != CMPBE_OP_UNIFORM_LOAD) return false;
  return std::nullopt;
}

// Whether the value is the same for all fragments: a node is when all its operands are. The nodes that are known to be
// carry the `uniform` stamp. The operands are walked without recursion, as a coordinate may be the end of a chain of
// operations as long as the shader.
bool is_uniform(Node* value, cmpbep_stamp uniform) {
  if (const std::optional<bool> known = uniform_by_itself(value, uniform)) return *known;
  // The nodes whose operands are being walked, each with the next operand to look at.
  std::vector<std::pair<Node*, size_t>> walk{{value, 0}};
  while (!walk.empty()) {
    auto& [node, next] = walk.back();
    if (next == node->operands.size()) {
      cmpbep_stamp_mark(node, uniform);
      walk.pop_back();
      continue;
    }
    Node* operand = node->operands[next++];
    const std::optional<bool> known = uniform_by_itself(operand, uniform);
    if (!known) {
      walk.emplace_back(operand, 0);
    } else if (!*known) {
      return false;
    }
  }
  return true;
}

// Marks every texture that the handle may stand for.
void mark_filtered(const Node* handle, std::unordered_set<const Node*>& seen) {
  if (!seen.insert(handle).second) return;
  if (handle->op == CMPBE_OP_SYMBOL_REF) {
    cmpbep_metadata_set_bool(handle->payload.symbol->metadata, key::kNonTexelFetchUse);
  } else if (handle->op == CMPBE_OP_STORE) {
    mark_filtered(cmpbep_node_get_operand(handle, 1), seen);
  } else if (handle->is_phi()) {
    for (const Node* operand : handle->operands) mark_filtered(operand, seen);
  } else if (!handle->operands.empty()) {
    mark_filtered(cmpbep_node_get_operand(handle, 0), seen);
  }
  if (handle->type.is_pointer() && handle->type.space == Space::Private) {
    for (const Node* user : handle->users()) mark_filtered(user, seen);
  }
}

// The one alpha test, colour output and colour transform of a shader that writes a transformed sample straight out.
struct PassThrough {
  Node* alpha_test = nullptr;
  Node* output = nullptr;
  Node* transform = nullptr;
};

constexpr BoolKey kUsesOfTheFixedTests[] = {key::kDepthWrite, key::kDepthRead, key::kStencilWrite, key::kStencilRead,
                                            key::kCoverageModified};

// Where the one node of its kind goes, or null for a node of another kind.
Node** slot_in(PassThrough& found, const Node* node) {
  switch (node->op) {
    case CMPBE_OP_ATEST: return &found.alpha_test;
    case CMPBE_OP_BLEND:
    case CMPBE_OP_BLEND_UNSIGNED: return &found.output;
    case CMPBE_OP_COLOR_TRANSFORM: return &found.transform;
    default: return nullptr;
  }
}

// Nothing when the function writes memory that others see, discards, or has more than one of the three.
std::optional<PassThrough> find_pass_through(Function* function) {
  if (!cmpbep_function_holds(function, CMPBE_OP_COLOR_TRANSFORM)) return std::nullopt;
  PassThrough found;
  for (Node* node : cmpbep_function_node_array(function)) {
    if (cmpbep_access_is_visible_write(node) || node->op == CMPBE_OP_DISCARD || node->op == CMPBE_OP_DISCARD_UNMARKED)
      return std::nullopt;
    Node** slot = slot_in(found, node);
    if (!slot) continue;
    if (*slot) return std::nullopt;
    *slot = node;
  }
  if (!found.alpha_test || !found.output || !found.transform) return std::nullopt;
  return found;
}

// The colour goes out as the transform gives it, or widened or narrowed once, and the alpha test reads its alpha or
// nothing.
bool writes_transform_straight_out(const PassThrough& shader) {
  constexpr unsigned kMostUses = 2;
  constexpr unsigned kColourLanes = 4;
  constexpr unsigned kAlphaLane = 3;
  const Node* transform = shader.transform;
  if (transform->type != cmpbep_type_with_lanes(kF16, kColourLanes) || transform->operands.size() != 1 ||
      transform->users().size() > kMostUses)
    return false;
  const Node* colour = transform;
  if (transform->users().size() == 1) {
    colour = transform->users().front();
    if (colour->op != CMPBE_OP_FWIDEN && colour->op != CMPBE_OP_FNARROW) return false;
  }
  if (cmpbep_node_get_operand(shader.output, 0) != colour) return false;
  const Node* alpha = cmpbep_node_get_operand(shader.alpha_test, 0);
  if (alpha->is_constant()) return cmpbep_const_is_zero(alpha) && colour->users().size() == 1;
  return alpha->op == CMPBE_OP_SWIZZLE && cmpbep_node_get_operand(alpha, 0) == colour &&
         alpha->payload.lanes[0] == kAlphaLane && colour->users().size() == kMostUses;
}

}  // namespace

// A lookup whose coordinate does not change from pixel to pixel is at level 0, and needs no neighbours.
bool rewrite_tex_ops(cmpbep_pass_context& pass) {
  if (!cmpbep_function_holds(pass.function, CMPBE_OP_TEX_SAMPLE)) return true;
  const ScopedStamp uniform(pass.function->node_stamps);
  for (Node* node : cmpbep_function_node_array(pass.function)) {
    if (node->op != CMPBE_OP_TEX_SAMPLE || !cmpbep_const_is_zero(cmpbep_node_get_operand(node, kLod))) continue;
    if (pass.context.kind() == ShaderKind::Fragment && !is_uniform(cmpbep_node_get_operand(node, kCoordinate), uniform))
      continue;
    const Builder b = Builder::before(node);
    cmpbep_node_replace_operand(node, kLod, cmpbep_const_zero(b, kF32));
    cmpbep_node_replace_operand(node, kOffset, b.resize(cmpbep_node_get_operand(node, kOffset), Size::B16, true));
    cmpbep_node_set_opcode(node, CMPBE_OP_TEX_SAMPLE_EXPLICIT);
    Payload payload = node->payload;
    payload.texture.needs_quad = false;
    cmpbep_node_set_payload(node, payload);
    cmpbep_node_unpin(node);
  }
  return true;
}

// Texel fetches must decode sRGB whatever the sampler says, so the driver needs to know which textures have only those.
bool cmpbep_sampler_srgb_workaround(cmpbep_pass_context& pass) {
  const auto filters = [](Opcode op) { return cmpbep_opcode_is_texture(op) && op != CMPBE_OP_TEX_FETCH; };
  if (!cmpbep_function_holds_any(pass.function, filters)) return true;
  std::unordered_set<const Node*> seen;
  for (const Node* node : cmpbep_function_node_array(pass.function)) {
    if (filters(node->op)) mark_filtered(cmpbep_node_get_operand(node, kTexture), seen);
  }
  return true;
}

// The variant for external textures that hold RGB already.
bool rewrite_sampler_transform_variant(cmpbep_pass_context& pass) {
  if (!cmpbep_function_holds(pass.function, CMPBE_OP_COLOR_TRANSFORM)) return true;
  for (Node* node : cmpbep_function_node_array(pass.function)) {
    if (node->op != CMPBE_OP_COLOR_TRANSFORM) continue;
    cmpbep_node_replace(node, cmpbep_node_get_operand(node, 0));
    pass.changed = true;
  }
  return true;
}

// The variant for a shader that only writes what it samples from an external texture out: the colour transform reads
// its coefficients from the fast-access uniforms, where the driver puts those of the first external sampler.
//
//   color_transform %sample                 =>   color_transform %sample, symbol_offset @gl_quor_ColorSpaceCoeff
bool fast_external_sampler_transform_variant(cmpbep_pass_context& pass) {
  pass.changed = false;
  const cmpbep_metadata& metadata = pass.context.metadata();
  if (std::ranges::any_of(kUsesOfTheFixedTests, [&](BoolKey key) { return cmpbep_metadata_get_bool(metadata, key); }))
    return true;
  const std::optional<PassThrough> shader = find_pass_through(pass.function);
  if (!shader || !writes_transform_straight_out(*shader)) return true;
  Node* transform = shader->transform;
  const Builder b = Builder::before(transform);
  Symbol* coefficients = cmpbep_builtin_uniform_get(pass.context, BuiltinId::ColorSpaceCoeff);
  Node* offset = cmpbep_node_new_opcode64(b, kI32, coefficients);
  cmpbep_node_replace(
      transform, b.node(CMPBE_OP_COLOR_TRANSFORM, transform->type, {cmpbep_node_get_operand(transform, 0), offset}));
  pass.changed = true;
  return true;
}

}  // namespace quor

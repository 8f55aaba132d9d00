// Writes that other invocations can see: images, atomics, and their guard against helper invocations.
#include "compiler/shader/lowering/side_effects.h"

#include <sstream>
#include <vector>

#include "compiler/shader/lowering/stage_inputs.h"

namespace quor {

using namespace lir;

namespace {

// Holds all that the guard's body depends on, so that equal names mean equal guards.
std::string guard_name(const Node* node) {
  std::ostringstream name;
  name << "gl_quor_se_" << std::hex << static_cast<unsigned>(node->op);
  for (const Node* operand : node->operands) name << '_' << cmpbep_type_to_u32(operand->type);
  // The result type counts only if the guard returns something. build_guard makes the same test,
  // and the two must agree, since the name decides which guard is reused.
  if (cmpbep_node_in_read_set(node)) name << "_r" << cmpbep_type_to_u32(node->type);
  if (node->payload != Payload()) name << "_p" << node->payload.words[0];
  return name.str();
}

// Builds three blocks: `entry` sends helper invocations straight to `exit`, while the others pass
// through `work`, which holds a copy of the operation on the guard's parameters. The copy is
// cloned directly, without cmpbep_side_effect_guard, so guards do not nest.
Function* build_guard(const Node* node, std::string_view name) {
  const bool has_result = cmpbep_node_in_read_set(node);
  std::vector<Type> parameter_types;
  for (const Node* operand : node->operands) parameter_types.push_back(operand->type);
  Function* guard = cmpbe_function_create(node->context(), {&node->type, has_result}, name, false, parameter_types);

  const Builder entry(cmpbe_block_create(guard));
  const Builder work(entry.new_block());
  const Builder exit(entry.new_block());
  std::vector<Node*> parameters;
  for (unsigned i = 0; i < parameter_types.size(); ++i) parameters.push_back(cmpbe_build_parameter(entry, i));
  entry.branch(cmpbep_load_builtin_input(entry, BuiltinId::HelperInvocation, kBool32), exit.block(), work.block());
  Node* operation = work.clone(node, parameters);
  work.jump(exit.block());
  if (!has_result) {
    cmpbe_build_return(exit);
    return guard;
  }
  // The phi needs one value for each way into `exit`. Helper invocations skipped the operation, so
  // theirs is undefined.
  Node* result = exit.phi(node->type);
  cmpbe_build_phi_operand(result, operation, work.block());
  cmpbe_build_phi_operand(result, cmpbep_node_new0(entry, CMPBE_OP_UNDEFINED, node->type), entry.block());
  cmpbe_build_return(exit, {result});
  return guard;
}

DataClass class_of(Type texel, bool is_signed) {
  return texel.is_float() ? DataClass::Float : is_signed ? DataClass::Signed : DataClass::Unsigned;
}

}  // namespace

// Replaces the node by a call, so callers must go on with the returned node and not with the one
// they passed in. Outside fragment shaders, for operations that write nothing, and on GPUs without
// the issue, the node comes back as it was.
Node* cmpbep_side_effect_guard(Node* node) {
  Context& context = node->context();
  if (context.kind() != ShaderKind::Fragment || !cmpbep_node_in_write_set(node) ||
      !context.has_issue(gpu::HwIssue::HelperSideEffects)) {
    return node;
  }
  if (context.is_spirv()) cmpbep_metadata_set_bool(context.metadata(), key::kNeedsSideEffectGuard);
  const std::string name = guard_name(node);
  // Found by name, so operations with the same opcode, types and payload share one function in the
  // module.
  Function* guard = cmpbep_function_find(context, name);
  if (!guard) guard = build_guard(node, name);

  // The call goes in front of the node, where its operands are already available. The node must
  // therefore be in a block before it is guarded, which is why the build helpers below create it
  // first.
  const Builder b = Builder::before(node);
  Node* call = b.call(guard, node->operands);
  Node* result = guard->result_types.empty() ? call : cmpbe_build_opcode63(b, call);
  cmpbep_node_replace(node, result);
  return result;
}

Node* cmpbep_build1_guarded(const Builder& b, Type type, Opcode op, Node* a) {
  return cmpbep_side_effect_guard(b.node(op, type, {a}));
}

Node* cmpbep_build2_guarded(const Builder& b, Type type, Opcode op, Node* a, Node* x) {
  return cmpbep_side_effect_guard(b.node(op, type, {a, x}));
}

Node* cmpbep_build3_guarded(const Builder& b, Type type, Opcode op, Node* a, Node* x, Node* y) {
  return cmpbep_side_effect_guard(b.node(op, type, {a, x, y}));
}

// Packs 16-bit lanes into one or two words. The clamp turns 65537 into 65535, where plain
// truncation would give 1; a negative coordinate is huge as an unsigned number and ends at 65535
// too.
Node* cmpbep_image_coord_pack(const Builder& b, Node* coordinate, bool is_array) {
  // A coordinate that is too large must not wrap into the image.
  coordinate = b.resize(b.int_op(CMPBE_OP_UMIN, coordinate, kI16.lane_ones()), Size::B16);
  const unsigned count = coordinate->type.lanes;
  if (count == 1) return b.resize(coordinate, Size::B32);
  if (!is_array && count != 3) return b.bitcast(count == 2 ? kI32 : kI64, coordinate);

  // The layer of an array goes to lane 3 with resource tables and to lane 2 without: (x, y, layer)
  // becomes (x, y, 0, layer) or (x, y, layer, 0). The third coordinate of an image that is no
  // array stays in lane 2.
  const unsigned last_place = is_array && cmpbep_context_has_shader_resource_tables(b.context()) ? 3 : 2;
  Lanes lanes = cmpbep_lanes_identity(count - 1);
  lanes[last_place] = count - 1;
  const Type type = cmpbep_type_with_lanes(kI16, 4);
  Lanes sources;
  // Source 0 is the rearranged coordinate and source 1 the zero vector, so lanes without a
  // coordinate are filled with 0.
  for (unsigned i = 0; i < type.lanes; ++i) sources[i] = !lanes.defined(i);
  return b.bitcast(kI64,
                   cmpbe_build_combine(b, type, sources,
                                       {cmpbe_build_swizzle(b, type, lanes, coordinate), cmpbep_const_zero(b, type)}));
}

Node* cmpbep_image_load(const Builder& b, Type texel, bool is_signed, bool is_array, Node* image, Node* coordinate) {
  const Opcode op = in_family(CMPBE_OP_IMAGE_LOAD_F, class_of(texel, is_signed));
  return b.node(op, texel, {image, cmpbep_image_coord_pack(b, coordinate, is_array)});
}

Node* cmpbep_image_store(const Builder& b, bool is_signed, bool is_array, Node* image, Node* coordinate, Node* value) {
  // Integers are stored from 32-bit lanes, and the signedness decides how they are widened: 16-bit
  // 0xFFFF becomes 0xFFFFFFFF if signed and 0x0000FFFF if not. Floats keep their width.
  if (!value->type.is_float()) value = b.resize(value, Size::B32, is_signed);
  const Opcode op = in_family(CMPBE_OP_IMAGE_STORE_F, class_of(value->type, is_signed));
  return cmpbep_build3_guarded(b, value->type, op, image, cmpbep_image_coord_pack(b, coordinate, is_array), value);
}

}  // namespace quor

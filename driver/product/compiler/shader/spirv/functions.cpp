// The shape of the LIR module: a function for each reached SPIR-V function, a block for each label, the one-way
// terminators, returns, calls, parameters and phis.
//
// Every function has an entry block, which holds its stack slots, and one exit block, which returns. A function whose
// result is a scalar, a vector or a pointer writes it to a return slot that the exit block reads; one whose result is
// an aggregate takes one more parameter, a pointer to the caller's slot, into which the exit block copies it:
//
//   %r = OpFunction %S          =>   E: slot = immediate 16          X: copy(last parameter, slot, 16)
//   OpReturnValue %v                  ... store v to slot, jump X       return

#include <spirv/unified1/spirv.hpp11>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lowering/stage_outputs.h"
#include "compiler/shader/spirv/layout.h"
#include "compiler/shader/spirv/spirv_ids.h"
#include "compiler/shader/spirv/validate.h"
#include "compiler/shader/spirv/values.h"
#include "compiler/shader/spirv/variables.h"

namespace quor {

using namespace lir;

namespace {

using spv::Op;

// The id tables hold opcodes as plain words, to which the scoped enumeration does not convert by
// itself.
constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }

// Operands of OpFunction, OpTypeFunction, OpFunctionCall and OpPhi.
constexpr uint32_t kFunctionType = 3;
// Word 0 of OpTypeFunction is its own result id, so the return type is word 1 and parameter n is
// word 2 + n.
constexpr uint32_t kReturnType = 1, kFirstParameterType = 2;
// Words 0 and 1 of a call are its result type and result id.
constexpr uint32_t kCallee = 2, kFirstArgument = 3;
constexpr uint32_t kFirstIncoming = 2;
// Slots and the accesses to them share this one value, so that no load, store or copy assumes more
// alignment than its slot was made with.
constexpr uint32_t kSlotAlignment = 1;
// The bytes of a pointer held in memory: a uniform pointer is a handle, a robust one an address with its bounds.
constexpr uint32_t kUniformPointerBytes = 4, kRobustPointerBytes = 24, kPointerBytes = 8;

// How a value of a type crosses a call.
enum class Passing { Value, Pointer, Memory };

// Whatever has neither a scalar nor a pointer description goes through memory: matrices, arrays
// and structures alike. Vectors pass by value, since a scalar description covers them too.
Passing passing_of(const spirv_type_record& record) {
  if (record.scalar != nullptr) return Passing::Value;
  if (record.pointer != nullptr) return Passing::Pointer;
  return Passing::Memory;
}

Type passed_type(const spirv_translator& t, const spirv_type_record& record) {
  switch (passing_of(record)) {
    case Passing::Value: return cmpbep_spirv_scalar_lir_type(*record.scalar);
    case Passing::Pointer: return cmpbep_spirv_pointer_lir_type(t, *record.pointer, true);
    case Passing::Memory: break;
  }
  // What crosses the call for a value in memory is the address of a slot that the caller owns.
  return kPrivatePointer;
}

// A storage pointer takes 24 bytes under robustness and 8 without it. A uniform pointer takes 4 in
// both cases, which is why it is settled first.
uint32_t pointer_bytes(const spirv_translator& t, const spirv_pointer_description& pointer) {
  if (pointer.pointer_class == spirv_pointer_class::Uniform) return kUniformPointerBytes;
  const bool robust_class =
      pointer.pointer_class == spirv_pointer_class::Workgroup || pointer.pointer_class == spirv_pointer_class::Storage;
  return robust_class && t.context.options.enable_robustness ? kRobustPointerBytes : kPointerBytes;
}

uint32_t slot_bytes(const spirv_translator& t, const spirv_type_record& record) {
  if (record.pointer != nullptr) return pointer_bytes(t, *record.pointer);
  return cmpbep_spirv_type_size(t, record, false);
}

// The record of a type id that must have one.
const spirv_type_record* required_type(spirv_translator& t, uint32_t type_id) {
  // Reports the failure itself, so callers only have to return false.
  const spirv_type_record* record = cmpbep_spirv_type_record_of(t, type_id);
  if (record == nullptr) cmpbep_spirv_invalid(t, "Type %u has no layout\n", type_id);
  return record;
}

bool is_void(const spirv_translator& t, uint32_t type_id) { return cmpbep_spirv_id_is(t, type_id, op(Op::OpTypeVoid)); }

// The block of a label id, or null with a message.
Block* label_block(spirv_translator& t, uint32_t label) {
  // A label has its kind only once cmpbep_spirv_declare_label has run, so the labels must be
  // declared before a branch or phi names them. The bounds test has to come first, as the id may
  // be any word of the module.
  if (!t.id_in_bounds(label) || t.value(label).kind != spirv_value_kind::Label) {
    cmpbep_spirv_invalid(t, "Id %u is no label\n", label);
    return nullptr;
  }
  return t.value(label).block;
}

// The slot is made in the entry block whatever the current block is. The entry block dominates all
// others, so the node can be used in the exit block too, and a call inside a loop uses one slot
// for all its iterations.
Node* private_slot(spirv_translator& t, uint32_t bytes) {
  return cmpbep_node_new_immediate(Builder(t.current_function->entry), bytes, kSlotAlignment);
}

// An access record over a new pointer value of the type, split as a parameter or a call result is.
spirv_access_record* pointer_access(spirv_translator& t, Node* whole, const spirv_pointer_description& pointer,
                                    Block* block) {
  Node* bounds = nullptr;
  Node* extra = nullptr;
  Node* base = cmpbep_spirv_split_pointer_value(whole, &bounds, &extra, block,
                                                pointer.pointer_class == spirv_pointer_class::Workgroup);
  // Allocated in the arena because the value record keeps only the pointer, which has to outlive
  // this call.
  auto* access = t.context.arena.make<spirv_access_record>();
  spirv_access_record_init_parts(*access, base, bounds, extra);
  return access;
}

// Clears the record first so that no field of an earlier kind survives. Returns true so that
// callers can end with it.
bool set_node(spirv_translator& t, uint32_t id, Node* node) {
  spirv_value_record& value = t.value(id);
  value = {};
  value.kind = spirv_value_kind::Node;
  value.node = node;
  return true;
}

bool set_pointer(spirv_translator& t, uint32_t id, spirv_access_record* access) {
  spirv_value_record& value = t.value(id);
  value = {};
  value.kind = spirv_value_kind::Pointer;
  value.access = access;
  return true;
}

// The node that a pointer phi was made of, below the swizzles and reinterpretations of its split.
Node* phi_beneath(Node* node) {
  // For a base that is a bitcast of a swizzle of a phi, this walks through both and returns the
  // phi. It may also end at null or at a node that is no phi; add_incoming_node refuses both.
  while (node != nullptr && (node->op == CMPBE_OP_SWIZZLE || node->op == CMPBE_OP_BITCAST) && !node->operands.empty())
    node = node->operands[0];
  return node;
}

// Declared ahead because it and add_incoming_members call each other, one level of the type at a
// time.
bool add_incoming(spirv_translator& t, const spirv_type_record& type, const spirv_value_record& phi,
                  spirv_value_record& incoming, Block* from, uint32_t depth);

bool add_incoming_node(Node* phi, Node* value, Block* from, bool is_signed) {
  if (phi == nullptr || value == nullptr || !phi->is_phi()) return false;
  const Builder b(from);
  // The conversion is built in the predecessor, since a phi takes its input on the edge and a node
  // in the phi's own block would come too late. A signed 16-bit input of a 32-bit phi is
  // sign-extended there; pointers keep their size.
  Node* sized = value->type.size == phi->type.size || value->type.is_pointer()
                    ? value
                    : b.resize(value, phi->type.size, is_signed);
  cmpbep_phi_add_incoming(phi, sized, from);
  return true;
}

bool add_incoming_members(spirv_translator& t, const spirv_value_record& phi, spirv_value_record& incoming, Block* from,
                          uint32_t depth, const spirv_member_entry* members, const spirv_type_record* element) {
  // The equal member counts allow one index to run over both member arrays below.
  if (phi.kind != spirv_value_kind::Aggregate || incoming.kind != spirv_value_kind::Aggregate ||
      incoming.aggregate.member_count != phi.aggregate.member_count)
    return cmpbep_spirv_invalid(t, "Phi input of another shape\n");
  for (uint32_t index = 0; index < phi.aggregate.member_count; ++index) {
    // Structures and blocks pass their member table, arrays pass null and one element type for all
    // members. Exactly one of the two must be given.
    const spirv_type_record& type = members != nullptr ? members[index].type : *element;
    if (!add_incoming(t, type, phi.aggregate.members[index], incoming.aggregate.members[index], from, depth + 1))
      return false;
  }
  return true;
}

// Takes the type apart and the two records with it, down to single nodes, and checks at each level
// that both records have the form that the type asks for. Inputs already added stay in place when
// a later member fails.
bool add_incoming(spirv_translator& t, const spirv_type_record& type, const spirv_value_record& phi,
                  spirv_value_record& incoming, Block* from, uint32_t depth) {
  // Bounds the recursion, so a deeply nested type ends in a message and not in an exhausted stack.
  if (depth >= kSpirvMaxTypeDepth) return cmpbep_spirv_invalid(t, "Types nest deeper than %u levels\n", depth);
  if (type.scalar != nullptr || type.opaque != nullptr) {
    const bool is_signed = type.scalar != nullptr && type.scalar->kind == spirv_scalar_kind::Signed;
    if (phi.kind != spirv_value_kind::Node || incoming.kind != spirv_value_kind::Node ||
        !add_incoming_node(phi.node, incoming.node, from, is_signed))
      return cmpbep_spirv_invalid(t, "Phi input of another shape\n");
    return true;
  }
  if (type.matrix != nullptr) {
    // Columns are added one by one, so the counts must agree first. They pass as unsigned because
    // SPIR-V matrices have floating-point columns.
    const bool same = phi.kind == spirv_value_kind::Matrix && incoming.kind == spirv_value_kind::Matrix &&
                      incoming.column_count == phi.column_count;
    if (!same) return cmpbep_spirv_invalid(t, "Phi input of another shape\n");
    for (uint16_t column = 0; column < phi.column_count; ++column) {
      if (!add_incoming_node(phi.columns[column], incoming.columns[column], from, false))
        return cmpbep_spirv_invalid(t, "Phi input of another shape\n");
    }
    return true;
  }
  if (type.pointer != nullptr) {
    spirv_access_record* access = incoming.kind == spirv_value_kind::Pointer    ? incoming.access
                                  : incoming.kind == spirv_value_kind::Variable ? incoming.variable.access
                                                                                : nullptr;
    if (phi.kind != spirv_value_kind::Pointer || access == nullptr)
      return cmpbep_spirv_invalid(t, "Phi input of another shape\n");
    // The phi runs over the whole pointer, not over its parts, so the parts of the input are
    // joined again in the predecessor.
    Node* value = spirv_access_record_pointer_value(*access, from);
    // The record of a pointer phi holds only what was split off the phi node, so the node is found
    // by walking back: from the handle for a uniform pointer, from the base for the others.
    Node* phi_node = phi_beneath(phi.access->base);
    if (phi.access->kind == spirv_access_kind::Uniform) phi_node = phi_beneath(phi.access->handle);
    if (!add_incoming_node(phi_node, value, from, false))
      return cmpbep_spirv_invalid(t, "Phi input of another shape\n");
    return true;
  }
  if (type.array != nullptr) return add_incoming_members(t, phi, incoming, from, depth, nullptr, &type.array->element);
  if (type.plain_struct != nullptr)
    return add_incoming_members(t, phi, incoming, from, depth, type.plain_struct->members, nullptr);
  if (type.block != nullptr) return add_incoming_members(t, phi, incoming, from, depth, type.block->members, nullptr);
  return cmpbep_spirv_invalid(t, "Phi of a type without values\n");
}

// The value of an operand id in a block: a variable stands for its access record there.
spirv_value_record* operand_in(spirv_translator& t, uint32_t id, Block* block) {
  if (!t.id_in_bounds(id)) {
    cmpbep_spirv_check_id(t, id);
    return nullptr;
  }
  if (t.value(id).kind != spirv_value_kind::Variable) return cmpbep_spirv_value(t, id, block);
  // The access of a variable is built in the translator's current block, which is switched for the
  // call and put back before the null test, so that a failure leaves it unchanged too.
  Block* saved = t.current_block;
  t.current_block = block;
  spirv_access_record* access = cmpbep_spirv_variable_access(t, id);
  t.current_block = saved;
  if (access == nullptr) return nullptr;
  *t.scratch = {};
  // There is one scratch record for all lookups. The result holds only until the next one, so
  // callers must use it or copy it before they ask for another operand.
  t.scratch->kind = spirv_value_kind::Pointer;
  t.scratch->access = access;
  return t.scratch;
}

}  // namespace

// Makes the signature, the entry block and the finished exit block, but no body. Since callers
// need only this much, a function can be called before its own body is translated.
bool spirv_translator::cmpbep_spirv_declare_function(uint32_t function_id, bool is_entry) {
  const spirv_id_entry& entry = id(function_id);
  const uint32_t type_id = entry.operands[kFunctionType];
  if (!cmpbep_spirv_id_is(*this, type_id, op(Op::OpTypeFunction)))
    return cmpbep_spirv_invalid(*this, "Function %u of a type that is no function type\n", function_id);
  const std::span<const uint32_t> signature = id(type_id).operand_words();
  const uint32_t return_type = signature[kReturnType];

  ArenaVector<Type> parameters(context.arena);
  for (const uint32_t parameter : signature.subspan(kFirstParameterType)) {
    const spirv_type_record* record = required_type(*this, parameter);
    if (record == nullptr) return false;
    parameters.push_back(passed_type(*this, *record));
  }
  const spirv_type_record* result = nullptr;
  ArenaVector<Type> results(context.arena);
  if (!is_void(*this, return_type)) {
    result = required_type(*this, return_type);
    if (result == nullptr) return false;
    if (passing_of(*result) == Passing::Memory) {
      // The pointer for the result goes last, so that LIR parameter n stays SPIR-V parameter n.
      // With two declared parameters it is number 2, which the exit block below finds as size - 1.
      parameters.push_back(kPrivatePointer);
    } else {
      results.push_back(passed_type(*this, *result));
    }
  }

  // The entry function gets a fixed name, whatever the module calls it.
  const std::string_view name = is_entry ? std::string_view("__start") : cmpbep_spirv_id_name(*this, function_id);
  Function* function = cmpbe_function_create(context, results, name, is_entry, parameters);
  current_function = function;
  Block* first = cmpbep_block_new(function);
  Block* exit = cmpbep_block_new(function);
  // Leaving the entry block current lets the first label link itself to it.
  current_block = first;

  spirv_value_record& value = this->value(function_id);
  value = {};
  value.kind = spirv_value_kind::Function;
  // The slot stays null for a void function; cmpbep_spirv_return_value takes that as the sign that
  // no value may be returned.
  value.function = {function, nullptr};
  if (result == nullptr) {
    cmpbep_node_new_return(Builder(exit));
    return true;
  }
  // The slot gathers the results of all return statements: each stores its value and jumps, and
  // the exit block reads it once.
  const uint32_t bytes = slot_bytes(*this, *result);
  Node* slot = private_slot(*this, bytes);
  value.function.return_slot = slot;
  const Builder b(exit);
  if (passing_of(*result) == Passing::Memory) {
    // The callee fills its own slot first and copies to the caller's only on the way out.
    Node* destination = cmpbep_node_new_parameter(b, static_cast<unsigned>(parameters.size() - 1));
    cmpbe_build_op192(b, kSlotAlignment, destination, slot, cmpbep_const_splat(b, kI64, bytes));
    cmpbep_node_new_return(b);
  } else {
    cmpbep_node_new_return(b, {b.load(results[0], slot, kSlotAlignment)});
  }
  return true;
}

bool spirv_translator::cmpbep_spirv_end_function_declaration(bool) {
  current_block = nullptr;
  return true;
}

bool spirv_translator::cmpbep_spirv_declare_label(uint32_t label_id) {
  if (current_function == nullptr) return cmpbep_spirv_invalid(*this, "Label %u outside a function\n", label_id);
  Block* block = cmpbep_block_new(current_function);
  // At the first label of a function the current block is still the entry block, which has no
  // label of its own, so this jump is what leads from it into the body.
  if (current_block != nullptr) Builder(current_block).jump(block);
  current_block = block;
  spirv_value_record& value = this->value(label_id);
  value = {};
  value.kind = spirv_value_kind::Label;
  value.block = block;
  return true;
}

// A missing declaration counts as an internal fault, not as an invalid module, because declaring
// the function is the translator's own duty.
bool spirv_translator::cmpbep_spirv_begin_function(uint32_t function_id) {
  const spirv_value_record& value = this->value(function_id);
  if (value.kind != spirv_value_kind::Function) return cmpbep_spirv_internal_error(*this);
  current_function = value.function.function;
  // Parameters are read in the current block, so they land in the entry block, ahead of all
  // labelled blocks.
  current_block = current_function->entry;
  return true;
}

bool spirv_translator::cmpbep_spirv_begin_block(uint32_t label_id) {
  Block* block = label_block(*this, label_id);
  if (block == nullptr) return false;
  current_block = block;
  return true;
}

// Works on the two labels and not on the current block. A forward target is fine, since its block
// exists from the declaration on.
bool spirv_translator::cmpbep_spirv_branch(uint32_t current_label, uint32_t target_label) {
  Block* from = label_block(*this, current_label);
  Block* to = label_block(*this, target_label);
  if (from == nullptr || to == nullptr) return false;
  Builder(from).jump(to);
  return true;
}

bool spirv_translator::cmpbep_spirv_return_void() {
  if (current_block == nullptr) return cmpbep_spirv_invalid(*this, "Return outside a block\n");
  // Only the exit block returns, so every return becomes a jump to it.
  Builder(current_block).jump(current_function->exit);
  // With no current block, a second terminator or a call fails with a message until the next block
  // begins.
  current_block = nullptr;
  return true;
}

// The block still needs a terminator, so it ends as a plain return. The slot is not written, which
// does no harm as SPIR-V promises that control never gets here.
bool spirv_translator::cmpbep_spirv_unreachable() { return cmpbep_spirv_return_void(); }

bool spirv_translator::cmpbep_spirv_kill() {
  if (current_block == nullptr) return cmpbep_spirv_invalid(*this, "Kill outside a block\n");
  const Builder b(current_block);
  // The discard alone does not end the block; the jump after it does. No value is stored, even in
  // a function with a result.
  cmpbep_lower_discard(b);
  b.jump(current_function->exit);
  return true;
}

bool spirv_translator::cmpbep_spirv_return_value(uint32_t value_id) {
  if (current_block == nullptr) return cmpbep_spirv_invalid(*this, "Return outside a block\n");
  // The slot was made with the declaration, so all returns of the function store to the same one.
  Node* slot = value(current_function_id).function.return_slot;
  if (slot == nullptr) return cmpbep_spirv_invalid(*this, "Return of a value from a function without a result\n");
  const spirv_value_record* returned = operand_in(*this, value_id, current_block);
  const spirv_type_record* type = required_type(*this, id(current_function_id).operands[0]);
  if (returned == nullptr || type == nullptr)
    return returned != nullptr || cmpbep_spirv_invalid(*this, "Return of %u, which has no value\n", value_id);
  spirv_access_record access;
  spirv_access_record_init(access, slot, spirv_access_kind::Plain);
  // A scalar, a vector or a pointer is the one value of the slot; an aggregate is laid out in it.
  const Builder b(current_block);
  // A pointer is stored joined into one value, whose width must be what pointer_bytes reserved: 24
  // bytes for a robust storage pointer.
  if (type->pointer != nullptr) {
    if (returned->kind != spirv_value_kind::Pointer)
      return cmpbep_spirv_invalid(*this, "Return of %u, which is no pointer\n", value_id);
    b.store(slot, spirv_access_record_pointer_value(*returned->access, current_block), kSlotAlignment);
  } else if (type->scalar != nullptr) {
    if (returned->kind != spirv_value_kind::Node)
      return cmpbep_spirv_invalid(*this, "Return of %u, which has no value\n", value_id);
    // A node may be held at another width than its declared type. The exit block loads the
    // declared type, so the store has to be of that width.
    const Type wanted = cmpbep_spirv_scalar_lir_type(*type->scalar);
    b.store(slot, b.resize(returned->node, wanted.size, type->scalar->kind == spirv_scalar_kind::Signed),
            kSlotAlignment);
  } else if (!cmpbep_spirv_store_value(*this, *type, false, 0, access, *returned)) {
    return false;
  }
  b.jump(current_function->exit);
  current_block = nullptr;
  return true;
}

bool spirv_translator::cmpbep_spirv_function_parameter(uint32_t parameter_id, uint32_t type_id, uint32_t index) {
  if (current_block == nullptr || !in_function)
    return cmpbep_spirv_invalid(*this, "Parameter %u outside a function\n", parameter_id);
  const uint32_t function_type = id(current_function_id).operands[kFunctionType];
  const std::span<const uint32_t> signature = id(function_type).operand_words();
  // The sum is formed in 64 bits: an index of 4294967294 plus 2 would wrap to 0 in 32 bits and
  // pass the test. The signature is read only after the test has succeeded.
  if (kFirstParameterType + uint64_t{index} >= signature.size() ||
      !cmpbep_spirv_same_type(*this, type_id, signature[kFirstParameterType + index]))
    return cmpbep_spirv_invalid(*this, "Parameter %u is not parameter %u of function type %u\n", parameter_id, index,
                                function_type);
  const spirv_type_record* type = required_type(*this, type_id);
  if (type == nullptr) return false;
  const Builder b(current_block);
  Node* parameter = cmpbep_node_new_parameter(b, index);
  switch (passing_of(*type)) {
    case Passing::Value: return set_node(*this, parameter_id, parameter);
    case Passing::Pointer:
      return set_pointer(*this, parameter_id, pointer_access(*this, parameter, *type->pointer, current_block));
    case Passing::Memory: break;
  }
  // The parameter is the address of the caller's slot. The aggregate is loaded from it right away,
  // in the entry block, and the body then works with the loaded members.
  spirv_access_record access;
  spirv_access_record_init(access, parameter, spirv_access_kind::Plain);
  return cmpbep_spirv_load_value(*this, &value(parameter_id), *type, false, 0, access);
}

bool spirv_translator::cmpbep_spirv_function_call(std::span<const uint32_t> operands) {
  const uint32_t result_type = operands[0], result_id = operands[1], callee_id = operands[kCallee];
  if (current_block == nullptr) return cmpbep_spirv_invalid(*this, "Function call %u outside a block\n", result_id);
  const spirv_value_record& callee = value(callee_id);
  if (callee.kind != spirv_value_kind::Function)
    return cmpbep_spirv_invalid(*this, "Function call of %u, which is not a function\n", callee_id);
  const std::span<const uint32_t> signature = id(id(callee_id).operands[kFunctionType]).operand_words();
  const std::span<const uint32_t> arguments = operands.subspan(kFirstArgument);
  if (!cmpbep_spirv_same_type(*this, result_type, signature[kReturnType]))
    return cmpbep_spirv_invalid(*this, "Function call %u of result type %u, where %u returns %u\n", result_id,
                                result_type, callee_id, signature[kReturnType]);
  // Two arguments need a signature of four words. This test also keeps the signature lookups in
  // the loop within range.
  if (arguments.size() + kFirstParameterType != signature.size())
    return cmpbep_spirv_invalid(*this, "Function call of %u with %zu arguments\n", callee_id, arguments.size());

  const Builder b(current_block);
  ArenaVector<Node*> nodes(context.arena);
  // Each argument is turned into a node before the next is looked up, as the lookup may reuse the
  // scratch record.
  for (size_t index = 0; index < arguments.size(); ++index) {
    const spirv_type_record* type = required_type(*this, signature[kFirstParameterType + index]);
    spirv_value_record* argument = type != nullptr ? operand_in(*this, arguments[index], current_block) : nullptr;
    if (argument == nullptr) return false;
    switch (passing_of(*type)) {
      case Passing::Value: {
        if (argument->kind != spirv_value_kind::Node)
          return cmpbep_spirv_invalid(*this, "Argument %u has no value\n", arguments[index]);
        const Type wanted = cmpbep_spirv_scalar_lir_type(*type->scalar);
        // Brings the argument to the declared width, which the callee's parameter has; a signed
        // one keeps its sign.
        nodes.push_back(b.resize(argument->node, wanted.size, type->scalar->kind == spirv_scalar_kind::Signed));
        break;
      }
      case Passing::Pointer:
        if (argument->kind != spirv_value_kind::Pointer)
          return cmpbep_spirv_invalid(*this, "Argument %u is no pointer\n", arguments[index]);
        nodes.push_back(spirv_access_record_pointer_value(*argument->access, current_block));
        break;
      case Passing::Memory: {
        // Each aggregate argument gets a slot of its own in the caller's entry block. It is filled
        // here, before the call, and only its address is passed.
        Node* slot = private_slot(*this, cmpbep_spirv_type_size(*this, *type, false));
        spirv_access_record access;
        spirv_access_record_init(access, slot, spirv_access_kind::Plain);
        if (!cmpbep_spirv_store_value(*this, *type, false, 0, access, *argument)) return false;
        nodes.push_back(slot);
        break;
      }
    }
  }

  const spirv_type_record* result = is_void(*this, result_type) ? nullptr : required_type(*this, result_type);
  if (result == nullptr && !is_void(*this, result_type)) return false;
  Node* return_slot = nullptr;
  if (result != nullptr && passing_of(*result) == Passing::Memory) {
    return_slot = private_slot(*this, cmpbep_spirv_type_size(*this, *result, false));
    // Has to follow all the arguments, because the callee takes its last parameter as the place
    // for the result.
    nodes.push_back(return_slot);
  }
  Node* call = b.call(callee.function.function, nodes);
  // A void call leaves the record of its result id untouched.
  if (result == nullptr) return true;
  switch (passing_of(*result)) {
    case Passing::Value: return set_node(*this, result_id, cmpbep_node_new_call_result(b, call));
    case Passing::Pointer:
      return set_pointer(*this, result_id,
                         pointer_access(*this, cmpbep_node_new_call_result(b, call), *result->pointer, current_block));
    case Passing::Memory: break;
  }
  // The callee's exit block has filled the slot by the time the call returns, so the load must be
  // built after the call node.
  spirv_access_record access;
  spirv_access_record_init(access, return_slot, spirv_access_kind::Plain);
  return cmpbep_spirv_load_value(*this, &value(result_id), *result, false, 0, access);
}

// Makes the phi without inputs, in the block of its label. In a loop an input may be defined
// further down, so cmpbep_spirv_complete_phi adds them later.
bool spirv_translator::cmpbep_spirv_phi(std::span<const uint32_t> operands, uint32_t label) {
  const spirv_type_record* type = required_type(*this, operands[0]);
  Block* block = type != nullptr ? label_block(*this, label) : nullptr;
  if (block == nullptr) return false;
  return cmpbep_spirv_make_value(*this, &value(operands[1]), operands[1], op(Op::OpPhi), *type, block) != nullptr ||
         cmpbep_spirv_out_of_memory(*this);
}

bool spirv_translator::cmpbep_spirv_complete_phi(std::span<const uint32_t> operands, uint32_t result_id) {
  const spirv_type_record* type = required_type(*this, operands[0]);
  if (type == nullptr) return false;
  // The record is copied: the lookups of the inputs may write the scratch record and constants' records.
  const spirv_value_record phi = value(result_id);
  const std::span<const uint32_t> pairs = operands.subspan(kFirstIncoming);
  // Words come in pairs of value and parent label: after type and result, the operands a, L1, b,
  // L2 give a from L1 and b from L2. The test on index + 1 keeps an odd last word from being read
  // as a pair.
  for (size_t index = 0; index + 1 < pairs.size(); index += 2) {
    Block* parent = label_block(*this, pairs[index + 1]);
    if (parent == nullptr) return false;
    Block* from = parent;
    // A switch with cases may reach the phi from a block other than the label's own, and the phi
    // must name its real predecessor. The search runs towards the current block, so that must be
    // the phi's block here.
    if (value(pairs[index + 1]).switch_has_cases) {
      from = cmpbep_spirv_switch_predecessor(*this, pairs[index + 1], current_block);
      if (from == nullptr) return cmpbep_spirv_invalid(*this, "Phi input from a switch that does not lead here\n");
    }
    // The value is looked up in the parent's block, while add_incoming builds its conversions in
    // the block that really leads here.
    spirv_value_record* incoming = operand_in(*this, pairs[index], parent);
    if (incoming == nullptr) return cmpbep_spirv_invalid(*this, "Phi input %u has no value\n", pairs[index]);
    // The lookup may have returned the scratch record, so add_incoming gets a copy that later
    // lookups cannot overwrite.
    spirv_value_record copy = *incoming;
    if (!add_incoming(*this, *type, phi, copy, from, 0)) return false;
  }
  return true;
}

}  // namespace quor

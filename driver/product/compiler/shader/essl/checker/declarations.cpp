// Declarations of variables, and the sizes of arrays.

#include <algorithm>

#include "compiler/shader/essl/checker/checker.h"
#include "compiler/shader/essl/folder/folder.h"
#include "cutils/bits.h"

namespace quor::essl {
namespace {

using enum ErrorCode;

// Multiplies the lengths of all dimensions, so int[2][3] gives 6 and a type that is no array gives
// 1. The product is 64 bits wide, which the range checks below depend on.
uint64_t element_count(const essl_type& type) {
  return type.is_array() ? type.length * element_count(*type.element) : 1;
}

// Version 100 also lets a global start from other globals that start from constants.
bool _essl_is_constant_like(const essl_node* node) {
  if (_essl_node_is_constant_expression(node)) return true;
  // A global qualifies through the flag that check_initializer stored when that global was
  // declared, so the answer depends on declarations being checked in source order.
  if (node->is(NodeKind::Variable)) return node->symbol->constant_like || node->symbol->has_storage(Storage::Const);
  // These must be refused before the operands are looked at: in a++ the operand alone may be
  // constant-like, and the test below would accept the whole expression.
  if (node->is(NodeKind::Call) || node->is(NodeKind::Assign) || is_step(node->op)) return false;
  return std::ranges::all_of(node->children, _essl_is_constant_like);
}

// The count is a number of binding points, so the highest valid binding is one less. The noun
// completes the message in check_binding.
struct BindingLimit {
  uint32_t count;
  const char* noun;
};

// Of a variable's declared type, arrays included.
std::optional<BindingLimit> binding_limit(const essl_type& type) {
  if (_essl_type_is_sampler(type)) return {{kTextureImageUnits, "texture image units"}};
  if (_essl_type_is_image(type)) return {{kImageUnits, "image units"}};
  const essl_type& base = type.without_arrays();
  if (base.is(TypeKind::AtomicUint)) return {{kAtomicCounterBindings, "atomic counter bindings"}};
  if (!base.is(TypeKind::Block)) return std::nullopt;
  if (base.block_kind == BlockKind::Uniform) return {{kUniformBufferBindings, "uniform buffer bindings"}};
  return {{kStorageBufferBindings, "storage buffer bindings"}};
}

}  // namespace

// Types and folds the size, and rejects anything below one. As zero is never returned,
// _essl_resolve_array_type can use zero to mean that no length is known.
uint32_t essl_checker::evaluate_array_size(essl_node* size, int32_t position) {
  // All copies of a struct share the expression, so its value takes its place.
  *size = *fold_variable(compilation_, _essl_check_node(size));
  if (!size->is_constant() || !size->type->is_scalar(TypeKind::Int)) {
    report_.reject(S0015, position, "Array size must be a constant integral expression.");
  }
  if (size->constant_int() < 1) report_.reject(S0017, position, "Array size must be greater than zero.");
  return size->constant_int();
}

// Dimensions that were left open take their lengths from `model`. Members are resolved in place.
const essl_type* essl_checker::_essl_resolve_array_type(const essl_type* type, int32_t position,
                                                        const essl_type* model) {
  // Members get no model, so an open dimension inside a struct is an error unless it is runtime
  // sized. A type that is not an unresolved array is returned as it is, which makes a second pass
  // over a shared struct harmless.
  for (essl_member& member : type->members) member.type = _essl_resolve_array_type(member.type, member.source_position);
  if (!type->is(TypeKind::UnresolvedArray)) return type;
  if (type->element->is_array() && language_.version < Version::Es310) {
    report_.reject(L0001, position, "Arrays of arrays are prohibited.");
  }
  // An initializer that is no array cannot supply a length. Dropping it leads to the message about
  // the undefined size below.
  if (model && !model->is_array()) model = nullptr;
  // A written size wins over the model. For float a[3] with an initializer of type float[2] the
  // length is 3, and check_initializer then reports the mismatch.
  uint32_t length = type->size_expression ? evaluate_array_size(type->size_expression, position)
                    : model               ? model->length
                                          : 0;
  // Only runtime-sized arrays may go on with length zero.
  if (length == 0 && !type->runtime_sized) report_.reject(S0018, position, "Array size must be defined.");

  // The model is peeled along with the type: int[][] with a model of int[2][3] takes 2 here, and
  // the recursive call takes 3 from int[3].
  const essl_type* array = types_._essl_type_new_array(
      _essl_resolve_array_type(type->element, position, model ? model->element : nullptr), length);
  // Inner arrays pass this test in their own recursive call, before the outer length multiplies
  // them.
  if (_essl_type_component_count(*array) > kMaxTypeComponents)
    report_.reject(L0001, position, "Type '%s' is too large", array);
  return array;
}

// The type is resolved first, since the checks after it read the lengths. The initializer must
// already have its type at this point, because open dimensions are taken from it.
void essl_checker::_essl_check_declaration(essl_node* node) {
  essl_symbol& variable = *node->symbol;
  // Stored on the symbol, null if there is none, because check_storage and check_initializer read
  // it from there.
  const essl_node* initializer = variable.initializer = node->child(0);
  node->type = variable.type =
      _essl_resolve_array_type(variable.type, node->source_position, initializer ? initializer->type : nullptr);
  const essl_type& type = *variable.type;
  const essl_type& base = type.without_arrays();

  if (variable.is_block()) {
    if (variable.has_storage(kPixelLocalStorage) && !compilation_.is_stage(ShaderKind::Fragment)) {
      reject(L0001, node, "Local storage blocks can be declared only in fragment shaders (block '%s').", variable.name);
    }
    // Member errors are only logged, so a block with bad members is still recorded and goes
    // through the remaining checks.
    _essl_check_block_members(node, base);
    blocks_.push_back(&variable);
  }
  if (variable.qualifiers.memory && !type.contains_image() && !variable.has_storage(Storage::Buffer)) {
    reject(L0001, node, "Memory access qualifiers are allowed only for image variables and buffer variables.");
  }
  if (base.is(TypeKind::Void)) reject(L0001, node, "Cannot declare a variable of type void");
  notice_type(node, variable);
  if (base.is(TypeKind::Struct) && base.contains_kind(TypeKind::AtomicUint)) {
    reject(L0001, node, "Cannot declare a variable of type atomic_uint inside structure");
  }
  check_storage(node);

  // Blocks are left out because _essl_check_block_members has already reported opaque members. The
  // atomic_uint test needs only the base type, as structs that contain one were rejected above.
  if (!variable.has_storage(Storage::Uniform) && !variable.is_block()) {
    auto refuse = [&](const char* message) { reject(P0001, node, message, variable.name); };
    if (type.contains_sampler()) refuse("Sampler variable '%s' declared without uniform qualifier");
    if (type.contains_image()) refuse("Image variable '%s' declared without uniform qualifier");
    if (base.is(TypeKind::AtomicUint)) refuse("atomic_uint variable '%s' declared without uniform qualifier");
  }
  if (variable.qualifiers.invariant && !may_be_invariant(variable, language_)) {
    reject(S0034, node, "Variables of this kind cannot be declared invariant");
  }
  // Comes after check_storage, so that a storage class that forbids initializers has already
  // refused with its own message.
  if (initializer) check_initializer(node);
  // Only used uniforms outside blocks add to the total, which grows over all declarations.
  // Samplers and images are taken off the component count.
  if (variable.used && variable.address_space == AddressSpace::Uniform && !variable.is_block()) {
    uniform_components_ +=
        _essl_type_component_count(type) - _essl_type_sampler_count(type) - _essl_type_image_count(type);
  }
}

// Applies the rules of the one storage qualifier a variable has. Cases that return either make the
// interpolation check themselves or have their own rules for it; shared variables, and those whose
// storage has no case, fall through to the check at the end.
void essl_checker::check_storage(essl_node* node) {
  const essl_symbol& variable = *node->symbol;
  const essl_type& type = *variable.type;
  const essl_node* initializer = variable.initializer;
  bool holds_floats = _essl_type_get_base(type) == TypeKind::Float;
  auto refuse_if = [&](bool wrong, ErrorCode code, const char* format) {
    if (wrong) reject(code, node, format, variable.name);
  };
  switch (static_cast<Storage>(variable.qualifiers.storage.bits())) {
    case Storage::Const:
      // A missing initializer throws here, so the constant test below is always given a node.
      refuse_if(!initializer, S0031, "const variable '%s' does not have an initializer");
      refuse_if(!_essl_node_is_constant_expression(initializer), S0013,
                "Initializer for const variable '%s' must be a constant expression.");
      return _essl_check_interpolation_use(node);
    case Storage::Attribute:
      refuse_if(initializer, S0050, "Attribute variable '%s' with initializer");
      refuse_if(type.is_array() || !holds_floats, S0049, "Illegal type for attribute variable '%s'");
      // The only one of these messages without the variable's name.
      if (!compilation_.is_stage(ShaderKind::Vertex))
        reject(S0044, node, "Attribute qualifier only allowed in vertex shaders");
      return;
    case Storage::Varying:
      refuse_if(initializer, S0051, "Varying variable '%s' with initializer");
      // Unlike attributes, varyings may be arrays, as only the base type is tested.
      return refuse_if(!holds_floats, S0048, "Illegal type for varying variable '%s'");
    case Storage::Uniform:
    case Storage::Buffer:
      refuse_if(initializer, S0052, "Uniform or storage buffer variable '%s' with initializer");
      _essl_check_interpolation_use(node);
      // The range check has to come first: check_atomic_counter uses the binding as an index into
      // counter_bindings_.
      if (variable.qualifiers.binding) check_binding(node);
      if (_essl_type_get_base(type) == TypeKind::AtomicUint) check_atomic_counter(node);
      return refuse_if(_essl_type_get_base(type) == TypeKind::YuvStandard, S0001,
                       "Uniform or storage buffer variable '%s' of type 'yuvCscStandardEXT'");
    case Storage::In: return check_input_declaration(node);
    case Storage::Out:
    case Storage::InOut: return _essl_check_output_declaration(node);
    case Storage::PixelLocal:
    case Storage::PixelLocalIn:
    case Storage::PixelLocalOut: return _essl_check_local_storage_block(node);
    case Storage::Shared:
      refuse_if(!compilation_.is_stage(ShaderKind::Compute), L0001,
                "Shared variables can be used only in compute shaders ('%s').");
      refuse_if(variable.address_space != AddressSpace::Shared, L0001, "Shared variables must be global ('%s').");
      refuse_if(initializer, L0001, "Shared variable %s can't have initializer.");
      break;
  }
  _essl_check_interpolation_use(node);
}

void essl_checker::check_initializer(const essl_node* node) {
  essl_symbol& variable = *node->symbol;
  const essl_node* initializer = variable.initializer;
  if (variable.address_space == AddressSpace::Special)
    reject(S0027, node, "Built-in variable '%s' can't have initializer", variable.name);
  // The initializer counts as a write. The flag covers the whole unit and is only ever turned on
  // here.
  unit_.writes_precise |= variable.qualifiers.precise || variable.qualifiers.invariant;
  // There is no implicit conversion, so float x = 1 is rejected.
  if (!_essl_type_equal(*initializer->type, *variable.type)) {
    reject(S0001, node, "Type mismatch, cannot convert from '%s' to '%s'", initializer->type, variable.type);
  }
  if (language_.is_es100() && variable.type->contains_array())
    reject(S0027, node, "Cannot assign to arrays or structs with arrays");
  // Locals may start from any value of the right type; const ones were already tested in
  // check_storage.
  if (!variable.is_global()) return;

  // Kept on the symbol for later globals. In version 100, after float a = 1.0, the declaration
  // float b = a * 2.0 passes because a is marked, and b is then marked too. Other versions demand
  // a true constant expression.
  variable.constant_like =
      language_.is_es100() ? _essl_is_constant_like(initializer) : _essl_node_is_constant_expression(initializer);
  if (variable.constant_like) return;
  if (!language_._essl_extension_enabled(Extension::NonConstantInitializers)) {
    reject(S0012, node, "Global variable initializer must be a constant expression");
  }
  report_._essl_extension_warn_used(Extension::NonConstantInitializers, node->source_position,
                                    "Extension '%s' used, non-constant global variable initializer");
}

// The caller must have made sure that a binding is present, since it is read without a test.
void essl_checker::check_binding(const essl_node* node) const {
  const essl_symbol& variable = *node->symbol;
  std::optional<BindingLimit> limit = binding_limit(*variable.type);
  if (!limit) {
    reject(L0001, node,
           "'binding' qualifier can be used only for interface blocks, samplers, atomic_uint and image variables, "
           "found for '%s'",
           variable.name);
  }
  uint32_t binding = *variable.qualifiers.binding;
  const bool is_counter = _essl_type_get_base(*variable.type) == TypeKind::AtomicUint;
  // An array takes one binding per element, except that all elements of a counter array share one.
  // With a limit of 16, three samplers at binding 14 need 17 and fail. The sum is 64 bits wide, so
  // a huge binding cannot wrap around.
  if (binding + (is_counter ? 1 : element_count(*variable.type)) <= limit->count) return;
  reject(S0059, node,
         "Binding point for variable '%s' (binding = %u) exceeds the number of %s (maximum allowed is %u).",
         variable.name, binding, limit->noun, limit->count - 1);
}

// Gives the counter its offset and claims its slots in the binding. Each bit of occupied_slots
// stands for one counter of four bytes, so overlaps between declarations show up as common bits.
void essl_checker::check_atomic_counter(const essl_node* node) {
  essl_symbol& counter = *node->symbol;
  essl_qualifier_set& qualifiers = counter.qualifiers;
  if (!qualifiers.binding)
    reject(S0060, node, "'binding' qualifier has to be specified for atomic_uint variable ('%s')", counter.name);
  CounterBinding& binding = counter_bindings_[*qualifiers.binding];
  // Without an offset the counter follows the last one declared for this binding. The result is
  // written back, so the symbol has an explicit offset afterwards.
  uint32_t offset = *(qualifiers.offset = qualifiers.offset.value_or(binding.next_offset));
  if (offset % kAtomicCounterSize) {
    reject(S0060, node, "'offset' qualifier (%u) has to be a multiple of 4, found in variable '%s'", offset,
           counter.name);
  }
  uint64_t end = offset + element_count(*counter.type) * kAtomicCounterSize;
  // The clamp keeps the mask within the buffer even for an array that runs past its end; that case
  // is rejected further down.
  auto slots_below = [](uint64_t bytes) {
    return low_mask(std::min<uint64_t>(bytes, kAtomicCounterBufferSize) / kAtomicCounterSize);
  };
  // Two counters at offset 4 end at 12: the masks are 111 and 1 in binary, which leaves 110.
  uint32_t slots = slots_below(end) & ~slots_below(offset);
  // The message names the highest slot in conflict, not the declared offset: an overlap of 110 is
  // reported as offset 8.
  if (uint32_t taken = slots & binding.occupied_slots) {
    reject(S0060, node, "'offset' qualifier (%u) has to be unique for a given binding (%u), found in variable '%s'",
           floor_log2(taken) * kAtomicCounterSize, *qualifiers.binding, counter.name);
  }
  if (end > kAtomicCounterBufferSize) {
    reject(S0060, node,
           "'offset' qualifier has to be less than the maximum allowed buffer size (%u) for a given binding (%u), "
           "found in "
           "variable '%s'",
           kAtomicCounterBufferSize, *qualifiers.binding, counter.name);
  }
  // The next default follows this counter, even if an earlier one lies higher. After an explicit
  // offset of 0 for a single counter it is 4.
  binding = {static_cast<uint32_t>(end), binding.occupied_slots | slots};
  if (qualifiers.location) reject(S0060, node, "'location' qualifier is not allowed for atomic counters.");
}

void essl_checker::check_input_layout(const essl_node* node) {
  const essl_stage_layout& layout = *node->layout;
  int32_t position = node->source_position;
  // Accumulates, because a shader may have several layout declarations and one that names a
  // primitive is enough.
  seen_input_primitive_ |= layout.input_primitive != InputPrimitive::None;
  if (layout.num_views)
    report_._essl_extension_warn_used(Extension::Multiview2, position,
                                      "Extension '%s' used, 'num_views' layout declaration set");
  if (layout.invocations)
    report_._essl_extension_warn_used(Extension::GeometryShader, position,
                                      "Extension '%s' used, layout declaration set");
  if (layout.invocations > kMaxGeometryInvocations) {
    reject(S0060, node, "'invocations' qualifier value (%u) exceeds the maximum supported size (%u).",
           *layout.invocations, kMaxGeometryInvocations);
  }
  if (!layout.has_local_size()) return;

  std::span<essl_value> sizes = compilation_.arena.make_array<essl_value>(layout.local_size.size());
  for (size_t axis = 0; axis < sizes.size(); ++axis) {
    // An axis left out counts as 1, so a layout with only local_size_x = 8 gives 8, 1, 1.
    uint32_t size = layout.local_size[axis].value_or(1);
    sizes[axis] = {size};
    if (size <= kMaxLocalSize) continue;
    // Logged instead of thrown, so each axis that is too large gets its own message and the
    // constant is still built.
    report_.error(S0059, position, "'local_size_%c' qualifier value (%u) exceeds the maximum supported size (%u).",
                  "xyz"[axis], size, kMaxLocalSize);
  }
  // The size becomes the initializer of the built-in, with the built-in's own type. It is set
  // directly because check_initializer refuses initializers on built-in variables. The values live
  // in the arena, as the node outlasts this call.
  essl_symbol* builtin = compilation_.find_global("gl_WorkGroupSize");
  builtin->initializer = _essl_node_set_source_position(
      with_type(_essl_node_new_constant(compilation_.arena, sizes), builtin->type), position);
}

}  // namespace quor::essl

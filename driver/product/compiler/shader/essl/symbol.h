// What the names of a shader stand for.
#pragma once

#include "compiler/shader/essl/operators.h"
#include "compiler/shader/essl/types.h"

namespace quor::essl {

// Where a variable lives.
enum class AddressSpace : uint8_t {
  Private,  // Also locals, parameters and atomic counters.
  Shared,
  Uniform,
  Buffer,
  Sampler,
  Image,
  PerVertexInput,  // Of the tessellation and geometry stages.
  PerVertexOutput,
  PatchInput,
  PatchOutput,
  VertexInput,  // Also of a compute shader.
  VertexOutput,
  FragmentInput,
  FragmentOutput,
  Special,  // System values, and variables in the tile buffer.
};

enum class SymbolKind : uint8_t { Variable, Function, BuiltinFunction, TypeName, BlockName };

struct essl_pending_overloads;
enum class ScopeKind : uint8_t { Local, Parameter, Global };

struct essl_symbol {
  SymbolKind kind = SymbolKind::Variable;
  std::string_view name;
  const essl_type* type = nullptr;  // The return type of a function.
  essl_qualifier_set qualifiers;
  int32_t source_position = 0;
  bool used = false;

  // Variables.
  ScopeKind scope_kind = ScopeKind::Local;
  AddressSpace address_space = AddressSpace::Private;
  BuiltinId builtin_id = BuiltinId::None;
  Extension extension = Extension::None;  // That brings this built-in.
  essl_node* initializer = nullptr;
  bool written = false;
  bool redeclared = false;
  bool constant_like = false;    // A global whose initialiser needs nothing but constants.
  bool feeds_precise = false;    // Its value flows into a precise or invariant variable.
  bool atomic_target = false;    // A shared variable that atomic functions work on.
  bool needs_storage = false;    // A constant that is indexed at run time.
  essl_symbol* block = nullptr;  // Set when the name stands for a member of this block without an instance name.
  uint32_t member_index = 0;

  // The variables that a uniform with opaque members is split into.
  essl_symbol* plain_part = nullptr;
  essl_symbol* sampler_part = nullptr;
  essl_symbol* image_part = nullptr;

  // Functions.
  Op operation = Op::None;
  // Of a built-in function, the next one is made when it is first asked for: see _essl_next_overload.
  essl_symbol* next_overload = nullptr;
  essl_pending_overloads* pending_overloads = nullptr;  // Of the last built-in overload of a chain made so far.
  std::span<essl_member> parameters;
  essl_node* body = nullptr;
  essl_symbol* definition = nullptr;  // Of a prototype.
  bool is_entry = false;

  bool is_variable() const { return kind == SymbolKind::Variable; }
  bool is_function() const { return kind == SymbolKind::Function || kind == SymbolKind::BuiltinFunction; }
  bool is_global() const { return scope_kind == ScopeKind::Global; }
  bool has_storage(Flags<Storage> any) const { return qualifiers.storage.has_any(any); }
  bool is_block() const { return type->without_arrays().is(TypeKind::Block); }
  // An array with an element for each vertex of a patch or primitive.
  bool is_per_vertex_array(ShaderKind stage) const {
    return type->is_array() && (address_space == AddressSpace::PerVertexInput ||
                                (address_space == AddressSpace::PerVertexOutput && stage == ShaderKind::TessControl));
  }
};

// The symbol constructors. Each makes a symbol in `arena` that keeps the caller's name; the fields that they do not
// name start as the record says.
inline essl_symbol* _essl_symbol_new_qualified_variable(essl_mempool& arena, std::string_view name,
                                                        const essl_type* type, const essl_qualifier_set& qualifiers,
                                                        int32_t source_position = 0) {
  return arena.make<essl_symbol>(
      essl_symbol{.name = name, .type = type, .qualifiers = qualifiers, .source_position = source_position});
}
// A variable whose qualifiers are all unset.
inline essl_symbol* _essl_symbol_new_variable(essl_mempool& arena, std::string_view name, const essl_type* type,
                                              ScopeKind scope_kind, AddressSpace address_space, BuiltinId builtin_id,
                                              int32_t source_position = 0) {
  return arena.make<essl_symbol>(essl_symbol{.name = name,
                                             .type = type,
                                             .source_position = source_position,
                                             .scope_kind = scope_kind,
                                             .address_space = address_space,
                                             .builtin_id = builtin_id});
}
inline essl_symbol* _essl_symbol_new_function(essl_mempool& arena, std::string_view name, const essl_type* return_type,
                                              const essl_qualifier_set& qualifiers, int32_t source_position) {
  return arena.make<essl_symbol>(essl_symbol{.kind = SymbolKind::Function,
                                             .name = name,
                                             .type = return_type,
                                             .qualifiers = qualifiers,
                                             .source_position = source_position});
}
inline essl_symbol* _essl_symbol_new_builtin_function(essl_mempool& arena, std::string_view name,
                                                      const essl_type* return_type, Op operation) {
  return arena.make<essl_symbol>(
      essl_symbol{.kind = SymbolKind::BuiltinFunction, .name = name, .type = return_type, .operation = operation});
}
inline essl_symbol* _essl_symbol_new_type_name(essl_mempool& arena, std::string_view name,
                                               const essl_type* struct_type) {
  return arena.make<essl_symbol>(essl_symbol{.kind = SymbolKind::TypeName, .name = name, .type = struct_type});
}

inline bool may_be_invariant(const essl_symbol& variable, const essl_language_context& language) {
  using enum AddressSpace;
  AddressSpace space = variable.address_space;
  if (space == FragmentInput) return language.is_es100();
  if (space == Special) return language.is_es100() || variable.has_storage(Storage::InOut);
  return space == VertexOutput || space == FragmentOutput || space == PerVertexOutput || space == PatchOutput;
}

inline constexpr std::string_view kNamelessVariable = "<with no name>";
inline bool _essl_symbol_is_nameless(const essl_symbol& symbol) { return symbol.name == kNamelessVariable; }

}  // namespace quor::essl

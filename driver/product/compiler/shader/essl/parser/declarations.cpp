// Declarations of variables and functions. The semicolon that ends one is left to the caller.

#include "compiler/shader/essl/parser/parser.h"

namespace quor::essl {
namespace {

using enum ErrorCode;

// Names that start with "gl_" belong to the language.
bool _essl_is_legal_identifier(std::string_view name) { return !name.starts_with("gl_"); }

// Works on the keyword, before a type is made of it: `uint` fails the first test and `vec2` the
// second.
bool takes_default_precision(const essl_keyword_entry& type) {
  return !type.is_unsigned && type.vector_size == 1 && _essl_kind_takes_default_precision(type.type_kind);
}

}  // namespace

// The position comes from the symbol, so redeclare_builtin must move the built-in's position to
// the new declaration before it calls this.
essl_node* essl_parser::declaration_node(essl_symbol* variable, essl_node* initializer) {
  essl_node* node = _essl_node_new_declaration(arena_, variable, initializer);
  return _essl_node_set_source_position(node, variable->source_position);
}

// A name that is not a global gives BuiltinId::None and so is refused. The fragment coordinate and
// depth depend on IoBlocks, whether enabled by a directive or by the language version; the
// LastFrag values are accepted here without such a test.
bool essl_parser::is_redeclarable_builtin(std::string_view name) const {
  const essl_symbol* builtin = compilation_.find_global(name);
  BuiltinId id = builtin ? builtin->builtin_id : BuiltinId::None;
  if (id == BuiltinId::FragCoord || id == BuiltinId::FragDepth)
    return language_._essl_extension_enabled(Extension::IoBlocks);
  return id == BuiltinId::LastFragColor || id == BuiltinId::LastFragDepth || id == BuiltinId::LastFragStencil;
}

// Only peeks at the name until it has been checked. An illegal name is reported and still
// returned, so the declaration goes on with it.
std::string_view essl_parser::parse_declared_name() {
  reject_reserved();
  std::string_view name = _essl_peek_token().text;
  if (!_essl_is_legal_identifier(name) && !is_redeclarable_builtin(name))
    error(L0006, "Illegal identifier name '%s'", name);
  return expect(TokenKind::Identifier).text;
}

// Tells the forms apart by looking ahead. Precision statements, layout declarations and
// requalifications are recognised before any qualifier is consumed; the remaining forms share the
// qualifiers parsed here and differ in what follows them.
void essl_parser::_essl_parse_declaration(essl_node* list) {
  if (at(TokenKind::PrecisionStatement)) return parse_precision_statement(list);
  if (_essl_is_layout_declaration()) return _essl_parse_layout_declaration(list);
  // In `precise a, b` the third token is a comma, so the names refer to existing variables.
  // `invariant out vec4 v` already fails at the second token and goes on as a new declaration with
  // a qualifier.
  if ((at(TokenKind::Invariant) || at(TokenKind::Precise)) && _essl_peek_token(1).is(TokenKind::Identifier) &&
      (_essl_peek_token(2).is(TokenKind::Semicolon) || _essl_peek_token(2).is(TokenKind::Comma))) {
    return parse_requalification();
  }

  ParsedQualifiers qualifiers;
  // An interface block has no type in front of its name, so it must be tested for after the
  // qualifiers and before a type is parsed.
  parse_qualifiers(DeclarationKind::Variable, qualifiers);
  if (qualifiers.storage.has_any(kInterfaceStorage) && at_interface_block())
    return _essl_parse_interface_block(list, qualifiers);
  const essl_type* type = parse_qualified_type(DeclarationKind::Variable, qualifiers);

  if (at(TokenKind::Semicolon)) return declare_nameless(list, type, qualifiers);
  // The first declarator may be empty, as in `float, a;`. After such a comma a name is taken as a
  // variable, not as the start of a prototype.
  bool after_comma = accept(TokenKind::Comma);
  reject_reserved();
  if (!at(TokenKind::Identifier)) reject(L0001, "Expected identifier, found '%s'", _essl_peek_token().text);
  if (_essl_token_pair_is_call(_essl_peek_token().kind, _essl_peek_token(1).kind) && !after_comma)
    return parse_function_prototype(list, type, qualifiers);
  _essl_parse_init_declarator_list(list, type, qualifiers);
}

// Even a declaration without a name has its type checked.
void essl_parser::declare_nameless(essl_node* list, const essl_type* type, const essl_qualifier_set& qualifiers) {
  if (!type->is(TypeKind::Struct)) {
    // The symbol gets a node but no entry in a scope, so `float; float;` is no redeclaration.
    return declare_variable(
        list, _essl_symbol_new_qualified_variable(compilation_.arena, kNamelessVariable, type, qualifiers, position()),
        nullptr);
  }
  for (const essl_member& member : type->members) {
    if (member.type->is_array() && !member.type->size_expression) {
      error(L0001, "Struct '%s' contains unsized array '%s'", type->name, member.name);
    }
  }
  essl_node* definition = _essl_node_new(arena_, NodeKind::StructDefinition);
  _essl_node_append_child(arena_, list, with_type(_essl_node_set_source_position(definition, position()), type));
}

void essl_parser::parse_precision_statement(essl_node* list) {
  int32_t start = advance().position;
  if (!at(TokenKind::Precision)) reject(L0001, "Expected precision qualifier, got '%s'", _essl_peek_token().text);
  essl_node* node = _essl_node_new_precision(arena_, _essl_parse_qualifier_keyword().qualifier<Precision>());
  _essl_node_set_source_position(node, start);
  // The type is tested while it is still a token, and `keyword` is read only for a type name.
  // After an error the token is skipped and no node reaches the list.
  if (!at(TokenKind::TypeName) || !takes_default_precision(*_essl_peek_token().keyword)) {
    error(S0028, "Expected type for precision qualifier, got '%s'", _essl_peek_token().text);
    advance();
    return;
  }
  node->type = parse_type_name();
  // Reported only: the node is still added.
  if (node->type->is(TypeKind::AtomicUint) && node->precision != Precision::High) {
    error(S0028, "'atomic_uint' type requires 'highp' precision qualifier.");
  }
  _essl_node_append_child(arena_, list, node);
}

// "invariant a, b" or "precise a, b".
void essl_parser::parse_requalification() {
  // Makes no node. The flag is set on the symbol that an earlier declaration made, which is why
  // this needs no list.
  const Token& keyword = _essl_parse_qualifier_keyword();
  bool is_invariant = keyword.is(TokenKind::Invariant);
  if (is_invariant && !at_global_scope()) error(S0035, "All uses of invariant must be at global scope");
  do {
    std::string_view name = expect(TokenKind::Identifier).text;
    essl_symbol* variable = lookup(name);
    // Relies on reject not returning, since `variable` may be null and is dereferenced below.
    if (!variable || !variable->is_variable()) {
      if (is_invariant) reject(S0034, "Non-variable '%s' declared invariant", name);
      reject(S0001, "Non-variable '%s' declared precise", name);
    }
    if (is_invariant) check_invariant_redeclaration(*variable);
    (is_invariant ? variable->qualifiers.invariant : variable->qualifiers.precise) = true;
  } while (accept(TokenKind::Comma));
}

void essl_parser::check_invariant_redeclaration(const essl_symbol& variable) const {
  if (!may_be_invariant(variable, language_)) reject(S0034, "Variables of this kind cannot be declared invariant");
  if (variable.builtin_id == BuiltinId::FrontFacing) reject(S0034, "'gl_FrontFacing' cannot be declared invariant");
  // Holds for `invariant` alone; `precise` does not come through here and may follow a use.
  if (variable.used)
    reject(S0001, "invariant qualifier must be specified before any use of variable '%s'", variable.name);
}

// The caller has consumed the left parenthesis; the right one is consumed here.
std::span<essl_member> essl_parser::parse_parameters() {
  std::vector<essl_member> parameters;
  // `(void)` gives an empty list, like `()`. In `(void x)` the `x` then meets the expected right
  // parenthesis.
  if (_essl_peek_token().text == "void") {
    advance();
  } else if (!at(TokenKind::RightParen)) {
    do {
      ParsedQualifiers qualifiers;
      // The initializers run in order: parsing the type fills `qualifiers` before they are copied,
      // and position() then gives the place after the type, where the name stands if there is one.
      essl_member parameter = {.type = _essl_parse_fully_specified_type(DeclarationKind::Parameter, qualifiers),
                               .qualifiers = qualifiers,
                               .source_position = position()};
      if (at(TokenKind::Identifier)) parameter.name = parse_declared_name();
      if (at(TokenKind::LeftBracket)) parameter.type = _essl_parse_array_dimensions(parameter.type);
      parameters.push_back(parameter);
    } while (accept(TokenKind::Comma));
  }
  expect(TokenKind::RightParen);
  // The vector dies with this call, so the symbol gets a copy in the arena.
  return compilation_.arena.copy_array<essl_member>(parameters);
}

void essl_parser::parse_function_prototype(essl_node* list, const essl_type* result,
                                           const ParsedQualifiers& qualifiers) {
  // Made before the name is consumed, so that node and symbol take the name's position.
  essl_node* node = _essl_node_set_source_position(_essl_node_new_function(arena_, nullptr), position());
  std::string_view name = parse_declared_name();
  if (qualifiers.invariant) reject(S0034, "Only output values can be declared invariant");
  if (!at_global_scope()) reject(L0001, "Function '%s' declared or defined inside function", name);
  expect(TokenKind::LeftParen);
  node->symbol = _essl_symbol_new_function(compilation_.arena, name, result, qualifiers, node->source_position);
  node->symbol->parameters = parse_parameters();
  // Must come before the insertion below, or the function would find itself and become its own
  // overload. Null for the first function of a name, which ends the chain.
  essl_symbol* earlier = lookup(name);
  if (earlier && !earlier->is_function()) reject(S0024, "Symbol '%s' redeclared as a function", name);
  // The checks of the prototype walk every overload before it.
  _essl_complete_overloads(compilation_, earlier);
  node->symbol->next_overload = earlier;
  scope_->_essl_scope_insert(name, node->symbol);
  _essl_node_append_child(arena_, list, node);
}

void essl_parser::_essl_parse_init_declarator_list(essl_node* list, const essl_type* type,
                                                   essl_qualifier_set qualifiers) {
  do {
    // Built from the peeked token, so it has the name and position of the identifier that the next
    // call consumes.
    essl_symbol* variable =
        _essl_symbol_new_qualified_variable(compilation_.arena, _essl_peek_token().text, type, qualifiers, position());
    parse_declared_name();
    // Starts from the shared `type`, not from the previous declarator: in `float a[2], b` the
    // second variable is a plain float.
    if (at(TokenKind::LeftBracket)) variable->type = _essl_parse_array_dimensions(type);
    bool is_block = type->is(TypeKind::Block);
    // The initializer is parsed before the variable enters a scope, so in `int x = x;` the
    // right-hand `x` is an outer one.
    declare_variable(list, variable, !is_block && accept(TokenKind::Assign) ? parse_assignment() : nullptr);
    // A block takes one instance name, with neither an initializer nor further declarators.
    if (is_block) return;
    // Further atomic counters follow the first.
    qualifiers.offset.reset();
  } while (accept(TokenKind::Comma));
}

// False unless the name is that of a built-in which a shader may declare again.
bool essl_parser::redeclare_builtin(essl_node* list, const essl_symbol& variable, essl_node* initializer) {
  if (_essl_is_legal_identifier(variable.name) || !is_redeclarable_builtin(variable.name)) return false;
  // Not null, because is_redeclarable_builtin accepts only names it found among the globals.
  essl_symbol* builtin = compilation_.find_global(variable.name);
  if (!at_global_scope()) {
    // Precision is left out of the comparison because a redeclaration may change it. The error
    // branches also end in true, which keeps the caller from declaring the name a second time as
    // an ordinary variable.
    error(S0024, "Symbol '%s' redeclared outside of the global scope", variable.name);
  } else if (!_essl_type_equal(*variable.type, *builtin->type) ||
             !_essl_qualifiers_equal(variable.qualifiers, builtin->qualifiers,
                                     kAllQualifierGroups.without(QualifierGroup::Precision))) {
    error(S0022, "Symbol '%s' redeclared", variable.name);
  } else if (std::exchange(builtin->redeclared, true)) {
    error(S0022, "Symbol '%s' redeclared more than once", variable.name);
  } else {
    builtin->source_position = variable.source_position;
    if (variable.qualifiers.precision != Precision::None) builtin->qualifiers.precision = variable.qualifiers.precision;
    // A built-in without an extension is changed in place and adds nothing to the tree.
    if (builtin->extension != Extension::None)
      _essl_node_append_child(arena_, list, declaration_node(builtin, initializer));
  }
  return true;
}

void essl_parser::declare_variable(essl_node* list, essl_symbol* variable, essl_node* initializer) {
  if (redeclare_builtin(list, *variable, initializer)) return;
  // Drops the variable, whereas a clash with a built-in constant is reported and the declaration
  // still goes ahead.
  if (lookup_local(variable->name)) return error(S0022, "Symbol '%s' redeclared", variable->name);
  if (compilation_.builtin_constants.contains(variable->name)) error(S0022, "Symbol '%s' redeclared", variable->name);

  essl_qualifier_set& qualifiers = variable->qualifiers;
  // The bound on the binding protects the index into atomic_counter_offsets_.
  if (_essl_type_get_base(*variable->type) == TypeKind::AtomicUint && qualifiers.binding &&
      *qualifiers.binding < kAtomicCounterBindings) {
    // The default is used up by the first counter of its binding, even one with its own offset.
    // With a default of 8, `a` gets 8 and a following `b` gets none here.
    std::optional<uint32_t> default_offset = std::exchange(atomic_counter_offsets_[*qualifiers.binding], std::nullopt);
    if (!qualifiers.offset) qualifiers.offset = default_offset;
  }
  if (at_global_scope()) _essl_symbol_assign_address_space(*variable);
  if (!_essl_symbol_is_nameless(*variable)) {
    at_global_scope() ? void(compilation_.add_global(variable)) : scope_->_essl_scope_insert(variable->name, variable);
  }
  _essl_node_append_child(arena_, list, declaration_node(variable, initializer));
}

// Looks the storage up in a table. A later matching row overrides an earlier one, and a variable
// that matches no row keeps the space it had.
void essl_parser::_essl_symbol_assign_address_space(essl_symbol& variable) const {
  using enum AddressSpace;
  bool is_fragment = compilation_.is_stage(ShaderKind::Fragment);
  bool is_patch = variable.qualifiers.auxiliary == Auxiliary::Patch;
  AddressSpace input = is_fragment ? FragmentInput : VertexInput;
  AddressSpace output = is_fragment ? FragmentOutput : VertexOutput;
  // Tessellation and geometry stages replace both defaults: `patch out` becomes PatchOutput, a
  // plain `out` PerVertexOutput.
  if (language_.has_per_vertex_inputs()) {
    input = is_patch ? PatchInput : PerVertexInput;
    output = is_patch ? PatchOutput : PerVertexOutput;
  }
  bool is_counter = _essl_type_get_base(*variable.type) == TypeKind::AtomicUint;
  const std::pair<Flags<Storage>, AddressSpace> spaces[] = {
      {Storage::Uniform, is_counter ? Private : Uniform},
      {Storage::In, input},
      {Storage::Out, output},
      {Storage::Attribute, VertexInput},
      {Storage::Varying, compilation_.is_stage(ShaderKind::Vertex) ? VertexOutput : FragmentInput},
      {Storage::Buffer, Buffer},
      {Storage::Shared, Shared},
      {Storage::InOut | Storage::PixelLocalIn, Special},
      {Storage::PixelLocal | Storage::PixelLocalOut, FragmentOutput},
  };
  for (auto [storage, space] : spaces) {
    if (variable.has_storage(storage)) variable.address_space = space;
  }
  // The second test catches a `varying` of a vertex shader, which is an output without having Out
  // storage.
  bool is_output = variable.has_storage(Storage::Out) || variable.address_space == VertexOutput;
  variable.qualifiers.invariant |= is_output && language_.pragmas.invariant_all;
}

}  // namespace quor::essl

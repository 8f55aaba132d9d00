// What stands in front of a declared name: qualifiers, the type, and the definition of a struct.

#include <algorithm>

#include "compiler/shader/essl/parser/parser.h"
#include "cutils/scoped_value.h"

namespace quor::essl {
namespace {

// How many types one meets in walking through this one, counting no further than the limit.
uint32_t count_nested_types(const essl_type& type) {
  // The walk has to stop early because sizes multiply: if each struct has two members of the
  // struct before it, 30 such definitions make about a billion types. A result of the limit plus
  // one means too many.
  uint32_t count = 0;
  type.contains([&](const essl_type&) { return ++count > kMaxNestedTypes; });
  return count;
}

// A type with neither element nor members counts 1, a struct of such members 2, and an array of
// that struct 3. Unlike count_nested_types this walk has no limit, so the size must be checked
// first.
uint32_t nesting_depth(const essl_type& type) {
  uint32_t deepest = type.element ? nesting_depth(*type.element) : 0;
  for (const essl_member& member : type.members) deepest = std::max(deepest, nesting_depth(*member.type));
  return deepest + 1;
}

// Completes a member with what its block says. Memory qualifiers, `invariant` and `precise` add
// up, the packing is the block's, and for the rest the member's own choice wins.
void inherit_from_block(ParsedQualifiers& member, const essl_qualifier_set& block) {
  member.packing = block.packing;
  member.memory |= block.memory;
  member.invariant |= block.invariant;
  member.precise |= block.precise;
  if (member.storage.empty()) member.storage = block.storage;
  if (member.auxiliary == Auxiliary::None) member.auxiliary = block.auxiliary;
  if (member.interpolation == Interpolation::None) member.interpolation = block.interpolation;
  // `row_major` alone can't tell an explicit `column_major` from no qualifier, as both are false.
  // `seen` can, so such a member keeps its order inside a `row_major` block.
  if (!member.seen.has(LayoutGroup::MatrixOrder)) member.row_major = block.row_major;
  if (!member.seen.has_any(kFormatGroups)) member.pixel_local_format = block.pixel_local_format;
}

// A parameter without a direction becomes In, `out` gives Out alone, and `inout` gives both.
void move_storage_to_direction(ParsedQualifiers& parameter) {
  Flags<Storage> storage = parameter.storage;
  parameter.direction.set(Direction::Out, storage.has_any(Storage::Out | Storage::InOut));
  parameter.direction.set(Direction::In, !storage.has(Storage::Out));
  // The direction now holds these bits. Const is lost here too, so the caller must read it
  // beforehand.
  parameter.storage.clear({Storage::Const, Storage::In, Storage::Out, Storage::InOut});
}

}  // namespace

bool essl_parser::at_type_name() {
  if (!at(TokenKind::Identifier)) return at(TokenKind::TypeName);
  // The lookup goes by the symbol in force, so a variable that hides a struct's name makes the
  // identifier no type.
  const essl_symbol* symbol = scope_->_essl_scope_lookup(_essl_peek_token().text);
  return symbol && symbol->kind == SymbolKind::TypeName;
}

bool essl_parser::at_interface_block() const {
  return !language_.is_es100() && at(TokenKind::Identifier) && _essl_peek_token(1).is(TokenKind::LeftBrace);
}

void essl_parser::parse_qualifiers(DeclarationKind kind, ParsedQualifiers& qualifiers) {
  // `previous` starts as the kind of the first qualifier, so the first comparison can't fail.
  // Equal kinds pass as well and are left to parse_qualifier.
  for (TokenKind previous = _essl_peek_token().kind; _essl_peek_token().is_qualifier();
       parse_qualifier(kind, qualifiers)) {
    // The order of the enumerators in TokenKind is the order that older versions demand of
    // qualifiers. Moving one changes which shaders are accepted.
    if (language_.version < Version::Es310 &&
        _essl_peek_token().kind < std::exchange(previous, _essl_peek_token().kind)) {
      reject(ErrorCode::L0001,
             "Qualifiers specified in incorrect order or the qualifier is not allowed for the specified type");
    }
  }
}

const Token& essl_parser::_essl_parse_qualifier_keyword() {
  const Token& token = advance();
  report_._essl_extension_warn_used(_essl_keyword_extension(compilation_.keywords, *token.keyword), token.position,
                                    "Extension '%s' used, qualifier '%s' referred", token.text);
  return token;
}

void essl_parser::parse_qualifier(DeclarationKind kind, ParsedQualifiers& qualifiers) {
  const Token& token = _essl_parse_qualifier_keyword();
  // A value-initialized field means not yet set. The type of the field also selects which value is
  // taken from the token.
  auto set_once = [&]<typename Value>(Value& field, const char* twice) {
    if (field != Value{}) reject(ErrorCode::L0001, twice);
    field = token.qualifier<Value>();
  };
  switch (token.kind) {
    case TokenKind::Invariant:
      if (std::exchange(qualifiers.invariant, true)) error(ErrorCode::L0001, "invariant qualifier specified twice");
      if (!at_global_scope()) reject(ErrorCode::S0035, "All uses of invariant must be at global scope");
      return;
    case TokenKind::Precise:
      if (std::exchange(qualifiers.precise, true)) error(ErrorCode::L0001, "precise qualifier specified twice");
      return;
    case TokenKind::Interpolation: return set_once(qualifiers.interpolation, "Interpolation qualifier specified twice");
    case TokenKind::Auxiliary: return set_once(qualifiers.auxiliary, "Storage qualifier specified twice");
    case TokenKind::Precision: return set_once(qualifiers.precision, "Precision specified twice");
    case TokenKind::Layout: return _essl_parse_layout_qualifier_list(qualifiers);
    // Memory qualifiers are a set, and a repeated one passes without an error.
    case TokenKind::Memory: qualifiers.memory |= token.qualifier<TypeQualifier>(); return;
    default:
      // Storage is a set as well, since several keywords may combine. Only repetition is caught
      // here; check_storage sees the finished set.
      if (token.is_storage(qualifiers.storage)) reject(ErrorCode::L0001, "Variable qualifier specified twice");
      // Two qualifiers of equal kind pass the order check in parse_qualifiers, so `in const float
      // a` needs this test of its own.
      if (kind == DeclarationKind::Parameter && language_.version < Version::Es310 &&
          token.is_storage(Storage::Const) && qualifiers.storage) {
        reject(ErrorCode::L0001, "'const' qualifier must be specified first");
      }
      qualifiers.storage |= token.qualifier<Storage>();
  }
}

const essl_type* essl_parser::_essl_parse_fully_specified_type(DeclarationKind kind, ParsedQualifiers& qualifiers,
                                                               const essl_qualifier_set* block) {
  parse_qualifiers(kind, qualifiers);
  if (block && at_interface_block()) reject(ErrorCode::L0001, "Embedded interface block declaration is not allowed");
  return parse_qualified_type(kind, qualifiers, block);
}

// The type after qualifiers that have been read.
const essl_type* essl_parser::parse_qualified_type(DeclarationKind kind, ParsedQualifiers& qualifiers,
                                                   const essl_qualifier_set* block) {
  // The checks up to inherit_from_block see what the member itself says, before the block's
  // qualifiers are mixed in.
  check_storage(kind, qualifiers);
  // The layout check also needs the storage that a member gets from its block.
  check_layout_groups(kind, qualifiers, block ? qualifiers.storage | block->storage : qualifiers.storage);
  Flags<TypeQualifier> type_qualifiers;
  if (kind == DeclarationKind::Parameter) {
    // For a parameter, `const` becomes part of the type. It must be read before the next line
    // clears it from the storage.
    type_qualifiers.set(TypeQualifier::Const, qualifiers.storage.has(Storage::Const));
    move_storage_to_direction(qualifiers);
  }
  // Must come before the type is built, because the memory qualifiers of the block go into the
  // member's type too.
  if (block) inherit_from_block(qualifiers, *block);

  if (block && at(TokenKind::Struct))
    reject(ErrorCode::L0001, "Structure definition is not allowed inside an interface block");
  const essl_type* type = at(TokenKind::Struct) ? parse_struct_definition() : parse_type_name();
  type = types_.with_qualifiers(type, type_qualifiers | qualifiers.memory);
  check_qualifiers_of_type(kind, qualifiers, *type);
  // Handles brackets after the type, as in `float[2] a`. In ES 1.00 they stay unread for the
  // caller.
  return at(TokenKind::LeftBracket) && !language_.is_es100() ? _essl_parse_array_dimensions(type) : type;
}

const essl_type* essl_parser::parse_type_name() {
  reject_reserved();
  if (!at_type_name()) reject(ErrorCode::L0001, "Typename expected, found '%s'", _essl_peek_token().text);
  const Token& token = advance();
  return token.is(TokenKind::Identifier) ? _essl_parse_struct_type_name(token)
                                         : _essl_parse_basic_type_specifier(token);
}

// Each use has members of its own, so that it can tell which of them the shader reads.
const essl_type* essl_parser::_essl_parse_struct_type_name(const Token& name) {
  // The lookup is not tested for null: parse_type_name has made sure through at_type_name that the
  // identifier names a type.
  return types_.copy_with_members(*scope_->_essl_scope_lookup(name.text)->type);
}

const essl_type* essl_parser::_essl_parse_basic_type_specifier(const Token& keyword_token) {
  const essl_keyword_entry& keyword = *keyword_token.keyword;
  // Relies on the numeric kinds and Bool standing together in TypeKind, from Float to Bool. Kinds
  // outside that range have no vector size or columns.
  if (keyword.type_kind < TypeKind::Float || keyword.type_kind > TypeKind::Bool)
    return types_._essl_type_basic(keyword.type_kind);
  const essl_type* vector = types_._essl_type_store_get_basic(keyword.type_kind, keyword.vector_size,
                                                              PrecisionClass::Bits32, keyword.is_unsigned);
  return keyword.columns ? types_._essl_type_new_matrix(vector, keyword.columns) : vector;
}

const essl_type* essl_parser::parse_struct_definition() {
  NestingGuard nesting(depth_, report_, advance().position);
  if (in_struct_definition_) error(ErrorCode::L0001, "Embedded structure definition is not allowed");
  ScopedValue in_definition(in_struct_definition_, true);

  essl_type* type = types_._essl_type_copy({.kind = TypeKind::Struct});
  type->definition = type;
  // Kept for the messages below, which are given after the members have been read.
  int32_t name_position = position();
  // The name is set now but enters the scope after the members, so a struct can't contain itself.
  if (at(TokenKind::Identifier)) type->name = parse_declared_name();
  _essl_parse_member_list(*type, nullptr);
  if (_essl_type_member_count(*type) == 0) error(ErrorCode::L0001, "Struct '%s' has no members", type->name);
  // A struct without a name has no symbol, so there is nothing to look up or insert.
  if (type->name.empty()) return type;

  if (lookup_local(type->name)) {
    report_.error(ErrorCode::S0024, name_position, "Symbol '%s' redeclared", type->name);
    // The type is still returned, so the variables declared after it can be parsed.
    return type;
  }
  if (scope_->_essl_scope_lookup(type->name)) {
    report_.warning(ErrorCode::S0024, name_position, "Symbol '%s' hides declaration in the outer scope", type->name);
  }
  scope_->_essl_scope_insert(type->name, _essl_symbol_new_type_name(compilation_.arena, type->name, type));
  // `struct S { ... } a;` is a use as well as a definition, so `a` gets a copy and the symbol
  // keeps the original.
  return types_.copy_with_members(*type);
}

// The first pair of brackets is the outermost dimension.
const essl_type* essl_parser::_essl_parse_array_dimensions(const essl_type* element) {
  NestingGuard nesting(depth_, report_, expect(TokenKind::LeftBracket).position);
  // Null stands for empty brackets.
  essl_node* size = at(TokenKind::RightBracket) ? nullptr : parse_conditional();
  expect(TokenKind::RightBracket);
  // `float[2][3]` first yields an array of 3 floats from the inner call, then an array of 2 of
  // those. The sizes are kept as expressions.
  return types_._essl_type_new_unresolved_array(
      at(TokenKind::LeftBracket) ? _essl_parse_array_dimensions(element) : element, size);
}

// From the opening brace to the closing one. `block` is null in a struct.
void essl_parser::_essl_parse_member_list(essl_type& owner, const essl_qualifier_set* block) {
  expect(TokenKind::LeftBrace);
  std::vector<essl_member> members;
  essl_scope names(compilation_.scratch);
  // One dummy serves for all names, as only the presence of an entry matters.
  essl_symbol taken;
  while (!accept(TokenKind::RightBrace)) {
    ParsedQualifiers qualifiers;
    const essl_type* type = _essl_parse_fully_specified_type(
        block ? DeclarationKind::BlockMember : DeclarationKind::StructMember, qualifiers, block);
    // Looking below the arrays also catches `void[2] a`.
    if (type->without_arrays().is(TypeKind::Void)) reject(ErrorCode::L0001, "Cannot declare a variable of type void");
    do {
      essl_member member = {.type = type, .qualifiers = qualifiers, .source_position = position()};
      member.name = owner.name == "gl_PerVertex" ? expect(TokenKind::Identifier).text : parse_declared_name();
      // Brackets behind the name go outside those of the type: `float[2] a[3]` is an array of 3
      // arrays of 2. `type` itself is unchanged for the next name in the list.
      if (at(TokenKind::LeftBracket)) member.type = _essl_parse_array_dimensions(type);
      if (names._essl_scope_lookup_local(member.name)) {
        reject(ErrorCode::S0024, block ? "Duplicate interface block member '%s'" : "Duplicate struct member '%s'",
               member.name);
      }
      names._essl_scope_insert(member.name, &taken);
      members.push_back(member);
    } while (accept(TokenKind::Comma));
    expect(TokenKind::Semicolon);
  }

  // The last member of a buffer block may leave its outermost size open: `float a[]` becomes
  // runtime-sized, `float a[4]` does not. The flag goes on a copy, since `float[] a, b;` gives
  // both members the same type.
  if (owner.block_kind == BlockKind::Buffer && !members.empty() && members.back().type->is_array()) {
    essl_type* last = types_._essl_type_copy(*members.back().type);
    last->runtime_sized = !last->size_expression;
    members.back().type = last;
  }
  // The vector dies with this function, so the members move to the arena. Both checks below walk
  // `owner.members` and have to follow.
  owner.members = compilation_.arena.copy_array<essl_member>(members);
  if (count_nested_types(owner) > kMaxNestedTypes) reject(ErrorCode::L0001, "Type '%s' is too large", &owner);
  NestingGuard::check(nesting_depth(owner), report_, position(), kMaxTypeNesting);
}

}  // namespace quor::essl

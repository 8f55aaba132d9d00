// Interface blocks, and the redeclaration of gl_PerVertex.

#include <algorithm>

#include "compiler/shader/essl/parser/parser.h"

namespace quor::essl {
namespace {

using enum ErrorCode;

// Whatever is not one of the four named storages counts as pixel-local, so the storage has to be
// checked before the call.
BlockKind block_kind_of(Storage storage) {
  switch (storage) {
    case Storage::Uniform: return BlockKind::Uniform;
    case Storage::Buffer: return BlockKind::Buffer;
    case Storage::In: return BlockKind::In;
    case Storage::Out: return BlockKind::Out;
    default: return BlockKind::PixelLocal;
  }
}

// The kinds of block that the stages declare gl_PerVertex as.
constexpr BlockKind kPerVertexKinds[] = {BlockKind::In, BlockKind::Out};

// What a member of a redeclared block may change.
constexpr Flags<QualifierGroup> kRequalifiable = {QualifierGroup::Interpolation, QualifierGroup::Precision,
                                                  QualifierGroup::Invariant, QualifierGroup::Precise};

}  // namespace

// Fills in only what the declaration left out, judged by seen, which stays untouched so that
// written and inherited values can still be told apart. After layout(std140) uniform; a block
// marked row_major gets std140 from the defaults and keeps its own matrix order. Blocks of in and
// out storage take no defaults.
void essl_parser::apply_block_defaults(ParsedQualifiers& qualifiers, Storage storage) const {
  if (kPixelLocalStorage.has(storage) && !qualifiers.seen.has_any(kFormatGroups)) {
    qualifiers.pixel_local_format = pixel_local_defaults_[pixel_local_index(storage)];
  }
  if (storage != Storage::Uniform && storage != Storage::Buffer) return;
  const BlockDefaults& defaults = storage == Storage::Uniform ? uniform_defaults_ : buffer_defaults_;
  if (!qualifiers.seen.has(LayoutGroup::Packing)) qualifiers.packing = defaults.packing;
  if (!qualifiers.seen.has(LayoutGroup::MatrixOrder)) qualifiers.row_major = defaults.row_major;
}

void essl_parser::_essl_parse_interface_block(essl_node* list, ParsedQualifiers& qualifiers) {
  check_block_qualifiers(qualifiers);
  // The cast expects a single storage bit; a combination would fall to the default case of
  // block_kind_of().
  auto storage = static_cast<Storage>(qualifiers.storage.bits());
  // Has to precede the member list, which is handed these qualifiers.
  apply_block_defaults(qualifiers, storage);
  int32_t name_position = position();
  essl_type* type = types_._essl_type_copy(
      {.kind = TypeKind::Block, .block_kind = block_kind_of(storage), .name = _essl_peek_token().text});
  type->definition = type;
  if (!at_global_scope()) {
    reject(L0001, "Error declaring interface block '%s', interface blocks can be declared only at global scope",
           type->name);
  }

  // A gl_PerVertex of a kind that the stage does not declare is an ordinary block, whose name is illegal.
  essl_symbol* original = type->name == "gl_PerVertex" ? per_vertex_original(type->block_kind) : nullptr;
  original ? void(advance()) : void(parse_declared_name());
  _essl_parse_member_list(*type, &qualifiers);
  if (type->members.empty()) error(L0001, "Interface block '%s' has no members", type->name);
  // Here, behind the closing brace, comes either ';' or an instance name. The branches below
  // depend on the flag.
  type->has_instance_name = !at(TokenKind::Semicolon);
  if (original) return redeclare_per_vertex(list, *type, qualifiers, *original);

  declare_block_name(*type, name_position);
  if (type->has_instance_name) return _essl_parse_init_declarator_list(list, type, qualifiers);
  declare_unnamed_block(
      list, _essl_symbol_new_qualified_variable(compilation_.arena, type->name, type, qualifiers, name_position));
}

// Blocks of different kinds may share a name; nothing else at global scope may have it.
void essl_parser::declare_block_name(const essl_type& type, int32_t name_position) {
  const essl_symbol* earlier = lookup_local(type.name);
  auto is_namesake = [&](const essl_type* block) {
    return block->block_kind == type.block_kind && block->name == type.name;
  };
  // The scope gives back one symbol for the name, so blocks_ is searched for the kind. A uniform B
  // and a buffer B can coexist; a second uniform B, or a B that was already a variable, is an
  // error. The block is recorded even then, but after the search, so that it does not find itself.
  if (earlier && (earlier->kind != SymbolKind::BlockName || std::ranges::any_of(blocks_, is_namesake))) {
    report_.error(S0024, name_position, "Symbol '%s' redeclared", type.name);
  }
  blocks_.push_back(&type);
  scope_->_essl_scope_insert(
      type.name, compilation_.arena.make<essl_symbol>(essl_symbol{SymbolKind::BlockName, type.name, &type}));
}

// The block becomes a variable that no name refers to.
void essl_parser::declare_unnamed_block(essl_node* list, essl_symbol* block) {
  _essl_symbol_assign_address_space(*block);
  block->scope_kind = ScopeKind::Global;
  compilation_.unit.globals.push_back(block);
  _essl_node_append_child(arena_, list, declaration_node(block));
  for (uint32_t index = 0; index < block->type->part_count(); ++index) {
    const essl_member& member = block->type->members[index];
    // A collision is reported and the loop goes on, so one pass finds all of them. The alias makes
    // the bare member name stand for the pair of block and index.
    if (lookup_local(member.name)) {
      report_.error(S0024, member.source_position, "Symbol '%s' redeclared", member.name);
    } else {
      compilation_.add_member_alias(block, index);
    }
  }
}

// The built-in block that a gl_PerVertex of this kind declares again; null if the stage has none.
essl_symbol* essl_parser::per_vertex_original(BlockKind kind) const {
  for (essl_symbol* variable : compilation_.unit.globals) {
    // The arrays are stripped first, because a built-in block may be an array of blocks, as gl_in
    // is. A block that was already redeclared is found here too, and its redeclared flag then
    // stops a second attempt.
    if (variable->builtin_id == BuiltinId::PerVertex && variable->type->without_arrays().block_kind == kind)
      return variable;
  }
  return nullptr;
}

// Matches members by name, so the new block may list fewer than the original and in another order.
// Types must be equal, and so must qualifiers apart from the groups in kRequalifiable; a member
// that passes takes over the identity of the built-in.
void essl_parser::adopt_builtin_members(essl_type& type, const essl_symbol& original) const {
  const essl_type& original_type = original.type->without_arrays();
  for (essl_member& member : type.members) {
    auto refuse = [&](ErrorCode code, const char* format, std::string_view name) {
      report_.reject(code, member.source_position, format, name);
    };
    auto builtin = std::ranges::find(original_type.members, member.name, &essl_member::name);
    if (builtin == original_type.members.end())
      refuse(L0006, "Member not part of the original block '%s'", member.name);
    // Uses are recorded on variables: on the block itself if it has an instance name, otherwise on
    // the global that belongs to the member name.
    const essl_symbol& referred = original_type.has_instance_name ? original : *compilation_.find_global(member.name);
    if (referred.used) refuse(S0022, "Symbol '%s' is already referred to and cannot be redeclared", referred.name);
    if (!_essl_type_equal(*member.type, *builtin->type)) {
      refuse(L0006, "Member of the original block '%s' declared with different type", member.name);
    }
    if (!_essl_qualifiers_equal(member.qualifiers, builtin->qualifiers, kAllQualifierGroups.without(kRequalifiable))) {
      refuse(L0006, "Member of the original block '%s' declared with different qualifiers", member.name);
    }
    member.builtin_id = builtin->builtin_id;
  }
}

void essl_parser::redeclare_per_vertex(essl_node* list, essl_type& type, const essl_qualifier_set& qualifiers,
                                       essl_symbol& original) {
  const essl_type& original_type = original.type->without_arrays();
  // Without an instance name the block redeclares the stage's unnamed gl_PerVertex, which may be of the other kind.
  auto is_unnamed_block = [&](BlockKind kind) {
    const essl_symbol* block = per_vertex_original(kind);
    return block && !block->type->without_arrays().has_instance_name;
  };
  if (!type.has_instance_name && original_type.has_instance_name &&
      std::ranges::any_of(kPerVertexKinds, is_unnamed_block)) {
    reject(L0006, "Illegal interface block type for redeclaration of '%s'", type.name);
  }
  if (original_type.has_instance_name && _essl_peek_token().text != original.name) {
    reject(L0001, "interface block '%s' must be redeclared using its instance name", type.name);
  }
  if (!original_type.has_instance_name && type.has_instance_name) {
    reject(L0001, "Interface block '%s' cannot be a named block", type.name);
  }
  if (original.redeclared) reject(S0022, "Symbol '%s' redeclared more than once", original.name);
  adopt_builtin_members(type, original);

  essl_symbol* block =
      _essl_symbol_new_qualified_variable(compilation_.arena, original.name, &type, qualifiers, position());
  block->builtin_id = BuiltinId::PerVertex;
  block->redeclared = true;
  // The original must leave the globals and the scope before its successor is declared; otherwise
  // both would be listed and their names would collide.
  std::erase(compilation_.unit.globals, &original);
  scope_->remove(original.name);
  if (!type.has_instance_name) {
    // Runs over the original members, including those the new block leaves out: their names go too
    // and are not put back. Removing them also keeps declare_unnamed_block() from reporting the
    // new members as redeclared.
    for (const essl_member& member : original_type.members) {
      if (compilation_.find_global(member.name)->used) {
        reject(S0022, "Symbol '%s' is already referred to and cannot be redeclared", member.name);
      }
      scope_->remove(member.name);
    }
    return declare_unnamed_block(list, block);
  }
  advance();
  if (at(TokenKind::LeftBracket)) block->type = _essl_parse_array_dimensions(&type);
  // Only an array whose elements are the block itself passes; a plain instance and an array of
  // arrays both fail.
  if (block->type->element != &type) reject(L0001, "interface block '%s' redeclared with invalid type", type.name);
  declare_variable(list, block, nullptr);
}

}  // namespace quor::essl

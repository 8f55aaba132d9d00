// The named storage of a shader: inputs, outputs, uniforms, resources and constant arrays.
#include <algorithm>

#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/context.h"

namespace quor {

using namespace lir;

// Manages the module's lists of symbols, one list a space, and reads the layout descriptions
// attached to the symbols. Names need not be unique: creation appends without a check except for
// one builtin, and lookup gives the first match. Symbols are made in the context's arena, so
// removal takes one off its list and does not free it. The layout functions recurse through
// arrays, structs, blocks and matrices to count their contents, or follow an address to the type
// it points at.
Symbol* cmpbep_symbol_find(Context& context, std::string_view name, Space space) {
  const auto& symbols = context.module->symbols(space);
  const auto found = std::ranges::find(symbols, name, &Symbol::name);
  return found == symbols.end() ? nullptr : *found;
}

namespace lir {

Symbol* SymbolIndex::find(std::string_view name, Space space) {
  const auto& symbols = context_.module->symbols(space);
  Table& table = tables_[space];
  // Takes in the symbols added since the last lookup. The list may grow at its end while the index
  // is in use, but must not lose symbols. try_emplace keeps the first symbol of a name, in
  // agreement with cmpbep_symbol_find.
  for (; table.indexed < symbols.size(); ++table.indexed) {
    Symbol* symbol = symbols[table.indexed];
    table.first.try_emplace(symbol->name, symbol);
  }
  const auto found = table.first.find(name);
  return found == table.first.end() ? nullptr : found->second;
}

}  // namespace lir

Symbol* cmpbep_symbol_create(Context& context, std::string_view name, Space space, uint64_t size, uint32_t alignment) {
  // The bounding box is kept single: a second creation returns the existing symbol, and the size
  // and alignment passed in are ignored.
  if (name == builtin_name(BuiltinId::BoundingBox)) {
    if (Symbol* symbol = cmpbep_symbol_find(context, name, space)) return symbol;
  }
  Symbol* symbol = context.arena.make<Symbol>(context.arena);
  symbol->name = _essl_string_dup(context.arena, name);
  symbol->space = space;
  symbol->size = size;
  symbol->alignment = std::max(alignment, 1u);
  return context.module->symbols(space).emplace_back(symbol);
}

Symbol* cmpbep_symbol_get_or_create(Context& context, std::string_view name, Space space, uint64_t size,
                                    uint32_t alignment) {
  Symbol* symbol = cmpbep_symbol_find(context, name, space);
  return symbol ? symbol : cmpbep_symbol_create(context, name, space, size, alignment);
}

Symbol* cmpbep_symbol_get_or_create_builtin(Context& context, std::string_view name, Space space, BuiltinId builtin,
                                            Type type, bool is_signed) {
  if (Symbol* symbol = cmpbep_symbol_find(context, name, space)) return symbol;
  Symbol* symbol = cmpbep_symbol_create(context, name, space, 1, 1);
  symbol->builtin = builtin;
  // The slot is an integer whatever the kind of the type passed in, so a 32-bit float gets a
  // 32-bit integer slot.
  const Type slot_type = cmpbep_type_with_size_class(cmpbep_type_with_kind(type, lir::Kind::Int),
                                                     type.size == Size::B32 ? Size::B32 : Size::B16);
  symbol->type = context.arena.make<cmpbe_chunk_TYPE>(
      cmpbep_type_desc_basic(context.arena, slot_type, is_signed, cmpbe_chunk_TPGE_precision::High));
  symbol->type->tpge->stride = 1;
  symbol->type->tpge->aux_qualifier = AuxQualifier::Flat | AuxQualifier::Center;
  cmpbep_metadata_set_bool(symbol->metadata, key::kIsUsed);
  return symbol;
}

Symbol* cmpbep_symbol_create_with_values(Context& context, std::string_view name, Space space, uint64_t size,
                                         uint32_t alignment, std::span<Node* const> values) {
  Symbol* symbol = cmpbep_symbol_create(context, name, space, size, alignment);
  symbol->values = context.arena.copy_array(values);
  return symbol;
}

void cmpbep_symbol_remove(Context& context, Symbol* symbol) {
  std::erase(context.module->symbols(symbol->space), symbol);
}

bool cmpbep_symbol_is_or_has_builtin(const Symbol* symbol) {
  if (symbol->builtin != BuiltinId::None) return true;
  // A symbol that is no builtin itself may have members that are. The direct members of the
  // innermost type are checked, not those nested deeper.
  return symbol->type && std::ranges::any_of(cmpbep_type_desc_members(symbol->type->innermost()),
                                             [](const cmpbe_chunk_TPSE& member) { return member.semantics != 0; });
}

void cmpbep_symbol_add_fixed_ranges(Symbol* symbol, uint32_t offset, uint32_t count, uint32_t elements, Size size,
                                    uint32_t address) {
  const uint32_t stride = cmpbep_size_class_bytes_times(size, elements);
  // Offset and address advance together: with a stride of 16, offset 32 and address 64, the second
  // range has offset 48 and address 80.
  for (uint32_t i = 0; i < count; ++i) {
    symbol->fixed_ranges.push_back({size, offset + i * stride, elements, address + i * stride});
  }
}

cmpbe_chunk_TYPE cmpbep_type_desc_basic(essl_mempool& arena, Type type, bool is_signed,
                                        cmpbe_chunk_TPGE_precision precision) {
  using enum cmpbe_chunk_TPGE_scalar_type;
  auto* basic = arena.make<cmpbe_chunk_TPGE>();
  basic->scalar_type = type.is_float() ? Float : type.is_bool() ? Bool : is_signed ? Int : Uint;
  basic->vector_size = type.lanes;
  basic->scalar_size = static_cast<cmpbe_chunk_TPGE_scalar_size>(type.size);
  basic->precision = precision;
  // Rounded up to a power of two, so a type of 12 bytes gets a stride of 16.
  basic->stride = std::bit_ceil(cmpbep_type_size_bytes(type));
  basic->aux_qualifier = AuxQualifier::Center;
  return {.tpge = basic};
}

cmpbe_chunk_TYPE cmpbep_type_desc_array(essl_mempool& arena, const cmpbe_chunk_TYPE& element, uint32_t count) {
  return {.tpar = arena.make<cmpbe_chunk_TPAR>(cmpbe_chunk_TPAR{count, element})};
}

std::span<cmpbe_chunk_TPSE> cmpbep_type_desc_members(const cmpbe_chunk_TYPE& type) {
  if (type.tpst) return type.tpst->members();
  return type.tpib ? type.tpib->members() : std::span<cmpbe_chunk_TPSE>();
}

uint32_t cmpbep_type_desc_count(const cmpbe_chunk_TYPE& type) {
  // Nested sizes multiply: an array of four matrices with three columns each counts 12.
  if (type.tpar) return type.tpar->array_size * cmpbep_type_desc_count(type.tpar->element_type);
  if (type.tpst || type.tpib) return cmpbep_type_desc_aggregate_count(type);
  return type.tpma ? type.tpma->nof_columns : 1;
}

uint32_t cmpbep_type_desc_aggregate_count(const cmpbe_chunk_TYPE& type) {
  return cmpbep_type_desc_members_count(cmpbep_type_desc_members(type));
}

uint32_t cmpbep_type_desc_members_count(std::span<const cmpbe_chunk_TPSE> members) {
  uint32_t count = 0;
  for (const cmpbe_chunk_TPSE& member : members) count += cmpbep_type_desc_count(member.type);
  return count;
}

// The result points into the symbol's own type, so a change made through it affects that symbol
// everywhere.
cmpbe_chunk_TPGE* cmpbep_node_addressed_type(const Node* address) {
  const bool is_element = address->op == CMPBE_OP_ELEMENT_ADDRESS;
  const Node* base = is_element ? cmpbep_node_get_operand(address, 0) : address;
  if (base->op != CMPBE_OP_SYMBOL_REF || !base->payload.symbol->type) return nullptr;

  const cmpbe_chunk_TYPE* type = base->payload.symbol->type;
  // Operand 0 is the base, so the indices start at 1. An array accepts a variable index, as its
  // elements share one type, but a member needs a constant in range. For an array of structs, the
  // indices i and 2 lead to the type of member 2. A matrix ends the walk, and further indices are
  // ignored.
  for (size_t i = 1; is_element && i < address->operands.size() && !type->tpma; ++i) {
    const Node* index = cmpbep_node_get_operand(address, i);
    const auto members = cmpbep_type_desc_members(*type);
    if (type->tpar) {
      type = &type->tpar->element_type;
    } else if (index->is_constant() && cmpbep_const_get_lane_int(index) < members.size()) {
      type = &members[cmpbep_const_get_lane_int(index)].type;
    } else {
      return nullptr;
    }
  }
  // Null when the walk ends on something that is neither a matrix nor a basic type, such as a
  // whole struct.
  return type->tpma ? &type->tpma->column_type : type->tpge;
}

}  // namespace quor

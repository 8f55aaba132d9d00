/*
 * Answers questions about a shader symbol by walking its type tree. An array holds one `element`
 * that stands for all its items, so its answer is usually the element's times `array_size`. A
 * structure or block adds up its `members`, and a leaf answers for itself. The walks only read the
 * tree and hand back references or pointers into it, so a result lives no longer than the symbols
 * it came from. Only the initializer for built-in variables writes a record.
 */
#include "cpom/symbol.h"

#include <algorithm>

namespace quor {
namespace {

// The sum of `of_leaf` over all scalars, vectors and matrices of a type.
template <typename Function>
uint32_t sum_over_leaves(const gles_symbol& symbol, Function of_leaf) {
  // An array of size 0 adds nothing, whatever its element holds.
  if (symbol.is_array()) return symbol.array_size * sum_over_leaves(*symbol.element, of_leaf);
  uint32_t sum = symbol.is_numeric() ? of_leaf(symbol) : 0;
  for (const gles_symbol* member : symbol.members) sum += sum_over_leaves(*member, of_leaf);
  return sum;
}

// The built-in variables that a fragment shader has whether or not it declares them.
struct BuiltinRow {
  BuiltinVariable id;
  VariableKind component_kind;
  uint8_t vector_size;
};
constexpr BuiltinRow kFragmentBuiltins[] = {
    {BuiltinVariable::FrontFacing, VariableKind::Bool, 1}, {BuiltinVariable::PointCoord, VariableKind::Float, 2},
    {BuiltinVariable::FragCoord, VariableKind::Float, 4},  {BuiltinVariable::HelperInvocation, VariableKind::Bool, 1},
    {BuiltinVariable::FragDepth, VariableKind::Float, 1},
};

}  // namespace

// Overwrites the whole record, so nothing set earlier survives. An id without a row in the table
// keeps just the id and `kNoLocation`; its kind, sizes and stages stay at their defaults.
void gles_symbol_init_builtin(BuiltinVariable id, gles_symbol& record) {
  record = gles_symbol{.builtin_id = id, .offset = kNoLocation};
  auto row = std::ranges::find(kFragmentBuiltins, id, &BuiltinRow::id);
  if (row == std::end(kFragmentBuiltins)) return;
  record.kind = record.component_kind = row->component_kind;
  record.size_shift = kWordSizeShift;
  record.vector_size = row->vector_size;
  record.location_count = 1;
  record.active_stages = record.used_stages = record.declared_stages = ProgramStage::Fragment;
}

const gles_symbol& gles_symbol_strip_arrays(const gles_symbol& symbol) {
  return symbol.is_array() ? gles_symbol_strip_arrays(*symbol.element) : symbol;
}

// For an array of arrays this is the last level that is still an array; a symbol that is no array
// comes back unchanged.
const gles_symbol& gles_symbol_innermost_array(const gles_symbol& symbol) {
  return symbol.is_array() && symbol.element->is_array() ? gles_symbol_innermost_array(*symbol.element) : symbol;
}

// Every array level on the way down must be active too, not just the leaf at the end.
bool gles_symbol_is_active_leaf(const gles_symbol& symbol) {
  if (!symbol.active_stages) return false;
  return symbol.is_array() ? gles_symbol_is_active_leaf(*symbol.element) : !symbol.has_members();
}

// A matrix counts as one entry, and so does a structure without members. Three elements of a
// structure with a vector, a matrix and an inactive sampler give 3 * (1 + 1 + 0) = 6.
uint32_t gles_symbol_count_entries(const gles_symbol& symbol) {
  if (symbol.is_array()) return symbol.array_size * gles_symbol_count_entries(*symbol.element);
  if (symbol.kind == VariableKind::Sampler) return symbol.active_stages ? 1 : 0;
  if (!symbol.has_members()) return 1;
  uint32_t count = 0;
  for (const gles_symbol* member : symbol.members) count += gles_symbol_count_entries(*member);
  return count;
}

// Sizes of 0 count as 1 here, so dimensions 0 and 4 give a product of 4, where the counting walks
// would give 0. A null symbol returns null with a product of 1.
const gles_symbol* gles_symbol_array_element(const gles_symbol* symbol, uint32_t& product) {
  product = 1;
  for (; symbol && symbol->is_array(); symbol = symbol->element) product *= std::max(symbol->array_size, 1u);
  return symbol;
}

bool gles_symbol_is_block(const gles_symbol& symbol) {
  return gles_symbol_strip_arrays(symbol).kind == VariableKind::Block;
}

bool gles_symbol_is_atomic_counter_array(const gles_symbol& symbol) {
  return symbol.is_array() && gles_symbol_strip_arrays(symbol).kind == VariableKind::AtomicCounter;
}

// A matrix of 3 columns of 3 has 9 components but 3 vectors; an array of two has 18 and 6.
uint32_t gles_symbol_component_count(const gles_symbol& symbol) {
  return sum_over_leaves(symbol, [](const gles_symbol& leaf) { return leaf.columns * leaf.vector_size; });
}

uint32_t gles_symbol_vector_count(const gles_symbol& symbol) {
  return sum_over_leaves(symbol, [](const gles_symbol& leaf) { return leaf.columns; });
}

const char* gles_symbol_kind_name(const gles_symbol& symbol) {
  switch (symbol.kind) {
    case VariableKind::Float: return "floating-point";
    case VariableKind::Int:
    case VariableKind::Uint: return "integer";
    case VariableKind::Bool: return "boolean";
    case VariableKind::Sampler: return "sampler";
    case VariableKind::Structure: return "structure";
    case VariableKind::Matrix: return "matrix";
    case VariableKind::Array: return "array";
    case VariableKind::AtomicCounter: return "atomic counter";
    case VariableKind::Block: return "interface block";
    default: return "unknown";
  }
}

const gles_symbol* gles_symbol_trailing_array(const gles_symbol& block) {
  if (block.members.empty()) return nullptr;
  const gles_symbol* last = block.members.back();
  return last->is_array() && last->array_size == 0 ? last : nullptr;
}

// A result of 0 also stands for a block that does not end in an unsized array.
uint32_t gles_symbol_trailing_array_stride(const gles_symbol& block) {
  const gles_symbol* array = gles_symbol_trailing_array(block);
  return array ? array->array_stride : 0;
}

const gles_symbol* gles_symbol_find_member_by_builtin(const gles_symbol& block, BuiltinVariable id) {
  auto found = std::ranges::find(block.members, id, &gles_symbol::builtin_id);
  return found == block.members.end() ? nullptr : *found;
}

// An array of blocks yields null, as its own kind is not `Block`; callers strip the arrays first.
// `Position` wins when both members exist.
const gles_symbol* gles_symbol_find_position_member(const gles_symbol& symbol) {
  if (symbol.kind != VariableKind::Block) return nullptr;
  const gles_symbol* position = gles_symbol_find_member_by_builtin(symbol, BuiltinVariable::Position);
  return position ? position : gles_symbol_find_member_by_builtin(symbol, BuiltinVariable::CapturedPosition);
}

}  // namespace quor

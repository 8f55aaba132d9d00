// The named storage of a shader: inputs, outputs, uniforms, resources and constant arrays.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>

#include "compiler/shader/lir/metadata_keys.h"
#include "compiler/shader/lir/type.h"
#include "compiler/shader/support/builtin_ids.h"
#include "qbs2/chunks.h"

namespace quor {

struct cmpbep_context;
struct cmpbep_node;

struct cmpbep_symbol {
  static constexpr uint64_t kNoAddress = ~uint64_t{0};

  // Elements of a uniform whose place among the fast-access uniforms is fixed beforehand.
  struct FixedRange {
    lir::Size size;
    uint32_t offset;  // In the symbol, in bytes.
    uint32_t count;
    uint32_t address;  // In bytes.
  };

  explicit cmpbep_symbol(essl_mempool& arena) : metadata(arena), fixed_ranges(arena) {}

  std::string_view name;  // Followed by a NUL.
  uint64_t size = 0;      // In bytes; in slots for stage variables and resources.
  uint32_t alignment = 1;
  lir::Space space = {};
  uint64_t address = kNoAddress;  // Also called the location word.
  BuiltinId builtin = BuiltinId::None;
  bool used = false;     // Found in the code by the address allocator.
  bool counted = false;  // Taken into the sizes of the resource tables; or read as a buffer, after normalisation.
  cmpbe_chunk_TYPE* type = nullptr;
  cmpbep_metadata metadata;
  std::span<cmpbep_node*> values;  // The elements of a constant array, as nodes of the context's init_block.
  ArenaVector<FixedRange> fixed_ranges;

  bool has_address() const { return address != kNoAddress; }
};

// The first symbol of that name in the space, or null.
cmpbep_symbol* cmpbep_symbol_find(cmpbep_context& context, std::string_view name, lir::Space space);

namespace lir {

// Answers as cmpbep_symbol_find does, from a table by name, for a reader or writer of the whole module that looks up
// a name for every operation. Symbols may be appended to the lists meanwhile, but none removed or moved.
class SymbolIndex {
 public:
  explicit SymbolIndex(cmpbep_context& context) : context_(context) {}

  cmpbep_symbol* find(std::string_view name, Space space);

 private:
  struct Table {
    size_t indexed = 0;  // The symbols of the list that are in `first`.
    std::unordered_map<std::string_view, cmpbep_symbol*> first;
  };

  cmpbep_context& context_;
  std::unordered_map<Space, Table> tables_;
};

}  // namespace lir

// A new symbol even when the name is taken, except that a space has one gl_BoundingBox. An alignment of 0 means 1.
cmpbep_symbol* cmpbep_symbol_create(cmpbep_context& context, std::string_view name, lir::Space space, uint64_t size,
                                    uint32_t alignment);
cmpbep_symbol* cmpbep_symbol_get_or_create(cmpbep_context& context, std::string_view name, lir::Space space,
                                           uint64_t size, uint32_t alignment);

// The stage variable of that name. A new one takes one slot of integers shaped like `type`, and is marked used.
cmpbep_symbol* cmpbep_symbol_get_or_create_builtin(cmpbep_context& context, std::string_view name, lir::Space space,
                                                   BuiltinId builtin, cmpbep_type type, bool is_signed);

cmpbep_symbol* cmpbep_symbol_create_with_values(cmpbep_context& context, std::string_view name, lir::Space space,
                                                uint64_t size, uint32_t alignment,
                                                std::span<cmpbep_node* const> values);

void cmpbep_symbol_remove(cmpbep_context& context, cmpbep_symbol* symbol);

// Whether the symbol is a built-in, or a block or structure with one among its members.
bool cmpbep_symbol_is_or_has_builtin(const cmpbep_symbol* symbol);

// Appends `count` ranges of `elements` elements each, one behind the other in the symbol and in the registers.
void cmpbep_symbol_add_fixed_ranges(cmpbep_symbol* symbol, uint32_t offset, uint32_t count, uint32_t elements,
                                    lir::Size size, uint32_t address);

// The internal uniform of that number (up to kLastInternalUniform), which is made on first use.
cmpbep_symbol* cmpbep_builtin_uniform_get(cmpbep_context& context, BuiltinId builtin);

// ---- Type descriptions

// A scalar or vector shaped like `type`, interpolated at the pixel centre.
cmpbe_chunk_TYPE cmpbep_type_desc_basic(essl_mempool& arena, cmpbep_type type, bool is_signed,
                                        cmpbe_chunk_TPGE_precision precision);
cmpbe_chunk_TYPE cmpbep_type_desc_array(essl_mempool& arena, const cmpbe_chunk_TYPE& element, uint32_t count);

// Those of a structure or block; none for other types.
std::span<cmpbe_chunk_TPSE> cmpbep_type_desc_members(const cmpbe_chunk_TYPE& type);

// The slots that the type takes: one for each scalar, vector, matrix column or resource.
uint32_t cmpbep_type_desc_count(const cmpbe_chunk_TYPE& type);
// Those of a structure's or block's members together.
uint32_t cmpbep_type_desc_aggregate_count(const cmpbe_chunk_TYPE& type);
uint32_t cmpbep_type_desc_members_count(std::span<const cmpbe_chunk_TPSE> members);

// The scalar or vector that a symbol reference or an element address designates; null for any other node or type.
cmpbe_chunk_TPGE* cmpbep_node_addressed_type(const cmpbep_node* address);

}  // namespace quor

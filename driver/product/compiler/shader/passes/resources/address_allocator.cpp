// Gives the symbols that a module uses their addresses: slots for stage variables and resources, and places for
// uniforms.
#include "compiler/shader/passes/resources/address_allocator.h"

#include <algorithm>
#include <bitset>
#include <optional>

#include "cutils/bits.h"
#include "cutils/dictionary.h"

namespace quor {

using namespace lir;

namespace {

using enum BuiltinId;

constexpr uint64_t kLocationCount = 32;  // Also the address of an attribute that found no place.
constexpr uint32_t kInlineBlockAlignment = 32;
constexpr uint32_t kMemoryAlignmentSlack = 15;

// The uniform buffers under the option gfx_hal.
struct Regions {
  uint32_t plain;     // Uniforms outside blocks.
  uint32_t builtins;  // The small internal uniforms.
  uint32_t internal;
  uint32_t per_view;
  uint32_t push_constants;
  uint32_t first_block;
};
// Without tables these numbers share one numbering with kOwnRegions, which takes 0 to 5, 11 and
// 12, so a new entry in either table must avoid both. The blocks come last because their number is
// open: they run from 14 upwards.
constexpr Regions kRegionsWithTables{0, 1, 2, 3, 0, 6};
constexpr Regions kRegionsWithoutTables{13, 9, 7, 8, 10, 14};

constexpr std::pair<BuiltinId, uint32_t> kOwnRegions[] = {
    {Ssbo, 0},           {SsboMaxSize, 1},     {ImageSizes, 2},         {TextureSizes, 3},
    {AtomicCounters, 4}, {ColorSpaceCoeff, 5}, {TextureSizesSpirv, 11}, {SamplerSpirv, 12},
};
// Byte offsets within the buffer `builtins`. The distance to the next row is the room an entry
// has, as 16 bytes for DepthRange (108 to 124), so a uniform that grows moves all rows after it.
constexpr std::pair<BuiltinId, uint32_t> kBuiltinOffsets[] = {
    {ViewportTransform, 0},
    {BlendColor, 32},
    {PrimitivesGenerated, 48},
    {Rotate, 56},
    {RotateInvert, 64},
    {RotatePointCoord, 72},
    {FragCoordOffset, 80},
    {PointSizeParameters, 88},
    {TileBufferConversion, 92},
    {PatchVerticesInTessCtrl, 96},
    {PatchVerticesInTessEval, 100},
    {VertexIsPreviousFragment, 104},
    {TessIsPrevious, 106},
    {DepthRange, 108},
    {GlobalAttributeOffset, 124},
    {SampleBuffers, 128},
    {NumSamples, 130},
};
constexpr uint32_t kBuiltinBlockBytes = 132;

// A uniform without a row gets offset 132, just behind the table, so kBuiltinBlockBytes has to
// grow with any row added at the end.
uint32_t cmpbep_builtin_slot_offset(BuiltinId builtin) {
  const auto* row = std::ranges::find(kBuiltinOffsets, builtin, &std::pair<BuiltinId, uint32_t>::first);
  return row == std::end(kBuiltinOffsets) ? kBuiltinBlockBytes : row->second;
}

// Looks through array types, so an array of blocks counts as a block too.
const cmpbe_chunk_TPIB* block_of(const Symbol* symbol) {
  return symbol->type ? symbol->type->innermost().tpib : nullptr;
}

// An address given earlier stands: the placing functions pass over such a symbol, which lets a
// pass fix some addresses first and leave the rest to them.
bool needs_address(const Symbol* symbol) {
  return !symbol->has_address() && (symbol->used || cmpbep_metadata_get_bool(symbol->metadata, key::kKeepSymbol));
}

// Names break ties between equal sizes, so that the addresses do not hang on the order in which
// the code mentions the symbols.
bool cmpbep_symbol_sort_compare(const Symbol* a, const Symbol* b) {
  return a->size != b->size ? a->size > b->size : a->name < b->name;
}

// Also follows the symbol's values, so that a symbol reached only through another's value gets an
// address. The symbol joins its set before its values are walked, which ends the recursion when
// symbols refer to each other in a circle.
void cmpbep_addr_collect_symbol(cmpbep_addr_allocator& allocator, Symbol* symbol) {
  const bool is_block = symbol->space == Space::Uniform && block_of(symbol);
  SymbolSet& set = is_block ? allocator.blocks : allocator[symbol->space];
  if (std::ranges::find(set, symbol) != set.end()) return;
  set.push_back(symbol);
  symbol->used = true;
  // Aligned to a whole span, a block that is not inline starts at offset 0 of a buffer when placed
  // sequentially.
  if (is_block)
    symbol->alignment =
        cmpbep_metadata_get_bool(symbol->metadata, key::kIsInlineBlock) ? kInlineBlockAlignment : kUniformBufferSpan;
  for (const Node* value : symbol->values) {
    if (Symbol* part = cmpbep_node_root_symbol(value)) cmpbep_addr_collect_symbol(allocator, part);
  }
}

std::optional<uint64_t> wanted_location(const Symbol* symbol, const cutils_strdict* bindings) {
  const uint64_t declared = cmpbep_metadata_get_int(symbol->metadata, key::kLocation);
  if (declared != key::kNoLocation) return declared;
  void* bound;
  if (!bindings || failed(cutils_strdict_lookup(*bindings, symbol->name, bound))) return std::nullopt;
  // The dictionary keeps the location in the pointer value itself, so it is converted and not
  // dereferenced; location 0 is a null pointer here.
  return reinterpret_cast<uintptr_t>(bound);
}

const Regions& regions_of(const Context& context) {
  return cmpbep_context_has_shader_resource_tables(context) ? kRegionsWithTables : kRegionsWithoutTables;
}

// Internal uniforms go first, to fixed places. The sequential placement after them takes every
// uniform still without an address, so in the other order they would end up among the plain ones.
void place_in_regions(cmpbep_addr_allocator& allocator) {
  const Context& context = allocator.context;
  const Regions& regions = regions_of(context);
  for (Symbol* symbol : allocator[Space::Uniform]) {
    if (symbol->builtin == None || !needs_address(symbol)) continue;
    const auto* own = std::ranges::find(kOwnRegions, symbol->builtin, &std::pair<BuiltinId, uint32_t>::first);
    symbol->address = own != std::end(kOwnRegions)
                          ? own->second * kUniformBufferSpan
                          : regions.builtins * kUniformBufferSpan + cmpbep_builtin_slot_offset(symbol->builtin);
  }
  cmpbep_addr_assign_sequential(regions.plain * kUniformBufferSpan, allocator[Space::Uniform]);

  std::ranges::sort(allocator.blocks, cmpbep_symbol_sort_compare);
  uint32_t next_region = regions.first_block;
  for (Symbol* block : allocator.blocks) {
    if (!needs_address(block)) continue;
    if (block->builtin == NonRmuBuffer || block->builtin == NonRmuPerViewBuffer) {
      block->address = (block->builtin == NonRmuBuffer ? regions.internal : regions.per_view) * kUniformBufferSpan;
    } else if (cmpbep_metadata_get_bool(block->metadata, key::kIsPushConstant) || context.options.essl_on_spirv) {
      block->address = regions.push_constants * kUniformBufferSpan;
    } else if (cmpbep_metadata_get_string(context.metadata(), key::kLangDesc) != "VERSION_SPIRV") {
      // An array of blocks takes one buffer for each element: with 3 elements at region 14, the
      // next block starts at 17.
      block->address = std::exchange(next_region, next_region + element_count(block)) * kUniformBufferSpan;
    }
  }
}

// Address 0 stays free, as the null pointer.
uint32_t place_in_memory(const SymbolSet& symbols) {
  // An end of 1 means that nothing took up space, and is reported as 0 so that the module asks for
  // no memory. Otherwise the end counts the free bytes at the bottom as well.
  const uint64_t end = cmpbep_addr_assign_sequential(1, symbols);
  return end == 1 ? 0 : end;
}

void set_array_size(Context& context, BuiltinId builtin, uint32_t count) {
  if (!count) return;
  Symbol* symbol = cmpbep_builtin_uniform_get(context, builtin);
  // Dividing by the old count, which must not be 0, gives the size of one entry: 64 bytes for 4
  // entries become 160 for 10. The type's count changes in the same step, so size and type stay in
  // agreement.
  symbol->size = symbol->size / std::exchange(symbol->type->tpar->array_size, count) * count;
}

}  // namespace

// A symbol that is no array counts as 1, and dimensions of 3 and 4 give 12.
uint32_t element_count(const Symbol* symbol) {
  uint32_t count = 1;
  for (const cmpbe_chunk_TYPE* type = symbol->type; type && type->tpar; type = &type->tpar->element_type)
    count *= type->tpar->array_size;
  return count;
}

cmpbep_addr_allocator cmpbep_addr_collect(Context& context) {
  cmpbep_addr_allocator allocator{context};
  for (Function* function : context.module->functions) {
    for (const Node* node : cmpbep_function_node_array(function)) {
      if (info(node->op).payload != PayloadKind::Symbol) continue;
      Symbol* symbol = node->payload.symbol;
      if (symbol->space > Space::Varying || !symbol->has_address()) cmpbep_addr_collect_symbol(allocator, symbol);
    }
  }
  for (Symbol* symbol : context.module->symbols(Space::Uniform)) {
    // The layout of a block that is not packed is the application's business, so all of it counts as active.
    const cmpbe_chunk_TPIB* block = symbol->type ? symbol->type->tpib : nullptr;
    // This flag is not `used`: needs_address ignores it, so a block that no code refers to is
    // active but gets no address through it.
    if (block && !block->layout.has(BlockLayout::Packed)) cmpbep_metadata_set_bool(symbol->metadata, key::kIsUsed);
    // Catches uniforms that no symbol node names but that must stay, such as a viewport transform
    // that spirv_addr_alloc has marked.
    if (!block && cmpbep_metadata_get_bool(symbol->metadata, key::kKeepSymbol))
      cmpbep_addr_collect_symbol(allocator, symbol);
  }
  return allocator;
}

// The set is taken by value, so sorting leaves the caller's order alone. Symbols that have an
// address are skipped without reserving their range; `start` must lie clear of them.
uint64_t cmpbep_addr_assign_sequential(uint64_t next, SymbolSet symbols) {
  std::ranges::stable_sort(symbols, cmpbep_symbol_sort_compare);
  for (Symbol* symbol : symbols) {
    if (!needs_address(symbol)) continue;
    symbol->address = align_up(next, uint64_t{symbol->alignment});
    const bool is_buffer_array = symbol->space == Space::Uniform && block_of(symbol) && symbol->type->tpar;
    // Each element of a block array needs a buffer of its own, so the array advances by its
    // alignment times its elements, not by its size. Other symbols advance by size: 12 bytes with
    // alignment 4, placed from 1, lie at 4 and end at 16.
    next = symbol->address + (is_buffer_array ? uint64_t{symbol->alignment} * element_count(symbol) : symbol->size);
  }
  return next;
}

void cmpbep_addr_assign_locations(uint64_t start, const SymbolSet& symbols, const cutils_strdict* bindings) {
  std::bitset<kLocationCount> taken;
  // Stops at the last slot, as the bitset has no bits beyond it.
  const auto take = [&](const Symbol* symbol) {
    for (uint64_t slot = symbol->address; slot < std::min(symbol->address + symbol->size, kLocationCount); ++slot)
      taken.set(slot);
  };
  const auto is_used = [](const Symbol* symbol) {
    return symbol->used || cmpbep_metadata_get_bool(symbol->metadata, key::kIsUsed);
  };
  // Symbols without a location wait until all wanted ones are marked, or they could take a slot
  // that a later symbol asks for.
  SymbolSet unplaced;
  for (Symbol* symbol : symbols) {
    if (const std::optional<uint64_t> location = wanted_location(symbol, bindings)) {
      symbol->address = std::min(start + *location, kLocationCount);
      // An unused symbol keeps the location it asked for, but its slots stay free for others.
      if (is_used(symbol)) take(symbol);
    } else if (is_used(symbol)) {
      unplaced.push_back(symbol);
    }
  }
  // Matrices first, while there are still long runs of free slots.
  std::ranges::stable_sort(unplaced, std::greater(), &Symbol::size);
  for (Symbol* symbol : unplaced) {
    uint64_t first = start;
    for (uint64_t slot = first; slot < std::min(first + std::max<uint64_t>(symbol->size, 1), kLocationCount); ++slot) {
      // A taken slot restarts the run behind it, and the loop's bound moves along. With size 3 and
      // only slot 2 taken, `first` goes from 0 to 3 and slots 3 to 5 are checked next. When every
      // slot is taken it ends at 32.
      if (taken[slot]) first = slot + 1;
    }
    symbol->address = first;
    take(symbol);
  }
}

void cmpbep_addr_assign_all(cmpbep_addr_allocator& allocator, bool place_uniforms) {
  Context& context = allocator.context;
  cmpbep_addr_assign_sequential(0, allocator[Space::Generic]);
  cmpbep_addr_assign_sequential(1, allocator[Space::Global]);
  cmpbep_addr_assign_sequential(0, allocator[Space::Constant]);
  if (context.options.gfx_hal) {
    place_in_regions(allocator);
  } else if (place_uniforms) {
    cmpbep_addr_assign_sequential(0, allocator[Space::Uniform]);
    // Starts at buffer 1, because buffer 0 holds the uniforms outside blocks.
    cmpbep_addr_assign_sequential(kUniformBufferSpan, allocator.blocks);
  }

  const uint32_t private_end = place_in_memory(allocator[Space::Private]);
  const uint32_t shared_end = place_in_memory(allocator[Space::Shared]);
  // The slack is added only to memory in use: an end of 8 gives 23 bytes, while 0 stays 0.
  context.module->private_bytes = private_end ? private_end + kMemoryAlignmentSlack : 0;
  context.module->shared_bytes = shared_end && !context.is_spirv() ? shared_end + kMemoryAlignmentSlack : shared_end;
}

// place_draw_parameters uses this before the symbols are collected, and must get the same buffer
// that place_in_regions would choose.
uint32_t cmpbep_internal_buffer_region(const Context& context) { return regions_of(context).internal; }

// Has to run before the uniforms are placed, since their sizes decide where the next one starts. A
// count of 0 leaves its uniform as it is.
void cmpbep_builtin_uniforms_set_array_sizes(Context& context, uint32_t buffers, uint32_t samplers, uint32_t images) {
  constexpr uint32_t kRowsPerColourMatrix = 3;
  if (!cmpbep_context_has_shader_resource_tables(context)) {
    set_array_size(context, Ssbo, buffers);
    set_array_size(context, ImageSizes, images);
  }
  set_array_size(context, ColorSpaceCoeff, kRowsPerColourMatrix * samplers);
  if (context.options.gfx_hal) set_array_size(context, SsboMaxSize, buffers);
}

}  // namespace quor

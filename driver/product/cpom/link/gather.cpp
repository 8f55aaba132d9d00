// Turns the symbol tables of the stage binaries into symbols. Everything that later steps use as a size or an index is
// bounded here.

#include <algorithm>
#include <memory>
#include <utility>

#include "cpom/link/link.h"

namespace quor {
namespace {

// Far beyond every implementation limit, and small enough that no sum or product of such numbers overflows.
constexpr uint64_t kMaxLocations = 1 << 20;
// An exclusive bound: addresses 0 to 4095 pass.
constexpr uint32_t kMaxInterfaceAddress = 1 << 12;
// An inclusive bound, unlike the one on addresses: 4096 instances pass.
constexpr uint32_t kMaxBlockInstances = 1 << 12;
constexpr uint32_t kMaxVectorSize = 4;
constexpr uint32_t kCounterSize = sizeof(uint32_t);
constexpr uint32_t kSamplerTypeModifier = 1u << 30;

// What a table's symbols are, which decides how their locations are counted.
enum class Table { Varyings, Uniforms, Opaque, Storage };

// Every scalar type without a case of its own counts as Int.
VariableKind component_kind_of(cmpbe_chunk_TPGE_scalar_type type) {
  switch (type) {
    case cmpbe_chunk_TPGE_scalar_type::Float: return VariableKind::Float;
    case cmpbe_chunk_TPGE_scalar_type::Uint: return VariableKind::Uint;
    case cmpbe_chunk_TPGE_scalar_type::Bool: return VariableKind::Bool;
    default: return VariableKind::Int;
  }
}

// A control stage has arrays on both sides, the other two on their inputs alone.
bool is_arrayed_per_vertex(ProgramStage stage, bool is_input) {
  return stage == ProgramStage::TessControl ||
         (is_input && (stage == ProgramStage::TessEvaluation || stage == ProgramStage::Geometry));
}

// A uniform structure appears among the uniforms for its values and among the samplers for its samplers. Removes the
// other half, and says whether anything is left.
bool keep_only(gles_symbol& symbol, bool opaque) {
  if (symbol.is_array()) {
    bool kept = keep_only(*symbol.element, opaque);
    // The element may have lost members, so the product is taken again. For an array of 3
    // structures of a vector and a sampler, the element goes from 2 locations to 1 and the array
    // from 6 to 3.
    symbol.location_count = symbol.array_size * symbol.element->location_count;
    return kept;
  }
  if (symbol.kind != VariableKind::Structure) return (symbol.kind == VariableKind::Sampler) == opaque;
  // Drops the pointer alone; the member's record stays in the symbol block until that is
  // destroyed. The predicate also trims nested structures as it goes.
  std::erase_if(symbol.members, [opaque](gles_symbol* member) { return !keep_only(*member, opaque); });
  symbol.location_count = 0;
  // Counts what is left. declared_locations is not touched, so it still covers the members that
  // were removed.
  for (const gles_symbol* member : symbol.members) symbol.location_count += member->location_count;
  return !symbol.members.empty();
}

// The values, samplers and images of one uniform come as separate variables, none of which need hold the last member.
void share_declared_locations(gles_symbol& part, const gles_symbol& other) {
  // The elements are settled first, as the array's count is a product of theirs: if the elements
  // declare 1 and 2 locations, an array of 3 ends with 6.
  if (part.is_array() && other.is_array()) {
    share_declared_locations(*part.element, *other.element);
    part.declared_locations = part.array_size * part.element->declared_locations;
  }
  part.declared_locations = std::max(part.declared_locations, other.declared_locations);
  for (gles_symbol* member : part.members) {
    if (const gles_symbol* namesake = gles_link_find_by_name(other.members, member->name))
      share_declared_locations(*member, *namesake);
  }
}

// Raises the counts in place, for variables with an explicit location. The tables are also
// compared with themselves, which is harmless: the maximum of a count and itself changes nothing.
void share_declared_locations(const std::array<const gles_symbol_table*, 3>& tables) {
  for (const gles_symbol_table* table : tables) {
    for (gles_symbol* part : *table) {
      if (part->explicit_location == kNoLocation) continue;
      for (const gles_symbol_table* others : tables) {
        if (const gles_symbol* other = gles_link_find_by_name(*others, part->name))
          share_declared_locations(*part, *other);
      }
    }
  }
}

void gles_symbol_propagate_builtin_id(gles_symbol& symbol, BuiltinVariable id) {
  gles_symbol_visit(symbol, [id](gles_symbol& part) { part.builtin_id = id; });
}

// Both passes ask this, so they agree on whether a depth output may need a record. The count of
// binaries is checked before the first one is read.
bool writes_depth(const cmpbe_chunk_CFRA& shader) {
  return shader.cmmn.nof_ebin && Flags<gpu::ShaderFlag>(shader.cmmn.ebin->fsha.flags).has(gpu::ShaderFlag::WritesDepth);
}

// The measuring pass: the records that building a type takes, one for each node but a pointer's, in the order in which
// SymbolBuilder::build_type looks at the type's parts.
void measure_type(gles_link_arena& arena, const cmpbe_chunk_TYPE& type) {
  // A pointer takes no record of its own, just as build_type goes straight through it.
  if (type.tppo) return measure_type(arena, type.tppo->pointed_type);
  gles_link_arena_reserve(arena, sizeof(gles_symbol));
  if (type.tpge || type.tpma || type.tpsa) return;
  // The element is measured once, whatever the array's size. A structure of a float and an array
  // of 10 vectors takes 4 records: the structure, the float, the array and its element.
  if (type.tpar) return measure_type(arena, type.tpar->element_type);
  // A type that is none of these, such as a counter, gets an empty list and so just the record
  // reserved above.
  std::span<const cmpbe_chunk_TPSE> members = type.tpst   ? type.tpst->members()
                                              : type.tpib ? type.tpib->members()
                                                          : std::span<const cmpbe_chunk_TPSE>();
  for (const cmpbe_chunk_TPSE& member : members) measure_type(arena, member.type);
}

void measure_table(gles_link_arena& arena, const cmpbe_chunk_SSYM& table) {
  for (const cmpbe_chunk_SYMB& entry : table.symbols()) measure_type(arena, entry.type);
}

// Has to visit the same tables as SymbolBuilder::gather_stage. A table that is built but not
// measured would make the arena run out.
void measure_stage(gles_link_arena& arena, const gles_link_stage& stage, ProgramStage kind) {
  const cmpbe_chunk_CMMN& common = *stage.common;
  measure_table(arena, common.sinp);
  if (kind == ProgramStage::Fragment) {
    const cmpbe_chunk_CFRA& shader = *stage.root().cfra;
    if (shader.output_vars) {
      for (const cmpbe_chunk_OUTV& output : std::span(shader.output_vars->outputs, shader.output_vars->nb_outputs))
        measure_type(arena, output.type);
    }
    // Reserved even if the outputs already list gl_FragDepth; the record then stays unused.
    if (writes_depth(shader)) gles_link_arena_reserve(arena, sizeof(gles_symbol));
  } else {
    measure_table(arena, common.sout);
  }
  for (const cmpbe_chunk_SSYM* table : {&common.ssmp, &common.simg, &common.suni, &common.s3bo})
    measure_table(arena, *table);
}

// The building pass, which also checks what it builds.
class SymbolBuilder {
 public:
  // One builder serves one stage, but the arena is shared, so each stage goes on where the one
  // before it stopped.
  SymbolBuilder(gles_link_input& link, ProgramStage stage, gles_link_arena& arena)
      : link_(link), stage_(stage), arena_(arena) {}

  // Tells a failed allocation from a malformed binary, since gather_stage returns false for both.
  bool out_of_memory() const { return out_of_memory_; }

  // Failures do not end the walk: they clear well_formed_, which is returned at the end. The lists
  // of the stage are complete only if the result is true.
  bool gather_stage() {
    gles_link_stage& stage = link_.stages[stage_];
    gles_stage_record& record = link_.record(stage_);
    const cmpbe_chunk_CMMN& common = *stage.common;

    gather_varyings(common.sinp, true, record.inputs);
    if (stage_ == ProgramStage::Fragment)
      gles_link_gather_fragment_outputs(*stage.root().cfra, record.outputs);
    else
      gather_varyings(common.sout, false, record.outputs);

    for (gles_symbol* symbol : gles_link_gather_table(common.ssmp, Table::Opaque)) {
      if (keep_only(*symbol, true)) stage.samplers.push_back(symbol);
    }
    // A SPIR-V module lists its sampled images with its storage images.
    const bool spirv = gles_link_is_spirv(link_.program.language);
    for (gles_symbol* symbol : gles_link_gather_table(common.simg, Table::Opaque)) {
      // The call does more than test: it also strips the values from a structure that mixes them
      // with samplers.
      if (!keep_only(*symbol, true)) continue;
      (spirv && !gles_link_filter_image(*symbol) ? stage.samplers : stage.images).push_back(symbol);
    }
    for (gles_symbol* symbol : gles_link_gather_table(common.suni, Table::Uniforms)) {
      // A symbol that the filter turns down is added whole, without going through keep_only. The
      // order of the two tests matters, as keep_only changes the symbol.
      if (!gles_link_filter_default_uniform(*symbol) || keep_only(*symbol, false)) stage.uniforms.push_back(symbol);
    }
    // Comes after the three lists are filled and trimmed, since it looks up the parts of a uniform
    // in them by name.
    share_declared_locations({&stage.uniforms, &stage.samplers, &stage.images});
    stage.storage_blocks = gles_link_gather_table(common.s3bo, Table::Storage);
    require(
        std::ranges::all_of(stage.storage_blocks, [](gles_symbol* symbol) { return gles_symbol_is_block(*symbol); }));
    return well_formed_;
  }

 private:
  // Once false, the flag stays false, so one check at the end covers all of them.
  void require(bool condition) { well_formed_ &= condition; }

  // After any failure the result is 0, so an oversized count never enters a later product. The
  // argument is 64 bits wide because a 32-bit array size times a count of up to 2^20 stays below
  // 2^52.
  uint32_t bounded(uint64_t locations) {
    require(locations <= kMaxLocations);
    return well_formed_ ? locations : 0;
  }

  // The table kind is set before anything is built, because the build methods read it to decide
  // how locations count. A failure yields an empty list, so callers do not walk malformed symbols.
  gles_symbol_table gles_link_gather_table(const cmpbe_chunk_SSYM& table, Table kind) {
    table_ = kind;
    gles_symbol_table symbols;
    for (const cmpbe_chunk_SYMB& entry : table.symbols()) symbols.push_back(&gles_link_build_symbol(entry));
    return well_formed_ ? symbols : gles_symbol_table();
  }

  void gather_varyings(const cmpbe_chunk_SSYM& table, bool is_input, gles_symbol_table& symbols) {
    symbols = gles_link_gather_table(table, Table::Varyings);
    for (size_t i = 0; i < symbols.size(); ++i) {
      gles_symbol& symbol = *symbols[i];
      if (gles_link_is_spirv(link_.program.language)) gles_link_mark_builtin_block(symbol);
      // The cast turns a negative offset into a huge number, so one comparison checks both ends of
      // the range.
      require(symbol.offset == kNoLocation || static_cast<uint32_t>(symbol.offset) < kMaxInterfaceAddress);
      require(symbol.location_count < kMaxInterfaceAddress);
      // gles_link_list_varyings adds these members' offsets to that of the block. With both below
      // 4096, the sum stays below 8192.
      if (gles_symbol_find_position_member(symbol)) {
        for (const gles_symbol* member : symbol.members)
          require(static_cast<uint32_t>(member->offset) < kMaxInterfaceAddress);
      }
      // Each entry of the table gave one symbol, in order, so the same index fits both.
      bool per_patch = table.symb[i].flags.has(SymbolFlag::PerPatch);
      if (symbol.builtin_id == BuiltinVariable::User && (symbol.per_view || per_patch)) {
        // Every part takes the new id, not just the outermost symbol. A varying that is both per
        // view and per patch counts as per view.
        gles_symbol_propagate_builtin_id(
            symbol, symbol.per_view ? BuiltinVariable::UserPerView : BuiltinVariable::UserPerPatch);
      }
      // Has to follow the change of id above: a per-patch varying is no longer User by now, and so
      // is not taken for an array over vertices.
      symbol.per_vertex = is_arrayed_per_vertex(stage_, is_input) && symbol.builtin_id == BuiltinVariable::User;
    }
  }

  void gles_link_gather_fragment_outputs(const cmpbe_chunk_CFRA& shader, gles_symbol_table& symbols) {
    // These outputs do not pass through gles_link_gather_table, so the kind is set here.
    table_ = Table::Varyings;
    if (shader.output_vars) {
      for (const cmpbe_chunk_OUTV& output : std::span(shader.output_vars->outputs, shader.output_vars->nb_outputs)) {
        gles_symbol& symbol = build_type(output.type);
        symbol.name = output.name.view();
        symbol.explicit_location = output.location == kNoSymbolLocation ? kNoLocation : output.location;
        // A block among the outputs is marked as used and named but not as active.
        gles_symbol_propagate_stages(symbol, !gles_symbol_is_block(symbol), true, true);
        symbols.push_back(&symbol);
      }
    }
    // The shader may write depth without listing the output. It is then added here, in the record
    // that measure_stage reserved for it.
    if (writes_depth(shader) && !gles_link_find_by_name(symbols, "gl_FragDepth")) {
      gles_symbol& depth = new_symbol();
      gles_symbol_init_builtin(BuiltinVariable::FragDepth, depth);
      depth.name = "gl_FragDepth";
      symbols.push_back(&depth);
    }
  }

  // The type's tree is built first, then the entry's own properties are laid over it, some on the
  // root alone and some on every part.
  gles_symbol& gles_link_build_symbol(const cmpbe_chunk_SYMB& entry) {
    gles_symbol& symbol = build_type(entry.type);
    symbol.name = entry.name.view();
    symbol.builtin_id = BuiltinVariable{entry.semantics};
    symbol.offset = entry.address;
    symbol.invariant = entry.flags.has(SymbolFlag::Invariant);
    symbol.per_view = entry.flags.has(SymbolFlag::ViewDependent);
    if (entry.flags.has(SymbolFlag::HasLocation)) symbol.explicit_location = entry.location;
    const int32_t binding = entry.binding == kNoSymbolLocation ? kNoLocation : entry.binding;
    gles_symbol_visit(symbol, [binding](gles_symbol& part) {
      // Where the variable has no binding, the members of its structures may have their own.
      if (binding != kNoLocation) part.binding = binding;
    });

    // Looks through arrays, so that an array of blocks is treated like a single block below.
    const gles_symbol& type = gles_symbol_strip_arrays(symbol);
    bool named = entry.flags.has(SymbolFlag::Used);
    // The compiler computes many built-ins from others, so they have no address of their own.
    bool is_system_value = table_ == Table::Varyings && symbol.is_builtin() && type.kind != VariableKind::Block;
    bool active = entry.flags.has(SymbolFlag::Active) || (named && is_system_value);
    if (table_ != Table::Varyings && type.kind == VariableKind::Block) {
      // Unless it is packed, the application may rely on a block that no code reads.
      active |= (type.layout & BlockLayout::PackingMask) != BlockLayout::Packed;
      // Bounds the product of all dimensions: [64][64] gives 4096 and passes, [64][65] gives 4160
      // and fails.
      require(gles_symbol_instance_count(symbol) <= kMaxBlockInstances);
    }
    // Marks the whole tree alike. mark_members then narrows this for the members of a block, so it
    // has to come second.
    gles_symbol_propagate_stages(symbol, active && !symbol.is_internal(), entry.address != kNoSymbolAddress, named);
    if (const cmpbe_chunk_TPIB* block = entry.type.innermost().tpib; block && well_formed_) mark_members(type, *block);
    return symbol;
  }

  void gles_symbol_propagate_stages(gles_symbol& symbol, bool active, bool used, bool named) const {
    // A symbol belongs to one stage at this point, so each mask holds either that stage or
    // nothing.
    auto in_stage = [this](bool condition) { return condition ? StageMask(stage_) : StageMask(); };
    gles_symbol_visit(symbol, [&](gles_symbol& part) {
      part.active_stages = in_stage(active);
      part.used_stages = in_stage(used);
      part.flag_stages = in_stage(named);
      part.declared_stages = stage_;
    });
  }

  // Pairs members with chunk entries by index. That holds because append_member adds one member
  // for each entry, and keep_only, which removes some, runs later.
  void mark_members(const gles_symbol& block, const cmpbe_chunk_TPIB& chunk) const {
    for (size_t i = 0; i < block.members.size(); ++i) {
      gles_symbol& member = *block.members[i];
      // The member's own flag counts only within a block that is itself used.
      bool used = block.used_stages && chunk.tpse[i].flags.has(SymbolFlag::Active);
      // Of the built-in block, only what the code touches is reported.
      bool active = block.active_stages && !member.is_internal() && (used || !member.is_builtin());
      gles_symbol_propagate_stages(member, active, used, static_cast<bool>(block.flag_stages));
    }
  }

  // Takes records in the same way as measure_type: none for a pointer, otherwise one before those
  // of its parts. A change to either walk needs the same change in the other.
  gles_symbol& build_type(const cmpbe_chunk_TYPE& type) {
    if (type.tppo) return build_type(type.tppo->pointed_type);
    gles_symbol& symbol = new_symbol();
    if (type.tpge)
      build_vector(symbol, *type.tpge);
    else if (type.tpma)
      build_matrix(symbol, *type.tpma);
    else if (type.tpsa)
      build_sampler(symbol, *type.tpsa);
    else if (type.tpar)
      build_array(symbol, *type.tpar);
    else if (type.tpst)
      build_structure(symbol, *type.tpst);
    else if (type.tpib)
      build_block(symbol, *type.tpib);
    else if (type.tpac)
      build_counter(symbol, *type.tpac);
    else
      require(false);
    // A vector or sampler has set location_count alone, so its declared count comes from there. An
    // array or structure has counted declared locations itself, and these may be more, as explicit
    // locations can leave gaps.
    symbol.declared_locations = std::max(symbol.declared_locations, symbol.location_count);
    return symbol;
  }

  void build_vector(gles_symbol& symbol, const cmpbe_chunk_TPGE& type) {
    symbol.kind = symbol.component_kind = component_kind_of(type.scalar_type);
    symbol.size_shift = to_underlying(type.scalar_size);
    symbol.vector_size = type.vector_size;
    symbol.precision = type.precision;
    symbol.aux_qualifier = type.aux_qualifier;
    symbol.element_size = type.stride;
    symbol.location_count = 1;
    require(type.vector_size >= 1 && type.vector_size <= kMaxVectorSize);
    require(type.scalar_size <= cmpbe_chunk_TPGE_scalar_size::Bits64);
  }

  void build_matrix(gles_symbol& symbol, const cmpbe_chunk_TPMA& type) {
    build_vector(symbol, type.column_type);
    symbol.kind = VariableKind::Matrix;
    // build_vector has stored the shift of the column's scalars in size_shift. It moves to the
    // component field, and the matrix itself keeps 0.
    symbol.component_size_shift = std::exchange(symbol.size_shift, 0);
    symbol.columns = type.nof_columns;
    symbol.matrix_stride = type.major_stride;
    symbol.row_major = type.is_row_major;
    // The stride separates rows if the matrix is row-major, else columns. With 3 columns of 2
    // components and a stride of 16, that makes 32 bytes by rows and 48 by columns.
    symbol.element_size = symbol.matrix_stride * (symbol.row_major ? symbol.vector_size : symbol.columns);
    // A varying matrix takes a location for each column; elsewhere it keeps the single one from
    // build_vector.
    if (table_ == Table::Varyings) symbol.location_count = symbol.columns;
    require(symbol.columns >= 1 && symbol.columns <= kMaxVectorSize);
  }

  void build_sampler(gles_symbol& symbol, const cmpbe_chunk_TPSA& type) {
    symbol.kind = VariableKind::Sampler;
    symbol.sampler_type = type.kind & ~kSamplerTypeModifier;
    symbol.location_count = 1;
    // Refuses a type that the sampler table does not know, and any sampler among the varyings.
    require(gles_sampler_type_info(symbol.sampler_type) && table_ != Table::Varyings);
  }

  void build_counter(gles_symbol& symbol, const cmpbe_chunk_TPAC& type) {
    symbol.kind = VariableKind::AtomicCounter;
    symbol.counter_offset = type.offset;
    symbol.element_size = kCounterSize;
  }

  void build_array(gles_symbol& symbol, const cmpbe_chunk_TPAR& type) {
    symbol.kind = VariableKind::Array;
    symbol.element = &build_type(type.element_type);
    symbol.array_size = type.array_size;
    symbol.array_stride = symbol.element->element_size;
    symbol.element_size = symbol.array_size * symbol.array_stride;
    // The arrays of a storage block are never enumerated as a whole, and may be huge.
    if (table_ == Table::Storage && depth_ > 0) return;
    // Called for its check alone; the number of instances is not stored.
    bounded(uint64_t{type.array_size} * gles_symbol_instance_count(*symbol.element));
    // Nested arrays multiply from the inside out: 3 elements of an array of 2 vectors take 6
    // locations.
    symbol.location_count = bounded(uint64_t{type.array_size} * symbol.element->location_count);
    symbol.declared_locations = bounded(uint64_t{type.array_size} * symbol.element->declared_locations);
  }

  void build_structure(gles_symbol& symbol, const cmpbe_chunk_TPST& type) {
    symbol.kind = VariableKind::Structure;
    symbol.type_name = type.type_name.view();
    symbol.element_size = type.stride;
    gles_link_build_struct_members(symbol, type.members());
  }

  void build_block(gles_symbol& symbol, const cmpbe_chunk_TPIB& type) {
    symbol.kind = VariableKind::Block;
    symbol.named_instance = type.instance_name != nullptr;
    symbol.layout = type.layout;
    symbol.data_size = type.stride;
    gles_link_build_block_members(symbol, type.members());
    // Reset after the members are built, since append_member uses the running count to place them.
    // Blocks outside the varyings take no locations of their own.
    if (table_ != Table::Varyings) symbol.location_count = symbol.declared_locations = 0;
  }

  void gles_link_build_struct_members(gles_symbol& structure, std::span<const cmpbe_chunk_TPSE> entries) {
    // While this is above 0, build_array knows that it is inside a structure or block.
    ++depth_;
    for (const cmpbe_chunk_TPSE& entry : entries) append_member(structure, entry);
    --depth_;
  }

  // Only the members of an interface block may carry the location of an input or output.
  void gles_link_build_block_members(gles_symbol& block, std::span<const cmpbe_chunk_TPSE> entries) {
    ++depth_;
    for (const cmpbe_chunk_TPSE& entry : entries) {
      gles_symbol& member = append_member(block, entry);
      if (table_ == Table::Varyings && has_member_location(entry, member)) member.explicit_location = entry.location;
    }
    --depth_;
  }

  // Built-ins are left out even if the entry carries the flag.
  static bool has_member_location(const cmpbe_chunk_TPSE& entry, const gles_symbol& member) {
    return entry.flags.has(SymbolFlag::HasLocation) && !member.is_builtin();
  }

  gles_symbol& append_member(gles_symbol& parent, const cmpbe_chunk_TPSE& entry) {
    gles_symbol& member = build_type(entry.type);
    member.name = entry.name.view();
    member.offset = entry.offset;
    member.builtin_id = BuiltinVariable{entry.semantics};
    member.invariant = entry.flags.has(SymbolFlag::Invariant);
    if (entry.flags.has(SymbolFlag::HasBinding))
      gles_symbol_visit(member, [&entry](gles_symbol& part) { part.binding = entry.binding; });
    // In a uniform, a member's location counts from the start of its structure.
    const bool declared_here = has_member_location(entry, member) && table_ != Table::Varyings;
    // Without a location of its own, a member follows the one before it. In a structure of a
    // vector, an array of 3 vectors and a float, the offsets are 0, 1 and 4, and the structure
    // declares 5 locations.
    member.declared_offset = declared_here ? entry.location : parent.declared_locations;
    // Runs on from the end of this member. If the float above had location 6 instead, the
    // structure would declare 7 locations while location_count stayed 5.
    parent.declared_locations = bounded(member.declared_offset + member.declared_locations);
    parent.location_count = bounded(parent.location_count + member.location_count);
    parent.members.push_back(&member);
    return member;
  }

  // Should the measuring pass have missed a record, the walk goes on with a spare one, and the gathering fails.
  gles_symbol& new_symbol() {
    void* memory = gles_link_arena_alloc(arena_, sizeof(gles_symbol));
    if (!memory) {
      // Both flags are set, so gather_stage fails and the caller can still tell why.
      out_of_memory_ = true;
      well_formed_ = false;
      return link_.program.symbols.emplace_back();
    }
    gles_symbol* symbol = std::construct_at(static_cast<gles_symbol*>(memory));
    // Counted once the record is constructed, because the destructor of the block destroys exactly
    // the first count records.
    ++link_.program.symbol_block.count;
    return *symbol;
  }

  gles_link_input& link_;
  const ProgramStage stage_;
  gles_link_arena& arena_;
  Table table_ = Table::Varyings;
  // The number of structures and blocks around the type being built.
  unsigned depth_ = 0;
  bool well_formed_ = true;
  bool out_of_memory_ = false;
};

// Adds one pointer for each location, so a symbol may appear many times. An array of 2 structures
// of a vector v and a varying matrix m of 2 columns gives v, m, m, v, m, m.
void append_location_leaves(const gles_symbol& symbol, std::vector<const gles_symbol*>& leaves) {
  if (symbol.is_array()) {
    for (uint32_t i = 0; i < symbol.array_size; ++i) append_location_leaves(*symbol.element, leaves);
  } else if (symbol.has_members()) {
    for (const gles_symbol* member : symbol.members) append_location_leaves(*member, leaves);
  } else {
    leaves.insert(leaves.end(), symbol.location_count, &symbol);
  }
}

}  // namespace

// Every stage is measured before the first is built, because the arena is allocated once, at its
// full size, for all of them.
Result gles_link_gather_symbols(gles_link_input& link) {
  gles_link_arena arena;
  gles_link_arena_init(arena);
  for (ProgramStage stage : link.mask()) measure_stage(arena, link.stages[stage], stage);
  // Also switches the arena to its building pass; without that, each allocation from it would
  // return null. The program's symbol block owns the memory from here on.
  TRY(gles_link_arena_commit(link.device, arena, link.program.symbol_block));
  for (ProgramStage stage : link.mask()) {
    SymbolBuilder builder(link, stage, arena);
    // Memory is asked about first, since running out of it also marks the stage as malformed.
    if (!builder.gather_stage()) return builder.out_of_memory() ? Result::OutOfMemory : link.fail_malformed();
  }
  return Result::Ok;
}

// Returns the first symbol of that name, or null if there is none.
gles_symbol* gles_link_find_by_name(const gles_symbol_table& symbols, std::string_view name) {
  auto found = std::ranges::find(symbols, name, &gles_symbol::name);
  return found == symbols.end() ? nullptr : *found;
}

// The position in the result is the location counted from the symbol's start. A symbol without
// locations gives an empty list, and its arrays are not walked.
std::vector<const gles_symbol*> gles_symbol_location_leaves(const gles_symbol& symbol) {
  std::vector<const gles_symbol*> leaves;
  if (symbol.location_count) append_location_leaves(symbol, leaves);
  return leaves;
}

// Flattens a block that holds the position into its members, each with its own address. Any other
// variable, including an ordinary block, stays one entry at its own offset.
std::vector<gles_varying> gles_link_list_varyings(const gles_symbol_table& variables) {
  std::vector<gles_varying> varyings;
  for (const gles_symbol* variable : variables) {
    if (!gles_symbol_find_position_member(*variable)) {
      varyings.push_back({variable, variable, variable->offset});
      continue;
    }
    for (const gles_symbol* member : variable->members) {
      bool is_position =
          member->builtin_id == BuiltinVariable::Position || member->builtin_id == BuiltinVariable::CapturedPosition;
      // The position keeps its address even if the stage does not use it; other members need to be
      // used. If the block itself has no address, none of its members has one.
      bool has_address = variable->offset != kNoLocation && (is_position || member->used_stages);
      // A block at 4 puts its member of offset 1 at address 5.
      varyings.push_back({member, variable, has_address ? variable->offset + member->offset : kNoLocation});
    }
  }
  return varyings;
}

}  // namespace quor

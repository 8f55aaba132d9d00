// The steps of a link, and what they share. A step fails with BadInput after logging why.
#pragma once

#include "cpom/program_stages.h"
#include "qbs2/qbs2.h"

namespace quor {

// The codes in front of the log's lines.
namespace link_code {
inline constexpr char kNone[] = "";
inline constexpr char kMismatch[] = "L0001";
inline constexpr char kNoPrimitiveMode[] = "L0002";
inline constexpr char kTooManyAttributes100[] = "L0003";
inline constexpr char kTooManyInputs[] = "L0004";
inline constexpr char kTooManyUniforms[] = "L0005";
inline constexpr char kTooManyVaryings100[] = "L0006";
inline constexpr char kUndeclaredVarying[] = "L0007";
inline constexpr char kVaryingMismatch[] = "L0008";
inline constexpr char kConflict[] = "Validate: ";
}  // namespace link_code

// A stage's binary, and the resources that it declares, one list for each of its symbol tables. Its inputs and outputs
// go straight into its stage record.
struct gles_link_stage {
  Qbs2Container container;
  const cmpbe_chunk_CMMN* common = nullptr;
  gles_symbol_table uniforms;  // The default block's, the uniform blocks and the atomic counters.
  gles_symbol_table images, samplers, storage_blocks;

  const cmpbe_chunk_QBS2& root() const { return *container.root(); }
};

// Where the symbols of a link come from. The gathering runs twice: the measuring pass only adds up the room that the
// building pass then takes, from one block of the program heap:
//
//   gles_link_arena_init(arena);
//   ... gles_link_arena_reserve(arena, size) for each record ...
//   TRY(gles_link_arena_commit(device, arena, program.symbol_block));
//   ... gles_link_arena_alloc(arena, size) for each record ...
enum class LinkArenaPass : uint8_t { Measuring, Building };

struct gles_link_arena {
  LinkArenaPass pass = LinkArenaPass::Measuring;
  uint8_t* start = nullptr;
  uint8_t* current = nullptr;
  uint8_t* end = nullptr;
  size_t measured_size = 0;
};

void gles_link_arena_init(gles_link_arena& arena);
// Measuring: adds room for `size` bytes, rounded up to whole words.
void gles_link_arena_reserve(gles_link_arena& arena, size_t size);
// Building: the next `size` bytes, rounded up likewise; null once they would pass the end of the block.
void* gles_link_arena_alloc(gles_link_arena& arena, size_t size);
// Takes the measured room from the program heap (nothing for none), hands it to `block`, and starts the building
// pass. OutOfMemory when the heap has no such room.
Result gles_link_arena_commit(cctx_context& device, gles_link_arena& arena, gles_symbol_block& block);

struct gles_link_input {
  cctx_context& device;
  gles_program_stages& request;
  gles_linked_program& program;
  PerStage<gles_link_stage> stages;

  StageMask mask() const { return program.stage_mask; }
  gles_stage_record& record(ProgramStage stage) const { return *program.stages[stage]; }
  bool is_essl100() const { return program.language == ShadingLanguage::Essl100; }

  // Logs a line and gives BadInput.
  template <typename... Arguments>
  Result fail(const char* code, const char* format, Arguments... arguments) const {
    if constexpr (sizeof...(arguments) == 0)
      gles_program_log_appendf(request.log, code, "%s", format);
    else
      gles_program_log_appendf(request.log, code, format, arguments...);
    return Result::BadInput;
  }
  Result fail_malformed() const { return fail(link_code::kMismatch, "Invalid shader type loaded"); }
};

// The program-wide lists that the link makes out of the stages' lists.
enum class LinkListKind : uint8_t {
  DefaultUniforms,
  UniformBlocks,
  AtomicCounters,
  Images,
  Samplers,
  StorageBlocks,
  ProgramInputs,   // Those of the first stage only.
  ProgramOutputs,  // Those of the last stage only.
};
inline constexpr LinkListKind kResourceListKinds[] = {
    LinkListKind::DefaultUniforms, LinkListKind::UniformBlocks, LinkListKind::AtomicCounters,
    LinkListKind::Images,          LinkListKind::Samplers,      LinkListKind::StorageBlocks,
};

// Visits, stage by stage from the lowest of a mask, the lists whose symbols make one kind of merged list:
//
//   for (gles_link_iter lists = gles_link_iter_init(link, kind, mask); gles_link_iter_valid(lists);) {
//     const gles_symbol_table& list = gles_link_iter_next(lists, stage);
//     for (gles_symbol* symbol : list) if (gles_link_iter_accept(lists, *symbol)) ...
//   }
struct gles_link_iter {
  const gles_link_input* link;
  LinkListKind kind;
  StageMask mask;
  uint32_t stages;  // The stage list of those left to visit, the next first; see gles_stage_list.
};

gles_link_iter gles_link_iter_init(const gles_link_input& link, LinkListKind kind, StageMask mask);
// Back to the first list.
void gles_link_iter_restart(gles_link_iter& lists);
bool gles_link_iter_valid(const gles_link_iter& lists);
// The current list, whose stage goes to `stage`; moves on. Only while valid.
const gles_symbol_table& gles_link_iter_next(gles_link_iter& lists, ProgramStage& stage);
// The program's table that the kind's symbols are merged into.
gles_interface_table& gles_link_iter_merged(const gles_link_iter& lists);
// Whether the symbol belongs to the kind: a stage list may hold several kinds.
bool gles_link_iter_accept(const gles_link_iter& lists, const gles_symbol& symbol);

// Which of a uniform table's symbols go to which kind; the image table may hold only images.
bool gles_link_filter_default_uniform(const gles_symbol& symbol);
bool gles_link_filter_block(const gles_symbol& symbol);
bool gles_link_filter_atomic_counter(const gles_symbol& symbol);
bool gles_link_filter_image(const gles_symbol& symbol);

// The position of the merged entry that stands for the same variable as the symbol.
std::optional<size_t> gles_link_iter_find(const gles_link_iter& lists, const gles_symbol_table& merged,
                                          const gles_symbol& symbol);

// Calls `visit(symbol, stage)` for each symbol of the kind in the stages of the mask, and stops where it gives false.
template <typename Visitor>
bool gles_link_visit_list(const gles_link_input& link, LinkListKind kind, StageMask mask, const Visitor& visit) {
  for (gles_link_iter lists = gles_link_iter_init(link, kind, mask); gles_link_iter_valid(lists);) {
    ProgramStage stage;
    for (gles_symbol* symbol : gles_link_iter_next(lists, stage)) {
      if (gles_link_iter_accept(lists, *symbol) && !visit(*symbol, stage)) return false;
    }
  }
  return true;
}

// Links `request.binaries`, which may be hostile.
Result gles_program_link_binaries(cctx_context& device, gles_program_stages& request, gles_linked_program& program);

Result gles_link_gather_symbols(gles_link_input& link);
// Of a program of a vertex and a fragment stage alone: gives the varyings the attributes that the first vertex variant
// which passes attributes through names for them (see forwarding.cpp).
void gles_link_attach_varying_variants(gles_link_input& link);
// Links those varyings with the program inputs of those names; BadInput, without a message, where the program has no
// such input.
Result gles_link_link_forwarded_attributes(gles_link_input& link);
// Sums the links up in the program's forwarding summary.
void gles_link_forwarding_summary(gles_link_input& link);
Result gles_link_validate_stages(const gles_link_input& link);
// Whether two declarations have one type, whatever their precisions, locations and bindings.
bool gles_link_same_type(const gles_symbol& a, const gles_symbol& b);
// Fills the entries of the program's tables.
void gles_link_merge_lists(gles_link_input& link);
// Fills their location maps, and lays out each stage's resources.
Result gles_link_build_location_tables(gles_link_input& link);
Result gles_link_assign_gl_locations(gles_link_input& link);
Result gles_link_check_vertex_attributes(const gles_link_input& link);
// Log the line for an attribute that does not fit, and give BadInput. The offset error is of an input bound by
// glBindAttribLocation whose slot from the compiler lies beyond all slots.
Result gles_link_log_attribute_offset_error(const gles_link_input& link, const char* name);
Result gles_link_log_attribute_size_error(const gles_link_input& link, const char* name);
Result gles_link_check_limits(const gles_link_input& link);
Result gles_link_transform_feedback(gles_link_input& link);
// Loads the code of every stage's variants, writes the descriptors of their groups, and picks each stage's variants.
Result gles_link_build_stage_descriptors(gles_link_input& link);
// Finds the pilot of each stage that may have one.
void gles_link_select_extended_variants(gles_link_input& link);
void gles_link_fragment_output_summary(gles_link_input& link);

gles_symbol* gles_link_find_by_name(const gles_symbol_table& symbols, std::string_view name);

// Programs of SPIR-V modules know their variables by their locations, bindings and built-in numbers, not their names.
bool gles_link_is_spirv(ShadingLanguage language);
// Makes a variable of a SPIR-V stage that is a block of built-in variables, or an array of such blocks, a built-in
// block, as gl_PerVertex is in GLSL ES; anything else stays as it is.
void gles_link_mark_builtin_block(gles_symbol& variable);
// Whether two declarations of the kind, of two stages or of a stage and the program, are one variable.
bool gles_link_same_variable(ShadingLanguage language, LinkListKind kind, const gles_symbol& a, const gles_symbol& b);
// The output that feeds an input: the one with its explicit location, else, but between SPIR-V stages, the one with
// its name. Null without one.
const gles_symbol* gles_link_find_output(const gles_symbol_table& outputs, const gles_symbol& input,
                                         ShadingLanguage language);

// For each location of a type, in order, the scalar, vector, matrix or sampler that has it.
std::vector<const gles_symbol*> gles_symbol_location_leaves(const gles_symbol& symbol);

// An input or output with its address in the stage.
struct gles_varying {
  const gles_symbol* symbol;
  const gles_symbol* variable;  // The block of built-in variables that it is a member of, or itself.
  int32_t address;              // kNoLocation when the code never touches it.
};
// The variables, with the members of gl_PerVertex in place of that block.
std::vector<gles_varying> gles_link_list_varyings(const gles_symbol_table& variables);

}  // namespace quor

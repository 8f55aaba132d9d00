// The steps of a link, and what they share. A step fails with BadInput after logging why.
#pragma once

#include "cpom/program_stages.h"
#include "qbs2/qbs2.h"

namespace quor {

using SymbolList = std::vector<gles_symbol*>;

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

// A stage's binary, and the resources that it declares. Its inputs and outputs go straight into its stage record.
struct gles_link_stage {
  Qbs2Container container;
  const cmpbe_chunk_CMMN* common = nullptr;
  SymbolList default_uniforms, uniform_blocks, atomic_counters, images, samplers, storage_blocks;

  const cmpbe_chunk_QBS2& root() const { return *container.root(); }
};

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

// A kind of resource that several stages may declare: each stage's list, and the program's table.
struct gles_resource_kind {
  SymbolList gles_link_stage::*list;
  gles_interface_table gles_program_interface::*table;
};
inline constexpr gles_resource_kind kResourceKinds[] = {
    {&gles_link_stage::default_uniforms, &gles_program_interface::default_uniforms},
    {&gles_link_stage::uniform_blocks, &gles_program_interface::uniform_blocks},
    {&gles_link_stage::atomic_counters, &gles_program_interface::atomic_counters},
    {&gles_link_stage::images, &gles_program_interface::images},
    {&gles_link_stage::samplers, &gles_program_interface::samplers},
    {&gles_link_stage::storage_blocks, &gles_program_interface::storage_blocks},
};

// Links `request.binaries`, which may be hostile.
Result gles_program_link_binaries(cctx_context& device, gles_program_stages& request, gles_linked_program& program);

Result gles_link_gather_symbols(gles_link_input& link);
Result gles_link_validate_stages(const gles_link_input& link);
// Fills the entries of the program's tables.
void gles_link_merge_lists(gles_link_input& link);
// Fills their location maps, and lays out each stage's resources.
Result gles_link_build_location_tables(gles_link_input& link);
Result gles_link_assign_gl_locations(gles_link_input& link);
Result gles_link_check_vertex_attributes(const gles_link_input& link);
// Log the line for an attribute that does not fit, and give BadInput.
Result gles_link_log_attribute_size_error(const gles_link_input& link, const char* name);
Result gles_link_check_limits(const gles_link_input& link);
Result gles_link_transform_feedback(gles_link_input& link);
Result gles_link_build_stage_descriptors(gles_link_input& link);
void gles_link_fragment_output_summary(gles_link_input& link);

gles_symbol* gles_link_find_by_name(const SymbolList& symbols, std::string_view name);
// The output that feeds an input: the one with its explicit location, else the one with its name. Null without one.
const gles_symbol* gles_link_find_output(const SymbolList& outputs, const gles_symbol& input);

// For each location of a type, in order, the scalar, vector, matrix or sampler that has it.
std::vector<const gles_symbol*> gles_symbol_location_leaves(const gles_symbol& symbol);

// An input or output with its address in the stage.
struct gles_varying {
  const gles_symbol* symbol;
  const gles_symbol* variable;  // The block of built-in variables that it is a member of, or itself.
  int32_t address;              // kNoLocation when the code never touches it.
};
// The variables, with the members of gl_PerVertex in place of that block.
std::vector<gles_varying> gles_link_list_varyings(const SymbolList& variables);

}  // namespace quor
